/*
 * Wires the log window's two buttons to the line pane it shares with the traffic window: Clear
 * empties the pane, and Save writes it using the log file filter.
 */
#include "monitor/Unit7.h"

#include "shell/texts.h"
#include "ui/application.h"

namespace tessivar {

TForm7::TForm7(QWidget *owner)
    : MemoWindow(owner, "Form7", txt::kLogCaption, txt::kLogClearHint, txt::kLogSaveHint) {
    connect(AdvGlowButton1, &QPushButton::clicked, this, ui::handler(this, &TForm7::Button1Click));
    connect(AdvGlowButton2, &QPushButton::clicked, this, ui::handler(this, &TForm7::Button2Click));
}

void TForm7::Button1Click() { ClearLines(); }

void TForm7::Button2Click() { SaveLines(txt::kLogSaveFilter); }

}  // namespace tessivar
