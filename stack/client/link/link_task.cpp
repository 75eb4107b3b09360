// Client link task: one thread per connected server connection. This is the
// link layer's main file (link/: transport, APCI, connect, link and accept
// tasks); the other layers keep their maps in data/update_task.h,
// command/command_send.cpp, file/file_transfer.h, periodic/database_task.cpp
// and config/engine_block.h.
//
// Threads of a client object and what they own:
//   - connect task (transport_connect.cpp): dials closed connections, starts
//     a link task for each connection it has connected (in listen mode the
//     accept task, listen_task.cpp, places each server that connects instead),
//     and joins the link task of a connection that went down before it
//     starts a new one;
//   - link task, one per live connection (this file): owns the connection's
//     socket while it is connected (only it closes it), its receive frame
//     and APDU receiver; runs the link states; its thread counts as running
//     the object's callbacks (client/client_callbacks.h);
//   - application threads: send frames through eClientSendApdu; if they find
//     the connection lost they shut the socket down, report the link down and
//     leave the close to the link task;
//   - update task (data/) and database task (periodic/): one each per object,
//     fed by the link tasks through the update queue and the request flags;
//   - the stopper (KalvorStop, reload, free): acknowledges on each
//     connection what its link took in and shuts the socket's sending side
//     (the link task lingers, then closes it), requests each stop, wakes
//     the task and joins it.
// Locks: each connection's send mutex (KalvorDataLink::sSendMutex) guards the
// transmit frame, V(S), V(R), the acknowledgement fields and the t1/t2 ticks,
// and the changes of the connection's mode with its data-transfer flag and
// the STARTDT or STOPDT act on their way (a switch, the link's start and a
// con each decide and send their act in one hold); it is held for building,
// sending and accounting of a frame and never across a callback, the ASDU
// decoder or a wait. The engine block's address
// lock guards the servers' addresses and ports (written by the accept task
// in listen mode, read by lookups and reports on any thread); its status
// lock orders the changes of the link-up flags and their reports (one
// reporter per connection at a time, never holding the lock across the
// callback); a drop of the flag ends the connection's file transfer and
// counts the loss in its command mailbox under it, so the lock is taken
// before a file-transfer gate and a mailbox mutex. Task state words, link
// and socket states, the link-up flag and
// the request flags are atomics. A link task reads the tick count once per
// step of its state machine and after each wait (ClientNow); a stamp that an
// application thread took meanwhile is newer than that reading, and every
// span counts it as just taken (platform/core/tick_span.h). It stages the
// monitor ASDUs of each read (its own stage, no lock) and puts them into the
// update queue at once before it waits again or reports its link down.
// Their places in the queue are reserved (queue lock) before it accepts
// each I frame; without room it stops reading and waits on its socket and
// wake-up descriptor for room (the queue signals the descriptor, under its
// lock, while the link watches), its stop or a reset (eClientLinkWake), the
// socket's break (the peer's reset or close, which it reports at once,
// never reading what the socket still holds) or its next timer: it keeps
// t2, t3 and the t1 of its I frames and of a TESTFR act meanwhile as its
// receive wait does (ClientLinkStalledStep), and a request sent on another
// thread wakes it for the t1 that request starts. A loss it finds itself
// while it holds an accepted frame not decoded yet (an acknowledgement
// that fails) is reported once the frame's values are staged.
// Every wait of a link task ends on the first octet that arrives (or on a
// wake-up): a frame complete in the socket is handled in the wake-up it
// arrives in. A stream is batched only by what has already arrived when a
// read is made.
#include "client/link/link.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/client_callbacks.h"
#include "client/data/decode_dispatch.h"
#include "client/data/update_queue.h"
#include "client/link/apci_handlers.h"
#include "client/link/link_access.h"
#include "client/link/transport_socket.h"
#include "platform/core/engine_task.h"
#include "platform/core/seam_slot.h"

using namespace clink;

