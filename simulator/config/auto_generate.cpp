/*
 * Switches one client between generating its points automatically and using a loaded point list,
 * and puts that client's windows into the matching state. SwitchAutoGenerate is the entry point
 * from the settings grid: it stops a running client through the stack calls, records the switch,
 * and then applies the automatic or the configured state according to the auto-generate row.
 * ApplyAutomaticState and ApplyConfiguredState work only on the windows the program state holds
 * for that slot, and skip the point-list and data-object windows when they are absent. They keep
 * the station rows' texts when called with a StationRows value other than Reset.
 */
#include "config/auto_generate.h"

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/loaded_configuration.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/log_line.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

bool usable(int slot) {
    const ProgramState &st = state();
    // A slot is handled only when it is in range and marked used, and when both the main window
    // and its settings window exist.
    return slot >= 0 && slot < MAX_CLIENTS && st.clientSlotUsed[slot] && st.mainForm && st.clientForm2[slot];
}

// After a successful stop: overview status, the communication buttons, the log.
void ShowStopped(int slot) {
    ProgramState &st = state();
    if (TForm1 *overview = st.overviewForm) {
        const int row = overview->FindClientRow(st.mainForm->TreeView1->text(st.clientNode[kKindSettings][slot]));
        // Only a found row, one above the header, gets the stopped status.
        if (row > 0) overview->StringGrid1->setCell(TForm1::kColStatus, row, ClientNodeStateName(4));
    }
    if (TForm5 *data = st.clientForm5[slot]) {
        // The data window's AdvGlowButton2 becomes usable again and AdvGlowButton3 does not.
        data->AdvGlowButton2->setEnabled(true);
        data->AdvGlowButton3->setEnabled(false);
    }
    AppendLogLine(slot, latin(txt::kStopSuccessLog));
}

// Steps 1 and 2 of the switch: a running client is stopped. False when the
// status query or the stop failed (the report was shown).
bool StopIfRunning(int slot) {
    ProgramState &st = state();
    KalvorObject *handle = st.clients[slot].psHandle;
    u32 objectState = 0;
    i16 value = 0;
    // A nonzero code from the status query aborts the switch, with a failure report carrying the
    // code and the returned value.
    const i16 code = stackCalls().objectStatus(handle, &objectState, &value);
    if (code != 0) {
        ShowFailureReport(st.clientForm2[slot], txt::fail::kStatus, code, value);
        return false;
    }
    // Only object state 3 leads to a stop call; any other state leaves nothing to stop.
    if (objectState != 3) return true;
    value = 0;
    const i16 stopCode = stackCalls().stop(handle, &value);
    if (stopCode != 0) {
        ShowFailureReport(st.clientForm2[slot], txt::fail::kStopOneBlank, stopCode, value);
        return false;
    }
    ShowStopped(slot);
    return true;
}

}  // namespace

void SwitchAutoGenerate(int slot) {
    if (!usable(slot)) return;
    // A failed query or stop leaves the mode and every window unchanged.
    if (!StopIfRunning(slot)) return;
    NoteModeSwitch(slot);
    TForm2 *settings = state().clientForm2[slot];
    if (IsTrueText(settings->Value(kRowAutoGenerate))) ApplyAutomaticState(slot, StationRows::Reset);
    else ApplyConfiguredState(slot, StationRows::Reset);
    // The viewport is repainted because the value colours follow the read-only marks just changed.
    settings->AdvStringGrid1->viewport()->update();
    settings->update();
}

void ApplyAutomaticState(int slot, StationRows rows) {
    if (!usable(slot)) return;
    ProgramState &st = state();
    TForm3 *main = st.mainForm;
    ui::TabSheet *configurationPage = st.clientTab[kKindConfiguration][slot];
    // 1. The configuration page leaves the tab row; the data objects show.
    if (configurationPage) {
        main->PageControl1->setActivePage(configurationPage);
        main->PageControl1->setPageVisible(configurationPage, false);
    }
    main->PageControl1->setActivePage(st.clientTab[kKindDataObjects][slot]);
    // 2. Its tree node goes.
    if (configurationPage) {
        if (const ui::NodeId node = main->TreeView1->findFirst(configurationPage->caption()))
            main->TreeView1->deleteNode(node);
    }
    // 3. No station rows to edit.
    TForm2 *settings = st.clientForm2[slot];
    for (int row = kRowStationCount; row <= kRowStation5; ++row) {
        settings->SetValueReadOnly(row, true);
        // With Reset, the count and station values all become 0; otherwise they keep their texts
        // but stay locked.
        if (rows == StationRows::Reset) settings->SetValue(row, QStringLiteral("0"));
    }
    // 4. No point list.
    if (TForm4 *points = st.clientForm4[slot]) {
        points->AdvGlowButton1->setEnabled(false);
        points->AdvGlowButton2->setEnabled(false);
        points->AdvGlowButton3->setEnabled(false);
        // A row count of 1 leaves only the header, so the point list is emptied.
        points->AdvStringGrid1->setRowCount(1);
    }
    // 5. Communication can start at once.
    if (TForm5 *data = st.clientForm5[slot]) {
        data->AdvGlowButton2->setEnabled(true);
        data->AdvGlowButton3->setEnabled(false);
        data->AdvStringGrid1->setRowCount(1);
    }
    // 6.
    main->PageControl1->setActivePage(st.clientTab[kKindSettings][slot]);
}

void ApplyConfiguredState(int slot, StationRows rows) {
    if (!usable(slot)) return;
    ProgramState &st = state();
    TForm3 *main = st.mainForm;
    TForm5 *data = st.clientForm5[slot];
    // 1.
    if (data) data->AdvStringGrid1->setRowCount(1);
    // 2. Load Configuration keeps its state.
    if (TForm4 *points = st.clientForm4[slot]) {
        points->AdvGlowButton1->setEnabled(true);
        points->AdvGlowButton2->setEnabled(false);
    }
    // 3. Nothing to start until a configuration is loaded.
    if (data) {
        data->AdvGlowButton2->setEnabled(false);
        data->AdvGlowButton3->setEnabled(false);
    }
    // 4. and 5. The configuration page and its node are back.
    ui::TabSheet *configurationPage = st.clientTab[kKindConfiguration][slot];
    if (configurationPage) {
        main->PageControl1->setActivePage(configurationPage);
        main->PageControl1->setPageVisible(configurationPage, true);
        // The node is inserted as the settings node's first child only when no node with the page
        // caption exists, so a repeated call still leaves one node.
        if (!main->TreeView1->findFirst(configurationPage->caption()))
            st.clientNode[kKindConfiguration][slot] = main->TreeView1->insertFirstChild(
                st.clientNode[kKindSettings][slot], configurationPage->caption());
    }
    // 6.
    main->PageControl1->setActivePage(st.clientTab[kKindSettings][slot]);
    // 7. One station, editable.
    TForm2 *settings = st.clientForm2[slot];
    if (rows == StationRows::Reset) {
        // Six values, for the count row and the five station rows: a count of 1, a first station
        // of 1, and 0 for the rest.
        static const char *const values[] = {"1", "1", "0", "0", "0", "0"};
        for (int row = kRowStationCount; row <= kRowStation5; ++row)
            settings->SetValue(row, latin(values[row - kRowStationCount]));
    }
    // Only the count row and the first station row stay editable; ApplyStationCountRule widens
    // this when the count is edited.
    for (int row = kRowStationCount; row <= kRowStation5; ++row) settings->SetValueReadOnly(row, row > kRowStation1);
}

}  // namespace tessivar
