// The switch of settings row 45 between the automatic state (the library
// reports every object it receives) and the configured state (a point list):
// what each state shows, a running client stopped first, and a failed
// status query or stop that changes nothing.
#include <QComboBox>
#include <QSignalSpy>
#include <cstring>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/settings_rows.h"
#include "monitor/Unit7.h"
#include "shell/error_text.h"
#include "support/clients_fixture.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

class AutoGenerateTest : public guitest::ClientsTest {
public:
    // Each accessor reads slot q of the program state's per-client form arrays, so q is zero-based
    // and the second client added is slot 1.
    TForm2 *settings(int q) const { return state().clientForm2[q]; }
    TForm4 *pointList(int q) const { return state().clientForm4[q]; }
    TForm5 *dataObjects(int q) const { return state().clientForm5[q]; }

    // The user picks an item of row 45's list.
    void pickAutoGenerate(int q, const char *item) {
        ui::Grid *g = settings(q)->AdvStringGrid1;
        // The grid is edited on the client's settings tab, so that tab is made active and the
        // layout settled before the cell editor is opened.
        form->PageControl1->setActivePage(state().clientTab[kKindSettings][q]);
        settle();
        // The spy exists before the edit starts, so it counts the one editCellDone that the pick
        // below produces and nothing earlier.
        QSignalSpy done(g, &ui::Grid::editCellDone);
        g->editCell(1, kRowAutoGenerate);
        // Row 45's editor must be a combo box; an ASSERT in this void helper returns at once, so a
        // wrong editor ends the pick without touching the row.
        auto *combo = qobject_cast<QComboBox *>(g->openEditor());
        ASSERT_NE(combo, nullptr);
        // findText needs the exact item text; an item that is not in the list gives -1, which the
        // next assertion rejects.
        const int at = combo->findText(QString::fromLatin1(item));
        ASSERT_GE(at, 0);
        combo->setCurrentIndex(at);
        // In Qt, setCurrentIndex does not emit activated (only a user choice does), so the signal
        // is emitted by hand to act as the user's pick.
        emit combo->activated(at);
        TRY_ASSERT(done.count() == 1);
        settle();
    }

    // Marks of rows 4..9 ("R" read-only, "E" editable) and their values.
    QString stationMarks(int q) const {
        QString s;
        // Six rows give six letters, for example "RRRRRR" for a new client in the automatic state.
        for (int r = 4; r <= 9; ++r) s += settings(q)->IsValueReadOnly(r) ? u'R' : u'E';
        return s;
    }
    QString stationValues(int q) const {
        QString s;
        // The values are joined with no separator: six "0" values give "000000", and a value of
        // several digits would not show where it ends.
        for (int r = 4; r <= 9; ++r) s += settings(q)->Value(r);
        return s;
    }

