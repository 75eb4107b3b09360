#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/handle_table.h"

TEST(HandleTable, FreedAndForeignHandlesAreRefused) {
    tgt::HandleTable<int> table(2);
    std::uint32_t a = table.Insert(std::make_shared<int>(1));
    std::uint32_t b = table.Insert(std::make_shared<int>(2));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(table.Insert(std::make_shared<int>(3)), 0u) << "full";
    EXPECT_EQ(*table.Get(a), 1);
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_EQ(table.Get(0x12345678), nullptr);
    ASSERT_NE(table.Remove(a), nullptr);
    EXPECT_EQ(table.Get(a), nullptr);
    EXPECT_EQ(table.Remove(a), nullptr);
    std::uint32_t c = table.Insert(std::make_shared<int>(4));
    EXPECT_NE(c, a) << "a reused slot gets a new generation";
    EXPECT_EQ(table.Get(a), nullptr);
    EXPECT_EQ(*table.Get(c), 4);
}

TEST(HandleTable, ConcurrentInsertGetRemove) {
    tgt::HandleTable<int> table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 2000; ++i) {
                std::uint32_t h = table.Insert(std::make_shared<int>(t * 10000 + i));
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
