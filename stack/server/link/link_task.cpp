// Server link task: one thread per configured connection, which serves the
// clients handed to that connection one after the other. This is the link
// layer's main file (link/: transport, accept and connect tasks, APCI,
// link records, layer start and stop).
//
// Threads of the link layer and what each owns:
//   - accept task (listen mode, accept_task.cpp) or connect task (dial-out,
//     dial_out.cpp): owns a connection's socket while it is not connected;
//     hands a new one over by filling the socket and link records, marking
//     the socket connected and waking the link task;
//   - link task, one per connection (this file): owns the connection's
//     socket while it is connected (only it closes it), its frames, APDU
//     receiver, the I frames waiting to be taken and the link record; it
//     is the only sender on the connection, runs the application callbacks
//     of received requests (through the decoder) and the transmit
//     scheduler, and puts events back when the connection ends. It reads
//     on while requests wait for room for their answers (unacknowledged,
//     in order: link/deferred_frames.h), taking the acknowledgements,
//     TESTFR, STARTDT and STOPDT behind them at once (requests still waiting
//     when a STOPDT act comes are never taken),
//     and takes the requests as the answers leaving make room (or end
//     what a request must not change or cut: ServerRequestRoom). A
//     connection that ends during a step of the task is handed back
//     (socket state closed, the accept or connect task woken) only when
//     the step is over, so the records the step still uses are never
//     filled for the next client under it;
//   - the API caller's thread: starts and stops the layers (life-cycle
//     lock); KalvorUpdate, the timer task and the link tasks queue events,
//     which wakes the link task of the connection.
// Shared words: task state words, link and socket states, the link-up flag
// and the data-transfer, cyclic and clock flags are atomics. The send mutex
// of a connection keeps each frame whole on the wire (the greeting and the
// link task's frames never share it at once). The link task waits on its
// socket and wake-up until its next deadline (at most 1 s), never in a
// fixed short loop.
#include <cstdio>
#include <cstring>

#include "platform/core/engine_task.h"
#include "platform/socket/engine_stream.h"
#include "server/data/event_ring.h"
#include "server/link/apci_frames.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/link_task.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u32 kMaxWaitMs = 1000;  // longest single wait; bounds any missed wake-up
constexpr u32 kTaskStopBoundMs = 20000;

// Milliseconds until the deadline start + span has passed.
void Shorten(u32 *wait, u32 now, u32 start, u32 span) {
    const u32 left = tgt::tick::UntilLater(now, start, span);
    if (left < *wait) *wait = left;
}

// How long the receive wait may block before a timer of the link falls due.
u32 WaitBudget(SCLServerParameters *b, u16 c, const ServerKalvorDataLink &l, u32 now) {
    u32 wait = kMaxWaitMs;
    Shorten(&wait, now, l.u32LastReceiveTick, l.u32ReceiveTimeout);
    if (l.u8PartialTiming) Shorten(&wait, now, l.u32PartialSinceTick, T1Ms(b, c));
    if (!l.u8T2Restart) Shorten(&wait, now, l.u32FirstUnackedRxTick, T2Ms(b, c));
    if (l.u8DataTransferStarted.load()) {
        if (!l.u8T1Restart) Shorten(&wait, now, l.u32T1StartTick, T1Ms(b, c));
        if (l.i16SendCredit <= 0) Shorten(&wait, now, l.u32CreditTick, T1Ms(b, c));
        // The scheduler sent an ASDU: there may be more to send.
        if (l.u8SentInCycle && l.i16SendCredit > 0 && !l.u8TestFrameActive) wait = 0;
    }
    return wait;
}

void ReportTaskError(SCLServerParameters *b, i16 code, i16 errorValue) {
    ServerReportError(b, code, errorValue, "%s", "DataLink layer Task Error");
}

i16 RunState(SCLServerParameters *b, u16 c, u32 state, i16 *value) {
    switch (state) {
    case SERVER_LINK_RECEIVE: return eServerLinkReceive(b, c, value);
    case SERVER_LINK_CLOSE: return eServerLinkClose(b, c, value);
    case SERVER_LINK_TEST: return eServerLinkTest(b, c, value);
    case SERVER_LINK_TRANSMIT: return eServerLinkTransmit(b, c, value);
    default: return EC_NONE;
    }
}

