#include "monitor/data_object_filters.h"

#include <optional>

#include "config/loaded_configuration.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_cells.h"
#include "monitor/type_group_filters.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

// The low 16 bits of a whole decimal number; nothing for any other text.
std::optional<u16> low16(const QString &text) {
    const std::optional<long long> n = WholeNumber(text);
    if (!n) return std::nullopt;
    return static_cast<u16>(static_cast<unsigned long long>(*n) & 0xFFFFu);
}

// Every row of the grid shown again; the grid, or null when the slot has
// no data-object window.
ui::Grid *showAll(int slot) {
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return nullptr;
    TForm5 *form = state().clientForm5[slot];
    if (!form) return nullptr;
    ui::Grid *grid = form->AdvStringGrid1;
    grid->unhideAllColumns();
    grid->unhideAllRows();
    return grid;
}

// Hides every data row that fails the station test for station k (0-based)
// or, when `group` is given, the group test.
void keepRows(ui::Grid *grid, int slot, int station, std::optional<int> group) {
    // The station's address as the client's connection knows it: the nodes
    // were made from what was loaded, and a settings row edited since names
    // a station the connection does not have.
    const ClientServerSettings *loaded = FollowedConfiguration(slot);
    const std::optional<u16> address = loaded ? std::optional<u16>(loaded->au16CommonAddress[station])
                                              : low16(SettingsValue(slot, kRowStation1 + station));
    grid->setUpdatesEnabled(false);
    for (int r = grid->fixedRows(); r < grid->allRowCount(); ++r) {
        bool keep = address && low16(grid->cell(kDoColCommonAddress, r)) == address;
        if (keep && group) keep = TypeGroupOfTypeName(grid->cell(kDoColType, r)) == *group;
        if (!keep) grid->hideRow(r);
    }
    grid->setUpdatesEnabled(true);
}

void noMatch(const char *message, const QString &name, QWidget *owner) {
    ui::desktop().showMessage(owner, QString::fromLatin1(message) + name);
}

}  // namespace

void FilterDataObjectsByStation(QObject *, int slot, const QString &name) {
    ui::Grid *grid = showAll(slot);
    if (!grid) return;
    for (int k = 0; k < kStations; ++k) {
        if (name.compare(StationNodeName(k, slot), Qt::CaseInsensitive) != 0) continue;
        keepRows(grid, slot, k, std::nullopt);
        return;
    }
    noMatch(txt::kNoStationNodeMatch, name, grid);
}

void FilterDataObjectsByGroup(QObject *, int slot, const QString &name) {
    ui::Grid *grid = showAll(slot);
    if (!grid) return;
    for (int g = 0; g < static_cast<int>(kTypeGroupFilters.size()); ++g) {
        for (int k = 0; k < kStations; ++k) {
            if (name.compare(GroupNodeName(g, k, slot), Qt::CaseInsensitive) != 0) continue;
            keepRows(grid, slot, k, g);
            return;
        }
    }
    noMatch(txt::kNoGroupNodeMatch, name, grid);
}

}  // namespace tessivar
