// The point-command window as the data-object window's "Point Command"
// item prepares it: in point-list mode only the page of the clicked row's
// type, with the row's address fixed; in auto-generate mode every page with
// neutral addresses; the row that is no command and the missing row; and a
// popup choice that brings back a minimised command window.
#include <QApplication>
#include <functional>

#include "commands/Unit10.h"
#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "commands/point_command_menu.h"
#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "support/clients_fixture.h"
#include "ui/application.h"

namespace {

using guitest::ClientsTest;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

class PointWindowTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        // The lookups below read slot 0 of the state's client form lists, so the node is added
        // before them.
        AddClientNode();
        dataObjects = state().clientForm5[0];
        window = PointCommandWindow(0);
        settings = state().clientForm2[0];
        settings->SetValue(kRowServerAddress, QStringLiteral("10.1.2.3"));
        settings->SetValue(kRowPort, QStringLiteral("2405"));
        // Point-list mode is the starting mode; only the auto-generate test switches this row to
        // "TRUE" later.
        settings->SetValue(kRowAutoGenerate, QStringLiteral("FALSE"));
        // A command row was clicked: the popup offers the command windows.
        dataObjects->st1->menuAction()->setEnabled(true);
        dataObjects->pointcommand1->setEnabled(true);
        dataObjects->PopupMenu1->setAutoPopup(true);
    }
    void TearDown() override {
        if (window) window->hide();
        ClientsTest::TearDown();
    }

    // Writes a data-object grid row the way the point list fills it.
    int addRow(const QString &ca, const QString &type, const QString &ioa, const QString &kpa = QString()) {
        // The new row's index is the grid's allRowCount taken before the grid grows by one, so the
        // caller can pass it straight to the menu click. Columns 1 and 2 repeat the settings'
        // address and port, so the page labels compare equal in either mode.
        ui::Grid *grid = dataObjects->AdvStringGrid1;
        const int row = grid->allRowCount();
        grid->setRowCount(grid->rowCount() + 1);
        grid->setCell(0, row, QString::number(row));
        grid->setCell(1, row, QStringLiteral("10.1.2.3"));
        grid->setCell(2, row, QStringLiteral("2405"));
        grid->setCell(3, row, ca);
        grid->setCell(4, row, type);
        grid->setCell(5, row, ioa);
        // Column 12 holds the KPA; it is left empty for non-parameter types.
        grid->setCell(12, row, kpa);
        return row;
    }

    // Collects the indices 0 to 9 of the pages whose sheet the page control shows, e.g. {8} after
    // a point-list click on a P_ME_NB_1 row.
    QList<int> visiblePages() const {
        QList<int> shown;
        for (int p = 0; p < 10; ++p)
            if (window->AdvPageControl1->isPageVisible(window->pages[static_cast<size_t>(p)].sheet)) shown << p;
        return shown;
    }

    // The three switches are always checked together: a point-list preparation turns all three
    // off, an auto-generate one turns them on, and a rejected row leaves them as they were.
    void expectPopupOffered(bool on) {
        EXPECT_EQ(dataObjects->st1->menuAction()->isEnabled(), on);
        EXPECT_EQ(dataObjects->pointcommand1->isEnabled(), on);
        EXPECT_EQ(dataObjects->PopupMenu1->autoPopup(), on);
    }

    TForm5 *dataObjects = nullptr;
    TForm9 *window = nullptr;
    TForm2 *settings = nullptr;
};