// The next owed end of initialisation, one per transmit cycle while the
// window has room; once every common address is reported none is owed.
i16 SendEndOfInit(SCLServerParameters *b, u16 c, ServerKalvorDataLink &l, i16 *value) {
    const ServerConfig &config = Config(b);
    if (l.u8EndOfInitNext < config.u8CommonAddressCount) {
        if (l.i16SendCredit < 1) return EC_NONE;
        const i16 code = ServerEndOfInitStep(b, c, config.au16CommonAddress[l.u8EndOfInitNext], value);
        if (code != EC_NONE) return code;
        ++l.u8EndOfInitNext;
        l.u8SentInCycle = 1;  // the next one, or the data, without waiting
    }
    if (l.u8EndOfInitNext >= config.u8CommonAddressCount) {
        l.u8EndOfInitDue = 0;
        l.u8EndOfInitPending = 0;
    }
    return EC_NONE;
}

void WakeLinkTask(void *context) {
    auto *l = static_cast<ServerKalvorDataLink *>(context);
    tgt::stream::WakeSignal(l->iWakeFd);
}

}  // namespace

void ServerDataLinkTask(void *argument) {
    ServerKalvorDataLink &l = *static_cast<ServerKalvorDataLink *>(argument);
    SCLServerParameters *b = l.psBlock;
    const u16 c = l.u16Connection;
    ServerSetOnLinkTask(&l);
    ServerSetTaskBlock(b);
    ServerLinkRecordReset(b, c);
    l.u8EndOfInitPending = 1;
    u32 started = tgt::task::kStarted;
    LinkTaskState(b, c).compare_exchange_strong(started, SERVER_TASK_LINK_RUNNING);
    ConnectionSocket &socket = Socket(b, c);
    while (!StopRequested(b, c)) {
        const u32 state = l.u32LinkState.load();
        if (socket.u32SocketState.load() != SOCKET_CONNECTED || state == SERVER_LINK_IDLE ||
            state == SERVER_LINK_NONE) {
            // Nothing to serve: sleep until a connection is handed over or
            // the stop comes.
            tgt::stream::WaitListeners(nullptr, nullptr, 0, l.iWakeFd, kMaxWaitMs);
            continue;
        }
        i16 value = 0;
        const u32 ended = l.u32ConnectionsEnded;
        const i16 code = RunState(b, c, state, &value);
        if (code != EC_NONE) {
            ReportTaskError(b, code, value);
            // A connection the step already ended (its peer was lost) is
            // not closed again.
            if (l.u32ConnectionsEnded == ended) l.u32LinkState.store(SERVER_LINK_CLOSE);
        }
        ServerLinkHandBack(b, c);
    }
    // The stopper reports the link down once this task has ended; what the
    // client did not acknowledge is put back all the same.
    ServerLinkHandBack(b, c);
    if (socket.u32SocketState.load() == SOCKET_CONNECTED) ServerLinkShutdown(b, c, SERVER_LINK_IDLE, false);
    ServerLinkHandBack(b, c);
    ServerLinkRecordReset(b, c);
    l.u8EndOfInitPending = 1;
    ServerSetOnLinkTask(nullptr);
    ServerSetTaskBlock(nullptr);
    LinkTaskState(b, c).store(SERVER_TASK_STOPPED);
}