    // Everything the two states decide, as one text to compare.
    QString view(int q) const {
        const ProgramState &st = state();
        ui::TreeView *tree = form->TreeView1;
        const QString configuration = ClientNodeName(kKindConfiguration, q);
        // findFirst gives 0 when no node has the configuration name, which the text shows as
        // "none".
        const ui::NodeId node = tree->findFirst(configuration);
        // "first" means the configuration node is the first child of the client's settings node;
        // any other position shows as "elsewhere".
        const QList<ui::NodeId> children = tree->childrenOf(st.clientNode[kKindSettings][q]);
        auto on = [](const QWidget *w) { return w->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"); };
        // Each chained arg fills the lowest marker still left, so the twelve values land on
        // %1..%12 in order, and the two- and three-value calls fill consecutive markers.
        return QStringLiteral("tab %1, node %2, rows %3 %4, points %5 add %6 delete %7 load %8, data %9 start %10 "
                              "stop %11, page %12")
            .arg(form->PageControl1->isPageVisible(st.clientTab[kKindConfiguration][q]) ? "shown" : "hidden")
            .arg(node == 0 ? QStringLiteral("none")
                           : (!children.isEmpty() && children.first() == node ? QStringLiteral("first")
                                                                              : QStringLiteral("elsewhere")))
            .arg(stationMarks(q), stationValues(q))
            .arg(pointList(q)->AdvStringGrid1->rowCount())
            .arg(on(pointList(q)->AdvGlowButton1), on(pointList(q)->AdvGlowButton2), on(pointList(q)->AdvGlowButton3))
            .arg(dataObjects(q)->AdvStringGrid1->rowCount())
            .arg(on(dataObjects(q)->AdvGlowButton2), on(dataObjects(q)->AdvGlowButton3))
            .arg(form->PageControl1->activePage()->name());
    }

    // Loads a configuration by hand (the point-list editor builds it later)
    // and starts the client: it dials a port where nobody listens.
    void startClient(int q) {
        ClientServerSettings server{};
        server.u32ConnectionMode = DATA_MODE;
        server.u8CommonAddressCount = 1;
        server.au16CommonAddress[0] = 1;
        server.u16KValue = 12;
        server.u16WValue = 8;
        server.u8T0 = 30;
        server.u8T1 = 15;
        server.u8T2 = 10;
        server.u16T3 = 20;
        server.u32CommandTimeout = 10000;
        server.u32FileTransferTimeout = 1000000;
        server.u16PortNumber = 1;
        server.u32COTSize = COT_TWO_BYTE;
        std::strcpy(server.ai8ServerIPAddress, "127.0.0.1");
        StackConfig config{};
        // The library is loaded in the automatic state, the same state a new client's row 45
        // shows.
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &server;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "0.0.0.0");
        KalvorObject *handle = state().clients[q].psHandle;
        i16 value = 0;
        // On failure, the streamed value shows the error value the library wrote.
        ASSERT_EQ(KalvorLoadConfiguration(handle, &config, &value), 0) << value;
        ASSERT_EQ(KalvorStart(handle, &value), 0) << value;
        // Tests that call this helper depend on a running object, so the helper checks that state
        // before returning.
        ASSERT_EQ(objectState(q), static_cast<u32>(OBJECT_STATE_RUNNING));
    }

    u32 objectState(int q) const {
        u32 s = 0;
        i16 value = 0;
        // EXPECT_EQ is used here because gtest's fatal ASSERT macros can only appear in functions
        // that return void.
        EXPECT_EQ(GetKalvorObjectStatus(state().clients[q].psHandle, &s, &value), 0);
        return s;
    }

    // Points in the point list and rows in the data-object grid, as the
    // later windows will have them.
    void fillGrids(int q) {
        ui::Grid *points = pointList(q)->AdvStringGrid1;
        // Three rows are row 0 plus two point rows; only rows 1 and 2 get texts, from "p1.0" to
        // "p2.9".
        points->setRowCount(3);
        for (int r = 1; r < 3; ++r)
            for (int c = 0; c < 10; ++c) points->setCell(c, r, QStringLiteral("p%1.%2").arg(r).arg(c));
        // The delete and load buttons are turned on as the editor would after adding points, so a
        // reset shows in the view as "off".
        pointList(q)->AdvGlowButton2->setEnabled(true);
        pointList(q)->AdvGlowButton3->setEnabled(true);
        // Six rows, so a reset of the data-object grid shows as a change to 1.
        dataObjects(q)->AdvStringGrid1->setRowCount(6);
    }
};

// The full view of the automatic state: no configuration tab or node, station rows read-only with
// value 0, empty grids, only Start enabled.
const char kAutomatic[] = "tab hidden, node none, rows RRRRRR 000000, points 1 add off delete off load off, "
                          "data 1 start on stop off, page KALVOR_CLIENT_1";

TEST_F(AutoGenerateTest, NewClientStartsInTheAutomaticState) {
    AddClientNode();
    ASSERT_EQ(state().clientCount, 1);
    EXPECT_EQ(view(0), kAutomatic);
    EXPECT_EQ(settings(0)->Value(kRowAutoGenerate), "TRUE");
    // Read-only once creation has finished: the station rows and the
    // file-transfer directory and time-out; every other value is editable.
    for (int r = 1; r <= kSettingsRowCount; ++r) {
        // Rows are numbered from 1, so the loop runs up to kSettingsRowCount inclusive.
        const bool readOnly = (r >= 4 && r <= 9) || r == 19 || r == 20;
        EXPECT_EQ(settings(0)->IsValueReadOnly(r), readOnly) << "row " << r;
    }
    saveShot(settings(0), QStringLiteral("new_client"));
}

