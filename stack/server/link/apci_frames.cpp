// What the server does with each received APDU, and the U- and S-frame
// senders. Runs on the connection's link task. Threads: see link_task.cpp.
#include "server/link/apci_frames.h"

#include <cstdio>
#include <cstring>

#include "platform/socket/engine_stream.h"
#include "server/command/command_handlers.h"
#include "server/data/event_ring.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

// Reads of what the socket still holds when a session ends (the receive
// buffer's size each): bounds the drain of a peer that keeps sending.
constexpr u32 kEndReads = 8;

// Takes an N(R) already found to lie between the last one and V(S): the
// frames up to it are acknowledged, t1 runs on for what is still open.
void ApplyAck(SCLServerParameters *b, u16 c, ServerKalvorDataLink &l, u16 nr) {
    const bool progressed = nr != l.u16AckSequenceNo;
    l.u16AckSequenceNo = nr;
    if (Unacked(l) == 0) {
        l.u8T1Restart = 1;
    } else if (progressed) {
        l.u32T1StartTick = Now();
    }
    l.i16SendCredit = static_cast<i16>(K(b, c) - static_cast<i16>(Unacked(l)));
}

void PrintSequenceFault(const char *what, const char *numberName, u16 number, u16 vr) {
    std::printf("\r\n %s", what);
    std::printf("\r\n %s %u", numberName, static_cast<unsigned>(number));
    std::printf("\r\n psSCLServerParameters->psServerDataLink->psKalvorDataLink[u16Connection].u16ReceiveSequenceNo %u",
                static_cast<unsigned>(vr));
    std::fflush(stdout);
}

i16 Fail(i16 code, i16 errorValue, i16 *value) {
    *value = errorValue;
    return code;
}

// Everything received so far is acknowledged with one S frame.
i16 AcknowledgeAll(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    l.u8T2Restart = 1;
    l.u16UnackedRxCount = 0;
    return eServerSendSFrame(b, c, value);
}

// The received act frame goes back with the function bit of its confirmation.
i16 SendConfirmation(SCLServerParameters *b, u16 c, u8 functionBit, i16 *value) {
    FrameArea &f = Frames(b, c);
    std::memcpy(f.au8TransmitFrame, f.au8ReceiveFrame, apci::kControlApduSize);
    f.au8TransmitFrame[2] = apci::UOctet(static_cast<u8>(functionBit + 1));
    f.u16TransmitLength = apci::kControlApduSize;
    return eServerSendApdu(b, c, apci::kControlApduSize, f.au8TransmitFrame, value);
}

i16 ReceiveUFrame(SCLServerParameters *b, u16 c, u8 functionBit, i16 *value) {
    switch (functionBit) {
    case apci::kStartDtAct:
        return eServerConfirmStartDt(b, c, value);
    case apci::kStopDtAct:
        return eServerConfirmStopDt(b, c, value);
    case apci::kTestFrAct:
        return eServerConfirmTestFrame(b, c, value);
    case apci::kTestFrCon:
        return EC_NONE;  // reading it already ended the wait for it
    default:  // STARTDT con or STOPDT con: the server never sends an act of those
        return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_UFRAMEFORMAT, value);
    }
}

i16 ReceiveSFrame(SCLServerParameters *b, u16 c, apci::ControlFault fault, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    if (fault != apci::ControlFault::kNone) return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER, value);
    // Taken in either state of data transfer: frames sent before a STOPDT
    // may be acknowledged after it.
    const u16 nr = apci::ReadSequence(Frames(b, c).au8ReceiveFrame + 4);
    if (!apci::AckInWindow(nr, l.u16AckSequenceNo, l.u16SendSequenceNo))
        return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER, value);
    ApplyAck(b, c, l, nr);
    return EC_NONE;
}

// An I frame whose numbers were checked is taken: V(R) moves on, it is
// acknowledged by w, t2 or the wrap, and its ASDU goes to the decoder. The
// APDU is in the receive frame.
i16 TakeIFrame(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    const FrameArea &f = Frames(b, c);
    l.u16ReceiveSequenceNo = apci::SeqNext(l.u16ReceiveSequenceNo);
    i16 code;
    if (l.u16ReceiveSequenceNo == 0) {
        // V(R) wrapped: everything up to here is acknowledged at once.
        code = AcknowledgeAll(b, c, value);
    } else {
        ++l.u16UnackedRxCount;
        if (l.u8T2Restart) {
            l.u32FirstUnackedRxTick = Now();
            l.u8T2Restart = 0;
        }
        code = ServerT2Rule(b, c, value);
        if (code == EC_NONE && l.u16UnackedRxCount >= W(b, c)) code = AcknowledgeAll(b, c, value);
    }
    if (code != EC_NONE) return code;
    ServerDecodedAsdu asdu{};
    asdu.u8FrameFormat = static_cast<u8>(f.au8ReceiveFrame[2] & 3u);
    return ServerDecodeStep(b, c, &asdu, value);
}

