// The four callbacks a client's library object calls: an update of a
// monitored point, a frame or error for the traffic window, a directory
// listing, and a change of the server connection. The first argument is
// the object id, which is the client's slot q.
//
// They run on the library's threads: they never touch a widget and never
// wait for the GUI thread (it may be inside KalvorStop or KalvorFree of the
// same object). They hand their lines and changes over through the slot's
// queue (client_queue.h), under the slot's generation, so nothing reaches
// a later client of the same slot; one that runs on the GUI thread applies
// its change at once, after everything queued before it.
#ifndef TESSIVAR_SHELL_CALLBACKS_H
#define TESSIVAR_SHELL_CALLBACKS_H

#include "kalvor/kalvor.h"

namespace tessivar {

i16 cbUPDATE(u16 u16ObjectId, PointAddress *psPointAddress, PointValue *psPointValue, UpdateInfo *psUpdateInfo,
             i16 *pi16ErrorValue);
i16 cbDEBUG(u16 u16ObjectId, DebugRecord *psDebugRecord, i16 *pi16ErrorValue);
i16 cbDIRECTORY(u16 u16ObjectId, PointAddress *psPointAddress, DirectoryListing *psDirectoryListing,
                i16 *pi16ErrorValue);
i16 cbCLIENTSTATUS(u16 u16ObjectId, ConnectionStatus *psConnectionStatus, u32 *pu32Status, i16 *pi16ErrorValue);

}  // namespace tessivar

#endif
