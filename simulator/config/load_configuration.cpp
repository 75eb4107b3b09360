/*
 * Runs a client's Load Configuration action as a fixed sequence: stop a running client, tidy and
 * check the point list, build the records, hand them to the library, then show the result. Each
 * failure ends the action after its message, so a later step only runs when the earlier ones went
 * through. Every library call is followed by QueryState and ShowState, which write the object's
 * state into the overview, the data-object window's buttons and the client's log. On success the
 * data-object grid, the remembered configuration and the station and type-group nodes are rebuilt
 * from what was loaded, and the built records are released whether the load succeeded or failed.
 */
#include "config/load_configuration.h"

#include <optional>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/config_builder.h"
#include "config/loaded_configuration.h"
#include "config/point_classes.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_grid.h"
#include "monitor/log_line.h"
#include "monitor/type_group_filters.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

const QColor kSilver(0xC0, 0xC0, 0xC0);

// Which action a state report follows; it picks the log prefix, and StopSucceeded also changes the
// word used for a running object.
enum class Outcome { StopFailed, StopSucceeded, LoadFailed, LoadSucceeded };

// Step 1 of the state report: the object's state, or nothing after the
// failure report (the action then ends).
std::optional<u32> QueryState(int slot, const txt::FailureFormat &format) {
    ProgramState &st = state();
    u32 objectState = 0;
    i16 value = 0;
    const i16 code = stackCalls().objectStatus(st.clients[slot].psHandle, &objectState, &value);
    if (code != 0) {
        ShowFailureReport(st.clientForm4[slot], format, code, value);
        return std::nullopt;
    }
    return objectState;
}

QString LogPrefix(Outcome outcome, u32 objectState) {
    switch (outcome) {
    case Outcome::StopFailed: return latin(txt::kLogStopFailed);
    case Outcome::StopSucceeded: return latin(txt::kLogStopSuccess);
    case Outcome::LoadFailed:
        // A failed load that leaves the object undefined gets its own prefix, apart from the other
        // failed loads.
        return latin(objectState == OBJECT_STATE_UNDEFINED ? txt::kLogLoadFailedUndefined : txt::kLogLoadFailed);
    case Outcome::LoadSucceeded: return latin(txt::kLogLoadSuccess);
    }
    // Reached only for a value outside the four enumerators; the log line then has no prefix.
    return QString();
}

// Steps 2 to 4 of the state report: the overview, the communication
// buttons, the log line.
void ShowState(int slot, u32 objectState, Outcome outcome) {
    ProgramState &st = state();
    // States past OBJECT_STATE_FREED have no name: they leave the overview's status cell and the
    // log untouched, while the server cells and the buttons are still updated.
    const bool named = objectState <= OBJECT_STATE_FREED;
    if (named && st.overviewForm && st.mainForm) {
        const int row = st.overviewForm->FindClientRow(st.mainForm->TreeView1->text(st.clientNode[kKindSettings][slot]));
        // Only a row above 0 is written, so a client the overview does not find changes nothing
        // there.
        if (row > 0) st.overviewForm->StringGrid1->setCell(TForm1::kColStatus, row, ClientNodeStateName(objectState));
    }
    // Runs for every state, so the overview's address and port follow whichever configuration
    // ClientServer now chooses.
    ShowClientServer(slot);
    if (TForm5 *data = st.clientForm5[slot]) {
        // Loaded or stopped enables button 2 and disables the stop button, running does the
        // reverse, and any other state leaves both buttons as they were.
        if (objectState == OBJECT_STATE_LOADED || objectState == OBJECT_STATE_STOPPED) {
            data->AdvGlowButton2->setEnabled(true);
            data->AdvGlowButton3->setEnabled(false);
        } else if (objectState == OBJECT_STATE_RUNNING) {
            data->AdvGlowButton2->setEnabled(false);
            data->AdvGlowButton3->setEnabled(true);
        }
    }
    if (!named) return;
    // After a stop that succeeded but left the object running, the log uses its own word instead
    // of the state's name.
    const QString word = outcome == Outcome::StopSucceeded && objectState == OBJECT_STATE_RUNNING
                             ? latin(txt::kLogRunningWord)
                             : ClientNodeStateName(objectState);
    AppendLogLine(slot, LogPrefix(outcome, objectState) + word);
}

// Button 1's caption and silver font mark the client as disconnected; used after a stop and again
// before every load attempt.
void ShowDisconnected(TForm5 *data) {
    data->AdvGlowButton1->setCaption(latin(txt::kStatusDisconnectedDesign));
    data->AdvGlowButton1->setFontColor(kSilver);
}

