// Decode dispatch of received ASDUs (threads: see decode_dispatch.h).
#include "client/data/decode_dispatch.h"

#include <cstdio>
#include <cstring>

#include "client/data/database_atomic.h"
#include "client/periodic/database_task.h"
#include "protocol/client_dispatch.h"
#include "client/config/engine_block.h"
#include "client/link/transport.h"
#include "client/data/update_queue.h"
#include "kalvor/tgt_core.h"

namespace {

using kalvor::ClientAsduResult;
using kalvor::ClientAsduRoute;
using kalvor::ClientConfirmation;

struct DispatchContext {
    SCLClientParameters *psBlock;
    u16 u16Connection;
    const kalvor::ClientDecodeContext *psDecode;
};

void WaitForRoom(SCLClientParameters *b, u32 objects);
void PutStage(SCLClientParameters *b, ClientUpdateStage *stage);

// Places an ASDU of this many records takes (one that holds more than the
// ring has takes them all).
u32 PlacesFor(ClientUpdateQueue *queue, u32 records) {
    const u32 capacity = ClientUpdateQueueCapacity(queue);
    return records < capacity ? records : capacity;
}

// The monitor objects of an ASDU go into the update queue as they came
// (only the objects that came whole), with one lock while the ring has room;
// otherwise after the wait for room.
void PutMonitorObjects(void *context, const kalvor::AsduHeader &header, const u8 *objects, std::size_t length) {
    auto *c = static_cast<DispatchContext *>(context);
    ClientUpdateQueue *queue = c->psBlock->psUpdateQueue;
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(header.u32TypeId);
    const u32 records = kalvor::ClientMonitorRecordsWithin(header, objects, length);
    if (!queue || !info || records == 0) return;
    // One reception time for the whole ASDU.
    SETTime received{};
    ClientReceptionTime(c->psBlock, c->u16Connection, &received);
    const kalvor::ClientDecodeContext &d = *c->psDecode;
    const std::size_t octets = kalvor::ClientMonitorOctetsOf(*info, header, records);
    // On its link task the ASDU joins the others of the same read, in the
    // places the link reserved before it accepted the frame.
    if (ClientUpdateStage *stage = ClientOwnUpdateStage(c->psBlock, c->u16Connection)) {
        const u32 places = PlacesFor(queue, records);
        if (ClientUpdateStageAsdu(stage, c->u16Connection, header, objects, octets, places, received,
                                  d.pcServerIPAddress, d.u16ServerPort))
            return;
        // The stage is full: what it holds goes first; the reservation
        // for this ASDU stays.
        PutStage(c->psBlock, stage);
        if (ClientUpdateStageAsdu(stage, c->u16Connection, header, objects, octets, places, received,
                                  d.pcServerIPAddress, d.u16ServerPort))
            return;
    }
    ClientUpdateAsduBuffer item;
    if (!ClientUpdateQueueAsdu(&item, c->u16Connection, header, objects, octets, records, received,
                               d.pcServerIPAddress, d.u16ServerPort))
        return;
    if (ClientUpdateQueuePushAsdu(queue, &item, false)) return;
    WaitForRoom(c->psBlock, records);
    ClientUpdateQueuePushAsdu(queue, &item, true);
}

// Every answer of a confirmation type, whatever its cause, replaces what the
// mailbox held; the post publishes it whole, with the request it answers,
// and wakes a waiting command.
void PostConfirmation(void *context, const ClientConfirmation &confirmation) {
    auto *c = static_cast<DispatchContext *>(context);
    ClientCommandResponseList *list = c->psBlock->psCommandResponseList;
    if (!list || !list->psCommandResponse || c->u16Connection >= list->u16Count) return;
    ClientCommandResponsePost(&list->psCommandResponse[c->u16Connection], confirmation);
}

// The file transfer decides under its own lock what an ASDU answers (a
// directory call included).
void DecodeFile(void *context, const kalvor::AsduHeader &header, const u8 *objects, std::size_t length) {
    auto *c = static_cast<DispatchContext *>(context);
    eClientFileTransferDecode(c->psBlock, c->u16Connection, header, objects, length);
}

// A producer waits for room in slices; it gives up once the update task has
// taken nothing for this long.
constexpr u32 kRoomWaitSliceMs = 10;
constexpr u32 kRoomStuckMs = 200;

// A put that reserved nothing (a decode off the link tasks: tools, tests)
// waits while the update task runs and keeps taking; a task that is
// stopped, stopping or stuck gets the ring's own rule (the oldest entries
// go, as long as nobody acknowledged them). Links reserve before they
// accept a frame instead (ClientMonitorPlacesOf).
void WaitForRoom(SCLClientParameters *b, u32 objects) {
    ClientUpdateQueue *queue = b->psUpdateQueue;
    if (!queue || objects == 0) return;
    u64 takes = 0;
    if (ClientUpdateQueueWaitForRoom(queue, objects, 0, &takes)) return;
    u32 idle = 0;
    while (idle < kRoomStuckMs) {
        if (DatabaseWord(b->u32UpdateTaskState).load() != TASK_RUNNING) return;
        const u64 before = takes;
        if (ClientUpdateQueueWaitForRoom(queue, objects, kRoomWaitSliceMs, &takes)) return;
        idle = takes == before ? idle + kRoomWaitSliceMs : 0;
    }
}

i16 Refuse(i16 *value, i16 code, i16 errorValue) {
    *value = errorValue;
    return code;
}

}  // namespace

