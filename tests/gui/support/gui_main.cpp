// main of every GUI test: an offscreen application, the program's look, and
// GoogleTest. Listing the tests needs no application (CTest lists them with
// none of the test environment set).
#include <gtest/gtest.h>

#include <QLocale>
#include <cstring>

#include "shell/startup.h"
#include "ui/application.h"

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    return RUN_ALL_TESTS();
}