namespace {

constexpr u32 kMaxWaitMs = 5000;     // longest single wait; bounds any missed wake-up
std::atomic<u32> g_waitBoundMs{kMaxWaitMs};
tgt::SeamSlot<ClientLinkStepHook> g_stepHook;
constexpr u32 kTaskStopBoundMs = 20000;

thread_local KalvorDataLink *t_linkSelf = nullptr;

bool StopRequested(SCLClientParameters *b, u16 c) { return LinkTaskState(b, c).load() == TASK_STOP_REQUESTED; }

bool AnyRequestRaised(const KalvorDataLink &l) {
    if (l.u8ClockSyncRequest.load() || l.u8InterrogationRequest.load() || l.u8CounterInterrogationRequest.load())
        return true;
    for (const auto &g : l.au8GroupRequest)
        if (g.load()) return true;
    for (const auto &g : l.au8CounterGroupRequest)
        if (g.load()) return true;
    return false;
}

// Milliseconds until a tick deadline start + span is passed ("later than").
void Shorten(u32 *wait, u32 now, u32 start, u32 span) {
    const u32 left = tgt::tick::UntilLater(now, start, span);
    if (left < *wait) *wait = left;
}

// How long a wait of the link task may block before a timer of this
// connection falls due. The receive wait also looks at a begun APDU's t1
// and at raised requests; a wait for room in the update queue reads and
// sends nothing of that kind, so it leaves them out (`receiving` false).
u32 WaitBudget(SCLClientParameters *b, u16 c, KalvorDataLink &l, u32 now, bool receiving = true) {
    u32 wait = g_waitBoundMs.load(std::memory_order_relaxed);
    Shorten(&wait, now, l.u32LastTrafficTick, l.u32IdleTimeout);
    if (receiving && l.u8PartialTiming) Shorten(&wait, now, l.u32PartialSinceTick, T1Ms(b, c));
    if (l.u8DataTransferStarted.load()) {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        if (!l.u8T2Restart) Shorten(&wait, now, l.u32FirstUnackedReceivedTick, T2Ms(b, c));
        if (apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived) != 0)
            Shorten(&wait, now, l.u32FirstUnackedSentTick, T1Ms(b, c));
        if (l.i16SendCredit.load() == 0) Shorten(&wait, now, l.u32CreditTick, T1Ms(b, c));
        // Raised requests leave one per pass while the scheduler makes
        // progress; a request raised later comes with a wake-up.
        if (receiving && l.u8RequestSent && !l.u8CommandPending.load() && l.i16SendCredit.load() > 0 &&
            AnyRequestRaised(l) && wait > 1)
            wait = 1;
    }
    return wait;
}

// k and t1 of the I frames sent: the credit used up for longer than t1, or
// an I frame unacknowledged for longer than t1, ends the link (the code).
i16 SendT1Check(SCLClientParameters *b, u16 c, KalvorDataLink &l, i16 *value) {
    // With the whole credit left nothing is unacknowledged and no t1 runs
    // (the sends keep the credit tick): no need for the mutex.
    if (l.i16SendCredit.load() == K(b, c)) return 0;
    i16 code = 0;
    bool unackedTooOld = false;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        const u32 now = ClientNow();
        if (l.i16SendCredit.load() != 0) {
            l.u32CreditTick = now;
        } else if (TickLater(now, l.u32CreditTick, T1Ms(b, c))) {
            *value = APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED;
            code = APP_ERROR_INVALID_SFRAMEFORMAT;
        }
        if (code == 0 && apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived) != 0 &&
            TickLater(now, l.u32FirstUnackedSentTick, T1Ms(b, c)))
            unackedTooOld = true;
    }
    if (!unackedTooOld) return code;
    std::printf("\r\n LAST I FRAME SENT BUT T1 ->ack s frame not received due to break\r\n");
    std::fflush(stdout);
    *value = APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED;
    return APP_ERROR_INVALID_SFRAMEFORMAT;
}

