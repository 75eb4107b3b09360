/*
 * Exercises the timer calls against one queue per test. TgtCreateTimer yields a queue handle.
 * TgtStartTimer or TgtResetTimer turn a record holding that handle into a timer handle.
 * TgtStopTimer zeroes the record's handle, and TgtDestroyTimer releases either a timer or a queue.
 * Every callback counts into gTicks by its u32 argument, so each test checks firing only through
 * those counters. The fixture creates the queue in SetUp and, in TearDown, destroys all records,
 * the self-stopping timer and finally the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Callbacks get a u32 argument: an index into these counters.
std::atomic<int> gTicks[8];

// The default callback of Start; the index is not range-checked here.
void Count(u32 argument) { gTicks[argument]++; }

// A timer whose callback stops the timer itself.
TgtTimerRecord gSelfStopping{};

// Waits (bounded) until a condition holds.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 3000ms) {
    // Polls every 2 ms and checks the condition before the deadline, so a condition that already
    // holds returns true at once; false means the limit (3 s by default) passed first.
    const auto end = Clock::now() + limit;
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto &t : gTicks) t = 0;
        // Creation with a first argument of 0 must give a nonzero queue handle, which every record
        // in the test then starts from.
        ASSERT_EQ(TgtCreateTimer(0, &queue, &value), EC_NONE);
        ASSERT_NE(queue, 0u);
    }
    void TearDown() override {
        i16 v = 0;
        // Results are ignored: records may already be stopped (handle 0), and destroying handle 0
        // returns EC_NONE (see ArgumentChecks).
        for (TgtTimerRecord &r : records) TgtDestroyTimer(&r, &v);
        TgtDestroyTimer(&gSelfStopping, &v);
        // A throwaway record naming the queue releases the queue itself, last, after the timers
        // that lived in it.
        TgtTimerRecord q{queue, 0};
        TgtDestroyTimer(&q, &v);
    }
    // A record the fixture destroys at the end.
    TgtTimerRecord &NewRecord(u32 interval = 10) {
        // A deque keeps references to earlier elements valid across push_back, so references
        // returned earlier stay usable when a test asks for more records.
        records.push_back({queue, interval});
        return records.back();
    }
    // Starts a timer in the queue.
    i16 Start(TgtTimerRecord &r, u32 mode, u32 interval, u32 argument, TgtTimerFunction f = &Count) {
        // Overwriting the record with the queue handle lets a stopped record be started again; the
        // params carry mode, callback and argument, with the first two fields left 0.
        r = {queue, interval};
        TgtTimerParams p{0, 0, mode, f, argument};
        return TgtStartTimer(&p, &r, &value);
    }

    u32 queue = 0;
    i16 value = 0;
    std::deque<TgtTimerRecord> records;
};

TEST_F(TimerTest, ArgumentChecks) {
    TgtTimerParams p{0, 0, 0, &Count, 1};
    TgtTimerRecord r{queue, 10};
    // A null handle pointer is a parameter error with detail EV_PARAM_NULL, while a null value
    // pointer gives EC_ERROR_VALUE_NULL and leaves no detail.
    EXPECT_EQ(TgtCreateTimer(0, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtCreateTimer(0, &r.u32Handle, nullptr), EC_ERROR_VALUE_NULL);
    // Start and reset share the same argument rules, so one table drives both.
    for (auto f : {&TgtStartTimer, &TgtResetTimer}) {
        // The null value pointer is refused even though params and record are valid.
        EXPECT_EQ(f(&p, &r, nullptr), EC_ERROR_VALUE_NULL);
        struct Case {
            bool params, callback, record;
            u32 handle, interval;
            // Each row breaks one thing: no params, no callback, no record, handle 0 or interval
            // 0; the last two report EV_INVALID_VALUE instead of EV_PARAM_NULL.
            i16 value;
        } cases[] = {{false, true, true, queue, 10, EV_PARAM_NULL},
                     {true, false, true, queue, 10, EV_PARAM_NULL},
                     {true, true, false, queue, 10, EV_PARAM_NULL},
                     {true, true, true, 0, 10, EV_INVALID_VALUE},
                     {true, true, true, queue, 0, EV_INVALID_VALUE}};
        for (const Case &c : cases) {
            TgtTimerParams cp{0, 0, 0, c.callback ? &Count : nullptr, 1};
            TgtTimerRecord cr{c.handle, c.interval};
            EXPECT_EQ(f(c.params ? &cp : nullptr, c.record ? &cr : nullptr, &value), EC_PARAMETER);
            EXPECT_EQ(value, c.value);
            // A refused call must leave the record's handle as it was, so the caller still holds
            // the queue.
            EXPECT_EQ(cr.u32Handle, c.handle) << "a refusal leaves the record";
        }
    }
    // Only modes 0 (one-shot) and 1 (periodic) are used successfully below; mode 2 is refused with
    // the errno-style detail EINVAL.
    p.u32Mode = 2;
    EXPECT_EQ(TgtStartTimer(&p, &r, &value), EC_TIMER_START);
    EXPECT_EQ(value, EINVAL);
    p.u32Mode = 0;
    // queue + 1 names no queue, so the start fails with EV_NOT_EXISTED rather than a parameter
    // error.
    TgtTimerRecord dead{queue + 1, 10};
    EXPECT_EQ(TgtStartTimer(&p, &dead, &value), EC_TIMER_START);
    EXPECT_EQ(value, EV_NOT_EXISTED);

    TgtTimerRecord &running = NewRecord();
    ASSERT_EQ(Start(running, 0, 10000, 1), EC_NONE);
    EXPECT_NE(running.u32Handle, queue) << "the record now names the timer";
    // The copy holds the timer handle, and starting a record that already names a timer is refused
    // with EV_ALREADY_EXISTED.
    TgtTimerRecord copy = running;
    EXPECT_EQ(TgtStartTimer(&p, &copy, &value), EC_TIMER_START) << "already a timer";
    EXPECT_EQ(value, EV_ALREADY_EXISTED);
    // Reset checks the mode as well: mode 3 gives EC_TIMER_RESET with EINVAL.
    p.u32Mode = 3;
    EXPECT_EQ(TgtResetTimer(&p, &copy, &value), EC_TIMER_RESET);
    EXPECT_EQ(value, EINVAL);

    // Handle 0 is a parameter error for stop, but destroy treats it as nothing to do and succeeds.
    TgtTimerRecord zero{0, 10};
    EXPECT_EQ(TgtStopTimer(&zero, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtStopTimer(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(TgtStopTimer(&running, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtDestroyTimer(&zero, &value), EC_NONE) << "nothing to destroy";
    // Stop accepts only timer handles; a queue handle reports EV_NOT_EXISTED.
    TgtTimerRecord queueOnly{queue, 10};
    EXPECT_EQ(TgtStopTimer(&queueOnly, &value), EC_TIMER_STOP) << "a queue is no timer";
    EXPECT_EQ(value, EV_NOT_EXISTED);
    // A successful stop zeroes the record, while the copy keeps the old handle, which now names
    // nothing.
    ASSERT_EQ(TgtStopTimer(&running, &value), EC_NONE);
    EXPECT_EQ(running.u32Handle, 0u);
    EXPECT_EQ(TgtStopTimer(&copy, &value), EC_TIMER_STOP) << "stopped already";
    EXPECT_EQ(value, EV_NOT_EXISTED);
}

// Periodic mode 1 at 100 ms: three calls span at least two full intervals after the first, so 250
// ms is a lower bound with slack.
TEST_F(TimerTest, PeriodicTimerTicksUntilStopped) {
    TgtTimerRecord &r = NewRecord();
    const auto start = Clock::now();
    ASSERT_EQ(Start(r, 1, 100, 1), EC_NONE);
    ASSERT_TRUE(Eventually([] { return gTicks[1] >= 3; }));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 250ms) << "about one call per interval";
    // The 250 ms wait covers two more intervals; any call counted after the stop returned would
    // show as a change.
    ASSERT_EQ(TgtStopTimer(&r, &value), EC_NONE);
    const int after = gTicks[1];
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(gTicks[1], after) << "no call after the stop returned";
}

// One-shot at 20 ms: after the single call, 100 ms (five intervals) must bring no second one.
TEST_F(TimerTest, OneShotFiresOnceAndCanBeReset) {
    TgtTimerRecord &r = NewRecord();
    ASSERT_EQ(Start(r, 0, 20, 2), EC_NONE);
    ASSERT_TRUE(Eventually([] { return gTicks[2] == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gTicks[2], 1);

    TgtTimerParams p{0, 0, 0, &Count, 3};
    const u32 handle = r.u32Handle;
    // Reset keeps the record's handle and takes its argument (3 here) from the new params, so only
    // gTicks[3] moves.
    ASSERT_EQ(TgtResetTimer(&p, &r, &value), EC_NONE);
    EXPECT_EQ(r.u32Handle, handle);
    ASSERT_TRUE(Eventually([] { return gTicks[3] == 1; })) << "a fired one-shot runs again after a reset";

    // Reset turns it periodic, and a reset of a pending one-shot postpones it.
    p = {0, 0, 1, &Count, 4};
    // Reset reads the interval from the record, not the params: 10 ms periodic here, 200 ms
    // one-shot below.
    r.u32Interval = 10;
    ASSERT_EQ(TgtResetTimer(&p, &r, &value), EC_NONE);
    ASSERT_TRUE(Eventually([] { return gTicks[4] >= 3; }));
    p = {0, 0, 0, &Count, 5};
    r.u32Interval = 200;
    ASSERT_EQ(TgtResetTimer(&p, &r, &value), EC_NONE);
    // Within 100 ms of the reset to a 200 ms one-shot, the new callback has not run, and at most
    // one periodic call already under way may still land.
    const int periodic = gTicks[4];
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gTicks[5], 0);
    EXPECT_LE(gTicks[4], periodic + 1);
    ASSERT_TRUE(Eventually([] { return gTicks[5] == 1; }));
}

// A record still holding the queue handle is started by reset, which then writes the new timer
// handle into it.
TEST_F(TimerTest, ResetOfAQueueRecordStartsATimer) {
    TgtTimerRecord &r = NewRecord();
    TgtTimerParams p{0, 0, 0, &Count, 1};
    ASSERT_EQ(TgtResetTimer(&p, &r, &value), EC_NONE);
    EXPECT_NE(r.u32Handle, queue);
    ASSERT_TRUE(Eventually([] { return gTicks[1] == 1; }));
}

// The silent timer runs every 5 ms with argument 0. By the time the 60 ms marker fires, it has had
// about a dozen chances, and gTicks[0] must still be 0.
TEST_F(TimerTest, ArgumentZeroMeansNoCall) {
    TgtTimerRecord &silent = NewRecord();
    TgtTimerRecord &marker = NewRecord();
    ASSERT_EQ(Start(silent, 1, 5, 0, [](u32) { gTicks[0]++; }), EC_NONE);
    ASSERT_EQ(Start(marker, 0, 60, 6), EC_NONE);
    ASSERT_TRUE(Eventually([] { return gTicks[6] == 1; }));
    EXPECT_EQ(gTicks[0], 0);
}

// The start keeps what it needs from the params: clearing them before the 0 ms-free one-shot fires
// must not stop the call with argument 7.
TEST_F(TimerTest, ParamsNeedNotOutliveTheStart) {
    TgtTimerRecord &r = NewRecord();
    {
        TgtTimerParams p{0, 0, 0, &Count, 7};
        ASSERT_EQ(TgtStartTimer(&p, &r, &value), EC_NONE);
        p = {0, 0, 0, nullptr, 0};  // scribbled over before the timer fires
    }
    ASSERT_TRUE(Eventually([] { return gTicks[7] == 1; }));
}

// Starts at 1, a value the test treats as not yet stopped, and then holds the return code of the
// stop made inside the callback.
std::atomic<i16> gSelfStopCode{1};

TEST_F(TimerTest, CallbackMayStopItsOwnTimer) {
    gSelfStopCode = 1;
    // The handle check skips the stop on any call that comes after the handle was zeroed; a stop
    // from the timer's own callback must return rather than block.
    ASSERT_EQ(Start(gSelfStopping, 1, 5, 1, [](u32) {
                  i16 v = 0;
                  if (gSelfStopping.u32Handle) gSelfStopCode = TgtStopTimer(&gSelfStopping, &v);
              }),
              EC_NONE);
    ASSERT_TRUE(Eventually([] { return gSelfStopCode == EC_NONE; })) << "no deadlock";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gSelfStopping.u32Handle, 0u);
}

std::atomic<bool> gInCallback{false}, gCallbackDone{false};

// The callback sleeps 100 ms, and the stop is issued while it is inside, so gCallbackDone being
// true right after the stop shows the stop waited for it.
TEST_F(TimerTest, StopWaitsForARunningCallback) {
    gInCallback = gCallbackDone = false;
    TgtTimerRecord &r = NewRecord();
    ASSERT_EQ(Start(r, 0, 5, 1, [](u32) {
                  gInCallback = true;
                  std::this_thread::sleep_for(100ms);
                  gCallbackDone = true;
              }),
              EC_NONE);
    ASSERT_TRUE(Eventually([] { return gInCallback.load(); }));
    ASSERT_EQ(TgtStopTimer(&r, &value), EC_NONE);
    EXPECT_TRUE(gCallbackDone) << "the timer is not deleted under its running callback";
}

// Destroy works on a running periodic timer and on a queue alike, zeroing the record both times;
// the released queue handle is then unknown to start.
TEST_F(TimerTest, DestroyReleasesTimersAndQueues) {
    TgtTimerRecord &r = NewRecord();
    ASSERT_EQ(Start(r, 1, 5, 1), EC_NONE);
    ASSERT_EQ(TgtDestroyTimer(&r, &value), EC_NONE);
    EXPECT_EQ(r.u32Handle, 0u);
    u32 other = 0;
    ASSERT_EQ(TgtCreateTimer(0, &other, &value), EC_NONE);
    TgtTimerRecord q{other, 10};
    ASSERT_EQ(TgtDestroyTimer(&q, &value), EC_NONE);
    EXPECT_EQ(q.u32Handle, 0u);
    q.u32Handle = other;
    TgtTimerParams p{0, 0, 0, &Count, 1};
    EXPECT_EQ(TgtStartTimer(&p, &q, &value), EC_TIMER_START) << "the queue is gone";
    EXPECT_EQ(value, EV_NOT_EXISTED);
}

// Four threads run 50 rounds each on their own records in the shared queue, alternating one-shot
// and periodic by i % 2 at a 1 ms interval; any call not returning EC_NONE is counted.
TEST_F(TimerTest, ConcurrentStartsResetsAndStops) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                TgtTimerRecord r{queue, 1};
                TgtTimerParams p{0, 0, static_cast<u32>(i % 2), &Count, 1};
                i16 v = 0;
                if (TgtStartTimer(&p, &r, &v) != EC_NONE) ++failures;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                if (TgtResetTimer(&p, &r, &v) != EC_NONE) ++failures;
                if (TgtStopTimer(&r, &v) != EC_NONE) ++failures;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
