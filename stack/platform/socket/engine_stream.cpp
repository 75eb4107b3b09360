// The engines' TCP streams on plain descriptors (see engine_stream.h).
#include "platform/socket/engine_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"
#include "platform/core/tick_span.h"

namespace tgt {
namespace {

std::atomic<SocketCallFailureHook> gSocketCallHook{nullptr};

}  // namespace

void SetSocketCallFailureHook(SocketCallFailureHook hook) { gSocketCallHook.store(hook); }

}  // namespace tgt

namespace tgt::stream {
namespace {

// The errno a test fakes for this call, or 0.
int Faked(SocketCall call) {
    const SocketCallFailureHook hook = gSocketCallHook.load(std::memory_order_relaxed);
    return hook ? hook(call) : 0;
}

// poll, recv and send as the system makes them, or failing with the errno
// a test fakes.
int Poll(pollfd *fds, nfds_t count, int timeoutMs) {
    if (const int err = Faked(SocketCall::kPoll)) {
        errno = err;
        return -1;
    }
    return poll(fds, count, timeoutMs);
}

ssize_t Recv(int fd, u8 *destination, u32 count) {
    if (const int err = Faked(SocketCall::kReceive)) {
        errno = err;
        return -1;
    }
    return recv(fd, destination, count, MSG_DONTWAIT);
}

ssize_t Send(int fd, const u8 *data, u32 length) {
    if (const int err = Faked(SocketCall::kSend)) {
        errno = err;
        return -1;
    }
    return send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

i16 ErrnoValue(int err) { return static_cast<i16>(err > 0 && err <= 32767 ? err : EIO); }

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

// Dotted text; empty is the any-address.
bool ToAddress(const char *text, u16 port, sockaddr_in *out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    u32 address = 0;
    if (!ParseLocalIPv4(text, &address)) return false;
    out->sin_addr.s_addr = htonl(address);
    return true;
}

// Keep-alive: first probe after 10 s idle, then one every second.
bool KeepAlive(int fd) {
    int on = 1, idle = 10, interval = 1;
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void WakeDrain(int wakeFd) {
    std::uint64_t count;
    ssize_t ignored = read(wakeFd, &count, sizeof count);
    (void)ignored;
}

i16 CloseAndFail(int fd, i16 code, int err, i16 *value) {
    *value = ErrnoValue(err);
    close(fd);
    return code;
}

}  // namespace

int WakeCreate() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void WakeClose(int wakeFd) {
    if (wakeFd >= 0) close(wakeFd);
}

void WakeSignal(int wakeFd) {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
}

i16 OpenDialOut(const char *localAddress, int *fd, i16 *value) { return OpenDialOutFrom(localAddress, 0, fd, value); }

i16 OpenDialOutFrom(const char *localAddress, u16 localPort, int *fd, i16 *value) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *value = ErrnoValue(errno);
        return EC_SOCKET_CREATE;
    }
    if (!KeepAlive(s)) return CloseAndFail(s, EC_SOCKET_KEEP_ALIVE, errno, value);
    NoDelay(s);
    if (localPort != 0) {
        int on = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return CloseAndFail(s, EC_SOCKET_CREATE, errno, value);
    }
    sockaddr_in local;
    if (!ToAddress(localAddress, localPort, &local)) {
        close(s);
        *value = EV_INVALID_VALUE;
        return EC_SOCKET_BIND;
    }
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return CloseAndFail(s, EC_SOCKET_BIND, errno, value);
    *fd = s;
    *value = 0;
    return 0;
}

i16 OpenListener(const char *address, u16 port, int backlog, int *fd, i16 *value) {
    sockaddr_in local;
    if (!ToAddress(address, port, &local)) {
        *value = EV_INVALID_VALUE;
        return EC_SOCKET_BIND;
    }
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *value = ErrnoValue(errno);
        return EC_SOCKET_CREATE;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return CloseAndFail(s, EC_SOCKET_CREATE, errno, value);
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return CloseAndFail(s, EC_SOCKET_BIND, errno, value);
    if (listen(s, backlog) != 0) return CloseAndFail(s, EC_SOCKET_LISTEN, errno, value);
    *fd = s;
    *value = 0;
    return 0;
}

void Close(int fd) {
    if (fd >= 0) close(fd);
}

void Shutdown(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void ShutdownWrite(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

void LingerBeforeClose(int fd, u32 boundMs) {
    if (fd < 0) return;
    // The peer's TCP holding our octets is not enough: a peer that closes on
    // a failed send without reading would lose them to the reset our close
    // sends if it still sends. Its own close, after it read our FIN, shows
    // it read what came before.
    // The clock poll waits by, not the tick count: a tick that stands still
    // must not hold the close.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    u8 dropped[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (Poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (p.revents & (POLLIN | POLLRDHUP)) {
            // Drains what came before the peer's FIN, then sees its end.
            const ssize_t n = Recv(fd, dropped, sizeof dropped);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return;
        }
    }
}

Connect ConnectStart(int fd, const char *address, u16 port) {
    sockaddr_in remote;
    if (!ToAddress(address, port, &remote) || port == 0) return Connect::kFailed;
    if (fd < 0) return Connect::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0) return Connect::kDone;
    return errno == EINPROGRESS || errno == EALREADY || errno == EINTR ? Connect::kPending : Connect::kFailed;
}

