// Opening, closing, shutting down and the blocking switch of sockets.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket/socket_registry.h"

using namespace tgt::sock;

namespace {

// A failed open that must not leave the socket behind.
i16 CloseAndFail(TgtSocketRecord *rec, i16 *value, i16 code, int errorValue) {
    // Takes the handle out of the table and every set; the record then holds TGT_SOCKET_CLOSED,
    // which Find and CloseHandle both ignore, so a later close or lookup finds nothing.
    CloseHandle(rec->u32Socket);
    rec->u32Socket = TGT_SOCKET_CLOSED;
    return Fail(value, code, errorValue);
}

// Binds fd to the given IPv4 text and port; ParseAddress with emptyIsAny true lets an empty text
// mean the any-address, and port 0 leaves the choice of port to the system. Text that does not
// parse fails with EINVAL before any system call is made.
i16 TgtBindSocket(int fd, const char (&text)[16], u16 port, bool reuse, i16 *value) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!ParseAddress(text, true, &a.sin_addr)) return Fail(value, EC_SOCKET_BIND, EINVAL);
    int on = 1;
    // SO_REUSEADDR only affects a bind made after it, so it is set before bind.
    if (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return Fail(value, EC_SOCKET_BIND, errno);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return Fail(value, EC_SOCKET_BIND, errno);
    return EC_NONE;
}

i16 TgtListenSocket(TgtSocketRecord *rec, const SocketObject &s, i16 *value) {
    // Backlogs of 6 or more are refused before listen: 5 reaches listen(), 6 gives EC_PARAMETER
    // with EV_INVALID_VALUE.
    if (rec->sTCPparameters.u32Backlog >= 6) return Fail(value, EC_PARAMETER, EV_INVALID_VALUE);
    if (::listen(s.fd, static_cast<int>(rec->sTCPparameters.u32Backlog)) != 0)
        return Fail(value, EC_SOCKET_LISTEN, errno);
    // A listener the waits cannot see would never be served: refuse it.
    if (!SetAdd(SetId::Listening, rec->u32Socket)) return Fail(value, EC_SOCKET_LISTEN, EV_MAX_LIMIT);
    return EC_NONE;
}

// Order: create the descriptor, set keep-alive, wrap it in an object, register it, apply the
// blocking mode, bind, listen for a server, then set the time-outs. s is passed to Register by
// copy, so the local pointer still reaches the object when the time-outs are set below.
i16 OpenTcp(TgtSocketRecord *rec, const TgtSocketTransfer *options, i16 *value) {
    // The descriptor is non-blocking at the system level from the start; the record's blocking
    // mode is applied later with poll() deadlines, and SOCK_CLOEXEC keeps it from passing to
    // executed programs.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(value, EC_SOCKET_CREATE, errno);
    // No object owns the descriptor yet, so it is closed by hand; errno is saved first because
    // close() may change it.
    if (!SetKeepAlive(fd)) {
        int err = errno;
        ::close(fd);
        return Fail(value, EC_SOCKET_KEEP_ALIVE, err);
    }
    // From here the object owns the descriptor; NewSocket closes it itself when it cannot
    // allocate.
    SocketPtr s = NewSocket(fd, TGT_SOCKET_PROTOCOL_TCP);
    if (!s) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    bool noMemory = false;
    // noMemory is tested before the zero handle because both failures return 0: a table that
    // cannot grow gives EC_MEMORY, a full one EV_MAX_LIMIT.
    u32 handle = Register(s, &noMemory);
    if (noMemory) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(value, EC_SOCKET_CREATE, EV_MAX_LIMIT);
    rec->u32Socket = handle;

    // Only a record value of 1 is copied to the object; any other value leaves the object's
    // default blocking mode. On failure *value already holds that call's error value, which
    // CloseAndFail writes back unchanged.
    if (rec->u32NonBlocking == 1) {
        i16 code = TgtNonBlockingSocket(rec, value);
        if (code != EC_NONE) return CloseAndFail(rec, value, code, *value);
    }
    const TgtSocketBindParam &bind = rec->sTCPparameters.sSocketBindParam;
    // Servers and any fixed local port ask for address reuse; only a client on port 0 does not. A
    // client on port 5000 gives reuse true.
    bool reuse = rec->u32Role == TGT_SOCKET_ROLE_SERVER || bind.u16PortNumber != 0;
    i16 code = TgtBindSocket(fd, bind.ai8IPAddress, bind.u16PortNumber, reuse, value);
    if (code != EC_NONE) return CloseAndFail(rec, value, code, *value);

    // A failed listen leaves the bound socket in the record for the caller.
    if (rec->u32Role == TGT_SOCKET_ROLE_SERVER) {
        code = TgtListenSocket(rec, *s, value);
        if (code != EC_NONE) return code;
    }
    if (options->u32Timeout != 0) {
        // The engines pass 1000 and expect 1 ms; a smaller value still gives
        // 1 ms, never "no time-out". The layer applies it with poll(), to the
        // millisecond (the system's own socket time-outs round to its tick).
        u32 ms = std::max<u32>(1, options->u32Timeout / 1000);
        // Worked example: 2500 gives 2 ms and 999 gives 1 ms, for both directions alike. A
        // time-out of 0 leaves both at 0, which a blocking socket takes as no limit.
        s->receiveTimeoutMs = ms;
        s->sendTimeoutMs = ms;
    }
    return EC_NONE;
}

