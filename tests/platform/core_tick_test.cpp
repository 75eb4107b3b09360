/*
 * Tests TgtGetTickCount, a 32-bit millisecond count that follows the monotonic clock, along with
 * its seams that replace the source and add an offset. Also tests the tgt::tick span helpers,
 * which compare counts across the 32-bit wrap. In the rows, a stamp newer than the reading counts
 * as no time elapsed, while a difference of up to 0x7FFFFFFF still counts forward.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"
#include "platform/core/tick_span.h"

namespace {

TEST(CoreTick, FollowsTheMonotonicClock) {
    u32 start = TgtGetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    i32 elapsed = static_cast<i32>(TgtGetTickCount() - start);
    // 29 rather than 30 allows for a reading taken just before a tick boundary.
    EXPECT_GE(elapsed, 29);
    EXPECT_LT(elapsed, 5000);
}

TEST(CoreTick, SourceAndOffsetSeams) {
    tgt::SetTickSource([] { return 0xFFFFFFF0u; });
    EXPECT_EQ(TgtGetTickCount(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
    tgt::AdvanceTickCount(0x20);
    u32 now = TgtGetTickCount();
    EXPECT_EQ(now, 0x10u) << "wraps like the real count";
    EXPECT_EQ(static_cast<i32>(now - 0xFFFFFFF0u), 0x20) << "signed difference survives the wrap";
    // Both seams are reset so later tests read the real clock.
    tgt::ResetTickOffset();
    tgt::SetTickSource(nullptr);
    u32 real = TgtGetTickCount();
    EXPECT_LT(static_cast<i32>(TgtGetTickCount() - real), 1000);
}

// Readers call the tick count while the source is swapped 200 times. The test passes if nothing
// crashes or deadlocks. The offset of 200 built up here is removed at the end.
TEST(CoreTick, SeamsChangeWhileOtherThreadsRead) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) (void)TgtGetTickCount();
        });
    for (u32 i = 0; i < 200; ++i) {
        tgt::SetTickSource([i] { return i; });
        tgt::AdvanceTickCount(1);
        tgt::SetTickSource(nullptr);
    }
    stop = true;
    for (auto &t : readers) t.join();
    tgt::ResetTickOffset();
}

// The span helpers at and across the wrap, and with a stamp newer than the
// reading it is compared with (another thread's fresher tick).
TEST(CoreTickSpan, WrapAndNewerStamp) {
    using namespace tgt::tick;
    struct Row {
        const char *name;
        u32 now, stamp, span;
        u32 elapsed;
        bool later, reached;
    } rows[] = {
        {"same tick", 1000, 1000, 0, 0, false, true},
        {"below the span", 1010, 1000, 15, 10, false, false},
        {"at the span", 1015, 1000, 15, 15, false, true},
        {"past the span", 1016, 1000, 15, 16, true, true},
        {"across the wrap, below", 0x00000004u, 0xFFFFFFFAu, 15, 10, false, false},
        {"across the wrap, past", 0x00000010u, 0xFFFFFFFAu, 15, 22, true, true},
        {"stamp 1 ms newer", 3288263, 3288264, 15000, 0, false, false},
        {"stamp newer across the wrap", 0xFFFFFFFFu, 0x00000002u, 15000, 0, false, false},
        {"stamp newer, span 0", 5, 6, 0, 0, false, true},
        {"largest forward span", 0x7FFFFFFFu, 0, 15000, 0x7FFFFFFFu, true, true},
    };
    // Take the wrap row: 0x00000004 - 0xFFFFFFFA is 10, below the span of 15. So neither Later
    // (more than the span) nor Reached (at least the span) holds.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Elapsed(r.now, r.stamp), r.elapsed);
        EXPECT_EQ(Later(r.now, r.stamp, r.span), r.later);
        EXPECT_EQ(Reached(r.now, r.stamp, r.span), r.reached);
    }
}

TEST(CoreTickSpan, DeadlinesAcrossTheWrap) {
    using namespace tgt::tick;
    struct Row {
        const char *name;
        u32 now, deadline;
        bool due;
        u32 until;
    } rows[] = {
        {"before", 1000, 1500, false, 500},
        {"at", 1500, 1500, true, 0},
        {"after", 1501, 1500, true, 0},
        {"before, across the wrap", 0xFFFFFF00u, 0x00000100u, false, 0x200},
        {"after, across the wrap", 0x00000101u, 0x00000100u, true, 0},
        {"passed just before the wrap", 0x00000002u, 0xFFFFFFFEu, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Due holds once now is at or past the deadline. Until is deadline - now, so 0x100 -
        // 0xFFFFFF00 gives 0x200, and it is 0 once due.
        EXPECT_EQ(Due(r.now, r.deadline), r.due);
        EXPECT_EQ(Until(r.now, r.deadline), r.until);
    }
    // Until more than span went by: 1 ms past the span; 0 once later.
    EXPECT_EQ(UntilLater(1000, 1000, 15), 16u);
    EXPECT_EQ(UntilLater(1015, 1000, 15), 1u);
    EXPECT_EQ(UntilLater(1016, 1000, 15), 0u);
    EXPECT_EQ(UntilLater(999, 1000, 15), 16u) << "a newer stamp waits the whole span";
}

}  // namespace
