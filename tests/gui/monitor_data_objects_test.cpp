// The data-object window: the grid a loaded point list fills, every update
// written into its row (hidden rows included), the refusal of a row type
// the display cannot format, Start and Stop Communication with their state
// reports, and the popup's rules, each window keeping its own clicked row.
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/Unit7.h"
#include "monitor/data_object_grid.h"
#include "monitor/update_display.h"
#include "shell/Unit1.h"
#include "shell/texts.h"
#include "support/clients_fixture.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

// q is the zero-based slot; these helpers read that client's windows from the shared state.
TForm5 *dataOf(int q) { return state().clientForm5[q]; }
ui::Grid *gridOf(int q) { return dataOf(q)->AdvStringGrid1; }
// Returns the log window's memo lines, each starting with the date and time that afterPrefix
// removes.
QStringList logOf(int q) { return state().clientForm7[q]->Memo1->lines(); }
// Writes the value column (1) of a settings row directly, with none of the editor's checks.
void setSetting(int q, int row, const QString &text) { state().clientForm2[q]->AdvStringGrid1->setCell(1, row, text); }

// Returns cells from..to of one row, both ends included, in column order.
QStringList rowCells(int q, int row, int from, int to) {
    QStringList cells;
    for (int c = from; c <= to; ++c) cells << gridOf(q)->cell(c, row);
    return cells;
}

// The text a log line holds after its date and time.
QString afterPrefix(const QString &line) {
    // Anchored at the start: a one- or two-digit day, a three-letter month word, a four-digit year
    // and hh:mm:ss. Only that part is cut, so the colon that follows stays, as in the expected
    // ":Start Success ..." lines.
    static const QRegularExpression prefix(QStringLiteral("^\\d{1,2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d"));
    const QRegularExpressionMatch m = prefix.match(line);
    // A line without that prefix comes back whole.
    return m.hasMatch() ? line.mid(m.capturedLength()) : line;
}

ObjectConfig entry(u32 type, u32 ioa, u16 range, u16 ca = 1, u32 group = 0, u32 model = 0, u32 sbo = 0, u32 kpa = 0) {
    // Value-initialisation zeroes every field that is not set below.
    ObjectConfig o{};
    o.u32TypeId = type;
    o.u32IOA = ioa;
    o.u16Range = range;
    o.u16CommonAddress = ca;
    o.u32InterrogationGroup = group;
    o.u32ControlModel = model;
    o.u32SBOTimeout = sbo;
    o.u32KPA = kpa;
    return o;
}

class DataObjectsTest : public guitest::ClientsTest {
protected:
    // Fills slot q's grid as Load Configuration does, from `objects`.
    void fill(int q, std::vector<ObjectConfig> objects) {
        // The entries are kept in a fixture member, so the pointer taken by data() stays valid
        // while FillDataObjectGrid reads it.
        entries = std::move(objects);
        server = ClientServerSettings{};
        server.u16NoofObject = static_cast<u16>(entries.size());
        // An empty list is passed as a null pointer with a count of 0.
        server.psObjectConfig = entries.empty() ? nullptr : entries.data();
        // The client's settings point at the fixture's server only for the length of the fill.
        // Resetting to null afterwards means the shared state never keeps a pointer into members
        // that the next fill replaces.
        state().clients[q].sConfig.sClientConfig.psClientServerSettings = &server;
        // FillDataObjectGrid takes the one-based client number, so slot q is passed as q + 1.
        FillDataObjectGrid(q + 1);
        state().clients[q].sConfig.sClientConfig.psClientServerSettings = nullptr;
    }

    std::vector<ObjectConfig> entries;
    ClientServerSettings server{};
};

