// Server link records and the engine's notifications. Threads: see
// link_task.cpp.
#include "server/link/link_records.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/socket/engine_stream.h"
#include "server/data/event_ring.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"
#include "server/server_engine.h"

using namespace slink;

namespace {

// Room for several APDUs, so a burst is read in few calls.
constexpr std::size_t kReceiveBuffer = 8 * 1024;

// Only the first `built` records were constructed, so only those are destroyed; the array and the
// block are freed whatever the count. With built 0 (the array failed), only the block goes.
void ReleaseRecords(ServerDataLink *links, u16 built) {
    if (links->psKalvorDataLink) {
        for (u16 c = 0; c < built; ++c) {
            ServerKalvorDataLink &l = links->psKalvorDataLink[c];
            delete l.psReceiver;
            if (l.psTransmitGroups) TgtFreeMem(l.psTransmitGroups, nullptr);
            tgt::stream::WakeClose(l.iWakeFd);
            l.~ServerKalvorDataLink();
        }
        TgtFreeMem(links->psKalvorDataLink, nullptr);
    }
    TgtFreeMem(links, nullptr);
}

// Always copies 15 octets and terminates the 16th, so longer text is cut to 15 characters; the
// source must hold at least 15 readable octets, because the copy does not stop at its terminator.
void CopyText(char (&to)[16], const char *from) {
    std::memcpy(to, from, 15);
    to[15] = '\0';
}

}  // namespace

// The block is published only once every record is whole. Until then b->psServerDataLink stays
// null, so eServerLinkWake and eServerDataLinkFree find nothing of a partial build.
i16 eServerDataLinkAllocate(SCLServerParameters *b, i16 *value) {
    const u16 count = ConnectionCount(b);
    b->psServerDataLink = nullptr;
    auto *links = static_cast<ServerDataLink *>(TgtAllocMem(1, sizeof(ServerDataLink), nullptr));
    if (!links) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_DATALINKINITIALIZE_FAILED;
    }
    links->u16NoofConnection = count;
    links->psKalvorDataLink =
        static_cast<ServerKalvorDataLink *>(TgtAllocMem(count, sizeof(ServerKalvorDataLink), nullptr));
    if (!links->psKalvorDataLink) {
        ReleaseRecords(links, 0);
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_DATALINKINITIALIZE_FAILED;
    }
    for (u16 c = 0; c < count; ++c) {
        // The records live in raw memory from TgtAllocMem, so each one is constructed in place;
        // its mutex, atomics and DeferredFrames need their constructors.
        ServerKalvorDataLink &l = *new (&links->psKalvorDataLink[c]) ServerKalvorDataLink();
        l.psBlock = b;
        l.u16Connection = c;
        l.psReceiver = new (std::nothrow) apci::ApduReceiver(kReceiveBuffer);
        l.iWakeFd = tgt::stream::WakeCreate();
        // A wake-up descriptor that cannot be made is told by the system's
        // error number (EMFILE when the process has all it may open), not
        // as memory.
        const i16 wakeError = l.iWakeFd < 0 ? tgt::stream::WakeCreateError() : 0;
        l.psTransmitGroups =
            static_cast<ServerEventGroup *>(TgtAllocMem(kServerBatchFrames, sizeof(ServerEventGroup), nullptr));
        if (!l.psReceiver || !l.psReceiver->Valid() || l.iWakeFd < 0 || !l.psTransmitGroups ||
            !l.sDeferred.Reserve()) {
            // Record c is already constructed, so c + 1 records are destroyed.
            ReleaseRecords(links, static_cast<u16>(c + 1));
            *value = wakeError ? wakeError : static_cast<i16>(APP_ERRORVALUE_NO_MEMORY);
            return APP_ERROR_DATALINKINITIALIZE_FAILED;
        }
    }
    b->psServerDataLink = links;
    // Every record starts idle and owes one end of initialisation. The reset then sets V(S) and
    // V(R) to 0 and the credit to k; with k = 12 the credit starts at 12.
    for (u16 c = 0; c < count; ++c) {
        ServerKalvorDataLink &l = Link(b, c);
        l.u32LinkState.store(SERVER_LINK_IDLE);
        l.u8EndOfInitPending = 1;
        ServerLinkRecordReset(b, c);
    }
    return EC_NONE;
}

i16 eServerDataLinkFree(SCLServerParameters *b, i16 *) {
    ServerDataLink *links = b->psServerDataLink;
    // A null block (never built, or already freed) returns success, so a second free does nothing.
    // The pointer is cleared before the release.
    if (!links) return EC_NONE;
    b->psServerDataLink = nullptr;
    ReleaseRecords(links, links->u16NoofConnection);
    return EC_NONE;
}

