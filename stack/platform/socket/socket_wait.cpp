// Waits on the process-wide socket sets and the tests of their results.
//
// A wait copies its set and holds the sockets while it waits, so a socket
// closed meanwhile is shut down (which ends the wait) rather than having its
// descriptor reused under the poll. Sockets added meanwhile count from the
// next wait on. The result sets hold the result of the last wait of any
// thread; the waits report readiness as it stands, so a thread that sees an
// older result only waits once more. A wait keeps what it needs on its own
// stack (the sets have a fixed bound), so it never allocates.
#include <cerrno>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

namespace {

i16 WaitOnSet(SetId from, SetId result, short events, u32 seconds, i16 *value) {
    u32 members[kSetCapacity];
    u32 handles[kSetCapacity];
    SocketPtr held[kSetCapacity];
    pollfd fds[kSetCapacity];
    const std::size_t count = SetCopy(from, members);
    std::size_t watched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (SocketPtr s = Find(members[i])) {
            handles[watched] = members[i];
            fds[watched] = pollfd{s->fd, events, 0};
            held[watched] = std::move(s);
            ++watched;
        }
    }
    // Nothing to wait on would never end a wait without a time-out.
    if (watched == 0) {
        SetAssign(result, nullptr, 0);
        return Fail(value, EC_SOCKET_SELECT, EINVAL);
    }
    Deadline deadline = seconds == 0 ? Deadline::Forever() : Deadline::AfterMs(std::uint64_t{seconds} * 1000);
    const int r = PollUntil(fds, watched, deadline);
    if (r < 0) return Fail(value, EC_SOCKET_SELECT, errno);
    std::size_t ready = 0;
    for (std::size_t i = 0; i < watched; ++i)
        if (fds[i].revents != 0) handles[ready++] = handles[i];
    SetAssign(result, handles, ready);
    if (r == 0) return Fail(value, EC_SOCKET_SELECT, EV_SOCKET_SELECT_TIMEOUT);
    return EC_NONE;
}

i16 CheckSet(SetId set, const u32 *socket, i16 *value) {
    if (!socket) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    if (SetContains(set, *socket)) return EC_NONE;
    return Fail(value, EC_SOCKET_READ_READY, EV_SOCKET_READ_NOT_READY);
}

}  // namespace

// Ready: a listener with a connection waiting, or a connect in progress that
// has finished, whether it succeeded or failed (the connect call then tells).
KALVOR_EXPORT i16 TgtSocketWaitForNewConnection(u32 u32Seconds, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    return WaitOnSet(SetId::Listening, SetId::AcceptReady, POLLIN | POLLOUT, u32Seconds, pi16ErrorValue);
}

KALVOR_EXPORT i16 TgtCheckAcceptReadySocket(u32 *pu32Socket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    return CheckSet(SetId::AcceptReady, pu32Socket, pi16ErrorValue);
}

// Ready: data waiting, or the peer closed or reset the connection.
KALVOR_EXPORT i16 TgtWaitForReadActivity(u32 u32Seconds, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    return WaitOnSet(SetId::Accepted, SetId::ReadReady, POLLIN | POLLRDHUP, u32Seconds, pi16ErrorValue);
}

KALVOR_EXPORT i16 TgtCheckReadReadySocket(u32 *pu32Socket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    return CheckSet(SetId::ReadReady, pu32Socket, pi16ErrorValue);
}
