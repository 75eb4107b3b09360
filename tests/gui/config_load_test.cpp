// Load Configuration: a running client stopped first, unfinished rows
// dropped, the 500-point limit, the load with its messages and log lines,
// the data-object grid and the station and type-group nodes of the tree,
// and a refused load that leaves the library's configuration in use.
#include <QRegularExpression>
#include <chrono>

#include "config/config_builder.h"
#include "monitor/Unit7.h"
#include "shell/error_text.h"
#include "support/iec104_peer.h"
#include "support/point_list_driver.h"

namespace {

using namespace std::chrono_literals;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

// What the program handed the library, counted.
int gLoads = 0;
u16 gLoadedObjects = 0;
// Installed by SetUp in place of the library's load call. It counts each call and records how many
// objects the client settings carry, or 0 when they carry none. It then forwards to the real
// KalvorLoadConfiguration and returns that call's result unchanged, so the object still reaches
// the state the tests read back.
i16 CountingLoad(KalvorObject *object, const StackConfig *config, i16 *value) {
    ++gLoads;
    const ClientServerSettings *s = config->sClientConfig.psClientServerSettings;
    gLoadedObjects = s ? s->u16NoofObject : 0;
    return KalvorLoadConfiguration(object, config, value);
}

// Stands in for the stop call in AFailedStopEndsTheAction. It reports APP_ERROR_STOP_FAILED with
// APP_ERRORVALUE_INVALID_STATE and leaves the object alone, so the object stays Loaded.
i16 FailingStop(KalvorObject *, i16 *value) {
    *value = APP_ERRORVALUE_INVALID_STATE;
    return APP_ERROR_STOP_FAILED;
}

// Fixture for the Load Configuration button of the first client. Its helpers turn the data-object
// grid, the log memo, the tree and the button states into plain strings, so each test can compare
// them in one expectation.
class LoadTest : public guitest::PointListTest {
protected:
    // gLoads is a global and outlives each test, so it is reset here. The memo is cleared so that
    // log() sees only the lines the current test causes.
    void SetUp() override {
        guitest::PointListTest::SetUp();
        gLoads = 0;
        stackCalls().loadConfiguration = &CountingLoad;
        memo()->clearLines();
    }

    TForm5 *data() const { return state().clientForm5[0]; }
    ui::Memo *memo() const { return state().clientForm7[0]->Memo1; }
    // Presses Load Configuration on the point-list window, then lets queued events run so that the
    // grid, tree and log are updated before any checks.
    void load() {
        QTest::mouseClick(points()->AdvGlowButton3, Qt::LeftButton);
        settle();
    }
    // Reads the state back from the library rather than from the window. The call must succeed; s
    // stays 0 if it does not.
    u32 objectState() const {
        u32 s = 0;
        i16 value = 0;
        EXPECT_EQ(GetKalvorObjectStatus(state().clients[0].psHandle, &s, &value), 0);
        return s;
    }
    // The log lines without their date and time.
    QStringList log() const {
        QStringList lines;
        static const QRegularExpression text(QStringLiteral(":[^0-9]"));
        for (const QString &line : memo()->lines()) lines << line.mid(line.indexOf(text));
        return lines;
    }
    // The status cell of the first client's row in the overview grid.
    QString overviewStatus() const { return state().overviewForm->StringGrid1->cell(TForm1::kColStatus, 1); }
    // Packs the enabled states of AdvGlowButton2 (start) and AdvGlowButton3 (stop) into one
    // string, e.g. "start on stop off", so one comparison checks both.
    QString buttons() const {
        return QStringLiteral("start %1 stop %2")
            .arg(data()->AdvGlowButton2->isEnabled() ? "on" : "off", data()->AdvGlowButton3->isEnabled() ? "on" : "off");
    }
    // The tree under "Data_Objects_1", one "parent>child" per node.
    QStringList stationTree() const {
        ui::TreeView *tree = form->TreeView1;
        QStringList nodes;
        // Walks only two levels below the client's data-object node, in tree order. A station with
        // no group still gets its own entry, so empty stations are counted as well.
        for (ui::NodeId station : tree->childrenOf(state().clientNode[kKindDataObjects][0])) {
            nodes << tree->text(station);
            for (ui::NodeId group : tree->childrenOf(station)) nodes << tree->text(station) + ">" + tree->text(group);
        }
        return nodes;
    }
    // Columns 0..5 of the data-object grid's rows.
    QStringList dataRows() const {
        QStringList rows;
        const ui::Grid *g = data()->AdvStringGrid1;
        // Row 0 is the header and is skipped. Each data row becomes its first six cells joined by
        // spaces.
        for (int r = 1; r < g->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c <= 5; ++c) cells << g->cell(c, r);
            rows << cells.join(u' ');
        }
        return rows;
    }
    // Writes the cell text directly, so the editor's limits and the cell's own check do not run.
    // Only the load sees the value.
    void setRange(int row, int range) { grid()->setCell(kColRange, row, QString::number(range)); }
};

