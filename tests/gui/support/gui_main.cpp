// main of every GUI test: an offscreen application, the program's look, and
// GoogleTest, in a working directory of the program's own under the build
// directory (a client's default file directory is the working directory).
// Listing the tests needs no application (CTest lists them with none of the
// test environment set).
#include <gtest/gtest.h>

#include <QLocale>

#include "shell/startup.h"
#include "support/work_dir.h"
#include "ui/application.h"

int main(int argc, char **argv) {
    const bool listing = ktest::OnlyListing(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    ktest::OwnWorkingDirectory work(argv[0]);
    if (!work.Made()) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    return RUN_ALL_TESTS();
}