// The peer silent for the idle time-out (t3): a TESTFR act goes, and the
// idle time-out becomes t1. Silent for that t1 too: *reset, nothing sent,
// and the link is to be made again.
i16 TestSilentPeer(SCLClientParameters *b, u16 c, KalvorDataLink &l, bool *reset, i16 *value) {
    *reset = l.u8TestFrameOutstanding.load() != 0;
    if (*reset) {
        l.u32LinkState.store(LINK_RECONNECT);
        *value = 0;
        return 0;
    }
    const i16 code = eClientSendTestFrameAct(b, c, value);
    if (code != 0) return code;
    l.u8IdleMark.store(1);
    l.u8TestFrameOutstanding.store(1);
    l.u32IdleTimeout = T1Ms(b, c);
    l.u32LastTrafficTick = ClientNow();
    return 0;
}

void ReportTaskError(SCLClientParameters *b, i16 code, i16 errorValue) {
    if (!(DebugOptions(b) & DEBUG_OPTION_ERROR)) return;
    DebugRecord record;
    std::memset(&record, 0, sizeof record);
    record.u32DebugType = DEBUG_OPTION_ERROR;
    record.i16ErrorCode = code;
    record.i16ErrorValue = errorValue;
    std::snprintf(record.ai8ErrorMessage, sizeof record.ai8ErrorMessage, "%s", "DataLink layer Task Error");
    i16 ignored = 0;
    eClientDebugMessage(b, &record, &ignored);
}

using StateHandler = i16 (*)(SCLClientParameters *, u16, i16 *);
constexpr StateHandler kStateHandlers[] = {
    eClientLinkStateInit,      eClientLinkStateReceiveWait,  eClientLinkStateReconnect, eClientLinkStateTestFrame,
    eClientLinkStateReadApdu,  eClientLinkStateDataTransfer, eClientLinkStateIdle,
};

}  // namespace

bool ClientOnLinkTask(const KalvorDataLink &link) { return t_linkSelf == &link; }

void ClientSetLinkWaitBoundForTest(u32 ms) { g_waitBoundMs.store(ms ? ms : kMaxWaitMs); }

void ClientSetLinkStepHookForTest(ClientLinkStepHook hook) { g_stepHook.Set(std::move(hook)); }

ClientUpdateStage *ClientOwnUpdateStage(SCLClientParameters *b, u16 c) {
    KalvorDataLink *self = t_linkSelf;
    return self && self->psBlock == b && self->u16Connection == c ? self->psUpdateStage : nullptr;
}

u32 ClientNow() {
    const KalvorDataLink *self = t_linkSelf;
    return self ? self->u32TickHeld : TgtGetTickCount();
}

void ClientTickRefresh() {
    if (KalvorDataLink *self = t_linkSelf) self->u32TickHeld = TgtGetTickCount();
}

void ClientReceptionTime(SCLClientParameters *b, u16 c, SETTime *time) {
    KalvorDataLink *self = t_linkSelf;
    const bool own = self && self->psBlock == b && self->u16Connection == c;
    if (own && self->u8ReceptionHeld && self->u32ReceptionTick == self->u32TickHeld) {
        *time = self->sReceptionTime;
        return;
    }
    i16 value = 0;
    const u32 zone = b->psClientConfig->u8TimeBase == 0 ? TGT_TIME_LOCAL : TGT_TIME_UTC;
    if (TgtGetTime(zone, time, &value) != 0) *time = SETTime{};
    if (!own) return;
    self->sReceptionTime = *time;
    self->u32ReceptionTick = self->u32TickHeld;
    self->u8ReceptionHeld = 1;
}

i16 ClientStartTask(std::atomic_ref<u32> state, u32 *handle, void (*entry)(void *), void *argument, i16 *value) {
    static_assert(TASK_RUNNING == tgt::task::kStarted && TASK_STOPPED == tgt::task::kStopped &&
                  TASK_STOP_REQUESTED == tgt::task::kStopRequested);
    return tgt::task::Start(state, handle, entry, argument, value);
}

namespace {

struct StopWake {
    SCLClientParameters *b;
    u16 c;
    ClientWakeFn wake;
};

void WakeForStop(void *context) {
    const auto *w = static_cast<const StopWake *>(context);
    w->wake(w->b, w->c);
}

}  // namespace

