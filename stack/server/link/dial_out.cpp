// Dial-out mode: the server connects to its one configured client from local
// port 2400, sends the greeting and hands the connection to the link task.
//
// Threads: the connect task owns the socket while it is not connected (it
// opens, dials, greets and, after a failure, closes it), then marks it
// connected and wakes the link task, which owns it until the connection ends
// and wakes this task again. Dials are non-blocking, bounded by t0, at most
// one per second; every wait also ends on the transport's wake-up, so a stop
// is prompt.
#include <cstdio>
#include <cstring>

#include "platform/core/engine_task.h"
#include "platform/socket/engine_stream.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u32 kMaxWaitMs = 1000;
constexpr u32 kRetryMs = 1000;       // pacing of attempts
constexpr u32 kDefaultT0Ms = 30000;  // a t0 of 0 still bounds a dial
constexpr u32 kTaskStopBoundMs = 20000;

bool TaskStopRequested(SCLServerParameters *b) { return AcceptTaskState(b).load() == SERVER_TASK_STOP_REQUESTED; }

void WaitWake(SCLServerParameters *b, u32 ms) { tgt::stream::WaitListeners(nullptr, nullptr, 0, b->iPhyWakeFd, ms); }

i16 OpenDialOutSocket(SCLServerParameters *b, i16 *value) {
    ConnectionSocket &socket = Socket(b, 0);
    int fd = -1;
    const i16 code = tgt::stream::OpenDialOutFrom(socket.ai8SocketIPAddress, kDialOutLocalPort, &fd, value);
    if (code != EC_NONE) return code;
    socket.iSocket.store(fd);
    socket.u32SocketState.store(SOCKET_OPEN);
    return EC_NONE;
}

void CloseDialOutSocket(SCLServerParameters *b) {
    ConnectionSocket &socket = Socket(b, 0);
    tgt::stream::Close(socket.iSocket.exchange(-1));
    socket.u32SocketState.store(SOCKET_CLOSED);
}

// Dials the client once; true when connected. The wait ends early on a stop.
bool Dial(SCLServerParameters *b) {
    ConnectionSocket &socket = Socket(b, 0);
    int fd = socket.iSocket.load();
    tgt::stream::Connect state = tgt::stream::ConnectStart(fd, socket.ai8PeerIPAddress, socket.u16PeerPort);
    const u32 start = Now();
    const u32 bound = T0Ms(b, 0) ? T0Ms(b, 0) : kDefaultT0Ms;
    while (state == tgt::stream::Connect::kPending) {
        const u32 elapsed = tgt::tick::Elapsed(Now(), start);
        if (elapsed >= bound || TaskStopRequested(b) || Closing(b)) return false;
        u8 ready = 0;
        tgt::stream::WaitConnects(&fd, &ready, 1, b->iPhyWakeFd, bound - elapsed < kMaxWaitMs ? bound - elapsed : kMaxWaitMs);
        if (ready) state = tgt::stream::ConnectFinish(fd);
    }
    return state == tgt::stream::Connect::kDone;
}

// The greeting went out: the link task takes the connection.
void HandOver(SCLServerParameters *b) {
    ServerKalvorDataLink &l = Link(b, 0);
    i16 ignored = 0;
    eServerPhyClearBuffer(b, 0, &ignored);
    l.u32LinkUp.store(0);
    l.u32LinkState.store(SERVER_LINK_RECEIVE);
    Socket(b, 0).u32SocketState.store(SOCKET_CONNECTED);
    eServerLinkWake(b, 0);
}

void WakeConnectTask(void *context) { tgt::stream::WakeSignal(static_cast<SCLServerParameters *>(context)->iPhyWakeFd); }

}  // namespace

