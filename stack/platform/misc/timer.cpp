// Timers: queues and one-shot or periodic timers served by one timer thread.
//
// Threads: the timer thread (started with the first timer armed) waits for
// the earliest due timer and runs its callback; callers create, start, reset
// and stop timers from any thread. Locks: Service::mutex guards every
// timer's fields, the schedule, `running` and the thread's state; it is
// released while a callback runs. Stop waits on `done` until a running
// callback of its timer has returned, unless it is called from that
// callback (on the timer thread). Order: the service's lock before the
// handle table's.
//
// Memory and threads: a start or reset that cannot get memory gives
// EC_MEMORY / EV_OUT_OF_MEMORY, one that cannot start the timer thread
// EC_TASK_CREATE with the errno; either leaves no timer armed and the record
// as it was. Stop and destroy allocate nothing.
#include <cxxabi.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/core/no_destructor.h"
#include "platform/core/thread_start.h"
#include "platform/handle_table.h"
#include "platform/misc/timer_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A queue or a timer: both live in one table so a record's handle says which.
struct TimerObject {
    bool isQueue = false;
    u32 mode = 0;
    u32 intervalMs = 0;
    TgtTimerFunction callback = nullptr;
    u32 argument = 0;
    Clock::time_point due;
};

i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

class Service {
public:
    tgt::HandleTable<TimerObject> table;

    std::mutex mutex_;
    std::condition_variable wake_;  // the schedule changed
    std::condition_variable done_;  // a callback returned
    std::map<u32, std::shared_ptr<TimerObject>> armed_;
    u32 running_ = 0;

    // Call with mutex_ held. Schedules the timer from now on, starting the
    // timer thread if it does not run; on failure nothing is armed.
    i16 Arm(u32 handle, const std::shared_ptr<TimerObject> &t, i16 *value) {
        if (!threadRuns_) {
            pthread_t thread;
            const int err = tgt::StartThread(&thread, &Service::Entry, this);
            if (err != 0) return Fail(value, EC_TASK_CREATE, static_cast<i16>(err));
            thread_ = thread;
            threadRuns_ = true;
        }
        try {
            armed_[handle] = t;
        } catch (const std::bad_alloc &) {
            return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
        }
        t->due = Clock::now() + std::chrono::milliseconds(t->intervalMs);
        wake_.notify_all();
        return EC_NONE;
    }

    // Call with the lock held; returns with it held.
    void Disarm(std::unique_lock<std::mutex> &lock, u32 handle) {
        armed_.erase(handle);
        if (!threadRuns_ || !pthread_equal(pthread_self(), thread_))
            done_.wait(lock, [&] { return running_ != handle; });
    }

    bool EndIdleThread() {
        pthread_t thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!threadRuns_) return true;
            if (!armed_.empty() || running_ != 0) return false;
            quit_ = true;
            thread = thread_;
        }
        wake_.notify_all();
        pthread_join(thread, nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        threadRuns_ = false;
        quit_ = false;
        return true;
    }

private:
    static void *Entry(void *service) {
        static_cast<Service *>(service)->Run();
        return nullptr;
    }

    // A callback is the application's; what it throws ends neither this
    // thread nor the process.
    static void Call(TgtTimerFunction callback, u32 argument) {
        try {
            callback(argument);
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            tgt::NoteCaughtException();
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            auto next = armed_.end();
            for (auto it = armed_.begin(); it != armed_.end(); ++it)
                if (next == armed_.end() || it->second->due < next->second->due) next = it;
            if (next == armed_.end()) {
                wake_.wait(lock);
                continue;
            }
            const auto now = Clock::now();
            if (next->second->due > now) {
                // A copy: the timer may be stopped and freed during the wait.
                const Clock::time_point due = next->second->due;
                wake_.wait_until(lock, due);
                continue;
            }
            const u32 handle = next->first;
            TimerObject &t = *next->second;
            const TgtTimerFunction callback = t.callback;
            const u32 argument = t.argument;
            if (t.mode == 0) {
                armed_.erase(next);
            } else {
                // Keep the period's rhythm, but never fire a backlog in a burst.
                t.due += std::chrono::milliseconds(t.intervalMs);
                if (t.due <= now) t.due = now + std::chrono::milliseconds(t.intervalMs);
            }
            running_ = handle;
            lock.unlock();
            if (callback && argument != 0) Call(callback, argument);
            lock.lock();
            running_ = 0;
            done_.notify_all();
        }
    }

    bool quit_ = false;
    bool threadRuns_ = false;
    pthread_t thread_{};
};

Service &Timers() {
    static tgt::NoDestructor<Service> service;  // its thread may outlive main
    return *service;
}

i16 CheckStartArgs(const TgtTimerParams *p, const TgtTimerRecord *r, i16 *value) {
    if (!p || !p->pfCallback || !r) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    if (r->u32Handle == 0 || r->u32Interval == 0) return Fail(value, EC_PARAMETER, EV_INVALID_VALUE);
    return EC_NONE;
}

