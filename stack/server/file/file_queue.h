// Shared by the file-transfer steps: the connection's transfers and the queue
// of an answer (threads: see file_service.h).
#pragma once

#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/file/file_transfer.h"

namespace sfile {

inline ServerFileTransfer &Record(SCLServerParameters *b, u16 c) { return b->psFileTransfer[c]; }

// Queues a copy of the request, filled in as the answer, on ring 0 with the
// cause, the request's originator and common address.
inline i16 QueueAnswer(SCLServerParameters *b, u16 c, u8 cause, const ServerDecodedAsdu &answer, i16 *value) {
    PointAddress address{};
    address.u32TypeId = answer.u32TypeId;
    address.u32IOA = answer.u32IOA;
    address.u16CommonAddress = answer.u16CommonAddress;
    return eServerQueueEvent(b, SERVER_SOURCE_ASDU, c, SERVER_RING_RESPONSES, cause, &address, nullptr, &answer,
                             answer.u8Originator, 0, answer.u16CommonAddress, value);
}

// Closes the selected file, if one is open.
inline void CloseFile(ServerFileSession &r) {
    if (!r.sFile.psFile) return;
    i16 ignored = 0;
    TgtFileClose(&r.sFile, &ignored);
    r.sFile.psFile = nullptr;
}

}  // namespace sfile
