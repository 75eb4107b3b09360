/*
 * Tests for the core allocator: TgtAllocMem zeroes a count × size block, TgtReAllocMem resizes one
 * and TgtFreeMem releases it, each reporting a code and value into an optional TgtErrorRecord. A
 * failure hook, set through tgt::ScopedAllocFailureHook or tgt::SetAllocFailureHook, is given the
 * byte count of each request and makes that request fail by returning true. The scoped form
 * removes its hook when it goes out of scope, which the later tests rely on to start clean.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"

// Under the sanitizers an impossible request must come back as null, as it
// does in the normal build, instead of aborting the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// One row per TgtAllocMem call: its count and size, whether a record is passed, whether a block
// should come back, and the code and value the record should then hold.
struct AllocCase {
    const char *name;
    u32 count;
    u32 size;
    bool withRecord;
    bool expectBlock;
    i16 code;
    i16 value;
};

TEST(CoreMemory, AllocRows) {
    const AllocCase cases[] = {
        {"normal", 4, 16, true, true, EC_NONE, EV_NONE},
        {"normal without record", 1, 1, false, true, EC_NONE, EV_NONE},
        {"count 0", 0, 16, true, false, EC_PARAMETER, EV_INVALID_VALUE},
        {"size 0", 4, 0, true, false, EC_PARAMETER, EV_INVALID_VALUE},
        {"size 0 without record", 4, 0, false, false, EC_NONE, EV_NONE},
        // count x size beyond the address space: refused, never wrapped.
        {"overflowing product", 0xFFFFFFFFu, 0xFFFFFFFFu, true, false, EC_MEMORY, EV_OUT_OF_MEMORY},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.name);
        TgtErrorRecord record{0, 123, 456};
        void *block = TgtAllocMem(c.count, c.size, c.withRecord ? &record : nullptr);
        EXPECT_EQ(block != nullptr, c.expectBlock);
        if (c.withRecord) {
            EXPECT_EQ(record.i16ErrorCode, c.code);
            EXPECT_EQ(record.i16ErrorValue, c.value);
        }
        if (block) {
            const auto *bytes = static_cast<const unsigned char *>(block);
            // Every byte of a returned block must be zero, e.g. 64 bytes for the 4 × 16 row; the
            // overflowing row returns null and never reaches this loop.
            for (u32 i = 0; i < c.count * c.size; ++i) ASSERT_EQ(bytes[i], 0) << "zeroed at " << i;
            TgtFreeMem(block, nullptr);
        }
    }
}

TEST(CoreMemory, ReAllocKeepsContentsAndOldBlockOnFailure) {
    TgtErrorRecord record{};
    char *block = static_cast<char *>(TgtAllocMem(1, 8, &record));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcdefg", 8);

    // A new size of 0 is refused as a parameter error rather than freeing, so the block stays
    // owned by the caller and is still checked and used below.
    EXPECT_EQ(TgtReAllocMem(block, 0, &record), nullptr);
    EXPECT_EQ(record.i16ErrorCode, EC_PARAMETER);
    EXPECT_EQ(record.i16ErrorValue, EV_INVALID_VALUE);
    EXPECT_STREQ(block, "abcdefg") << "old block kept";

    {
        // This hook fails every request, so the growth to 64 fails with an out-of-memory code
        // while the original 8 bytes remain readable.
        tgt::ScopedAllocFailureHook fail([](std::size_t) { return true; });
        EXPECT_EQ(TgtReAllocMem(block, 64, &record), nullptr);
        EXPECT_EQ(record.i16ErrorCode, EC_MEMORY);
        EXPECT_EQ(record.i16ErrorValue, EV_OUT_OF_MEMORY);
        EXPECT_STREQ(block, "abcdefg") << "old block still valid";
    }

    // Growing from 8 to 4096 bytes keeps the first 8, so the string still reads back whole.
    char *grown = static_cast<char *>(TgtReAllocMem(block, 4096, &record));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(record.i16ErrorCode, EC_NONE);
    EXPECT_STREQ(grown, "abcdefg");
    TgtFreeMem(grown, &record);
    EXPECT_EQ(record.i16ErrorCode, EC_NONE);

    // A null block allocates.
    void *fresh = TgtReAllocMem(nullptr, 16, &record);
    ASSERT_NE(fresh, nullptr);
    TgtFreeMem(fresh, nullptr);
}

TEST(CoreMemory, FreeOfNullIsReported) {
    TgtErrorRecord record{};
    TgtFreeMem(nullptr, &record);
    EXPECT_EQ(record.i16ErrorCode, EC_PARAMETER);
    EXPECT_EQ(record.i16ErrorValue, EV_PARAM_NULL);
    TgtFreeMem(nullptr, nullptr);  // nothing to report to, nothing happens
}

TEST(CoreMemory, FailureHookFailsEachAllocationInTurn) {
    // The pattern a configuration load test uses: fail the n-th allocation.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        int seen = 0;
        std::vector<std::size_t> sizes;
        // The hook counts calls and fails only the failAt-th, e.g. failAt 2 leaves blocks[1] null
        // with EC_MEMORY and the other two allocated.
        tgt::ScopedAllocFailureHook hook([&](std::size_t bytes) {
            sizes.push_back(bytes);
            return ++seen == failAt;
        });
        void *blocks[3];
        TgtErrorRecord records[3];
        blocks[0] = TgtAllocMem(2, 10, &records[0]);
        blocks[1] = TgtAllocMem(1, 30, &records[1]);
        blocks[2] = TgtReAllocMem(nullptr, 40, &records[2]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(blocks[i] == nullptr, i + 1 == failAt);
            EXPECT_EQ(records[i].i16ErrorCode, i + 1 == failAt ? EC_MEMORY : EC_NONE);
            if (blocks[i]) TgtFreeMem(blocks[i], nullptr);
        }
        // The hook sees bytes, not counts: 2 × 10 arrives as 20, and the null-block realloc as its
        // new size 40.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 30, 40}));
    }
    void *after = TgtAllocMem(1, 1, nullptr);
    EXPECT_NE(after, nullptr) << "hook removed at scope end";
    TgtFreeMem(after, nullptr);
}

// Checks only that installing and removing hooks races with nothing and the threads finish; their
// results are ignored.
TEST(CoreMemory, HookChangesWhileOtherThreadsAllocate) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                void *p = TgtAllocMem(1, 32, nullptr);
                if (p) TgtFreeMem(p, nullptr);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // On even i every allocation fails until the next line clears the hook with nullptr.
        tgt::SetAllocFailureHook([i](std::size_t) { return i % 2 == 0; });
        tgt::SetAllocFailureHook(nullptr);
    }
    stop = true;
    for (auto &t : threads) t.join();
}

}  // namespace
