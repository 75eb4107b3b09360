// The command response record of a connection: which request an answer
// belongs to, the answers held for the waiting command, the mailbox
// (threads and locks: see command_response.h).
#include "client/config/command_response.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "client/config/engine_block.h"
#include "client/link/transport.h"
#include "platform/core/tick_span.h"
#include "protocol/asdu_header.h"
#include "protocol/iec_types.h"

namespace {

using kalvor::ClientConfirmation;
using Request = ClientOutstandingRequest;

constexpr u16 kGlobalAddress = 65535;

bool Refusal(u32 cot) { return cot >= COT_UNKNOWN_TYPE && cot <= COT_UNKNOWN_OBJECT_ADDRESS; }

// A request's own cause comes back only in a negative mirror (a refused
// read).
bool AnswerCause(const ClientConfirmation &a) {
    const u32 cot = a.u32COT;
    return cot == COT_ACTIVATION_CON || cot == COT_DEACTIVATION_CON || cot == COT_ACTIVATION_TERM || Refusal(cot) ||
           (cot == COT_REQUEST && a.u8Negative != 0);
}

// The answer's cause can answer a request of the entry's cause: a refusal
// any request; a confirmation or a termination an activation or a
// deactivation (which the command judges); a deactivation's confirmation
// only a deactivation; a request of neither kind (the read, answered by
// its data) only a negative answer; the request's cause mirrored only a
// request of that cause.
bool CauseAnswers(const Request &o, const ClientConfirmation &a) {
    if (Refusal(a.u32COT)) return true;
    if (a.u32COT == COT_REQUEST) return o.u8Cause == COT_REQUEST;
    if (o.u8Cause != COT_ACTIVATION && o.u8Cause != COT_DEACTIVATION) return a.u8Negative != 0;
    return a.u32COT != COT_DEACTIVATION_CON || o.u8Cause == COT_DEACTIVATION;
}

// A refusal of an unknown common or object address carries the address it
// refuses: from a station it refuses a request to that station, never a
// broadcast, which it would mirror with the global address.
bool RefusesItsOwnAddress(const ClientConfirmation &a) {
    return (a.u32COT == COT_UNKNOWN_COMMON_ADDRESS || a.u32COT == COT_UNKNOWN_OBJECT_ADDRESS) &&
           a.u16CA != kGlobalAddress;
}

bool Expired(const Request &o, u32 now) { return tgt::tick::Reached(now, o.u32SentTick, o.u32TimeoutMs); }

// The answer mirrors the request, whatever station sent it.
bool Mirrors(const Request &o, const ClientConfirmation &a) {
    return o.u64Id != 0 && o.u32TypeId == a.u32TypeId && o.u32IOA == a.u32IOA && o.u8Qualifier == a.u8Qualifier &&
           o.u8ValueSize == a.u8ValueSize && std::memcmp(o.au8Value, a.au8Value, o.u8ValueSize) == 0;
}

bool BroadcastOwed(const Request &o) { return o.u64Id != 0 && o.u8Broadcast && o.u8Phase == REQUEST_OWED; }

// A station has answered broadcast `id` (it has an entry of its own).
bool Heard(const ClientCommandResponse &r, u64 id, u16 station) {
    for (const Request &o : r.asOutstanding)
        if (o.u64Id == id && o.u8Broadcast && o.u8Phase != REQUEST_OWED && o.u16CA == station) return true;
    return false;
}

bool BroadcastStillOwed(const ClientCommandResponse &r, u64 id) {
    for (const Request &o : r.asOutstanding)
        if (o.u64Id == id && BroadcastOwed(o)) return true;
    return false;
}

// The station's entries of a broadcast that no longer waits for stations
// keep nothing off: they go, but for those still owed a termination.
void DropAnsweredStations(ClientCommandResponse &r) {
    for (Request &o : r.asOutstanding)
        if (o.u64Id && o.u8Phase == REQUEST_ANSWERED && !BroadcastStillOwed(r, o.u64Id)) o = Request{};
}

// Still owed its confirmation by the station that sent the answer.
bool OwedBy(const ClientCommandResponse &r, const Request &o, const ClientConfirmation &a) {
    if (o.u8Phase != REQUEST_OWED) return false;
    if (!o.u8Broadcast || o.u16CA != kGlobalAddress) return o.u16CA == a.u16CA;
    return !Heard(r, o.u64Id, a.u16CA) && !RefusesItsOwnAddress(a);
}

Request *Oldest(ClientCommandResponse &r, const ClientConfirmation &a, bool confirmed, u32 now) {
    Request *oldest = nullptr;
    for (Request &o : r.asOutstanding) {
        if (!Mirrors(o, a) || !CauseAnswers(o, a) || Expired(o, now)) continue;
        const bool owed = confirmed ? o.u8Phase == REQUEST_CONFIRMED && o.u16CA == a.u16CA : OwedBy(r, o, a);
        if (owed && (!oldest || o.u64Id < oldest->u64Id)) oldest = &o;
    }
    return oldest;
}

// The waiting command's request before it has had an answer: never given up.
bool Protected(const ClientCommandResponse &r, const Request &o) {
    return o.u64Id == r.sAwait.u64Request && o.u8Phase == REQUEST_OWED && r.sAwait.u8Count == 0;
}

// Which entry to give up when every one is taken: a request owed only its
// termination (outstations often send none) before a station of a
// broadcast that answered, before one owed its confirmation, the older
// before the newer.
bool GoesBefore(const Request &a, const Request &b) {
    static constexpr u8 kRank[] = {2, 0, 1};  // by phase: owed, confirmed, answered
    const u8 ra = kRank[a.u8Phase % 3], rb = kRank[b.u8Phase % 3];
    if (ra != rb) return ra < rb;
    return a.u64Id < b.u64Id;
}

// A free entry, else the one given up; never `keep` nor the waiting
// command's unanswered request.
Request &Slot(ClientCommandResponse &r, const Request *keep) {
    Request *victim = nullptr;
    for (Request &o : r.asOutstanding) {
        if (o.u64Id == 0) return o;
        if (&o == keep || Protected(r, o)) continue;
        if (!victim || GoesBefore(o, *victim)) victim = &o;
    }
    // The table is far larger than the one request protected.
    *victim = Request{};
    return *victim;
}

// The request this answer belongs to, brought up to date; 0 when none.
u64 Attribute(ClientCommandResponse &r, const ClientConfirmation &a, u32 now) {
    if (!AnswerCause(a)) return 0;
    Request *o = nullptr;
    if (a.u32COT == COT_ACTIVATION_TERM) o = Oldest(r, a, true, now);
    if (!o) o = Oldest(r, a, false, now);
    if (!o) return 0;
    const u64 id = o->u64Id;
    const bool confirms =
        a.u32COT == COT_ACTIVATION_CON && !a.u8Negative && o->u8Terminated && o->u8Phase == REQUEST_OWED;
    if (BroadcastOwed(*o) && a.u16CA == kGlobalAddress) {
        // Answered with the global address: by the outstation as a whole,
        // no station is still to answer on its own.
        if (confirms) {
            o->u8Phase = REQUEST_CONFIRMED;
        } else {
            *o = Request{};
        }
        DropAnsweredStations(r);
    } else if (BroadcastOwed(*o)) {
        // A station heard from for the first time: an entry of its own, the
        // broadcast goes on waiting for the others.
        Request station = *o;
        station.u16CA = a.u16CA;
        station.u8Phase = confirms ? REQUEST_CONFIRMED : REQUEST_ANSWERED;
        Slot(r, o) = station;
    } else if (confirms) {
        o->u8Phase = REQUEST_CONFIRMED;
    } else if (o->u8Broadcast && BroadcastStillOwed(r, id)) {
        o->u8Phase = REQUEST_ANSWERED;
    } else {
        *o = Request{};
    }
    return id;
}

// An activation of this type may end with a termination after its
// confirmation: a command, a station or counter interrogation.
bool Terminated(u32 typeId) {
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(typeId);
    return info && (info->eDirection == kalvor::IecDirection::Control ||
                    info->eFamily == kalvor::IecFamily::Interrogation ||
                    info->eFamily == kalvor::IecFamily::CounterInterrogation);
}

bool WaitsEnded(const SCLClientParameters *b) {
    return std::atomic_ref<u32>(const_cast<u32 &>(b->u32WaitsEnded)).load() != 0;
}

}  // namespace