TEST_F(DataObjectsTest, LoadedPointListFillsOneRowPerPoint) {
    AddClientNode();
    setSetting(0, kRowServerAddress, QStringLiteral("10.1.2.3"));
    setSetting(0, kRowPort, QStringLiteral("2405"));
    // Ten entries give eleven rows, because the first has a range of 2 and fills IOA 100 and 101.
    // With the header row that makes the twelve rows asserted below.
    fill(0, {entry(1, 100, 2, 1, 20), entry(38, 7, 1, 2, 5), entry(15, 16777215, 1, 65535, 37), entry(37, 1, 1, 1, 41),
             entry(45, 500, 1, 1, 0, 2, 5000), entry(110, 9, 1, 1, 0, 1, 0, 4), entry(21, 3, 1, 1, 36, 7, 0, 9),
             entry(39, 4, 1, 1, 21), entry(40, 5, 1), entry(64, 6, 1, 1, 0, 1)});
    ui::Grid *g = gridOf(0);
    ASSERT_EQ(g->rowCount(), 12);
    // The time column holds the current time, so only its shape is checked: hh:mm:ss dd/mm/yyyy
    // with a space at each end.
    const QRegularExpression time(QStringLiteral("^ \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4} $"));
    // Column 8 is left out of these rows. Group, control model and KPA values with no name show as
    // plain numbers: the third row's group 5 shows "5", and the M_ME_ND_1 row shows model 7 and
    // KPA 9 as "7" and "9".
    const QStringList expected[] = {
        {"1", "10.1.2.3", "2405", "1", "M_SP_NA_1", "100", "0", "IV NT", "INTROGEN", "STATUS_ONLY", "0", "PARAMETER_NONE"},
        {"2", "10.1.2.3", "2405", "1", "M_SP_NA_1", "101", "0", "IV NT", "INTROGEN", "STATUS_ONLY", "0", "PARAMETER_NONE"},
        {"3", "10.1.2.3", "2405", "2", "M_EP_TD_1", "7", "0; Elapsed Time:0", "IV NT", "5", "STATUS_ONLY", "0",
         "PARAMETER_NONE"},
        {"4", "10.1.2.3", "2405", "65535", "M_IT_NA_1", "16777215", "0", "IV", "REQCOGEN", "STATUS_ONLY", "0",
         "PARAMETER_NONE"},
        {"5", "10.1.2.3", "2405", "1", "M_IT_TB_1", "1", "0", "IV", "REQCO4", "STATUS_ONLY", "0", "PARAMETER_NONE"},
        {"6", "10.1.2.3", "2405", "1", "C_SC_NA_1", "500", "0", "GD", "NOTUSED", "SELECT_BEFORE_OPERATE", "5000",
         "PARAMETER_NONE"},
        {"7", "10.1.2.3", "2405", "1", "P_ME_NA_1", "9", "0", "GD", "NOTUSED", "DIRECT_OPERATE", "0",
         "PARAMETER_HIGHLIMIT"},
        {"8", "10.1.2.3", "2405", "1", "M_ME_ND_1", "3", "0", "GD", "INRO16", "7", "0", "9"},
        {"9", "10.1.2.3", "2405", "1", "M_EP_TE_1", "4", "0; Elapsed Time:0", "IV NT", "INRO1", "STATUS_ONLY", "0",
         "PARAMETER_NONE"},
        {"10", "10.1.2.3", "2405", "1", "M_EP_TF_1", "5", "0; Elapsed Time:0", "IV NT", "NOTUSED", "STATUS_ONLY", "0",
         "PARAMETER_NONE"},
        {"11", "10.1.2.3", "2405", "1", "C_BO_TA_1", "6", "0", "GD", "NOTUSED", "DIRECT_OPERATE", "0",
         "PARAMETER_NONE"},
    };
    for (int r = 1; r <= 11; ++r) {
        SCOPED_TRACE(r);
        // Columns 0 to 7, then 9 to 12: the time column is skipped and checked separately.
        QStringList cells = rowCells(0, r, 0, 7);
        cells << rowCells(0, r, 9, 12);
        EXPECT_EQ(cells, expected[r - 1]);
        EXPECT_TRUE(time.match(g->cell(8, r)).hasMatch()) << g->cell(8, r).toStdString();
    }
    form->resize(1200, 600);
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("filled"));

    // A range of 1000 yields 1000 consecutive addresses; a list with no
    // entries leaves the header row only, even after a filter hid rows.
    fill(0, {entry(13, 5000, 1000)});
    // A range of 1000 starting at 5000 gives rows 1 to 1000 with IOAs 5000 to 5999. Column 0
    // numbers them 1 to 1000.
    ASSERT_EQ(g->rowCount(), 1001);
    EXPECT_EQ(g->cell(5, 1), "5000");
    EXPECT_EQ(g->cell(5, 1000), "5999");
    EXPECT_EQ(g->cell(0, 1000), "1000");
    // A row is hidden first, so the empty fill must also drop hidden rows: both the shown and the
    // total row count fall to 1.
    g->hideRow(3);
    fill(0, {});
    EXPECT_EQ(g->rowCount(), 1);
    EXPECT_EQ(g->allRowCount(), 1);
    // The header row survives the empty fill.
    EXPECT_EQ(g->cell(4, 0), " Event Report Type Id ");
}