void ServerConnectTask(void *argument) {
    auto *b = static_cast<SCLServerParameters *>(argument);
    ServerSetTaskBlock(b);
    bool attempted = false;
    u32 lastAttempt = 0;
    while (!TaskStopRequested(b)) {
        if (Closing(b) || Socket(b, 0).u32SocketState.load() == SOCKET_CONNECTED) {
            WaitWake(b, kMaxWaitMs);
            continue;
        }
        const u32 now = Now();
        if (attempted && !tgt::tick::Reached(now, lastAttempt, kRetryMs)) {
            WaitWake(b, kRetryMs - tgt::tick::Elapsed(now, lastAttempt));
            continue;
        }
        attempted = true;
        lastAttempt = now;
        i16 value = 0;
        // A socket serves one attempt: a failed one is closed and the next
        // attempt binds port 2400 afresh.
        if (Socket(b, 0).iSocket.load() < 0 && OpenDialOutSocket(b, &value) != EC_NONE) continue;
        if (!Dial(b)) {
            CloseDialOutSocket(b);
            Link(b, 0).u32LinkState.store(SERVER_LINK_IDLE);
            continue;
        }
        if (TaskStopRequested(b) || Closing(b) || eServerSendGreeting(b, 0, &value) != EC_NONE) {
            CloseDialOutSocket(b);
            continue;
        }
        HandOver(b);
    }
    ServerSetTaskBlock(nullptr);
    AcceptTaskState(b).store(SERVER_TASK_STOPPED);
}

i16 eServerSendGreeting(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    i16 code;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
        std::memcpy(f.au8TransmitFrame, kServerGreeting, sizeof kServerGreeting);
        f.u16TransmitLength = sizeof kServerGreeting;
        const u32 boundMs = T1Ms(b, c) ? T1Ms(b, c) : 1000;
        code = tgt::stream::SendAll(Socket(b, c).iSocket.load(), b->iPhyWakeFd, f.au8TransmitFrame,
                                    sizeof kServerGreeting, boundMs, nullptr, nullptr, value);
    }
    if (code != EC_NONE) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    if (ServerDebugOptions(b) & DEBUG_OPTION_TX) {
        DebugRecord record;
        std::memset(&record, 0, sizeof record);
        record.u32DebugType = DEBUG_OPTION_TX;
        record.u16TxCount = sizeof kServerGreeting;
        std::memcpy(record.au8TxData, kServerGreeting, sizeof kServerGreeting);
        ServerDebugAddress(b, c, &record);
        i16 ignored = 0;
        eServerDebugMessage(b, &record, &ignored);
    }
    return EC_NONE;
}

i16 eServerPhyClientOpen(SCLServerParameters *b, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code != EC_NONE) return code;
    SetClosing(b, 0);
    // Bound now, so a local address or port that cannot be had fails the start.
    code = OpenDialOutSocket(b, value);
    if (code != EC_NONE) {
        std::printf("\r\n TgtOpenSocket failed");
        std::printf("\r\n error code %d errorvalue %d", code, *value);
        std::fflush(stdout);
    }
    i16 ignored = 0;
    TgtReleaseSemaphore(&frames->sFrameSemaphore, &ignored);
    return code;
}

i16 eServerPhyClientStartTask(SCLServerParameters *b, i16 *value) {
    return tgt::task::Start(AcceptTaskState(b), &b->u32AcceptTaskHandle, ServerConnectTask, b, value);
}

i16 eServerPhyClientClose(SCLServerParameters *b, i16 *) {
    if (!b->psSocketTable) return EC_NONE;
    SetClosing(b, 1);
    tgt::stream::WakeSignal(b->iPhyWakeFd);
    return EC_NONE;
}

i16 eServerPhyClientStopTask(SCLServerParameters *b, i16 *value) {
    const i16 code =
        tgt::task::Stop(AcceptTaskState(b), &b->u32AcceptTaskHandle, WakeConnectTask, b, kTaskStopBoundMs, value);
    if (code != EC_NONE) return code;
    // The socket of a dial that never connected is the stopper's now.
    if (b->psSocketTable && Socket(b, 0).u32SocketState.load() != SOCKET_CONNECTED) CloseDialOutSocket(b);
    return EC_NONE;
}
