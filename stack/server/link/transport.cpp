// Server TCP transport: frame buffers and socket tables of both modes, the
// receive and send of a connection, and the loss of a peer. The accept task
// is in accept_task.cpp, dial-out in dial_out.cpp. Threads: see
// link_task.cpp.
#include "server/link/transport.h"

#include <cstring>
#include <new>

#include "platform/socket/engine_stream.h"
#include "server/command/command_handlers.h"
#include "server/data/event_ring.h"
#include "server/link/apci_frames.h"
#include "server/link/link_access.h"
#include "server/server_engine.h"

using namespace slink;

namespace {

ConnectionSocket *AllocateSockets(u16 count) {
    auto *sockets = static_cast<ConnectionSocket *>(TgtAllocMem(count, sizeof(ConnectionSocket), nullptr));
    if (sockets)
        for (u16 i = 0; i < count; ++i) new (&sockets[i]) ConnectionSocket();
    return sockets;
}

void ReleaseSockets(ConnectionSocket *&sockets, u16 count) {
    if (!sockets) return;
    for (u16 i = 0; i < count; ++i) {
        tgt::stream::Close(sockets[i].iSocket.exchange(-1));
        sockets[i].~ConnectionSocket();
    }
    TgtFreeMem(sockets, nullptr);
    sockets = nullptr;
}

void CopyText(char (&to)[16], const char *from) {
    std::memcpy(to, from, 15);
    to[15] = '\0';
}

// Frame buffers, socket table (and in listen mode the two listener tables)
// for count connections, the "S1PY" semaphore and the transport's wake-up.
// Memory that is not there gives APP_ERRORVALUE_NO_MEMORY; a wake-up
// descriptor that cannot be made, the system's error number (EMFILE when
// the process has all it may open).
i16 BuildTransport(SCLServerParameters *b, u16 count, bool listeners, i16 *value) {
    auto *frames = static_cast<FrameBuffer *>(TgtAllocMem(1, sizeof(FrameBuffer), nullptr));
    b->psFrameBuffer = frames;
    if (frames) {
        frames->u16FrameAreaCount = count;
        frames->psFrameArea = static_cast<FrameArea *>(TgtAllocMem(count, sizeof(FrameArea), nullptr));
    }
    if (listeners && frames && frames->psFrameArea) {
        b->psPrimaryListeners = AllocateSockets(count);
        if (b->psPrimaryListeners) b->psRedundantListeners = AllocateSockets(count);
    }
    if (!frames || !frames->psFrameArea || (listeners && (!b->psPrimaryListeners || !b->psRedundantListeners))) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_PHYSICALINITIALIZE_FAILED;
    }
    b->u16SocketRecordCount = count;
    b->psSocketTable = AllocateSockets(count);
    if (!b->psSocketTable) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_INITIALIZE;
    }
    b->iPhyWakeFd = tgt::stream::WakeCreate();
    if (b->iPhyWakeFd < 0) {
        *value = tgt::stream::WakeCreateError();
        return APP_ERROR_INITIALIZE;
    }
    TgtSemaphoreParams params{};
    frames->sFrameSemaphore.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
    frames->sFrameSemaphore.u32Kind = TGT_SEMAPHORE_BINARY;
    std::memcpy(frames->sFrameSemaphore.ai8Name, "S1PY", 4);
    // Created free.
    return TgtCreateSemaphore(&params, &frames->sFrameSemaphore, value);
}

void ReleaseTransport(SCLServerParameters *b) {
    FrameBuffer *frames = b->psFrameBuffer;
    if (frames && frames->sFrameSemaphore.u32Handle != 0) {
        i16 ignored = 0;
        TgtDestroySemaphore(&frames->sFrameSemaphore, &ignored);
    }
    const u16 count = b->u16SocketRecordCount ? b->u16SocketRecordCount : (frames ? frames->u16FrameAreaCount : 0);
    ReleaseSockets(b->psSocketTable, count);
    ReleaseSockets(b->psPrimaryListeners, count);
    ReleaseSockets(b->psRedundantListeners, count);
    if (frames) {
        if (frames->psFrameArea) TgtFreeMem(frames->psFrameArea, nullptr);
        TgtFreeMem(frames, nullptr);
    }
    b->psFrameBuffer = nullptr;
    b->u16SocketRecordCount = 0;
    tgt::stream::WakeClose(b->iPhyWakeFd);
    b->iPhyWakeFd = -1;
}

