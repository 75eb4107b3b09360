#include "platform/core/engine_task.h"

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_core.h"
#include "platform/core/no_destructor.h"
#include "platform/core/seam_slot.h"
#include "platform/core/seams.h"
#include "platform/core/tick_span.h"

namespace tgt {
namespace {

SeamSlot<TaskStopHook> &StopHook() {
    static NoDestructor<SeamSlot<TaskStopHook>> slot;  // outlives every thread
    return *slot;
}

}  // namespace

void SetTaskStopHook(TaskStopHook hook) { StopHook().Set(std::move(hook)); }

}  // namespace tgt

namespace tgt::task {

i16 Start(std::atomic_ref<u32> state, u32 *handle, void (*entry)(void *), void *argument, i16 *value) {
    TgtTaskRecord task{};
    task.u32Options = 112;
    task.u16Priority = 50;
    task.u16StackSize = 8192;
    task.pfEntry = entry;
    task.pvArgument = argument;
    state.store(kStarted);
    const i16 code = TgtCreateTask(&task, handle, value);
    if (code != 0) state.store(kNone);
    return code;
}

i16 Stop(std::atomic_ref<u32> state, u32 *handle, Wake wake, void *context, u32 boundMs, i16 *value) {
    u32 now = state.load();
    if (const TaskStopHook hook = StopHook().Get()) hook(handle);
    // A task may end on its own (its connection closed) between the read and
    // the request: a plain store would overwrite its "stopped" and leave the
    // stopper waiting for a word nobody writes again, the thread unjoined.
    while (now != kNone && now != kStopped && now != kStopRequested &&
           !state.compare_exchange_weak(now, kStopRequested)) {
    }
    if (now != kNone && now != kStopped) {
        const u32 start = TgtGetTickCount();
        for (;;) {
            if (wake) wake(context);
            if (state.load() == kStopped) break;
            if (tgt::tick::Later(TgtGetTickCount(), start, boundMs)) {
                *value = EV_SOCKET_SELECT_TIMEOUT;
                return EC_TASK_DELETE;
            }
            TgtSleep(1, nullptr);
        }
    }
    if (*handle != 0) {
        i16 ignored = 0;
        TgtDestroyTask(handle, &ignored);
        *handle = 0;
    }
    return 0;
}

}  // namespace tgt::task