Connect ConnectFinish(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Connect::kFailed;
    if (err == EINPROGRESS || err == EALREADY) return Connect::kPending;
    return err == 0 ? Connect::kDone : Connect::kFailed;
}

void WaitConnects(const int *fds, u8 *ready, int count, int wakeFd, u32 timeoutMs) {
    // Few connections dial at the same time; a small fixed batch keeps this
    // allocation-free. Longer lists are waited on in turns by the caller.
    constexpr int kBatch = 64;
    pollfd p[kBatch + 1];
    const int n = count < kBatch ? count : kBatch;
    for (int i = 0; i < n; ++i) {
        p[i].fd = fds[i];
        p[i].events = POLLOUT;
        p[i].revents = 0;
        ready[i] = 0;
    }
    for (int i = n; i < count; ++i) ready[i] = 0;
    p[n].fd = wakeFd;
    p[n].events = POLLIN;
    p[n].revents = 0;
    const int rc = Poll(p, static_cast<nfds_t>(n + 1), static_cast<int>(timeoutMs));
    if (rc <= 0) return;
    for (int i = 0; i < n; ++i) ready[i] = (p[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    if (p[n].revents & POLLIN) WakeDrain(wakeFd);
}

void WaitAccept(int listenFd, int wakeFd, bool watchListener, u32 waitMs) {
    pollfd p[2] = {{wakeFd, POLLIN, 0}, {watchListener ? listenFd : -1, POLLIN, 0}};
    if (Poll(p, 2, static_cast<int>(waitMs)) <= 0) return;
    if (p[0].revents & POLLIN) WakeDrain(wakeFd);
}

void WaitListeners(const int *listenFds, u8 *ready, int count, int wakeFd, u32 waitMs) {
    constexpr int kBatch = 16;
    pollfd p[kBatch + 1];
    const int n = count < kBatch ? count : kBatch;
    for (int i = 0; i < count; ++i) ready[i] = 0;
    for (int i = 0; i < n; ++i) p[i] = {listenFds[i], POLLIN, 0};
    p[n] = {wakeFd, POLLIN, 0};
    if (Poll(p, static_cast<nfds_t>(n + 1), static_cast<int>(waitMs)) <= 0) return;
    // A listener in error counts as ready too: its accept fails, and the
    // caller learns of it instead of waiting on a descriptor that never settles.
    for (int i = 0; i < n; ++i) ready[i] = (p[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (p[n].revents & POLLIN) WakeDrain(wakeFd);
}

bool ParseIPv4(const char *text, u32 *address) {
    u32 result = 0;
    int i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text[i] != '.') return false;
            ++i;
        }
        const int first = i;
        u32 number = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            number = number * 10 + static_cast<u32>(text[i] - '0');
            ++i;
            if (i - first > 3 || number > 255) return false;
        }
        // "010" is 8 to some readers and 10 to others.
        if (i == first || (i - first > 1 && text[first] == '0')) return false;
        result = (result << 8) | number;
    }
    // At most 15 characters came before: a 16-octet field reads no further.
    if (text[i] != '\0') return false;
    if (address) *address = result;
    return true;
}