// Two rows with ranges 250 and 251 make 501 points, which is one over the limit. The load is
// refused before the library is called. Lowering the second range to 250 makes exactly 500, which
// loads.
TEST_F(LoadTest, FiveHundredPointsLoadAndFiveHundredAndOneAreRefused) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    addPoint(QStringLiteral("Measured Short Float"), QStringLiteral("M_ME_NC_1 = 13"));
    grid()->setCell(kColAddress, 2, QStringLiteral("1001"));
    setRange(1, 250);
    setRange(2, 251);
    load();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "box");
    EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
    EXPECT_EQ(desktop.shown[0].text, "Total point count exceeds 500, please reconfigure the point list");
    // gLoads is still 0, so the limit is enforced before the library is called, and the object
    // stays Created.
    EXPECT_EQ(gLoads, 0);
    EXPECT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_CREATED));
    EXPECT_EQ(data()->AdvStringGrid1->rowCount(), 1);
    EXPECT_TRUE(log().isEmpty());
    // No configuration copy is left behind by the refusal.
    EXPECT_EQ(state().clients[0].sConfig.sClientConfig.psClientServerSettings, nullptr);

    // Clears the refusal's box so that the next check sees only what the second load shows.
    desktop.shown.clear();
    setRange(2, 250);
    load();
    // gtest evaluates the streamed text only when the expectation fails, so desktop.shown[0] is
    // indexed only when a message exists.
    EXPECT_TRUE(desktop.shown.empty()) << desktop.shown[0].text.toStdString();
    EXPECT_EQ(gLoads, 1);
    // The library receives 2 objects, one per row with its range inside. The grid, by contrast,
    // gets 500 rows.
    EXPECT_EQ(gLoadedObjects, 2);
    EXPECT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_LOADED));
    EXPECT_EQ(log(), QStringList{":Load config Success - IEC 104 Client Node State - Loaded"});
    EXPECT_EQ(overviewStatus(), "Loaded");
    EXPECT_EQ(buttons(), "start on stop off");
    // After a load the client shows as disconnected, with grey text.
    EXPECT_EQ(data()->AdvGlowButton1->caption(), "Server Status -Disconnected");
    EXPECT_EQ(data()->AdvGlowButton1->fontColor(), QColor(0xC0, 0xC0, 0xC0));
    // One data-object row per point, ranges expanded.
    const QStringList rows = dataRows();
    ASSERT_EQ(rows.size(), 500);
    EXPECT_EQ(rows[0], "1 127.0.0.1 2404 1 M_SP_NA_1 1");
    EXPECT_EQ(rows[249], "250 127.0.0.1 2404 1 M_SP_NA_1 250");
    // The second row starts at address 1001. Its 250 points take data rows 251 to 500, and the
    // last address is 1001 + 249 = 1250.
    EXPECT_EQ(rows[250], "251 127.0.0.1 2404 1 M_ME_NC_1 1001");
    EXPECT_EQ(rows[499], "500 127.0.0.1 2404 1 M_ME_NC_1 1250");
    // The program's copies are gone; the library keeps its own.
    EXPECT_EQ(state().clients[0].sConfig.sClientConfig.psClientServerSettings, nullptr);
    saveShot(data(), QStringLiteral("data_objects"));
}

