// Client TCP transport: set-up and release of the frame buffers and socket
// table, the send path with its accounting, the connection reset and the two
// notifications. Threads: see link_task.cpp.
#include "client/link/transport.h"

#include <cstring>
#include <new>

#include "client/client_callbacks.h"
#include "client/link/apci_handlers.h"
#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/link/transport_socket.h"
#include "client/data/decode_dispatch.h"
#include "client/data/update_queue.h"
#include "client/file/file_transfer.h"

using namespace clink;

namespace {

void ApplySocketDefaults(SCLClientParameters *b, u16 c) {
    ConnectionSocket &s = Socket(b, c);
    const ClientServerSettings &settings = Settings(b, c);
    std::memcpy(s.ai8SocketIPAddress, settings.ai8ServerIPAddress, 15);
    s.ai8SocketIPAddress[15] = '\0';
    s.u16SocketPortNumber = settings.u16PortNumber;
}

}  // namespace

i16 eClientPhyInit(SCLClientParameters *b, i16 *value) {
    const u16 count = ConnectionCount(b);
    b->sClEthernet.iConnectWakeFd = -1;
    auto *frames = new (std::nothrow) FrameBuffer{};
    if (!frames) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_PHYSICALINITIALIZE_FAILED;
    }
    b->psFrameBuffer = frames;
    frames->u16FrameAreaCount = count;
    frames->psFrameArea = new (std::nothrow) FrameArea[count ? count : 1]();
    if (!frames->psFrameArea) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_PHYSICALINITIALIZE_FAILED;
    }
    b->sClEthernet.u16SocketCount = count;
    b->sClEthernet.u8Initialised = 1;
    SetClosing(b, 0);
    b->sClEthernet.psConnectionSocket = new (std::nothrow) ConnectionSocket[count ? count : 1]();
    b->sClEthernet.psDialSlot = new (std::nothrow) ClientDialSlot[count ? count : 1]();
    b->sClEthernet.pu16DialWaiting = new (std::nothrow) u16[count ? count : 1]();
    b->sClEthernet.pu8DialReady = new (std::nothrow) u8[count ? count : 1]();
    if (!b->sClEthernet.psConnectionSocket || !b->sClEthernet.psDialSlot || !b->sClEthernet.pu16DialWaiting ||
        !b->sClEthernet.pu8DialReady) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_INITIALIZE;
    }
    if (const i16 err = transport::CreateWake(&b->sClEthernet.iConnectWakeFd)) {
        *value = err;  // the system's reason (EMFILE, ENFILE), not memory
        return APP_ERROR_INITIALIZE;
    }
    TgtSemaphoreParams params{};
    frames->sFrameSemaphore.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
    frames->sFrameSemaphore.u32Kind = TGT_SEMAPHORE_BINARY;
    std::memcpy(frames->sFrameSemaphore.ai8Name, "C1PY", 4);
    const i16 code = TgtCreateSemaphore(&params, &frames->sFrameSemaphore, value);
    if (code != 0) return code;
    for (u16 c = 0; c < count; ++c) {
        ApplySocketDefaults(b, c);
        Socket(b, c).u32SocketState.store(SOCKET_CLOSED);
        const i16 clear = eClientPhyClearBuffer(b, c, value);
        if (clear != 0) return clear;
    }
    return 0;
}

i16 eClientPhyOpen(SCLClientParameters *b, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code != 0) return code;
    for (u16 c = 0; c < ConnectionCount(b) && code == 0; ++c) code = transport::OpenConnectionSocket(b, c, value);
    i16 ignored = 0;
    TgtReleaseSemaphore(&frames->sFrameSemaphore, &ignored);
    return code;
}

