// The update task and its start and stop (threads and locks: see
// update_task.h).
#include "client/data/update_task.h"

#include "client/client_callbacks.h"
#include "client/data/database_atomic.h"
#include "client/data/decode_dispatch.h"
#include "protocol/decode_monitor.h"

#include "kalvor/tgt_core.h"
#include "platform/core/seam_slot.h"
#include "platform/core/tick_span.h"

namespace {

// How long a pass waits for entries before it looks at its state word again.
// Only a bound: puts and a stop wake it at once, and an idle object's tasks
// should wake as seldom as they can (the program runs up to 50 of them).
constexpr u32 kIdleWaitMs = 5000;
std::atomic<u32> g_idleWaitMs{kIdleWaitMs};
tgt::SeamSlot<ClientUpdateStepHook> g_stepHook;
// While entries keep coming the task pauses between passes, so a stream of
// ASDUs costs one wake-up per pause rather than one per ASDU. The pause
// adapts to the stream so that its own timer ends it with half to three
// quarters of the ring filled, rather than the producer having to wake it
// at the three-quarter mark (a wake-up from another thread costs more than
// a timer). Its longest bounds how late the end of a stream reaches the
// application: an application that waits for its updates before it sends
// more (or a command that follows them) is held back by that much.
constexpr u32 kNapLongestUs = 200;
constexpr u32 kNapShortestUs = 50;
// A stop waits this long for the task to leave; a callback that never
// returns must not hang the stopper forever.
constexpr u32 kStopWaitMs = 30000;

struct AsduDelivery {
    SCLClientParameters *psBlock;
    const ClientPointIndex *psIndex;
    u16 u16Connection;
    u32 u32Skip;     // objects handled before a stop interrupted the item
    u32 u32Handled;  // objects handled so far, the skipped ones included
    bool bStopped;   // a stop has begun: nothing more is handed over
};

// The objects of an ASDU as it came, decoded here (the reception time was
// taken when it came) and handed one by one to the point database, from the
// first one not handled yet. Once a stop has begun nothing more reaches the
// application, here or in the pass: a slow callback must not make the stop
// wait for the rest of a batch (it may hold thousands of entries), which the
// pass gives back to the queue. Returns the objects handled in all; the item
// is done when that is *pu32Records, the objects it holds.
u32 DeliverAsdu(SCLClientParameters *b, const ClientUpdateAsduItem &a, const ClientPointIndex *index,
                u32 *pu32Records) {
    kalvor::ClientDecodeContext context{};
    context.pcServerIPAddress = a.ai8ServerIPAddress;
    context.u16ServerPort = a.u16ServerPort;
    context.sReceptionTime = a.sReceptionTime;
    AsduDelivery delivery{b, index, a.sItem.u16Connection, a.sItem.u16Handled, 0, false};
    kalvor::ClientMonitorResult result{};
    kalvor::ClientDecodeMonitorObjects(
        a.sHeader, a.Objects(), a.u16Length, context,
        [](void *c, const kalvor::ClientUpdateRecord &r) {
            auto *d = static_cast<AsduDelivery *>(c);
            if (d->u32Handled < d->u32Skip) {
                ++d->u32Handled;
                return;
            }
            if (d->bStopped || (d->bStopped = ClientUpdateTaskStopRequested(d->psBlock))) return;
            ClientDatabaseCompareAndNotify(d->psBlock, &r, d->u16Connection, d->psIndex);
            ++d->u32Handled;
        },
        &delivery, &result);
    *pu32Records = result.u16Records;
    if (!delivery.bStopped && result.u8ClockInvalid) ClientMarkClockInvalid(b, a.sItem.u16Connection);
    return delivery.u32Handled;
}

// Hands one item of a batch on; false when a stop cut it short, with
// *pu32Done the objects of an ASDU handled by then (earlier passes' included).
// *pHandled grows by the objects and events handed on.
bool DeliverItem(SCLClientParameters *b, const ClientUpdateItem *item, const ClientPointIndex *index,
                 u32 *pu32Done, std::size_t *pHandled) {
    switch (item->u16Kind) {
    case UPDATE_ENTRY_ASDU: {
        u32 records = 0;
        *pu32Done = DeliverAsdu(b, *reinterpret_cast<const ClientUpdateAsduItem *>(item), index, &records);
        *pHandled += *pu32Done - item->u16Handled;
        return *pu32Done >= records;
    }
    case UPDATE_ENTRY_OBJECT: {
        const auto &r = *reinterpret_cast<const ClientUpdateRecordItem *>(item);
        kalvor::ClientUpdateRecord record = r.sRecord;
        record.pu8Value = const_cast<u8 *>(r.au8Value);
        ClientDatabaseCompareAndNotify(b, &record, item->u16Connection, index);
        ++*pHandled;
        return true;
    }
    case UPDATE_ENTRY_CONNECTION_EVENT:
        // Cut short, it is applied again whole: a point marked already is
        // neither marked nor reported again.
        ++*pHandled;
        return ClientDatabaseMarkConnectionInvalid(b, item->u16Connection);
    default:
        return true;
    }
}

}  // namespace

