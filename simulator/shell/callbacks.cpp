#include "shell/callbacks.h"

#include "shell/callback_lines.h"
#include "shell/client_queue.h"

namespace tessivar {

// Each callback copies what its client's windows need out of the library's
// records (which are valid only during the call), builds its lines and
// hands them over; the row search, the settings and every widget are left
// to the GUI thread. All four return success and leave the error value as
// it is.

i16 cbUPDATE(u16 u16ObjectId, PointAddress *psPointAddress, PointValue *psPointValue, UpdateInfo *psUpdateInfo,
             i16 *) {
    ClientHandOver h;
    ValueBytes bytes;
    if (psPointValue) bytes = CopyValueBytes(*psPointValue);
    h.log = UpdateLogLines(CallbackTimePrefix(), psPointAddress, psPointValue, bytes, psUpdateInfo);
    // An update without all three records is only logged.
    if (psPointAddress && psPointValue && psUpdateInfo) {
        UpdateCopy &u = h.update.emplace();
        u.address = *psPointAddress;
        u.address.ai8IPAddress[sizeof u.address.ai8IPAddress - 1] = '\0';
        u.value = *psPointValue;
        u.value.pvValue = nullptr;
        u.bytes = bytes;
        u.info = *psUpdateInfo;
    }
    HandOverToClient(u16ObjectId, std::move(h));
    return 0;
}

i16 cbDEBUG(u16 u16ObjectId, DebugRecord *psDebugRecord, i16 *) {
    if (!psDebugRecord) return 0;
    ClientHandOver h;
    h.traffic << TrafficLine(CallbackTimePrefix(), *psDebugRecord);
    HandOverToClient(u16ObjectId, std::move(h));
    return 0;
}

i16 cbDIRECTORY(u16 u16ObjectId, PointAddress *psPointAddress, DirectoryListing *psDirectoryListing, i16 *) {
    ClientHandOver h;
    h.log = DirectoryLogLines(psPointAddress, psDirectoryListing);
    h.directory = DirectoryMemoLines(psDirectoryListing);
    HandOverToClient(u16ObjectId, std::move(h));
    return 0;
}

i16 cbCLIENTSTATUS(u16 u16ObjectId, ConnectionStatus *psConnectionStatus, u32 *pu32Status, i16 *) {
    // Without the status there is nothing to show.
    if (!pu32Status) return 0;
    const bool connected = *pu32Status != 0;
    ClientHandOver h;
    h.log = StatusLogLines(CallbackTimePrefix(), psConnectionStatus, connected);
    h.connected = connected;
    HandOverToClient(u16ObjectId, std::move(h));
    return 0;
}

}  // namespace tessivar
