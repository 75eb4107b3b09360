// The per-client windows carry the components the program's handlers name,
// findable by their component names, with their design captions.
#include <QPushButton>
#include <memory>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit2.h"
#include "config/Unit4.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "support/gui_test.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using namespace tessivar;

// Builds the names prefix+from through prefix+to, both ends included. For example,
// numbered("Button", 2, 9) yields Button2 to Button9, eight names. If from is greater than to, the
// list is empty.
QStringList numbered(const QString &prefix, int from, int to) {
    QStringList names;
    for (int i = from; i <= to; ++i) names << prefix + QString::number(i);
    return names;
}

// findChild searches every descendant by object name, not just direct children. Each missing name
// is a separate non-fatal failure that names the form, so one run reports every missing component
// rather than stopping at the first.
void expectNamed(QWidget *form, const QStringList &names) {
    for (const QString &name : names)
        EXPECT_NE(form->findChild<QObject *>(name), nullptr) << form->objectName().toStdString() << " lacks "
                                                             << name.toStdString();
}

// The fixture adds nothing to GuiTest; it only gives these tests their own group name.
class FormsTest : public GuiTest {};

TEST_F(FormsTest, ClientWindowsNameTheirComponents) {
    // owner is declared before cases, so the forms in cases are destroyed first. A QObject that is
    // deleted removes itself from its parent's children, so owner's destructor does not delete
    // them a second time.
    QWidget owner;
    // Each window is paired with its exact title and with the object names its handlers look up.
    struct Case {
        std::unique_ptr<ClientForm> form;
        QString caption;
        QStringList names;
    };
    // Titles are compared exactly, leading space included, so " Point Command Window" must keep
    // that space.
    Case cases[] = {
        {std::make_unique<TForm2>(&owner), "serverform",
         {"Label1", "Label2", "Panel1", "Panel2", "Splitter1", "AdvStringGrid1"}},
        {std::make_unique<TForm4>(&owner), "configform",
         {"Label1", "Panel1", "AdvGlowButton1", "AdvGlowButton2", "AdvGlowButton3", "AdvStringGrid1"}},
        {std::make_unique<TForm5>(&owner), "Data Objects",
         {"Label1", "Panel1", "Panel2", "Splitter1", "PopupMenu1", "st1", "GeneralInterrogation1",
          "CounterInterrogation1", "Clocksync1", "resetcommand1", "testcommand1", "FileRead1", "DirectoryRead1",
          "ChangeLinkMode1", "pointcommand1", "AdvGlowButton1", "AdvGlowButton2", "AdvGlowButton3",
          "AdvStringGrid1"}},
        {std::make_unique<TForm6>(&owner), "traffic",
         {"Label1", "Panel1", "Splitter1", "AdvGlowButton1", "AdvGlowButton2", "Memo1"}},
        {std::make_unique<TForm7>(&owner), "Log",
         {"Label1", "Panel1", "Splitter1", "AdvGlowButton1", "AdvGlowButton2", "Memo1"}},
        {std::make_unique<TForm8>(&owner), "Station Commands",
         numbered("AdvTabSheet", 1, 8) + numbered("AdvSpinEdit", 1, 10) + numbered("ComboBoxEx", 1, 3) +
             numbered("Button", 2, 9) +
             QStringList{"Label1", "AdvPageControl1", "Memo1", "Label6", "Label7", "Label8", "Label11", "Label15",
                         "Label17", "Label20", "Label22", "Label24", "Label27", "Label35", "Label37", "Label41",
                         "Label43", "Label49", "Label52", "Label29", "Label30", "Label31", "Label32", "Label33",
                         "Label39", "Label45", "Label53"}},
        {std::make_unique<TForm9>(&owner), " Point Command Window",
         numbered("AdvTabSheet", 1, 10) + numbered("AdvSpinEdit", 1, 30) + numbered("ComboBoxEx", 1, 23) +
             numbered("Button", 2, 11) + QStringList{"Label1", "AdvPageControl1", "Label128"}},
    };
    // The loop takes a non-const reference because setClientNumber changes each form.
    for (Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        EXPECT_EQ(c.form->windowTitle(), c.caption);
        expectNamed(c.form.get(), c.names);
        // The hidden client-number label gives the slot.
        EXPECT_TRUE(c.form->Label1->isHidden());
        // The slot reads -1 until a client number has been written into the hidden label.
        EXPECT_EQ(c.form->slot(), -1);
        // Client number 7 becomes the text "7" in Label1, and slot() then reads 6, one below it:
        // slots count from zero while client numbers count from one.
        c.form->setClientNumber(7);
        EXPECT_EQ(c.form->Label1->caption(), "7");
        EXPECT_EQ(c.form->slot(), 6);
    }
}

