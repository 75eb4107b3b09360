// Accept task of listen mode: one thread per client object in listen mode.
//
// Threads: the accept task owns the listening socket and the sockets of free
// slots; it places each server that connects into the first free slot (in
// configuration order, whatever the server's address), writes the slot's
// address and port while no link task uses the slot, and starts the slot's
// link task (after joining the one that ended there). The link task then
// owns the socket until the connection ends, closes it and frees the slot.
// A slot is free when its socket is not connected, its link is not up and
// its link task has ended. The task sleeps on the listening socket and the
// engine's wake-up descriptor, never in a fixed short loop.
#include <cerrno>
#include <cstring>

#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/link/listen.h"
#include "client/link/transport_socket.h"

using namespace clink;

namespace {

constexpr u32 kMaxWaitMs = 5000;  // bounds any missed wake-up
constexpr u32 kEndingWaitMs = 5;  // a slot's link task is on its way out
constexpr u32 kAcceptRetryMs = 100;  // a waiting server that could not be taken

bool StopRequested(SCLClientParameters *b) { return ConnectTaskState(b).load() == TASK_STOP_REQUESTED; }

enum class Slots { kFree, kAllConnected, kEnding };

// The first free slot, or why there is none.
Slots Survey(SCLClientParameters *b, u16 *slot) {
    bool allConnected = true;
    for (u16 c = 0; c < ConnectionCount(b); ++c) {
        if (Socket(b, c).u32SocketState.load() == SOCKET_CONNECTED) continue;
        allConnected = false;
        const u32 task = LinkTaskState(b, c).load();
        if ((task != TASK_NONE && task != TASK_STOPPED) || ConnectionUp(b, c).load() != 0) continue;
        *slot = c;
        return Slots::kFree;
    }
    return allConnected ? Slots::kAllConnected : Slots::kEnding;
}

// Runs the accepted server over slot c.
void Place(SCLClientParameters *b, u16 c, int fd, const char *address, u16 port) {
    ConnectionSocket &s = Socket(b, c);
    KalvorDataLink &l = Link(b, c);
    if (LinkTaskState(b, c).load() == TASK_STOPPED) {
        // The previous link task of the slot has ended: join it first.
        i16 ignored = 0;
        ClientStopTask(LinkTaskState(b, c), &b->psLinkTaskOperParam[c], b, c, nullptr, &ignored);
    }
    transport::CloseConnectionSocket(b, c);
    s.iSocket.store(fd);
    std::memcpy(s.ai8SocketIPAddress, address, 16);
    s.u16SocketPortNumber = port;
    std::memcpy(s.ai8PeerIPAddress, address, 16);
    s.u16PeerPort = port;
    // From here on the connection is known by the server that connected: in
    // the status callback, the updates and the commands' address lookup.
    ClientServerSetAddress(b, c, address, port);
    ConnectionUp(b, c).store(0);
    l.u8ResetRequested.store(0);
    l.u32LinkState.store(LINK_INIT);
    s.u32SocketState.store(SOCKET_CONNECTED);
    i16 value = 0;
    if (eClientLinkTaskCreate(b, c, &value) != 0) {
        s.u32SocketState.store(SOCKET_CLOSED);
        transport::CloseConnectionSocket(b, c);
    }
}

}  // namespace

void ClientAcceptTask(void *argument) {
    auto *b = static_cast<SCLClientParameters *>(argument);
    ConnectionSocket *listener = b->sClEthernet.psTCPServerSockParm;
    const int wakeFd = b->sClEthernet.iConnectWakeFd;
    while (!StopRequested(b)) {
        if (Closing(b)) {
            listen_socket::Wait(listener, wakeFd, false, kMaxWaitMs);
            continue;
        }
        u16 slot = 0;
        switch (Survey(b, &slot)) {
        case Slots::kAllConnected:
            // Nothing is accepted: a waiting server stays in the backlog
            // until a link task ends (which wakes this task).
            listen_socket::Wait(listener, wakeFd, false, kMaxWaitMs);
            continue;
        case Slots::kEnding:
            listen_socket::Wait(listener, wakeFd, false, kEndingWaitMs);
            continue;
        case Slots::kFree:
            break;
        }
        char address[16];
        u16 port = 0;
        int error = 0;
        const int fd = listen_socket::Accept(listener, address, &port, &error);
        if (fd < 0) {
            // Nothing waiting: sleep on the listener. A server waiting that
            // cannot be taken now (no descriptor or memory left) keeps the
            // listener ready: it is tried again after a pause, not in a
            // loop.
            const bool none = error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED;
            listen_socket::Wait(listener, wakeFd, none, none ? kMaxWaitMs : kAcceptRetryMs);
            continue;
        }
        if (Closing(b) || StopRequested(b)) {
            listen_socket::CloseAccepted(fd);
            continue;
        }
        Place(b, slot, fd, address, port);
    }
    listen_socket::Close(listener);
    ConnectTaskState(b).store(TASK_STOPPED);
}

i16 eClientPhyServerStartTask(SCLClientParameters *b, i16 *value) {
    return ClientStartTask(ConnectTaskState(b), &b->sClientDatalinkConnectTaskOperParam, ClientAcceptTask, b, value);
}

namespace {
void WakeAcceptTask(SCLClientParameters *b, u16) { transport::Wake(b->sClEthernet.iConnectWakeFd); }
}  // namespace

i16 eClientPhyServerStopTask(SCLClientParameters *b, i16 *value) {
    return ClientStopTask(ConnectTaskState(b), &b->sClientDatalinkConnectTaskOperParam, b, 0, WakeAcceptTask, value);
}
