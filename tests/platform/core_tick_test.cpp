#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"

namespace {

TEST(CoreTick, FollowsTheMonotonicClock) {
    u32 start = TgtGetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    i32 elapsed = static_cast<i32>(TgtGetTickCount() - start);
    EXPECT_GE(elapsed, 29);
    EXPECT_LT(elapsed, 5000);
}

TEST(CoreTick, SourceAndOffsetSeams) {
    tgt::SetTickSource([] { return 0xFFFFFFF0u; });
    EXPECT_EQ(TgtGetTickCount(), 0xFFFFFFF0u);
    tgt::AdvanceTickCount(0x20);
    u32 now = TgtGetTickCount();
    EXPECT_EQ(now, 0x10u) << "wraps like the real count";
    EXPECT_EQ(static_cast<i32>(now - 0xFFFFFFF0u), 0x20) << "signed difference survives the wrap";
    tgt::ResetTickOffset();
    tgt::SetTickSource(nullptr);
    u32 real = TgtGetTickCount();
    EXPECT_LT(static_cast<i32>(TgtGetTickCount() - real), 1000);
}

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

}  // namespace
