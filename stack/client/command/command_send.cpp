// Command send-and-wait: link checks, send, and the wait for the answer.
//
// Threads and locks. A service runs on the thread of the API caller while
// the connection's link task receives frames and posts answers into the
// connection's mailbox (ClientCommandResponse), and the database task may
// send automatic requests on the same connection.
//   - Command turn (ClientCommandResponse::turn): one command per connection
//     from its first link check to the end of its wait; a second caller on
//     the same connection waits its turn. Held across the wait, never across
//     a callback of ours.
//   - Send mutex (KalvorDataLink::sSendMutex): the t1/k checks, the clearing
//     of the mailbox and the send happen under one hold, so no other sender
//     takes the last credit in between. Inside it the mailbox mutex is taken
//     briefly (send mutex -> mailbox mutex, as on the link task).
//   - Mailbox mutex: the link task posts every answer under it and names
//     the outstanding request it answers (requests are noted under the send
//     mutex, the automatic ones included); an answer to the request the
//     command waits for is held for it until it takes it, however many
//     other answers come meanwhile.
// The wait wakes on an answer at once, and on the loss of its connection:
// the loss is counted in the mailbox, under its mutex, as the link-up flag
// drops, so a loss and a reconnect that both fall between two looks still
// end the wait (link lost). It also looks at the link-up flag at least every
// 2 ms. A stop, reload or free ends it (link lost). A wait that ends on the
// link's loss or its time-out looks at what is held for it once more.
#include "client/command/command_send.h"

#include <cstdio>
#include <cstring>

#include "protocol/iec_types.h"
#include "client/link/apci_handlers.h"
#include "client/config/engine_block.h"
#include "client/link/link_access.h"
#include "client/link/transport.h"
#include "platform/core/seam_slot.h"

