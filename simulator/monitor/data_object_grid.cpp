#include "monitor/data_object_grid.h"

#include "monitor/Unit5.h"
#include "monitor/type_id_names.h"
#include "shell/program_state.h"

namespace tessivar {

// For now the columns the loader and the tree rely on: the row number, the
// server's address and port, the common address, the type and the address.
// The value, quality, time and cause columns come with the live display.
void FillDataObjectGrid(int n) {
    const int slot = n - 1;
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return;
    TForm5 *form = state().clientForm5[slot];
    const ClientServerSettings *server = state().clients[slot].sConfig.sClientConfig.psClientServerSettings;
    if (!form || !server) return;
    ui::Grid *g = form->AdvStringGrid1;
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
    for (u16 e = 0; e < server->u16NoofObject; ++e) total += server->psObjectConfig[e].u16Range;
    g->setRowCount(total + 1);
    int row = 1;
    for (u16 e = 0; e < server->u16NoofObject; ++e) {
        const ObjectConfig &entry = server->psObjectConfig[e];
        for (u32 j = 0; j < entry.u16Range; ++j, ++row) {
            g->setCell(0, row, QString::number(row));
            g->setCell(1, row, address);
            g->setCell(2, row, port);
            g->setCell(3, row, QString::number(entry.u16CommonAddress));
            g->setCell(4, row, TypeIdNameText(entry.u32TypeId));
            g->setCell(5, row, QString::number(entry.u32IOA + j));
        }
    }
}

}  // namespace tessivar
