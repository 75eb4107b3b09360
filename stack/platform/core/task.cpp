// Tasks: POSIX threads behind u32 handles.
//
// Threads: each task runs its entry on its own thread; the creator and the
// destroyer may be any threads. Lock: Task::mutex guards Task::finished,
// which the task's thread sets after its entry returns so TgtDestroyTask can
// join it. The handle table has its own lock.
//
// Memory: creation allocates the task record and, the first time a slot is
// needed, a slot of the table; a failure of either gives EC_MEMORY and
// leaves nothing behind. Destruction allocates nothing.
#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/core/no_destructor.h"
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
    // Holds the task for its thread from creation until the thread has
    // taken it over, so starting the thread needs no memory of its own.
    std::shared_ptr<Task> self;
};

HandleTable<Task> &Tasks() {
    static NoDestructor<HandleTable<Task>> table;  // outlives every thread
    return *table;
}

SeamSlot<ThreadCreateFailureHook> &ThreadCreateHook() {
    static NoDestructor<SeamSlot<ThreadCreateFailureHook>> slot;
    return *slot;
}

SeamSlot<TaskThreadStartHook> &ThreadStartHook() {
    static NoDestructor<SeamSlot<TaskThreadStartHook>> slot;
    return *slot;
}

std::atomic<long> gEntryExceptions{0};

std::atomic<u32> &JoinTimeoutMs() {
    static std::atomic<u32> timeout{kDefaultJoinTimeoutMs};
    return timeout;
}

// The entry (and the test seam before it) under a last net: an exception
// that leaves it ends this thread as if the entry had returned, never the
// process. The entry's own state (an engine task's state word) is not
// written then; the engines do not rely on the net but keep every
// exception inside their entries.
void RunEntry(Task &task) {
    try {
        if (TaskThreadStartHook hook = ThreadStartHook().Get()) hook();
        task.entry(task.argument);
    } catch (abi::__forced_unwind &) {
        throw;  // a cancelled thread must unwind to its end
    } catch (...) {
        NoteCaughtException();
    }
}

void *RunTask(void *start) {
    std::shared_ptr<Task> task = std::move(static_cast<Task *>(start)->self);
    RunEntry(*task);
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
long TaskEntryExceptions() { return gEntryExceptions.load(std::memory_order_relaxed); }
void NoteCaughtException() { gEntryExceptions.fetch_add(1, std::memory_order_relaxed); }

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

    std::shared_ptr<tgt::Task> task;
    try {
        task = std::make_shared<tgt::Task>();
    } catch (const std::bad_alloc &) {
        return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    }
    task->entry = psTask->pfEntry;
    task->argument = psTask->pvArgument;
    bool noMemory = false;
    const u32 handle = tgt::Tasks().Insert(task, &noMemory);
    if (noMemory) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(pi16ErrorValue, EC_TASK_CREATE, EAGAIN);

    task->self = task;
    pthread_t thread;
    const int err = tgt::StartThread(&thread, tgt::RunTask, task.get());
    if (err != 0) {
        task->self.reset();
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