i16 eClientPhyClose(SCLClientParameters *b, i16 *) {
    if (!b->sClEthernet.psConnectionSocket) return 0;
    // From here on the connect task connects nothing and the link tasks
    // take no frame; connected sockets are shut (their link tasks linger
    // and close them as they end), each after the acknowledgement of what
    // its link took before. The links are reported down once their tasks
    // have ended (eClientDataLinkFree), so a link task's last report can
    // never arrive after that one.
    SetClosing(b, 1);
    transport::Wake(b->sClEthernet.iConnectWakeFd);
    for (u16 c = 0; c < b->sClEthernet.u16SocketCount; ++c) {
        if (b->psClientDataLink && b->psClientDataLink->psKalvorDataLink) {
            // Wakes a sender blocked on a full window before taking its
            // mutex, and the link task once the close has begun.
            eClientLinkWake(b, c);
            ClientSendOutcome ack;
            {
                std::lock_guard<std::mutex> lock(Link(b, c).sSendMutex);
                ClientBeginOwnCloseLocked(b, c, &ack);
            }
            eClientLinkWake(b, c);
            ClientBeginOwnCloseFinish(b, c, ack);
        } else {
            i16 ignored = 0;
            eClientReportLinkDown(b, c, &ignored);
        }
    }
    return 0;
}

i16 eClientPhyFree(SCLClientParameters *b, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    if (frames && frames->sFrameSemaphore.u32Handle != 0) {
        const i16 code = TgtDestroySemaphore(&frames->sFrameSemaphore, value);
        if (code != 0) return code;
        frames->sFrameSemaphore.u32Handle = 0;
    }
    if (b->sClEthernet.psConnectionSocket) {
        for (u16 c = 0; c < b->sClEthernet.u16SocketCount; ++c) {
            transport::CloseConnectionSocket(b, c);
            Socket(b, c).u32SocketState.store(SOCKET_CLOSED);
        }
    }
    if (frames) {
        delete[] frames->psFrameArea;
        delete frames;
        b->psFrameBuffer = nullptr;
    }
    delete[] b->sClEthernet.psConnectionSocket;
    b->sClEthernet.psConnectionSocket = nullptr;
    delete[] b->sClEthernet.psDialSlot;
    b->sClEthernet.psDialSlot = nullptr;
    delete[] b->sClEthernet.pu16DialWaiting;
    b->sClEthernet.pu16DialWaiting = nullptr;
    delete[] b->sClEthernet.pu8DialReady;
    b->sClEthernet.pu8DialReady = nullptr;
    transport::CloseWake(b->sClEthernet.iConnectWakeFd);
    b->sClEthernet.iConnectWakeFd = -1;
    b->sClEthernet.u16SocketCount = 0;
    b->sClEthernet.u8Initialised = 0;
    return 0;
}

i16 eClientPhyClearBuffer(SCLClientParameters *b, u16 c, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    const i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code == 0) {
        FrameArea &f = frames->psFrameArea[c];
        std::memset(f.au8ReceiveFrame, 0, sizeof f.au8ReceiveFrame);
        std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
        f.u16ReceivedLength = 0;
        f.u16TransmitLength = 0;
    }
    i16 ignored = 0;
    TgtReleaseSemaphore(&frames->sFrameSemaphore, &ignored);
    return code;
}

i16 eClientReceive(SCLClientParameters *b, u16 c, u16 count, u8 *destination, u32 waitMs, u32 *received,
                   i16 *value) {
    const i16 code = transport::Receive(b, c, destination, count, waitMs, received, value);
    if (code != 0 && *value == EV_SOCKET_CONNECTION_CLOSED) return eClientConnectionReset(b, c, value);
    if (code == 0) *value = 0;
    return code;
}