// The request finds no room for its answers or it is not its turn, or
// requests wait before it, or a general reset taken before it closes the
// connection: it waits too, unacknowledged. The client holds at most k I
// frames unacknowledged, so one more than k waiting lies outside the
// window.
i16 DeferIFrame(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    if (l.sDeferred.Count() >= static_cast<u16>(K(b, c))) {
        std::printf("\r\n i frame beyond the window: %u frames wait unacknowledged",
                    static_cast<unsigned>(l.sDeferred.Count()));
        std::fflush(stdout);
        return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER, value);
    }
    if (!l.sDeferred.Push(Frames(b, c).au8ReceiveFrame))
        return Fail(APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY, value);
    return EC_NONE;
}

// The N(R) of a well-formed I frame: it must lie between the last one and
// V(S); the frames up to it are acknowledged.
i16 TakeIFrameAck(SCLServerParameters *b, u16 c, ServerKalvorDataLink &l, u16 nr, i16 *value) {
    if (!apci::AckInWindow(nr, l.u16AckSequenceNo, l.u16SendSequenceNo)) {
        PrintSequenceFault("i frame receive sequence number is wrong", "i32ReceivesequenceNumber", nr,
                           l.u16ReceiveSequenceNo);
        return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER, value);
    }
    ApplyAck(b, c, l, nr);
    return EC_NONE;
}

// An I frame refused whole (no ASDU, or out of sequence) closes the
// connection, but an N(R) of its own that lies within what was sent still
// says what the client has: taken first, so none of that goes again to the
// connection's next client.
i16 RefuseIFrame(SCLServerParameters *b, u16 c, ServerKalvorDataLink &l, u16 nr, i16 errorValue, i16 *value) {
    if (apci::AckInWindow(nr, l.u16AckSequenceNo, l.u16SendSequenceNo)) ApplyAck(b, c, l, nr);
    return Fail(APP_ERROR_DECODE_FAILED, errorValue, value);
}

i16 ReceiveIFrame(SCLServerParameters *b, u16 c, apci::ControlFault fault, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    const FrameArea &f = Frames(b, c);
    // Dropped unread before STARTDT act: no request is taken, and nothing
    // sent waits for an acknowledgement then (a session ends only once all
    // it sent is acknowledged).
    if (!l.u8DataTransferStarted.load()) return EC_NONE;
    // A control field with a reserved bit set: its numbers are not read.
    if (fault != apci::ControlFault::kNone)
        return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_IFRAMEFORMAT, value);
    const u16 ns = apci::ReadSequence(f.au8ReceiveFrame + 2);
    const u16 nr = apci::ReadSequence(f.au8ReceiveFrame + 4);
    // An I frame carries an ASDU.
    if (f.u16ReceivedLength <= apci::kControlApduSize)
        return RefuseIFrame(b, c, l, nr, APP_ERRORVALUE_INVALID_IFRAMEFORMAT, value);
    // After a STOPDT act the request is dropped (nothing decoded, V(R)
    // stays), but its N(R) still acknowledges what was sent before it: the
    // con waits for exactly that.
    if (!TakesRequests(l)) return TakeIFrameAck(b, c, l, nr, value);
    // The frames waiting to be taken were received: the next one follows them.
    const u16 expected = NextReceived(l);
    if (ns != expected) {
        PrintSequenceFault("i frame send sequence number is wrong", "i32SendsequenceNumber", ns, expected);
        return RefuseIFrame(b, c, l, nr, APP_ERRORVALUE_INVALID_SFRAMENUMBER, value);
    }
    // Its acknowledgement counts at once, taken or not: the answers the
    // waiting requests need room for go out as the window opens.
    const i16 code = TakeIFrameAck(b, c, l, nr, value);
    if (code != EC_NONE) return code;
    if (l.sDeferred.Empty() && !l.u8CloseAfterResponses &&
        ServerRoomStep(b, c, f.au8ReceiveFrame, f.u16ReceivedLength))
        return TakeIFrame(b, c, value);
    return DeferIFrame(b, c, value);
}

// Data transfer stops at a STOPDT act: no request is taken from now on
// (those that wait for room are not carried out), what was taken is
// acknowledged, and only the answers owed to the requests taken still go;
// the con follows once they have gone and been acknowledged.
i16 StopDataTransfer(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    if (l.u16UnackedRxCount != 0) {
        const i16 code = AcknowledgeAll(b, c, value);
        if (code != EC_NONE) return code;
    }
    // t1 still runs on the frames not yet acknowledged.
    l.u8StopDtPending.store(1);
    l.u8CyclicEnabled.store(0);
    ServerEventAnswersOnly(b, c, true);
    return ServerStopDtStep(b, c, value);
}

}  // namespace