i16 ClientStopTask(std::atomic_ref<u32> state, u32 *handle, SCLClientParameters *b, u16 c, ClientWakeFn wake,
                   i16 *value) {
    StopWake context{b, c, wake};
    return tgt::task::Stop(state, handle, wake ? WakeForStop : nullptr, &context, kTaskStopBoundMs, value);
}

i16 eClientDataLinkAlloc(SCLClientParameters *b, i16 *value) {
    const u16 count = ConnectionCount(b);
    auto *links = new (std::nothrow) ClientDataLink{};
    if (!links) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_DATALINKINITIALIZE_FAILED;
    }
    b->psClientDataLink = links;
    links->u16LinkCount = count;
    if (count == 0) return 0;
    // Value-initialised: a stop before a link task's first step finds
    // nothing owed and no numbers left from anything.
    links->psKalvorDataLink = new (std::nothrow) KalvorDataLink[count]();
    if (!links->psKalvorDataLink) {
        delete links;
        b->psClientDataLink = nullptr;
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_DATALINKINITIALIZE_FAILED;
    }
    for (u16 c = 0; c < count; ++c) {
        KalvorDataLink &l = links->psKalvorDataLink[c];
        l.psBlock = b;
        l.u16Connection = c;
        l.psReceiver = new (std::nothrow) apci::ApduReceiver();
        l.psUpdateStage = new (std::nothrow) ClientUpdateStage;
        if (!l.psReceiver || !l.psReceiver->Valid() || !l.psUpdateStage) {
            *value = APP_ERRORVALUE_NO_MEMORY;
            return APP_ERROR_DATALINKINITIALIZE_FAILED;
        }
        // A descriptor that cannot be made says why (EMFILE, ENFILE), as a
        // socket does: it is no shortage of memory.
        if (const i16 err = transport::CreateWake(&l.iWakeFd)) {
            *value = err;
            return APP_ERROR_DATALINKINITIALIZE_FAILED;
        }
        TgtSemaphoreParams params{};
        l.sLinkSemaphore.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
        l.sLinkSemaphore.u32Kind = TGT_SEMAPHORE_BINARY;
        std::memcpy(l.sLinkSemaphore.ai8Name, "C1PY", 4);
        const i16 code = TgtCreateSemaphore(&params, &l.sLinkSemaphore, value);
        if (code != 0) {
            std::printf("\r\n client create sem failed");
            std::fflush(stdout);
            return code;
        }
        LinkTaskState(b, c).store(TASK_NONE);
    }
    return 0;
}

i16 eClientDataLinkFree(SCLClientParameters *b, i16 *value) {
    ClientDataLink *links = b->psClientDataLink;
    if (!links) return 0;
    for (u16 c = 0; c < links->u16LinkCount && links->psKalvorDataLink; ++c) {
        const i16 code = ClientStopTask(LinkTaskState(b, c), &b->psLinkTaskOperParam[c], b, c, eClientLinkWake, value);
        if (code != 0) {
            // A task that did not end keeps its records, but its link and
            // those after it are ended (the close has shut their sockets,
            // and nothing brings a link up while the engine closes): they
            // read down from here on. A connection whose task is held in
            // its status report gets the down report from that task once
            // the callback returns, after the report it holds.
            for (u16 rest = c; rest < links->u16LinkCount; ++rest) {
                i16 ignored = 0;
                eClientReportLinkDown(b, rest, &ignored);
            }
            return code;
        }
        // A report, whatever the status callback answers: the link is down.
        i16 ignored = 0;
        eClientReportLinkDown(b, c, &ignored);
    }
    for (u16 c = 0; c < links->u16LinkCount && links->psKalvorDataLink; ++c) {
        KalvorDataLink &l = links->psKalvorDataLink[c];
        i16 ignored = 0;
        if (l.sLinkSemaphore.u32Handle != 0) TgtDestroySemaphore(&l.sLinkSemaphore, &ignored);
        delete l.psReceiver;
        l.psReceiver = nullptr;
        delete l.psUpdateStage;
        l.psUpdateStage = nullptr;
        transport::CloseWake(l.iWakeFd);
        l.iWakeFd = -1;
    }
    delete[] links->psKalvorDataLink;
    delete links;
    b->psClientDataLink = nullptr;
    return 0;
}

