/*
 * Carries each client connection's bytes over a non-blocking IPv4 TCP socket, whose descriptor
 * sits in an atomic of the connection's socket record so that other threads can shut it down or
 * see it closed (-1). A connection opens and binds its socket, starts a connect with ConnectStart,
 * then completes it through WaitConnects and ConnectFinish; after that it reads with Receive and
 * writes with Send. Each link task owns an eventfd wake descriptor: Wake adds to its counter, and
 * the waits in WaitConnects and Receive return when it becomes readable and drain it. Failures
 * return an error code plus a value that is either an errno or EV_SOCKET_CONNECTION_CLOSED.
 */
#include "client/transport_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/link_access.h"

using namespace clink;

namespace transport {
namespace {

// The value is an i16, so an errno outside 1..32767 (0 included) is reported as EIO.
i16 ErrnoValue(int err) { return static_cast<i16>(err > 0 && err <= 32767 ? err : EIO); }

// The errno values that mean the peer or the path is gone; Receive and Send report them as
// EV_SOCKET_CONNECTION_CLOSED instead of the raw errno.
bool ConnectionLost(int err) {
    switch (err) {
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENETRESET:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

bool ToAddress(const char *text, u16 port, sockaddr_in *out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    char copy[16];
    std::memcpy(copy, text, 15);
    copy[15] = '\0';
    if (copy[0] == '\0') {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, copy, &out->sin_addr) == 1;
}

}  // namespace

// Non-blocking, so neither Wake nor DrainWake can block on a full or an empty counter.
int CreateWake() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void CloseWake(int fd) {
    if (fd >= 0) close(fd);
}

// Each write adds 1 to the counter, so several wakes before one drain become a single readable
// event.
void Wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
}

// One read resets the eventfd counter to zero, however many wakes built it up.
static void DrainWake(int fd) {
    uint64_t count;
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
}

// The descriptor is stored in the record only after keep-alive and bind succeed; on any failure it
// is closed, and the record keeps its previous value.
i16 OpenConnectionSocket(SCLClientParameters *b, u16 c, i16 *value) {
    ConnectionSocket &s = Socket(b, c);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *value = ErrnoValue(errno);
        return EC_SOCKET_CREATE;
    }
    // Keep-alive as the platform sets it: first probe after 10 s, then every second.
    int on = 1, idle = 10, interval = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
        *value = ErrnoValue(errno);
        close(fd);
        return EC_SOCKET_KEEP_ALIVE;
    }
    // Each frame leaves at once instead of waiting to coalesce; unlike keep-alive, a failure here
    // is not an error.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local;
    // Port 0 lets the system choose the local port; only the local address is fixed.
    if (!ToAddress(b->psClientConfig->ai8LocalIPAddress, 0, &local)) {
        *value = EV_INVALID_VALUE;
        close(fd);
        return EC_SOCKET_BIND;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        *value = ErrnoValue(errno);
        close(fd);
        return EC_SOCKET_BIND;
    }
    s.iSocket.store(fd);
    *value = 0;
    return 0;
}

// The exchange to -1 lets only one caller get the descriptor, so it is closed once.
void CloseConnectionSocket(SCLClientParameters *b, u16 c) {
    const int fd = Socket(b, c).iSocket.exchange(-1);
    if (fd >= 0) close(fd);
}

// Shutdown ends a poll or recv blocked on another thread while the descriptor stays open; closing
// it is left to CloseConnectionSocket.
void ShutdownConnectionSocket(SCLClientParameters *b, u16 c) {
    const int fd = Socket(b, c).iSocket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

Connect ConnectStart(SCLClientParameters *b, u16 c) {
    ConnectionSocket &s = Socket(b, c);
    sockaddr_in remote;
    if (!ToAddress(s.ai8SocketIPAddress, s.u16SocketPortNumber, &remote) || s.u16SocketPortNumber == 0)
        return Connect::kFailed;
    const int fd = s.iSocket.load();
    if (fd < 0) return Connect::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0) return Connect::kDone;
    // On a non-blocking socket, EINPROGRESS, EALREADY and EINTR mean the attempt goes on in the
    // background.
    return errno == EINPROGRESS || errno == EALREADY || errno == EINTR ? Connect::kPending : Connect::kFailed;
}

Connect ConnectFinish(SCLClientParameters *b, u16 c) {
    const int fd = Socket(b, c).iSocket.load();
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR returns the connect's pending error: 0 is reported as done.
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Connect::kFailed;
    if (err == EINPROGRESS || err == EALREADY) return Connect::kPending;
    return err == 0 ? Connect::kDone : Connect::kFailed;
}

