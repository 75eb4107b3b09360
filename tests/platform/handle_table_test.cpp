/*
 * Tests tgt::HandleTable, which stores shared pointers under uint32 handles, for refusal of freed,
 * zero and never-issued handles, for reuse of freed slots and for concurrent use.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/handle_table.h"

namespace {

// noMemory starts true, so the check shows that Insert wrote false.
std::uint32_t Insert(tgt::HandleTable<int> &table, int value) {
    bool noMemory = true;
    const std::uint32_t handle = table.Insert(std::make_shared<int>(value), &noMemory);
    EXPECT_FALSE(noMemory);
    return handle;
}

}  // namespace

TEST(HandleTable, FreedAndForeignHandlesAreRefused) {
    tgt::HandleTable<int> table(2);
    std::uint32_t a = Insert(table, 1);
    std::uint32_t b = Insert(table, 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // With capacity 2, a third insert returns 0 while noMemory still reads false.
    EXPECT_EQ(Insert(table, 3), 0u) << "full, which is not a want of memory";
    EXPECT_EQ(*table.Get(a), 1);
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_EQ(table.Get(0x12345678), nullptr);
    ASSERT_NE(table.Remove(a), nullptr);
    EXPECT_EQ(table.Get(a), nullptr);
    EXPECT_EQ(table.Remove(a), nullptr);
    std::uint32_t c = Insert(table, 4);
    // The new handle differs from a even if it takes a's slot, so a stays refused.
    EXPECT_NE(c, a) << "a reused slot gets a new generation";
    EXPECT_EQ(table.Get(a), nullptr);
    EXPECT_EQ(*table.Get(c), 4);
}

TEST(HandleTable, ConcurrentInsertGetRemove) {
    tgt::HandleTable<int> table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread inserts, reads and removes its own 2000 values, and a failed ASSERT ends
        // only that thread's lambda.
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 2000; ++i) {
                std::uint32_t h = Insert(table, t * 10000 + i);
                ASSERT_NE(h, 0u);
                auto p = table.Get(h);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(*p, t * 10000 + i);
                EXPECT_NE(table.Remove(h), nullptr);
            }
        });
    }
    for (auto &th : threads) th.join();
}

TEST(HandleTable, EveryFreedSlotIsTakenAgainBeforeTheTableIsFull) {
    tgt::HandleTable<int> table(3);
    const std::uint32_t a = Insert(table, 1);
    Insert(table, 2);
    const std::uint32_t c = Insert(table, 3);
    ASSERT_NE(table.Remove(a), nullptr);
    ASSERT_NE(table.Remove(c), nullptr);
    const std::uint32_t d = Insert(table, 4);
    const std::uint32_t e = Insert(table, 5);
    EXPECT_NE(d, 0u);
    EXPECT_NE(e, 0u);
    // The check uses the low 16 bits of each handle to tell slots apart.
    EXPECT_NE(d & 0xFFFFu, e & 0xFFFFu) << "two freed slots, two new homes";
    EXPECT_EQ(Insert(table, 6), 0u) << "full again";
    EXPECT_EQ(*table.Get(d), 4);
    EXPECT_EQ(*table.Get(e), 5);
}