u64 ClientCommandResponseClear(ClientCommandResponse *psResponse) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    psResponse->sAnswer = ClientCommandAnswer{};
    psResponse->sAwait = ClientCommandAwait{};
    psResponse->sAwait.u32Losses = psResponse->u32LinkLosses;
    return psResponse->u64Generation;
}

void ClientCommandResponsePost(ClientCommandResponse *psResponse, const ClientConfirmation &sAnswer) {
    // On the link task the tick its step holds: no clock is read.
    const u32 now = ClientNow();
    {
        std::lock_guard<std::mutex> lock(psResponse->mutex);
        ClientCommandResponse &r = *psResponse;
        const u64 request = Attribute(r, sAnswer, now);
        r.sAnswer = ClientCommandAnswer{sAnswer.u32TypeId, sAnswer.u32IOA, sAnswer.u32COT, sAnswer.u8Negative,
                                        sAnswer.u16CA,     request};
        ++r.u64Generation;
        ClientCommandAwait &await = r.sAwait;
        if (request != 0 && request == await.u64Request && await.u8Count < kClientAwaitedAnswers)
            await.asAnswer[await.u8Count++] = r.sAnswer;
    }
    psResponse->changed.notify_all();
}

void ClientCommandResponseLinkLost(ClientCommandResponse *psResponse) {
    {
        std::lock_guard<std::mutex> lock(psResponse->mutex);
        ++psResponse->u32LinkLosses;
    }
    psResponse->changed.notify_all();
}