// Same creation and registration as TCP but without keep-alive; the options' time-out is not used
// here, and the send time-out stays at 0.
i16 OpenUdp(TgtSocketRecord *rec, i16 *value) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(value, EC_SOCKET_CREATE, errno);
    SocketPtr s = NewSocket(fd, TGT_SOCKET_PROTOCOL_UDP);
    if (!s) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    bool noMemory = false;
    u32 handle = Register(s, &noMemory);
    if (noMemory) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(value, EC_SOCKET_CREATE, EV_MAX_LIMIT);
    rec->u32Socket = handle;
    if (rec->u32Role == TGT_SOCKET_ROLE_CLIENT) return EC_NONE;  // bound by the first send

    const TgtUDPParameters &udp = rec->sUDPparameters;
    i16 code = TgtBindSocket(fd, udp.ai8IPAddress, udp.u16PortNumber, false, value);
    if (code != EC_NONE) return CloseAndFail(rec, value, code, *value);
    // u32ReceiveTimeout is used as milliseconds as it stands, unlike the TCP option, which is
    // divided by 1000.
    s->receiveTimeoutMs = udp.u32ReceiveTimeout;
    return EC_NONE;
}

}  // namespace

// The error-value pointer is checked first, since without it only a code can be returned. Startup
// runs once the record and role pass, before the protocol is checked.
KALVOR_EXPORT i16 TgtOpenSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psOptions, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || !psOptions) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psSocket->u32Role > TGT_SOCKET_ROLE_CLIENT) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    Startup();
    switch (psSocket->u32Protocol) {
        case TGT_SOCKET_PROTOCOL_TCP:
            return OpenTcp(psSocket, psOptions, pi16ErrorValue);
        case TGT_SOCKET_PROTOCOL_UDP:
            return OpenUdp(psSocket, pi16ErrorValue);
        default:
            return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    }
}

// A null record or handle 0 is the only error.
KALVOR_EXPORT i16 TgtCloseSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || psSocket->u32Socket == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    // A handle that is already closed or unknown counts as closed.
    CloseHandle(psSocket->u32Socket);
    psSocket->u32Socket = TGT_SOCKET_CLOSED;
    return EC_NONE;
}

// Returns ENOTSOCK when the table no longer knows the handle.
KALVOR_EXPORT i16 TgtShutdownSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || psSocket->u32Socket == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    SocketPtr s = Find(psSocket->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_SHUTDOWN, ENOTSOCK);
    // The flag is set before the system call so a thread woken by it already sees it; the UDP
    // receive uses it to tell this wake-up from an empty datagram.
    s->shutDown = true;
    // A socket that was never connected has nothing to end; its waits are
    // woken all the same.
    if (::shutdown(s->fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
        return Fail(pi16ErrorValue, EC_SOCKET_SHUTDOWN, errno);
    return EC_NONE;
}

// Only the object's flag changes; the descriptor stays non-blocking at system level. The next
// transfer reads the flag through FirstByteDeadline, while a transfer already waiting keeps the
// deadline it computed.
KALVOR_EXPORT i16 TgtNonBlockingSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSocket || psSocket->u32Socket == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    SocketPtr s = Find(psSocket->u32Socket);
    if (!s) return Fail(pi16ErrorValue, EC_SOCKET_NONBLOCKING, ENOTSOCK);
    s->nonBlocking = psSocket->u32NonBlocking != 0;
    return EC_NONE;
}
