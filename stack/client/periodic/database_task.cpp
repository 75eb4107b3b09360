// Database task of a client object: one thread per running client object.
//
// Threads: the database task raises request flags and moves due times; the
// link tasks read and clear the flags and send the requests; the decoders on
// the link tasks set the clock-invalid marks; the starter and stopper run on
// the thread of a life-cycle call.
// Shared state: the request flags, the link-up flags and the clock-invalid
// marks are atomics; the due times belong to this task alone. The block's
// periodic lock orders this task's raising of a connection's requests
// against the link task's count of a start of data transfer, whose start-up
// requests count as the periodic ones (periodic_check.cpp). The wake-up
// record of the block (its mutex guards the pending flag) lets a link that
// comes up, a stop, or a test that moved the clock end the task's sleep; it
// lives as long as the block, so a wake is safe whether the task runs or not.
// No lock is held across anything but the wait itself.
#include "client/periodic/database_task.h"

#include <chrono>
#include <new>

#include "client/periodic/periodic.h"
#include "kalvor/tgt_core.h"
#include "platform/core/tick_span.h"

namespace {

// Longest sleep between two looks: bounds the 64-bit clock's steps and any
// wake-up that was missed.
constexpr u32 kMaxWaitMs = 5000;
// Longest wait of a stop for the task to end.
constexpr u32 kStopBoundMs = 20000;

std::atomic_ref<u32> State(SCLClientParameters *b) { return std::atomic_ref<u32>(b->u32DataBaseTaskState); }

struct DataBaseTaskContext {
    SCLClientParameters *psBlock;
    ClientPeriodicClock sClock;
};

void Sleep(SCLClientParameters *b, u32 ms) {
    ClientTaskWake &wake = b->sDataBaseTaskWake;
    std::unique_lock<std::mutex> lock(wake.mutex);
    wake.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return wake.bPending || State(b).load() == TASK_STOP_REQUESTED;
    });
    wake.bPending = false;
}

void ReleaseContext(DataBaseTaskContext *context) {
    ClientPeriodicRelease(&context->sClock);
    context->~DataBaseTaskContext();
    TgtFreeMem(context, nullptr);
}

}  // namespace

void eClientDataBaseTaskWake(SCLClientParameters *b) {
    ClientTaskWake &wake = b->sDataBaseTaskWake;
    {
        std::lock_guard<std::mutex> lock(wake.mutex);
        wake.bPending = true;
    }
    wake.changed.notify_all();
}

void ClientDataBaseTask(void *argument) {
    auto *context = static_cast<DataBaseTaskContext *>(argument);
    SCLClientParameters *b = context->psBlock;
    while (State(b).load() != TASK_STOP_REQUESTED) {
        eClientCheckPeriodicRequests(b, &context->sClock);
        Sleep(b, ClientPeriodicWaitMs(b, context->sClock, kMaxWaitMs));
    }
    ReleaseContext(context);
    State(b).store(TASK_STOPPED);
}

i16 eClientDataBaseTaskStart(SCLClientParameters *b, i16 *value) {
    State(b).store(TASK_NONE);
    TgtErrorRecord error{};
    void *memory = TgtAllocMem(1, sizeof(DataBaseTaskContext), &error);
    if (!memory) {
        *value = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    auto *context = new (memory) DataBaseTaskContext{b, {}};
    // The due times run from the engine's start, not from each link's start.
    if (!ClientPeriodicStart(b, &context->sClock)) {
        ReleaseContext(context);
        *value = EV_OUT_OF_MEMORY;
        return EC_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(b->sDataBaseTaskWake.mutex);
        b->sDataBaseTaskWake.bPending = false;
    }
    TgtTaskRecord task{};
    task.u32Options = 112;
    task.u16Priority = 50;
    task.u16StackSize = 8192;
    task.pfEntry = ClientDataBaseTask;
    task.pvArgument = context;
    // "Running" before the thread exists, so its final "stopped" is never
    // overwritten by the starter.
    State(b).store(TASK_RUNNING);
    const i16 code = TgtCreateTask(&task, &b->sClientDataBaseTaskOperParam, value);
    if (code != 0) {
        State(b).store(TASK_NONE);
        ReleaseContext(context);
    }
    return code;
}

i16 eClientDataBaseTaskStop(SCLClientParameters *b, i16 *value) {
    const u32 state = State(b).load();
    if (state != TASK_NONE && state != TASK_STOPPED) {
        State(b).store(TASK_STOP_REQUESTED);
        eClientDataBaseTaskWake(b);
        const u32 start = TgtGetTickCount();
        while (State(b).load() != TASK_STOPPED) {
            if (tgt::tick::Later(TgtGetTickCount(), start, kStopBoundMs)) {
                // The task keeps its handle and context: nothing it uses is
                // released under it.
                *value = EV_SOCKET_SELECT_TIMEOUT;
                return EC_TASK_DELETE;
            }
            TgtSleep(1, nullptr);
        }
    }
    if (b->sClientDataBaseTaskOperParam != 0) {
        i16 ignored = 0;
        TgtDestroyTask(&b->sClientDataBaseTaskOperParam, &ignored);
        b->sClientDataBaseTaskOperParam = 0;
    }
    return 0;
}