bool ClientCommandRequestKey(const u8 *pu8Asdu, u16 u16Length, u32 u32CotSize, ClientConfirmation *psKey) {
    kalvor::AsduHeader header{};
    return kalvor::AsduDecodeHeader(pu8Asdu, u16Length, u32CotSize, &header) &&
           kalvor::ClientIsConfirmationType(header.u32TypeId) &&
           kalvor::ClientDecodeConfirmation(header, pu8Asdu + header.u8HeaderSize, u16Length - header.u8HeaderSize,
                                            psKey);
}

u64 ClientCommandResponseNote(ClientCommandResponse *psResponse, const ClientConfirmation &sRequest, u32 u32Now,
                              u32 u32TimeoutMs, bool bAwaited) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    ClientCommandResponse &r = *psResponse;
    // An answer later than its request's time-out answers nothing, a
    // termination included.
    for (Request &o : r.asOutstanding)
        if (o.u64Id && Expired(o, u32Now)) o = Request{};
    DropAnsweredStations(r);
    Request &o = Slot(r, nullptr);
    o = Request{};
    o.u64Id = ++r.u64LastRequestId;
    o.u32TypeId = sRequest.u32TypeId;
    o.u32IOA = sRequest.u32IOA;
    o.u32SentTick = u32Now;
    o.u32TimeoutMs = u32TimeoutMs;
    o.u16CA = sRequest.u16CA;
    o.u8Cause = static_cast<u8>(sRequest.u32COT);
    o.u8Qualifier = sRequest.u8Qualifier;
    o.u8ValueSize = sRequest.u8ValueSize;
    std::memcpy(o.au8Value, sRequest.au8Value, sizeof o.au8Value);
    o.u8Terminated = sRequest.u32COT == COT_ACTIVATION && Terminated(sRequest.u32TypeId);
    o.u8Phase = REQUEST_OWED;
    o.u8Broadcast = sRequest.u16CA == kGlobalAddress;
    if (bAwaited) r.sAwait.u64Request = o.u64Id;
    return o.u64Id;
}

void ClientCommandResponseEndAwait(ClientCommandResponse *psResponse, bool bAnswered) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    ClientCommandResponse &r = *psResponse;
    const u64 id = r.sAwait.u64Request;
    r.sAwait = ClientCommandAwait{};
    if (bAnswered || id == 0) return;
    for (Request &o : r.asOutstanding)
        if (o.u64Id == id && o.u8Phase == REQUEST_OWED) o = Request{};
    DropAnsweredStations(r);
}

void ClientCommandResponseReset(ClientCommandResponse *psResponse) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    // What the waiting command was given before stays for its last look.
    for (Request &o : psResponse->asOutstanding) o = Request{};
}

ClientWaitResult ClientCommandResponseAwait(const SCLClientParameters *psSCLClientParameters,
                                            ClientCommandResponse *psResponse, u32 u32TimeoutMs,
                                            ClientCommandAnswer *psAnswer) {
    std::unique_lock<std::mutex> lock(psResponse->mutex);
    ClientCommandAwait &await = psResponse->sAwait;
    psResponse->changed.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return await.u8Taken < await.u8Count || psResponse->u32LinkLosses != await.u32Losses ||
               WaitsEnded(psSCLClientParameters);
    });
    if (WaitsEnded(psSCLClientParameters)) return ClientWaitResult::Ended;
    // What came before the loss is taken first.
    if (await.u8Taken < await.u8Count) {
        *psAnswer = await.asAnswer[await.u8Taken++];
        return ClientWaitResult::Answer;
    }
    return psResponse->u32LinkLosses != await.u32Losses ? ClientWaitResult::Lost : ClientWaitResult::TimedOut;
}

bool ClientCommandResponseTakeAwaited(ClientCommandResponse *psResponse, ClientCommandAnswer *psAnswer) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    ClientCommandAwait &await = psResponse->sAwait;
    if (await.u8Taken >= await.u8Count) return false;
    *psAnswer = await.asAnswer[await.u8Taken++];
    return true;
}

bool ClientCommandResponseLostSinceSend(ClientCommandResponse *psResponse) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    return psResponse->u32LinkLosses != psResponse->sAwait.u32Losses;
}

ClientWaitResult ClientCommandResponseWait(const SCLClientParameters *psSCLClientParameters,
                                           ClientCommandResponse *psResponse, u64 *pu64SeenGeneration,
                                           u32 u32TimeoutMs, ClientCommandAnswer *psAnswer) {
    std::unique_lock<std::mutex> lock(psResponse->mutex);
    const u64 seen = *pu64SeenGeneration;
    psResponse->changed.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return psResponse->u64Generation != seen || WaitsEnded(psSCLClientParameters);
    });
    if (WaitsEnded(psSCLClientParameters)) return ClientWaitResult::Ended;
    if (psResponse->u64Generation == seen) return ClientWaitResult::TimedOut;
    *psAnswer = psResponse->sAnswer;
    *pu64SeenGeneration = psResponse->u64Generation;
    return ClientWaitResult::Answer;
}