namespace command {

namespace {

constexpr u32 kPollMs = 2;      // upper bound between two looks at the link
constexpr u32 kReadyPollMs = 1; // while the link is not ready to take a frame

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

ClientCommandResponse &Response(SCLClientParameters *b, u16 c) {
    return b->psCommandResponseList->psCommandResponse[c];
}

tgt::SeamSlot<WaitSliceHook> g_sliceHook;

bool WaitsEnded(SCLClientParameters *b) { return std::atomic_ref<u32>(b->u32WaitsEnded).load() != 0; }

bool LinkUp(SCLClientParameters *b, u16 c) { return clink::ConnectionUp(b, c).load() != 0; }

// The link task closes the connection and dials again.
void RequestReconnect(SCLClientParameters *b, u16 c, KalvorDataLink &l) {
    l.u32LinkState.store(LINK_RECONNECT);
    l.u8ResetRequested.store(1);
    eClientLinkWake(b, c);
}

bool RequestsRaised(const KalvorDataLink &l) {
    if (l.u8ClockSyncRequest.load() || l.u8InterrogationRequest.load() || l.u8CounterInterrogationRequest.load())
        return true;
    for (const auto &g : l.au8GroupRequest)
        if (g.load()) return true;
    for (const auto &g : l.au8CounterGroupRequest)
        if (g.load()) return true;
    return false;
}

enum class ReadyResult { Sent, NotReady, Failed };

// Under one hold of the send mutex: the credit and t1 checks, then the
// hook (a command clears its mailbox there) and the send. NotReady: a TESTFR
// act awaits its confirmation or the k window is full; nothing was sent.
ReadyResult TrySend(SCLClientParameters *b, u16 c, i16 failureCode, const u8 *frame, u16 length,
                    const ClientSendHook *hook, i16 *code, i16 *value) {
    KalvorDataLink &l = clink::Link(b, c);
    ClientSendOutcome out;
    bool unackedTooOld = false;
    {
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        // A close of our own has begun (its link task lingers, or a stop
        // gave up waiting for it): the connection is as good as down.
        if (l.u8WriteShut.load()) {
            *code = Fail(failureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
            return ReadyResult::Failed;
        }
        if (l.u8TestFrameOutstanding.load()) return ReadyResult::NotReady;
        const u32 now = ClientNow();
        const u32 t1 = clink::T1Ms(b, c);
        if (l.i16SendCredit.load() != 0) {
            l.u32CreditTick = now;
        } else if (TickLater(now, l.u32CreditTick, t1)) {
            RequestReconnect(b, c, l);
            *code = Fail(APP_ERROR_INVALID_SFRAMEFORMAT, APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED, value);
            return ReadyResult::Failed;
        }
        if (apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived) != 0 &&
            TickLater(now, l.u32FirstUnackedSentTick, t1)) {
            unackedTooOld = true;
        } else {
            if (!l.u8DataTransferStarted.load()) {
                *code = Fail(failureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
                return ReadyResult::Failed;
            }
            if (l.i16SendCredit.load() < 1) return ReadyResult::NotReady;
            if (hook && hook->pfnBeforeSend)
                hook->pfnBeforeSend(hook->pvContext, apci::SeqDiff(l.u16SendSequenceNo, l.u16LastAckReceived) == 0,
                                    now);
            *code = ClientSendLocked(b, c, length, frame, &out, value);
        }
    }
    if (unackedTooOld) {
        std::printf("\r\n LAST I FRAME SENT BUT T1 ->ack s frame not received due to break\r\n");
        std::fflush(stdout);
        RequestReconnect(b, c, l);
        *code = Fail(APP_ERROR_INVALID_SFRAMEFORMAT, APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED, value);
        return ReadyResult::Failed;
    }
    *code = ClientSendFinish(b, c, *code, out, value);
    // The send found the connection lost (and reported it), or the link
    // task's reset of a lost connection ended data transfer after the look
    // above (it does so before it takes the mutex): the request never went.
    if (out.bClosed || (*code != 0 && !l.u8DataTransferStarted.load()))
        *code = Fail(failureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
    return *code == 0 ? ReadyResult::Sent : ReadyResult::Failed;
}

// What a command does under the send mutex right before its frame goes: its
// mailbox is cleared and the request is noted as owed its answer, which is
// held for this command from then on.
struct CommandSend {
    ClientCommandResponse *psResponse;
    const kalvor::ClientConfirmation *psRequest;  // null: no answer mirrors it
    u32 u32TimeoutMs;
    u64 u64Request;
    bool bOpensT1;
};

void ClearMailbox(void *context, bool opensT1, u32 now) {
    auto *s = static_cast<CommandSend *>(context);
    ClientCommandResponseClear(s->psResponse);
    if (s->psRequest)
        s->u64Request = ClientCommandResponseNote(s->psResponse, *s->psRequest, now, s->u32TimeoutMs, true);
    s->bOpensT1 = opensT1;
}

enum class WaitEnd { TimedOut, Matched, LinkLost };

}  // namespace

void SetWaitSliceHookForTest(WaitSliceHook hook) { g_sliceHook.Set(std::move(hook)); }

i16 ClientSendWhenReady(SCLClientParameters *b, u16 c, const u8 *pu8Frame, u16 u16Length, u32 u32TimeoutMs,
                        i16 i16FailureCode, const ClientSendHook *psHook, i16 *pi16ErrorValue) {
    if (!b->psClientDataLink || !b->psClientDataLink->psKalvorDataLink || c >= b->psClientDataLink->u16LinkCount)
        return Fail(i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);
    KalvorDataLink &l = clink::Link(b, c);
    l.u8IdleMark.store(1);
    // A request that cannot be sent never reports success.
    if (!l.u8DataTransferStarted.load() || l.u8WriteShut.load())
        return Fail(i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);
    // The senders below write their error value on success too; the
    // caller's is written only when the request fails.
    i16 inner = 0;
    i16 code = eClientT2Check(b, c, &inner);
    if (code != 0) return Fail(code, inner, pi16ErrorValue);

    // While a TESTFR act is outstanding or k frames are unacknowledged the
    // frame waits (at most the time-out) until the link takes it.
    const u32 readySince = ClientNow();
    for (;;) {
        const ReadyResult ready = TrySend(b, c, i16FailureCode, pu8Frame, u16Length, psHook, &code, &inner);
        if (ready == ReadyResult::Sent) break;
        if (ready == ReadyResult::Failed) return Fail(code, inner, pi16ErrorValue);
        if (WaitsEnded(b) || !LinkUp(b, c))
            return Fail(i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);
        if (TickReached(ClientNow(), readySince, u32TimeoutMs))
            return Fail(i16FailureCode, APP_ERRORVALUE_COMMAND_TIMEOUT, pi16ErrorValue);
        TgtSleep(kReadyPollMs, nullptr);
    }
    l.u8IdleMark.store(0);
    return 0;
}

namespace {

bool Refusal(u32 cot) { return cot >= COT_UNKNOWN_TYPE && cot <= COT_UNKNOWN_OBJECT_ADDRESS; }

}  // namespace

bool Matches(const Member &member, const Expectation &expected, const Answer &answer) {
    const bool request = answer.u32TypeId == expected.u32TypeId && answer.u32IOA == expected.u32IOA;
    switch (member.eMatch) {
    case Match::Station:
        return answer.u32TypeId == expected.u32TypeId && answer.u32IOA == 0;
    case Match::Command:
        return request;
    case Match::Parameter:
        return request && (answer.u32COT == COT_ACTIVATION_CON || answer.u32COT == COT_ACTIVATION_TERM ||
                           Refusal(answer.u32COT));
    case Match::Refusal:
        return request && (Refusal(answer.u32COT) || answer.u8Negative != 0);
    }
    return false;
}

i16 Judge(const Member &member, const Expectation &expected, const Answer &answer, i16 *pi16ErrorValue) {
    const bool positive = answer.u8Negative == 0;
    const u32 cot = answer.u32COT;
    const bool confirmedOrTerminated = cot == COT_ACTIVATION_CON || cot == COT_ACTIVATION_TERM;
    bool success = false;
    switch (member.eSuccess) {
    case Success::Confirmation:
        success = positive && cot == COT_ACTIVATION_CON;
        break;
    case Success::ConfirmationOrTerm:
        success = positive && confirmedOrTerminated;
        break;
    case Success::ByRequest:
        success = positive && (expected.u32RequestCause == COT_DEACTIVATION ? cot == COT_DEACTIVATION_CON
                                                                             : confirmedOrTerminated);
        break;
    case Success::Positive:
        success = positive && confirmedOrTerminated;
        break;
    case Success::TimeOutWithLink:
        break;
    }
    if (success) return 0;
    switch (cot) {
    case COT_UNKNOWN_TYPE: *pi16ErrorValue = APP_ERRORVALUE_INVALID_TYPEID; break;
    case COT_UNKNOWN_CAUSE: *pi16ErrorValue = APP_ERRORVALUE_INVALID_COT; break;
    case COT_UNKNOWN_COMMON_ADDRESS: *pi16ErrorValue = APP_ERRORVALUE_INVALID_COMMONADDRESS; break;
    case COT_UNKNOWN_OBJECT_ADDRESS: *pi16ErrorValue = APP_ERRORVALUE_INVALID_IOA; break;
    default:
        // The outstation said no, or answered with what does not complete
        // the request (a termination of a reset, an activation answering a
        // deactivation): never a failure without its reason.
        *pi16ErrorValue = positive ? APP_ERRORVALUE_UNEXPECTED_ANSWER : APP_ERRORVALUE_COMMAND_REFUSED;
        break;
    }
    return member.i16FailureCode;
}

i16 SendAndWait(SCLClientParameters *b, u16 c, const Member &member, const Expectation &expected,
                const u8 *pu8Asdu, u16 u16AsduLength, i16 *pi16ErrorValue) {
    // Without link records the engine does not run: nothing to send on.
    if (!b->psClientDataLink || !b->psClientDataLink->psKalvorDataLink || !b->psCommandResponseList ||
        c >= b->psClientDataLink->u16LinkCount || c >= b->psCommandResponseList->u16Count || u16AsduLength == 0 ||
        u16AsduLength > apci::kMaxApdu - apci::kControlApduSize)
        return Fail(member.i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);

    KalvorDataLink &l = clink::Link(b, c);
    // The connection's own link task receives the answers: a command sent
    // from it (out of a callback) could only wait in vain and hold the link.
    if (ClientOnLinkTask(l)) return Fail(member.i16FailureCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    ClientCommandResponse &response = Response(b, c);
    std::lock_guard<std::mutex> turn(response.turn);
    if (WaitsEnded(b)) return Fail(member.i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);

    u8 frame[apci::kMaxApdu] = {};
    std::memcpy(frame + apci::kControlApduSize, pu8Asdu, u16AsduLength);
    const u16 length = apci::FrameI(frame, u16AsduLength);
    const u32 timeout = clink::Settings(b, c).u32CommandTimeout;

    kalvor::ClientConfirmation request{};
    const bool answered = ClientCommandRequestKey(pu8Asdu, u16AsduLength, clink::Settings(b, c).u32COTSize, &request);
    CommandSend send{&response, answered ? &request : nullptr, timeout, 0, false};
    const ClientSendHook hook{ClearMailbox, &send};
    i16 code = ClientSendWhenReady(b, c, frame, length, timeout, member.i16FailureCode, &hook, pi16ErrorValue);
    if (code != 0) {
        ClientCommandResponseEndAwait(&response, false);
        // The request's own failure whatever stopped its frame (t1 run out,
        // the send's error): the value names why.
        return member.i16FailureCode;
    }
    bool opensT1 = send.bOpensT1;

    l.u8CommandPending.store(1);
    Answer matched{};
    // One answer held for this request; true when it decides.
    auto take = [&](const ClientCommandAnswer &posted) {
        const Answer answer{posted.u32TypeId, posted.u32IOA, posted.u32COT, posted.u8Negative};
        if (!Matches(member, expected, answer)) return false;
        matched = answer;
        return true;
    };
    const u32 start = ClientNow();
    WaitEnd end = WaitEnd::TimedOut;
    bool ended = false;  // a stop, reload or free ended the wait
    const WaitSliceHook sliceHook = g_sliceHook.Get();
    for (;;) {
        const u32 elapsed = tgt::tick::Elapsed(ClientNow(), start);
        if (elapsed >= timeout) break;
        const u32 slice = timeout - elapsed < kPollMs ? timeout - elapsed : kPollMs;
        ClientCommandAnswer posted{};
        const ClientWaitResult result = ClientCommandResponseAwait(b, &response, slice, &posted);
        if (result == ClientWaitResult::Ended) {
            end = WaitEnd::LinkLost;
            ended = true;
            break;
        }
        if (result == ClientWaitResult::Lost) {
            end = WaitEnd::LinkLost;
            break;
        }
        if (result == ClientWaitResult::TimedOut) {
            if (opensT1) {
                // No frame came in to wake the link task: it learns now of
                // the t1 deadline our frame opened (a few ms after it started).
                eClientLinkWake(b, c);
                opensT1 = false;
            }
            if (sliceHook) sliceHook(c);
        }
        if (result == ClientWaitResult::Answer && take(posted)) {
            end = WaitEnd::Matched;
            break;
        }
        if (!LinkUp(b, c)) {
            end = WaitEnd::LinkLost;
            break;
        }
    }
    if (end != WaitEnd::Matched && !ended) {
        // One more look: the link task posts what it received before it
        // reports the link lost, so an answer that came just before the loss
        // (the peer's last frame before its close) is held now; so is one
        // posted between the last slice and the time-out.
        ClientCommandAnswer posted{};
        while (ClientCommandResponseTakeAwaited(&response, &posted)) {
            if (take(posted)) {
                end = WaitEnd::Matched;
                break;
            }
        }
    }
    // A request waited out with the link up succeeds only on the connection
    // it went on.
    const bool linkKept = end == WaitEnd::TimedOut && member.eSuccess == Success::TimeOutWithLink &&
                          LinkUp(b, c) && !ClientCommandResponseLostSinceSend(&response);
    l.u8CommandPending.store(0);
    ClientCommandResponseEndAwait(&response, end == WaitEnd::Matched);
    if (RequestsRaised(l)) eClientLinkWake(b, c);  // automatic requests held back may go now

    switch (end) {
    case WaitEnd::Matched:
        return Judge(member, expected, matched, pi16ErrorValue);
    case WaitEnd::LinkLost:
        return Fail(member.i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);
    case WaitEnd::TimedOut:
        break;
    }
    if (member.eSuccess == Success::TimeOutWithLink)
        return linkKept ? 0 : Fail(member.i16FailureCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, pi16ErrorValue);
    return Fail(member.i16FailureCode, APP_ERRORVALUE_COMMAND_TIMEOUT, pi16ErrorValue);
}

}  // namespace command