i16 ClientSendLocked(SCLClientParameters *b, u16 c, u16 length, const u8 *frame, ClientSendOutcome *out,
                     i16 *value, bool waitForRoom) {
    KalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    out->bUsed = true;
    if (length < apci::kControlApduSize || length > apci::kMaxApdu || frame[0] != apci::kStartOctet ||
        frame[1] != length - 2) {
        *value = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        return APP_ERROR_FRAME_ENCODE_FAILED;
    }
    if (l.u8WriteShut.load()) {
        // A close of our own has sent its last frame: the socket is left
        // to the link task's linger, untouched (a send would fail and its
        // reset would shut the reading side too).
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    const bool iFrame = length > apci::kControlApduSize;
    if (iFrame && (!l.u8DataTransferStarted.load() || l.i16SendCredit.load() < 1)) {
        // Data transfer off or k frames unacknowledged: nothing may leave.
        *value = EV_SOCKET_NOT_READY;
        return EC_SOCKET_SEND;
    }
    if (frame != f.au8TransmitFrame) {
        std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
        std::memcpy(f.au8TransmitFrame, frame, length);
    }
    f.u16TransmitLength = length;
    const bool sFrame = !iFrame && apci::FormatOf(f.au8TransmitFrame[2]) == apci::kFormatS;
    if (iFrame) apci::StampI(f.au8TransmitFrame, l.u16SendSequenceNo, l.u16ReceiveSequenceNo);
    if (sFrame) apci::WriteSequence(f.au8TransmitFrame + 4, l.u16ReceiveSequenceNo);
    const i16 code = transport::Send(b, c, f.au8TransmitFrame, length, value, waitForRoom);
    ClientTickRefresh();  // the send may have waited for room
    if (code != 0) l.u8StreamBroken = 1;
    if (code != 0 && *value == EV_SOCKET_CONNECTION_CLOSED) {
        out->bClosed = true;
        return code;
    }
    const u32 now = ClientNow();
    if (iFrame) {
        if (apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived) == 0) {
            l.u32FirstUnackedSentTick = now;
            l.u8T1Restart = 0;
        }
        l.u16SendSequenceNo = apci::SeqNext(l.u16SendSequenceNo);
        l.u32IFramesSent.fetch_add(1, std::memory_order_relaxed);
        // The credit was above 0 until now: a credit that runs out here
        // counts t1 from this send.
        l.u32CreditTick = now;
        l.i16SendCredit.store(static_cast<i16>(l.i16SendCredit.load() - 1));
    } else if (sFrame && code == 0) {
        l.u32LastSFrameTick = now;
        l.u16LastAckSent = l.u16ReceiveSequenceNo;
    }
    // Our N(R) went whole: it acknowledges every frame accepted so far.
    if (code == 0 && (iFrame || sFrame)) l.u8AckOwed = 0;
    if (code != 0) out->bBroken = true;
    if (DebugOptions(b) & DEBUG_OPTION_TX) {
        out->bDebug = true;
        out->u16Length = length;
        std::memcpy(out->au8Frame, f.au8TransmitFrame, length);
    }
    return code;
}

i16 ClientSendFinish(SCLClientParameters *b, u16 c, i16 code, const ClientSendOutcome &out, i16 *value) {
    if (out.bClosed) return eClientConnectionReset(b, c, value);
    if (out.bBroken) {
        // Part of a frame may be on the wire: the stream cannot be trusted.
        KalvorDataLink &l = Link(b, c);
        l.u8ResetRequested.store(1);
        eClientLinkWake(b, c);
    }
    if (out.bDebug) {
        DebugRecord record;
        std::memset(&record, 0, sizeof record);
        record.u32DebugType = DEBUG_OPTION_TX;
        record.u16TxCount = out.u16Length;
        std::memcpy(record.au8TxData, out.au8Frame, out.u16Length);
        transport::PeerOf(b, c, &record.u16PortNumber, record.ai8IPAddress);
        i16 debugValue = 0;
        const i16 debug = eClientDebugMessage(b, &record, &debugValue);
        if (debug != 0) {
            *value = debugValue;
            return debug;
        }
    }
    return code;
}

i16 eClientSendApdu(SCLClientParameters *b, u16 c, u16 length, const u8 *frame, i16 *value) {
    return eClientSendApduThen(b, c, length, frame, nullptr, nullptr, value);
}

i16 eClientSendApduThen(SCLClientParameters *b, u16 c, u16 length, const u8 *frame, void (*sent)(void *),
                        void *context, i16 *value) {
    if (!b->psClientDataLink || !b->psFrameBuffer || c >= ConnectionCount(b)) {
        *value = EV_SOCKET_NOT_READY;
        return EC_SOCKET_SEND;
    }
    KalvorDataLink &l = Link(b, c);
    ClientSendOutcome out;
    i16 code;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        if (Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED) {
            *value = EV_SOCKET_CONNECTION_CLOSED;
            return EC_SOCKET_SEND;
        }
        code = ClientSendLocked(b, c, length, frame, &out, value);
        if (code == 0 && sent) sent(context);
    }
    // A sender on another thread may have opened a t1 deadline.
    if (code == 0 && length > apci::kControlApduSize && !ClientOnLinkTask(l)) eClientLinkWake(b, c);
    return ClientSendFinish(b, c, code, out, value);
}

