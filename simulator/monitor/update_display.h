// The live display of one update in its row of a client's data-object
// grid: value, quality, time tag and cause as texts in columns 6 to 9,
// formatted by the row's type. GUI thread only: the update callback's
// hand-over calls it after it found (or appended) the row.
#ifndef TESSIVAR_MONITOR_UPDATE_DISPLAY_H
#define TESSIVAR_MONITOR_UPDATE_DISPLAY_H

#include "kalvor/kalvor.h"

namespace tessivar {

// `typeId` is the type of the row (0: the row names no known type). The
// records are copies owned by the caller; value->pvValue points at
// value->u32DataSize bytes.
// A row type the display cannot format shows one message box; repeats go
// to the client's log while that box is open and until the client's next
// start.
void UpdateDataObjectDisplay(int slot, int row, u32 typeId, const UpdateInfo *info, const PointValue *value,
                             const PointAddress *address);

// Start Communication: the client's next refusal may show its box again.
void AllowUpdateRefusalBox(int slot);

}  // namespace tessivar

#endif