// A new queue or timer object; null without memory.
std::shared_ptr<TimerObject> NewObject() {
    try {
        return std::make_shared<TimerObject>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Creates and arms a timer; the record then holds the timer's handle.
i16 StartIn(Service &s, const TgtTimerParams *p, TgtTimerRecord *r, i16 *value, i16 failCode) {
    if (p->u32Mode > 1) return Fail(value, failCode, static_cast<i16>(EINVAL));
    std::shared_ptr<TimerObject> t = NewObject();
    if (!t) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    t->mode = p->u32Mode;
    t->intervalMs = r->u32Interval;
    t->callback = p->pfCallback;
    t->argument = p->u32Argument;
    bool noMemory = false;
    const u32 handle = s.table.Insert(t, &noMemory);
    if (noMemory) return Fail(value, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(value, failCode, static_cast<i16>(ENOMEM));
    std::lock_guard<std::mutex> lock(s.mutex_);
    const i16 code = s.Arm(handle, t, value);
    if (code != EC_NONE) {
        s.table.Remove(handle);
        return code;
    }
    r->u32Handle = handle;
    return EC_NONE;
}

}  // namespace

namespace tgt::timer {

bool EndIdleThreadForTest() { return Timers().EndIdleThread(); }

std::size_t ArmedForTest() {
    Service &s = Timers();
    std::lock_guard<std::mutex> lock(s.mutex_);
    return s.armed_.size();
}

}  // namespace tgt::timer

i16 TgtCreateTimer(u32 /*u32Reserved*/, u32 *pu32QueueHandle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pu32QueueHandle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    std::shared_ptr<TimerObject> queue = NewObject();
    if (!queue) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    queue->isQueue = true;
    bool noMemory = false;
    const u32 handle = Timers().table.Insert(queue, &noMemory);
    if (noMemory) return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    if (handle == 0) return Fail(pi16ErrorValue, EC_TIMER_CREATE, static_cast<i16>(ENOMEM));
    *pu32QueueHandle = handle;
    return EC_NONE;
}

i16 TgtStartTimer(TgtTimerParams *psParams, TgtTimerRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (i16 rc = CheckStartArgs(psParams, psRecord, pi16ErrorValue)) return rc;
    Service &s = Timers();
    auto object = s.table.Get(psRecord->u32Handle);
    if (!object) return Fail(pi16ErrorValue, EC_TIMER_START, EV_NOT_EXISTED);
    if (!object->isQueue) return Fail(pi16ErrorValue, EC_TIMER_START, EV_ALREADY_EXISTED);
    return StartIn(s, psParams, psRecord, pi16ErrorValue, EC_TIMER_START);
}

i16 TgtResetTimer(TgtTimerParams *psParams, TgtTimerRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (i16 rc = CheckStartArgs(psParams, psRecord, pi16ErrorValue)) return rc;
    Service &s = Timers();
    auto object = s.table.Get(psRecord->u32Handle);
    if (!object) return Fail(pi16ErrorValue, EC_TIMER_RESET, EV_NOT_EXISTED);
    if (object->isQueue) return StartIn(s, psParams, psRecord, pi16ErrorValue, EC_TIMER_RESET);
    if (psParams->u32Mode > 1) return Fail(pi16ErrorValue, EC_TIMER_RESET, static_cast<i16>(EINVAL));

    std::lock_guard<std::mutex> lock(s.mutex_);
    // A timer stopped meanwhile is not brought back.
    if (!s.table.Get(psRecord->u32Handle)) return Fail(pi16ErrorValue, EC_TIMER_RESET, EV_NOT_EXISTED);
    object->mode = psParams->u32Mode;
    object->intervalMs = psRecord->u32Interval;
    object->callback = psParams->pfCallback;
    object->argument = psParams->u32Argument;
    return s.Arm(psRecord->u32Handle, object, pi16ErrorValue);
}

i16 TgtStopTimer(TgtTimerRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psRecord || psRecord->u32Handle == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    Service &s = Timers();
    std::unique_lock<std::mutex> lock(s.mutex_);
    auto object = s.table.Get(psRecord->u32Handle);
    if (!object || object->isQueue) return Fail(pi16ErrorValue, EC_TIMER_STOP, EV_NOT_EXISTED);
    s.table.Remove(psRecord->u32Handle);
    s.Disarm(lock, psRecord->u32Handle);
    psRecord->u32Handle = 0;
    return EC_NONE;
}

i16 TgtDestroyTimer(TgtTimerRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psRecord) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psRecord->u32Handle == 0) return EC_NONE;
    auto object = Timers().table.Get(psRecord->u32Handle);
    if (object && object->isQueue) {
        // A queue only groups timers; releasing it leaves its timers running.
        Timers().table.Remove(psRecord->u32Handle);
        psRecord->u32Handle = 0;
        return EC_NONE;
    }
    return TgtStopTimer(psRecord, pi16ErrorValue);
}
