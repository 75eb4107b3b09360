#include "monitor/Unit6.h"

#include "shell/texts.h"

namespace tessivar {

TForm6::TForm6(QWidget *owner)
    : MemoWindow(owner, "Form6", txt::kTrafficCaption, txt::kTrafficClearHint, txt::kTrafficSaveHint) {}

}  // namespace tessivar