// Ranges as a project file may bring them: one that 16 bits would wrap
// into a small count is refused, not counted as that count.
TEST_F(LoadTest, ARangeThatIsNoCountIsRefusedBeforeTheLimit) {
    // Ranges the range editor could not produce, written straight into the cell as a project file
    // may bring them. Each must be refused with a message naming the row, the column and the text.
    const struct {
        const char *range;
        const char *message;
    } cases[] = {
        {"65537", "Please check the point list row 1, column \"Range\": the value '65537' is not a number from 0 to "
                  "65535"},
        {"-1", "Please check the point list row 1, column \"Range\": the value '-1' is not a number from 0 to 65535"},
        {"1e3", "Please check the point list row 1, column \"Range\": the value '1e3' is not a number from 0 to "
                "65535"},
    };
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    // The same row is reused for every case. Each load must stop before the library (gLoads stays
    // 0) and leave the cell's text untouched.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        desktop.shown.clear();
        grid()->setCell(kColRange, 1, QString::fromLatin1(c.range));
        load();
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        EXPECT_EQ(desktop.shown[0].text, c.message);
        EXPECT_EQ(gLoads, 0);
        EXPECT_EQ(grid()->cell(kColRange, 1), c.range);
    }
    // None of the three refused loads moved the object out of Created.
    EXPECT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_CREATED));
}

// The rows are: row 1 blank, row 2 a Double Point, row 3 a group without a type, row 4 a Double
// Command at address 7, and row 5 blank. The load drops rows 1, 3 and 5, and rows 2 and 4 become
// rows 1 and 2.
TEST_F(LoadTest, UnfinishedRowsAreDroppedAndTheRestRenumbered) {
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    addPoint(QStringLiteral("Double Point"), QStringLiteral("M_DP_TB_1 = 31"));
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    guitest::pickCell(grid(), kColGroup, 3, QStringLiteral("Step Position"));  // a group but no type
    const int command = addPoint(QStringLiteral("Double Command"), QStringLiteral("C_DC_NA_1 = 46"));
    grid()->setCell(kColAddress, command, QStringLiteral("7"));
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    load();
    ASSERT_EQ(grid()->rowCount(), 3);
    EXPECT_EQ(grid()->cell(0, 1), "1");
    EXPECT_EQ(grid()->cell(kColType, 1), "M_DP_TB_1 = 31");
    EXPECT_EQ(grid()->cell(0, 2), "2");
    EXPECT_EQ(grid()->cell(kColType, 2), "C_DC_NA_1 = 46");
    // The command row's locks moved with it to its new row number.
    EXPECT_EQ(rowMarks(2), "EEEEREERE");
    EXPECT_EQ(gLoadedObjects, 2);
    EXPECT_EQ(dataRows(), (QStringList{"1 127.0.0.1 2404 1 M_DP_TB_1 1", "2 127.0.0.1 2404 1 C_DC_NA_1 7"}));
    EXPECT_EQ(log(), QStringList{":Load config Success - IEC 104 Client Node State - Loaded"});
    // Rows remain after the drop, so Delete and Load stay enabled.
    EXPECT_TRUE(points()->AdvGlowButton2->isEnabled());
    EXPECT_TRUE(points()->AdvGlowButton3->isEnabled());
}