void WaitConnects(SCLClientParameters *b, const u16 *connections, u8 *ready, int count, int wakeFd, u32 timeoutMs) {
    // Few connections dial at the same time; a small fixed batch keeps this
    // allocation-free. Longer lists are waited on in turns by the caller.
    constexpr int kBatch = 64;
    pollfd fds[kBatch + 1];
    // Only the first 64 connections are polled; ready stays 0 for the rest. The wake descriptor
    // takes slot n.
    const int n = count < kBatch ? count : kBatch;
    for (int i = 0; i < n; ++i) {
        fds[i].fd = Socket(b, connections[i]).iSocket.load();
        fds[i].events = POLLOUT;
        fds[i].revents = 0;
        ready[i] = 0;
    }
    for (int i = n; i < count; ++i) ready[i] = 0;
    fds[n].fd = wakeFd;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    const int rc = poll(fds, static_cast<nfds_t>(n + 1), static_cast<int>(timeoutMs));
    // A timeout or a poll error leaves every ready flag at 0.
    if (rc <= 0) return;
    // Errors and hang-ups count as ready, so that ConnectFinish can report the failure.
    for (int i = 0; i < n; ++i) ready[i] = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    if (fds[n].revents & POLLIN) DrainWake(wakeFd);
}

// With count 0 no recv is made: n is -1, the poll is skipped, and the return is 0 with nothing
// received.
i16 Receive(SCLClientParameters *b, u16 c, u8 *destination, u32 count, u32 waitMs, u32 *received, i16 *value) {
    *received = 0;
    *value = 0;
    const int fd = Socket(b, c).iSocket.load();
    const int wakeFd = Link(b, c).iWakeFd;
    if (fd < 0) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_RECEIVE;
    }
    // Whatever is already waiting is read without a poll.
    ssize_t n = count ? recv(fd, destination, count, MSG_DONTWAIT) : -1;
    if (n < 0 && count && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int rc = poll(fds, 2, static_cast<int>(waitMs));
        // An interrupted poll counts as an empty wait, not as an error.
        if (rc < 0) return errno == EINTR ? 0 : (*value = ErrnoValue(errno), EC_SOCKET_RECEIVE);
        if (fds[1].revents & POLLIN) DrainWake(wakeFd);
        // Woken or timed out without data on the socket: 0 is returned with received 0.
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) return 0;
        n = recv(fd, destination, count, MSG_DONTWAIT);
    }
    if (n > 0) {
        *received = static_cast<u32>(n);
        return 0;
    }
    // recv returning 0 for a nonzero count means the peer closed the stream in order.
    if (n == 0 && count) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_RECEIVE;
    }
    // The second recv can still find nothing after the poll; that is treated as an empty read.
    if (!count || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *value = ConnectionLost(errno) ? static_cast<i16>(EV_SOCKET_CONNECTION_CLOSED) : ErrnoValue(errno);
    return EC_SOCKET_RECEIVE;
}

i16 Send(SCLClientParameters *b, u16 c, const u8 *data, u32 length, i16 *value) {
    *value = 0;
    const int fd = Socket(b, c).iSocket.load();
    if (fd < 0) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    // A peer that takes nothing for t1 has lost the link anyway.
    const u32 boundMs = T1Ms(b, c) ? T1Ms(b, c) : 1000;
    const u32 start = ClientNow();
    u32 sent = 0;
    bool wakePending = false;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const u32 elapsed = ClientNow() - start;
            if (elapsed >= boundMs) {
                // Part of the frame may be on the wire: the stream is torn.
                *value = EV_SOCKET_CONNECTION_CLOSED;
                return EC_SOCKET_SEND;
            }
            KalvorDataLink &l = Link(b, c);
            if (Closing(b) || l.u8ResetRequested.load()) {
                *value = EV_SOCKET_CONNECTION_CLOSED;
                return EC_SOCKET_SEND;
            }
            // The wake descriptor belongs to the link task: a sender only
            // looks at it and never drains it, so the link task's wake-up is
            // not lost. Once it is pending it is left out and the wait goes
            // on in short slices, still noticing a stop or reset.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {l.iWakeFd, POLLIN, 0}};
            const int watched = wakePending ? 1 : 2;
            // For example, with boundMs 1000 and elapsed 995, the slice is min(5, 10) = 5 ms. The
            // poll's result is not checked; the loop simply retries send.
            const u32 slice = wakePending ? std::min<u32>(boundMs - elapsed, 10) : boundMs - elapsed;
            poll(fds, watched, static_cast<int>(slice));
            if (watched == 2 && (fds[1].revents & POLLIN)) wakePending = true;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                *value = EV_SOCKET_CONNECTION_CLOSED;
                return EC_SOCKET_SEND;
            }
            continue;
        }
        *value = (n == 0 || ConnectionLost(errno)) ? static_cast<i16>(EV_SOCKET_CONNECTION_CLOSED) : ErrnoValue(errno);
        return EC_SOCKET_SEND;
    }
    return 0;
}

// address16 must hold 16 bytes: 15 are copied from the record and the last is the terminator.
void PeerOf(SCLClientParameters *b, u16 c, u16 *port, char *address16) {
    const ClientServerRecord &server = Server(b, c);
    *port = server.u16ServerPort;
    std::memcpy(address16, server.ai8ServerIPAddress, 15);
    address16[15] = '\0';
}

}  // namespace transport
