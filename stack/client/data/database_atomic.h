// Atomic access to a shared word of the engine's records, whether the
// record declares it as a plain integer or as std::atomic.
#pragma once

#include <atomic>

template <typename T>
inline std::atomic_ref<T> DatabaseWord(T &word) {
    return std::atomic_ref<T>(word);
}
template <typename T>
inline std::atomic<T> &DatabaseWord(std::atomic<T> &word) {
    return word;
}
template <typename T>
inline const std::atomic<T> &DatabaseWord(const std::atomic<T> &word) {
    return word;
}