// A cell still being typed into when the button is pressed is committed
// first, and what it holds is what is checked and loaded.
TEST_F(LoadTest, AnOpenEditIsCommittedBeforeTheBuild) {
    // Each case leaves the editor open with new text in it and presses Load. An empty message
    // means none is expected, and an empty firstRow means nothing is loaded.
    const struct {
        const char *what;
        int col;
        const char *typed;
        const char *message;   // "" none
        const char *firstRow;  // the data-object grid's first row; "" nothing loaded
    } cases[] = {
        {"an address", kColAddress, "42", "", "1 127.0.0.1 2404 1 M_SP_NA_1 42"},
        {"a range past the point limit", kColRange, "501",
         "Total point count exceeds 500, please reconfigure the point list", ""},
    };
    const int row = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The address and range are reset to 1 and 2 each time, so the second case does not start
        // from the first case's 42.
        grid()->setCell(kColAddress, row, QStringLiteral("1"));
        grid()->setCell(kColRange, row, QStringLiteral("2"));
        desktop.shown.clear();
        gLoads = 0;
        grid()->editCell(c.col, row);
        QWidget *editor = grid()->openEditor();
        ASSERT_NE(editor, nullptr);
        QWidget *target = editor;
        // A spin editor takes its keys through its inner line edit, so the keys are sent there.
        if (auto *s = qobject_cast<ui::SpinEdit *>(editor)) target = s->findChild<QLineEdit *>();
        // Ctrl+A selects the editor's current text, so the typed text replaces it instead of being
        // appended.
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(target, QString::fromLatin1(c.typed));
        load();
        // The load must close the editor. The cell must then hold exactly the typed text.
        EXPECT_EQ(grid()->openEditor(), nullptr);
        EXPECT_EQ(grid()->cell(c.col, row), c.typed);
        if (*c.message) {
            ASSERT_EQ(desktop.shown.size(), 1u);
            EXPECT_EQ(desktop.shown[0].text, c.message);
        } else {
            EXPECT_TRUE(desktop.shown.empty()) << desktop.shown[0].text.toStdString();
        }
        // Worked through: 42 with range 2 loads, and the first data row shows address 42. A range
        // of 501 exceeds 500 alone, so it is refused and gLoads stays 0.
        EXPECT_EQ(gLoads, *c.firstRow ? 1 : 0);
        if (*c.firstRow) {
            EXPECT_EQ(dataRows().value(0), c.firstRow);
        }
    }
}

// Both rows are blank and both are dropped, which leaves an empty list. The build is still passed
// to the library with 0 objects, and the library refuses it.
TEST_F(LoadTest, AListOfOnlyUnfinishedRowsEndsEmptyAndTheLibraryRefusesIt) {
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    load();
    EXPECT_EQ(grid()->rowCount(), 1);
    EXPECT_FALSE(points()->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(points()->AdvGlowButton3->isEnabled());
    EXPECT_EQ(gLoads, 1);
    EXPECT_EQ(gLoadedObjects, 0);
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "message");
    // The expected report is built by the same FailureReport helper the program uses.
    EXPECT_EQ(desktop.shown[0].text, FailureReport(txt::fail::kLoad, APP_ERROR_CHECKALLOCLOGICNODE,
                                                   APP_ERRORVALUE_INVALID_NUMBEROFOBJECT));
    // The start of the text is also pinned literally, so a change in FailureReport's wording or
    // layout fails here as well.
    EXPECT_TRUE(desktop.shown[0].text.startsWith("Error KalvorLoadConfiguration() failed \n errorcode : -4506  "));
    EXPECT_EQ(log(), QStringList{":Load config failed -IEC 104 Client Node State - Created"});
    EXPECT_EQ(overviewStatus(), "Created");
    EXPECT_EQ(buttons(), "start off stop off");
    // A failed load keeps no configuration copy either.
    EXPECT_EQ(state().clients[0].sConfig.sClientConfig.psClientServerSettings, nullptr);
}

