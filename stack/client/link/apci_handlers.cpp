// What the client does with each received APDU, and the U- and S-frame
// senders. Runs on the connection's link task (handlers) or on any thread
// (senders). Link-record fields are read and written with the connection's
// send mutex held; the mutex is released before a callback, the ASDU decoder
// or the handling of a lost connection runs.
#include "client/link/apci_handlers.h"

#include <cstdio>
#include <cstring>

#include "client/periodic/database_task.h"
#include "client/link/link_access.h"
#include "client/link/link.h"
#include "client/data/decode_dispatch.h"
#include "client/data/update_queue.h"
#include "client/link/transport_socket.h"

using namespace clink;

namespace {

// Unacknowledged I-frames and the credit that follows from them.
void RefreshCredit(SCLClientParameters *b, u16 c, KalvorDataLink &l) {
    const u16 unacked = apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived);
    l.i16SendCredit.store(static_cast<i16>(K(b, c) - static_cast<i16>(unacked)));
}

// Takes an N(R) already checked to lie in the window.
void ApplyAck(SCLClientParameters *b, u16 c, KalvorDataLink &l, u16 nr, u32 now) {
    const bool progressed = nr != l.u16LastAckReceived;
    l.u16LastAckReceived = nr;
    if (apci::SeqDiff(l.u16SendSequenceNo, nr) == 0) {
        l.u8T1Restart = 1;
    } else if (progressed) {
        // The peer is acknowledging: t1 runs again for what is still open.
        l.u32FirstUnackedSentTick = now;
    }
    RefreshCredit(b, c, l);
}

// I and S frames count in data transfer, and between our STOPDT act and its
// con (the peer's frames sent before it saw the act). Looked at without the
// mutex too: read in the reverse order of a switch to TEST_MODE's writes
// (stop pending, data transfer ended, mode), so a switch under way never
// looks like a link that takes nothing. Once a stop is under way nothing
// is taken: the stop acknowledges, under the send mutex, what was taken
// before it (ClientBeginOwnCloseLocked).
bool Receiving(SCLClientParameters *b, u16 c, const KalvorDataLink &l) {
    if (Closing(b)) return false;
    const bool testMode = Atomic(Settings(b, c).u32ConnectionMode).load(std::memory_order_acquire) == TEST_MODE;
    const bool started = l.u8DataTransferStarted.load() != 0;
    return l.u8StopPending.load() != 0 || (!testMode && started);
}

void PrintSequenceFault(const char *what, const char *numberName, u16 number, u16 vr) {
    std::printf("\r\n %s", what);
    std::printf("\r\n %s %u", numberName, static_cast<unsigned>(number));
    std::printf("\r\n psSCLClientParameters->psClientDataLink->psKalvorDataLink[u16Connection].u16ReceiveSequenceNo %u",
                static_cast<unsigned>(vr));
    std::fflush(stdout);
}

// With the mutex held: an S-frame acknowledging everything received.
i16 AcknowledgeLocked(SCLClientParameters *b, u16 c, KalvorDataLink &l, ClientSendOutcome *out, i16 *value,
                      bool waitForRoom = true) {
    l.u8T2Restart = 1;
    l.u16ReceivedSinceAck = 0;
    u8 frame[apci::kControlApduSize];
    apci::BuildS(frame, l.u16ReceiveSequenceNo);
    return ClientSendLocked(b, c, apci::kControlApduSize, frame, out, value, waitForRoom);
}

// The t2 check with the mutex held; sends at most one S-frame.
i16 T2CheckLocked(SCLClientParameters *b, u16 c, KalvorDataLink &l, bool inclusive, ClientSendOutcome *out,
                  i16 *value) {
    if ((!l.u8DataTransferStarted.load() && !l.u8StopPending.load()) || l.u8T2Restart) return 0;
    const u32 now = ClientNow();
    const bool due = inclusive ? TickReached(now, l.u32FirstUnackedReceivedTick, T2Ms(b, c))
                               : TickLater(now, l.u32FirstUnackedReceivedTick, T2Ms(b, c));
    if (!due) return 0;
    return AcknowledgeLocked(b, c, l, out, value);
}

i16 SendControlFrame(SCLClientParameters *b, u16 c, const u8 *frame, u16 length, i16 *value) {
    return eClientSendApdu(b, c, length, frame, value);
}