TEST_F(AutoGenerateTest, SwitchingBetweenTheStates) {
    AddClientNode();
    struct Step {
        const char *what;
        const char *pick;
        bool fill;  // points and data rows before the pick
        const char *view;
    };
    // Each step starts from the state the step before left, so the order matters: it goes FALSE,
    // FALSE, TRUE, TRUE.
    const Step steps[] = {
        {"to the configured state", "FALSE", false,
         "tab shown, node first, rows EERRRR 110000, points 1 add on delete off load off, data 1 start off stop off, "
         "page KALVOR_CLIENT_1"},
        // Again: the data objects are emptied and the stations reset, the
        // point list stays (Load Configuration keeps its state).
        {"configured again", "FALSE", true,
         "tab shown, node first, rows EERRRR 110000, points 3 add on delete off load on, data 1 start off stop off, "
         "page KALVOR_CLIENT_1"},
        {"back to the automatic state drops the point list", "TRUE", true, kAutomatic},
        {"automatic again", "TRUE", false, kAutomatic},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.fill) fillGrids(0);
        // Station 1 is set to 77 before every pick. Step one then shows "110000": the count is 1
        // and station 1 is reset to 1. The automatic steps show "000000".
        settings(0)->SetValue(5, QStringLiteral("77"));
        pickAutoGenerate(0, s.pick);
        EXPECT_EQ(settings(0)->Value(kRowAutoGenerate), s.pick);
        EXPECT_EQ(view(0), s.view);
        if (std::strcmp(s.pick, "FALSE") == 0) saveShot(form.get(), QStringLiteral("configured"));
    }
    // Only the configuration node was ever removed or inserted.
    EXPECT_EQ(form->TreeView1->nodeCount(), 1 + 4);
    // No message or box may be shown during any switch.
    EXPECT_TRUE(desktop.shown.empty());
}

TEST_F(AutoGenerateTest, RunningClientIsStoppedFirst) {
    struct Case {
        const char *pick;
        const char *start, *stop;  // the data-object window's buttons after it
    };
    // Each case adds a fresh client and deletes every client at the end, so the client is always
    // slot 0.
    for (const Case c : {Case{"FALSE", "off", "off"}, Case{"TRUE", "on", "off"}}) {
        SCOPED_TRACE(c.pick);
        AddClientNode();
        const int q = 0;
        startClient(q);
        // Start off and Stop on, as for a running client, so the test can see which buttons the
        // switch turns back on.
        dataObjects(q)->AdvGlowButton2->setEnabled(false);
        dataObjects(q)->AdvGlowButton3->setEnabled(true);
        pickAutoGenerate(q, c.pick);
        EXPECT_EQ(objectState(q), static_cast<u32>(OBJECT_STATE_STOPPED));
        // The overview grid's cell at column 2, row 1 must read "Stopped" once the switch has
        // stopped the client.
        EXPECT_EQ(state().overviewForm->StringGrid1->cell(2, 1), "Stopped");
        const QStringList log = state().clientForm7[q]->Memo1->lines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().endsWith(":Stop Success - IEC 104 Client Node State - Stopped")) << log.last().toStdString();
        // After FALSE both buttons stay off; after TRUE, Start is on again and Stop is off.
        EXPECT_EQ(dataObjects(q)->AdvGlowButton2->isEnabled(), std::strcmp(c.start, "on") == 0);
        EXPECT_EQ(dataObjects(q)->AdvGlowButton3->isEnabled(), std::strcmp(c.stop, "on") == 0);
        EXPECT_TRUE(desktop.shown.empty());
        DeleteAllClientNodes();
    }
}

// Replaces the stop entry of stackCalls(): it writes an invalid-state error value and returns the
// stop error code.
i16 FailingStop(KalvorObject *, i16 *value) {
    *value = APP_ERRORVALUE_INVALID_STATE;
    return APP_ERROR_STOP_FAILED;
}

// Replaces the status query: it leaves the state alone and returns the status error code with an
// invalid-object error value.
i16 FailingStatus(KalvorObject *, u32 *, i16 *value) {
    *value = APP_ERRORVALUE_INVALID_KALVOROBJECT;
    return APP_ERROR_GET_OBJECTSTATUS_FAILED;
}