// Three stations are set: 10, 20 and 30. Two Single Point types share one group node on station 1.
// A Measured Short Float gives a second group there. Station 2 has no point but still appears. The
// command at common address 30 lands under station 3.
TEST_F(LoadTest, TheTreeShowsEveryStationAndTheGroupsThatHavePoints) {
    settings()->SetValue(kRowStationCount, QStringLiteral("3"));
    settings()->SetValue(kRowStation1, QStringLiteral("10"));
    settings()->SetValue(kRowStation1 + 1, QStringLiteral("20"));
    settings()->SetValue(kRowStation1 + 2, QStringLiteral("30"));
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    const int tagged = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_TB_1 = 30"));
    grid()->setCell(kColAddress, tagged, QStringLiteral("2"));
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    grid()->setCell(kColAddress, 3, QStringLiteral("5"));
    addPoint(QStringLiteral("Measured Short Float"), QStringLiteral("M_ME_TF_1 = 36"));
    const int command = addPoint(QStringLiteral("Single Command"), QStringLiteral("C_SC_NA_1 = 45"));
    guitest::typeCell(grid(), kColCommonAddress, command, QStringLiteral("30"));
    const QStringList expected{"Station1_1",
                               "Station1_1>Single_Point_Information_St1_1",
                               "Station1_1>Measured_Float_Information_St1_1",
                               "Station2_1",
                               "Station3_1",
                               "Station3_1>Single_Command_St3_1"};
    load();
    EXPECT_TRUE(desktop.shown.empty()) << desktop.shown[0].text.toStdString();
    EXPECT_EQ(stationTree(), expected);
    // The indexes are [group][station][client]; stationNodeName's are [station][client].
    EXPECT_EQ(state().stationNodeName[1][0], "Station2_1");
    EXPECT_EQ(state().groupNodeName[6][0][0], "Measured_Float_Information_St1_1");
    // Names exist even where no node is made. This one belongs to a fifth station, while only
    // three are configured.
    EXPECT_EQ(state().groupNodeName[19][4][0], "Bitstring_Command_St5_1");
    EXPECT_EQ(form->TreeView1->text(state().groupNode[13][2][0]), "Single_Command_St3_1");
    // The group that has a node on the third station has none (0) on the first, because no command
    // point uses station 1.
    EXPECT_EQ(state().groupNode[13][0][0], 0u);
    // Loading again gives the same tree, not a second one.
    load();
    EXPECT_EQ(stationTree(), expected);
    EXPECT_EQ(log(), (QStringList{":Load config Success - IEC 104 Client Node State - Loaded",
                                  ":Load config Success - IEC 104 Client Node State - Loaded"}));
    // The data-object page is brought to the front so the screenshot shows the tree.
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("tree"));
}

// One Bitstring point loads, giving a station node and one group node. The point is then moved to
// a common address the settings lack. The library refuses the reload, the object stays Loaded, and
// the grid, tree and buttons keep showing the first configuration.
TEST_F(LoadTest, ARefusedReloadLeavesTheEarlierConfigurationInUse) {
    addPoint(QStringLiteral("Bitstring"), QStringLiteral("M_BO_NA_1 = 7"));
    load();
    ASSERT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_LOADED));
    const QStringList tree = stationTree();
    const QStringList rows = dataRows();
    ASSERT_EQ(tree.size(), 2);
    // A common address the settings do not have, as a project file may bring it.
    grid()->setCell(kColCommonAddress, 1, QStringLiteral("7"));
    grid()->setCell(kColAddress, 1, QStringLiteral("99"));
    load();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, FailureReport(txt::fail::kLoad, APP_ERROR_CHECKALLOCLOGICNODE,
                                                   APP_ERRORVALUE_INVALID_COMMONADDRESS));
    // The refusal does not take the object out of Loaded.
    EXPECT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_LOADED));
    EXPECT_EQ(log(), (QStringList{":Load config Success - IEC 104 Client Node State - Loaded",
                                  ":Load config failed -IEC 104 Client Node State - Loaded",
                                  ":Load config failed - the configuration loaded before stays in use"}));
    // The grid and the nodes still show what the library holds.
    EXPECT_EQ(dataRows(), rows);
    EXPECT_EQ(stationTree(), tree);
    EXPECT_EQ(buttons(), "start on stop off");
    EXPECT_EQ(state().clients[0].sConfig.sClientConfig.psClientServerSettings, nullptr);
}

