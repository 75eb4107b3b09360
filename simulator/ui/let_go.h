// Letting go of much memory that other threads allocated (texts made by the
// library's threads or by a reader): it is freed on a thread of its own, so
// the GUI thread neither contends with those threads' own allocations nor
// waits while the allocator hands a large free region back to the system.
// One thread frees everything let go, in order: a thread started for each
// block cost the GUI thread more than the block's free.
#ifndef TESSIVAR_UI_LET_GO_H
#define TESSIVAR_UI_LET_GO_H

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ui {

struct Gone {
    virtual ~Gone() = default;
};

// Any thread. Freed on the freeing thread after what was let go before it,
// or here when there is no such thread.
void LetGoOf(std::unique_ptr<Gone> gone);

// Any thread. Once all that was let go so far is freed, what the allocator
// then keeps free is handed back to the system (give_back.h): for what is
// let go once, such as the rows of a project, not for a stream.
void GiveBackOnceFreed();

template <class T>
void LetGo(T &&gone) {
    static_assert(!std::is_lvalue_reference_v<T>, "LetGo takes what it frees");
    struct Held final : Gone {
        explicit Held(T &&v) : value(std::move(v)) {}
        T value;
    };
    std::unique_ptr<Gone> held(new (std::nothrow) Held(std::move(gone)));
    // No memory for the holder: `gone` goes here.
    if (held) LetGoOf(std::move(held));
}

}  // namespace ui

#endif
