// Start-up: the splash with its version texts, the main window on the third
// splash tick, the clock, the version message; ending the program.
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QRegularExpression>

#include "kalvor/kalvor_api.h"
#include "shell/Spalshscreen.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/program_state.h"
#include "support/gui_test.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using tessivar::state;
using tessivar::TForm3;

// Both helpers build the expected texts from the same library calls the form uses, so the
// expectations follow whatever the linked library reports. Only the prefixes are fixed here, and
// they must match the form's text exactly, including the spaces around the colon.
QString stackVersion() { return QStringLiteral("IEC 104 stack Version : ") + QString::fromUtf8(KalvorGetLibraryVersion()); }
QString stackBuildTime() {
    return QStringLiteral("IEC 104 Stack build time : ") + QString::fromUtf8(KalvorGetLibraryBuildTime());
}

class StartupTest : public GuiTest {};

// Constructing the form alone, with no timer tick, must already build the tree, the single page
// with the overview grid and a visible splash. The main window itself stays hidden until the
// splash timer shows it.
TEST_F(StartupTest, CreationBuildsTreePagesOverviewAndSplash) {
    TForm3 form;
    EXPECT_EQ(form.windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - Untitled");
    EXPECT_FALSE(form.isVisible());

    // Root node and the one page, hosting the overview.
    ASSERT_EQ(form.TreeView1->nodeCount(), 1);
    EXPECT_EQ(form.TreeView1->text(state().simulatorNode), "Simulator");
    ASSERT_EQ(form.PageControl1->pageCount(), 1);
    EXPECT_EQ(form.PageControl1->page(0)->name(), "Simulator");
    EXPECT_EQ(form.PageControl1->page(0)->caption(), "Simulator");
    tessivar::TForm1 *overview = state().overviewForm;
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->parentWidget(), form.PageControl1->page(0));
    EXPECT_EQ(overview->windowTitle(), "Simulator");
    const QStringList header{"S.No", "Client Name", "Status", "Connect Server IP Address",
                             "Connect Server Port Number"};
    ASSERT_EQ(overview->StringGrid1->colCount(), 5);
    ASSERT_EQ(overview->StringGrid1->rowCount(), 1);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(overview->StringGrid1->cell(c, 0), header[c]);
        // Each header column must be at least 150 pixels wide and also wider than its caption
        // measured in the grid's own font. That way a long caption is not cut off, even with a
        // larger font.
        EXPECT_GE(overview->StringGrid1->colWidth(c), 150);
        const QFontMetrics fm(overview->StringGrid1->font());
        EXPECT_GT(overview->StringGrid1->colWidth(c), fm.horizontalAdvance(header[c])) << "cut off: " << c;
    }
    EXPECT_EQ(overview->Label1->caption(), "Total Client Count -");
    EXPECT_EQ(overview->Label2->caption(), "0");

    // Nothing in use; Add Client on, Delete Client off.
    EXPECT_EQ(state().clientCount, 0);
    // The state is shared by all tests, so a slot left in use by an earlier test would show up
    // here; every slot from 0 to MAX_CLIENTS-1 must be free.
    for (int q = 0; q < tessivar::MAX_CLIENTS; ++q) EXPECT_EQ(state().clientSlotUsed[q], 0);
    EXPECT_TRUE(form.AdvGlowButton1->isEnabled());
    EXPECT_FALSE(form.AdvGlowButton2->isEnabled());
    EXPECT_EQ(form.AdvGlowButton1->caption(), "Add Client");
    EXPECT_EQ(form.AdvGlowButton1->toolTip(), "add a new Kalvor Client");
    EXPECT_EQ(form.AdvGlowButton2->caption(), "Delete Client");
    EXPECT_EQ(form.AdvGlowButton2->toolTip(), "Delete a Kalvor Client node");

    // The library's texts and the splash band.
    EXPECT_EQ(form.StackVersionText(), stackVersion());
    EXPECT_EQ(form.StackBuildTimeText(), stackBuildTime());
    tessivar::Tspalsh *splash = state().splashForm;
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(580, 475));
    EXPECT_EQ(splash->Label2->caption(), "Quorvane");
    EXPECT_EQ(splash->Label4->caption(), "Client / Master Simulator");
    // The expected band follows the splash layout exactly. The program version comes first, then
    // the build date and time, each followed by a space and a newline, then the library version
    // and build time. Any change of spacing in the form breaks this exact comparison.
    const QString band = QStringLiteral("Simulator Version: 21.04.008\nSimulator Build on: %1 %2 \n%3 %4 \n")
                             .arg(QString::fromLatin1(tessivar::ProgramBuildDate()),
                                  QString::fromLatin1(tessivar::ProgramBuildTime()), stackVersion(), stackBuildTime());
    EXPECT_EQ(splash->Label1->caption(), band);
    // The build date must be a capitalised three-letter month, a day padded with a space when it
    // has one digit, and a four-digit year. The build time must be two-digit hours, minutes and
    // seconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$"))
                    .match(QString::fromLatin1(tessivar::ProgramBuildDate()))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}$"))
                    .match(QString::fromLatin1(tessivar::ProgramBuildTime()))
                    .hasMatch());
    saveShot(splash, QStringLiteral("splash"));
}