TEST_F(LoadTest, ARunningClientIsStoppedFirst) {
    // A test peer stands in for the server. The client's port setting is pointed at it before the
    // first load.
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    settings()->SetValue(kRowPort, QString::number(peer.Port()));
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    load();
    ASSERT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_LOADED));
    // Started as Start Communication starts it.
    i16 value = 0;
    // The library is started directly, and the window is then put into the state Start
    // Communication leaves: start off, stop on, menus enabled, caption connected.
    ASSERT_EQ(KalvorStart(state().clients[0].psHandle, &value), 0) << value;
    data()->AdvGlowButton2->setEnabled(false);
    data()->AdvGlowButton3->setEnabled(true);
    data()->PopupMenu1->setAutoPopup(true);
    data()->st1->menuAction()->setEnabled(true);
    data()->pointcommand1->setEnabled(true);
    data()->AdvGlowButton1->setCaption(QStringLiteral("Server Status - Connected"));
    ASSERT_TRUE(peer.Accept(5s));
    // The peer waits until the client has connected and sent STARTDT act.
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    // The connection's report reaches the log before the reload begins.
    TRY_ASSERT(log().contains(QStringLiteral("Connected")));

    addPoint(QStringLiteral("Double Point"), QStringLiteral("M_DP_NA_1 = 3"));
    load();
    EXPECT_TRUE(desktop.shown.empty()) << desktop.shown[0].text.toStdString();
    // The reload stopped the client, so the peer sees its connection close.
    EXPECT_TRUE(peer.WaitClosed(5s));
    // What the stop reported comes before the line of the stop.
    const QString port = QString::number(peer.Port());
    // The order checked is: the first load, the Connected report, the Disconnected report raised
    // by the stop, the stop line, and finally the reload.
    EXPECT_EQ(log(), (QStringList{":Load config Success - IEC 104 Client Node State - Loaded",
                                  ":Client Connection status Change ", "Server IP Address 127.0.0.1 ",
                                  "Server Port Number " + port, "Connected",
                                  ":Client Connection status Change ", "Server IP Address 127.0.0.1 ",
                                  "Server Port Number " + port, "Disconnected",
                                  ":Stop Success - IEC 104 Client Node State - Stopped",
                                  ":Load config Success - IEC 104 Client Node State - Loaded"}));
    EXPECT_EQ(objectState(), static_cast<u32>(OBJECT_STATE_LOADED));
    EXPECT_EQ(gLoadedObjects, 2);
    // The stop also turns the menus off and resets the caption, undoing what the start state set.
    EXPECT_FALSE(data()->PopupMenu1->autoPopup());
    EXPECT_FALSE(data()->st1->menuAction()->isEnabled());
    EXPECT_FALSE(data()->pointcommand1->isEnabled());
    EXPECT_EQ(data()->AdvGlowButton1->caption(), "Server Status -Disconnected");
    EXPECT_EQ(buttons(), "start on stop off");
    EXPECT_EQ(dataRows().size(), 2);
}

TEST_F(LoadTest, AFailedStopEndsTheAction) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    load();
    // Start off and stop on is a started client's state. With it, the reload calls stop first, and
    // FailingStop makes that stop fail.
    data()->AdvGlowButton2->setEnabled(false);
    data()->AdvGlowButton3->setEnabled(true);
    stackCalls().stop = &FailingStop;
    gLoads = 0;
    load();
    ASSERT_EQ(desktop.shown.size(), 1u);
    const QString report = FailureReport(txt::fail::kStopTab, APP_ERROR_STOP_FAILED, APP_ERRORVALUE_INVALID_STATE);
    EXPECT_EQ(desktop.shown[0].text, report);
    // This is the stop report's variant with a tab in it, the one used on the client tab.
    EXPECT_NE(report.indexOf(QStringLiteral("\t")), -1);
    // The failed stop ends the action, so the library's load is never called.
    EXPECT_EQ(gLoads, 0);
    EXPECT_EQ(log().last(), ":Stop failed - IEC 104 Client Node State - Loaded");
    EXPECT_EQ(buttons(), "start on stop off");
}

TEST_F(LoadTest, AClientWithoutALibraryObjectReportsTheLoadAndTheStatus) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    // The handle is taken away only for the load and put back right after, so the later calls see
    // the real handle.
    ClientRecord &record = state().clients[0];
    KalvorObject *handle = record.psHandle;
    record.psHandle = nullptr;
    load();
    record.psHandle = handle;
    // Three messages appear in a fixed order: the first box, then the load failure, then the
    // status failure. The log gets no line.
    ASSERT_EQ(desktop.shown.size(), 3u);
    EXPECT_EQ(desktop.shown[0].text, "myserver null , 0");
    EXPECT_EQ(desktop.shown[1].text,
              FailureReport(txt::fail::kLoad, APP_ERROR_LOADCONFIG_FAILED, APP_ERRORVALUE_INVALID_KALVOROBJECT));
    EXPECT_EQ(desktop.shown[2].text, FailureReport(txt::fail::kStatusTab, APP_ERROR_GET_OBJECTSTATUS_FAILED,
                                                   APP_ERRORVALUE_INVALID_KALVOROBJECT));
    EXPECT_TRUE(log().isEmpty());
}

}  // namespace
