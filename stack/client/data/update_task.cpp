// The update task and its start and stop (threads and locks: see
// update_task.h).
#include "client/data/update_task.h"

#include "client/data/database_atomic.h"

#include "kalvor/tgt_core.h"

namespace {

// How long a pass waits for entries before it looks at its state word again;
// a stop also wakes it at once.
constexpr u32 kIdleWaitMs = 100;
// Entries moved out per take.
constexpr u32 kTakeChunk = 64;
// A stop waits this long for the task to leave; a callback that never
// returns must not hang the stopper forever.
constexpr u32 kStopWaitMs = 30000;

bool StopRequested(const SCLClientParameters *b) {
    return DatabaseWord(b->u32UpdateTaskState).load() == TASK_STOP_REQUESTED;
}

}  // namespace

void ClientUpdateDeliveryPrepare(SCLClientParameters *b, ClientUpdateDelivery *d) {
    d->entries.resize(b->psUpdateQueue ? kTakeChunk : 0);
    d->bIndexed = b->psClientConfig && b->psClientConfig->u8AutoGenerate != 1 && b->psClientObjectList;
    if (d->bIndexed)
        d->index.Build(b->psClientObjectList);
    else
        d->index.Clear();
}

std::size_t ClientUpdateDeliverPass(SCLClientParameters *b, ClientUpdateDelivery *d, u32 u32WaitMs) {
    ClientUpdateQueue *queue = b->psUpdateQueue;
    if (!queue || d->entries.empty()) return 0;
    // A stop leaves whatever is queued for the next start.
    if (StopRequested(b)) return 0;
    if (u32WaitMs > 0 && !ClientUpdateQueueWait(queue, u32WaitMs)) return 0;
    if (StopRequested(b)) return 0;
    const ClientPointIndex *index = d->bIndexed ? &d->index : nullptr;
    // Every waiting entry, in chunks: each take makes room for the link
    // tasks, which may be waiting for it. What was taken is handled whole.
    std::size_t handled = 0;
    for (;;) {
        const u32 taken = ClientUpdateQueueTakeAll(queue, d->entries.data(), static_cast<u32>(d->entries.size()));
        for (u32 i = 0; i < taken; ++i) {
            ClientUpdateEntry &e = d->entries[i];
            if (e.u32Kind == UPDATE_ENTRY_OBJECT) {
                e.sRecord.pu8Value = e.au8Value;
                ClientDatabaseCompareAndNotify(b, &e.sRecord, e.u16Connection, index);
            } else if (e.u32Kind == UPDATE_ENTRY_CONNECTION_EVENT) {
                ClientDatabaseMarkConnectionInvalid(b, e.u16Connection);
            }
        }
        handled += taken;
        if (taken < d->entries.size() || StopRequested(b)) return handled;
    }
}

void ClientDataBaseUpdateCallbackTask(void *pvBlock) {
    auto *b = static_cast<SCLClientParameters *>(pvBlock);
    {
        ClientUpdateDelivery delivery;
        ClientUpdateDeliveryPrepare(b, &delivery);
        while (!StopRequested(b)) ClientUpdateDeliverPass(b, &delivery, kIdleWaitMs);
    }
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOPPED);
}

i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *b, i16 *value) {
    DatabaseWord(b->u32UpdateTaskState).store(TASK_NONE);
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
    if (b->psUpdateQueue) ClientUpdateQueueWake(b->psUpdateQueue);
    const u32 start = TgtGetTickCount();
    while (DatabaseWord(b->u32UpdateTaskState).load() != TASK_STOPPED) {
        if (static_cast<u32>(TgtGetTickCount() - start) >= kStopWaitMs) {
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
