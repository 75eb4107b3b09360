// The traffic window of one client: one line per frame sent or received and
// per error the library reports.
#ifndef TESSIVAR_MONITOR_UNIT6_H
#define TESSIVAR_MONITOR_UNIT6_H

#include "monitor/memo_window.h"

namespace tessivar {

class TForm6 : public MemoWindow {
    Q_OBJECT
public:
    explicit TForm6(QWidget *owner);

    void Button1Click();  // Clear
    void Button2Click();  // Save
};

}  // namespace tessivar

#endif
