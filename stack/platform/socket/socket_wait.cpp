// Waits on the process-wide socket sets and the tests of their results.
//
// A wait copies its set and holds the sockets while it waits, so a socket
// closed meanwhile is shut down (which ends the wait) rather than having its
// descriptor reused under the poll. Sockets added meanwhile count from the
// next wait on. The result sets hold the result of the last wait of any
// thread; the waits report readiness as it stands, so a thread that sees an
// older result only waits once more.
#include <cerrno>
#include <vector>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

namespace {

i16 WaitOnSet(SetId from, SetId result, short events, u32 seconds, i16 *value) {
    std::vector<u32> handles;
    std::vector<SocketPtr> held;
    std::vector<pollfd> fds;
    for (u32 h : SetCopy(from)) {
        if (SocketPtr s = Find(h)) {
            handles.push_back(h);
            fds.push_back(pollfd{s->fd, events, 0});
            held.push_back(std::move(s));
        }
    }
    // Nothing to wait on would never end a wait without a time-out.
    if (fds.empty()) {
        SetAssign(result, {});
        return Fail(value, EC_SOCKET_SELECT, EINVAL);
    }
    Deadline deadline = seconds == 0 ? Deadline::Forever() : Deadline::AfterMs(std::uint64_t{seconds} * 1000);
    int r;
    for (;;) {
        r = ::poll(fds.data(), fds.size(), deadline.PollTimeout());
        if (r > 0 || (r == 0 && deadline.Expired())) break;
        if (r < 0 && errno != EINTR) return Fail(value, EC_SOCKET_SELECT, errno);
    }
    std::vector<u32> ready;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) ready.push_back(handles[i]);
    SetAssign(result, std::move(ready));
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
