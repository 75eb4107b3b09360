// Creation and release of the client engine block, debug options, and the
// command response mailboxes with the means to end their waits.
#include <chrono>
#include <cstring>
#include <new>

#include "client/config/engine_block.h"
#include "kalvor/tgt_core.h"
#include "platform/core/tick_span.h"
#include "protocol/asdu_header.h"
#include "protocol/iec_types.h"

i16 eClientCreate(KalvorObject *psObject, i16 *pi16ErrorValue) {
    TgtErrorRecord error{};
    void *memory = TgtAllocMem(1, sizeof(SCLClientParameters), &error);
    if (!memory) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    // Constructed in the zeroed block: every table pointer null, every
    // state word 0, every task handle empty.
    SCLClientParameters *block = new (memory) SCLClientParameters();
    block->sStackCreateParams = psObject->sStackCreateParams;
    psObject->psSCLClientParameters = block;
    return EC_NONE;
}

void ClientServerAddress(const SCLClientParameters *b, u16 c, char *address16, u16 *port) {
    std::memset(address16, 0, 16);
    *port = 0;
    if (!b->psClientServerList || c >= b->psClientServerList->u16ServerCount) return;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    const ClientServerRecord &server = b->psClientServerList->psClientServer[c];
    std::memcpy(address16, server.ai8ServerIPAddress, 15);
    *port = server.u16ServerPort;
}

void ClientServerSetAddress(SCLClientParameters *b, u16 c, const char *address16, u16 port) {
    if (!b->psClientServerList || c >= b->psClientServerList->u16ServerCount) return;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    ClientServerRecord &server = b->psClientServerList->psClientServer[c];
    std::memcpy(server.ai8ServerIPAddress, address16, 15);
    server.ai8ServerIPAddress[15] = '\0';
    server.u16ServerPort = port;
}

i32 ClientFindServerConnection(const SCLClientParameters *b, const PointAddress *pa) {
    const ClientServerList *servers = b->psClientServerList;
    if (!servers) return -1;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    for (u16 i = 0; i < servers->u16ServerCount; ++i) {
        const ClientServerRecord &s = servers->psClientServer[i];
        if (s.u16ServerPort == pa->u16PortNumber &&
            std::strncmp(s.ai8ServerIPAddress, pa->ai8IPAddress, sizeof s.ai8ServerIPAddress) == 0)
            return i;
    }
    return -1;
}

static void ReleaseBlock(KalvorObject *psObject) {
    SCLClientParameters *block = psObject->psSCLClientParameters;
    if (!block) return;
    block->~SCLClientParameters();
    TgtFreeMem(block, nullptr);
    psObject->psSCLClientParameters = nullptr;
}

i16 eClientFree(KalvorObject *psObject, i16 *pi16ErrorValue) {
    switch (psObject->u32State) {
    case OBJECT_STATE_CREATED:
        ReleaseBlock(psObject);
        return EC_NONE;
    case OBJECT_STATE_LOADED:
    case OBJECT_STATE_STOPPED:
        if (psObject->psSCLClientParameters)
            eClientFreeConfiguration(psObject->psSCLClientParameters, pi16ErrorValue);
        ReleaseBlock(psObject);
        return EC_NONE;
    default:
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_FREE_FAILED;
    }
}

i16 eClientSetDebugOptions(SCLClientParameters *psSCLClientParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue) {
    ClientConfig *config = psSCLClientParameters->psClientConfig;
    if (!config) {
        // No configuration copy yet: nothing to store the bits in.
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_SETDEBUGOPTIONS_FAILED;
    }
    // The engine's tasks read the bits while this runs.
    std::atomic_ref<u32> options(config->u32DebugOptions);
    if (options.load() != *pu32Options) options.store(*pu32Options);
    return EC_NONE;
}

u32 ClientDebugOptions(const SCLClientParameters *psSCLClientParameters) {
    ClientConfig *config = psSCLClientParameters->psClientConfig;
    return config ? std::atomic_ref<u32>(config->u32DebugOptions).load() : 0;
}

