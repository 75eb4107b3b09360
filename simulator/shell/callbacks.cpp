#include "shell/callbacks.h"

namespace tessivar {

// The windows do not show updates, frames, listings or connection changes
// yet: each callback accepts the call and returns success, leaving the
// error value untouched.

i16 cbUPDATE(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) { return 0; }

i16 cbDEBUG(u16, DebugRecord *, i16 *) { return 0; }

i16 cbDIRECTORY(u16, PointAddress *, DirectoryListing *, i16 *) { return 0; }

i16 cbCLIENTSTATUS(u16, ConnectionStatus *, u32 *, i16 *) { return 0; }

}  // namespace tessivar
