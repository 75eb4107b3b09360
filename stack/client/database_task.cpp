// The database task and its start and stop (threads: see database_task.h).
// The periodic requests are not raised yet: the task only keeps its place
// in the engine's start and stop order.
#include "client/database_task.h"

#include "client/database_atomic.h"
#include "kalvor/tgt_core.h"

namespace {

// How often the task looks at its state word.
constexpr u32 kPassMs = 10;
// A stop waits this long for the task to leave.
constexpr u32 kStopWaitMs = 30000;

}  // namespace

void ClientDataBaseTask(void *pvBlock) {
    auto *b = static_cast<SCLClientParameters *>(pvBlock);
    while (DatabaseWord(b->u32DataBaseTaskState).load() != TASK_STOP_REQUESTED) TgtSleep(kPassMs, nullptr);
    DatabaseWord(b->u32DataBaseTaskState).store(TASK_STOPPED);
}

i16 eClientDataBaseTaskStart(SCLClientParameters *b, i16 *value) {
    TgtTaskRecord task{};
    task.u32Options = 112;
    task.u16Priority = 50;
    task.u16StackSize = 8192;
    task.pfEntry = ClientDataBaseTask;
    task.pvArgument = b;
    // Running before the thread can look at it, so its first check sees it.
    DatabaseWord(b->u32DataBaseTaskState).store(TASK_RUNNING);
    u32 handle = 0;
    const i16 code = TgtCreateTask(&task, &handle, value);
    if (code != 0) {
        DatabaseWord(b->u32DataBaseTaskState).store(TASK_NONE);
        return code;
    }
    b->sClientDataBaseTaskOperParam = handle;
    return 0;
}

i16 eClientDataBaseTaskStop(SCLClientParameters *b, i16 *value) {
    const u32 state = DatabaseWord(b->u32DataBaseTaskState).load();
    if (state == TASK_NONE || state == TASK_STOPPED) return 0;
    DatabaseWord(b->u32DataBaseTaskState).store(TASK_STOP_REQUESTED);
    const u32 start = TgtGetTickCount();
    while (DatabaseWord(b->u32DataBaseTaskState).load() != TASK_STOPPED) {
        if (static_cast<u32>(TgtGetTickCount() - start) >= kStopWaitMs) {
            *value = EV_MAX_LIMIT;
            return EC_TASK_DELETE;
        }
        TgtSleep(5, nullptr);
    }
    u32 handle = b->sClientDataBaseTaskOperParam;
    b->sClientDataBaseTaskOperParam = 0;
    i16 ignored = 0;
    if (handle != 0) TgtDestroyTask(&handle, &ignored);
    return 0;
}
