// The update task and its start and stop (threads and locks: see
// update_task.h).
#include "client/data/update_task.h"

#include <chrono>
#include <new>

#include "client/client_callbacks.h"
#include "client/data/update_run.h"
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
// A stop waits this long for a task that is in the engine's own code (never
// inside the update callback, which it lets go) to leave.
constexpr u32 kStopWaitMs = 30000;
// How often the stopper looks whether the task has reached the callback.
constexpr u32 kStopLookMs = 1;

// Thrown from the decoder's sink on a task let go inside the callback.
struct LetGo {};

struct AsduDelivery {
    SCLClientParameters *psBlock;
    const ClientPointIndex *psIndex;
    ClientUpdateRun *psRun;
    const ClientUpdateItem *psItem;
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
                ClientUpdateRun *run, u32 *pu32Records) {
    kalvor::ClientDecodeContext context{};
    context.pcServerIPAddress = a.ai8ServerIPAddress;
    context.u16ServerPort = a.u16ServerPort;
    context.sReceptionTime = a.sReceptionTime;
    AsduDelivery delivery{b, index, run, &a.sItem, a.sItem.u16Connection, a.sItem.u16Handled, 0, false};
    kalvor::ClientMonitorResult result{};
    try {
        kalvor::ClientDecodeMonitorObjects(
            a.sHeader, a.Objects(), a.u16Length, context,
            [](void *c, const kalvor::ClientUpdateRecord &r) {
                auto *d = static_cast<AsduDelivery *>(c);
                if (d->u32Handled < d->u32Skip) {
                    ++d->u32Handled;
                    return;
                }
                if (d->bStopped || (d->bStopped = ClientUpdateTaskStopRequested(d->psBlock))) return;
                if (d->psRun) {
                    // The one in the callback counts as delivered.
                    d->psRun->psResume = d->psItem;
                    d->psRun->u32ResumeHandled = d->u32Handled + 1;
                }
                ++d->u32Handled;
                if (!ClientDatabaseCompareAndNotify(d->psBlock, &r, d->u16Connection, d->psIndex, d->psRun))
                    throw LetGo{};
            },
            &delivery, &result);
    } catch (const LetGo &) {
        // The decoder reads the batch, which is the queue's again: it is
        // left at once, and nothing of the object is touched any more.
        return delivery.u32Handled;
    }
    *pu32Records = result.u16Records;
    if (!delivery.bStopped && result.u8ClockInvalid) ClientMarkClockInvalid(b, a.sItem.u16Connection);
    return delivery.u32Handled;
}

// Hands one item of a batch on; false when a stop cut it short, with
// *pu32Done the objects of an ASDU handled by then (earlier passes' included).
// *pHandled grows by the objects and events handed on.
bool DeliverItem(SCLClientParameters *b, const ClientUpdateItem *item, const ClientUpdateDelivery *d,
                 u32 *pu32Done, std::size_t *pHandled) {
    const ClientPointIndex *index = d->bIndexed ? &d->index : nullptr;
    ClientUpdateRun *run = d->psRun;
    switch (item->u16Kind) {
    case UPDATE_ENTRY_ASDU: {
        // Read first: once let go the task reads nothing of the batch.
        const u32 before = item->u16Handled;
        u32 records = 0;
        *pu32Done = DeliverAsdu(b, *reinterpret_cast<const ClientUpdateAsduItem *>(item), index, run, &records);
        *pHandled += *pu32Done - before;
        return *pu32Done >= records;
    }
    case UPDATE_ENTRY_OBJECT: {
        const auto &r = *reinterpret_cast<const ClientUpdateRecordItem *>(item);
        kalvor::ClientUpdateRecord record = r.sRecord;
        record.pu8Value = const_cast<u8 *>(r.au8Value);
        if (run) {
            run->psResume = item;
            run->u32ResumeHandled = kUpdateResumeAfter;
        }
        ++*pHandled;
        return ClientDatabaseCompareAndNotify(b, &record, item->u16Connection, index, run);
    }
    case UPDATE_ENTRY_CONNECTION_EVENT:
        // Cut short, it is applied again whole: a point marked already is
        // neither marked nor reported again.
        if (run) {
            run->psResume = item;
            run->u32ResumeHandled = 0;
        }
        ++*pHandled;
        if (!ClientDatabaseMarkConnectionInvalid(b, item->u16Connection, run)) return false;
        // Reads of the connection's points stop adding the marks only now
        // that every point holds them.
        if (b->psUpdateQueue) ClientUpdateQueueEventHandled(b->psUpdateQueue, item->u16Connection);
        return true;
    default:
        return true;
    }
}

// The stopper's wait for the task to leave, up to u32Ms.
bool WaitEnded(ClientUpdateRun *run, u32 u32Ms) {
    std::unique_lock<std::mutex> lock(run->mutex);
    return run->ended.wait_for(lock, std::chrono::milliseconds(u32Ms), [run] { return run->bEnded; });
}