void eClientEndWaits(SCLClientParameters *psSCLClientParameters) {
    std::atomic_ref<u32>(psSCLClientParameters->u32WaitsEnded).store(1);
    ClientCommandResponseList *list = psSCLClientParameters->psCommandResponseList;
    if (!list || !list->psCommandResponse) return;
    for (u16 i = 0; i < list->u16Count; ++i) {
        ClientCommandResponse &response = list->psCommandResponse[i];
        // Taking the mutex orders the flag before a waiter's next check.
        std::lock_guard<std::mutex> lock(response.mutex);
        response.changed.notify_all();
    }
}

void eClientResumeWaits(SCLClientParameters *psSCLClientParameters) {
    std::atomic_ref<u32>(psSCLClientParameters->u32WaitsEnded).store(0);
}

u64 ClientCommandResponseClear(ClientCommandResponse *psResponse) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    psResponse->sAnswer = ClientCommandAnswer{};
    return psResponse->u64Generation;
}

namespace {

bool AnswerCause(u32 cot) {
    return cot == COT_ACTIVATION_CON || cot == COT_DEACTIVATION_CON || cot == COT_ACTIVATION_TERM ||
           (cot >= COT_UNKNOWN_TYPE && cot <= COT_UNKNOWN_OBJECT_ADDRESS);
}

// The answer mirrors the request.
bool Mirrors(const ClientOutstandingRequest &o, const kalvor::ClientConfirmation &a) {
    return o.u64Id != 0 && o.u32TypeId == a.u32TypeId && o.u32IOA == a.u32IOA &&
           (o.u16CA == a.u16CA || o.u16CA == 65535) && o.u8Qualifier == a.u8Qualifier &&
           o.u8ValueSize == a.u8ValueSize && std::memcmp(o.au8Value, a.au8Value, o.u8ValueSize) == 0;
}

// The oldest outstanding request the answer mirrors, confirmed or not.
ClientOutstandingRequest *OldestLocked(ClientCommandResponse &r, const kalvor::ClientConfirmation &a,
                                       bool confirmed) {
    ClientOutstandingRequest *oldest = nullptr;
    for (ClientOutstandingRequest &o : r.asOutstanding)
        if (Mirrors(o, a) && (o.u8Confirmed != 0) == confirmed && (!oldest || o.u64Id < oldest->u64Id)) oldest = &o;
    return oldest;
}

// The request this answer belongs to, brought up to date; 0 when none.
u64 AttributeLocked(ClientCommandResponse &r, const kalvor::ClientConfirmation &a) {
    if (!AnswerCause(a.u32COT)) return 0;
    ClientOutstandingRequest *o = nullptr;
    if (a.u32COT == COT_ACTIVATION_TERM) o = OldestLocked(r, a, true);
    if (!o) o = OldestLocked(r, a, false);
    if (!o) return 0;
    const u64 id = o->u64Id;
    if (a.u32COT == COT_ACTIVATION_CON && !a.u8Negative && o->u8Terminated && !o->u8Confirmed)
        o->u8Confirmed = 1;
    else
        *o = ClientOutstandingRequest{};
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

// With every slot taken, the one to give up: a request owed only its
// termination before one owed its confirmation, the older before the newer.
bool GoesBefore(const ClientOutstandingRequest &a, const ClientOutstandingRequest &b) {
    if (a.u8Confirmed != b.u8Confirmed) return a.u8Confirmed > b.u8Confirmed;
    return a.u64Id < b.u64Id;
}

}  // namespace

void ClientCommandResponsePost(ClientCommandResponse *psResponse, const kalvor::ClientConfirmation &sAnswer) {
    {
        std::lock_guard<std::mutex> lock(psResponse->mutex);
        const u64 request = AttributeLocked(*psResponse, sAnswer);
        psResponse->sAnswer =
            ClientCommandAnswer{sAnswer.u32TypeId, sAnswer.u32IOA, sAnswer.u32COT, sAnswer.u8Negative, request};
        ++psResponse->u64Generation;
        psResponse->asRecent[psResponse->u64Generation % kClientRecentAnswers] = psResponse->sAnswer;
    }
    psResponse->changed.notify_all();
}

bool ClientCommandRequestKey(const u8 *pu8Asdu, u16 u16Length, u32 u32CotSize, kalvor::ClientConfirmation *psKey) {
    kalvor::AsduHeader header{};
    return kalvor::AsduDecodeHeader(pu8Asdu, u16Length, u32CotSize, &header) &&
           kalvor::ClientIsConfirmationType(header.u32TypeId) &&
           kalvor::ClientDecodeConfirmation(header, pu8Asdu + header.u8HeaderSize, u16Length - header.u8HeaderSize,
                                            psKey);
}

u64 ClientCommandResponseNote(ClientCommandResponse *psResponse, const kalvor::ClientConfirmation &sRequest,
                              u32 u32Now, u32 u32TimeoutMs) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    ClientOutstandingRequest *free = nullptr, *oldest = nullptr;
    for (ClientOutstandingRequest &o : psResponse->asOutstanding) {
        // An answer later than the command time-out answers nothing.
        if (o.u64Id && !o.u8Confirmed && tgt::tick::Reached(u32Now, o.u32SentTick, u32TimeoutMs))
            o = ClientOutstandingRequest{};
        if (!o.u64Id) {
            if (!free) free = &o;
        } else if (!oldest || GoesBefore(o, *oldest)) {
            oldest = &o;
        }
    }
    ClientOutstandingRequest &o = free ? *free : *oldest;
    o = ClientOutstandingRequest{};
    o.u64Id = ++psResponse->u64LastRequestId;
    o.u32TypeId = sRequest.u32TypeId;
    o.u32IOA = sRequest.u32IOA;
    o.u32SentTick = u32Now;
    o.u16CA = sRequest.u16CA;
    o.u8Qualifier = sRequest.u8Qualifier;
    o.u8ValueSize = sRequest.u8ValueSize;
    std::memcpy(o.au8Value, sRequest.au8Value, sizeof o.au8Value);
    o.u8Terminated = sRequest.u32COT == COT_ACTIVATION && Terminated(sRequest.u32TypeId);
    return o.u64Id;
}

