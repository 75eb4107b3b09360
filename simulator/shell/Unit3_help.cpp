// The main window's help menu and update check.
#include "shell/Unit3.h"

namespace tessivar {

// The help documents, web pages and update check are not built yet. The
// closing dialog shown by Exit and close is installed at start-up with
// ui::setClosingDialog.
void TForm3::UserManualPDF1Click() {}

void TForm3::Interoperabilitydocument1Click() {}

void TForm3::onlineDrivermanual1Click() {}

void TForm3::Videotutorial1Click() {}

void TForm3::websiteContact1Click() {}

void TForm3::CheckforUpdates1Click() {}

}  // namespace tessivar
