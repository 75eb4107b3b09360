#include "ui/ready_blocks.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ui {
namespace {

// 2 MiB ahead: a flood into 50 panes takes one block every millisecond or
// two, and the thread touches one in about as long.
constexpr size_t kAhead = 32;
constexpr size_t kPage = 4096;

struct Ready {
    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<std::unique_ptr<char[]>> blocks;  // under mutex
    bool asked = false;                           // under mutex
    bool started = false;                         // under mutex
    bool failed = false;                          // no thread: under mutex
};

// Never destroyed: the thread may still wait on it at exit.
Ready &ready() {
    static Ready *r = new Ready;
    return *r;
}

void fill() {
    Ready &r = ready();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        r.wanted.wait(lock, [&] { return r.asked; });
        r.asked = false;
        while (r.blocks.size() < kAhead) {
            lock.unlock();
            std::unique_ptr<char[]> block(new (std::nothrow) char[kReadyBlockSize]);
            if (block) {
                for (size_t at = 0; at < kReadyBlockSize; at += kPage) block[at] = 0;
            }
            lock.lock();
            if (!block) break;  // tried again when next asked
            r.blocks.push_back(std::move(block));
        }
    }
}

}  // namespace

std::unique_ptr<char[]> TakeReadyBlock() {
    Ready &r = ready();
    std::unique_ptr<char[]> block;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started && !r.failed) {
        try {
            std::thread(fill).detach();
            r.started = true;
        } catch (const std::system_error &) {
            r.failed = true;
        }
    }
    if (!r.blocks.empty()) {
        block = std::move(r.blocks.back());
        r.blocks.pop_back();
    }
    if (r.started && r.blocks.size() < kAhead / 2) {
        r.asked = true;
        r.wanted.notify_one();
    }
    return block;
}

void ReturnBlock(std::unique_ptr<char[]> block) {
    if (!block) return;
    Ready &r = ready();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.blocks.size() < kAhead) {
            r.blocks.push_back(std::move(block));
            return;
        }
    }
    // Freed outside the lock.
}

}  // namespace ui
