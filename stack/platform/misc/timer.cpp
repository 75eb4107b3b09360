// Timers: queues and one-shot or periodic timers served by one timer thread.
//
// Threads: the timer thread (started with the first timer) waits for the
// earliest due timer and runs its callback; callers create, start, reset and
// stop timers from any thread. Locks: Service::mutex guards every timer's
// fields, the schedule and `running`; it is released while a callback runs.
// Stop waits on `done` until a running callback of its timer has returned,
// unless it is called from that callback (on the timer thread).
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/handle_table.h"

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

class Service {
public:
    ~Service() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
    }

    tgt::HandleTable<TimerObject> table;

    std::mutex mutex_;
    std::condition_variable wake_;  // the schedule changed
    std::condition_variable done_;  // a callback returned
    std::map<u32, std::shared_ptr<TimerObject>> armed_;
    u32 running_ = 0;

    // Call with mutex_ held.
    void Arm(u32 handle, const std::shared_ptr<TimerObject> &t) {
        t->due = Clock::now() + std::chrono::milliseconds(t->intervalMs);
        armed_[handle] = t;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        wake_.notify_all();
    }

    // Call with the lock held; returns with it held.
    void Disarm(std::unique_lock<std::mutex> &lock, u32 handle) {
        armed_.erase(handle);
        if (std::this_thread::get_id() != thread_.get_id())
            done_.wait(lock, [&] { return running_ != handle; });
    }

private:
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
            if (callback && argument != 0) callback(argument);
            lock.lock();
            running_ = 0;
            done_.notify_all();
        }
    }

    bool quit_ = false;
    std::thread thread_;
};

Service &Timers() {
    static Service service;
    return service;
}

i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

i16 CheckStartArgs(const TgtTimerParams *p, const TgtTimerRecord *r, i16 *value) {
    if (!p || !p->pfCallback || !r) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    if (r->u32Handle == 0 || r->u32Interval == 0) return Fail(value, EC_PARAMETER, EV_INVALID_VALUE);
    return EC_NONE;
}

// Creates and arms a timer; the record then holds the timer's handle.
i16 StartIn(Service &s, const TgtTimerParams *p, TgtTimerRecord *r, i16 *value, i16 failCode) {
    if (p->u32Mode > 1) return Fail(value, failCode, static_cast<i16>(EINVAL));
    std::shared_ptr<TimerObject> t(new TimerObject);
    t->mode = p->u32Mode;
    t->intervalMs = r->u32Interval;
    t->callback = p->pfCallback;
    t->argument = p->u32Argument;
    const u32 handle = s.table.Insert(t);
    if (handle == 0) return Fail(value, failCode, static_cast<i16>(ENOMEM));
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.Arm(handle, t);
    r->u32Handle = handle;
    return EC_NONE;
}

}  // namespace

i16 TgtCreateTimer(u32 /*u32Reserved*/, u32 *pu32QueueHandle, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pu32QueueHandle) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    std::shared_ptr<TimerObject> queue(new TimerObject);
    queue->isQueue = true;
    const u32 handle = Timers().table.Insert(queue);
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
    s.Arm(psRecord->u32Handle, object);
    return EC_NONE;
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
