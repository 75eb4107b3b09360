/*
 * Tests unnamed semaphores through the create, get, release and destroy calls: parameter refusals,
 * the count bounded by kind and maximum, wait time-outs, stale handles, a destroy that ends a
 * blocked wait, and use from several threads. Each call returns an EC_ code and writes a detail
 * through its last pointer. The detail is an EV_ code, TGT_WAIT_TIMEOUT or an errno value. A copy
 * of a record carries the same handle, which is how the threaded tests reach one semaphore.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/tgt_core.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unnamed records still carry a non-empty name, since key 0 with an empty name is refused. A
// time-out of 0 waits without limit.
TgtSemaphoreRecord Unnamed(u32 kind, u32 timeoutMs = 0) {
    TgtSemaphoreRecord record{};
    record.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
    record.u32Kind = kind;
    std::memcpy(record.ai8Name, "LINK", 4);
    record.u32WaitTimeout = timeoutMs;
    return record;
}

// Each case must fail with EC_PARAMETER and its own detail. zero and noMaximum are both all-zero
// parameters, each named for the case that uses it.
TEST(CoreSemaphore, CreateRefusals) {
    const TgtSemaphoreParams zero{};
    TgtSemaphoreParams generated{};
    generated.i32Key = 100;
    TgtSemaphoreParams noMaximum{};

    TgtSemaphoreRecord emptyName = Unnamed(TGT_SEMAPHORE_BINARY);
    emptyName.ai8Name[0] = '\0';
    TgtSemaphoreRecord badFlag = Unnamed(TGT_SEMAPHORE_BINARY);
    badFlag.u32Unnamed = 2;
    TgtSemaphoreRecord counting = Unnamed(TGT_SEMAPHORE_COUNTING);
    TgtSemaphoreRecord badKind = Unnamed(2);
    TgtSemaphoreRecord good = Unnamed(TGT_SEMAPHORE_BINARY);

    // A generated key is refused together with an explicit name, just as neither is allowed. Kind
    // 2 is out of range, while a counting kind with maximum 0 is an invalid value.
    struct Case {
        const char *name;
        const TgtSemaphoreParams *params;
        TgtSemaphoreRecord *record;
        i16 value;
    } cases[] = {
        {"no parameters", nullptr, &good, EV_PARAM_NULL},
        {"no record", &zero, nullptr, EV_PARAM_NULL},
        {"key 0 and empty name", &zero, &emptyName, EV_INVALID_VALUE},
        {"key 100 and a name", &generated, &good, EV_INVALID_VALUE},
        {"unnamed flag 2", &zero, &badFlag, EV_INVALID_VALUE},
        {"counting with maximum 0", &noMaximum, &counting, EV_INVALID_VALUE},
        {"kind 2", &zero, &badKind, EV_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        i16 value = 0;
        EXPECT_EQ(TgtCreateSemaphore(c.params, c.record, &value), EC_PARAMETER);
        EXPECT_EQ(value, c.value);
    }
    // With no place for the detail, Create returns EC_ERROR_VALUE_NULL and leaves the handle at 0.
    EXPECT_EQ(TgtCreateSemaphore(&zero, &good, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(good.u32Handle, 0u) << "nothing created";
}

// The kind, the maximum passed in, and the highest count the semaphore should reach. A binary
// semaphore reaches 1 whatever maximum it is given.
struct KindCase {
    const char *name;
    u32 kind;
    u16 maximum;
    u32 expectedMaximum;
};

// Starts at 1, may be raised to its maximum and no further, and every unit
// can be taken once.
TEST(CoreSemaphore, CountStopsAtTheMaximum) {
    // Take "counting 3": from 1, two releases raise the count to 3 and a third gives EOVERFLOW.
    // Then three gets succeed and a fourth times out after 20 ms.
    const KindCase cases[] = {
        {"binary", TGT_SEMAPHORE_BINARY, 0, 1},
        {"binary ignores the maximum", TGT_SEMAPHORE_BINARY, 9, 1},
        {"counting 1", TGT_SEMAPHORE_COUNTING, 1, 1},
        {"counting 3", TGT_SEMAPHORE_COUNTING, 3, 3},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        TgtSemaphoreParams params{};
        params.u16MaximumCount = c.maximum;
        TgtSemaphoreRecord record = Unnamed(c.kind, 20);
        i16 value = 0;
        ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
        ASSERT_NE(record.u32Handle, 0u);
        // Raises the count from its starting value of 1 to the maximum. The loop does nothing when
        // the maximum is 1.
        for (u32 i = 1; i < c.expectedMaximum; ++i) EXPECT_EQ(TgtReleaseSemaphore(&record, &value), EC_NONE) << i;
        // What the engines do right after creating a binary semaphore.
        EXPECT_EQ(TgtReleaseSemaphore(&record, &value), EC_SEM_RELEASE);
        EXPECT_EQ(value, EOVERFLOW);
        for (u32 i = 0; i < c.expectedMaximum; ++i) EXPECT_EQ(TgtGetSemaphore(&record, &value), EC_NONE) << i;
        EXPECT_EQ(TgtGetSemaphore(&record, &value), EC_SEM_GET);
        EXPECT_EQ(value, TGT_WAIT_TIMEOUT);
        EXPECT_EQ(TgtReleaseSemaphore(&record, &value), EC_NONE);
        EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    }
}

TEST(CoreSemaphore, WaitTimeouts) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Unnamed(TGT_SEMAPHORE_BINARY);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    // This get empties the semaphore, so the timed wait below cannot succeed.
    ASSERT_EQ(TgtGetSemaphore(&record, &value), EC_NONE) << "wait forever on a free one returns at once";

    // Held elsewhere, time-out 100 ms.
    record.u32WaitTimeout = 100;
    auto start = Clock::now();
    EXPECT_EQ(TgtGetSemaphore(&record, &value), EC_SEM_GET);
    EXPECT_EQ(value, TGT_WAIT_TIMEOUT);
    auto elapsed = Clock::now() - start;
    // The wait must last the full 100 ms. The 5 s bound catches a wait that ignores the time-out.
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // Time-out 0 waits until another thread releases.
    record.u32WaitTimeout = 0;
    std::atomic<bool> acquired{false};
    i16 waiterCode = 1;
    std::thread waiter([&] {
        // The copy carries the same handle, so the thread waits on this semaphore.
        TgtSemaphoreRecord copy = record;
        i16 v = 0;
        waiterCode = TgtGetSemaphore(&copy, &v);
        acquired = true;
    });
    // 50 ms gives the thread time to block. acquired still being false shows that a 0 time-out
    // does not return at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load()) << "still waiting";
    EXPECT_EQ(TgtReleaseSemaphore(&record, &value), EC_NONE);
    waiter.join();
    EXPECT_EQ(waiterCode, EC_NONE);
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
}

// Destroy leaves the handle in the record, and later calls with it are told EBADF. For all three
// calls, a zero handle counts as a missing parameter (EV_PARAM_NULL) and a null value pointer
// gives EC_ERROR_VALUE_NULL.
TEST(CoreSemaphore, DestroyedHandleIsRefused) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Unnamed(TGT_SEMAPHORE_BINARY, 10);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    const u32 handle = record.u32Handle;
    ASSERT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    EXPECT_EQ(record.u32Handle, handle) << "record keeps the old handle";
    EXPECT_EQ(TgtGetSemaphore(&record, &value), EC_SEM_GET);
    EXPECT_EQ(value, EBADF);
    EXPECT_EQ(TgtReleaseSemaphore(&record, &value), EC_SEM_RELEASE);
    EXPECT_EQ(value, EBADF);
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_SEM_DESTROY);
    EXPECT_EQ(value, EBADF);

    record.u32Handle = 0;
    using Call = i16 (*)(TgtSemaphoreRecord *, i16 *);
    // The three calls share the signature i16(TgtSemaphoreRecord *, i16 *), so one
    // function-pointer type runs the same refusal checks on each.
    for (Call call : {Call(TgtGetSemaphore), Call(TgtReleaseSemaphore), Call(TgtDestroySemaphore)}) {
        EXPECT_EQ(call(&record, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
        EXPECT_EQ(call(nullptr, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
        EXPECT_EQ(call(&record, nullptr), EC_ERROR_VALUE_NULL);
    }
}

// The main thread takes the only unit, so the waiter blocks without limit until Destroy wakes it
// with EC_SEM_GET and EIDRM.
TEST(CoreSemaphore, DestroyEndsAWaitInProgress) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Unnamed(TGT_SEMAPHORE_BINARY);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    ASSERT_EQ(TgtGetSemaphore(&record, &value), EC_NONE);
    i16 waiterCode = 0, waiterValue = 0;
    std::atomic<bool> started{false};
    std::thread waiter([&, copy = record]() mutable {
        started = true;
        waiterCode = TgtGetSemaphore(&copy, &waiterValue);  // forever
    });
    while (!started.load()) std::this_thread::yield();
    // started is set before the call, so this pause gives the waiter time to be inside the wait
    // when Destroy runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    waiter.join();
    EXPECT_EQ(waiterCode, EC_SEM_GET);
    EXPECT_EQ(waiterValue, EIDRM);
}

// The engines' use: a binary semaphore guarding shared state across threads.
TEST(CoreSemaphore, GuardsSharedStateAcrossThreads) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Unnamed(TGT_SEMAPHORE_BINARY);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    long shared = 0;  // plain: only the semaphore orders the accesses
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads each do 2000 get and release pairs. Any lost increment from overlapping access
    // would leave shared below 8000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, copy = record]() mutable {
            i16 v = 0;
            for (int i = 0; i < 2000; ++i) {
                if (TgtGetSemaphore(&copy, &v) != EC_NONE) {
                    ++failures;
                    continue;
                }
                ++shared;
                if (TgtReleaseSemaphore(&copy, &v) != EC_NONE) ++failures;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared, 8000);
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
}

// Producers and consumers on a counting semaphore: no unit is lost or made up.
TEST(CoreSemaphore, CountingUnitsAcrossThreads) {
    TgtSemaphoreParams params{};
    params.u16MaximumCount = 8;
    TgtSemaphoreRecord record = Unnamed(TGT_SEMAPHORE_COUNTING);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    // The count starts at 1, so one get leaves it at 0 and every unit a consumer takes comes from
    // a producer.
    ASSERT_EQ(TgtGetSemaphore(&record, &value), EC_NONE);  // start empty
    std::atomic<int> taken{0};
    std::atomic<int> given{0};
    std::vector<std::thread> threads;
    // Two consumers take 500 units each and wait without limit, so the joins end only after at
    // least 1000 successful releases.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, copy = record]() mutable {
            i16 v = 0;
            for (int i = 0; i < 500; ++i)
                if (TgtGetSemaphore(&copy, &v) == EC_NONE) ++taken;
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, copy = record]() mutable {
            i16 v = 0;
            // Both producers can pass this check at 999 and each release once more, so given may
            // end above 1000. This is why the check below uses EXPECT_GE.
            while (given.load() < 1000) {
                if (TgtReleaseSemaphore(&copy, &v) == EC_NONE)
                    ++given;
                else
                    std::this_thread::yield();  // full: wait for a consumer
            }
        });
    for (auto &t : threads) t.join();
    // Exactly 1000 takes shows that no get succeeded without a unit.
    EXPECT_EQ(taken.load(), 1000);
    EXPECT_GE(given.load(), 1000);
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
}

}  // namespace