// Places a link reserves ahead for the next frames of the same read, so
// that they need no lock; what is left goes back before the link waits.
constexpr u32 kReserveAhead = 256;

struct RoomWatch {
    ClientUpdateQueue *queue;
    int wakeFd;
    ~RoomWatch() { ClientUpdateQueueUnwatchRoom(queue, wakeFd); }
};

// Before the link task accepts an I frame (V(R) moves, and from then on any
// N(R) this client sends acknowledges it), the frame's monitor objects get
// their places in the update queue. Without room the task stops reading:
// it waits (what it staged goes in first, so the update task can make room)
// and meanwhile keeps its timers: it acknowledges at t2 what it accepted
// before, tests a silent peer at t3 and ends the link when a t1 runs out
// (an answer behind the frames it does not read cannot count, and an
// outstation whose frames stay unacknowledged ends the link at its t1
// anyway); the outstation sees TCP flow control. A stop or reset of the link
// ends the wait, and so does the connection's loss (the peer's reset or
// close, or ours), which is reported at once: a request sent meanwhile is
// not left waiting for an answer that cannot come. The frame is then left
// unaccepted and so unacknowledged, and so is what the socket still holds
// after it: a close is taken as a reset, which drops it in the system.
// *pbAccepted tells whether the frame may be accepted; the result is that
// of a timer or of the loss, else 0.
i16 AdmitUpdates(SCLClientParameters *b, u16 c, KalvorDataLink &l, const FrameArea &area, bool *pbAccepted,
                 i16 *value) {
    *pbAccepted = true;
    ClientUpdateQueue *queue = b->psUpdateQueue;
    ClientUpdateStage *stage = l.psUpdateStage;
    if (!queue || !stage) return 0;
    const u32 places = ClientMonitorPlacesOf(b, c, area.au8ReceiveFrame, area.u16ReceivedLength);
    if (places == 0 || ClientUpdateStageReserve(queue, stage, places, kReserveAhead)) return 0;
    ClientUpdateStageFlush(b, stage);
    *pbAccepted = false;
    const RoomWatch watch{queue, l.iWakeFd};
    for (;;) {
        if (LinkTaskState(b, c).load() == TASK_STOP_REQUESTED || l.u8ResetRequested.load() ||
            Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED || l.u32LinkState.load() == LINK_RECONNECT ||
            ClientOwnCloseBegun(l))
            return 0;
        // From here on room made, a wake-up (stop, reset, a request sent
        // on another thread, which starts a t1) and the socket's loss each
        // end the wait below.
        if (ClientUpdateStageReserveOrWatch(queue, stage, places, l.iWakeFd)) {
            *pbAccepted = true;
            return 0;
        }
        u32 waitMs = 0;
        const i16 code = ClientLinkStalledStep(b, c, &waitMs, value);
        if (code != 0) return code;
        if (l.u32LinkState.load() == LINK_RECONNECT || Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED)
            continue;
        if (transport::WaitBroken(b, c, waitMs)) {
            *value = EV_SOCKET_CONNECTION_CLOSED;
            return eClientConnectionReset(b, c, value);
        }
        ClientTickRefresh();
    }
}

}  // namespace

i16 eClientT2Check(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    // Most checks find nothing due; they need not take the mutex to see it.
    if ((!l.u8DataTransferStarted.load() && !l.u8StopPending.load()) || l.u8T2Restart.load() ||
        !TickLater(ClientNow(), l.u32FirstUnackedReceivedTick.load(), T2Ms(b, c)))
        return 0;
    ClientSendOutcome out;
    i16 code;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        code = T2CheckLocked(b, c, l, false, &out, value);
    }
    return out.bUsed ? ClientSendFinish(b, c, code, out, value) : code;
}

i16 eClientReceiveApdu(SCLClientParameters *b, u16 c, i16 *value) {
    FrameArea &f = Frames(b, c);
    apci::ApciFormatRecord record{};
    const apci::ControlFault fault = apci::ClassifyControl(f.au8ReceiveFrame, &record);
    switch (record.u8Format) {
    case apci::kFormatU:
        if (fault != apci::ControlFault::kNone) {
            *value = APP_ERRORVALUE_INVALID_UFRAMEFORMAT;
            return APP_ERROR_DECODE_FAILED;
        }
        return eClientReceiveUFrame(b, c, &record, value);
    case apci::kFormatS:
        return eClientReceiveSFrame(b, c, &record, value);
    default:
        return eClientReceiveIFrame(b, c, &record, value);
    }
}

