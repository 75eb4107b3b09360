#include "shell/startup.h"

#include <QStyleFactory>
#include <clocale>
#include <exception>
#include <memory>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "shell/Unit3.h"
#include "shell/closing_dialog.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/desktop.h"

namespace tessivar {

void PrepareApplication() {
    // Qt took the user's locale for the C library as well: numbers that
    // C functions write or read (printf, strtod, in the program or the
    // library) keep C's form, and the program writes the user's own itself.
    std::setlocale(LC_NUMERIC, "C");
    ui::setApplicationTitle(QString::fromLatin1(txt::kApplicationTitle));
    QApplication::setApplicationName(QStringLiteral("Tessivar"));
    // One look on every desktop (and in the offscreen test pictures).
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    // The program ends through its own Exit and close, not when the splash,
    // the last window shown for a moment, goes away.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallClosingDialog();
}

int RunProgram(int argc, char **argv) {
    ui::Application app(argc, argv);
    try {
        PrepareApplication();
        auto form3 = std::make_unique<TForm3>();
        // Two command windows of the application itself, never shown; every
        // client has its own.
        auto form8 = std::make_unique<TForm8>(nullptr);
        auto form9 = std::make_unique<TForm9>(nullptr);
        const int code = app.exec();
        form9.reset();
        form8.reset();
        return code;
    } catch (...) {
        ui::desktop().showError(ui::errorText(std::current_exception()));
        return 1;
    }
}

}  // namespace tessivar
