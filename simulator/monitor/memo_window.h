// The traffic and log windows share their layout: Clear and Save above a
// read-only pane of lines.
#ifndef TESSIVAR_MONITOR_MEMO_WINDOW_H
#define TESSIVAR_MONITOR_MEMO_WINDOW_H

#include <QSplitter>

#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/memo.h"

namespace tessivar {

class MemoWindow : public ClientForm {
    Q_OBJECT
public:
    MemoWindow(QWidget *owner, const char *formName, const char *caption, const char *clearHint,
               const char *saveHint);

    ui::Panel *Panel1;              // top: the buttons
    QSplitter *Splitter1;
    ui::GlowButton *AdvGlowButton1; // "Clear"
    ui::GlowButton *AdvGlowButton2; // "Save"
    ui::Memo *Memo1;
};

}  // namespace tessivar

#endif