i16 eClientReceiveUFrame(SCLClientParameters *b, u16 c, apci::ApciFormatRecord *record, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    switch (record->u8FunctionBit) {
    case apci::kStartDtCon: {
        bool up = false;
        bool started = false;
        bool stopping = false;
        ClientActSend stop;
        {
            std::lock_guard<std::mutex> lock(l.sSendMutex);
            const bool asked = l.u8StartPending.exchange(0) != 0;
            if (Mode(b, c) == TEST_MODE) {
                // TEST_MODE was asked for while our act was on its way: the
                // outstation is in data transfer now and is stopped again.
                if (asked && !l.u8StopPending.load()) {
                    l.u8StopPending.store(1);
                    ClientSendActLocked(b, c, apci::kStopDtAct, &stop);
                    stopping = true;
                }
            } else if (!l.u8StopPending.load() && !l.u8ResetRequested.load() && !Closing(b)) {
                // A connection being reset or stopped is not reported up
                // again. Sequence numbers and the window run on from the
                // connection's start; STARTDT con only opens data transfer.
                started = l.u8DataTransferStarted.exchange(1) == 0;
                l.u8TestFrameOutstanding.store(0);
                l.u8IdleMark.store(0);
                l.u32CreditTick = ClientNow();
                RefreshCredit(b, c, l);
                up = true;
            }
        }
        if (stopping) return ClientSendActFinish(b, c, stop, value);
        if (!up) return 0;
        if (started) {
            // Before the link is up for the database task: the start-up
            // requests raised for this start count as the periodic ones.
            std::lock_guard<std::mutex> periodic(b->sPeriodicMutex);
            l.u32DataTransferStartTick = ClientNow();
            l.u32DataTransferStarts.fetch_add(1);
        }
        bool changed = false;
        const i16 notify = ClientLinkStatusChange(b, c, 1, &changed, value);
        // Periodic requests that fell due while the link was down go now.
        if (changed) eClientDataBaseTaskWake(b);
        return notify;
    }
    case apci::kStopDtCon: {
        bool asked = false;
        {
            std::lock_guard<std::mutex> lock(l.sSendMutex);
            asked = l.u8StopPending.exchange(0) != 0;
            l.u8DataTransferStarted.store(0);
        }
        const i16 notify = eClientReportLinkDown(b, c, value);
        if (!asked) return notify;
        // DATA_MODE was asked for again while our STOPDT act was on its way,
        // and nothing has started data transfer since: it starts again.
        ClientActSend start;
        {
            std::lock_guard<std::mutex> lock(l.sSendMutex);
            if (Mode(b, c) != DATA_MODE || l.u8StartPending.load() || l.u8StopPending.load() ||
                l.u8DataTransferStarted.load() || l.u8ResetRequested.load() || Closing(b))
                return notify;
            ClientStartDataTransferLocked(b, c, &start);
        }
        i16 sendValue = 0;
        const i16 code = ClientSendActFinish(b, c, start, &sendValue);
        if (code == 0) return notify;
        *value = sendValue;
        return code;
    }
    case apci::kTestFrAct:
        return eClientSendUFrameConfirm(b, c, record, value);
    case apci::kTestFrCon:
        return 0;
    default:  // STARTDT act or STOPDT act: only a controlled station receives those
        *value = APP_ERRORVALUE_INVALID_UFRAMEFORMAT;
        return APP_ERROR_DECODE_FAILED;
    }
}

