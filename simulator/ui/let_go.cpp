#include "ui/let_go.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "ui/give_back.h"

namespace ui {
namespace {

struct Item {
    std::unique_ptr<Gone> gone;  // null: hand back what is free
};

struct Freeing {
    std::mutex mutex;
    std::condition_variable waiting;
    std::deque<Item> items;  // under mutex
    bool started = false;    // under mutex
    bool failed = false;     // no thread: under mutex
};

// Never destroyed: the thread may still wait on it at exit.
Freeing &freeing() {
    static Freeing *f = new Freeing;
    return *f;
}

void run() {
    Freeing &f = freeing();
    std::unique_lock<std::mutex> lock(f.mutex);
    for (;;) {
        f.waiting.wait(lock, [&] { return !f.items.empty(); });
        Item item = std::move(f.items.front());
        f.items.pop_front();
        lock.unlock();
        if (item.gone) item.gone.reset();
        else GiveBackFreedMemory();
        lock.lock();
    }
}

// False when there is no freeing thread: the caller frees or hands back.
bool queue(Item &item) {
    Freeing &f = freeing();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.started && !f.failed) {
        try {
            std::thread(run).detach();
            f.started = true;
        } catch (const std::system_error &) {
            f.failed = true;
        }
    }
    if (!f.started) return false;
    try {
        f.items.push_back(std::move(item));
    } catch (const std::bad_alloc &) {
        return false;
    }
    f.waiting.notify_one();
    return true;
}

}  // namespace

void LetGoOf(std::unique_ptr<Gone> gone) {
    if (!gone) return;
    Item item{std::move(gone)};
    queue(item);
    // Not queued: freed here as `item` goes.
}

void GiveBackOnceFreed() {
    Item item;
    if (!queue(item)) GiveBackFreedMemory();
}

}  // namespace ui