// Step 2: stops a client whose "Stop Communiction" is enabled. False when
// the action ends here.
bool StopRunningClient(int slot) {
    ProgramState &st = state();
    TForm5 *data = st.clientForm5[slot];
    // No data window, or a disabled stop button, means there is nothing to stop, and the action
    // goes on.
    if (!data || !data->AdvGlowButton3->isEnabled()) return true;
    i16 value = 0;
    const i16 code = stackCalls().stop(st.clients[slot].psHandle, &value);
    if (code != 0) {
        ShowFailureReport(st.clientForm4[slot], txt::fail::kStopTab, code, value);
        // A failed stop still reports the state when it can be read, but ends the action either
        // way.
        if (const std::optional<u32> s = QueryState(slot, txt::fail::kStatusTab)) ShowState(slot, *s, Outcome::StopFailed);
        return false;
    }
    // Cleared only once the library has accepted the stop.
    st.clientConnected[slot] = 0;
    ShowDisconnected(data);
    const std::optional<u32> s = QueryState(slot, txt::fail::kStatusTab);
    // An unreadable state ends the action even after a successful stop, and the popup menu and the
    // point command stay enabled.
    if (!s) return false;
    ShowState(slot, *s, Outcome::StopSucceeded);
    data->PopupMenu1->setAutoPopup(false);
    data->st1->menuAction()->setEnabled(false);
    data->pointcommand1->setEnabled(false);
    return true;
}

// Steps 4 and 5: rows without a type go, all at once (one by one, each
// would move, renumber and measure the rest of a long list again).
void DropUnfinishedRows(TForm4 *pointList) {
    ui::Grid *g = pointList->AdvStringGrid1;
    QList<int> unfinished;
    // All blank-type rows are collected first; row 0 is the heading, so the scan starts at row 1.
    for (int row = 1; row < g->allRowCount(); ++row)
        if (g->cell(kColType, row).trimmed().isEmpty()) unfinished << row;
    pointList->DeleteRows(unfinished);
    // With no point row left, only the heading remains, and buttons 2 and 3 of the point list are
    // disabled.
    if (g->rowCount() <= 1) {
        pointList->AdvGlowButton2->setEnabled(false);
        pointList->AdvGlowButton3->setEnabled(false);
    }
}

// Step 6: false (after the message) when the ranges add up to more than
// the limit or a range cannot be a range at all.
bool WithinPointLimit(int slot, const TForm4 *pointList) {
    const ui::Grid *g = pointList->AdvStringGrid1;
    long long points = 0;
    for (int row = 1; row < g->allRowCount(); ++row) {
        // Each range must be a whole number from 0 to 65535; the first one that is not ends the
        // check with PointCellNumber's message naming the cell.
        const std::optional<u32> range = PointCellNumber(slot, kColRange, row, 0, 0xFFFFu);
        if (!range) return false;
        // The sum is kept in a long long, so many rows of 65535 cannot overflow before the
        // compare; for example, ranges 200, 200 and 101 give 501 and are refused.
        points += *range;
    }
    if (points <= kMaxClientPoints) return true;
    ui::desktop().messageBox(state().clientForm4[slot], latin(txt::kPointLimit), latin(txt::kCaption));
    return false;
}

void DeleteStationNodes(int slot) {
    ProgramState &st = state();
    if (!st.mainForm) return;
    ui::TreeView *tree = st.mainForm->TreeView1;
    // Only the children of the client's data-objects node are deleted; the node itself stays for
    // BuildStationNodes to fill.
    for (ui::NodeId child : tree->childrenOf(st.clientNode[kKindDataObjects][slot])) tree->deleteNode(child);
    // Every station and group id is zeroed, not only those that had nodes, so no id of a deleted
    // node stays in the state.
    for (int k = 0; k < kStations; ++k) {
        st.stationNode[k][slot] = 0;
        for (int g = 0; g < kTypeGroups; ++g) st.groupNode[g][k][slot] = 0;
    }
}