// Checks the data-object window exactly as it is built: button captions, tooltips and colour, the
// popup and its items, and the grid before any fill. It then writes a header and two rows by hand
// for the screenshot.
TEST_F(FormsTest, DataObjectWindowAtDesign) {
    QWidget owner;
    TForm5 form(&owner);
    EXPECT_EQ(form.AdvGlowButton1->caption(), "Server Status -Disconnected");
    EXPECT_EQ(form.AdvGlowButton1->fontColor(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(form.AdvGlowButton1->toolTip(), "TCP Connection Status");
    EXPECT_EQ(form.AdvGlowButton2->caption(), "Start Communication");
    EXPECT_EQ(form.AdvGlowButton2->toolTip(), "Start Data Communication");
    EXPECT_EQ(form.AdvGlowButton3->caption(), "Stop Communiction");
    EXPECT_EQ(form.AdvGlowButton3->toolTip(), "Stop Data Coomunication");
    // At build time the popup does not open by itself, and both the station submenu and the
    // point-command item are disabled. Only clicks on a running client enable them.
    EXPECT_FALSE(form.PopupMenu1->autoPopup());
    EXPECT_FALSE(form.st1->menuAction()->isEnabled());
    EXPECT_FALSE(form.pointcommand1->isEnabled());
    QStringList items;
    // The station submenu's action texts are compared in order, so a reordered menu fails here.
    for (QAction *a : form.st1->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"General Interrogation", "Counter Interrogation", "Clock sync", "Reset process",
                                  "Test command", "File Read", "Directory Read", "Change Link Mode"}));
    EXPECT_FALSE(form.AdvStringGrid1->editing());
    EXPECT_EQ(form.AdvStringGrid1->colWidth(0), 100);
    // With its header row the grid as the client's creation leaves it.
    form.AdvStringGrid1->setColCount(13);
    // There are thirteen header texts, matching the thirteen columns set just above. The loop
    // below writes exactly that many into row 0.
    const char *header[] = {" S.No ", " Server IP Address ", " Port ", " Common Address ", " Event Report Type Id ",
                            "....IOA....", "---.............................Value.............................---",
                            ".......Quality Bits.......", "---............Time Stamp............---",
                            "  IEC870 COT Cause  ", " Control Model", " SBO TimeOut ", " Kind of Parameter - KPA "};
    for (int c = 0; c < 13; ++c) form.AdvStringGrid1->setCell(c, 0, QString::fromLatin1(header[c]));
    // Two rows as a fill would write them; the active cell shows in bold.
    EXPECT_TRUE(form.AdvStringGrid1->activeCellBold());
    // Three rows means the header plus two data rows; data row r is written to grid row r+1.
    form.AdvStringGrid1->setRowCount(3);
    // Only the first six columns of each row get text. The value, quality, time and later columns
    // stay empty in the shot.
    const char *rows[2][6] = {{"1", "127.0.0.1", "2404", "1", "M_SP_NA_1", "100"},
                              {"2", "127.0.0.1", "2404", "1", "M_ME_NC_1", "200"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) form.AdvStringGrid1->setCell(c, r + 1, QString::fromLatin1(rows[r][c]));
    // Column 4 of grid row 2 holds "M_ME_NC_1", so the bold active cell falls on a type id.
    form.AdvStringGrid1->setCurrentCell(4, 2);
    // Column widths are fitted only after every cell is written, so they cover the longest text in
    // each column.
    form.AdvStringGrid1->autoSizeColumns();
    form.resize(1000, 300);
    saveShot(&form, QStringLiteral("data_objects"));
}

TEST_F(FormsTest, MemoWindowsAtDesign) {
    QWidget owner;
    TForm6 traffic(&owner);
    TForm7 log(&owner);
    EXPECT_EQ(traffic.AdvGlowButton1->toolTip(), "Clear the traffic window");
    EXPECT_EQ(traffic.AdvGlowButton2->toolTip(), "Save the traffic data in to a file");
    EXPECT_EQ(log.AdvGlowButton1->toolTip(), "Clear the log window");
    EXPECT_EQ(log.AdvGlowButton2->toolTip(), "Save the log file in to a file");
    // A braced list of two different pointer types has no common element type, so both windows are
    // cast to MemoWindow and their shared parts are checked in one loop.
    for (MemoWindow *w : {static_cast<MemoWindow *>(&traffic), static_cast<MemoWindow *>(&log)}) {
        EXPECT_EQ(w->AdvGlowButton1->caption(), "Clear");
        EXPECT_EQ(w->AdvGlowButton2->caption(), "Save");
        EXPECT_TRUE(w->Memo1->isReadOnly());
        EXPECT_EQ(w->Memo1->lineCount(), 0);
    }
    // One log line is added so the saved shot shows the memo with text in it.
    log.Memo1->addLine(QStringLiteral("12/12/2026 17:00:00:IEC 104 Client Node Created"));
    log.resize(600, 200);
    saveShot(&log, QStringLiteral("log"));
}

TEST_F(FormsTest, StationCommandWindowPages) {
    QWidget owner;
    TForm8 form(&owner);
    // The window is a top-level window that stays hidden until opened, with a fixed starting size
    // of 773 by 443.
    EXPECT_TRUE(form.isWindow());
    EXPECT_TRUE(form.isHidden());
    EXPECT_EQ(form.size(), QSize(773, 443));
    const QStringList captions{"General Interrogation", "Counter Interrogation", "Clock Sync", "Reset Process",
                               "Test Command", "File Read", "Directory Read", "Change Link Mode"};
    const QStringList buttons{"Send General  Interrogation", "Send CI", "Send Clock Sync", "Send Reset Process",
                              "Send Test Command", "File Read", "Directory Read", "Change Link Mode"};
    // This is an ASSERT, so a wrong page count stops the test before the loop reads eight entries
    // from pages.
    ASSERT_EQ(form.AdvPageControl1->pageCount(), 8);
    for (int p = 0; p < 8; ++p) {
        const TForm8::Page &page = form.pages[static_cast<size_t>(p)];
        // Sheets are numbered from one: page index p has the sheet named AdvTabSheet(p+1).
        EXPECT_EQ(page.sheet->name(), QStringLiteral("AdvTabSheet%1").arg(p + 1));
        EXPECT_EQ(page.sheet->caption(), captions[p]);
        EXPECT_EQ(page.send->text(), buttons[p]);
        EXPECT_EQ(page.ipValue->caption(), "server ipaddress");
        EXPECT_EQ(page.portValue->caption(), "server port number");
        EXPECT_EQ(page.result->caption(), "");
        // Every page except the last, Change Link Mode at index 7, has a station-address field; on
        // the last page it is null.
        EXPECT_EQ(page.stationAddress == nullptr, p == 7);
    }
    // Each page entry points at the same label objects the form exposes by name, here Label29 and
    // Label49.
    EXPECT_EQ(form.pages[0].result, form.Label29);
    EXPECT_EQ(form.pages[7].ipValue, form.Label49);
    EXPECT_EQ(form.Memo1->lines(), QStringList{"Memo1"});
    // Shots are taken of page 0 (General Interrogation) and page 6 (Directory Read).
    for (int p : {0, 6}) {
        form.AdvPageControl1->setActivePage(form.pages[static_cast<size_t>(p)].sheet);
        saveShot(&form, QStringLiteral("page%1").arg(p));
    }
    form.hide();
}

TEST_F(FormsTest, PointCommandWindowPages) {
    QWidget owner;
    TForm9 form(&owner);
    EXPECT_TRUE(form.isWindow());
    EXPECT_TRUE(form.isHidden());
    EXPECT_EQ(form.size(), QSize(929, 418));
    EXPECT_EQ(form.windowTitle(), " Point Command Window");
    struct Expected {
        const char *caption;
        ui::SpinEdit *commonAddress;
        ui::ComboBox *type;
        ui::SpinEdit *ioa;
        ui::ComboBox *qualifierOrKpa;
        ui::ComboBox *operation;
        ui::SpinEdit *value;
        QPushButton *send;
    };
    // The widget numbering does not follow the page order. For example, the Bit String page uses
    // AdvSpinEdit25/26, while P_ME_NA_1 uses 23/24 and P_ME_NC_1 uses 27/28.
    const Expected expected[] = {
        {"Single Command", form.AdvSpinEdit11, form.ComboBoxEx11, form.AdvSpinEdit12, form.ComboBoxEx1,
         form.ComboBoxEx2, form.AdvSpinEdit1, form.Button2},
        {"Double command", form.AdvSpinEdit13, form.ComboBoxEx12, form.AdvSpinEdit14, form.ComboBoxEx3,
         form.ComboBoxEx4, form.AdvSpinEdit2, form.Button4},
        {"Step Command", form.AdvSpinEdit15, form.ComboBoxEx13, form.AdvSpinEdit16, form.ComboBoxEx5,
         form.ComboBoxEx6, form.AdvSpinEdit3, form.Button3},
        {"Set Point Normal", form.AdvSpinEdit17, form.ComboBoxEx14, form.AdvSpinEdit18, nullptr, form.ComboBoxEx7,
         form.AdvSpinEdit4, form.Button5},
        {"Set Point Scale", form.AdvSpinEdit19, form.ComboBoxEx15, form.AdvSpinEdit20, nullptr, form.ComboBoxEx8,
         form.AdvSpinEdit5, form.Button6},
        {"Set Point Float", form.AdvSpinEdit21, form.ComboBoxEx16, form.AdvSpinEdit22, nullptr, form.ComboBoxEx9,
         form.AdvSpinEdit6, form.Button7},
        {"Bit String", form.AdvSpinEdit25, form.ComboBoxEx18, form.AdvSpinEdit26, nullptr, form.ComboBoxEx10,
         form.AdvSpinEdit7, form.Button8},
        {"P_ME_NA_1", form.AdvSpinEdit23, form.ComboBoxEx17, form.AdvSpinEdit24, form.ComboBoxEx21, nullptr,
         form.AdvSpinEdit8, form.Button9},
        {"P_ME_NB_1", form.AdvSpinEdit29, form.ComboBoxEx20, form.AdvSpinEdit30, form.ComboBoxEx22, nullptr,
         form.AdvSpinEdit9, form.Button10},
        {"P_ME_NC_1", form.AdvSpinEdit27, form.ComboBoxEx19, form.AdvSpinEdit28, form.ComboBoxEx23, nullptr,
         form.AdvSpinEdit10, form.Button11},
    };
    ASSERT_EQ(form.AdvPageControl1->pageCount(), 10);
    for (int p = 0; p < 10; ++p) {
        SCOPED_TRACE(p);
        const TForm9::Page &page = form.pages[static_cast<size_t>(p)];
        const Expected &e = expected[p];
        EXPECT_EQ(page.sheet->caption(), e.caption);
        EXPECT_EQ(page.commonAddress, e.commonAddress);
        EXPECT_EQ(page.type, e.type);
        EXPECT_EQ(page.ioa, e.ioa);
        // Pages 0 to 2 are compared by their qualifier box and the others by their KPA box. Set
        // point and bit string pages expect no KPA box, and the three parameter pages expect no
        // operation box.
        EXPECT_EQ(p <= 2 ? page.qualifier : page.kpa, e.qualifierOrKpa);
        EXPECT_EQ(page.operation, e.operation);
        EXPECT_EQ(page.value, e.value);
        EXPECT_EQ(page.send, e.send);
    }
    // Display kinds: decimals on the float pages, hexadecimal for the bitstring.
    EXPECT_EQ(form.AdvSpinEdit6->kind(), ui::SpinEdit::Kind::Float);
    EXPECT_EQ(form.AdvSpinEdit10->kind(), ui::SpinEdit::Kind::Float);
    EXPECT_EQ(form.AdvSpinEdit7->kind(), ui::SpinEdit::Kind::Hex);
    // The starting text shows the display kind: three decimals for a float spin and a 0x prefix
    // for the hexadecimal one.
    EXPECT_EQ(form.AdvSpinEdit6->text(), "0.000");
    EXPECT_EQ(form.AdvSpinEdit7->text(), "0x0");
    EXPECT_EQ(form.AdvSpinEdit1->toolTip(), "0-Off , 1- On");
    for (int p : {0, 5, 6, 7}) {
        form.AdvPageControl1->setActivePage(form.pages[static_cast<size_t>(p)].sheet);
        saveShot(&form, QStringLiteral("page%1").arg(p));
    }
    form.hide();
}

// The settings grid is built with 2 columns and 47 rows. One header row and one value are written
// for its shot, and then the point-list window's grid and three buttons are checked.
TEST_F(FormsTest, SettingsAndPointListGrids) {
    QWidget owner;
    TForm2 settings(&owner);
    EXPECT_EQ(settings.AdvStringGrid1->colCount(), 2);
    EXPECT_EQ(settings.AdvStringGrid1->rowCount(), 47);
    EXPECT_EQ(settings.AdvStringGrid1->colWidth(0), 300);
    EXPECT_EQ(settings.AdvStringGrid1->colWidth(1), 312);
    EXPECT_EQ(settings.Label2->caption(), "Details");
    settings.AdvStringGrid1->setCell(0, 0, QStringLiteral("Item"));
    settings.AdvStringGrid1->setCell(1, 0, QStringLiteral("Description & Value"));
    settings.AdvStringGrid1->setCell(0, 1, QStringLiteral("Server IP Address"));
    settings.AdvStringGrid1->setCell(1, 1, QStringLiteral("127.0.0.1"));
    settings.resize(820, 400);
    saveShot(&settings, QStringLiteral("settings"));

    TForm4 points(&owner);
    EXPECT_EQ(points.AdvStringGrid1->colCount(), 10);
    EXPECT_EQ(points.AdvStringGrid1->colWidth(0), 100);
    EXPECT_EQ(points.AdvGlowButton1->caption(), "Add Row");
    EXPECT_EQ(points.AdvGlowButton1->toolTip(), "Add a new row in the configuration window");
    EXPECT_EQ(points.AdvGlowButton2->caption(), "Delete Row");
    EXPECT_EQ(points.AdvGlowButton2->toolTip(), "Delete a row in the configuration window");
    EXPECT_EQ(points.AdvGlowButton3->caption(), "Load Configuration");
    EXPECT_EQ(points.AdvGlowButton3->toolTip(), "Load Configuration and create database");
}

}  // namespace
