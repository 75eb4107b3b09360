/*
 * Keeps, per client, a copy of what the last successful load used: the server settings entry
 * without its objects, plus the texts it was built from. RememberLoadedConfiguration must take the
 * copy while the built records still exist, and ForgetLoadedConfiguration clears it.
 * ChangedSinceLoad compares the current texts with the copy and names the first difference.
 * FollowedConfiguration decides whether the copy or the current settings rows describe the client,
 * and ClientServer and ShowClientServer put the chosen address and port into the overview.
 */
#include "config/loaded_configuration.h"

#include <cstring>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/point_classes.h"
#include "config/settings_rows.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

bool usable(int slot) { return slot >= 0 && slot < MAX_CLIENTS && state().clientSlotUsed[slot]; }

// The mode as Start reads it: anything but "TRUE" is a point list.
bool pointListMode(int slot) { return !IsTrueText(SettingsValue(slot, kRowAutoGenerate)); }

// A failed status call counts as not running.
bool running(int slot) {
    u32 objectState = 0;
    i16 value = 0;
    return stackCalls().objectStatus(state().clients[slot].psHandle, &objectState, &value) == 0 &&
           objectState == OBJECT_STATE_RUNNING;
}

// Settings rows 1..46, then one text per point row with a type (columns 2 to
// 9, what the builder reads): the texts a configuration is built from.
QStringList SourceTexts(int slot) {
    // The settings rows always come first, kSettingsRowCount of them, so ChangedSinceLoad can
    // compare them row by row.
    QStringList texts;
    for (int row = 1; row <= kSettingsRowCount; ++row) texts << SettingsValue(slot, row);
    const TForm4 *pointList = state().clientForm4[slot];
    if (!pointList) return texts;
    const ui::Grid *grid = pointList->AdvStringGrid1;
    for (int row = 1; row < grid->allRowCount(); ++row) {
        // Rows without a type are skipped, as Load Configuration drops them, so an unfinished row
        // does not count as a change.
        if (grid->cell(kColType, row).trimmed().isEmpty()) continue;
        QStringList cells;
        for (int col = kColType; col <= kColCommonAddress; ++col) cells << grid->cell(col, row);
        // Cells are joined with the 0x1F separator, so moving text from one cell into its
        // neighbour still changes the row's text.
        texts << cells.join(QChar(0x1F));
    }
    return texts;
}

}  // namespace

void RememberLoadedConfiguration(int slot) {
    if (!usable(slot)) return;
    const ClientConfig &client = state().clients[slot].sConfig.sClientConfig;
    LoadedConfiguration &loaded = state().loadedConfig[slot];
    // Cleared first, so a client without a settings entry stays not loaded.
    loaded = LoadedConfiguration{};
    if (!client.psClientServerSettings) return;
    loaded.loaded = true;
    loaded.autoGenerate = client.u8AutoGenerate != 0;
    loaded.server = *client.psClientServerSettings;
    // ReleaseClientConfiguration frees the object array right after this, so the copy keeps no
    // pointer to it.
    loaded.server.psObjectConfig = nullptr;
    loaded.sources = SourceTexts(slot);
}

void ForgetLoadedConfiguration(int slot) {
    if (slot >= 0 && slot < MAX_CLIENTS) state().loadedConfig[slot] = LoadedConfiguration{};
}

void NoteModeSwitch(int slot) {
    if (slot >= 0 && slot < MAX_CLIENTS) state().loadedConfig[slot].modeSwitched = true;
}

QString ChangedSinceLoad(int slot) {
    if (!usable(slot) || !state().loadedConfig[slot].loaded) return QString();
    const LoadedConfiguration &loaded = state().loadedConfig[slot];
    // A switch rewrites the station rows and empties the point list by
    // itself; naming one of those would name a row the user never touched.
    auto named = [](int row) {
        return QString::fromLatin1(txt::kChangedSetting) + QString::fromLatin1(SettingsRowOf(row)->caption) +
               QLatin1Char('"');
    };
    if (loaded.autoGenerate || loaded.modeSwitched) return named(kRowAutoGenerate);
    const QStringList &then = loaded.sources;
    const QStringList now = SourceTexts(slot);
    for (int row = 1; row <= kSettingsRowCount; ++row) {
        const int i = row - 1;
        // A snapshot shorter than the current rows counts each missing row as changed.
        if (i < then.size() && then[i] == now[i]) continue;
        return named(row);
    }
    // With the settings equal, any other difference lies in the typed point rows: one added,
    // removed or edited.
    if (then != now) return QString::fromLatin1(txt::kChangedPointList);
    return QString();
}

const ClientServerSettings *FollowedConfiguration(int slot) {
    if (!usable(slot)) return nullptr;
    const LoadedConfiguration &loaded = state().loadedConfig[slot];
    if (!loaded.loaded) return nullptr;
    // A running client always follows what it loaded; a stopped one does so only if it was loaded
    // with a point list and is still in that mode with no switch since. Otherwise null sends
    // callers to the settings rows.
    if (running(slot) || (!loaded.autoGenerate && !loaded.modeSwitched && pointListMode(slot))) return &loaded.server;
    return nullptr;
}

ServerEndpoint ClientServer(int slot) {
    if (const ClientServerSettings *server = FollowedConfiguration(slot)) {
        const char *ip = server->ai8ServerIPAddress;
        // strnlen stops at the field's end even when the field holds no NUL.
        return {QString::fromUtf8(ip, static_cast<qsizetype>(strnlen(ip, sizeof server->ai8ServerIPAddress))),
                QString::number(server->u16PortNumber)};
    }
    return {SettingsValue(slot, kRowServerAddress), SettingsValue(slot, kRowPort)};
}

void ShowClientServer(int slot) {
    const ProgramState &st = state();
    if (!usable(slot) || !st.overviewForm || !st.mainForm) return;
    const int row = st.overviewForm->FindClientRow(st.mainForm->TreeView1->text(st.clientNode[kKindSettings][slot]));
    if (row <= 0) return;
    const ServerEndpoint server = ClientServer(slot);
    st.overviewForm->StringGrid1->setCell(TForm1::kColAddress, row, server.address);
    st.overviewForm->StringGrid1->setCell(TForm1::kColPort, row, server.port);
}

}  // namespace tessivar