void ClientSetUpdateIdleBoundForTest(u32 u32Ms) { g_idleWaitMs.store(u32Ms ? u32Ms : kIdleWaitMs); }

void ClientSetUpdateStepHookForTest(ClientUpdateStepHook hook) { g_stepHook.Set(std::move(hook)); }

bool ClientUpdateTaskStopRequested(const SCLClientParameters *b) {
    return DatabaseWord(b->u32UpdateTaskState).load() == TASK_STOP_REQUESTED;
}

void ClientUpdateDeliveryPrepare(SCLClientParameters *b, ClientUpdateDelivery *d) {
    d->bIndexed = b->psClientConfig && b->psClientConfig->u8AutoGenerate != 1 && b->psClientObjectList;
    if (d->bIndexed)
        d->index.Build(b->psClientObjectList);
    else
        d->index.Clear();
}

std::size_t ClientUpdateDeliverPass(SCLClientParameters *b, ClientUpdateDelivery *d, u32 u32WaitMs) {
    ClientUpdateQueue *queue = b->psUpdateQueue;
    if (!queue) return 0;
    // A stop leaves whatever is queued for the next start.
    if (ClientUpdateTaskStopRequested(b)) return 0;
    if (u32WaitMs > 0) {
        if (const ClientUpdateStepHook hook = g_stepHook.Get()) hook(b, ClientUpdateStep::kBeforeWait);
        if (!ClientUpdateQueueWait(queue, u32WaitMs)) return 0;
    }
    if (ClientUpdateTaskStopRequested(b)) return 0;
    const ClientPointIndex *index = d->bIndexed ? &d->index : nullptr;
    // Every waiting item at once, handled in place (read only: the area goes
    // back to the producers at the next claim, and a write here would pull
    // its cache lines to this core) and whole.
    ClientUpdateBatch batch;
    const u32 places = ClientUpdateQueueClaim(queue, &batch);
    std::size_t handled = 0;
    for (const ClientUpdateItem *item = batch.First(); item; item = batch.Next(item)) {
        // A stop leaves the item it interrupts, and every one after it, in
        // the queue for the next start; an ASDU keeps how far it came.
        u32 done = item->u16Handled;
        if (ClientUpdateTaskStopRequested(b) || !DeliverItem(b, item, index, &done, &handled)) {
            ClientUpdateQueueGiveBack(queue, batch, item, done);
            break;
        }
        // A slow application shows as progress, not as a stuck task, to a
        // producer waiting for room.
        ClientUpdateQueueHandled(queue);
    }
    // An ASDU that took all places of a small ring may hold more objects.
    return handled > places ? handled : places;
}

