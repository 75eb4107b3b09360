// The command response record of a connection: which request an answer
// belongs to, the answers held for the waiting command, the mailbox
// (threads and locks: see command_response.h).
#include "client/config/command_response.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "client/config/engine_block.h"
#include "platform/core/tick_span.h"
#include "protocol/asdu_header.h"
#include "protocol/iec_types.h"

namespace {

using kalvor::ClientConfirmation;
using Request = ClientOutstandingRequest;

constexpr u16 kGlobalAddress = 65535;

bool AnswerCause(u32 cot) {
    return cot == COT_ACTIVATION_CON || cot == COT_DEACTIVATION_CON || cot == COT_ACTIVATION_TERM ||
           (cot >= COT_UNKNOWN_TYPE && cot <= COT_UNKNOWN_OBJECT_ADDRESS);
}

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

// Still owed its confirmation by the answering station.
bool OwedBy(const ClientCommandResponse &r, const Request &o, u16 station) {
    if (o.u8Phase != REQUEST_OWED) return false;
    return o.u8Broadcast ? !Heard(r, o.u64Id, station) : o.u16CA == station;
}

Request *Oldest(ClientCommandResponse &r, const ClientConfirmation &a, bool confirmed) {
    Request *oldest = nullptr;
    for (Request &o : r.asOutstanding) {
        if (!Mirrors(o, a)) continue;
        const bool owed = confirmed ? o.u8Phase == REQUEST_CONFIRMED && o.u16CA == a.u16CA : OwedBy(r, o, a.u16CA);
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
u64 Attribute(ClientCommandResponse &r, const ClientConfirmation &a) {
    if (!AnswerCause(a.u32COT)) return 0;
    Request *o = nullptr;
    if (a.u32COT == COT_ACTIVATION_TERM) o = Oldest(r, a, true);
    if (!o) o = Oldest(r, a, false);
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
    return psResponse->u64Generation;
}

void ClientCommandResponsePost(ClientCommandResponse *psResponse, const ClientConfirmation &sAnswer) {
    {
        std::lock_guard<std::mutex> lock(psResponse->mutex);
        ClientCommandResponse &r = *psResponse;
        const u64 request = Attribute(r, sAnswer);
        r.sAnswer = ClientCommandAnswer{sAnswer.u32TypeId, sAnswer.u32IOA, sAnswer.u32COT, sAnswer.u8Negative,
                                        sAnswer.u16CA,     request};
        ++r.u64Generation;
        ClientCommandAwait &await = r.sAwait;
        if (request != 0 && request == await.u64Request && await.u8Count < kClientAwaitedAnswers)
            await.asAnswer[await.u8Count++] = r.sAnswer;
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
    // An answer later than the command time-out answers nothing.
    for (Request &o : r.asOutstanding)
        if (o.u64Id && o.u8Phase == REQUEST_OWED && tgt::tick::Reached(u32Now, o.u32SentTick, u32TimeoutMs))
            o = Request{};
    DropAnsweredStations(r);
    if (bAwaited) r.sAwait = ClientCommandAwait{};
    Request &o = Slot(r, nullptr);
    o = Request{};
    o.u64Id = ++r.u64LastRequestId;
    o.u32TypeId = sRequest.u32TypeId;
    o.u32IOA = sRequest.u32IOA;
    o.u32SentTick = u32Now;
    o.u16CA = sRequest.u16CA;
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
        return await.u8Taken < await.u8Count || WaitsEnded(psSCLClientParameters);
    });
    if (WaitsEnded(psSCLClientParameters)) return ClientWaitResult::Ended;
    if (await.u8Taken >= await.u8Count) return ClientWaitResult::TimedOut;
    *psAnswer = await.asAnswer[await.u8Taken++];
    return ClientWaitResult::Answer;
}

bool ClientCommandResponseTakeAwaited(ClientCommandResponse *psResponse, ClientCommandAnswer *psAnswer) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    ClientCommandAwait &await = psResponse->sAwait;
    if (await.u8Taken >= await.u8Count) return false;
    *psAnswer = await.asAnswer[await.u8Taken++];
    return true;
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
