// Tasks: POSIX threads behind u32 handles.
//
// Threads: each task runs its entry on its own thread; the creator and the
// destroyer may be any threads. Lock: Task::mutex guards Task::finished,
// which the task's thread sets after its entry returns so TgtDestroyTask can
// join it. The handle table has its own lock.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/core/report.h"
#include "platform/core/seam_slot.h"
#include "platform/core/seams.h"
#include "platform/core/thread_start.h"
#include "platform/handle_table.h"

namespace tgt {
namespace {

// Time TgtDestroyTask gives a task that was told to stop to leave its entry.
constexpr u32 kDefaultJoinTimeoutMs = 1000;

struct Task {
    TgtTaskEntry entry = nullptr;
    void *argument = nullptr;
    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
};

HandleTable<Task> &Tasks() {
    static auto *table = new HandleTable<Task>;  // outlives every thread
    return *table;
}

SeamSlot<ThreadCreateFailureHook> &ThreadCreateHook() {
    static auto *slot = new SeamSlot<ThreadCreateFailureHook>;  // outlives every thread
    return *slot;
}

SeamSlot<TaskThreadStartHook> &ThreadStartHook() {
    static auto *slot = new SeamSlot<TaskThreadStartHook>;  // outlives every thread
    return *slot;
}

std::atomic<u32> &JoinTimeoutMs() {
    static std::atomic<u32> timeout{kDefaultJoinTimeoutMs};
    return timeout;
}

void *RunTask(void *start) {
    std::unique_ptr<std::shared_ptr<Task>> owner(static_cast<std::shared_ptr<Task> *>(start));
    std::shared_ptr<Task> task = *owner;
    if (TaskThreadStartHook hook = ThreadStartHook().Get()) hook();
    task->entry(task->argument);
    {
        std::lock_guard<std::mutex> lock(task->mutex);
        task->finished = true;
    }
    task->finishedChanged.notify_all();
    return nullptr;
}

}  // namespace

void SetTaskJoinTimeout(u32 ms) { JoinTimeoutMs().store(ms); }
void SetThreadCreateFailureHook(ThreadCreateFailureHook hook) { ThreadCreateHook().Set(std::move(hook)); }
void SetTaskThreadStartHook(TaskThreadStartHook hook) { ThreadStartHook().Set(std::move(hook)); }

int StartThread(pthread_t *thread, void *(*entry)(void *), void *argument) {
    if (ThreadCreateFailureHook hook = ThreadCreateHook().Get(); hook && hook()) return EAGAIN;
    return pthread_create(thread, nullptr, entry, argument);
}

}  // namespace tgt

using tgt::Fail;

i16 TgtCreateTask(const TgtTaskRecord *psTask, u32 *pu32Handle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psTask || !psTask->pfEntry || !pu32Handle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    *pu32Handle = 0;

    auto task = std::make_shared<tgt::Task>();
    task->entry = psTask->pfEntry;
    task->argument = psTask->pvArgument;
    const u32 handle = tgt::Tasks().Insert(task);
    if (handle == 0) return Fail(pi16ErrorValue, EC_TASK_CREATE, EAGAIN);

    auto *start = new std::shared_ptr<tgt::Task>(task);
    pthread_t thread;
    const int err = tgt::StartThread(&thread, tgt::RunTask, start);
    if (err != 0) {
        delete start;
        tgt::Tasks().Remove(handle);
        return Fail(pi16ErrorValue, EC_TASK_CREATE, tgt::ErrnoValue(err));
    }
    {
        std::lock_guard<std::mutex> lock(task->mutex);
        task->thread = thread;
    }
    *pu32Handle = handle;
    return EC_NONE;
}

i16 TgtDestroyTask(u32 *pu32Handle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pu32Handle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);

    std::shared_ptr<tgt::Task> task = tgt::Tasks().Remove(*pu32Handle);
    *pu32Handle = 0;
    if (!task) return Fail(pi16ErrorValue, EC_TASK_DELETE, EBADF);

    // The thread is never stopped from here. A task that was told to stop
    // leaves its entry within moments: join it so nothing of it outlives the
    // caller's next step (freeing what the task used). One that runs on, or
    // a task releasing its own handle, is left to end on its own.
    std::unique_lock<std::mutex> lock(task->mutex);
    const pthread_t thread = task->thread;
    if (pthread_equal(thread, pthread_self())) {
        lock.unlock();
        pthread_detach(thread);
        return EC_NONE;
    }
    const bool finished = task->finishedChanged.wait_for(
        lock, std::chrono::milliseconds(tgt::JoinTimeoutMs().load()), [&] { return task->finished; });
    lock.unlock();
    if (finished)
        pthread_join(thread, nullptr);
    else
        pthread_detach(thread);
    return EC_NONE;
}
