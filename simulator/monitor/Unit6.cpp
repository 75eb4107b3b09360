/*
 * Wires the traffic window's two buttons to the line pane it shares with the log window: Clear
 * empties the pane, and Save writes it using the traffic file filter.
 */
#include "monitor/Unit6.h"

#include "shell/texts.h"
#include "ui/application.h"

namespace tessivar {

TForm6::TForm6(QWidget *owner)
    : MemoWindow(owner, "Form6", txt::kTrafficCaption, txt::kTrafficClearHint, txt::kTrafficSaveHint) {
    connect(AdvGlowButton1, &QPushButton::clicked, this, ui::handler(this, &TForm6::Button1Click));
    connect(AdvGlowButton2, &QPushButton::clicked, this, ui::handler(this, &TForm6::Button2Click));
}

void TForm6::Button1Click() { ClearLines(); }

void TForm6::Button2Click() { SaveLines(txt::kTrafficSaveFilter); }

}  // namespace tessivar