i16 eClientLinkTaskCreate(SCLClientParameters *b, u16 c, i16 *value) {
    return ClientStartTask(LinkTaskState(b, c), &b->psLinkTaskOperParam[c], ClientDataLinkTask, &Link(b, c), value);
}

void ClientDataLinkTask(void *argument) {
    KalvorDataLink &l = *static_cast<KalvorDataLink *>(argument);
    SCLClientParameters *b = l.psBlock;
    const u16 c = l.u16Connection;
    ConnectionSocket &socket = Socket(b, c);
    l.u32TickHeld = TgtGetTickCount();
    l.u8LossEvent.store(LOSS_EVENT_NONE);
    t_linkSelf = &l;
    // What this task calls in the application (status, debug, directory)
    // are callbacks of the object.
    ClientCallbackScope inCallbacks(b);
    while (!StopRequested(b, c)) {
        ClientTickRefresh();
        i16 value = 0;
        i16 result = 0;
        const u32 socketState = socket.u32SocketState.load();
        if (socketState == SOCKET_CLOSED) break;
        // A close of our own shut the socket's writing side: nothing more
        // is taken or sent; the task lingers, closes the socket and ends.
        if (l.u8WriteShut.load()) break;
        if (socketState == SOCKET_CONNECTED) {
            const u32 state = l.u32LinkState.load();
            if (ClientLinkStepHook hook = g_stepHook.Get()) hook(c, state);
            if (state < sizeof kStateHandlers / sizeof kStateHandlers[0]) result = kStateHandlers[state](b, c, &value);
        }
        if (result != 0) {
            ReportTaskError(b, result, value);
            l.u32LinkState.store(LINK_RECONNECT);
        }
        if (socket.u32SocketState.load() == SOCKET_CLOSED) break;
    }
    ClientUpdateStageFlush(b, l.psUpdateStage);
    ClientLinkLossEvent(b, l, true);
    // Only this task closes the connection's socket while it is connected.
    if (socket.u32SocketState.load() == SOCKET_CONNECTED || ListenMode(b)) {
        const std::unique_lock<std::mutex> lock = ClientLingerAndLockForClose(b, c);
        transport::CloseConnectionSocket(b, c);
        socket.u32SocketState.store(SOCKET_CLOSED);
    }
    if (!StopRequested(b, c)) {
        // Left without a reset (a closed socket seen at the top, or a close
        // of our own): report once.
        i16 ignored = 0;
        eClientReportLinkDown(b, c, &ignored);
    }
    // A listening client's slot answers to no address until a server takes
    // it again (before the accept task may see it free).
    if (ListenMode(b)) ClientServerLinkEnded(b, c);
    t_linkSelf = nullptr;
    LinkTaskState(b, c).store(TASK_STOPPED);
}

i16 eClientLinkStateInit(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    const u32 now = ClientNow();
    l.u8PartialTiming = 0;
    l.u8ReceiveDrained = 0;
    l.psReceiver->Clear();
    ClientActSend start;
    bool starting = false;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        l.u8DataTransferStarted.store(0);
        l.u8StopPending.store(0);
        l.u8StartPending.store(0);
        l.u8TestFrameOutstanding.store(0);
        l.u16ReceiveSequenceNo = 0;
        l.u16SendSequenceNo = 0;
        l.i16SendCredit.store(K(b, c));
        l.u32FirstUnackedSentTick = now;
        l.u16LastAckReceived = 0;
        l.u16ReceivedSinceAck = 0;
        l.u32FirstUnackedReceivedTick = now;
        l.u32LastSFrameTick = now;
        l.u8T1Restart = 1;
        l.u8T2Restart = 1;
        l.u8IdleMark.store(0);
        l.u32LastTrafficTick = now;
        l.u32IdleTimeout = T3Ms(b, c);
        l.u32CreditTick = now;
        l.u16LastAckSent = 0;
        l.u8StreamBroken = 0;
        l.u8AckOwed = 0;
        // Whatever the last connection left unanswered stays so.
        if (b->psCommandResponseList && c < b->psCommandResponseList->u16Count)
            ClientCommandResponseReset(&b->psCommandResponseList->psCommandResponse[c]);
        ClientRaiseStartupRequests(l);
        // The mode read in the same hold as a switch changes it: the start
        // sends STARTDT act exactly when the mode in force asks for it.
        if (Mode(b, c) == DATA_MODE) {
            ClientStartDataTransferLocked(b, c, &start);
            starting = true;
        }
        if (l.u32LinkState.load() == LINK_INIT) l.u32LinkState.store(LINK_RECEIVE_WAIT);
    }
    if (!starting) return 0;
    const i16 code = ClientSendActFinish(b, c, start, value);
    if (code != 0) l.u32LinkState.store(LINK_RECONNECT);
    return code;
}