// Steps 11.4 to 11.7: one node per declared station, under each one node
// per type group that has a point on that station.
void BuildStationNodes(int slot) {
    ProgramState &st = state();
    TForm5 *data = st.clientForm5[slot];
    if (!st.mainForm || !data) return;
    ui::TreeView *tree = st.mainForm->TreeView1;
    const std::optional<long long> count = WholeNumber(SettingsValue(slot, kRowStationCount));
    // A count outside 1..kStations, such as the 0 the automatic state writes, builds no station
    // node.
    const int stations = count && *count >= 1 && *count <= kStations ? static_cast<int>(*count) : 0;
    QString stationAddress[kStations];
    for (int k = 0; k < stations; ++k) {
        st.stationNode[k][slot] = tree->addChild(st.clientNode[kKindDataObjects][slot], st.stationNodeName[k][slot]);
        const std::optional<long long> address = WholeNumber(SettingsValue(slot, kRowStation1 + k));
        // The address is kept as the parsed number printed back and compared as text with column 3
        // of the data-object grid; a row that is not a number stays null and matches no row.
        if (address) stationAddress[k] = QString::number(*address);
    }
    bool added[kTypeGroups][kStations]{};
    const ui::Grid *g = data->AdvStringGrid1;
    for (int row = 1; row < g->allRowCount(); ++row) {
        const QString commonAddress = g->cell(3, row);
        int station = -1;
        // The first station with an equal address wins, so two stations declared with one address
        // get group nodes only under the first.
        for (int k = 0; k < stations && station < 0; ++k)
            if (!stationAddress[k].isNull() && stationAddress[k] == commonAddress) station = k;
        const int group = TypeGroupOfTypeName(g->cell(4, row));
        // A row matching no declared station or no type group adds nothing, and neither does a
        // group already added; for example, ten rows of one group on station 2 give one node.
        if (station < 0 || group < 0 || added[group][station]) continue;
        added[group][station] = true;
        st.groupNode[group][station][slot] =
            tree->addChild(st.stationNode[station][slot], st.groupNodeName[group][station][slot]);
    }
    tree->expandAllNodes();
}

}  // namespace

void LoadConfiguration(int slot) {
    ProgramState &st = state();
    if (slot < 0 || slot >= MAX_CLIENTS || !st.clientSlotUsed[slot]) return;
    TForm4 *pointList = st.clientForm4[slot];
    TForm5 *data = st.clientForm5[slot];
    if (!pointList || !data) return;
    // 1. Names.
    for (int k = 0; k < kStations; ++k) {
        // Names are set for all kStations stations and every group, even those the station count
        // does not declare.
        st.stationNodeName[k][slot] = StationNodeName(k, slot);
        for (int g = 0; g < kTypeGroups; ++g) st.groupNodeName[g][k][slot] = GroupNodeName(g, k, slot);
    }
    // 2.
    if (!StopRunningClient(slot)) return;
    // 3. A cell still being edited is committed, with its check.
    pointList->AdvStringGrid1->commitEditing();
    pointList->setFocus();
    // 4., 5.
    DropUnfinishedRows(pointList);
    // 6.
    if (!WithinPointLimit(slot, pointList)) return;
    // 7. A client without a library object goes on: the load says why.
    if (BuildClientConfiguration(slot + 1) == BuildResult::Refused) return;
    // 8.
    ShowDisconnected(data);
    // 9.
    ClientRecord &record = st.clients[slot];
    i16 value = 0;
    // The library receives the whole StackConfig, whose client part was just built; after a
    // NoHandle build nothing was built, and the load's own failure is reported.
    const i16 code = stackCalls().loadConfiguration(record.psHandle, &record.sConfig, &value);
    if (code != 0) {
        // 10.
        ShowFailureReport(pointList, txt::fail::kLoad, code, value);
        // Released before the state query, so the records are freed whatever the query returns.
        ReleaseClientConfiguration(slot);
        const std::optional<u32> s = QueryState(slot, txt::fail::kStatusTab);
        // When the state cannot be read, the nodes, the grid and the remembered configuration are
        // left as they were.
        if (!s) return;
        // The library checks before it lets go of anything: a loaded or
        // stopped object keeps the configuration it had, which the grid and
        // the nodes still show.
        const bool kept = *s == OBJECT_STATE_LOADED || *s == OBJECT_STATE_STOPPED;
        if (!kept) {
            DeleteStationNodes(slot);
            // Otherwise the nodes and the remembered configuration go, since the object no longer
            // holds what they describe.
            ForgetLoadedConfiguration(slot);
        }
        ShowState(slot, *s, Outcome::LoadFailed);
        if (kept) AppendLogLine(slot, latin(txt::kLogEarlierConfigurationKept));
        return;
    }
    // 11.
    FillDataObjectGrid(slot + 1);
    // Must come before the release: it copies the settings entry that the release frees, and with
    // that entry gone nothing would be remembered.
    RememberLoadedConfiguration(slot);
    ReleaseClientConfiguration(slot);
    const std::optional<u32> s = QueryState(slot, txt::fail::kStatus);
    // An unreadable state ends here with the old station nodes still in the tree.
    if (!s) return;
    // The old nodes go before ShowState, and the new ones are built after it.
    DeleteStationNodes(slot);
    ShowState(slot, *s, Outcome::LoadSucceeded);
    BuildStationNodes(slot);
}

}  // namespace tessivar