void MarkEnded(ClientUpdateRun *run) {
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->bEnded = true;
    }
    run->ended.notify_all();
}

// A run that follows one let go inside the callback waits until that one
// has left (or its own stop); false when its stop came first.
bool WaitForRunBefore(ClientUpdateRun *run) {
    ClientUpdateRun *before = run->psBefore;
    if (!before) return true;
    std::unique_lock<std::mutex> lock(before->mutex);
    before->ended.wait(lock, [&] { return before->bEnded || ClientUpdateTaskStopRequested(run->psBlock); });
    return before->bEnded && !ClientUpdateTaskStopRequested(run->psBlock);
}

// The last steps of a task that was let go: its thread detached, the run
// ended, its reference dropped. Nothing of the object is touched.
void LeaveLetGo(ClientUpdateRun *run) {
    u32 handle = run->u32Handle;
    i16 ignored = 0;
    if (handle != 0) TgtDestroyTask(&handle, &ignored);
    MarkEnded(run);
    if (const ClientUpdateStepHook hook = g_stepHook.Get()) hook(nullptr, ClientUpdateStep::kLetGoEnded);
    ClientUpdateRunRelease(run);
}

}  // namespace

ClientUpdateRun *ClientUpdateRunCreate(SCLClientParameters *b) {
    auto *run = new (std::nothrow) ClientUpdateRun;
    if (run) run->psBlock = b;
    return run;
}

ClientUpdateRun *ClientUpdateRunRef(ClientUpdateRun *run) {
    if (run) run->u32Refs.fetch_add(1, std::memory_order_relaxed);
    return run;
}

void ClientUpdateRunRelease(ClientUpdateRun *run) {
    if (!run || run->u32Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ClientUpdateRunRelease(run->psBefore);
    delete run;
}

bool ClientUpdateRunEnded(ClientUpdateRun *run) {
    std::lock_guard<std::mutex> lock(run->mutex);
    return run->bEnded;
}

void ClientUpdateRunsRelease(SCLClientParameters *b) {
    ClientUpdateRunRelease(b->psUpdateRun);
    ClientUpdateRunRelease(b->psLingeringUpdateRun);
    b->psUpdateRun = nullptr;
    b->psLingeringUpdateRun = nullptr;
}

void ClientSetUpdateIdleBoundForTest(u32 u32Ms) { g_idleWaitMs.store(u32Ms ? u32Ms : kIdleWaitMs); }

void ClientSetUpdateStepHookForTest(ClientUpdateStepHook hook) { g_stepHook.Set(std::move(hook)); }

bool ClientUpdateTaskStopRequested(const SCLClientParameters *b) {
    return DatabaseWord(b->u32UpdateTaskState).load() == TASK_STOP_REQUESTED;
}

void ClientUpdateDeliveryPrepare(SCLClientParameters *b, ClientUpdateDelivery *d) {
    d->bIndexed = b->psClientConfig && b->psClientConfig->u8AutoGenerate != 1 && b->psClientObjectList;
    // Without memory for the index each object is looked up in the list.
    if (d->bIndexed)
        d->bIndexed = d->index.Build(b->psClientObjectList);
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
    // Every waiting item at once, handled in place (read only: the area goes
    // back to the producers at the next claim, and a write here would pull
    // its cache lines to this core) and whole.
    ClientUpdateBatch batch;
    const u32 places = ClientUpdateQueueClaim(queue, &batch);
    if (d->psRun) d->psRun->sBatch = batch;
    std::size_t handled = 0;
    for (const ClientUpdateItem *item = batch.First(); item; item = batch.Next(item)) {
        // A stop leaves the item it interrupts, and every one after it, in
        // the queue for the next start; an ASDU keeps how far it came. A
        // stop that let the task go has given them back itself.
        u32 done = item->u16Handled;
        const bool whole = !ClientUpdateTaskStopRequested(b) && DeliverItem(b, item, d, &done, &handled);
        if (d->psRun && d->psRun->bLetGo) return handled;
        if (!whole) {
            ClientUpdateQueueGiveBack(queue, batch, item, done);
            break;
        }
        // A slow application shows as progress, not as a stuck task, to a
        // producer waiting for room.
        ClientUpdateQueueHandled(queue, item->u32Places);
    }
    // An ASDU that took all places of a small ring may hold more objects.
    return handled > places ? handled : places;
}

void ClientDataBaseUpdateCallbackTask(void *pvRun) {
    auto *run = static_cast<ClientUpdateRun *>(pvRun);
    SCLClientParameters *b = run->psBlock;
    {
        // Everything this task calls in the application is a callback of
        // the object: marked once, not per update.
        ClientCallbackScope inCallbacks(b);
        ClientUpdateDelivery delivery;
        delivery.psRun = run;
        if (WaitForRunBefore(run)) ClientUpdateDeliveryPrepare(b, &delivery);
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
            if (run->bLetGo) break;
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
    if (run->bLetGo) {
        LeaveLetGo(run);
        return;
    }
    // The block's last touch: once the run is marked ended, a stopper may
    // free it.
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOPPED);
    MarkEnded(run);
    ClientUpdateRunRelease(run);
}

i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *b, i16 *value) {
    // A run let go earlier that has left since is done with; one still
    // inside the callback is waited for by the new task, not here.
    if (b->psLingeringUpdateRun && ClientUpdateRunEnded(b->psLingeringUpdateRun)) {
        ClientUpdateRunRelease(b->psLingeringUpdateRun);
        b->psLingeringUpdateRun = nullptr;
    }
    ClientUpdateRun *run = ClientUpdateRunCreate(b);
    if (!run) {
        *value = EV_OUT_OF_MEMORY;
        return EC_MEMORY;
    }
    run->psBefore = ClientUpdateRunRef(b->psLingeringUpdateRun);
    DatabaseWord(b->u32UpdateTaskState).store(TASK_NONE);
    if (b->psUpdateQueue) ClientUpdateQueueStopTaker(b->psUpdateQueue, false);
    TgtTaskRecord task{};
    task.u32Options = 112;
    task.u16Priority = 50;
    task.u16StackSize = 8192;
    task.pfEntry = ClientDataBaseUpdateCallbackTask;
    task.pvArgument = ClientUpdateRunRef(run);  // the task's reference
    // Running before the thread can look at it, so its first check sees it.
    DatabaseWord(b->u32UpdateTaskState).store(TASK_RUNNING);
    u32 handle = 0;
    const i16 code = TgtCreateTask(&task, &handle, value);
    if (code != 0) {
        DatabaseWord(b->u32UpdateTaskState).store(TASK_NONE);
        ClientUpdateRunRelease(run);
        ClientUpdateRunRelease(run);
        return code;
    }
    b->sClientDataBaseUpdateCallbackTaskOperParam = handle;
    ClientUpdateRunRelease(b->psUpdateRun);
    b->psUpdateRun = run;
    return 0;
}

