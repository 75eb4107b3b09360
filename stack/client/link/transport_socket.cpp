#include "client/link/transport_socket.h"

#include <cerrno>
#include <cstring>

#include "client/link/link_access.h"
#include "client/link/transport.h"
#include "platform/socket/engine_stream.h"

using namespace clink;

namespace transport {

i16 CreateWake(int *fd) {
    *fd = tgt::stream::WakeCreate();
    if (*fd >= 0) return 0;
    const int err = errno;
    return static_cast<i16>(err > 0 && err <= 32767 ? err : EIO);
}
void CloseWake(int fd) { tgt::stream::WakeClose(fd); }
void Wake(int fd) { tgt::stream::WakeSignal(fd); }

i16 OpenConnectionSocket(SCLClientParameters *b, u16 c, i16 *value) {
    int fd = -1;
    const i16 code = tgt::stream::OpenDialOut(b->psClientConfig->ai8LocalIPAddress, &fd, value);
    if (code == 0) Socket(b, c).iSocket.store(fd);
    return code;
}

void CloseConnectionSocket(SCLClientParameters *b, u16 c) { tgt::stream::Close(Socket(b, c).iSocket.exchange(-1)); }

void ShutdownConnectionSocket(SCLClientParameters *b, u16 c) { tgt::stream::Shutdown(Socket(b, c).iSocket.load()); }

void ShutdownConnectionWrite(SCLClientParameters *b, u16 c) { tgt::stream::ShutdownWrite(Socket(b, c).iSocket.load()); }

void LingerBeforeClose(SCLClientParameters *b, u16 c, u32 boundMs) {
    tgt::stream::LingerBeforeClose(Socket(b, c).iSocket.load(), boundMs);
}

namespace {

Connect Mapped(tgt::stream::Connect r) {
    switch (r) {
    case tgt::stream::Connect::kDone: return Connect::kDone;
    case tgt::stream::Connect::kPending: return Connect::kPending;
    default: return Connect::kFailed;
    }
}

struct SendOwner {
    SCLClientParameters *block;
    u16 connection;
};

// A send waiting for room ends when the engine stops or the link is being reset.
bool SendAbandoned(void *context) {
    const auto *o = static_cast<const SendOwner *>(context);
    return Closing(o->block) || Link(o->block, o->connection).u8ResetRequested.load();
}

}  // namespace

Connect ConnectStart(SCLClientParameters *b, u16 c) {
    const ConnectionSocket &s = Socket(b, c);
    return Mapped(tgt::stream::ConnectStart(s.iSocket.load(), s.ai8SocketIPAddress, s.u16SocketPortNumber));
}

Connect ConnectFinish(SCLClientParameters *b, u16 c) {
    return Mapped(tgt::stream::ConnectFinish(Socket(b, c).iSocket.load()));
}

void WaitConnects(SCLClientParameters *b, const u16 *connections, u8 *ready, int count, int wakeFd, u32 timeoutMs) {
    constexpr int kBatch = 64;
    int fds[kBatch];
    const int n = count < kBatch ? count : kBatch;
    for (int i = 0; i < n; ++i) fds[i] = Socket(b, connections[i]).iSocket.load();
    tgt::stream::WaitConnects(fds, ready, n, wakeFd, timeoutMs);
    for (int i = n; i < count; ++i) ready[i] = 0;
}

i16 Receive(SCLClientParameters *b, u16 c, u8 *destination, u32 count, u32 waitMs, u32 *received, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    const i16 code = tgt::stream::Receive(Socket(b, c).iSocket.load(), l.iWakeFd, destination, count, waitMs, received,
                                          value, l.u8ReceiveDrained != 0);
    // A read that did not fill the space emptied the socket: the next one
    // waits first.
    l.u8ReceiveDrained = code == 0 && *received < count;
    return code;
}

bool WaitBroken(SCLClientParameters *b, u16 c, u32 waitMs) {
    return tgt::stream::WaitBroken(Socket(b, c).iSocket.load(), Link(b, c).iWakeFd, waitMs);
}

i16 Send(SCLClientParameters *b, u16 c, const u8 *data, u32 length, i16 *value, bool waitForRoom) {
    // A peer that takes nothing for t1 has lost the link anyway. The wake
    // descriptor belongs to the link task: a sender only looks at it.
    if (!waitForRoom) {
        // The last S frame of our own close: the close is what would abandon
        // it, so only its bound does; a full buffer or a system short of
        // memory for the moment is waited out for as long as the close
        // lingers anyway, or the outstation would send the frames again.
        return tgt::stream::SendAll(Socket(b, c).iSocket.load(), Link(b, c).iWakeFd, data, length,
                                    ClientOwnCloseLingerBoundMs(), nullptr, nullptr, value);
    }
    const u32 boundMs = T1Ms(b, c) ? T1Ms(b, c) : 1000;
    SendOwner owner{b, c};
    return tgt::stream::SendAll(Socket(b, c).iSocket.load(), Link(b, c).iWakeFd, data, length, boundMs, SendAbandoned,
                                &owner, value);
}

void PeerOf(SCLClientParameters *b, u16 c, u16 *port, char *address16) { ClientServerAddress(b, c, address16, port); }

}  // namespace transport