i16 eClientReceiveIFrame(SCLClientParameters *b, u16 c, apci::ApciFormatRecord *, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    const FrameArea &area = Frames(b, c);
    const u8 *frame = area.au8ReceiveFrame;
    if (!Receiving(b, c, l)) return 0;
    if ((frame[2] & 1u) != 0 || (frame[4] & 1u) != 0) {
        *value = APP_ERRORVALUE_INVALID_IFRAMEFORMAT;
        return APP_ERROR_DECODE_FAILED;
    }
    // Not accepted (the link stops or resets while the update queue is
    // full): V(R) stays, nothing acknowledges it.
    bool admitted = false;
    const i16 waited = AdmitUpdates(b, c, l, area, &admitted, value);
    if (!admitted) return waited;
    const u16 ns = apci::ReadSequence(frame + 2);
    const u16 nr = apci::ReadSequence(frame + 4);
    ClientSendOutcome out;
    i16 code = 0;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        // Looked at again now that the frame has its places: a switch of
        // mode, a stop or a reset may have come while the link waited for
        // them. The frame is accepted only while the link still takes what
        // the outstation sends.
        if (!Receiving(b, c, l)) return 0;
        const bool stopping = l.u8StopPending.load() != 0;
        if (ns != l.u16ReceiveSequenceNo) {
            PrintSequenceFault("i frame send sequence number is wrong", "i32SendsequenceNumber", ns,
                               l.u16ReceiveSequenceNo);
            *value = APP_ERRORVALUE_INVALID_SFRAMENUMBER;
            return APP_ERROR_DECODE_FAILED;
        }
        if (!apci::AckInWindow(nr, l.u16LastAckReceived, l.u16SendSequenceNo)) {
            PrintSequenceFault("i frame receive sequence number is wrong", "i32ReceivesequenceNumber", nr,
                               l.u16ReceiveSequenceNo);
            *value = APP_ERRORVALUE_INVALID_SFRAMENUMBER;
            return APP_ERROR_DECODE_FAILED;
        }
        const u32 now = ClientNow();
        l.u16ReceiveSequenceNo = apci::SeqNext(l.u16ReceiveSequenceNo);
        l.u8AckOwed = 1;
        ApplyAck(b, c, l, nr, now);
        ++l.u16ReceivedSinceAck;
        if (l.u8T2Restart) {
            l.u32FirstUnackedReceivedTick = now;
            l.u8T2Restart = 0;
        }
        // While the stop is pending each frame is acknowledged at once: the
        // peer may wait for that before it confirms.
        if (stopping || l.u16ReceivedSinceAck >= W(b, c)) {
            code = AcknowledgeLocked(b, c, l, &out, value);
        } else {
            code = T2CheckLocked(b, c, l, true, &out, value);
        }
    }
    // An acknowledgement that found the connection lost reports the loss,
    // whose invalid marks go into the update queue at once: only once this
    // frame's values are staged, as they came before it.
    const bool lost = out.bClosed;
    if (out.bUsed && !lost) code = ClientSendFinish(b, c, code, out, value);
    // Accepted: V(R) has moved, and every N(R) sent from now on (an S frame,
    // a command on another thread) acknowledges the frame. Its ASDU is
    // delivered whatever the mode, the link or the send do meanwhile.
    i16 decodeValue = 0;
    const i16 decoded = eClientDecodeAsdu(b, c, &decodeValue);
    if (lost) code = ClientSendFinish(b, c, code, out, value);
    if (code != 0) return code;
    if (decoded != 0) *value = decodeValue;
    return decoded;
}

i16 eClientReceiveSFrame(SCLClientParameters *b, u16 c, apci::ApciFormatRecord *, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    const u8 *frame = Frames(b, c).au8ReceiveFrame;
    if (!Receiving(b, c, l)) return 0;
    if (frame[2] != 0x01 || frame[3] != 0x00) {
        *value = APP_ERRORVALUE_OPERATECALLBACK_SERVERONLY;  // -4513, as the S-frame check reports it
        return APP_ERROR_DECODE_FAILED;
    }
    const u16 nr = apci::ReadSequence(frame + 4);
    std::lock_guard<std::mutex> lock(l.sSendMutex);
    if (!apci::AckInWindow(nr, l.u16LastAckReceived, l.u16SendSequenceNo)) {
        *value = APP_ERRORVALUE_INVALID_SFRAMENUMBER;
        return APP_ERROR_DECODE_FAILED;
    }
    ApplyAck(b, c, l, nr, ClientNow());
    return 0;
}

void ClientRaiseStartupRequests(KalvorDataLink &l) {
    l.u8InterrogationRequest.store(1);
    for (auto &g : l.au8GroupRequest) g.store(0);
    l.u8CounterInterrogationRequest.store(1);
    for (auto &g : l.au8CounterGroupRequest) g.store(0);
    l.u8ClockSyncRequest.store(1);
}

