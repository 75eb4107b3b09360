// Start and Stop Communication of the data-object window, the state report
// that follows each library call, and the rules by which a click on the
// grid enables the popup.
#include <optional>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/config_builder.h"
#include "config/loaded_configuration.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_cells.h"
#include "monitor/log_line.h"
#include "monitor/type_id_names.h"
#include "monitor/update_display.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/client_queue.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

const QColor kSilver(0xC0, 0xC0, 0xC0);

enum class Action { ReloadFailed, ReloadSucceeded, StartFailed, StartSucceeded, StopFailed, StopSucceeded };

QString logText(Action action, u32 objectState) {
    switch (action) {
    case Action::ReloadFailed: return latin(txt::kLogReloadFailed) + ClientNodeStateName(objectState);
    case Action::ReloadSucceeded: return latin(txt::kLogLoadSuccess) + ClientNodeStateName(objectState);
    case Action::StartFailed: return latin(txt::kLogStartFailed) + ClientNodeStateName(objectState);
    case Action::StartSucceeded:
        return latin(objectState == OBJECT_STATE_UNDEFINED || objectState == OBJECT_STATE_CREATED
                         ? txt::kLogStartSuccessEarly
                         : txt::kLogStartSuccess) +
               ClientNodeStateName(objectState);
    case Action::StopFailed: return latin(txt::kLogStopFailed) + ClientNodeStateName(objectState);
    case Action::StopSucceeded:
        return latin(txt::kLogStopSuccess) +
               (objectState == OBJECT_STATE_RUNNING ? latin(txt::kLogRunningWord) : ClientNodeStateName(objectState));
    }
    return QString();
}

bool pointListMode(int slot) {
    return SettingsValue(slot, kRowAutoGenerate).compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0;
}

// The state report after a library call: reads the object's state, writes
// it into the overview, logs the action's line and, where `buttonsFollow`,
// sets Start and Stop from it. Nothing (after the failure message) when the
// state could not be read.
std::optional<u32> ShowObjectState(TForm5 &form, Action action, const txt::FailureFormat &failure,
                                   bool buttonsFollow) {
    const int slot = form.slot();
    ProgramState &st = state();
    u32 objectState = 0;
    i16 value = 0;
    const i16 code = stackCalls().objectStatus(st.clients[slot].psHandle, &objectState, &value);
    if (code != 0) {
        ShowFailureReport(&form, failure, code, value);
        return std::nullopt;
    }
    if (st.overviewForm && st.mainForm) {
        const int row = st.overviewForm->FindClientRow(st.mainForm->TreeView1->text(st.clientNode[kKindSettings][slot]));
        if (row > 0) st.overviewForm->StringGrid1->setCell(TForm1::kColStatus, row, ClientNodeStateName(objectState));
    }
    ShowClientServer(slot);
    AppendLogLine(slot, logText(action, objectState));
    if (buttonsFollow) {
        if (objectState == OBJECT_STATE_LOADED || objectState == OBJECT_STATE_STOPPED) {
            form.AdvGlowButton2->setEnabled(true);
            form.AdvGlowButton3->setEnabled(false);
        } else if (objectState == OBJECT_STATE_RUNNING) {
            form.AdvGlowButton2->setEnabled(false);
            form.AdvGlowButton3->setEnabled(true);
        }
    }
    return objectState;
}

void showDisconnected(TForm5 &form) {
    state().clientConnected[form.slot()] = 0;
    form.AdvGlowButton1->setFontColor(kSilver);
    form.AdvGlowButton1->setCaption(latin(txt::kStatusDisconnectedDesign));
}

void offerPopup(TForm5 &form, bool stationCommands, bool pointCommand) {
    form.PopupMenu1->setAutoPopup(stationCommands || pointCommand);
    form.st1->menuAction()->setEnabled(stationCommands);
    form.pointcommand1->setEnabled(pointCommand);
}

bool isCommandTypeText(const QString &text) {
    const TypeIdName *type = TypeIdByName(text);
    if (!type) return false;
    const u32 id = type->id;
    return (id >= 45 && id <= 51) || (id >= 58 && id <= 64) || (id >= 110 && id <= 112);
}

