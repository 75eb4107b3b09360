// Listen mode: the listeners of every connection (a primary one and, with
// redundancy, a second one) and the accept task that hands each client whose
// address passes the connection's filter to the connection's link task.
//
// Threads: the accept task waits on the listeners of the connections that
// serve no client and on the transport's wake-up. It writes a connection's
// socket record and the link record's listener address only while the
// connection has no connected socket, then marks it connected and wakes the
// link task, which owns the socket from then on. A client of a busy
// connection is not accepted: it waits in the listener's backlog until the
// link task frees the connection (and wakes this task). The listeners are
// opened and closed by the life-cycle call while the task does not run.
#include <cstdio>
#include <cstring>

#include "platform/core/engine_task.h"
#include "platform/socket/engine_stream.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u32 kMaxWaitMs = 1000;     // bounds any missed wake-up
constexpr u32 kTaskStopBoundMs = 20000;
constexpr u32 kErrorPauseMs = 10;
constexpr u16 kMaxListeners = 10;    // 5 connections, each with a redundant listener

bool TaskStopRequested(SCLServerParameters *b) { return AcceptTaskState(b).load() == SERVER_TASK_STOP_REQUESTED; }

bool Busy(SCLServerParameters *b, u16 c) { return Socket(b, c).u32SocketState.load() == SOCKET_CONNECTED; }

// The client filter: "0.0.0.0" takes any client, else only the client whose
// address is the configured one. The load refused any other text; one that
// got here all the same would take nobody.
bool ClientAllowed(const char *configured, const char *peer) {
    u32 wanted = 0, actual = 0;
    if (!tgt::stream::ParseIPv4(configured, &wanted)) return false;
    if (wanted == 0) return true;
    return tgt::stream::ParseIPv4(peer, &actual) && actual == wanted;
}

void CopyText(char (&to)[16], const char *from) {
    std::memcpy(to, from, 15);
    to[15] = '\0';
}

// Hands the accepted client over to connection c's link task.
void Take(SCLServerParameters *b, u16 c, const ConnectionSocket &listener, int fd, const char *address, u16 port) {
    ConnectionSocket &socket = Socket(b, c);
    ServerKalvorDataLink &l = Link(b, c);
    socket.iSocket.store(fd);
    CopyText(socket.ai8PeerIPAddress, address);
    socket.u16PeerPort = port;
    CopyText(socket.ai8SocketIPAddress, listener.ai8SocketIPAddress);
    socket.u16SocketPortNumber = listener.u16SocketPortNumber;
    l.u16LocalPort = listener.u16SocketPortNumber;
    CopyText(l.ai8LocalIPAddress, listener.ai8SocketIPAddress);
    i16 ignored = 0;
    eServerPhyClearBuffer(b, c, &ignored);
    l.u32LinkState.store(SERVER_LINK_RECEIVE);
    socket.u32SocketState.store(SOCKET_CONNECTED);
    eServerLinkWake(b, c);
}

struct Watched {
    u16 connection;
    bool redundant;
};

// One wait on the free connections' listeners, then the clients that came.
void AcceptPass(SCLServerParameters *b) {
    int fds[kMaxListeners];
    Watched watched[kMaxListeners];
    u8 ready[kMaxListeners];
    int n = 0;
    for (u16 c = 0; c < ConnectionCount(b) && n + 2 <= kMaxListeners; ++c) {
        if (Busy(b, c)) continue;
        fds[n] = Primary(b, c).iSocket.load();
        watched[n++] = {c, false};
        if (Settings(b, c).u8Redundancy == 1) {
            fds[n] = Redundant(b, c).iSocket.load();
            watched[n++] = {c, true};
        }
    }
    tgt::stream::WaitListeners(fds, ready, n, b->iPhyWakeFd, kMaxWaitMs);
    bool readyButNothing = false;
    for (int i = 0; i < n; ++i) {
        if (!ready[i] || TaskStopRequested(b) || Closing(b)) continue;
        const u16 c = watched[i].connection;
        // The primary listener first; a client on the other one of a
        // connection taken just now waits for the connection to be free.
        if (Busy(b, c)) continue;
        const ConnectionSocket &listener = watched[i].redundant ? Redundant(b, c) : Primary(b, c);
        char address[16];
        u16 port = 0;
        const int fd = tgt::stream::Accept(listener.iSocket.load(), address, &port);
        if (fd < 0) {
            readyButNothing = true;
            continue;
        }
        const ServerConnectionSettings &s = Settings(b, c);
        const char *filter = watched[i].redundant ? s.ai8RedundantClientIPAddress : s.ai8ClientIPAddress;
        if (ClientAllowed(filter, address)) {
            Take(b, c, listener, fd, address, port);
        } else {
            tgt::stream::Close(fd);
            Link(b, c).u32LinkState.store(SERVER_LINK_IDLE);
        }
    }
    // A listener that reports readiness but yields nothing (a client gone
    // before it was taken, a listener in error) is not polled in a tight loop.
    if (readyButNothing) tgt::stream::WaitListeners(nullptr, nullptr, 0, b->iPhyWakeFd, kErrorPauseMs);
}

