// Spans between tick counts (milliseconds cut to 32 bits, so they wrap
// every 49.7 days). A comparison may meet a stamp taken by another thread
// from a fresher reading than its own `now` (a link task holds one reading
// per step while an application thread stamps a frame it sends): a stamp
// newer than now counts as taken just now, never as 49 days ago. Spans and
// waits stay below 2^31 ms.
#pragma once

#include "kalvor/kalvor_types.h"

namespace tgt::tick {

// Milliseconds from stamp to now; 0 when the stamp is newer than now.
constexpr u32 Elapsed(u32 now, u32 stamp) {
    const u32 span = now - stamp;
    return static_cast<i32>(span) < 0 ? 0 : span;
}

// More than span milliseconds went by since start.
constexpr bool Later(u32 now, u32 start, u32 span) { return Elapsed(now, start) > span; }

// At least span milliseconds went by since start.
constexpr bool Reached(u32 now, u32 start, u32 span) { return Elapsed(now, start) >= span; }

// The deadline (a tick count) has come.
constexpr bool Due(u32 now, u32 deadline) { return static_cast<i32>(now - deadline) >= 0; }

// Milliseconds until the deadline; 0 once it is due.
constexpr u32 Until(u32 now, u32 deadline) { return Due(now, deadline) ? 0 : deadline - now; }

// Milliseconds until more than span went by since start (Later turns true).
constexpr u32 UntilLater(u32 now, u32 start, u32 span) {
    const u32 elapsed = Elapsed(now, start);
    return elapsed > span ? 0 : span - elapsed + 1;
}

}  // namespace tgt::tick