// An edit still open in the settings or the point list counts as made.
void CommitEditing(int q) {
    ProgramState &st = state();
    if (TForm2 *settings = st.clientForm2[q]) settings->AdvStringGrid1->commitEditing();
    if (TForm4 *pointList = st.clientForm4[q]) pointList->AdvStringGrid1->commitEditing();
}

// A client with a point list starts what Load Configuration loaded: edits
// made since would show in the grids but reach nothing, so Start refuses
// them until the next load.
bool StartsWhatIsShown(TForm5 &form) {
    const int q = form.slot();
    const QString changed = ChangedSinceLoad(q);
    if (changed.isEmpty()) return true;
    ui::desktop().messageBox(&form,
                             latin(txt::kNotStarted) + changed + latin(txt::kChangedAfterLoad) +
                                 ClientNodeName(kKindConfiguration, q) + latin(txt::kToStartWithIt),
                             latin(txt::kCaption));
    return false;
}

}  // namespace

void TForm5::Button1Click() {
    const int q = slot();
    if (q < 0 || !state().clientSlotUsed[q]) return;
    ProgramState &st = state();
    ClientRecord &record = st.clients[q];
    CommitEditing(q);

    // 1. A client that generates its points takes its settings anew.
    if (SettingsValue(q, kRowAutoGenerate).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
        if (BuildClientConfiguration(q + 1) == BuildResult::Refused) return;
        i16 value = 0;
        const i16 code = stackCalls().loadConfiguration(record.psHandle, &record.sConfig, &value);
        DrainClientEvents(q);
        if (code != 0) ShowFailureReport(this, txt::fail::kReload, code, value);
        else RememberLoadedConfiguration(q);
        ReleaseClientConfiguration(q);
        const std::optional<u32> s =
            ShowObjectState(*this, code != 0 ? Action::ReloadFailed : Action::ReloadSucceeded, txt::fail::kStatus, false);
        if (code != 0 || !s) return;
    } else if (!StartsWhatIsShown(*this)) {
        return;
    }
    // 2.
    showDisconnected(*this);
    AllowUpdateRefusalBox(q);
    // 3.
    i16 value = 0;
    const i16 code = stackCalls().start(record.psHandle, &value);
    DrainClientEvents(q);
    if (code != 0) {
        // 4.
        ShowFailureReport(this, txt::fail::kStart, code, value);
        ShowObjectState(*this, Action::StartFailed, txt::fail::kStatusTab, true);
        return;
    }
    // 5.
    if (!ShowObjectState(*this, Action::StartSucceeded, txt::fail::kStatus, true)) return;
    // With a point list, "Point Command" waits for a click on a command row.
    offerPopup(*this, true, !pointListMode(q));
}

void TForm5::Button2Click() {
    const int q = slot();
    if (q < 0 || !state().clientSlotUsed[q]) return;
    // 1.
    i16 value = 0;
    const i16 code = stackCalls().stop(state().clients[q].psHandle, &value);
    // What the stop reported (the lost connections) comes before its report.
    DrainClientEvents(q);
    if (code != 0) {
        // 2.
        ShowFailureReport(this, txt::fail::kStop, code, value);
        ShowObjectState(*this, Action::StopFailed, txt::fail::kStatusTab, true);
        return;
    }
    // 3.
    showDisconnected(*this);
    if (ShowObjectState(*this, Action::StopSucceeded, txt::fail::kStatusTab, true)) offerPopup(*this, false, false);
}

void TForm5::AdvStringGrid1CanClickCell(int ARow, int ACol, bool &) {
    const int q = slot();
    if (q < 0 || !state().clientSlotUsed[q]) return;
    if (!pointListMode(q)) {
        // Generated points: both items while running, nothing else changes.
        if (!AdvGlowButton2->isEnabled() && AdvGlowButton3->isEnabled()) offerPopup(*this, true, true);
        return;
    }
    if (!AdvGlowButton3->isEnabled() || ACol < kDoColAddress || ACol > kDoColValue) {
        offerPopup(*this, false, false);
        return;
    }
    if (isCommandTypeText(AdvStringGrid1->cell(kDoColType, ARow))) {
        offerPopup(*this, true, true);
        selectedDataObjectRow = ARow;
    } else {
        offerPopup(*this, true, false);
    }
}

}  // namespace tessivar
