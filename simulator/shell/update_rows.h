// Where an update lands in its client's data-object grid: the search of the
// point's row by address and type, and the row an update appends when the
// client generates its points itself. GUI thread only: the drain of the
// client's hand-overs calls them.
#ifndef TESSIVAR_SHELL_UPDATE_ROWS_H
#define TESSIVAR_SHELL_UPDATE_ROWS_H

#include <QString>
#include <QStringList>

#include "kalvor/kalvor.h"

namespace tessivar {

// The type a row's column 4 names: one of the 23 monitor and parameter
// types by its name, compared without regard to case; 0 for any other text.
u32 RowTypeOf(const QString &text);

// The twin rule: the untagged member of the received type's pair (30 -> 1,
// 1 -> 1, ...), the type itself for 21, 38 to 40 and 110 to 112, and 0 for a
// type outside the rule.
u32 TwinOf(u32 typeId);

// The name of a type for column 4: its name for the 23 named types,
// otherwise its number.
QString RowTypeText(u32 typeId);

// Rows appended for a client's own points stop at this many data rows; a
// new point then is only logged.
inline constexpr int kMaxGeneratedRows = 10000;

struct UpdateRow {
    int row = 0;       // 0: none
    u32 rowType = 0;   // the type the display formats the row by
};

// Finds the update's row: the first row from 1 on (hidden rows included)
// whose IP address, port, common address and information object address
// are the update's and whose type matches it by the twin rule. Each row
// matching in address only, for a type outside the twin rule, adds the
// "need to implement" line to `log`. With no row and automatic generation
// on (settings row 45 "TRUE"), appends one (a full grid adds its notice to
// `log` once instead).
UpdateRow UpdateRowFor(int slot, const PointAddress &address, const UpdateInfo &info, QStringList &log);

// The display the drain calls for an update with its row (the monitoring
// view's UpdateDataObjectDisplay); tests put a recorder in its place.
using DataObjectDisplay = void (*)(int slot, int row, u32 typeId, const UpdateInfo *info, const PointValue *value,
                                   const PointAddress *address);
DataObjectDisplay &dataObjectDisplay();

}  // namespace tessivar

#endif