TEST_F(PointWindowTest, PointListModeShowsTheRowsPageWithItsAddressFixed) {
    struct Case {
        QString type;
        QString ca, ioa, kpa;
        int page;
    };
    // Every command type maps to exactly one page, 0 to 9 in this order; the lower-case entry
    // shows the type is matched regardless of case, and the extreme addresses must survive the
    // conversion into the page's number fields.
    const Case cases[] = {
        {"C_SC_TA_1", "7", "4001", "", 0},
        {"c_dc_na_1", "2", "16777215", "", 1},  // any case
        {"C_RC_TA_1", "65534", "1", "", 2},
        {"C_SE_NA_1", "3", "300", "", 3},
        {"C_SE_TB_1", "3", "301", "", 4},
        {"C_SE_NC_1", "3", "302", "", 5},
        {"C_BO_TA_1", "4", "500", "", 6},
        {"P_ME_NA_1", "5", "600", "PARAMETER_THRESHOLDVALUE", 7},
        {"P_ME_NB_1", "5", "601", "PARAMETER_LOWLIMIT", 8},
        {"P_ME_NC_1", "5", "602", "PARAMETER_HIGHLIMIT", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        // The popup switches, the result caption and pointCmdClient are set again on every pass,
        // so each check below shows what this click changed and not what the previous pass left.
        dataObjects->st1->menuAction()->setEnabled(true);
        dataObjects->pointcommand1->setEnabled(true);
        dataObjects->PopupMenu1->setAutoPopup(true);
        window->Label128->setCaption(QStringLiteral("last result"));
        // A non-zero value, so the later check for 0 proves the click wrote it.
        state().pointCmdClient = 49;
        const int row = addRow(c.ca, c.type, c.ioa, c.kpa);

        PointCommandMenuClick(*dataObjects, row);

        // Only the row's own page stays visible, and it is the active one.
        EXPECT_EQ(visiblePages(), QList<int>{c.page});
        const TForm9::Page &page = window->pages[static_cast<size_t>(c.page)];
        EXPECT_EQ(window->AdvPageControl1->activePage(), page.sheet);
        EXPECT_EQ(page.ipValue->caption(), "10.1.2.3");
        EXPECT_EQ(page.portValue->caption(), "2405");
        EXPECT_EQ(page.commonAddress->value(), c.ca.toLongLong());
        EXPECT_TRUE(page.commonAddress->isReadOnly());
        EXPECT_EQ(page.ioa->value(), c.ioa.toLongLong());
        EXPECT_TRUE(page.ioa->isReadOnly());
        EXPECT_EQ(page.type->text(), c.type);
        EXPECT_FALSE(page.type->isEnabled());
        if (page.kpa) {
            EXPECT_EQ(page.kpa->text(), c.kpa);
            EXPECT_FALSE(page.kpa->isEnabled());
        }
        // The user still chooses these.
        if (page.operation) {
            EXPECT_TRUE(page.operation->isEnabled());
        }
        if (page.qualifier) {
            EXPECT_TRUE(page.qualifier->isEnabled());
        }
        EXPECT_FALSE(page.value->isReadOnly());
        // The click clears the previous result caption.
        EXPECT_TRUE(window->Label128->caption().isEmpty());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(state().pointCmdClient, 0);
        expectPopupOffered(false);
        EXPECT_TRUE(desktop.shown.empty());
        // Screenshots are taken only for pages 0 and 8.
        if (c.page == 0) saveShot(window, QStringLiteral("single_command_of_row"));
        if (c.page == 8) saveShot(window, QStringLiteral("parameter_scaled_of_row"));
    }
}

TEST_F(PointWindowTest, NoRowOrARowThatIsNoCommandShowsNoWindow) {
    // No command row clicked yet: the popup is switched off, no message.
    PointCommandMenuClick(*dataObjects, 0);
    expectPopupOffered(false);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(desktop.shown.empty());

    // A row whose type is not a command type, and a row number left over
    // from a longer grid: the message, nothing else changes.
    const int monitored = addRow("1", "M_SP_NA_1", "100");
    // monitored + 5 lies past the grid's last row; both it and the monitor-type row get the same
    // type-mismatch message.
    for (int row : {monitored, monitored + 5}) {
        SCOPED_TRACE(row);
        desktop.shown.clear();
        dataObjects->st1->menuAction()->setEnabled(true);
        dataObjects->pointcommand1->setEnabled(true);
        dataObjects->PopupMenu1->setAutoPopup(true);
        PointCommandMenuClick(*dataObjects, row);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "box");
        EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        EXPECT_EQ(desktop.shown[0].text, " in send  control typeid mismatch");
        // A rejected row leaves the switches on as they were set just above.
        expectPopupOffered(true);
        EXPECT_FALSE(window->isVisible());
        // All ten pages still visible and page 0's address still editable show that the window
        // kept its earlier preparation.
        EXPECT_EQ(visiblePages().size(), 10);
        EXPECT_FALSE(window->pages[0].commonAddress->isReadOnly());
    }

    // A command row whose address is no number: the error, and the window
    // is left as it was.
    desktop.shown.clear();
    // The command type is valid, so only the address conversion can fail.
    const int bad = addRow("one", "C_SC_NA_1", "100");
    // The click runs inside ui::guard, so the failed integer conversion ends up as the "error"
    // entry checked below.
    ui::guard([&] { PointCommandMenuClick(*dataObjects, bad); });
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "error");
    EXPECT_EQ(desktop.shown[0].text, "'one' is not a valid integer value");
    EXPECT_EQ(visiblePages().size(), 10);
    EXPECT_FALSE(window->isVisible());
}