bool ParseHostIPv4(const char *text, u32 *address) {
    u32 parsed = 0;
    if (!ParseIPv4(text, &parsed)) return false;
    const u32 first = parsed >> 24;
    if (parsed != 0 && (first == 0 || first >= 224)) return false;
    if (address) *address = parsed;
    return true;
}

bool ParseLocalHostIPv4(const char *text, u32 *address) {
    return text[0] == '\0' ? ParseLocalIPv4(text, address) : ParseHostIPv4(text, address);
}

bool ParseLocalIPv4(const char *text, u32 *address) {
    if (text[0] != '\0') return ParseIPv4(text, address);
    if (address) *address = INADDR_ANY;
    return true;
}

int Accept(int listenFd, char *address16, u16 *port) {
    if (listenFd < 0) return -1;
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (const int err = Faked(SocketCall::kAccept)) {
        errno = err;
        return -1;
    }
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // As the dial-out sockets, but a failure here leaves the connection as it is.
    KeepAlive(fd);
    NoDelay(fd);
    std::memset(address16, 0, 16);
    if (!inet_ntop(AF_INET, &peer.sin_addr, address16, 16)) address16[0] = '\0';
    *port = ntohs(peer.sin_port);
    return fd;
}

i16 Receive(int fd, int wakeFd, u8 *destination, u32 count, u32 waitMs, u32 *received, i16 *value,
            bool waitFirst) {
    *received = 0;
    *value = 0;
    if (fd < 0) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_RECEIVE;
    }
    // Whatever is already waiting is read without a poll.
    ssize_t n = -1;
    if (count && waitFirst) {
        errno = EAGAIN;
    } else if (count) {
        n = Recv(fd, destination, count);
    }
    if (n < 0 && count && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int rc = Poll(p, 2, static_cast<int>(waitMs));
        if (rc < 0) return errno == EINTR ? 0 : (*value = ErrnoValue(errno), EC_SOCKET_RECEIVE);
        if (p[1].revents & POLLIN) WakeDrain(wakeFd);
        if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP))) return 0;
        n = Recv(fd, destination, count);
    }
    if (n > 0) {
        *received = static_cast<u32>(n);
        return 0;
    }
    if (n == 0 && count) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_RECEIVE;
    }
    if (!count || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *value = ConnectionLost(errno) ? static_cast<i16>(EV_SOCKET_CONNECTION_CLOSED) : ErrnoValue(errno);
    return EC_SOCKET_RECEIVE;
}

bool WaitBroken(int fd, int wakeFd, u32 waitMs) {
    // Not the data (POLLIN): the peer's close (its FIN, POLLRDHUP), an
    // error and a hang-up, which poll reports unasked.
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
    if (Poll(p, 2, static_cast<int>(waitMs)) <= 0) return false;
    if (p[1].revents & POLLIN) WakeDrain(wakeFd);
    return (p[0].revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

i16 SendAll(int fd, int wakeFd, const u8 *data, u32 length, u32 boundMs, SendAbandoned abandoned, void *context,
            i16 *value) {
    *value = 0;
    if (fd < 0) {
        *value = EV_SOCKET_CONNECTION_CLOSED;
        return EC_SOCKET_SEND;
    }
    const u32 start = TgtGetTickCount();
    u32 sent = 0;
    bool wakePending = false;
    while (sent < length) {
        const ssize_t n = Send(fd, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const u32 elapsed = tgt::tick::Elapsed(TgtGetTickCount(), start);
            if (elapsed >= boundMs || (abandoned && abandoned(context))) {
                *value = EV_SOCKET_CONNECTION_CLOSED;
                return EC_SOCKET_SEND;
            }
            // Once the wake-up is pending it is left out and the wait goes on
            // in short slices, still asking whether the send is abandoned.
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int watched = wakePending ? 1 : 2;
            const u32 slice = wakePending ? std::min<u32>(boundMs - elapsed, 10) : boundMs - elapsed;
            Poll(p, watched, static_cast<int>(slice));
            if (watched == 2 && (p[1].revents & POLLIN)) wakePending = true;
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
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

}  // namespace tgt::stream
