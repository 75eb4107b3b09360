// The failure plans themselves: each fails what it says and nothing else,
// so a sweep that passes has really met the failures it names.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "faults/machine_faults.h"
#include "kalvor/tgt_core.h"

namespace {

std::atomic<int> gTaskAllocations{-1};

void AllocateOnce(void *) {
    int *p = new (std::nothrow) int(7);
    gTaskAllocations.store(p ? 1 : 0);
    delete p;
}

TEST(FailurePlans, FailWhatTheyNameAndNothingElse) {
    {
        faults::FailNthAllocation fail(2);
        auto first = std::make_unique<int>(1);
        EXPECT_THROW((void)std::vector<int>(8), std::bad_alloc);
        EXPECT_TRUE(fail.Fired());
        auto third = std::make_unique<int>(3);  // only the nth fails
        EXPECT_EQ(fail.Seen(), 3);
    }
    {
        faults::FailNthAllocation fail(1);
        EXPECT_EQ(TgtAllocMem(1, 16, nullptr), nullptr);
    }
    {
        faults::FailNthAllocation fail(1);
        EXPECT_EQ(new (std::nothrow) int(1), nullptr);
    }

    // A library task's allocations fail; the test thread's do not.
    faults::FailLibraryAllocations fail;
    auto mine = std::make_unique<int>(2);
    TgtTaskRecord record{};
    record.pfEntry = AllocateOnce;
    u32 handle = 0;
    i16 value = 0;
    ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);
    ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    EXPECT_EQ(gTaskAllocations.load(), 0);
    EXPECT_GE(fail.Refused(), 1);
}

TEST(FailurePlans, ThreadCreationFailsAsTheSystemWould) {
    TgtTaskRecord record{};
    record.pfEntry = AllocateOnce;
    u32 handle = 0;
    i16 value = 0;
    {
        faults::FailThreadCreation fail(2);
        ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);
        ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
        EXPECT_EQ(TgtCreateTask(&record, &handle, &value), EC_TASK_CREATE);
        EXPECT_EQ(value, EAGAIN);
        EXPECT_TRUE(fail.Fired());
        ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);  // only the nth
        ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    }
}

}  // namespace
