// Process-wide tables that turn u32 handles into objects.
//
// A handle is (generation << 16) | (slot + 1): never 0 for a live object, and
// a freed handle is detected because its slot's generation moved on. Objects
// are held by shared_ptr, so a thread that looked one up can go on using it
// while another thread removes the handle.
//
// Only an insert that needs a new slot allocates. Freed slots are chained
// through the slots themselves, so a removal (and with it every stop, close
// and destroy of the layer) never needs memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tgt {

template <typename T>
class HandleTable {
public:
    explicit HandleTable(std::size_t capacity = kMaxSlots) : capacity_(capacity < kMaxSlots ? capacity : kMaxSlots) {}

    // The object's handle, or 0: *noMemory then tells a table that could not
    // grow for want of memory from one that is full. A refused object is not
    // kept.
    std::uint32_t Insert(std::shared_ptr<T> object, bool *noMemory) {
        *noMemory = false;
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint32_t slot = freeHead_;
        if (slot != kNoSlot) {
            freeHead_ = slots_[slot].nextFree;
        } else if (slots_.size() < capacity_) {
            try {
                slots_.emplace_back();
            } catch (const std::bad_alloc &) {
                *noMemory = true;
                return 0;
            }
            slot = static_cast<std::uint32_t>(slots_.size() - 1);
        } else {
            return 0;
        }
        Slot &s = slots_[slot];
        s.generation = static_cast<std::uint16_t>(s.generation + 1);
        if (s.generation == 0) s.generation = 1;
        s.nextFree = kNoSlot;
        s.object = std::move(object);
        return (static_cast<std::uint32_t>(s.generation) << 16) | (slot + 1);
    }

    std::shared_ptr<T> Get(std::uint32_t handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const Slot *s = Find(handle);
        return s ? s->object : nullptr;
    }

    // Detaches the object from its handle; the handle is dead afterwards.
    std::shared_ptr<T> Remove(std::uint32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot *s = const_cast<Slot *>(Find(handle));
        if (!s) return nullptr;
        std::shared_ptr<T> object = std::move(s->object);
        s->object.reset();
        s->nextFree = freeHead_;
        freeHead_ = (handle & 0xFFFFu) - 1;
        return object;
    }

private:
    static constexpr std::size_t kMaxSlots = 65535;
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    struct Slot {
        std::uint16_t generation = 0;
        std::uint32_t nextFree = kNoSlot;
        std::shared_ptr<T> object;
    };

    const Slot *Find(std::uint32_t handle) const {
        std::uint32_t index = handle & 0xFFFFu;
        if (handle == 0 || index == 0 || index > slots_.size()) return nullptr;
        const Slot &s = slots_[index - 1];
        if (!s.object || s.generation != (handle >> 16)) return nullptr;
        return &s;
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::uint32_t freeHead_ = kNoSlot;
    std::size_t capacity_;
};

}  // namespace tgt
