// A process-wide object built in place on its first use and never destroyed.
//
// The guard of a function-local static takes no memory, and the object
// lives in the static's own storage: a first use while memory is short
// cannot fail for want of it, and a library thread still running at exit
// never meets an object that static destruction has already torn down.
// The object's constructor must not allocate either.
#pragma once

#include <new>
#include <utility>

namespace tgt {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args &&...args) {
        ::new (static_cast<void *>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor &) = delete;
    NoDestructor &operator=(const NoDestructor &) = delete;

    T &operator*() { return *std::launder(reinterpret_cast<T *>(storage_)); }
    T *operator->() { return std::launder(reinterpret_cast<T *>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tgt