void ClientCommandResponseForget(ClientCommandResponse *psResponse, u64 u64Id) {
    if (u64Id == 0) return;
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    for (ClientOutstandingRequest &o : psResponse->asOutstanding)
        if (o.u64Id == u64Id && !o.u8Confirmed) o = ClientOutstandingRequest{};
}

void ClientCommandResponseReset(ClientCommandResponse *psResponse) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    for (ClientOutstandingRequest &o : psResponse->asOutstanding) o = ClientOutstandingRequest{};
}

namespace {

// The oldest post newer than *seen, with the mailbox mutex held.
bool TakeLocked(ClientCommandResponse &r, u64 *seen, ClientCommandAnswer *answer) {
    const u64 latest = r.u64Generation;
    if (latest == *seen) return false;
    u64 next = *seen + 1;
    if (latest - *seen > kClientRecentAnswers) next = latest - kClientRecentAnswers + 1;
    *answer = r.asRecent[next % kClientRecentAnswers];
    *seen = next;
    return true;
}

}  // namespace

ClientWaitResult ClientCommandResponseWait(const SCLClientParameters *psSCLClientParameters,
                                           ClientCommandResponse *psResponse,
                                           u64 *pu64SeenGeneration, u32 u32TimeoutMs,
                                           ClientCommandAnswer *psAnswer) {
    std::unique_lock<std::mutex> lock(psResponse->mutex);
    const u64 seen = *pu64SeenGeneration;
    auto ended = [psSCLClientParameters] {
        return std::atomic_ref<u32>(const_cast<u32 &>(psSCLClientParameters->u32WaitsEnded)).load() != 0;
    };
    psResponse->changed.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return psResponse->u64Generation != seen || ended();
    });
    if (ended()) return ClientWaitResult::Ended;
    return TakeLocked(*psResponse, pu64SeenGeneration, psAnswer) ? ClientWaitResult::Answer
                                                                 : ClientWaitResult::TimedOut;
}

bool ClientCommandResponseTake(ClientCommandResponse *psResponse, u64 *pu64SeenGeneration,
                               ClientCommandAnswer *psAnswer) {
    std::lock_guard<std::mutex> lock(psResponse->mutex);
    return TakeLocked(*psResponse, pu64SeenGeneration, psAnswer);
}