i16 eClientDataBaseUpdateCallbackTaskStop(SCLClientParameters *b, i16 *value) {
    const u32 state = DatabaseWord(b->u32UpdateTaskState).load();
    ClientUpdateRun *run = b->psUpdateRun;
    if (state == TASK_NONE || state == TASK_STOPPED || !run) return 0;
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOP_REQUESTED);
    // Ends the task's wait, and a wait it is about to begin. Link tasks go
    // on putting into the room that is left; one that finds none stops
    // reading until its own stop.
    if (b->psUpdateQueue) ClientUpdateQueueStopTaker(b->psUpdateQueue, true);
    if (ClientUpdateRun *before = run->psBefore) {
        // Ends its wait for the run before it (read under this lock).
        { std::lock_guard<std::mutex> lock(before->mutex); }
        before->ended.notify_all();
    }
    if (const ClientUpdateStepHook hook = g_stepHook.Get()) hook(b, ClientUpdateStep::kStopAsked);
    u32 handle = b->sClientDataBaseUpdateCallbackTaskOperParam;
    run->u32Handle = handle;
    const u32 start = TgtGetTickCount();
    for (;;) {
        if (ClientUpdateRunEnded(run)) break;
        if (run->LetGo()) {
            // The task stays inside the callback and leaves on its own: what
            // it had not handed on goes back to the queue from here, and the
            // handle is the task's own now.
            if (b->psUpdateQueue && run->psResume) {
                const ClientUpdateItem *from = run->psResume;
                u32 handled = run->u32ResumeHandled;
                if (handled == kUpdateResumeAfter) {
                    from = run->sBatch.Next(from);
                    handled = 0;
                }
                if (from) ClientUpdateQueueGiveBack(b->psUpdateQueue, run->sBatch, from, handled);
            }
            b->sClientDataBaseUpdateCallbackTaskOperParam = 0;
            DatabaseWord(b->u32UpdateTaskState).store(TASK_STOPPED);
            ClientUpdateRunRelease(b->psLingeringUpdateRun);
            b->psLingeringUpdateRun = run;
            b->psUpdateRun = nullptr;
            return 0;
        }
        if (tgt::tick::Reached(TgtGetTickCount(), start, kStopWaitMs)) {
            // The task still runs in the engine's code: its handle and the
            // tables it reads must stay.
            *value = EV_MAX_LIMIT;
            return EC_TASK_DELETE;
        }
        WaitEnded(run, kStopLookMs);
    }
    b->sClientDataBaseUpdateCallbackTaskOperParam = 0;
    i16 ignored = 0;
    if (handle != 0) TgtDestroyTask(&handle, &ignored);
    ClientUpdateRunRelease(run);
    b->psUpdateRun = nullptr;
    return 0;
}
