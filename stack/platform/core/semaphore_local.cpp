// The process-local counting semaphore.
#include <cerrno>
#include <chrono>

#include "platform/core/semaphore_object.h"

namespace tgt {

// The ready test also passes once the semaphore is closed, so Close ends a wait even while the
// count is 0. A time-out of 0 waits with no deadline.
int LocalSemaphore::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return closed_ || count_ > 0; };
    if (timeoutMs == 0) {
        available_.wait(lock, ready);
    } else {
        // The deadline is taken on steady_clock, so a change of the wall clock neither shortens
        // nor stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!available_.wait_until(lock, deadline, ready)) return TGT_WAIT_TIMEOUT;
    }
    // This is checked before the decrement, so a closed semaphore returns EIDRM even when units
    // remain.
    if (closed_) return EIDRM;
    --count_;
    return 0;
}

int LocalSemaphore::Post() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return EIDRM;
        if (count_ >= maximum_) return EOVERFLOW;
        ++count_;
    }
    // The notify is sent after the lock is released. One new unit can satisfy only one waiter,
    // while Close wakes them all.
    available_.notify_one();
    return 0;
}

void LocalSemaphore::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    available_.notify_all();
}

}  // namespace tgt