i16 eServerReceiveFrame(SCLServerParameters *b, u16 c, i16 *value) {
    apci::ApciFormatRecord record{};
    const apci::ControlFault fault = apci::ClassifyControl(Frames(b, c).au8ReceiveFrame, &record);
    i16 code;
    switch (record.u8Format) {
    case apci::kFormatU:
        if (fault != apci::ControlFault::kNone)
            return Fail(APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_UFRAMEFORMAT, value);
        return ReceiveUFrame(b, c, record.u8FunctionBit, value);
    case apci::kFormatS:
        code = ReceiveSFrame(b, c, fault, value);
        break;
    default:
        code = ReceiveIFrame(b, c, fault, value);
        break;
    }
    // The frame may have brought the last acknowledgement a STOPDT waits for.
    return code != EC_NONE ? code : ServerStopDtStep(b, c, value);
}

i16 eServerConfirmStartDt(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    i16 code = SendConfirmation(b, c, apci::kStartDtAct, value);
    if (code != EC_NONE) return code;
    if (l.u8DataTransferStarted.load()) {
        // A STARTDT act while a STOPDT waits for its con withdraws the stop
        // (requests that wait for room are taken again as it comes);
        // otherwise a repeated act is confirmed and changes nothing.
        if (l.u8StopDtPending.exchange(0)) {
            // After a general reset only answers go all the same.
            if (!l.u8CloseAfterResponses) ServerEventAnswersOnly(b, c, false);
            l.u8CyclicEnabled.store(1);
            eServerTimerTaskWake(b, true);
        }
        return EC_NONE;
    }
    // Sequence numbers and the window run on from the connection's start.
    l.u8DataTransferStarted.store(1);
    l.u8CyclicEnabled.store(1);
    eServerTimerTaskWake(b, true);
    l.u32CreditTick = Now();
    if (Unacked(l) != 0) l.u32T1StartTick = Now();
    l.i16SendCredit = static_cast<i16>(K(b, c) - static_cast<i16>(Unacked(l)));
    if (l.u8EndOfInitPending) {
        // Owed once per start of the engine, not after each reconnection.
        // They go out from the transmit cycles, before any data and within
        // the k window like every I frame.
        l.u8EndOfInitDue = 1;
        l.u8EndOfInitNext = 0;
    }
    if (l.u32LinkUp.exchange(1) != 1) {
        i16 ignored = 0;
        eServerStatusNotify(b, c, 1, &ignored);
    }
    return EC_NONE;
}

i16 eServerConfirmStopDt(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    // Answered while stopped too: a controlling station waits t1 for the con
    // of any act it sends and closes the connection without it.
    if (!l.u8DataTransferStarted.load()) return SendConfirmation(b, c, apci::kStopDtAct, value);
    // A repeated act while the stop waits: the one con answers both.
    if (l.u8StopDtPending.load()) return EC_NONE;
    return StopDataTransfer(b, c, value);
}

i16 ServerStopDtStep(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    if (!l.u8StopDtPending.load() || Unacked(l) != 0 || ServerAnswersOwed(b, c, SERVER_OWED_ANY)) return EC_NONE;
    i16 code;
    if (!l.sDeferred.Empty()) {
        // Requests that waited for room when the act came are not carried
        // out. They are acknowledged all the same, so the client's numbers
        // and ours stay in step for the next STARTDT.
        l.u16ReceiveSequenceNo = NextReceived(l);
        l.sDeferred.Clear();
        code = AcknowledgeAll(b, c, value);
        if (code != EC_NONE) return code;
    }
    FrameArea &f = Frames(b, c);
    f.u16TransmitLength = apci::BuildU(f.au8TransmitFrame, apci::kStopDtCon);
    code = eServerSendApdu(b, c, f.u16TransmitLength, f.au8TransmitFrame, value);
    if (code != EC_NONE) return code;
    l.u8StopDtPending.store(0);
    // Every event sent is acknowledged, so none is put back, and every
    // answer owed has gone; this ends the session of the ring, and with it
    // the session's selects and file transfers. A pulse that ends later
    // has its termination sent at the next STARTDT.
    code = ServerEventStopSession(b, c, l.u16AckSequenceNo, l.u16SendSequenceNo, value);
    ServerEndSession(b, c);
    if (code != EC_NONE) return code;
    l.u8DataTransferStarted.store(0);
    ServerReportLinkDown(b, c);
    return EC_NONE;
}

i16 eServerConfirmTestFrame(SCLServerParameters *b, u16 c, i16 *value) {
    const i16 code = SendConfirmation(b, c, apci::kTestFrAct, value);
    if (code != EC_NONE) return code;
    FrameArea &f = Frames(b, c);
    std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
    f.u16TransmitLength = 0;
    return EC_NONE;
}