// Leaves u32LinkState, u8EndOfInitPending and u32LinkUp as they are; the callers set those.
void ServerLinkRecordReset(SCLServerParameters *b, u16 c) {
    ServerKalvorDataLink &l = Link(b, c);
    l.u8TestFrameActive = 0;
    l.u8DataTransferStarted.store(0);
    l.u16SendSequenceNo = 0;
    l.u16ReceiveSequenceNo = 0;
    l.i16SendCredit = K(b, c);
    l.u32T1StartTick = 0;
    l.u16AckSequenceNo = 0;
    l.u32FirstUnackedRxTick = 0;
    l.u32LastSFrameTick = 0;
    l.u8T1Restart = 1;
    l.u8T2Restart = 1;
    l.u8CyclicEnabled.store(0);
    l.u8IdleHold = 0;
    l.u8CloseAfterResponses = 0;
    l.u8StopDtPending.store(0);
    // Requests not taken were never acknowledged: they end with the session.
    l.sDeferred.Clear();
    // Ends of initialisation not sent yet stay owed (u8EndOfInitPending)
    // and go to the next client that starts data transfer.
    l.u8EndOfInitDue = 0;
    l.u8EndOfInitNext = 0;
}

// The record is stamped only when a callback exists; a failed time read is ignored.
i16 eServerDebugMessage(SCLServerParameters *b, DebugRecord *record, i16 *value) {
    KalvorDebugCallback callback = b->sStackCreateParams.pfnDebugCallback;
    if (!callback) return EC_NONE;
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_LOCAL, &record->sTime, &ignored);
    return callback(b->sStackCreateParams.u16ObjectId, record, value);
}

void ServerReportError(SCLServerParameters *b, i16 code, i16 errorValue, const char *format, ...) {
    // With the error option off, the function returns before the arguments are formatted.
    // vsnprintf cuts the text to the buffer and terminates it.
    if (!(ServerDebugOptions(b) & DEBUG_OPTION_ERROR)) return;
    DebugRecord record;
    std::memset(&record, 0, sizeof record);
    record.u32DebugType = DEBUG_OPTION_ERROR;
    record.i16ErrorCode = code;
    record.i16ErrorValue = errorValue;
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(record.ai8ErrorMessage, sizeof record.ai8ErrorMessage, format, args);
    va_end(args);
    i16 ignored = 0;
    eServerDebugMessage(b, &record, &ignored);
}

i16 eServerStatusNotify(SCLServerParameters *b, u16 c, u32 status, i16 *value) {
    KalvorServerStatusCallback callback = b->sStackCreateParams.pfnServerStatusCallback;
    if (!callback) return EC_NONE;
    ServerConnectionStatus record;
    std::memset(&record, 0, sizeof record);
    const ServerConnectionSettings &s = Settings(b, c);
    // In listen mode, the listener that accepted and the socket's peer are reported. In dial-out
    // mode, the fixed local port and the configured addresses are reported.
    if (ListenMode(b)) {
        const ServerKalvorDataLink &l = Link(b, c);
        const ConnectionSocket &socket = Socket(b, c);
        record.u16ServerPort = l.u16LocalPort;
        record.u16ClientPort = socket.u16PeerPort;
        CopyText(record.ai8ServerIPAddress, l.ai8LocalIPAddress);
        CopyText(record.ai8ClientIPAddress, socket.ai8PeerIPAddress);
    } else {
        record.u16ServerPort = kDialOutLocalPort;
        record.u16ClientPort = s.u16PortNumber;
        CopyText(record.ai8ServerIPAddress, s.ai8ServerIPAddress);
        CopyText(record.ai8ClientIPAddress, s.ai8ClientIPAddress);
    }
    // The callback gets a pointer to a local copy, so what it writes there never reaches the
    // caller's status.
    u32 word = status;
    return callback(b->sStackCreateParams.u16ObjectId, &record, &word, value);
}

void ServerReportLinkDown(SCLServerParameters *b, u16 c) {
    // exchange(0) reads and clears in one step. Of several threads reporting down together, only
    // the one that sees 1 notifies, so at most one "down" follows each "up".
    if (Link(b, c).u32LinkUp.exchange(0) != 1) return;
    i16 ignored = 0;
    eServerStatusNotify(b, c, 0, &ignored);
}

void eServerLinkWake(SCLServerParameters *b, u16 c) {
    const ServerDataLink *links = b->psServerDataLink;
    // Returns without a block, without records, or with an index out of range. For example, with 3
    // connections, c = 3 does nothing.
    if (!links || !links->psKalvorDataLink || c >= links->u16NoofConnection) return;
    tgt::stream::WakeSignal(links->psKalvorDataLink[c].iWakeFd);
}
