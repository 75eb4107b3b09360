// The main window's help menu: the two help documents from the "help"
// folder under the working directory and the product's web pages, opened
// through the desktop service.
#include <QDir>

#include "shell/Unit3.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

// Opens a help document; a result below 32 is the shell's failure.
void openHelpDocument(QWidget *owner, const char *file) {
    const QString path = QDir::current().filePath(QString::fromLatin1(txt::kHelpFolder) + u'/' +
                                                  QString::fromLatin1(file));
    const int result = ui::desktop().openDocument(path);
    if (result < 32)
        ui::desktop().showMessage(owner, QString::fromLatin1(txt::kShellExecuteFailed) + QString::number(result));
}

// What opening a web page returns is not looked at.
void openWebPage(const char *address) { ui::desktop().openAddress(QString::fromLatin1(address)); }

}  // namespace

void TForm3::UserManualPDF1Click() { openHelpDocument(this, txt::kUserManualFile); }

void TForm3::Interoperabilitydocument1Click() { openHelpDocument(this, txt::kInteroperabilityFile); }

void TForm3::onlineDrivermanual1Click() { openWebPage(txt::kProductWebPage); }

void TForm3::Videotutorial1Click() { openWebPage(txt::kVideoTutorialPage); }

void TForm3::websiteContact1Click() { openWebPage(txt::kContactWebPage); }

}  // namespace tessivar
