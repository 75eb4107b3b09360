// The long answers of a connection: queueing them in the order of their
// ring, and expanding the head one into its frames (groups of objects,
// terminations, directory entries). Threads: see answer_queue.h.
#include "server/data/answer_queue.h"

#include <mutex>

#include "kalvor/tgt_core.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/link/link_records.h"

namespace {

// Where an answer of points is: its objects, its terminations, or whole.
enum Step : u8 { kObjects = 0, kTerminate = 1, kDone = 2 };

void ReleaseItems(ServerDirectoryItem *items) {
    if (items) TgtFreeMem(items, nullptr);
}

// The common addresses the terminations go to: the request's, or each
// configured one for a request to 65535.
u8 BracketCount(const SCLServerParameters *b, const ServerAnswer &a) {
    return a.u8AllAddresses ? b->psServerConfig->u8CommonAddressCount : 1;
}

u16 BracketAddress(const SCLServerParameters *b, const ServerAnswer &a) {
    return a.u8AllAddresses ? b->psServerConfig->au16CommonAddress[a.u8Address] : a.sRequest.u16CommonAddress;
}

// The request's mirror with the cause, to one common address.
void Mirror(const ServerAnswer &a, u8 cause, u16 ca, ServerEventGroup *g) {
    g->u32Type = a.sRequest.u32TypeId;
    g->u32Cause = cause;
    g->u32Kind = SERVER_EVENT_ASDU;
    g->u8Originator = a.sRequest.u8Originator;
    g->u16CommonAddress = ca;
    g->au16Index[0] = 0;
    g->u16Count = 1;
    g->sAsdu = a.sRequest;
}

// One termination, to the next of its common addresses; the step moves on
// after the last one.
void Bracket(const SCLServerParameters *b, ServerAnswer *a, u8 cause, u8 next, ServerEventGroup *g) {
    Mirror(*a, cause, BracketAddress(b, *a), g);
    if (++a->u8Address >= BracketCount(b, *a)) {
        a->u8Address = 0;
        a->u8Step = next;
    }
}

bool NextOfPoints(SCLServerParameters *b, ServerAnswer *a, ServerEventGroup *g) {
    for (;;) {
        switch (a->u8Step) {
        case kObjects:
            if (a->u8Selection != SERVER_SELECT_NONE && ServerAnswerPoints(b, a, g) != 0) return true;
            a->u8Step = kTerminate;
            break;
        case kTerminate:
            if (!a->u8Terminate) {
                a->u8Step = kDone;
                break;
            }
            Bracket(b, a, COT_ACTIVATION_TERM, kDone, g);
            return true;
        default:
            return false;
        }
    }
}

// The next file of the listing as one entry; the last one carries its mark.
bool NextOfDirectory(ServerAnswer *a, ServerEventGroup *g) {
    if (a->u32Next >= a->u32Items || !a->psItems) return false;
    const ServerDirectoryItem &item = a->psItems[a->u32Next++];
    Mirror(*a, COT_REQUEST, a->sRequest.u16CommonAddress, g);
    g->u32Type = F_DR_TA_1;
    ServerDecodedAsdu &entry = g->sAsdu;
    entry.u32TypeId = F_DR_TA_1;
    entry.u16Nof = item.u16FileName;
    entry.u32FileLength = item.u32FileLength;
    entry.u8FileLast = a->u32Next == a->u32Items ? 1 : 0;
    entry.u8FileReady = 0;
    for (u16 i = 0; i < kServerTimeTagOctets; ++i) entry.au8TimeTag[i] = item.au8Time[i];
    return true;
}

}  // namespace