thread_local const ServerKalvorDataLink *t_linkSelf = nullptr;
thread_local const SCLServerParameters *t_taskBlock = nullptr;

// The socket failed: its owner, the link task, handles the loss; any other
// thread only ends the socket's waits and leaves it to the link task.
void LosePeer(SCLServerParameters *b, u16 c) {
    ServerKalvorDataLink &l = Link(b, c);
    if (ServerOnLinkTask(l)) {
        ServerLinkShutdown(b, c, SERVER_LINK_IDLE, true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        tgt::stream::Shutdown(Socket(b, c).iSocket.load());
    }
    eServerLinkWake(b, c);
}

struct SendOwner {
    SCLServerParameters *b;
    u16 c;
};

// A send waiting for room in a peer that takes nothing ends with a stop.
bool SendAbandoned(void *context) {
    const auto *o = static_cast<const SendOwner *>(context);
    return Closing(o->b) || StopRequested(o->b, o->c);
}

}  // namespace

void ServerSetOnLinkTask(const ServerKalvorDataLink *psLink) { t_linkSelf = psLink; }

bool ServerOnLinkTask(const ServerKalvorDataLink &link) { return t_linkSelf == &link; }

void ServerSetTaskBlock(const SCLServerParameters *b) { t_taskBlock = b; }

bool ServerOnOwnTask(const SCLServerParameters *b) { return b && t_taskBlock == b; }

i16 eServerPhyInit(SCLServerParameters *b, i16 *value) {
    const u16 count = ConnectionCount(b);
    i16 code = BuildTransport(b, count, true, value);
    if (code != EC_NONE) {
        ReleaseTransport(b);
        return code;
    }
    for (u16 c = 0; c < count; ++c) {
        const ServerConnectionSettings &s = Settings(b, c);
        CopyText(Primary(b, c).ai8SocketIPAddress, s.ai8ServerIPAddress);
        Primary(b, c).u16SocketPortNumber = s.u16PortNumber;
        if (s.u8Redundancy == 1) {
            CopyText(Redundant(b, c).ai8SocketIPAddress, s.ai8RedundantServerIPAddress);
            Redundant(b, c).u16SocketPortNumber = s.u16RedundantPortNumber;
        }
        Socket(b, c).u32SocketState.store(SOCKET_NONE);
        code = eServerPhyClearBuffer(b, c, value);
        if (code != EC_NONE) {
            ReleaseTransport(b);
            return code;
        }
    }
    return EC_NONE;
}

i16 eServerPhyFree(SCLServerParameters *b, i16 *) {
    ReleaseTransport(b);
    return EC_NONE;
}

i16 eServerPhyClientInit(SCLServerParameters *b, i16 *value) {
    const i16 code = BuildTransport(b, 1, false, value);
    if (code != EC_NONE) {
        ReleaseTransport(b);
        return code;
    }
    // The dial-out socket: from the server address and port 2400 to the client.
    const ServerConnectionSettings &s = Settings(b, 0);
    ConnectionSocket &socket = Socket(b, 0);
    CopyText(socket.ai8SocketIPAddress, s.ai8ServerIPAddress);
    socket.u16SocketPortNumber = kDialOutLocalPort;
    CopyText(socket.ai8PeerIPAddress, s.ai8ClientIPAddress);
    socket.u16PeerPort = s.u16PortNumber;
    socket.u32SocketState.store(SOCKET_CLOSED);
    return eServerPhyClearBuffer(b, 0, value);
}

i16 eServerPhyClientFree(SCLServerParameters *b, i16 *) {
    ReleaseTransport(b);
    return EC_NONE;
}

i16 eServerPhyClearBuffer(SCLServerParameters *b, u16 c, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    const i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code != EC_NONE) return code;
    FrameArea &f = frames->psFrameArea[c];
    std::memset(&f, 0, sizeof f);
    return TgtReleaseSemaphore(&frames->sFrameSemaphore, value);
}

i16 eServerReceive(SCLServerParameters *b, u16 c, u16 *count, u8 *destination, u32 waitMs, i16 *value) {
    u32 received = 0;
    const i16 code =
        tgt::stream::Receive(Socket(b, c).iSocket.load(), Link(b, c).iWakeFd, destination, *count, waitMs, &received, value);
    *count = static_cast<u16>(received);
    if (code == EC_NONE) {
        *value = 0;
        return EC_NONE;
    }
    // Whatever broke, nothing more can be read from this connection.
    LosePeer(b, c);
    *value = EV_SOCKET_CONNECTION_CLOSED;
    return EC_SOCKET_RECEIVE;
}

