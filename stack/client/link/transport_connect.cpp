// Dial-out connect task of the client engine: one thread per client object.
// It connects every connection whose socket is closed and whose link task has
// ended, with non-blocking connects bounded by t0 that run side by side, at
// most one attempt per connection per second, and starts (after joining the
// previous one) the connection's link task for each connection made. It owns
// the sockets of connections that are not connected. Its tables are the
// engine's (made with the socket table), so it needs no memory of its own; a
// link task that cannot be made (no memory, no thread) leaves its connection
// closed, dialled again after the pacing interval.
#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/link/transport_socket.h"

using namespace clink;

namespace {

constexpr u32 kRetryMs = 1000;    // pacing of attempts on one connection
constexpr u32 kMaxWaitMs = 5000;  // bounds any missed wake-up

void Shorten(u32 *wait, u32 ms) {
    if (ms < *wait) *wait = ms;
}

struct Dialer {
    SCLClientParameters *b;

    bool Closing() const { return clink::Closing(b); }
    ClientDialSlot &Slot(u16 c) const { return b->sClEthernet.psDialSlot[c]; }

    void Fail(u16 c) {
        Slot(c).u8Pending = 0;
        ConnectionSocket &s = Socket(b, c);
        s.u32SocketState.store(SOCKET_CLOSED);
        Link(b, c).u32LinkState.store(LINK_INIT);
        transport::CloseConnectionSocket(b, c);
        if (!Closing()) {
            i16 value = 0;
            transport::OpenConnectionSocket(b, c, &value);  // a failure is tried again next time
        }
    }

    void Made(u16 c) {
        Slot(c).u8Pending = 0;
        if (Closing()) return;
        ConnectionSocket &s = Socket(b, c);
        KalvorDataLink &l = Link(b, c);
        l.u8ResetRequested.store(0);
        l.u32LinkState.store(LINK_INIT);
        s.u32SocketState.store(SOCKET_CONNECTED);
        i16 value = 0;
        if (eClientLinkTaskCreate(b, c, &value) != 0) {
            s.u32SocketState.store(SOCKET_OPEN);
            Fail(c);
        }
    }

    // One look at connection c; returns true when its connect is pending.
    bool Visit(u16 c, u32 now, u32 *wait) {
        ConnectionSocket &s = Socket(b, c);
        ClientDialSlot &slot = Slot(c);
        if (slot.u8Pending) {
            if (!tgt::tick::Due(now, slot.u32Deadline)) {
                Shorten(wait, tgt::tick::Until(now, slot.u32Deadline));
                return true;
            }
            // t0 (at least the pacing interval) is over: dial again below.
            Fail(c);
            if (Closing()) return false;
        }
        const u32 state = s.u32SocketState.load();
        if (state != SOCKET_CLOSED && state != SOCKET_OPEN) return false;
        const u32 task = LinkTaskState(b, c).load();
        if (task != TASK_NONE && task != TASK_STOPPED) {
            Shorten(wait, 5);  // its link task is on its way out
            return false;
        }
        if (slot.u8Attempted && !TickReached(now, slot.u32LastAttempt, kRetryMs)) {
            Shorten(wait, kRetryMs - tgt::tick::Elapsed(now, slot.u32LastAttempt));
            return false;
        }
        if (task == TASK_STOPPED) {
            // The previous link task has ended: join it before the next one.
            i16 value = 0;
            ClientStopTask(LinkTaskState(b, c), &b->psLinkTaskOperParam[c], b, c, nullptr, &value);
        }
        slot.u8Attempted = 1;
        slot.u32LastAttempt = now;
        Shorten(wait, kRetryMs);
        if (s.iSocket.load() < 0) {
            i16 value = 0;
            if (transport::OpenConnectionSocket(b, c, &value) != 0) return false;
        }
        switch (transport::ConnectStart(b, c)) {
        case transport::Connect::kDone:
            Made(c);
            return false;
        case transport::Connect::kPending:
            slot.u8Pending = 1;
            slot.u32Deadline = now + (T0Ms(b, c) > kRetryMs ? T0Ms(b, c) : kRetryMs);
            Shorten(wait, tgt::tick::Until(now, slot.u32Deadline));
            return true;
        case transport::Connect::kFailed:
            Fail(c);
            return false;
        }
        return false;
    }
};

}  // namespace

void ClientDatalinkConnectTask(void *argument) {
    auto *b = static_cast<SCLClientParameters *>(argument);
    const u16 count = ConnectionCount(b);
    Dialer dialer{b};
    for (u16 c = 0; c < count; ++c) dialer.Slot(c) = ClientDialSlot{};
    u16 *waiting = b->sClEthernet.pu16DialWaiting;
    u8 *ready = b->sClEthernet.pu8DialReady;
    while (ConnectTaskState(b).load() != TASK_STOP_REQUESTED) {
        const u32 now = ClientNow();
        u32 wait = kMaxWaitMs;
        int pending = 0;
        for (u16 c = 0; c < count && !dialer.Closing(); ++c) {
            if (ConnectTaskState(b).load() == TASK_STOP_REQUESTED) break;
            if (dialer.Visit(c, now, &wait)) waiting[pending++] = c;
        }
        if (ConnectTaskState(b).load() == TASK_STOP_REQUESTED) break;
        // Up to 64 pending connects are watched per wait; the rest are
        // looked at again on the next pass.
        const int n = pending < 64 ? pending : 64;
        transport::WaitConnects(b, waiting, ready, n, b->sClEthernet.iConnectWakeFd, wait);
        for (int i = 0; i < n; ++i) {
            if (!ready[i]) continue;
            const u16 c = waiting[i];
            switch (transport::ConnectFinish(b, c)) {
            case transport::Connect::kDone:
                dialer.Made(c);
                break;
            case transport::Connect::kFailed:
                dialer.Fail(c);
                break;
            case transport::Connect::kPending:
                break;
            }
        }
    }
    ConnectTaskState(b).store(TASK_STOPPED);
}

i16 eClientPhyStartTask(SCLClientParameters *b, i16 *value) {
    return ClientStartTask(ConnectTaskState(b), &b->sClientDatalinkConnectTaskOperParam, ClientDatalinkConnectTask, b, value);
}

namespace {
void WakeConnectTask(SCLClientParameters *b, u16) { transport::Wake(b->sClEthernet.iConnectWakeFd); }
}  // namespace

i16 eClientPhyStopTask(SCLClientParameters *b, i16 *value) {
    return ClientStopTask(ConnectTaskState(b), &b->sClientDatalinkConnectTaskOperParam, b, 0, WakeConnectTask, value);
}