i16 eServerQueueAnswer(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                       const ServerAnswer *psAnswer, i16 *pi16ErrorValue) {
    ServerEventBuffer *buffer = ServerEventBufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || !psAnswer || u8Ring > SERVER_RING_DATA) {
        if (psAnswer) ReleaseItems(psAnswer->psItems);
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    bool wasEmpty;
    {
        std::unique_lock<std::mutex> lock(buffer->mutex);
        const u32 session = psAnswer->sRequest.u32Session;
        ServerAnswerQueue &queue = buffer->asAnswers[u8Ring];
        const ServerEventRing &ring = buffer->asRing[u8Ring];
        if (session != 0 && session != buffer->u32Session) {
            // The connection that asked is gone: its answer goes nowhere.
            lock.unlock();
            ReleaseItems(psAnswer->psItems);
            return EC_NONE;
        }
        if (queue.u8Count >= kServerAnswerSlots) {
            lock.unlock();
            ReleaseItems(psAnswer->psItems);
            *pi16ErrorValue = EV_MAX_LIMIT;
            return APP_ERROR_INITIALIZE;
        }
        ServerAnswer &slot = queue.psAnswer[(queue.u8Head + queue.u8Count) % kServerAnswerSlots];
        slot = *psAnswer;
        slot.u32Position = ring.u32Left + ring.u16Count;
        slot.u8Step = kObjects;
        slot.u8Address = 0;
        slot.u32Next = 0;
        wasEmpty = ring.u16Count == 0 && queue.u8Count == 0;
        ++queue.u8Count;
    }
    // The link task sleeps until something is to be done.
    if (wasEmpty) eServerLinkWake(psSCLServerParameters, u16Connection);
    return EC_NONE;
}

bool ServerAnswerRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring) {
    ServerEventBuffer *buffer = ServerEventBufferOf(psSCLServerParameters, u16Connection);
    if (!buffer || u8Ring > SERVER_RING_DATA) return false;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    return buffer->asAnswers[u8Ring].u8Count < kServerAnswerSlots;
}

bool ServerAnswersOwed(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Owed) {
    ServerEventBuffer *buffer = ServerEventBufferOf(psSCLServerParameters, u16Connection);
    if (!buffer) return false;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    const ServerAnswerQueue &data = buffer->asAnswers[SERVER_RING_DATA];
    if (u8Owed == SERVER_OWED_ANY)
        return buffer->asRing[SERVER_RING_RESPONSES].u16Count != 0 || data.u8Count != 0 ||
               buffer->asAnswers[SERVER_RING_RESPONSES].u8Count != 0;
    for (u8 i = 0; i < data.u8Count; ++i) {
        const ServerAnswer &a = data.psAnswer[(data.u8Head + i) % kServerAnswerSlots];
        if (a.u8Selection == SERVER_SELECT_COUNTER || a.u8Selection == SERVER_SELECT_COUNTER_GROUP) return true;
    }
    return false;
}

bool ServerAnswerNextGroup(SCLServerParameters *psSCLServerParameters, ServerAnswer *psAnswer,
                           ServerEventGroup *psGroup) {
    psGroup->u16Count = 0;
    if (psAnswer->u8Kind == SERVER_ANSWER_DIRECTORY) return NextOfDirectory(psAnswer, psGroup);
    return NextOfPoints(psSCLServerParameters, psAnswer, psGroup);
}

bool ServerAnswerDone(const ServerAnswer &sAnswer) {
    if (sAnswer.u8Kind == SERVER_ANSWER_DIRECTORY) return sAnswer.u32Next >= sAnswer.u32Items;
    return sAnswer.u8Step == kDone;
}

void ServerAnswerRelease(ServerAnswer *psAnswer) {
    ReleaseItems(psAnswer->psItems);
    psAnswer->psItems = nullptr;
    psAnswer->u32Items = 0;
}

void ServerAnswersDrop(ServerAnswerQueue *psQueue) {
    for (u8 i = 0; i < psQueue->u8Count; ++i)
        ServerAnswerRelease(&psQueue->psAnswer[(psQueue->u8Head + i) % kServerAnswerSlots]);
    psQueue->u8Head = 0;
    psQueue->u8Count = 0;
}
