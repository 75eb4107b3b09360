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

std::mutex gMutex;
bool gWalking = false;  // a thread walks, or will
bool gAgain = false;    // asked again since its walk began

void walk() {
    for (;;) {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (!gAgain) {
                gWalking = false;
                return;
            }
            gAgain = false;
        }
        // A flood of frees asks all the time: one walk a second is enough.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

void GiveBackFreedMemory() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gWalking) {
            gAgain = true;
            return;
        }
        gWalking = true;
    }
    try {
        std::thread(walk).detach();
    } catch (const std::system_error &) {
        // No thread: the memory stays with the allocator.
        std::lock_guard<std::mutex> lock(gMutex);
        gWalking = false;
    }
}

}  // namespace ui
