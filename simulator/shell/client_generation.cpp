/*
 * Hands out client generations from one process-wide counter and keeps each slot's current
 * generation in an atomic. Renewing a slot also resets the slot's queue to the new number, and
 * callers compare a number they saved against the current one.
 */
#include "shell/client_generation.h"

#include <array>
#include <atomic>

#include "shell/client_queue.h"
#include "shell/program_state.h"

namespace tessivar {
namespace {

std::atomic<u32> gLastGeneration{0};
std::array<std::atomic<u32>, MAX_CLIENTS> gGeneration{};

bool inRange(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

}  // namespace

u32 ClientGeneration(int slot) {
    return inRange(slot) ? gGeneration[static_cast<size_t>(slot)].load(std::memory_order_acquire) : 0;
}

u32 RenewClientGeneration(int slot) {
    if (!inRange(slot)) return 0;
    u32 next = gLastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    // Once the u32 counter wraps, the next number would be 0; a second fetch_add skips it.
    if (next == 0) next = gLastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none"
    gGeneration[static_cast<size_t>(slot)].store(next, std::memory_order_release);
    ResetClientQueue(slot, next);
    return next;
}

bool IsCurrentClient(int slot, u32 generation) {
    // A saved generation of 0 never matches, and neither does one from a slot not marked in use.
    return inRange(slot) && generation != 0 && state().clientSlotUsed[slot] == 1 &&
           ClientGeneration(slot) == generation;
}

void PostToClient(int slot, u32 generation, std::function<void()> apply) {
    QueueClientCall(slot, generation, std::move(apply));
}

}  // namespace tessivar
