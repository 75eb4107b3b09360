// Letting go of much memory that other threads allocated (texts made by the
// library's threads or by a reader): it is freed on a thread of its own, so
// the GUI thread neither contends with those threads' own allocations nor
// waits while the allocator hands a large free region back to the system.
// With `giveBack`, what the allocator then keeps free is handed back to the
// system too (give_back.h): for what is let go once, not for a stream.
#ifndef TESSIVAR_UI_LET_GO_H
#define TESSIVAR_UI_LET_GO_H

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "ui/give_back.h"

namespace ui {

template <class T>
void LetGo(T &&gone, bool giveBack = false) {
    static_assert(!std::is_lvalue_reference_v<T>, "LetGo takes what it frees");
    try {
        std::thread([held = std::move(gone), giveBack]() mutable {
            { T freed = std::move(held); }
            if (giveBack) GiveBackFreedMemory();
        }).detach();
    } catch (const std::system_error &) {
        // No thread: it goes here.
    }
}

}  // namespace ui

#endif