i16 eServerSendSFrame(SCLServerParameters *b, u16 c, i16 *value) {
    FrameArea &f = Frames(b, c);
    // N(R) is written from V(R) as the frame leaves.
    f.u16TransmitLength = apci::BuildS(f.au8TransmitFrame, 0);
    return eServerSendApdu(b, c, f.u16TransmitLength, f.au8TransmitFrame, value);
}

i16 eServerSendTestFrameAct(SCLServerParameters *b, u16 c, i16 *value) {
    FrameArea &f = Frames(b, c);
    f.u16TransmitLength = apci::BuildU(f.au8TransmitFrame, apci::kTestFrAct);
    return eServerSendApdu(b, c, f.u16TransmitLength, f.au8TransmitFrame, value);
}

void ServerTakeReceivedAcks(SCLServerParameters *b, u16 c) {
    ServerKalvorDataLink &l = Link(b, c);
    apci::ApduReceiver &rx = *l.psReceiver;
    const int fd = Socket(b, c).iSocket.load();
    // The frame being handled may still be in the receive frame: the rest
    // is read into a buffer of its own.
    u8 frame[apci::kMaxApdu];
    // The frames waiting to be taken had their N(R) taken as they came.
    u16 vr = NextReceived(l);
    for (u32 reads = 0;;) {
        u16 length = 0;
        const apci::ApduReceiver::Result got = rx.Next(frame, &length);
        if (got == apci::ApduReceiver::Result::kBadLength) return;
        if (got == apci::ApduReceiver::Result::kApdu) {
            apci::ApciFormatRecord record{};
            if (apci::ClassifyControl(frame, &record) != apci::ControlFault::kNone) return;
            if (record.u8Format == apci::kFormatU) continue;
            // A frame the link would refuse (an I frame without an ASDU or
            // out of sequence) ends the drain, its own N(R) taken as the
            // link takes it.
            bool last = false;
            if (record.u8Format == apci::kFormatI) {
                // Before STARTDT nothing sent waits for an acknowledgement.
                if (!l.u8DataTransferStarted.load()) continue;
                last = length <= apci::kControlApduSize;
                // After a STOPDT act the request is dropped, V(R) staying,
                // but its N(R) counts all the same.
                if (!last && TakesRequests(l)) {
                    if (apci::ReadSequence(frame + 2) != vr) last = true;
                    vr = apci::SeqNext(vr);
                }
            }
            const u16 nr = apci::ReadSequence(frame + 4);
            if (!apci::AckInWindow(nr, l.u16AckSequenceNo, l.u16SendSequenceNo)) return;
            l.u16AckSequenceNo = nr;
            if (last) return;
            continue;
        }
        // Nothing whole is left: what the socket holds, without waiting.
        if (fd < 0 || reads++ == kEndReads) return;
        u8 *into = rx.WritePtr();
        const u32 space = static_cast<u32>(rx.WriteSpace());
        u32 received = 0;
        i16 ignored = 0;
        if (space == 0 || tgt::stream::Receive(fd, -1, into, space, 0, &received, &ignored) != EC_NONE ||
            received == 0)
            return;
        rx.Commit(received);
    }
}

i16 ServerTakeDeferred(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    FrameArea &f = Frames(b, c);
    for (;;) {
        if (l.sDeferred.Empty()) return EC_NONE;
        if (!l.u8DataTransferStarted.load()) {
            l.sDeferred.Clear();
            return EC_NONE;
        }
        // A STOPDT act came after them: they wait for its con, which drops
        // them (or for a STARTDT act that withdraws it).
        if (l.u8StopDtPending.load()) return EC_NONE;
        // After a general reset nothing more is taken: the connection closes.
        const u16 length = l.sDeferred.FrontLength();
        if (l.u8CloseAfterResponses || !ServerRoomStep(b, c, l.sDeferred.Front(), length)) return EC_NONE;
        std::memcpy(f.au8ReceiveFrame, l.sDeferred.Front(), length);
        f.u16ReceivedLength = length;
        l.sDeferred.Pop();
        const i16 code = TakeIFrame(b, c, value);
        std::memset(f.au8ReceiveFrame, 0, length);
        f.u16ReceivedLength = 0;
        if (code != EC_NONE) return code;
        // Its answers are queued: the next transmit cycle comes at once.
        l.u8SentInCycle = 1;
    }
}

i16 ServerT2Rule(SCLServerParameters *b, u16 c, i16 *value) {
    ServerKalvorDataLink &l = Link(b, c);
    if (l.u8T2Restart || !TickLater(Now(), l.u32FirstUnackedRxTick, T2Ms(b, c))) return EC_NONE;
    return AcknowledgeAll(b, c, value);
}