i16 eClientLinkStateReceiveWait(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    apci::ApduReceiver &rx = *l.psReceiver;
    if (!l.u8IdleMark.load()) l.u32LastTrafficTick = ClientNow();
    for (u32 pass = 0;; ++pass) {
        i16 code = eClientT2Check(b, c, value);
        if (code != 0) return code;
        *value = 0;
        if (l.u32LinkState.load() != LINK_RECEIVE_WAIT) return 0;
        if (l.u8ResetRequested.load()) {
            l.u32LinkState.store(LINK_RECONNECT);
            return 0;
        }
        if (!l.u8TestFrameOutstanding.load()) l.u32IdleTimeout = T3Ms(b, c);
        u32 now = ClientNow();
        switch (rx.Pending()) {
        case apci::ApduReceiver::Result::kApdu:
        case apci::ApduReceiver::Result::kBadLength:
            l.u32LinkState.store(LINK_READ_APDU);
            return 0;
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
        if (TickLater(now, l.u32LastTrafficTick, l.u32IdleTimeout)) {
            l.u32LinkState.store(LINK_TEST_FRAME);
            return 0;
        }
        if (pass >= 1 && !l.u8TestFrameOutstanding.load() && l.u8DataTransferStarted.load()) {
            l.u32LinkState.store(LINK_DATA_TRANSFER);
            return 0;
        }
        // What this read brought goes to the update task before the wait.
        ClientUpdateStageFlush(b, l.psUpdateStage);
        ClientLinkLossEvent(b, l, false);
        if (StopRequested(b, c) || ClientOwnCloseBegun(l)) return 0;
        u32 received = 0;
        u8 *into = rx.WritePtr();
        const u32 space = static_cast<u32>(rx.WriteSpace());
        const u16 count = static_cast<u16>(space > 65535 ? 65535 : space);
        // Reads whatever has arrived; after a read that emptied the socket it
        // waits first, and the wait ends on the first octet.
        code = eClientReceive(b, c, count, into, WaitBudget(b, c, l, now), &received, value);
        ClientTickRefresh();
        rx.Commit(received);
        if (l.u32LinkState.load() != LINK_RECEIVE_WAIT || Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED)
            return code;
        // A failed read that did not lose the connection is dropped.
        *value = 0;
    }
}

i16 eClientLinkStateReadApdu(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    u16 length = 0;
    const apci::ApduReceiver::Result got = l.psReceiver->Next(f.au8ReceiveFrame, &length);
    if (got == apci::ApduReceiver::Result::kBadLength) {
        l.u32LinkState.store(LINK_RECONNECT);
        *value = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        return APP_ERROR_INVALID_FRAME;
    }
    if (got != apci::ApduReceiver::Result::kApdu) {
        l.u32LinkState.store(LINK_RECEIVE_WAIT);
        return 0;
    }
    l.u8PartialTiming = 0;
    f.u16ReceivedLength = length;
    i16 code = 0;
    if (DebugOptions(b) & DEBUG_OPTION_RX) {
        DebugRecord record;
        std::memset(&record, 0, sizeof record);
        record.u32DebugType = DEBUG_OPTION_RX;
        record.u16RxCount = length;
        std::memcpy(record.au8RxData, f.au8ReceiveFrame, length);
        transport::PeerOf(b, c, &record.u16PortNumber, record.ai8IPAddress);
        code = eClientDebugMessage(b, &record, value);
    }
    if (code == 0) {
        // Any frame answers a test frame, one that waits for room in the
        // update queue too (a test frame sent meanwhile is answered only by
        // the frames after it).
        l.u8IdleMark.store(0);
        l.u32LastTrafficTick = ClientNow();
        l.u8TestFrameOutstanding.store(0);
        code = eClientReceiveApdu(b, c, value);
    }
    std::memset(f.au8ReceiveFrame, 0, length);
    f.u16ReceivedLength = 0;
    if (code != 0) {
        l.u32LinkState.store(LINK_RECONNECT);
        return code;
    }
    if (l.u32LinkState.load() == LINK_READ_APDU) l.u32LinkState.store(LINK_DATA_TRANSFER);
    return 0;
}

i16 eClientLinkStateDataTransfer(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    l.u8IdleMark.store(1);
    i16 code = 0;
    if (l.u8DataTransferStarted.load()) {
        code = eClientT2Check(b, c, value);
        if (code == 0 && !l.u8TestFrameOutstanding.load()) {
            code = SendT1Check(b, c, l, value);
            if (code == 0) {
                const u32 before = l.u32IFramesSent.load(std::memory_order_relaxed);
                code = eClientScheduleRequests(b, c, value);
                l.u8RequestSent = l.u32IFramesSent.load(std::memory_order_relaxed) != before;
            }
        }
    }
    if (code != 0) {
        l.u32LinkState.store(LINK_RECONNECT);
    } else if (l.u32LinkState.load() == LINK_DATA_TRANSFER) {
        l.u32LinkState.store(LINK_RECEIVE_WAIT);
    }
    return code;
}

i16 eClientLinkStateTestFrame(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    i16 code = eClientT2Check(b, c, value);
    if (code != 0) return code;
    // t3 and then t1 without a single frame from the peer: the link ends.
    bool reset = false;
    code = TestSilentPeer(b, c, l, &reset, value);
    if (code != 0 || reset) return code;
    if (l.u32LinkState.load() == LINK_TEST_FRAME) l.u32LinkState.store(LINK_RECEIVE_WAIT);
    return 0;
}

i16 ClientLinkStalledStep(SCLClientParameters *b, u16 c, u32 *waitMs, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    *waitMs = 0;
    i16 code = eClientT2Check(b, c, value);
    if (code != 0 || Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED) return code;
    if (!l.u8TestFrameOutstanding.load()) l.u32IdleTimeout = T3Ms(b, c);
    if (TickLater(ClientNow(), l.u32LastTrafficTick, l.u32IdleTimeout)) {
        bool reset = false;
        code = TestSilentPeer(b, c, l, &reset, value);
        if (code != 0 || reset) return code;
    }
    // The t1 of an I frame runs out whether or not a test frame is out.
    if (l.u8DataTransferStarted.load()) {
        code = SendT1Check(b, c, l, value);
        if (code != 0) return code;
    }
    *waitMs = WaitBudget(b, c, l, ClientNow(), false);
    return 0;
}

// The link task ends a link it no longer trusts (a frame it refused, a t1
// run out, a silent peer, a reset asked for): the socket can still take a
// frame, so what was accepted is acknowledged first, and the reset lingers
// before its close. A loss found by a receive or a send does not come
// here; it closes at once.
i16 eClientLinkStateReconnect(SCLClientParameters *b, u16 c, i16 *value) {
    if (Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED) return 0;
    ClientSendOutcome ack;
    {
        std::lock_guard<std::mutex> lock(Link(b, c).sSendMutex);
        ClientBeginOwnCloseLocked(b, c, &ack);
    }
    ClientBeginOwnCloseFinish(b, c, ack);
    return eClientConnectionReset(b, c, value);
}

i16 eClientLinkStateIdle(SCLClientParameters *, u16, i16 *) { return 0; }