// The splash looks for its pictures in an "image" folder below the current directory. The test
// builds that folder in a temporary place with only the first picture and switches to it, so the
// second picture must stay empty.
TEST_F(StartupTest, SplashShowsThePicturesOfTheImageFolderWhenTheyExist) {
    const QString before = QDir::currentPath();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("image")));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x80, 0x30));
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("image/substation image.bmp")), "BMP"));
    // The form reads the folder when it is constructed, so the directory must be switched before
    // any form exists. The old directory is restored at the end so later tests see their usual
    // folder.
    QDir::setCurrent(dir.path());
    {
        TForm3 form;
        EXPECT_TRUE(state().splashForm->Image1->hasPicture());
        EXPECT_FALSE(state().splashForm->Image2->hasPicture());  // "104w320x220.bmp" is missing
        saveShot(state().splashForm, QStringLiteral("with_picture"));
    }
    // A file of that name that is no picture leaves the picture empty.
    QFile broken(dir.filePath(QStringLiteral("image/104w320x220.bmp")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a bitmap");
    broken.close();
    {
        // A second form loads the folder again and now finds a file under the second picture's
        // name. Because its content is not a bitmap, the picture must still be empty.
        TForm3 form;
        EXPECT_FALSE(state().splashForm->Image2->hasPicture());
    }
    QDir::setCurrent(before);
}

// Timer3 drives the splash. The first two ticks only count. The third shows the main window
// maximised, deletes the splash and turns the timer off, and the count stays at 2.
TEST_F(StartupTest, MainWindowAppearsOnTheThirdSplashTick) {
    TForm3 form;
    // A QPointer becomes null when its object is deleted. So splash.isNull() after the third tick
    // proves the splash was destroyed, not merely hidden.
    QPointer<tessivar::Tspalsh> splash = state().splashForm;
    form.Timer3->tick();
    form.Timer3->tick();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(splash && splash->isVisible());
    EXPECT_EQ(state().splashTicks, 2);

    form.Timer3->tick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMaximized());
    EXPECT_TRUE(splash.isNull());
    EXPECT_FALSE(form.Timer3->isEnabled());
    EXPECT_EQ(state().splashTicks, 2);

    form.Timer3->tick();  // disabled: nothing more happens
    EXPECT_EQ(state().splashTicks, 2);

    // Timer1 writes the clock into Label1 as day/month/year and a 24-hour time. The pattern checks
    // digit ranges only; for example, a day starts with 0 to 3 and a minute with 0 to 5.
    form.Timer1->tick();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-3][0-9]/[01][0-9]/[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"))
                    .match(form.Label1->caption())
                    .hasMatch())
        << form.Label1->caption().toStdString();
    saveShot(&form, QStringLiteral("main_window"));
}

// Once the splash has ended, a request for normal size is turned back into a maximised window.
// Minimising, however, is allowed to stay.
TEST_F(StartupTest, WindowStaysMaximisedUnlessMinimised) {
    TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    ASSERT_TRUE(form.isMaximized());
    form.showNormal();
    guitest::settle();
    EXPECT_TRUE(form.isMaximized());
    form.showMinimized();
    guitest::settle();
    EXPECT_TRUE(form.isMinimized());
}

