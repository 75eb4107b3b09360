// Connecting and accepting TCP connections.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

namespace {

// A connect is done only when the system has no pending error for it and
// the socket really has a peer; a shutdown from another thread also wakes
// the wait, and then there is none.
int ConnectResult(const SocketObject &s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(s.fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) return errno;
    if (s.shutDown) return ECONNABORTED;
    return 0;
}

// Waits for the outcome of a connect in progress on this socket only.
i16 TgtWaitForConnect(u32 handle, const SocketObject &s, u32 seconds, i16 *value) {
    Deadline deadline = seconds == 0 ? Deadline::Forever() : Deadline::AfterMs(std::uint64_t{seconds} * 1000);
    int r = WaitReady(s.fd, POLLOUT, deadline);
    if (r < 0) return Fail(value, EC_SOCKET_SELECT, errno);
    if (r == 0) {
        // Still in progress: a non-blocking socket stays in the listening
        // set, so a later wait reports when it is done.
        if (s.nonBlocking) return Fail(value, EC_SOCKET_SELECT, EV_SOCKET_SELECT_TIMEOUT);
        SetRemove(SetId::Listening, handle);
        return Fail(value, EC_SOCKET_CONNECT, ETIMEDOUT);
    }
    SetRemove(SetId::Listening, handle);
    int err = ConnectResult(s);
    if (err != 0) return Fail(value, EC_SOCKET_CONNECT, err);
    return EC_NONE;
}

i16 TgtConnectSocket(TgtSocketRecord *rec, const SocketObject &s, bool *inProgress, i16 *value) {
    *inProgress = false;
    const TgtTCPParameters &tcp = rec->sTCPparameters;
    if (tcp.u16RemotePortNumber == 0) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    if (rec->u32NonBlocking == 1) {
        i16 code = TgtNonBlockingSocket(rec, value);
        if (code != EC_NONE) return code;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp.u16RemotePortNumber);
    if (!ParseAddress(tcp.ai8RemoteIPAddress, false, &a.sin_addr)) return Fail(value, EC_SOCKET_CONNECT, EINVAL);

    if (::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 || errno == EISCONN) {
        // Already connected: only if the connection still has its peer.
        SetRemove(SetId::Listening, rec->u32Socket);
        int err = ConnectResult(s);
        if (err != 0) return Fail(value, EC_SOCKET_CONNECT, err);
        return EC_NONE;
    }
    int err = errno;
    // An interrupted connect goes on in the background, like one in progress.
    if (err != EINPROGRESS && err != EALREADY && err != EINTR) {
        SetRemove(SetId::Listening, rec->u32Socket);
        return Fail(value, EC_SOCKET_CONNECT, err);
    }
    if (s.nonBlocking && !SetAdd(SetId::Listening, rec->u32Socket))
        return Fail(value, EC_SOCKET_CONNECT, EV_MAX_LIMIT);
    *inProgress = true;
    return EC_NONE;
}

}  // namespace

KALVOR_EXPORT i16 TgtSocketConnect(TgtSocketRecord *psSocket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || psSocket->u32Socket == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psSocket->u32Protocol != TGT_SOCKET_PROTOCOL_TCP || psSocket->u32Role != TGT_SOCKET_ROLE_CLIENT)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    SocketPtr s = Find(psSocket->u32Socket);
    if (!s) {
        if (psSocket->sTCPparameters.u16RemotePortNumber == 0)
            return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
        return Fail(pi16ErrorValue, EC_SOCKET_CONNECT, ENOTSOCK);
    }
    bool inProgress = false;
    i16 code = TgtConnectSocket(psSocket, *s, &inProgress, pi16ErrorValue);
    if (code != EC_NONE || !inProgress) return code;
    // Both modes wait for the outcome, bounded by the connect time-out: a
    // refused connect is never reported as made.
    return TgtWaitForConnect(psSocket->u32Socket, *s, psSocket->sTCPparameters.u32ConnectTimeout, pi16ErrorValue);
}

KALVOR_EXPORT i16 TgtAcceptSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || psSocket->u32Socket == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    SocketPtr listener = Find(psSocket->u32Socket);
    if (!listener) return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, ENOTSOCK);

    // A blocking listener waits for a connection as long as its receive
    // time-out allows (none: until one comes or the listener is closed).
    Deadline deadline = FirstByteDeadline(*listener, listener->receiveTimeoutMs);
    sockaddr_in peer{};
    int fd = -1;
    for (;;) {
        socklen_t len = sizeof peer;
        fd = ::accept4(listener->fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) break;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, err);
        if (deadline.Expired()) return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, err);
        if (WaitReady(listener->fd, POLLIN, deadline) < 0) return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, errno);
    }

    char peerText[16];
    if (!FormatAddress(peer.sin_addr, peerText)) {
        ::close(fd);
        return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, EV_INVALID_VALUE);
    }
    // Set again rather than trusting what the listener passes on.
    if (!SetKeepAlive(fd)) {
        int err = errno;
        ::close(fd);
        return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, err);
    }
    SocketPtr s = NewSocket(fd, TGT_SOCKET_PROTOCOL_TCP);
    if (!s) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    s->nonBlocking = listener->nonBlocking.load();
    s->receiveTimeoutMs = listener->receiveTimeoutMs.load();
    s->sendTimeoutMs = listener->sendTimeoutMs.load();
    bool noMemory = false;
    u32 handle = Register(s, &noMemory);
    if (noMemory) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, EV_MAX_LIMIT);
    // A connection the read waits cannot see is refused, not kept silently.
    if (!SetAdd(SetId::Accepted, handle)) {
        CloseHandle(handle);
        return Fail(pi16ErrorValue, EC_SOCKET_ACCEPT, EV_MAX_LIMIT);
    }
    TgtTCPParameters &tcp = psSocket->sTCPparameters;
    tcp.u32AcceptedSocket = handle;
    std::memcpy(tcp.ai8PeerIPAddress, peerText, sizeof peerText);
    tcp.u16PeerPortNumber = ntohs(peer.sin_port);
    return EC_NONE;
}
