// One replaceable function of a test seam. Reading it is a single atomic
// load while nothing is installed, so the real paths stay cheap.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace tgt {

template <typename F>
class SeamSlot {
public:
    void Set(F function) {
        std::lock_guard<std::mutex> lock(mutex_);
        installed_.store(static_cast<bool>(function), std::memory_order_release);
        function_ = std::move(function);
    }

    // An empty function when nothing is installed. The copy is called outside
    // the lock, so a seam may itself call into the layer.
    F Get() const {
        if (!installed_.load(std::memory_order_acquire)) return F();
        std::lock_guard<std::mutex> lock(mutex_);
        return function_;
    }

private:
    std::atomic<bool> installed_{false};
    mutable std::mutex mutex_;
    F function_;
};

}  // namespace tgt