i16 ClientSendActLocked(SCLClientParameters *b, u16 c, u8 function, ClientActSend *send) {
    KalvorDataLink &l = Link(b, c);
    i16 code = 0;
    if (Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED) {
        send->i16Value = EV_SOCKET_CONNECTION_CLOSED;
        code = EC_SOCKET_SEND;
    } else if (function == apci::kStopDtAct && !l.u8T2Restart.load()) {
        // The outstation confirms the stop only once every I frame it sent
        // is acknowledged: what came before the act is acknowledged with
        // it, not t2 later.
        code = AcknowledgeLocked(b, c, l, &send->sAck, &send->i16Value);
    }
    if (code == 0) {
        u8 frame[apci::kControlApduSize];
        code = ClientSendLocked(b, c, apci::BuildU(frame, function), frame, &send->sAct, &send->i16Value);
    }
    send->i16Code = code;
    return code;
}

i16 ClientSendActFinish(SCLClientParameters *b, u16 c, const ClientActSend &send, i16 *value) {
    i16 code = send.i16Code;
    i16 finishValue = send.i16Value;
    if (send.sAck.bUsed) code = ClientSendFinish(b, c, code, send.sAck, &finishValue);
    if (send.sAct.bUsed) {
        i16 actValue = send.i16Value;
        const i16 act = ClientSendFinish(b, c, send.i16Code, send.sAct, &actValue);
        if (code == 0) {
            code = act;
            finishValue = actValue;
        }
    }
    if (code != 0) *value = finishValue;
    return code;
}

i16 ClientStartDataTransferLocked(SCLClientParameters *b, u16 c, ClientActSend *send) {
    KalvorDataLink &l = Link(b, c);
    ClientRaiseStartupRequests(l);
    l.u8StartPending.store(1);
    const i16 code = ClientSendActLocked(b, c, apci::kStartDtAct, send);
    if (code != 0) l.u8StartPending.store(0);
    return code;
}

i16 eClientSendTestFrameAct(SCLClientParameters *b, u16 c, i16 *value) {
    u8 frame[apci::kControlApduSize];
    return SendControlFrame(b, c, frame, apci::BuildU(frame, apci::kTestFrAct), value);
}

i16 eClientSendSFrame(SCLClientParameters *b, u16 c, i16 *value) {
    u8 frame[apci::kControlApduSize];
    apci::BuildS(frame, 0);  // N(R) is written from V(R) under the send mutex
    return SendControlFrame(b, c, frame, apci::kControlApduSize, value);
}

i16 eClientSendUFrameConfirm(SCLClientParameters *b, u16 c, apci::ApciFormatRecord *record, i16 *value) {
    const FrameArea &f = Frames(b, c);
    u8 frame[apci::kControlApduSize];
    std::memcpy(frame, f.au8ReceiveFrame, apci::kControlApduSize);
    frame[2] = apci::UOctet(static_cast<u8>(record->u8FunctionBit + 1));
    return SendControlFrame(b, c, frame, apci::kControlApduSize, value);
}

void ClientBeginOwnCloseLocked(SCLClientParameters *b, u16 c, ClientSendOutcome *out) {
    KalvorDataLink &l = Link(b, c);
    if (Socket(b, c).u32SocketState.load() != SOCKET_CONNECTED) return;
    if (l.u8AckOwed && !l.u8StreamBroken) {
        i16 ignored = 0;
        AcknowledgeLocked(b, c, l, out, &ignored, false);
    }
    // Shutting the reading side too would let the outstation's next frame
    // reset the connection and drop what is still queued, our S frames.
    if (l.u8StreamBroken) {
        transport::ShutdownConnectionSocket(b, c);
        return;
    }
    transport::ShutdownConnectionWrite(b, c);
    l.u8WriteShut.store(1);
}

void ClientBeginOwnCloseFinish(SCLClientParameters *b, u16 c, const ClientSendOutcome &out) {
    if (!out.bUsed || out.bClosed || out.bBroken) return;
    i16 ignored = 0;
    ClientSendFinish(b, c, 0, out, &ignored);
}