// The number column is 100 pixels wide from the start, after a fill, and
// on the screen; the other columns fit their texts.
TEST_F(DataObjectsTest, TheNumberColumnIsAHundredPixelsWide) {
    AddClientNode();
    ui::Grid *g = gridOf(0);
    EXPECT_EQ(g->colWidth(0), 100);
    fill(0, {entry(1, 100, 3)});
    EXPECT_EQ(g->colWidth(0), 100);
    form->resize(1200, 600);
    // The form is shown and events are settled so the grid lays itself out before its header width
    // is measured.
    form->show();
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    settle();
    // On screen, column 0's numbers are drawn in the vertical header, which must also be 100
    // pixels wide.
    EXPECT_EQ(g->verticalHeader()->width(), 100);
    // Column 5 must be at least as wide as its header text " ....IOA.... " in the grid's font.
    EXPECT_GE(g->colWidth(5), g->fontMetrics().horizontalAdvance(g->cell(5, 0)));
    saveShot(form.get(), QStringLiteral("number_column"));
}

// An update of a row writes columns 6 to 9 (7 not for types without
// quality), whether the row is shown or hidden; nothing else changes.
TEST_F(DataObjectsTest, UpdatesReachTheirRowsHiddenOrNot) {
    AddClientNode();
    // Rows 1 and 3 are hidden before their updates, to show that hidden rows still receive them.
    fill(0, {entry(1, 1, 1), entry(110, 2, 1), entry(40, 3, 1)});
    ui::Grid *g = gridOf(0);
    g->hideRow(1);
    g->hideRow(3);
    // Row 1's identity columns (0 to 5) and its model, timeout and KPA columns (10 to 12) must
    // come through the update unchanged.
    const QStringList before = rowCells(0, 1, 0, 5) + rowCells(0, 1, 10, 12);

    SETTime t{};
    t.u8Hour = 9, t.u8Minute = 5, t.u8Seconds = 3, t.u8Day = 3, t.u8Month = 7, t.u16Year = 2018;
    u8 one = 1;
    PointValue v{};
    v.sTime = t;
    v.u32TimeTagPresent = 1;
    v.u32DataSize = 1;
    v.pvValue = &one;
    // The first field is the cause of transmission, which later steps change through info.u32COT.
    UpdateInfo info{20, 0};
    // Slot 0 and type 1 match the first entry, whose IOA and row are both 1. With a time tag
    // present, the time text ends in "report" and cause 20 shows as "INROGEN".
    UpdateDataObjectDisplay(0, 1, 1, &info, &v, nullptr);
    EXPECT_EQ(rowCells(0, 1, 6, 9), (QStringList{"1", "GD ", " 9: 5: 3   3/ 7/2018  report ", "INROGEN"}));
    EXPECT_EQ(rowCells(0, 1, 0, 5) + rowCells(0, 1, 10, 12), before);
    EXPECT_TRUE(g->isRowHidden(1));

    i16 param = -3;
    v.pvValue = &param;
    v.u32DataSize = 2;
    // Without a time tag, the same time fields are shown but the text ends in "assu" instead of
    // "report".
    v.u32TimeTagPresent = 0;
    info.u32COT = 7;
    UpdateDataObjectDisplay(0, 2, 110, &info, &v, nullptr);
    // The two-byte value -3 of type 110 shows as "-3", and its quality column reads "GD" with no
    // trailing space.
    EXPECT_EQ(rowCells(0, 2, 6, 9), (QStringList{"-3", "GD", " 9: 5: 3   3/ 7/2018  assu ", "NOTUSED"}));

    // For type 40, the value 0x3 shows as "CL1 GC " followed by the elapsed time, and quality 0x21
    // shows as "IV EI ". In this row's time text a tab separates time and date.
    u8 circuits = 0x3;
    v.pvValue = &circuits;
    v.u32DataSize = 1;
    v.u16ElapsedTime = 12;
    v.u16Quality = 0x21;
    info.u32COT = 3;
    UpdateDataObjectDisplay(0, 3, 40, &info, &v, nullptr);
    EXPECT_EQ(rowCells(0, 3, 6, 9),
              (QStringList{"CL1 GC ; Elapsed Time:12", "IV EI ", " 9: 5: 3\t 3/ 7/2018  assu ", "SPONT"}));
    // Hidden rows are shown again only for the shot; the checks above already ran on hidden rows.
    g->unhideAllRows();
    form->resize(1200, 400);
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("updated"));
}

