// UDP datagrams.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

// Sends one datagram to the transfer's address and port, for roles client or none only. The socket
// is looked up from the record's handle; psTransfer->u32Socket only has to be non-zero.
KALVOR_EXPORT i16 TgtUDPSendSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psTransfer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || !psTransfer || psTransfer->u32Socket == 0 || !psTransfer->pu8Buffer ||
        psTransfer->u32Length == 0 || psTransfer->u16PortNumber == 0)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psSocket->u32Role != TGT_SOCKET_ROLE_CLIENT && psSocket->u32Role != TGT_SOCKET_ROLE_NONE)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_SUPPORTED);
    psTransfer->u32Count = 0;
    SocketPtr s = Find(psSocket->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_SEND_TO, ENOTSOCK);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(psTransfer->u16PortNumber);
    // emptyIsAny is false, so an empty destination fails with EINVAL.
    if (!ParseAddress(psTransfer->ai8IPAddress, false, &to.sin_addr))
        return Fail(pi16ErrorValue, EC_SOCKET_SEND_TO, EINVAL);

    // A non-blocking socket gets one try; a blocking one waits for POLLOUT within the send
    // time-out, which OpenUdp leaves at 0, meaning no limit.
    Deadline deadline = FirstByteDeadline(*s, s->sendTimeoutMs);
    for (;;) {
        ssize_t n = ::sendto(s->fd, psTransfer->pu8Buffer, psTransfer->u32Length, MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (n >= 0) {
            psTransfer->u32Count = static_cast<u32>(n);
            return EC_NONE;
        }
        int err = errno;
        if (err == EINTR) continue;
        if ((err != EAGAIN && err != EWOULDBLOCK) || deadline.Expired())
            return Fail(pi16ErrorValue, EC_SOCKET_SEND_TO, err);
        if (WaitReady(s->fd, POLLOUT, deadline) < 0) return Fail(pi16ErrorValue, EC_SOCKET_SEND_TO, errno);
    }
}

// Roles server or none only; as for sending, the socket comes from the record's handle.
KALVOR_EXPORT i16 TgtUDPReceiveSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psTransfer,
                                      i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || !psTransfer || psTransfer->u32Socket == 0 || !psTransfer->pu8Buffer ||
        psTransfer->u32Length == 0)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psSocket->u32Role != TGT_SOCKET_ROLE_SERVER && psSocket->u32Role != TGT_SOCKET_ROLE_NONE)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_NOT_SUPPORTED);
    psTransfer->u32Count = 0;
    SocketPtr s = Find(psSocket->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE_FROM, ENOTSOCK);

    Deadline deadline = FirstByteDeadline(*s, s->receiveTimeoutMs);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC returns the datagram's real length, so a cut datagram is
        // reported instead of passing for a whole one.
        ssize_t n = ::recvfrom(s->fd, psTransfer->pu8Buffer, psTransfer->u32Length, MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n >= 0) {
            // A result of 0 with shutDown set is reported as the connection closed; on an open
            // socket it is an empty datagram, returned with a count of 0.
            if (n == 0 && s->shutDown) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE_FROM, EV_SOCKET_CONNECTION_CLOSED);
            // The sender's address and port are written even when the datagram was cut.
            FormatAddress(from.sin_addr, psTransfer->ai8IPAddress);
            psTransfer->u16PortNumber = ntohs(from.sin_port);
            // With MSG_TRUNC n can exceed the buffer: a 1500-octet datagram into a 1000-octet
            // buffer gives n 1500, u32Count 1000 and EMSGSIZE, and the rest of that datagram is
            // lost.
            if (static_cast<std::size_t>(n) > psTransfer->u32Length) {
                psTransfer->u32Count = psTransfer->u32Length;
                return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE_FROM, EMSGSIZE);
            }
            psTransfer->u32Count = static_cast<u32>(n);
            return EC_NONE;
        }
        int err = errno;
        if (err == EINTR) continue;
        // Only EAGAIN and EWOULDBLOCK lead to a wait, bounded by the receive time-out that OpenUdp
        // took from the record.
        if ((err != EAGAIN && err != EWOULDBLOCK) || deadline.Expired())
            return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE_FROM, err);
        if (WaitReady(s->fd, POLLIN, deadline) < 0) return Fail(pi16ErrorValue, EC_SOCKET_RECEIVE_FROM, errno);
    }
}