i16 ClientLinkStatusChange(SCLClientParameters *b, u16 c, u32 up, bool *changed, i16 *value) {
    *changed = false;
    if (!b->psClientServerList || c >= ConnectionCount(b)) return 0;
    ClientServerRecord &server = Server(b, c);
    {
        std::lock_guard<std::mutex> lock(b->sStatusMutex);
        if (ConnectionUp(b, c).exchange(up) == up) return 0;
        *changed = true;
        // A file transfer and a command's wait belong to their connection:
        // they end with it, before the connection can come up again.
        if (up == 0) {
            ClientFileLinkLost(b, c);
            ClientCommandResponseList *responses = b->psCommandResponseList;
            if (responses && responses->psCommandResponse && c < responses->u16Count)
                ClientCommandResponseLinkLost(&responses->psCommandResponse[c]);
        }
        ++server.u32StatusChanges;
        if (server.u8StatusReporting) return 0;  // reported after the one in progress
        server.u8StatusReporting = 1;
    }
    // Every change alternates the flag from "down", so the n-th change is
    // "up" when n is odd. No lock is held across the callback.
    i16 result = 0;
    bool own = true;
    for (;;) {
        u32 status;
        {
            std::lock_guard<std::mutex> lock(b->sStatusMutex);
            if (server.u32StatusReported == server.u32StatusChanges) {
                server.u8StatusReporting = 0;
                break;
            }
            status = ++server.u32StatusReported & 1u;
        }
        i16 callbackValue = 0;
        const i16 code = eClientStatusNotify(b, c, status, &callbackValue);
        if (own) {
            result = code;
            if (code != 0) *value = callbackValue;
            own = false;
        }
    }
    return result;
}

bool ClientConnectionReportedLost(SCLClientParameters *b, u16 c) {
    if (!b->psClientServerList || c >= ConnectionCount(b)) return false;
    // The flag starts down and every change alternates it: down after a
    // change is down after a loss.
    std::lock_guard<std::mutex> lock(b->sStatusMutex);
    return ConnectionUp(b, c).load() == 0 && Server(b, c).u32StatusChanges != 0;
}

i16 eClientReportLinkDown(SCLClientParameters *b, u16 c, i16 *value) {
    bool changed = false;
    // The connection's updates that came before its loss go first.
    ClientUpdateStageFlush(b, ClientOwnUpdateStage(b, c));
    const i16 code = ClientLinkStatusChange(b, c, 0, &changed, value);
    if (!changed) return code;
    const bool links = b->psClientDataLink && b->psClientDataLink->psKalvorDataLink && c < b->psClientDataLink->u16LinkCount;
    if (links && !ClientOnLinkTask(Link(b, c))) {
        // The link task may hold updates it accepted before the loss, not
        // queued yet: it queues the event after them.
        KalvorDataLink &l = Link(b, c);
        u8 seen = LOSS_EVENT_NONE;
        if (l.u8LossEvent.compare_exchange_strong(seen, LOSS_EVENT_OWED) || seen == LOSS_EVENT_OWED) {
            eClientLinkWake(b, c);
            return code;
        }
    }
    ClientUpdateQueuePutConnectionEvent(b, c);
    return code;
}

void ClientLinkLossEvent(SCLClientParameters *b, KalvorDataLink &l, bool bEnding) {
    u8 owed = LOSS_EVENT_OWED;
    const bool put = bEnding ? l.u8LossEvent.exchange(LOSS_EVENT_NO_TASK) == LOSS_EVENT_OWED
                             : l.u8LossEvent.load(std::memory_order_relaxed) == LOSS_EVENT_OWED &&
                                   l.u8LossEvent.compare_exchange_strong(owed, LOSS_EVENT_NONE);
    if (put) ClientUpdateQueuePutConnectionEvent(b, l.u16Connection);
}

bool ClientOwnCloseBegun(KalvorDataLink &l) {
    std::lock_guard<std::mutex> lock(l.sSendMutex);
    return l.u8WriteShut.load() != 0;
}

namespace {

// A stop is to take at most 100 ms whatever the outstations do; every link
// task lingers at the same time, so the stop waits for this once. It is
// many round trips on a LAN and several read pauses of a busy outstation
// before it reads our FIN and closes.
constexpr u32 kLingerBoundMs = 50;
std::atomic<u32> g_lingerBoundMs{kLingerBoundMs};

}  // namespace

