// Loopback sockets and a client connection's settings for the benches'
// peers on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kalvor/kalvor.h"

namespace bench {

// A listener on 127.0.0.1 at a port the system picks (written to *port);
// extra socket flags such as SOCK_NONBLOCK. -1 when it could not listen.
inline int ListenLoopback(u16 *port, int backlog = 4, int flags = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A port of 127.0.0.1 free a moment ago, for a program that listens on it
// itself; 0 when none could be had.
inline u16 FreeLoopbackPort() {
    u16 port = 0;
    const int fd = ListenLoopback(&port);
    if (fd < 0) return 0;
    close(fd);
    return port;
}

// count ports of 127.0.0.1 free a moment ago, all different: each is held
// until all are had, since a port let go may be picked again at once. A 0
// where none could be had.
inline std::vector<u16> FreeLoopbackPorts(int count) {
    std::vector<u16> ports(static_cast<std::size_t>(count), 0);
    std::vector<int> held;
    for (u16 &port : ports) {
        const int fd = ListenLoopback(&port);
        if (fd >= 0) held.push_back(fd);
    }
    for (const int fd : held) close(fd);
    return ports;
}

// A connection to 127.0.0.1:port with TCP_NODELAY; -1 when refused.
inline int DialLoopback(u16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One connection in data transfer mode to 127.0.0.1:port, common address 1.
inline void LoopbackSettings(ClientServerSettings *c, u16 port, u16 k = 12, u16 w = 8) {
    c->u32ConnectionMode = DATA_MODE;
    c->u8CommonAddressCount = 1;
    c->au16CommonAddress[0] = 1;
    c->u16KValue = k;
    c->u16WValue = w;
    c->u8T0 = 10;
    c->u8T1 = 15;
    c->u8T2 = 10;
    c->u16T3 = 20;
    c->u32CommandTimeout = 3000;
    c->u16PortNumber = port;
    c->u32COTSize = COT_TWO_BYTE;
    std::strcpy(c->ai8ServerIPAddress, "127.0.0.1");
}

}  // namespace bench