i16 eServerLinkReceive(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    apci::ApduReceiver &rx = *l.psReceiver;
    if (!l.u8IdleHold) l.u32LastReceiveTick = Now();
    for (u32 pass = 0;; ++pass) {
        i16 code = ServerT2Rule(b, c, value);
        if (code != EC_NONE) return code;
        if (l.u32LinkState.load() != SERVER_LINK_RECEIVE) return EC_NONE;
        if (!l.u8TestFrameActive) l.u32ReceiveTimeout = T3Ms(b, c);
        const u32 now = Now();
        switch (rx.Pending()) {
        case apci::ApduReceiver::Result::kApdu:
        case apci::ApduReceiver::Result::kBadLength:
            return eServerReadApdu(b, c, value);
        case apci::ApduReceiver::Result::kPartial:
            // The rest of a begun APDU must come within t1.
            if (!l.u8PartialTiming) {
                l.u8PartialTiming = 1;
                l.u32PartialSinceTick = now;
            } else if (TickLater(now, l.u32PartialSinceTick, T1Ms(b, c))) {
                *value = APP_ERRORVALUE_104RECEIVEFRAMEFAILED;
                return APP_ERROR_INVALID_FRAME;
            }
            break;
        case apci::ApduReceiver::Result::kNone:
            l.u8PartialTiming = 0;
            break;
        }
        if (TickLater(now, l.u32LastReceiveTick, l.u32ReceiveTimeout)) {
            l.u32LinkState.store(SERVER_LINK_TEST);
            return EC_NONE;
        }
        // One wait per cycle; while a TESTFR act is outstanding nothing is
        // sent, so the task waits on for the answer or t1.
        if (pass >= 1 && !l.u8TestFrameActive) {
            l.u32LinkState.store(SERVER_LINK_TRANSMIT);
            return EC_NONE;
        }
        if (StopRequested(b, c)) return EC_NONE;
        const u32 space = static_cast<u32>(rx.WriteSpace());
        u16 count = static_cast<u16>(space > 65535 ? 65535 : space);
        u8 *into = rx.WritePtr();
        code = eServerReceive(b, c, &count, into, WaitBudget(b, c, l, now), value);
        if (code != EC_NONE) return code;
        rx.Commit(count);
    }
}

i16 eServerReadApdu(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    u16 length = 0;
    const apci::ApduReceiver::Result got = l.psReceiver->Next(f.au8ReceiveFrame, &length);
    if (got == apci::ApduReceiver::Result::kBadLength) {
        *value = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        return APP_ERROR_INVALID_FRAME;
    }
    if (got != apci::ApduReceiver::Result::kApdu) return EC_NONE;
    l.u8PartialTiming = 0;
    f.u16ReceivedLength = length;
    if (ServerDebugOptions(b) & DEBUG_OPTION_RX) {
        DebugRecord record;
        std::memset(&record, 0, sizeof record);
        record.u32DebugType = DEBUG_OPTION_RX;
        record.u16RxCount = length;
        std::memcpy(record.au8RxData, f.au8ReceiveFrame, length);
        ServerDebugAddress(b, c, &record);
        i16 ignored = 0;
        eServerDebugMessage(b, &record, &ignored);
    }
    l.u8IdleHold = 0;
    l.u32LastReceiveTick = Now();
    const i16 code = eServerReceiveFrame(b, c, value);
    std::memset(f.au8ReceiveFrame, 0, length);
    f.u16ReceivedLength = 0;
    if (code != EC_NONE) return code;
    // Any frame answers a TESTFR act.
    l.u8TestFrameActive = 0;
    if (l.u32LinkState.load() == SERVER_LINK_RECEIVE) l.u32LinkState.store(SERVER_LINK_TRANSMIT);
    return EC_NONE;
}

i16 eServerLinkTest(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    i16 code = ServerT2Rule(b, c, value);
    if (code != EC_NONE) return code;
    if (l.u8TestFrameActive) {
        // t3 and then t1 went by without a single frame from the client.
        std::printf("\n NO RESPONSE T3 & T1 time failed break error value changed");
        std::fflush(stdout);
        l.u32LinkState.store(SERVER_LINK_CLOSE);
        return EC_NONE;
    }
    code = eServerSendTestFrameAct(b, c, value);
    if (code != EC_NONE) return code;
    l.u8IdleHold = 1;
    l.u8TestFrameActive = 1;
    l.u32ReceiveTimeout = T1Ms(b, c);
    l.u32LastReceiveTick = Now();
    if (l.u32LinkState.load() == SERVER_LINK_TEST) l.u32LinkState.store(SERVER_LINK_RECEIVE);
    return EC_NONE;
}

