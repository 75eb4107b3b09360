// The help menu's documents and web pages, opened through the desktop
// service, and the closing dialog with its link.
#include <QDir>

#include "shell/closing_dialog.h"
#include "support/clients_fixture.h"

namespace {

using guitest::ClientsTest;
using guitest::saveShot;
using namespace tessivar;

using HelpMenuTest = ClientsTest;

// The two documents resolve under help/ in the current directory, and the other three items open
// fixed web addresses. Each trigger must open exactly one target and show no dialog.
TEST_F(HelpMenuTest, DocumentsAndPagesOpenThroughTheDesktop) {
    const QString help = QDir::current().filePath(QStringLiteral("help/"));
    struct Case {
        QAction *item;
        QString opened;
    };
    const Case cases[] = {
        {form->UserManualPDF1, help + "Quorvane-IEC-60870-5-104-Client-Simulator-User-Manual.pdf"},
        {form->Interoperabilitydocument1, help + "Quorvane-IEC-60870-5-104-Client-Interoperability.pdf"},
        {form->onlineDrivermanual1, "https://www.quorvane.com/iec-60870-5-104-client-simulator"},
        {form->Videotutorial1, "https://www.quorvane.com/videos/iec-60870-5-104-client-simulator"},
        {form->websiteContact1, "https://www.quorvane.com/contact"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item->text().toStdString());
        // Clearing before each trigger makes every expectation see only that item's opening.
        desktop.opened.clear();
        c.item->trigger();
        EXPECT_EQ(desktop.opened, std::vector<QString>{c.opened});
    }
    EXPECT_TRUE(desktop.shown.empty());
}

// The desktop's answer decides whether a document failed to open. In these cases, 0, 2 and 31 each
// produce a message with that number, while 32 and 42 show nothing.
TEST_F(HelpMenuTest, ADocumentThatCannotBeOpenedIsReported) {
    struct Case {
        int result;  // what the desktop answers
        QString message;
    };
    const Case cases[] = {
        {2, "Error ShellExecuteA , errorcode: 2"},    // no such file
        {31, "Error ShellExecuteA , errorcode: 31"},  // no program for it
        {0, "Error ShellExecuteA , errorcode: 0"},
        {32, ""},
        {42, ""},
    };
    // Only the two document items go through this check; the web items are not made to fail here.
    for (QAction *item : {form->UserManualPDF1, form->Interoperabilitydocument1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.result);
            desktop.shown.clear();
            // This is set before the trigger, so the fake desktop returns it for that opening.
            desktop.documentResult = c.result;
            item->trigger();
            // An empty expected message stands for a successful opening, where no dialog may
            // appear.
            if (c.message.isEmpty()) {
                EXPECT_TRUE(desktop.shown.empty());
            } else {
                ASSERT_EQ(desktop.shown.size(), 1u);
                EXPECT_EQ(desktop.shown[0].kind, "message");
                EXPECT_EQ(desktop.shown[0].caption, "IEC 60870-5-104 Client Sim");
                EXPECT_EQ(desktop.shown[0].text, c.message);
            }
        }
    }
}

// The dialog's object name, title, texts and button are checked exactly as they stand, and a
// picture of it is saved.
TEST_F(HelpMenuTest, ClosingDialogAndItsLink) {
    ClosingDialog dialog(form.get());
    EXPECT_EQ(dialog.objectName(), "AdvSmoothMessageDialog2");
    EXPECT_EQ(dialog.windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze");
    EXPECT_EQ(dialog.Text->caption(), " Thank you for using IEC 104 Client simulator");
    EXPECT_TRUE(dialog.Link->caption().startsWith("Visit -"));
    EXPECT_EQ(dialog.OkButton->text(), "Ok");
    saveShot(&dialog, QStringLiteral("closing_dialog"));

    // Whatever the link says, the product's page opens.
    emit dialog.Link->linkActivated(QStringLiteral("https://elsewhere.example/"));
    EXPECT_EQ(desktop.opened, std::vector<QString>{"https://www.quorvane.com/iec-60870-5-104-client-simulator"});
    // Clicking Ok must accept the dialog and hide it.
    QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
