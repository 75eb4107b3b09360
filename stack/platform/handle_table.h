// Process-wide tables that turn u32 handles into objects.
//
// A handle is (generation << 16) | (slot + 1): never 0 for a live object, and
// a freed handle is detected because its slot's generation moved on. Objects
// are held by shared_ptr, so a thread that looked one up can go on using it
// while another thread removes the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tgt {

template <typename T>
class HandleTable {
public:
    explicit HandleTable(std::size_t capacity = 65535) : capacity_(capacity) {}

    // Returns 0 when the table is full.
    std::uint32_t Insert(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t slot = 0;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else if (slots_.size() < capacity_) {
            slot = slots_.size();
            slots_.push_back(Slot{});
        } else {
            return 0;
        }
        Slot &s = slots_[slot];
        s.generation = static_cast<std::uint16_t>(s.generation + 1);
        if (s.generation == 0) s.generation = 1;
        s.object = std::move(object);
        return (static_cast<std::uint32_t>(s.generation) << 16) | static_cast<std::uint32_t>(slot + 1);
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
        free_.push_back((handle & 0xFFFFu) - 1);
        return object;
    }

    template <typename F>
    void ForEach(F &&f) const {
        std::vector<std::shared_ptr<T>> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Slot &s : slots_)
                if (s.object) copy.push_back(s.object);
        }
        for (auto &o : copy) f(*o);
    }

private:
    struct Slot {
        std::uint16_t generation = 0;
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
    std::vector<std::size_t> free_;
    std::size_t capacity_;
};

}  // namespace tgt