i16 eServerLinkTransmit(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    l.u8IdleHold = 1;
    l.u8SentInCycle = 0;
    i16 code = EC_NONE;
    if (l.u8DataTransferStarted.load()) code = ServerT2Rule(b, c, value);
    if (code == EC_NONE && l.u8DataTransferStarted.load() && !l.u8TestFrameActive) {
        const u32 now = Now();
        if (l.i16SendCredit > 0) {
            l.u32CreditTick = now;
        } else if (TickLater(now, l.u32CreditTick, T1Ms(b, c))) {
            *value = APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED;
            return APP_ERROR_INVALID_SFRAMEFORMAT;
        }
        if (!l.u8T1Restart && TickLater(now, l.u32T1StartTick, T1Ms(b, c))) {
            *value = APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED;
            return APP_ERROR_INVALID_SFRAMEFORMAT;
        }
        // After a STOPDT act the scheduler sends only what is owed to the
        // requests taken before it.
        const u32 before = l.u32IFramesSent.load(std::memory_order_relaxed);
        code = l.u8EndOfInitDue ? SendEndOfInit(b, c, l, value) : ServerTransmitStep(b, c, value);
        if (l.u32IFramesSent.load(std::memory_order_relaxed) != before) {
            // Sending an ASDU starts a new idle period.
            l.u8SentInCycle = 1;
            l.u8IdleHold = 0;
        }
    }
    // Answers that left may have made room for requests that wait.
    if (code == EC_NONE && !l.sDeferred.Empty()) code = ServerTakeDeferred(b, c, value);
    // The last answer a STOPDT waits for may have gone without a frame (one
    // with nothing left to send).
    if (code == EC_NONE && l.u8StopDtPending.load()) code = ServerStopDtStep(b, c, value);
    if (code != EC_NONE) return code;
    // A general reset closes the connection once its confirmation has been
    // sent (it was taken only when every answer before it had gone) and the
    // client has acknowledged every frame: a close with frames unread could
    // lose them. t1 bounds the wait.
    if (l.u8CloseAfterResponses && ServerEventCount(b, c, SERVER_RING_RESPONSES) == 0 && Unacked(l) == 0) {
        l.u32LinkState.store(SERVER_LINK_CLOSE);
        return EC_NONE;
    }
    if (l.u32LinkState.load() == SERVER_LINK_TRANSMIT) l.u32LinkState.store(SERVER_LINK_RECEIVE);
    return EC_NONE;
}

i16 eServerLinkClose(SCLServerParameters *b, u16 c, i16 *) {
    ServerLinkShutdown(b, c, SERVER_LINK_CLOSE, true);
    return EC_NONE;
}

i16 eServerDataLinkCreateTask(SCLServerParameters *b, u16 c, i16 *value) {
    b->u16NewLinkConnection = c;
    // The task learns its connection from its record.
    return tgt::task::Start(LinkTaskState(b, c), &b->pu32LinkTaskHandle[c], ServerDataLinkTask, &Link(b, c), value);
}

i16 eServerDataLinkStartTasks(SCLServerParameters *b, i16 *value) {
    for (u16 c = 0; c < ConnectionCount(b); ++c) {
        ServerKalvorDataLink &l = Link(b, c);
        l.u32LinkState.store(SERVER_LINK_IDLE);
        l.u8EndOfInitPending = 1;
        l.u32LinkUp.store(0);
        ServerLinkRecordReset(b, c);
        const i16 code = eServerDataLinkCreateTask(b, c, value);
        if (code != EC_NONE) return code;
    }
    return EC_NONE;
}

i16 eServerDataLinkStopTasks(SCLServerParameters *b, i16 *value) {
    if (!b->psServerDataLink || !b->pu32LinkTaskState) return EC_NONE;
    for (u16 c = 0; c < ConnectionCount(b); ++c) {
        const i16 code = tgt::task::Stop(LinkTaskState(b, c), &b->pu32LinkTaskHandle[c], WakeLinkTask, &Link(b, c),
                                         kTaskStopBoundMs, value);
        if (code != EC_NONE) return code;
        // Reported from this thread, after the task can report nothing more.
        ServerReportLinkDown(b, c);
    }
    return EC_NONE;
}
