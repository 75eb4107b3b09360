// The socket calls of listen mode: the listening socket, the wait for a
// server or a wake-up, and the accept of one server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "client/listen.h"

namespace listen_socket {
namespace {

// Turns an errno into a value field. A number from 1 to 32767 passes through; zero, negative or
// larger numbers become EIO, so a failure never reports 0.
i16 ErrnoValue(int err) { return static_cast<i16>(err > 0 && err <= 32767 ? err : EIO); }

// Builds an IPv4 address for port. Returns false when the text is not a dotted IPv4 address.
bool ToAddress(const char *text, u16 port, sockaddr_in *out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // Takes at most 15 octets and terminates them, so the text needs no terminator but must have
    // 15 readable octets.
    char copy[16];
    std::memcpy(copy, text, 15);
    copy[15] = '\0';
    // An empty address listens on every local interface.
    if (copy[0] == '\0') {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, copy, &out->sin_addr) == 1;
}

}  // namespace

i16 Open(ConnectionSocket *listener, i16 *value) {
    sockaddr_in local;
    if (!ToAddress(listener->ai8SocketIPAddress, listener->u16SocketPortNumber, &local)) {
        *value = EV_INVALID_VALUE;
        return EC_SOCKET_BIND;
    }
    // Non-blocking, so Accept returns -1 at once instead of blocking when no server is queued.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *value = ErrnoValue(errno);
        return EC_SOCKET_CREATE;
    }
    int on = 1;
    // SO_REUSEADDR lets a restart bind the port while earlier connections on it are still in
    // TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        *value = ErrnoValue(errno);
        close(fd);
        return EC_SOCKET_CREATE;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        *value = ErrnoValue(errno);
        close(fd);
        return EC_SOCKET_BIND;
    }
    if (listen(fd, 1) != 0) {
        *value = ErrnoValue(errno);
        close(fd);
        return EC_SOCKET_LISTEN;
    }
    // Stored only after every step succeeded. Each earlier failure closes its own descriptor and
    // leaves iSocket as it was.
    listener->iSocket.store(fd);
    *value = 0;
    return 0;
}

void Close(ConnectionSocket *listener) {
    // exchange(-1) makes a second Close, or a Close after a failed Open, do nothing.
    const int fd = listener->iSocket.exchange(-1);
    if (fd >= 0) close(fd);
}

// Returns on a wake-up, a queued server (watched only when accept is true), the timeout or a poll
// error. The caller tells these apart by trying Accept.
void Wait(const ConnectionSocket *listener, int wakeFd, bool accept, u32 waitMs) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {accept ? listener->iSocket.load() : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(waitMs)) <= 0) return;
    // Reads the wake descriptor's count so the same wake-up does not end the next wait at once.
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        ssize_t ignored = read(wakeFd, &count, sizeof count);
        (void)ignored;
    }
}

int Accept(const ConnectionSocket *listener, char *address16, u16 *port) {
    const int listenFd = listener->iSocket.load();
    if (listenFd < 0) return -1;
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // -1 covers both a closed listener and an empty accept queue.
    if (fd < 0) return -1;
    // As the dial-out sockets: keep-alive (first probe after 10 s, then every
    // second) and no delay for small frames.
    int on = 1, idle = 10, interval = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Zeroed first so the 16-octet text is always terminated; it is left empty if conversion
    // fails.
    std::memset(address16, 0, 16);
    if (!inet_ntop(AF_INET, &peer.sin_addr, address16, 16)) address16[0] = '\0';
    *port = ntohs(peer.sin_port);
    return fd;
}

void CloseAccepted(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace listen_socket
