#include "ui/give_back.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ui {
namespace {

constexpr std::chrono::seconds kQuiet{1};

std::mutex gMutex;
bool gWalking = false;  // a thread waits for quiet or walks
bool gAsked = false;    // asked since that thread last looked

void walk() {
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        do {
            gAsked = false;
            lock.unlock();
            std::this_thread::sleep_for(kQuiet);
            lock.lock();
        } while (gAsked);
        lock.unlock();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        lock.lock();
        if (!gAsked) {
            gWalking = false;
            return;
        }
    }
}

}  // namespace

void GiveBackFreedMemory() {
    std::lock_guard<std::mutex> lock(gMutex);
    gAsked = true;
    if (gWalking) return;
    try {
        std::thread(walk).detach();
        gWalking = true;
    } catch (const std::system_error &) {
        // No thread: the memory stays with the allocator.
    }
}

}  // namespace ui
