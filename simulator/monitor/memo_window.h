// The traffic and log windows share their layout and their buttons: Clear
// and Save above a read-only pane of lines.
//
// The pane keeps its newest lines within ui::kMemoMaxLines lines and
// ui::kMemoMaxChars characters; once it dropped older ones, its first line
// says how many, and a saved file starts with that same line.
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

    // Clear: empties the pane.
    void ClearLines();
    // Save: asks for a file name with the window's filter ("...|*.txt|"),
    // adds ".txt" when the name holds no ".txt", and writes every line the
    // pane shows, one per line, replacing the file. The file is written
    // whole or not at all (a failure is shown and changes nothing); the
    // pane is never changed.
    void SaveLines(const char *filter);
};

}  // namespace tessivar

#endif
