// Tick count: milliseconds of CLOCK_MONOTONIC cut to 32 bits, with the test
// seams that replace or shift it.
#include <atomic>
#include <ctime>

#include "platform/core/no_destructor.h"
#include "platform/core/report.h"
#include "platform/core/seam_slot.h"
#include "platform/core/seams.h"

namespace tgt {
namespace {

struct TickState {
    std::atomic<u32> offset{0};
    SeamSlot<TickSource> source;
};

TickState &Ticks() {
    static NoDestructor<TickState> state;  // outlives every thread
    return *state;
}

u32 MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    u64 ms = static_cast<u64>(now.tv_sec) * 1000u + static_cast<u64>(now.tv_nsec) / 1000000u;
    return static_cast<u32>(ms);
}

}  // namespace

void SetTickSource(TickSource source) {
    Ticks().source.Set(std::move(source));
}

void AdvanceTickCount(u32 ms) { Ticks().offset.fetch_add(ms, std::memory_order_acq_rel); }

void ResetTickOffset() { Ticks().offset.store(0, std::memory_order_release); }

}  // namespace tgt

u32 TgtGetTickCount(void) {
    tgt::TickState &state = tgt::Ticks();
    tgt::TickSource source = state.source.Get();
    u32 ticks = source ? source() : tgt::MonotonicMilliseconds();
    return ticks + state.offset.load(std::memory_order_acquire);
}
