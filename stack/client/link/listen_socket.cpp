// The sockets of listen mode, on the platform's engine streams: the
// listening socket, the wait for a server or a wake-up, and the accept of
// one server.
#include <cerrno>

#include "client/link/listen.h"
#include "platform/socket/engine_stream.h"

namespace listen_socket {

i16 Open(ConnectionSocket *listener, i16 *value) {
    int fd = -1;
    const i16 code =
        tgt::stream::OpenListener(listener->ai8SocketIPAddress, listener->u16SocketPortNumber, 1, &fd, value);
    if (code == 0) listener->iSocket.store(fd);
    return code;
}

void Close(ConnectionSocket *listener) { tgt::stream::Close(listener->iSocket.exchange(-1)); }

void Shutdown(const ConnectionSocket *listener) { tgt::stream::Shutdown(listener->iSocket.load()); }

void Wait(const ConnectionSocket *listener, int wakeFd, bool accept, u32 waitMs) {
    tgt::stream::WaitAccept(listener->iSocket.load(), wakeFd, accept, waitMs);
}

int Accept(const ConnectionSocket *listener, char *address16, u16 *port, int *error) {
    const int fd = tgt::stream::Accept(listener->iSocket.load(), address16, port);
    *error = fd < 0 ? errno : 0;
    return fd;
}

void CloseAccepted(int fd) { tgt::stream::Close(fd); }

}  // namespace listen_socket
