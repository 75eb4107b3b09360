// TCP send and receive of whole frames.
//
// A call moves the whole buffer or fails. Nothing at all moving within the
// socket's time-out is an ordinary failure with the errno (EAGAIN): the
// stream is still intact. A frame that stops half-way for longer than the
// stall limit has torn the stream, so the socket is shut down and the call
// reports the connection closed (-302), like any connection-loss errno; so
// does any other failure once part of a frame has moved. A kernel short of
// memory or buffers is waited out like a full socket, within the same
// time-outs.
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

namespace {

bool TransferArgumentsMissing(const TgtSocketTransfer *t) {
    return !t || t->u32Socket == 0 || !t->pu8Buffer || t->u32Length == 0;
}

i16 TornStream(SocketObject &s, i16 *value, i16 code) {
    s.shutDown = true;
    ::shutdown(s.fd, SHUT_RDWR);
    return Fail(value, code, EV_SOCKET_CONNECTION_CLOSED);
}

// A transfer that ends with err after moved octets: nothing moved leaves
// the stream whole and reports the errno; a part moved has torn it.
i16 Failed(SocketObject &s, u32 moved, int err, i16 *value, i16 code) {
    return moved == 0 ? Fail(value, code, err) : TornStream(s, value, code);
}

}  // namespace

KALVOR_EXPORT i16 TgtTCPSendSocket(TgtSocketTransfer *psTransfer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (TransferArgumentsMissing(psTransfer)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    psTransfer->u32Count = 0;
    SocketPtr s = Find(psTransfer->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_SEND, ENOTSOCK);

    std::lock_guard<std::mutex> lock(s->sendMutex);
    const u32 length = psTransfer->u32Length;
    u32 sent = 0;
    Deadline deadline = FirstByteDeadline(*s, s->sendTimeoutMs);
    while (sent < length) {
        ssize_t n = SystemSend(s->fd, psTransfer->pu8Buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<u32>(n);
            psTransfer->u32Count = sent;
            deadline = StallDeadline(*s, s->sendTimeoutMs);
            continue;
        }
        int err = n == 0 ? EAGAIN : errno;
        if (err == EINTR) continue;
        if (IsConnectionLoss(err)) return Fail(pi16ErrorValue, EC_SOCKET_SEND, EV_SOCKET_CONNECTION_CLOSED);
        const bool shortOfMemory = IsShortOfMemory(err);
        if ((err != EAGAIN && err != EWOULDBLOCK && !shortOfMemory) || deadline.Expired())
            return Failed(*s, sent, err, pi16ErrorValue, EC_SOCKET_SEND);
        if (shortOfMemory) {
            PauseForMemory(deadline);
            continue;
        }
        if (WaitReady(s->fd, POLLOUT, deadline) < 0) return Failed(*s, sent, errno, pi16ErrorValue, EC_SOCKET_SEND);
    }
    return EC_NONE;
}

KALVOR_EXPORT i16 TgtTCPReceiveSocket(TgtSocketTransfer *psTransfer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (TransferArgumentsMissing(psTransfer)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    psTransfer->u32Count = 0;
    SocketPtr s = Find(psTransfer->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE, ENOTSOCK);

    const u32 length = psTransfer->u32Length;
    u32 received = 0;
    Deadline deadline = FirstByteDeadline(*s, s->receiveTimeoutMs);
    while (received < length) {
        ssize_t n = SystemReceive(s->fd, psTransfer->pu8Buffer + received, length - received, 0);
        if (n > 0) {
            received += static_cast<u32>(n);
            psTransfer->u32Count = received;
            deadline = StallDeadline(*s, s->receiveTimeoutMs);
            continue;
        }
        if (n == 0) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE, EV_SOCKET_CONNECTION_CLOSED);
        int err = errno;
        if (err == EINTR) continue;
        if (IsConnectionLoss(err)) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE, EV_SOCKET_CONNECTION_CLOSED);
        const bool shortOfMemory = IsShortOfMemory(err);
        if ((err != EAGAIN && err != EWOULDBLOCK && !shortOfMemory) || deadline.Expired())
            return Failed(*s, received, err, pi16ErrorValue, EC_SOCKET_RECEIVE);
        if (shortOfMemory) {
            PauseForMemory(deadline);
            continue;
        }
        if (WaitReady(s->fd, POLLIN, deadline) < 0)
            return Failed(*s, received, errno, pi16ErrorValue, EC_SOCKET_RECEIVE);
    }
    return EC_NONE;
}