i16 OpenListener(ConnectionSocket &listener, i16 *value) {
    listener.u32SocketState.store(SOCKET_NONE);
    int fd = -1;
    const i16 code = tgt::stream::OpenListener(listener.ai8SocketIPAddress, listener.u16SocketPortNumber, 1, &fd, value);
    if (code != EC_NONE) return code;
    listener.iSocket.store(fd);
    listener.u32SocketState.store(SOCKET_OPEN);
    return EC_NONE;
}

void CloseListener(ConnectionSocket &listener) {
    tgt::stream::Close(listener.iSocket.exchange(-1));
    listener.u32SocketState.store(SOCKET_CLOSED);
}

void WakeAcceptTask(void *context) { tgt::stream::WakeSignal(static_cast<SCLServerParameters *>(context)->iPhyWakeFd); }

}  // namespace

void ServerAcceptTask(void *argument) {
    auto *b = static_cast<SCLServerParameters *>(argument);
    ServerSetTaskBlock(b);
    while (!TaskStopRequested(b)) {
        if (Closing(b)) {
            tgt::stream::WaitListeners(nullptr, nullptr, 0, b->iPhyWakeFd, kMaxWaitMs);
            continue;
        }
        AcceptPass(b);
    }
    ServerSetTaskBlock(nullptr);
    AcceptTaskState(b).store(SERVER_TASK_STOPPED);
}

i16 eServerPhyOpen(SCLServerParameters *b, i16 *value) {
    FrameBuffer *frames = b->psFrameBuffer;
    i16 code = TgtGetSemaphore(&frames->sFrameSemaphore, value);
    if (code != EC_NONE) return code;
    SetClosing(b, 0);
    for (u16 c = 0; c < ConnectionCount(b) && code == EC_NONE; ++c) {
        code = OpenListener(Primary(b, c), value);
        if (code == EC_NONE && Settings(b, c).u8Redundancy == 1) code = OpenListener(Redundant(b, c), value);
        if (code != EC_NONE) {
            std::printf("\r\n TgtOpenSocket failed");
            std::printf("\r\n error code %d errorvalue %d", code, *value);
            std::fflush(stdout);
        }
    }
    i16 ignored = 0;
    TgtReleaseSemaphore(&frames->sFrameSemaphore, &ignored);
    return code;
}

i16 eServerPhyStartTask(SCLServerParameters *b, i16 *value) {
    return tgt::task::Start(AcceptTaskState(b), &b->u32AcceptTaskHandle, ServerAcceptTask, b, value);
}

i16 eServerPhyClose(SCLServerParameters *b, i16 *) {
    if (!b->psSocketTable) return EC_NONE;
    // From here on no client is taken. Connected sockets stay with their link
    // tasks, which close them as they end.
    SetClosing(b, 1);
    tgt::stream::WakeSignal(b->iPhyWakeFd);
    return EC_NONE;
}

i16 eServerPhyStopTask(SCLServerParameters *b, i16 *value) {
    const i16 code =
        tgt::task::Stop(AcceptTaskState(b), &b->u32AcceptTaskHandle, WakeAcceptTask, b, kTaskStopBoundMs, value);
    if (code != EC_NONE) return code;
    // Nobody waits on the listeners any more. A client that was waiting in
    // a backlog finds its connection refused.
    for (u16 c = 0; b->psPrimaryListeners && c < b->u16SocketRecordCount; ++c) {
        CloseListener(Primary(b, c));
        CloseListener(Redundant(b, c));
    }
    return EC_NONE;
}