void ClientDataBaseUpdateCallbackTask(void *pvBlock) {
    auto *b = static_cast<SCLClientParameters *>(pvBlock);
    {
        // Everything this task calls in the application is a callback of
        // the object: marked once, not per update.
        ClientCallbackScope inCallbacks(b);
        ClientUpdateDelivery delivery;
        ClientUpdateDeliveryPrepare(b, &delivery);
        // Idle: wait for the first entry. Busy (entries came lately): nap,
        // then take what came meanwhile. A stream that pauses lengthens the
        // nap; only a longest nap that finds nothing makes the task idle
        // again, so a stream with short gaps never has to wake it.
        bool busy = false;
        u32 napUs = kNapLongestUs;
        while (!ClientUpdateTaskStopRequested(b)) {
            ClientUpdateQueue *queue = b->psUpdateQueue;
            if (!queue) {
                // Nothing to wait on (no configuration): only a stop ends this.
                TgtSleep(1, nullptr);
                continue;
            }
            const bool cutShort = busy && ClientUpdateQueueNap(queue, napUs);
            const std::size_t handled = ClientUpdateDeliverPass(b, &delivery, busy ? 0 : g_idleWaitMs.load(std::memory_order_relaxed));
            if (handled == 0 && busy && napUs >= kNapLongestUs) {
                busy = false;
                continue;
            }
            if (cutShort) {
                napUs = napUs / 2 > kNapShortestUs ? napUs / 2 : kNapShortestUs;
            } else if (handled < ClientUpdateQueueCapacity(queue) / 2) {
                napUs = napUs * 2 < kNapLongestUs ? napUs * 2 : kNapLongestUs;
            }
            busy = busy || handled != 0;
        }
    }
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOPPED);
}

i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *b, i16 *value) {
    DatabaseWord(b->u32UpdateTaskState).store(TASK_NONE);
    if (b->psUpdateQueue) ClientUpdateQueueStopTaker(b->psUpdateQueue, false);
    TgtTaskRecord task{};
    task.u32Options = 112;
    task.u16Priority = 50;
    task.u16StackSize = 8192;
    task.pfEntry = ClientDataBaseUpdateCallbackTask;
    task.pvArgument = b;
    // Running before the thread can look at it, so its first check sees it.
    DatabaseWord(b->u32UpdateTaskState).store(TASK_RUNNING);
    u32 handle = 0;
    const i16 code = TgtCreateTask(&task, &handle, value);
    if (code != 0) {
        DatabaseWord(b->u32UpdateTaskState).store(TASK_NONE);
        return code;
    }
    b->sClientDataBaseUpdateCallbackTaskOperParam = handle;
    return 0;
}

i16 eClientDataBaseUpdateCallbackTaskStop(SCLClientParameters *b, i16 *value) {
    const u32 state = DatabaseWord(b->u32UpdateTaskState).load();
    if (state == TASK_NONE || state == TASK_STOPPED) return 0;
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOP_REQUESTED);
    // Ends the task's wait, and a wait it is about to begin. Link tasks go
    // on putting into the room that is left; one that finds none stops
    // reading until its own stop.
    if (b->psUpdateQueue) ClientUpdateQueueStopTaker(b->psUpdateQueue, true);
    if (const ClientUpdateStepHook hook = g_stepHook.Get()) hook(b, ClientUpdateStep::kStopAsked);
    const u32 start = TgtGetTickCount();
    while (DatabaseWord(b->u32UpdateTaskState).load() != TASK_STOPPED) {
        if (tgt::tick::Reached(TgtGetTickCount(), start, kStopWaitMs)) {
            // The task still runs (inside the application's callback): its
            // handle and the tables it reads must stay.
            *value = EV_MAX_LIMIT;
            return EC_TASK_DELETE;
        }
        TgtSleep(5, nullptr);
    }
    u32 handle = b->sClientDataBaseUpdateCallbackTaskOperParam;
    b->sClientDataBaseUpdateCallbackTaskOperParam = 0;
    i16 ignored = 0;
    if (handle != 0) TgtDestroyTask(&handle, &ignored);
    return 0;
}
