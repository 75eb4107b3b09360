// The log window of one client: its events, each line with date and time.
#ifndef TESSIVAR_MONITOR_UNIT7_H
#define TESSIVAR_MONITOR_UNIT7_H

#include "monitor/memo_window.h"

namespace tessivar {

class TForm7 : public MemoWindow {
    Q_OBJECT
public:
    explicit TForm7(QWidget *owner);

    void Button1Click();  // Clear
    void Button2Click();  // Save
};

}  // namespace tessivar

#endif
