/*
 * Tests the task calls. TgtCreateTask runs a record's entry with its argument on a new thread and
 * returns a handle. TgtDestroyTask waits for that thread, for at most the join timeout set through
 * the seam, and zeroes the handle. Without a value pointer a call changes nothing, while a dead
 * handle is zeroed and reported as EBADF. Further tests cover a destroy that stops waiting, a task
 * destroying its own handle, and creation from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"

namespace {

// Input and result of Double, plus the id of the thread it ran on.
struct Work {
    int input = 0;
    int output = 0;  // plain on purpose: only a join makes it safe to read
    std::thread::id ranOn;
};

void Double(void *argument) {
    auto *work = static_cast<Work *>(argument);
    work->output = work->input * 2;
    work->ranOn = std::this_thread::get_id();
}

// Options, priority and stack size are the same fixed values in every test; only entry and
// argument vary.
TgtTaskRecord RecordFor(TgtTaskEntry entry, void *argument) {
    TgtTaskRecord record{};
    record.u32Options = 112;
    record.u16Priority = 50;
    record.u16StackSize = 8192;
    record.pfEntry = entry;
    record.pvArgument = argument;
    return record;
}

// Polls every millisecond and gives up after 10 s, so a flag that is never set fails the test
// instead of hanging it.
void WaitUntil(const std::atomic<bool> &flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CoreTask, RunsTheEntryWithItsArgumentAndJoinsOnDestroy) {
    Work work;
    work.input = 21;
    const TgtTaskRecord record = RecordFor(Double, &work);
    // 77 and 5 are sentinels that Create must overwrite on success.
    u32 handle = 77;
    i16 value = 5;
    ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);
    EXPECT_EQ(value, EV_NONE);
    EXPECT_NE(handle, 0u);
    ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(work.output, 42);
    // A different thread id shows the entry did not run inside Create itself.
    EXPECT_NE(work.ranOn, std::this_thread::get_id());
}

TEST(CoreTask, Refusals) {
    Work work;
    const TgtTaskRecord good = RecordFor(Double, &work);
    const TgtTaskRecord noEntry = RecordFor(nullptr, &work);
    u32 handle = 9;
    i16 value = 0;
    // Without a value pointer nothing is done, not even writing the handle.
    EXPECT_EQ(TgtCreateTask(&good, &handle, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(handle, 9u) << "nothing done";
    EXPECT_EQ(TgtDestroyTask(&handle, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(handle, 9u);

    struct Case {
        const char *name;
        const TgtTaskRecord *record;
        u32 *handle;
    } cases[] = {
        {"no record", nullptr, &handle},
        {"no entry", &noEntry, &handle},
        {"no handle", &good, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TgtCreateTask(c.record, c.handle, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
    }
    EXPECT_EQ(TgtDestroyTask(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);

    // A handle that is no task (never one, or released already) is refused.
    ASSERT_EQ(TgtCreateTask(&good, &handle, &value), EC_NONE);
    u32 copy = handle;
    ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    // Unlike the semaphore calls, a zero handle here is a dead task (EC_TASK_DELETE with EBADF),
    // not a missing parameter. Every refused handle is zeroed.
    for (u32 dead : {copy, 0u, 0x12345u}) {
        SCOPED_TRACE(dead);
        EXPECT_EQ(TgtDestroyTask(&dead, &value), EC_TASK_DELETE);
        EXPECT_EQ(value, EBADF);
        EXPECT_EQ(dead, 0u);
    }
}

// Holds a task inside its entry until release is set.
struct Blocked {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
};

void RunUntilReleased(void *argument) {
    auto *blocked = static_cast<Blocked *>(argument);
    blocked->started = true;
    WaitUntil(blocked->release);
    blocked->done = true;
}

TEST(CoreTask, DestroyNeverStopsARunningThread) {
    // The join timeout is process-wide, so it is shortened for this test and set back to 1000 at
    // the end.
    tgt::SetTaskJoinTimeout(20);
    Blocked blocked;
    const TgtTaskRecord record = RecordFor(RunUntilReleased, &blocked);
    u32 handle = 0;
    i16 value = 0;
    ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);
    WaitUntil(blocked.started);
    const auto start = std::chrono::steady_clock::now();
    // Destroy stops waiting after the short join timeout and still succeeds, leaving the thread
    // running.
    ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "bounded wait";
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(blocked.done) << "thread goes on running";
    blocked.release = true;
    // blocked lives on this stack, so the test waits for the thread to finish before returning.
    WaitUntil(blocked.done);
    EXPECT_TRUE(blocked.done);
    tgt::SetTaskJoinTimeout(1000);
}

// code starts at 1, meaning the task has not finished its destroy yet.
struct SelfRelease {
    u32 handle = 0;
    std::atomic<bool> handleSet{false};
    std::atomic<int> code{1};
};

void ReleaseOwnHandle(void *argument) {
    auto *self = static_cast<SelfRelease *>(argument);
    // The creator stores the handle only after Create returns, so the task waits for it before
    // destroying.
    WaitUntil(self->handleSet);
    i16 value = 0;
    self->code = TgtDestroyTask(&self->handle, &value);
}

TEST(CoreTask, ATaskMayReleaseItsOwnHandle) {
    SelfRelease self;
    const TgtTaskRecord record = RecordFor(ReleaseOwnHandle, &self);
    u32 handle = 0;
    i16 value = 0;
    ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE);
    self.handle = handle;
    self.handleSet = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (self.code.load() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(self.code.load(), EC_NONE) << "no self-join deadlock";
}

void Count(void *argument) { static_cast<std::atomic<int> *>(argument)->fetch_add(1); }

// Four threads create and destroy 25 tasks each. Each destroy joins its task, so ran is 100 once
// all creators end.
TEST(CoreTask, ManyTasksFromManyThreads) {
    std::atomic<int> ran{0};
    std::vector<std::thread> creators;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const TgtTaskRecord record = RecordFor(Count, &ran);
                u32 handle = 0;
                i16 value = 0;
                if (TgtCreateTask(&record, &handle, &value) != EC_NONE) ++failures;
                if (TgtDestroyTask(&handle, &value) != EC_NONE) ++failures;
            }
        });
    }
    for (auto &c : creators) c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