// A row type the display cannot format shows one box; repeats go to the
// log until the client is started again, and no cell changes.
TEST_F(DataObjectsTest, UnexpectedTypeShowsOneBoxThenLogs) {
    AddClientNode();
    fill(0, {entry(1, 1, 1)});
    const QStringList before = rowCells(0, 1, 0, 12);
    u8 one = 1;
    PointValue v{};
    v.u32DataSize = 1;
    v.pvValue = &one;
    UpdateInfo info{3, 0};
    const int logBefore = static_cast<int>(logOf(0).size());
    // The row's type is 1 and none of these four types matches it. Four calls give one box and
    // three log lines, so only one refusal reaches a dialog.
    for (u32 type : {0u, 45u, 0u, 2u}) UpdateDataObjectDisplay(0, 1, type, &info, &v, nullptr);
    // desktop records every dialog the code raises, by kind, text and caption.
    ASSERT_EQ(desktop.count("box"), 1);
    EXPECT_EQ(desktop.shown.back().text, " in update data from callback invalid  typeid match");
    EXPECT_EQ(desktop.shown.back().caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
    QStringList logged;
    for (int i = logBefore; i < logOf(0).size(); ++i) logged << afterPrefix(logOf(0)[i]);
    EXPECT_EQ(logged, (QStringList{": Need to do the update from callback to monitoring information",
                                   ": in update data from callback invalid  typeid match",
                                   ": Need to do the update from callback to monitoring information"}));
    // A refused update leaves every cell of the row as it was.
    EXPECT_EQ(rowCells(0, 1, 0, 12), before);

    // Re-arms the refusal box for slot 0, so the next refusal shows a box again instead of only
    // logging.
    AllowUpdateRefusalBox(0);
    UpdateDataObjectDisplay(0, 1, 45, &info, &v, nullptr);
    ASSERT_EQ(desktop.count("box"), 2);
    EXPECT_EQ(desktop.shown.back().text, " Need to do the update from callback to monitoring information");
}

// ------------------------------------------------------------ Start and Stop

struct Scripted {
    // Codes and counters shared by the static hooks. A step writes the codes before clicking, and
    // the hooks return them.
    static inline i16 startCode = 0, stopCode = 0, statusCode = 0, loadCode = 0;
    static inline u32 stateAfter = OBJECT_STATE_RUNNING;
    static inline int starts = 0, loads = 0;
    // Counts the call. A non-zero code also writes -4508 into the out value; otherwise 0 is
    // written.
    static i16 start(KalvorObject *, i16 *value) {
        ++starts;
        *value = startCode ? -4508 : 0;
        return startCode;
    }
    static i16 stop(KalvorObject *, i16 *value) {
        *value = stopCode ? -4508 : 0;
        return stopCode;
    }
    // Reports stateAfter as the object state whatever the code; a non-zero code writes -1 as the
    // out value.
    static i16 status(KalvorObject *, u32 *s, i16 *value) {
        *s = stateAfter;
        *value = statusCode ? -1 : 0;
        return statusCode;
    }
    static i16 load(KalvorObject *, const StackConfig *, i16 *value) {
        ++loads;
        *value = loadCode ? -4508 : 0;
        return loadCode;
    }
    // Points the stack's call table at these hooks and zeroes the codes and counters. stateAfter
    // is not reset, so it keeps its last value until a test sets it.
    static void install() {
        stackCalls().start = &start;
        stackCalls().stop = &stop;
        stackCalls().objectStatus = &status;
        stackCalls().loadConfiguration = &load;
        startCode = stopCode = statusCode = loadCode = 0;
        starts = loads = 0;
    }
};

TEST_F(DataObjectsTest, StartAndStopReportTheObjectState) {
    AddClientNode();
    TForm5 *d = dataOf(0);
    TForm1 *overview = state().overviewForm;
    // With auto-generate off, Start goes straight to the start call, which is why the load count
    // is still 0 at the end.
    setSetting(0, kRowAutoGenerate, QStringLiteral("FALSE"));
    setSetting(0, kRowServerAddress, QStringLiteral("127.0.0.9"));
    setSetting(0, kRowPort, QStringLiteral("2410"));
    // Start is enabled by hand so the first step has a working button to press.
    d->AdvGlowButton2->setEnabled(true);
    Scripted::install();

    struct Step {
        const char *what;
        bool start;                // Start, else Stop
        // The codes the scripted start, stop and status calls return in this step, and the state
        // the status call reports.
        i16 startCode, stopCode, statusCode;
        u32 stateAfter;
        QStringList log;           // lines after the date and time
        QStringList messages;      // plain message dialogs, first line only
        bool startEnabled, stopEnabled;
        const char *overviewStatus;
        bool popup, stationItems, pointItem;
        const char *statusCaption;
    };
    // The steps run in order against one client, so each starts from the buttons and overview
    // status the previous one left. For example, the last step's failed status read leaves the
    // overview at "Created" from the step before.
    const Step steps[] = {
        {"failed start, state Loaded", true, -4507, 0, 0, OBJECT_STATE_LOADED,
         {":Start failed - IEC 104 Client Node State - Loaded"},
         {"Error KalvorStart() failed "}, true, false, "Loaded", false, false, false, "Server Status -Disconnected"},
        {"start, state Running", true, 0, 0, 0, OBJECT_STATE_RUNNING,
         {":Start Success - IEC 104 Client Node State - Running"}, {}, false, true, "Running", true, true, false,
         "Server Status -Disconnected"},
        {"failed stop leaves the popup", false, 0, -4506, 0, OBJECT_STATE_RUNNING,
         {":Stop failed - IEC 104 Client Node State - Running"}, {"Error KalvorStop() failed "}, false, true, "Running",
         true, true, false, "Server Status - Disconnected"},
        {"stop, state read Running", false, 0, 0, 0, OBJECT_STATE_RUNNING,
         {":Stop Success - IEC 104 Client Node State - running"}, {}, false, true, "Running", false, false, false,
         "Server Status -Disconnected"},
        {"stop, state Stopped", false, 0, 0, 0, OBJECT_STATE_STOPPED,
         {":Stop Success - IEC 104 Client Node State - Stopped"}, {}, true, false, "Stopped", false, false, false,
         "Server Status -Disconnected"},
        {"start, state Created", true, 0, 0, 0, OBJECT_STATE_CREATED,
         {": Start Success - IEC 104 Client Node State - Created"}, {}, true, false, "Created", true, true, false,
         "Server Status -Disconnected"},
        {"start whose state cannot be read", true, 0, 0, -4506, OBJECT_STATE_RUNNING, {},
         {"Error GetKalvorObjectStatus() failed "}, true, false, "Created", false, false, false,
         "Server Status -Disconnected"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // A connection reported just before: a successful stop overwrites it.
        d->AdvGlowButton1->setCaption(QString::fromLatin1(txt::kStatusButtonDisconnected));
        // Each step resets the popup. A Stop step begins as if the client were running, with the
        // popup and station items enabled.
        d->PopupMenu1->setAutoPopup(false);
        d->st1->menuAction()->setEnabled(false);
        d->pointcommand1->setEnabled(false);
        if (!s.start) {
            d->PopupMenu1->setAutoPopup(true);
            d->st1->menuAction()->setEnabled(true);
        }
        Scripted::startCode = s.startCode;
        Scripted::stopCode = s.stopCode;
        Scripted::statusCode = s.statusCode;
        Scripted::stateAfter = s.stateAfter;
        const int logBefore = static_cast<int>(logOf(0).size());
        const size_t shownBefore = desktop.shown.size();
        // Button1Click is Start and Button2Click is Stop.
        if (s.start) d->Button1Click();
        else d->Button2Click();
        QStringList log, messages;
        for (int i = logBefore; i < logOf(0).size(); ++i) log << afterPrefix(logOf(0)[i]);
        // Only a dialog's first line is compared, so the error-code lines that follow it do not
        // matter here.
        for (size_t i = shownBefore; i < desktop.shown.size(); ++i)
            messages << desktop.shown[i].text.section(u'\n', 0, 0);
        EXPECT_EQ(log, s.log);
        EXPECT_EQ(messages, s.messages);
        // A start that reports Running disables Start and enables Stop. A stop whose state still
        // reads Running keeps that pairing, and only the Stopped state turns it back.
        EXPECT_EQ(d->AdvGlowButton2->isEnabled(), s.startEnabled);
        EXPECT_EQ(d->AdvGlowButton3->isEnabled(), s.stopEnabled);
        EXPECT_EQ(overview->StringGrid1->cell(TForm1::kColStatus, 1), s.overviewStatus);
        EXPECT_EQ(d->PopupMenu1->autoPopup(), s.popup);
        EXPECT_EQ(d->st1->menuAction()->isEnabled(), s.stationItems);
        EXPECT_EQ(d->pointcommand1->isEnabled(), s.pointItem);
        EXPECT_EQ(d->AdvGlowButton1->caption(), s.statusCaption);
        // The status button's font colour stays grey through every step.
        EXPECT_EQ(d->AdvGlowButton1->fontColor(), QColor(0xC0, 0xC0, 0xC0));
    }
    // A started client's overview row names its server.
    EXPECT_EQ(overview->StringGrid1->cell(TForm1::kColAddress, 1), "127.0.0.9");
    // The overview row takes its address and port from the settings rows written at the top.
    EXPECT_EQ(overview->StringGrid1->cell(TForm1::kColPort, 1), "2410");
    // No step reloaded the configuration, because auto-generate was set to FALSE.
    EXPECT_EQ(Scripted::loads, 0);
}

// A client that generates its points reloads its settings before it
// starts; a failed reload starts nothing and leaves the status button.
TEST_F(DataObjectsTest, GeneratedPointsReloadBeforeStart) {
    // Auto-generate is left as the new client has it, and the load counts below show a reload
    // before every start.
    AddClientNode();
    TForm5 *d = dataOf(0);
    d->AdvGlowButton2->setEnabled(true);
    Scripted::install();
    Scripted::loadCode = -4505;
    Scripted::stateAfter = OBJECT_STATE_CREATED;
    // The status caption is set to the connected text so the test can see that a failed reload
    // leaves it alone.
    d->AdvGlowButton1->setCaption(QString::fromLatin1(txt::kStatusButtonConnected));
    const int logBefore = static_cast<int>(logOf(0).size());
    d->Button1Click();
    EXPECT_EQ(Scripted::loads, 1);
    EXPECT_EQ(Scripted::starts, 0);
    ASSERT_EQ(desktop.count("message"), 1);
    // The message begins with the failed call, then the returned code -4505 followed by a tab.
    EXPECT_TRUE(desktop.shown.back().text.startsWith("Error KalvorLoadConfiguration() failed \n errorcode : -4505\t"));
    // value() returns an empty string if no line was logged, so a missing line fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(afterPrefix(logOf(0).value(logBefore)), ":Load config failed - IEC 104 Client Node State - Created");
    EXPECT_EQ(d->AdvGlowButton1->caption(), QString::fromLatin1(txt::kStatusButtonConnected));
    EXPECT_TRUE(d->AdvGlowButton2->isEnabled());

    Scripted::loadCode = 0;
    Scripted::stateAfter = OBJECT_STATE_RUNNING;
    // The second press reloads and starts, so both counters go up by one: loads 2, starts 1.
    d->Button1Click();
    EXPECT_EQ(Scripted::loads, 2);
    EXPECT_EQ(Scripted::starts, 1);
    QStringList tail;
    // Starts one line after logBefore, skipping the failed-load line checked above.
    for (int i = logBefore + 1; i < logOf(0).size(); ++i) tail << afterPrefix(logOf(0)[i]);
    EXPECT_EQ(tail, (QStringList{":Load config Success - IEC 104 Client Node State - Running",
                                 ":Start Success - IEC 104 Client Node State - Running"}));
    // Every point is a command target at once.
    EXPECT_TRUE(d->PopupMenu1->autoPopup());
    EXPECT_TRUE(d->pointcommand1->isEnabled());
    EXPECT_TRUE(d->st1->menuAction()->isEnabled());
    EXPECT_EQ(d->AdvGlowButton1->caption(), "Server Status -Disconnected");
}

// ------------------------------------------------------------------- popup

TEST_F(DataObjectsTest, ClicksDecideWhatThePopupOffers) {
    AddClientNode();
    AddClientNode();
    // Only slot 0 turns auto-generate off; slot 1 keeps its own setting for the generated-points
    // part at the end.
    setSetting(0, kRowAutoGenerate, QStringLiteral("FALSE"));
    // The rows are 1 monitor (type 1), 2 command (type 45) and 3 parameter (type 112).
    fill(0, {entry(1, 1, 1), entry(45, 2, 1), entry(112, 3, 1)});
    TForm5 *d = dataOf(0);

    struct Click {
        const char *what;
        bool running;
        int row, col;
        bool popup, station, point;
        int selected;
    };
    // Running means Stop enabled and Start disabled. The stored row changes only on clicks that
    // offer Point Command, so clicks refused on columns 0 and 7 keep row 2, and the monitor row
    // keeps 3.
    const Click clicks[] = {
        {"stopped: nothing", false, 2, 4, false, false, false, 0},
        {"command row, column 4", true, 2, 4, true, true, true, 2},
        {"monitor row offers station commands only", true, 1, 2, true, true, false, 2},
        {"command row, column 0", true, 2, 0, false, false, false, 2},
        {"command row, column 7", true, 2, 7, false, false, false, 2},
        {"parameter row, column 6", true, 3, 6, true, true, true, 3},
        {"parameter row, column 1", true, 3, 1, true, true, true, 3},
        {"monitor row, column 12", true, 1, 12, false, false, false, 3},
    };
    for (const Click &c : clicks) {
        SCOPED_TRACE(c.what);
        d->AdvGlowButton2->setEnabled(!c.running);
        d->AdvGlowButton3->setEnabled(c.running);
        bool allow = true;
        // The handler never forbids a click: allow is true after every case.
        d->AdvStringGrid1CanClickCell(c.row, c.col, allow);
        EXPECT_TRUE(allow);
        EXPECT_EQ(d->PopupMenu1->autoPopup(), c.popup);
        EXPECT_EQ(d->st1->menuAction()->isEnabled(), c.station);
        EXPECT_EQ(d->pointcommand1->isEnabled(), c.point);
        EXPECT_EQ(d->selectedDataObjectRow, c.selected);
    }

    // The user's own click on a cell goes the same way; the other client's
    // window keeps its own row.
    form->resize(1200, 500);
    form->show();
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    settle();
    d->AdvGlowButton3->setEnabled(true);
    d->AdvGlowButton2->setEnabled(false);
    // cellRect is in grid coordinates, so it is mapped into the viewport that receives the mouse
    // events.
    const QRect cell = d->AdvStringGrid1->cellRect(4, 2);
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(d->AdvStringGrid1->viewport(), Qt::RightButton, {},
                      d->AdvStringGrid1->viewport()->mapFrom(d->AdvStringGrid1, cell.center()));
    EXPECT_EQ(d->selectedDataObjectRow, 2);
    EXPECT_TRUE(d->pointcommand1->isEnabled());
    // The second client's window keeps its own stored row, still 0.
    EXPECT_EQ(dataOf(1)->selectedDataObjectRow, 0);
    // A right click on the row's number (column 0) takes the popup away.
    QWidget *numbers = d->AdvStringGrid1->verticalHeader()->viewport();
    QTest::mouseClick(numbers, Qt::RightButton, {},
                      numbers->mapFrom(d->AdvStringGrid1, d->AdvStringGrid1->cellRect(0, 2).center()));
    EXPECT_FALSE(d->PopupMenu1->autoPopup());
    EXPECT_FALSE(d->pointcommand1->isEnabled());

    // Generated points: a click while stopped changes nothing, while running
    // it offers both items and stores no row.
    TForm5 *other = dataOf(1);
    // Slot 1 did not turn auto-generate off, so its grid follows the generated-points rules.
    fill(1, {entry(1, 1, 1)});
    other->AdvGlowButton2->setEnabled(true);
    other->AdvGlowButton3->setEnabled(false);
    bool allow = true;
    other->AdvStringGrid1CanClickCell(1, 4, allow);
    EXPECT_FALSE(other->PopupMenu1->autoPopup());
    other->AdvGlowButton2->setEnabled(false);
    other->AdvGlowButton3->setEnabled(true);
    // Running with generated points: even column 0, refused on a listed command row, offers both
    // items, and the stored row stays 0.
    other->AdvStringGrid1CanClickCell(1, 0, allow);
    EXPECT_TRUE(other->PopupMenu1->autoPopup());
    EXPECT_TRUE(other->pointcommand1->isEnabled());
    EXPECT_EQ(other->selectedDataObjectRow, 0);
}

// The Menu key opens the popup on the cell highlighted: it offers what a
// right click there would, and Point Command opens that row's point, never
// the row clicked before the keys moved on.
TEST_F(DataObjectsTest, TheMenuKeyOffersWhatTheHighlightedCellDoes) {
    AddClientNode();
    setSetting(0, kRowAutoGenerate, QStringLiteral("FALSE"));
    setSetting(0, kRowServerAddress, QStringLiteral("127.0.0.9"));
    // Rows: 1 single command, 2 single point, 3 double command.
    fill(0, {entry(45, 100, 1), entry(1, 200, 1), entry(46, 300, 1)});
    TForm5 *d = dataOf(0);
    ui::Grid *g = d->AdvStringGrid1;
    // Stop enabled and Start disabled make the client count as running for every case.
    d->AdvGlowButton2->setEnabled(false);
    d->AdvGlowButton3->setEnabled(true);
    form->resize(1200, 500);
    form->show();
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    settle();

    // After each click, any popup it opened is closed so the next step starts with no menu
    // showing.
    auto rightClick = [g](int col, int row) {
        QTest::mouseClick(g->viewport(), Qt::RightButton, {}, g->viewport()->mapFrom(g, g->cellRect(col, row).center()));
        settle();
        if (QMenu *open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) open->hide();
    };
    // What the window system sends for the Menu key: a context menu of the
    // keyboard, on the focused grid at its current cell.
    auto menuKey = [g] {
        // The centre of the current cell in grid coordinates, where the keyboard context-menu
        // event claims to be.
        const QPoint at = g->visualRect(g->currentIndex()).center();
        QContextMenuEvent e(QContextMenuEvent::Keyboard, at, g->mapToGlobal(at));
        QApplication::sendEvent(g, &e);
        settle();
    };
    struct Case {
        const char *what;
        int clickedRow, clickedCol;
        std::vector<Qt::Key> keys;
        bool opens, point;
        int selected;
    };
    const Case cases[] = {
        {"command row clicked, Down to a single point", 1, 4, {Qt::Key_Down}, true, false, 1},
        {"command row clicked, Down twice to another command", 1, 4, {Qt::Key_Down, Qt::Key_Down}, true, true, 3},
        {"single point clicked, Up to a command", 2, 4, {Qt::Key_Up}, true, true, 1},
        {"command row clicked, Right to column 7", 3, 6, {Qt::Key_Right}, false, false, 3},
        {"column 7 clicked, Left to column 6 of a command", 3, 7, {Qt::Key_Left}, true, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stored row is cleared so each case shows only what its own click and keys store.
        d->selectedDataObjectRow = 0;
        rightClick(c.clickedCol, c.clickedRow);
        // The grid needs focus for the arrow keys to move its current cell.
        g->setFocus();
        for (Qt::Key k : c.keys) QTest::keyClick(g, k);
        menuKey();
        EXPECT_EQ(d->PopupMenu1->isVisible(), c.opens);
        EXPECT_EQ(d->PopupMenu1->autoPopup(), c.opens);
        EXPECT_EQ(d->pointcommand1->isEnabled(), c.point);
        EXPECT_EQ(d->selectedDataObjectRow, c.selected);
        if (c.point) {
            d->PopupMenu1->hide();
            d->pointcommand1->trigger();
            TForm9 *points = state().clientForm9[0];
            ASSERT_NE(points, nullptr);
            EXPECT_TRUE(points->isVisible());
            // Only rows 1 (C_SC_NA_1) and 3 reach this point; row 3 holds a double command and
            // opens page 1.
            const int page = g->cell(4, g->currentRow()) == "C_SC_NA_1" ? 0 : 1;
            EXPECT_EQ(points->AdvPageControl1->activePage(), points->pages[static_cast<size_t>(page)].sheet);
            // The point window's IOA spin must hold column 5 of the current row, not of the row
            // clicked first.
            EXPECT_EQ(points->pages[static_cast<size_t>(page)].ioa->value(), g->cell(5, g->currentRow()).toInt());
            saveShot(points, QStringLiteral("point_window_row_%1").arg(g->currentRow()));
            points->hide();
        }
        d->PopupMenu1->hide();
    }
}

// The popup's items open the window of the grid that was clicked, on the
// page chosen, for the row that window's grid stored.
TEST_F(DataObjectsTest, PopupItemsOpenTheirOwnClientsWindows) {
    AddClientNode();
    AddClientNode();
    for (int q : {0, 1}) {
        setSetting(q, kRowAutoGenerate, QStringLiteral("FALSE"));
        setSetting(q, kRowServerAddress, QStringLiteral("127.0.0.%1").arg(q + 1));
        // The second entry is a double command with IOA 700+q and common address q+1, so slot 1
        // gets IOA 701 and address 2.
        fill(q, {entry(1, 1, 1), entry(46, 700 + static_cast<u32>(q), 1, static_cast<u16>(q + 1))});
        dataOf(q)->AdvGlowButton3->setEnabled(true);
    }
    bool allow = true;
    // Both grids store row 2, the command row; slot 0 then clicks its monitor row 1.
    dataOf(0)->AdvStringGrid1CanClickCell(2, 5, allow);
    dataOf(1)->AdvStringGrid1CanClickCell(2, 5, allow);
    dataOf(0)->AdvStringGrid1CanClickCell(1, 5, allow);  // client 1's row stays 2

    // Directory Read is the seventh station page, index 6, opened in slot 0's own station window.
    dataOf(0)->DirectoryRead1->trigger();
    TForm8 *stations = state().clientForm8[0];
    EXPECT_TRUE(stations->isVisible());
    // The other client's station window stays hidden.
    EXPECT_FALSE(StationCommandWindow(1)->isVisible());
    EXPECT_EQ(stations->AdvPageControl1->activePage(), stations->pages[6].sheet);
    EXPECT_EQ(stations->pages[6].ipValue->caption(), "127.0.0.1");

    // The item is enabled directly before it is triggered, so this part checks only which window,
    // page and row it opens.
    dataOf(1)->pointcommand1->setEnabled(true);
    dataOf(1)->pointcommand1->trigger();
    TForm9 *points = state().clientForm9[1];
    EXPECT_TRUE(points->isVisible());
    EXPECT_FALSE(PointCommandWindow(0)->isVisible());
    // Double command page, prepared for client 2's row 2.
    EXPECT_EQ(points->AdvPageControl1->activePage(), points->pages[1].sheet);
    // IOA 701 and common address 2 come from slot 1's double-command entry in row 2.
    EXPECT_EQ(points->pages[1].ioa->value(), 701);
    EXPECT_EQ(points->pages[1].commonAddress->value(), 2);
    EXPECT_EQ(points->pages[1].ipValue->caption(), "127.0.0.2");
    saveShot(points, QStringLiteral("point_window"));
    stations->hide();
    points->hide();
}

}  // namespace
