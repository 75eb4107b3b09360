// The main window's project commands: New, Open and Save.
#include "shell/Unit3.h"

namespace tessivar {

// Project files are not built yet; with no client there is nothing to save.
void TForm3::New1Click() {}

void TForm3::Open1Click() {}

void TForm3::Save1Click() {}

}  // namespace tessivar
