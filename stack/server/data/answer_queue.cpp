// The long answers of a connection: expanding the head one into its frames
// (groups of objects, terminations, directory entries, a reply), and
// releasing them.
// Queueing them and the looks at the queues are the rings' (event_ring.cpp),
// under the ring mutex. Threads: see answer_queue.h.
#include "server/data/answer_queue.h"

#include "kalvor/tgt_core.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"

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

// The reply's one entry, once.
bool NextOfReply(ServerAnswer *a, ServerEventGroup *g) {
    if (a->u32Next != 0) return false;
    a->u32Next = 1;
    const ServerEvent &e = a->sReply;
    g->u32Type = e.u32TypeId;
    g->u32Cause = e.u8Cause;
    g->u32Kind = e.u32Kind;
    g->u8Originator = e.u8Originator;
    g->u16CommonAddress = e.u16CommonAddress;
    g->au16Index[0] = 0;
    g->asEvent[0] = e;
    g->u16Count = 1;
    return true;
}

}  // namespace

bool ServerAnswerNextGroup(SCLServerParameters *psSCLServerParameters, ServerAnswer *psAnswer,
                           ServerEventGroup *psGroup) {
    psGroup->u16Count = 0;
    if (psAnswer->u8Kind == SERVER_ANSWER_DIRECTORY) return NextOfDirectory(psAnswer, psGroup);
    if (psAnswer->u8Kind == SERVER_ANSWER_REPLY) return NextOfReply(psAnswer, psGroup);
    return NextOfPoints(psSCLServerParameters, psAnswer, psGroup);
}

void ServerAnswerRewind(ServerAnswer *psAnswer) {
    psAnswer->u8Step = kObjects;
    psAnswer->u8Address = 0;
    psAnswer->u32Next = 0;
}

bool ServerAnswerDone(const ServerAnswer &sAnswer) {
    if (sAnswer.u8Kind == SERVER_ANSWER_DIRECTORY) return sAnswer.u32Next >= sAnswer.u32Items;
    if (sAnswer.u8Kind == SERVER_ANSWER_REPLY) return sAnswer.u32Next != 0;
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