void ClientSetOwnCloseLingerBoundForTest(u32 ms) { g_lingerBoundMs.store(ms ? ms : kLingerBoundMs); }

u32 ClientOwnCloseLingerBoundMs() { return g_lingerBoundMs.load(std::memory_order_relaxed); }

std::unique_lock<std::mutex> ClientLingerAndLockForClose(SCLClientParameters *b, u16 c) {
    KalvorDataLink &l = Link(b, c);
    std::unique_lock<std::mutex> lock(l.sSendMutex);
    if (l.u8WriteShut.load()) {
        lock.unlock();
        transport::LingerBeforeClose(b, c, g_lingerBoundMs.load(std::memory_order_relaxed));
        lock.lock();
    }
    l.u8WriteShut.store(0);
    l.u8AckOwed = 0;
    return lock;
}

i16 eClientConnectionReset(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    ConnectionSocket &s = Socket(b, c);
    l.u8DataTransferStarted.store(0);
    if (!ClientOnLinkTask(l)) {
        // Not the owner: end the socket's blocking calls and let the link
        // task close it.
        l.u8ResetRequested.store(1);
        {
            std::lock_guard<std::mutex> lock(l.sSendMutex);
            // Once the loss is reported the link task accepts no frame, not
            // even one between our STOPDT act and its con (it looks under
            // this mutex).
            l.u8StopPending.store(0);
            transport::ShutdownConnectionSocket(b, c);
        }
        eClientLinkWake(b, c);
        return eClientReportLinkDown(b, c, value);
    }
    {
        // No sender may use the descriptor while it is replaced.
        const std::unique_lock<std::mutex> lock = ClientLingerAndLockForClose(b, c);
        s.u32SocketState.store(SOCKET_CLOSED);
        l.u32LinkState.store(LINK_INIT);
        transport::CloseConnectionSocket(b, c);
    }
    i16 code = 0;
    if (!ListenMode(b) && !Closing(b)) {
        code = transport::OpenConnectionSocket(b, c, value);
        if (code == 0) s.u32SocketState.store(SOCKET_OPEN);
    }
    l.u32LinkState.store(LINK_INIT);
    i16 notifyValue = 0;
    const i16 notify = eClientReportLinkDown(b, c, &notifyValue);
    s.u32SocketState.store(SOCKET_CLOSED);
    l.u8ResetRequested.store(0);
    transport::Wake(b->sClEthernet.iConnectWakeFd);
    if (code != 0) return code;
    *value = notifyValue;
    return notify;
}

i16 eClientDebugMessage(SCLClientParameters *b, DebugRecord *record, i16 *value) {
    KalvorDebugCallback callback = b->sStackCreateParams.pfnDebugCallback;
    if (!callback) return 0;
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_LOCAL, &record->sTime, &ignored);
    // Also on an application thread whose send is reported.
    ClientCallbackScope inCallback(b);
    return callback(b->sStackCreateParams.u16ObjectId, record, value);
}

i16 eClientStatusNotify(SCLClientParameters *b, u16 c, u32 status, i16 *value) {
    ConnectionStatus record;
    std::memset(&record, 0, sizeof record);
    ClientServerAddress(b, c, record.ai8IPAddress, &record.u16PortNumber);
    record.u16CommonAddress = Server(b, c).au16CA[0];
    KalvorClientStatusCallback callback = b->sStackCreateParams.pfnClientStatusCallback;
    if (!callback) return 0;
    u32 word = status;
    // Also on an application thread whose send found the link lost, and on
    // the thread of a stop that reports its connections down.
    ClientCallbackScope inCallback(b);
    return callback(b->sStackCreateParams.u16ObjectId, &record, &word, value);
}

void eClientLinkWake(SCLClientParameters *b, u16 c) {
    if (!b->psClientDataLink || !b->psClientDataLink->psKalvorDataLink || c >= b->psClientDataLink->u16LinkCount)
        return;
    // A link task that stopped reading for want of room in the update queue
    // waits on this descriptor too.
    transport::Wake(Link(b, c).iWakeFd);
}
