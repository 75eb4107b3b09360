/*
 * Writes one grid row per point from the loaded ObjectConfig array, takes each row's address and
 * port from the client's settings, derives the other columns from each entry, and then resizes the
 * columns to fit.
 */
#include "monitor/data_object_grid.h"

#include "monitor/Unit5.h"
#include "monitor/data_object_cells.h"
#include "monitor/type_id_names.h"
#include "shell/program_state.h"

namespace tessivar {

void FillDataObjectGrid(int n) {
    // n is 1-based, so client 1 uses slot 0.
    const int slot = n - 1;
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return;
    TForm5 *form = state().clientForm5[slot];
    const ClientServerSettings *server = state().clients[slot].sConfig.sClientConfig.psClientServerSettings;
    if (!form || !server) return;
    ui::Grid *g = form->AdvStringGrid1;
    // A null array counts as empty, so nothing below reads through it.
    if (server->u16NoofObject == 0 || !server->psObjectConfig) {
        g->setRowCount(1);
        return;
    }
    g->unhideAllColumns();
    g->unhideAllRows();
    g->setRowCount(1);
    const QString address = SettingsValue(slot, 1);
    const QString port = SettingsValue(slot, 2);
    int total = 0;
    // The row count is the sum of the ranges: entries with ranges 3 and 2 give 5 data rows below
    // the header, rows 1 to 5.
    for (u16 e = 0; e < server->u16NoofObject; ++e) total += server->psObjectConfig[e].u16Range;
    g->setRowCount(total + 1);
    // Painting waits for the whole grid.
    g->setUpdatesEnabled(false);
    int row = 1;
    for (u16 e = 0; e < server->u16NoofObject; ++e) {
        const ObjectConfig &entry = server->psObjectConfig[e];
        const QString commonAddress = QString::number(entry.u16CommonAddress);
        const QString type = TypeIdNameText(entry.u32TypeId);
        const QString value = InitialValueText(entry.u32TypeId);
        const QString quality = InitialQualityText(entry.u32TypeId);
        const QString group = InterrogationGroupText(entry.u32InterrogationGroup);
        const QString model = ControlModelText(entry.u32ControlModel);
        const QString sbo = QString::number(entry.u32SBOTimeout);
        const QString kpa = KpaText(entry.u32KPA);
        // Each point of an entry gets the next grid row and the next address, so an entry with IOA
        // 100 and range 3 fills addresses 100, 101 and 102. The address is widened before adding,
        // so it never wraps at 32 bits.
        for (u32 j = 0; j < entry.u16Range; ++j, ++row) {
            const QString cells[] = {
                QString::number(row),
                address,
                port,
                commonAddress,
                type,
                QString::number(qulonglong{entry.u32IOA} + j),
                value,
                quality,
                RowTimeText(QDateTime::currentDateTime()),
                group,
                model,
                sbo,
                kpa,
            };
            // The cells array is ordered by column, so index c is column c, from the number column
            // to the kind of parameter.
            for (int c = kDoColNumber; c <= kDoColKpa; ++c) g->setCell(c, row, cells[c]);
        }
    }
    g->setUpdatesEnabled(true);
    // Every text shows whole; the fixed column keeps its width.
    for (int c = kDoColAddress; c <= kDoColKpa; ++c) g->autoSizeColumn(c);
}

}  // namespace tessivar