namespace {

// Reports sent frames (one APDU or several back to back) to the debug
// callback, one record each.
void ReportSent(SCLServerParameters *b, u16 c, const u8 *octets, u32 length) {
    if (!(ServerDebugOptions(b) & DEBUG_OPTION_TX)) return;
    for (u32 at = 0; at + 2 <= length;) {
        const u16 n = static_cast<u16>(octets[at + 1] + 2);
        if (at + n > length) break;
        DebugRecord record;
        std::memset(&record, 0, sizeof record);
        record.u32DebugType = DEBUG_OPTION_TX;
        record.u16TxCount = n;
        std::memcpy(record.au8TxData, octets + at, n);
        ServerDebugAddress(b, c, &record);
        i16 ignored = 0;
        eServerDebugMessage(b, &record, &ignored);
        at += n;
    }
}

// An I frame left (or joined the cycle's batch): V(S), credit and t1.
void CountIFrame(SCLServerParameters *b, u16 c, ServerKalvorDataLink &l) {
    if (Unacked(l) == 0) {
        l.u32T1StartTick = Now();
        l.u8T1Restart = 0;
    }
    l.u16SendSequenceNo = apci::SeqNext(l.u16SendSequenceNo);
    l.i16SendCredit = static_cast<i16>(K(b, c) - static_cast<i16>(Unacked(l)));
    l.u32IFramesSent.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

static_assert(sizeof(ServerKalvorDataLink::au8Batch) >= kServerBatchFrames * apci::kMaxApdu, "a batch holds its frames");

void ServerSendBatchBegin(SCLServerParameters *b, u16 c) { Link(b, c).u8Batching = 1; }

i16 ServerSendBatchFlush(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    l.u8Batching = 0;
    const u32 length = l.u16BatchLength;
    if (length == 0) return EC_NONE;
    l.u16BatchLength = 0;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        const int fd = Socket(b, c).iSocket.load();
        if (Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED || fd < 0) {
            lost = true;
        } else {
            const u32 boundMs = T1Ms(b, c) ? T1Ms(b, c) : 1000;
            SendOwner owner{b, c};
            lost = tgt::stream::SendAll(fd, l.iWakeFd, l.au8Batch, length, boundMs, SendAbandoned, &owner, value) !=
                   EC_NONE;
        }
    }
    if (lost) {
        // The frames were counted as sent: the loss puts their events back.
        LosePeer(b, c);
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    ReportSent(b, c, l.au8Batch, length);
    *value = 0;
    return EC_NONE;
}

i16 eServerSendApdu(SCLServerParameters *b, u16 c, u16 length, const u8 *frame, i16 *value) {
    if (!b->psServerDataLink || !b->psFrameBuffer || !b->psSocketTable || c >= ConnectionCount(b)) {
        *value = EV_SOCKET_NOT_READY;
        return EC_SOCKET_SEND;
    }
    // A whole APDU: an I frame carries an ASDU (its control field is written
    // here), U and S frames are 6 octets.
    const bool iFrame = length > apci::kControlApduSize;
    if (length < apci::kControlApduSize || length > apci::kMaxApdu || frame[0] != apci::kStartOctet ||
        frame[1] != length - 2 || (!iFrame && apci::FormatOf(frame[2]) == apci::kFormatI)) {
        *value = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        return APP_ERROR_FRAME_ENCODE_FAILED;
    }
    ServerKalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    ConnectionSocket &socket = Socket(b, c);
    const bool onLinkTask = ServerOnLinkTask(l);
    const bool batch = iFrame && l.u8Batching && onLinkTask;
    // A frame that does not join the batch, or does not fit it, goes after it.
    if (onLinkTask && l.u16BatchLength && (!batch || l.u16BatchLength + length > sizeof l.au8Batch)) {
        const u8 batching = l.u8Batching;
        const i16 code = ServerSendBatchFlush(b, c, value);
        l.u8Batching = batching;
        if (code != EC_NONE) return code;
    }
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        const int fd = socket.iSocket.load();
        if (socket.u32SocketState.load() != SOCKET_CONNECTED || fd < 0) {
            *value = EV_SOCKET_CONNECTION_CLOSED;
            return EC_SOCKET_SEND;
        }
        if (iFrame && (!l.u8DataTransferStarted.load() || l.i16SendCredit < 1)) {
            // Data transfer stopped, or k frames unacknowledged: nothing
            // leaves. (After a STOPDT act the scheduler offers only answers.)
            *value = EV_SOCKET_NOT_READY;
            return EC_SOCKET_SEND;
        }
        if (batch) {
            u8 *into = l.au8Batch + l.u16BatchLength;
            std::memcpy(into, frame, length);
            apci::StampI(into, l.u16SendSequenceNo, l.u16ReceiveSequenceNo);
            l.u16BatchLength = static_cast<u16>(l.u16BatchLength + length);
            CountIFrame(b, c, l);
            *value = 0;
            return EC_NONE;
        }
        if (frame != f.au8TransmitFrame) std::memcpy(f.au8TransmitFrame, frame, length);
        f.u16TransmitLength = length;
        const bool sFrame = !iFrame && apci::FormatOf(f.au8TransmitFrame[2]) == apci::kFormatS;
        if (iFrame) apci::StampI(f.au8TransmitFrame, l.u16SendSequenceNo, l.u16ReceiveSequenceNo);
        if (sFrame) apci::WriteSequence(f.au8TransmitFrame + 4, l.u16ReceiveSequenceNo);
        const u32 boundMs = T1Ms(b, c) ? T1Ms(b, c) : 1000;
        SendOwner owner{b, c};
        const i16 code =
            tgt::stream::SendAll(fd, l.iWakeFd, f.au8TransmitFrame, length, boundMs, SendAbandoned, &owner, value);
        if (code != EC_NONE) {
            lost = true;
        } else if (iFrame) {
            CountIFrame(b, c, l);
        } else if (sFrame) {
            l.u32LastSFrameTick = Now();
        }
    }
    if (lost) {
        // Part of the frame may be on the wire: the stream is gone.
        LosePeer(b, c);
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    ReportSent(b, c, f.au8TransmitFrame, length);
    *value = 0;
    return EC_NONE;
}

void ServerDebugAddress(SCLServerParameters *b, u16 c, DebugRecord *record) {
    if (ListenMode(b)) {
        const ServerKalvorDataLink &l = Link(b, c);
        record->u16PortNumber = l.u16LocalPort;
        CopyText(record->ai8IPAddress, l.ai8LocalIPAddress);
    } else {
        const ServerConnectionSettings &s = Settings(b, c);
        record->u16PortNumber = s.u16PortNumber;
        CopyText(record->ai8IPAddress, s.ai8ClientIPAddress);
    }
}

void ServerLinkShutdown(SCLServerParameters *b, u16 c, u32 nextState, bool report) {
    ServerKalvorDataLink &l = Link(b, c);
    ConnectionSocket &socket = Socket(b, c);
    // Ended already in this step: the connection is freed at its end.
    if (l.u8HandBack) return;
    // What the client acknowledged in the frames it sent before the end is
    // acknowledged; only the rest of the monitor data goes back for the next
    // client. The answers, selects and file transfers of this one end with
    // it.
    ServerTakeReceivedAcks(b, c);
    i16 ignored = 0;
    eServerEventAcknowledge(b, c, l.u16AckSequenceNo, l.u16SendSequenceNo, &ignored);
    eServerEventReset(b, c, &ignored);
    ServerEndSession(b, c);
    ServerLinkRecordReset(b, c);
    l.u32ReceiveTimeout = 0;
    l.u16UnackedRxCount = 0;
    l.u8PartialTiming = 0;
    l.u8SentInCycle = 0;
    l.u8Batching = 0;
    l.u16BatchLength = 0;
    l.psReceiver->Clear();
    ++l.u32ConnectionsEnded;
    l.u32LinkState.store(nextState);
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        tgt::stream::Close(socket.iSocket.exchange(-1));
    }
    // Reported while the connection is still counted as busy, so the record
    // carries this client's addresses, not those of the next one.
    if (report) ServerReportLinkDown(b, c);
    // The rest of the link task's step may still touch the frames and the
    // link record, which the accept or connect task fills for the next
    // client once the connection is free: it is freed when the step is over.
    l.u8HandBack = 1;
}

void ServerLinkHandBack(SCLServerParameters *b, u16 c) {
    ServerKalvorDataLink &l = Link(b, c);
    if (!l.u8HandBack) return;
    l.u8HandBack = 0;
    Socket(b, c).u32SocketState.store(SOCKET_CLOSED);
    tgt::stream::WakeSignal(b->iPhyWakeFd);
}