TEST_F(StartupTest, MenusCarryTheirItems) {
    TForm3 form;
    // The action texts are collected in menu order, so the comparison checks the order as well as
    // the captions, including the trailing blank of "User Manual ".
    auto captions = [](QMenu *menu) {
        QStringList list;
        for (QAction *a : menu->actions()) list << a->text();
        return list;
    };
    EXPECT_EQ(form.Main1->title(), "Main");
    EXPECT_EQ(captions(form.Main1), (QStringList{"New", "Open", "Save", "Exit"}));
    EXPECT_EQ(form.Help1->title(), "Help");
    EXPECT_EQ(captions(form.Help1), (QStringList{"User Manual ", "Interoperability", "Online Driver Manual",
                                                 "Video Tutorial", "Website Contact", "Version", "Check for Updates"}));
    // The action must also be reachable by its object name, not only through the member pointer.
    EXPECT_EQ(form.findChild<QAction *>(QStringLiteral("CheckforUpdates1")), form.CheckforUpdates1);
}

// The version message uses CRLF line ends and two spaces after the version label, unlike the
// splash band. Both are built from the same build and library texts.
TEST_F(StartupTest, VersionMessageNamesProgramAndLibrary) {
    TForm3 form;
    form.Version1->trigger();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "message");
    EXPECT_EQ(desktop.shown[0].caption, "IEC 60870-5-104 Client Sim");
    EXPECT_EQ(desktop.shown[0].text,
              QStringLiteral("Simulator Version:  21.04.008\r\nSimulator Build on:%1 %2\r\n%3\r\n%4")
                  .arg(QString::fromLatin1(tessivar::ProgramBuildDate()),
                       QString::fromLatin1(tessivar::ProgramBuildTime()), stackVersion(), stackBuildTime()));
}

// With no client in use there is nothing to save, so Exit asks no question. The only dialog is the
// closing one, and the program ends with code 0.
TEST_F(StartupTest, ExitWithoutClientsAsksNothingAndEnds) {
    TForm3 form;
    form.Exit1->trigger();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "closing");
    EXPECT_EQ(desktop.endedWith, std::vector<int>{0});
}

// The tables of a client as the program keeps them; enough for the question.
void pretendClient(int slot) {
    // Slot 0 gets client number 1, and so on. Each call raises the count by one, so calling it
    // twice for the same slot would count that client twice.
    state().clientSlotUsed[slot] = 1;
    state().clients[slot].u32ClientNumber = static_cast<u32>(slot + 1);
    ++state().clientCount;
}

// Three ticks make the window visible first. A Cancel answer makes close() return false, and the
// window, the count and both used slots must all remain as they were.
TEST_F(StartupTest, ClosingWithCancelKeepsEverything) {
    TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    pretendClient(0);
    pretendClient(1);
    // Queued answers are taken in order, one per question, so this single Cancel answers the
    // question that close() asks.
    desktop.answers.push_back(ui::Answer::Cancel);

    EXPECT_FALSE(form.close());
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "question");
    EXPECT_EQ(desktop.shown[0].text, "Do you like to Save the Current Project ? ");
    EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(desktop.endedWith.empty());
    EXPECT_EQ(state().clientCount, 2);
    EXPECT_EQ(state().clientSlotUsed[0], 1);
    EXPECT_EQ(state().clientSlotUsed[1], 1);
    saveShot(&form, QStringLiteral("after_cancel"));

    // Exit asks the same question without the trailing blank.
    desktop.answers.push_back(ui::Answer::Cancel);
    form.Exit1->trigger();
    EXPECT_EQ(desktop.shown.back().text, "Do you like to Save the Current Project ?");
    EXPECT_TRUE(desktop.endedWith.empty());
}

// Answering No closes without saving. The question is followed by the closing dialog, close()
// succeeds and the program ends with code 0.
TEST_F(StartupTest, ClosingWithNoEndsAfterTheClosingDialog) {
    TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    pretendClient(0);
    desktop.answers.push_back(ui::Answer::No);
    EXPECT_TRUE(form.close());
    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[0].kind, "question");
    EXPECT_EQ(desktop.shown[1].kind, "closing");
    EXPECT_EQ(desktop.endedWith, std::vector<int>{0});
}

}  // namespace