namespace {

// Puts what the stage holds; the places it reserved for what is not staged
// yet stay reserved.
void PutStage(SCLClientParameters *b, ClientUpdateStage *stage) {
    if (!stage || stage->u32Used == 0) return;
    ClientUpdateQueue *queue = b->psUpdateQueue;
    if (queue && !ClientUpdateQueuePushStage(queue, stage)) {
        // Only items staged without a reservation come here (none do on a
        // link task): item by item, each waiting for its room.
        const ClientUpdateBatch items = ClientUpdateStageItems(stage);
        for (const ClientUpdateItem *item = items.First(); item; item = items.Next(item)) {
            if (ClientUpdateQueuePushItem(queue, item, false)) continue;
            WaitForRoom(b, item->u32Places);
            ClientUpdateQueuePushItem(queue, item, true);
        }
    }
    stage->u32Used = 0;
    stage->u32Places = 0;
}

}  // namespace

void ClientUpdateStageFlush(SCLClientParameters *b, ClientUpdateStage *stage) {
    ClientUpdateQueue *queue = b->psUpdateQueue;
    if (!stage || !queue) return;
    // Nothing of the read is left to come: the places reserved ahead, or
    // for frames that were not accepted after all, are free again (with the
    // put, under one lock).
    if (ClientUpdateQueuePushStage(queue, stage, true)) return;
    PutStage(b, stage);
    ClientUpdateStageRelease(queue, stage);
}

u32 ClientMonitorPlacesOf(SCLClientParameters *b, u16 c, const u8 *apdu, u16 length) {
    if (!b || !b->psUpdateQueue || !b->psClientConfig || c >= b->psClientConfig->u16NoofServer || !apdu ||
        length < kalvor::kApciSize)
        return 0;
    // As the decode reads it: as far as the length octet says, never past
    // what came in.
    const std::size_t declared = static_cast<std::size_t>(apdu[1]) + 2;
    const std::size_t apduLength = declared < length ? declared : length;
    if (apduLength <= kalvor::kApciSize) return 0;
    kalvor::AsduHeader header{};
    const u32 cotSize = b->psClientConfig->psClientServerSettings[c].u32COTSize;
    if (!kalvor::AsduDecodeHeader(apdu + kalvor::kApciSize, apduLength - kalvor::kApciSize, cotSize, &header) ||
        !kalvor::ClientHasMonitorDecoder(header.u32TypeId))
        return 0;
    const std::size_t headerEnd = kalvor::kApciSize + header.u8HeaderSize;
    const u32 records = kalvor::ClientMonitorRecordsWithin(header, apdu + headerEnd, apduLength - headerEnd);
    return PlacesFor(b->psUpdateQueue, records);
}

