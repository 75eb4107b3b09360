#include "monitor/Unit7.h"

#include "shell/texts.h"

namespace tessivar {

TForm7::TForm7(QWidget *owner)
    : MemoWindow(owner, "Form7", txt::kLogCaption, txt::kLogClearHint, txt::kLogSaveHint) {}

}  // namespace tessivar