// An auto-generate click after a point-list one must show every page, reset address, type and KPA
// fields to neutral values, and keep what the user chose for operation, qualifier and value.
TEST_F(PointWindowTest, AutoGenerateModeShowsEveryPageAndKeepsTheUsersChoices) {
    // First a point-list preparation and a user's entries on some pages.
    PointCommandMenuClick(*dataObjects, addRow("9", "P_ME_NB_1", "777", "PARAMETER_LOWLIMIT"));
    ASSERT_EQ(visiblePages(), QList<int>{8});
    TForm9::Page *pages = window->pages.data();
    pages[0].operation->setText(QStringLiteral("SELECT_BEFORE_OPERATE"));
    pages[0].qualifier->setText(QStringLiteral("LONGPULSE"));
    pages[0].value->setValue(1);
    pages[5].value->setText(QStringLiteral("-12.5"));
    pages[6].operation->setText(QStringLiteral("DEACTIVATE - OPERATE"));
    pages[6].value->setText(QStringLiteral("ABCD"));
    // Page 3's address is a user entry that the auto-generate preparation does overwrite, back to
    // 1.
    pages[3].commonAddress->setValue(44);
    window->Label128->setCaption(QStringLiteral("last result"));
    window->hide();

    settings->SetValue(kRowAutoGenerate, QStringLiteral("TRUE"));
    // The switch is off beforehand, so expectPopupOffered(true) below proves the auto-generate
    // click turned it on.
    dataObjects->PopupMenu1->setAutoPopup(false);
    PointCommandMenuClick(*dataObjects, 0);

    EXPECT_EQ(visiblePages().size(), 10);
    const char *types[] = {"C_SC_NA_1", "C_DC_NA_1", "C_RC_NA_1", "C_SE_NA_1", "C_SE_NB_1",
                           "C_SE_NC_1", "C_BO_NA_1", "P_ME_NA_1", "P_ME_NB_1", "P_ME_NC_1"};
    for (int p = 0; p < 10; ++p) {
        SCOPED_TRACE(p);
        const TForm9::Page &page = pages[p];
        EXPECT_EQ(page.ipValue->caption(), "10.1.2.3");
        EXPECT_EQ(page.portValue->caption(), "2405");
        // Neutral addresses: common address 1 and IOA 1 on every page, both editable.
        EXPECT_EQ(page.commonAddress->value(), 1);
        EXPECT_EQ(page.ioa->value(), 1);
        EXPECT_FALSE(page.commonAddress->isReadOnly());
        EXPECT_FALSE(page.ioa->isReadOnly());
        EXPECT_EQ(page.type->text(), types[p]);
        EXPECT_TRUE(page.type->isEnabled());
        if (page.kpa) {
            // Every parameter page gets PARAMETER_THRESHOLDVALUE, even page 8 whose row had
            // PARAMETER_LOWLIMIT.
            EXPECT_EQ(page.kpa->text(), "PARAMETER_THRESHOLDVALUE");
            EXPECT_TRUE(page.kpa->isEnabled());
        }
    }
    EXPECT_EQ(pages[0].operation->text(), "SELECT_BEFORE_OPERATE");
    EXPECT_EQ(pages[0].qualifier->text(), "LONGPULSE");
    EXPECT_EQ(pages[0].value->value(), 1);
    EXPECT_EQ(pages[5].value->floatValue(), -12.5);
    EXPECT_EQ(pages[6].operation->text(), "DEACTIVATE - OPERATE");
    // The "ABCD" typed into page 6 reads back as the hexadecimal value 0xABCD.
    EXPECT_EQ(pages[6].value->value(), 0xABCD);
    EXPECT_TRUE(window->Label128->caption().isEmpty());
    EXPECT_TRUE(window->isVisible());
    expectPopupOffered(true);
    EXPECT_TRUE(desktop.shown.empty());
    window->AdvPageControl1->setActivePage(pages[5].sheet);
    saveShot(window, QStringLiteral("every_page_float"));
    window->AdvPageControl1->setActivePage(pages[6].sheet);
    saveShot(window, QStringLiteral("every_page_bitstring"));
}

// A popup choice always shows its window, whatever the user did with it
// before: a window minimised (through the window manager's menu or keys)
// comes back restored, in front and active. Both windows carry a close box
// and neither a minimise nor a maximise box.
TEST_F(PointWindowTest, APopupChoiceBringsBackAMinimisedCommandWindow) {
    // Each case pairs a window with the popup action that shows it; the point-command action adds
    // a fresh command row on every call, so its second choice clicks a different row.
    const struct {
        const char *what;
        QWidget *window;
        std::function<void()> choose;
    } cases[] = {
        {"station commands", StationCommandWindow(0), [] { OpenStationCommandPage(0, kPageGeneralInterrogation); }},
        {"point command", window, [this] { PointCommandMenuClick(*dataObjects, addRow("1", "C_SC_NA_1", "100")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *w = c.window;
        ASSERT_NE(w, nullptr);
        // The border icons are checked before anything is shown.
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

        c.choose();
        ASSERT_TRUE(w->isVisible());
        w->showMinimized();
        // The window system applies the minimised state asynchronously, so the events are settled
        // before it is checked.
        settle();
        ASSERT_TRUE(w->isMinimized());

        // The same choice again, now on a minimised window.
        c.choose();
        settle();
        EXPECT_FALSE(w->isMinimized());
        EXPECT_TRUE(w->isVisible());
        TRY_EXPECT(QApplication::activeWindow() == w);
        saveShot(w, QStringLiteral("restored_%1").arg(w->objectName()));
        // Hidden, so the next case starts without this window in front.
        w->hide();
    }
}

}  // namespace