// Replaces creation: it returns null with a create error code, so the client being added gets no
// library object.
KalvorObject *FailingCreate(const StackCreateParams *, i16 *code, i16 *value) {
    *code = APP_ERROR_CREATE_FAILED;
    *value = APP_ERRORVALUE_NO_MEMORY;
    return nullptr;
}

TEST_F(AutoGenerateTest, FailedStatusOrStopChangesNothing) {
    // Builds the expected message text; the separator before the value text is one space for the
    // stop error and two for the status error.
    auto report = [](const char *call, i16 code, const char *valueSeparator, i16 value) {
        return QStringLiteral("Error %1() failed \n errorcode : %2  %3\n error value : %4%5%6")
            .arg(call)
            .arg(code)
            .arg(ErrorCodeText(code))
            .arg(value)
            .arg(valueSeparator)
            .arg(ErrorValueText(value));
    };
    struct Case {
        const char *what;
        std::function<void(AutoGenerateTest &)> arrange;  // on client 2 (slot 1)
        QString message;
    };
    const Case cases[] = {
        {"the stop fails",
         [](AutoGenerateTest &t) {
             t.startClient(1);
             stackCalls().stop = &FailingStop;
         },
         report("KalvorStop", APP_ERROR_STOP_FAILED, " ", APP_ERRORVALUE_INVALID_STATE)},
        {"the status query fails", [](AutoGenerateTest &) { stackCalls().objectStatus = &FailingStatus; },
         report("GetKalvorObjectStatus", APP_ERROR_GET_OBJECTSTATUS_FAILED, "  ", APP_ERRORVALUE_INVALID_KALVOROBJECT)},
        {"no library object", [](AutoGenerateTest &) {},
         report("GetKalvorObjectStatus", APP_ERROR_GET_OBJECTSTATUS_FAILED, "  ", APP_ERRORVALUE_INVALID_KALVOROBJECT)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddClientNode();
        const bool withoutObject = std::strcmp(c.what, "no library object") == 0;
        // Only the second client's creation is made to fail; the first client is always created
        // with the library calls.
        if (withoutObject) stackCalls().create = &FailingCreate;
        AddClientNode();
        // The default call table is restored before arrange, so the only replacement active during
        // the pick is the one arrange installs.
        stackCalls() = kLibraryCalls;
        ASSERT_EQ(state().clientCount, 2);
        ASSERT_EQ(state().clients[1].psHandle == nullptr, withoutObject);
        // Messages from adding the clients, such as a failed creation, are cleared so that only
        // the pick's message is counted.
        desktop.shown.clear();
        c.arrange(*this);
        fillGrids(1);
        // The settings page is made active before taking the view, because the pick activates it
        // and the view's page part would differ otherwise.
        form->PageControl1->setActivePage(state().clientTab[kKindSettings][1]);
        const QString before = view(1);
        const int nodes = form->TreeView1->nodeCount();
        // The case without a library object expects the same status error code and value as
        // FailingStatus, even though the library's own status call runs on a null handle.
        pickAutoGenerate(1, "FALSE");
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "message");
        EXPECT_EQ(desktop.shown[0].text, c.message);
        // The combo's new text stays in the cell even though nothing else has changed.
        EXPECT_EQ(settings(1)->Value(kRowAutoGenerate), "FALSE");  // the new text stays
        EXPECT_EQ(view(1), before);
        EXPECT_EQ(form->TreeView1->nodeCount(), nodes);
        if (!withoutObject) {
            const bool running = std::strcmp(c.what, "the stop fails") == 0;
            // A failed stop leaves the object running; a failed status query happens before any
            // start, so the object is still only created.
            EXPECT_EQ(objectState(1), static_cast<u32>(running ? OBJECT_STATE_RUNNING : OBJECT_STATE_CREATED));
        }
        // The library calls are restored before deleting, so deletion does not use a replaced
        // entry.
        stackCalls() = kLibraryCalls;
        DeleteAllClientNodes();
        ASSERT_EQ(state().clientCount, 0);
    }
}

}  // namespace