void ClientMarkClockInvalid(SCLClientParameters *b, u16 connection) {
    if (!b->psClientServerList || connection >= b->psClientServerList->u16ServerCount) return;
    ClientServerRecord &server = b->psClientServerList->psClientServer[connection];
    if (DatabaseWord(server.u8ClockInvalidMark).load() != 0) return;
    DatabaseWord(server.u32ClockInvalidTick).store(TgtGetTickCount());
    DatabaseWord(server.u8ClockInvalidMark).store(1);
    // Its clock synchronisation falls due a second from now.
    eClientDataBaseTaskWake(b);
}

i16 ClientDecodeApdu(SCLClientParameters *b, u16 c, const u8 *apdu, u16 length, i16 *value) {
    if (!b || !b->psClientConfig || c >= b->psClientConfig->u16NoofServer || !apdu)
        return Refuse(value, APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
    // The APDU ends where its length octet says, and never past what came in.
    if (length < kalvor::kApciSize) return Refuse(value, APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
    const std::size_t declared = static_cast<std::size_t>(apdu[1]) + 2;
    const std::size_t apduLength = declared < length ? declared : length;
    if (apduLength < kalvor::kApciSize)
        return Refuse(value, APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);

    const ClientServerSettings &settings = b->psClientConfig->psClientServerSettings[c];
    kalvor::ClientDecodeContext context{};
    context.u32CotSize = settings.u32COTSize;
    // The records name the server as the point list does: the connection's
    // server record (in listen mode the peer that was accepted). Read without
    // the address lock: only the connection's own link task decodes, and the
    // accept task names a slot only before it starts the slot's link task.
    if (b->psClientServerList && c < b->psClientServerList->u16ServerCount) {
        const ClientServerRecord &server = b->psClientServerList->psClientServer[c];
        context.pcServerIPAddress = server.ai8ServerIPAddress;
        context.u16ServerPort = server.u16ServerPort;
    }
    DispatchContext dispatch;
    dispatch.psBlock = b;
    dispatch.u16Connection = c;
    dispatch.psDecode = &context;
    kalvor::ClientAsduSink sink{};
    sink.pvContext = &dispatch;
    sink.pfnMonitorObjects = PutMonitorObjects;
    sink.pfnConfirmation = PostConfirmation;
    sink.pfnFile = DecodeFile;

    ClientAsduResult result{};
    const i16 code = kalvor::ClientDispatchAsdu(apdu + kalvor::kApciSize, apduLength - kalvor::kApciSize, context,
                                                sink, &result, value);
    if (code != 0) return code;
    if (result.eRoute == ClientAsduRoute::Unsupported) {
        std::printf(kalvor::kUnsupportedTypeText, static_cast<unsigned>(result.sHeader.u32TypeId));
        std::fflush(stdout);
    }
    return 0;
}

i16 eClientDecodeAsdu(SCLClientParameters *b, u16 c, i16 *value) {
    if (!b || !b->psClientDataLink || !b->psFrameBuffer || c >= b->psClientDataLink->u16LinkCount ||
        c >= b->psFrameBuffer->u16FrameAreaCount)
        return Refuse(value, APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
    // The link decided when it accepted the frame: what it accepted is
    // decoded, whatever a switch of mode or a STOPDT did since.
    const FrameArea &frames = b->psFrameBuffer->psFrameArea[c];
    u16 length = frames.u16ReceivedLength;
    if (length > apci::kMaxApdu) length = apci::kMaxApdu;
    return ClientDecodeApdu(b, c, frames.au8ReceiveFrame, length, value);
}
