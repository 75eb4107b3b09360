// Timers, message queues, lists, serial ports and state files when memory
// or threads run out: a creation answers with its code and leaves nothing
// armed, registered or linked; stops, sends and destroys need no memory.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "faults/platform_checks.h"
#include "faults/platform_sweeps.h"
#include "kalvor/tgt_core.h"
#include "kalvor/tgt_list.h"
#include "kalvor/tgt_misc.h"
#include "platform/core/seams.h"
#include "platform/file/small_file.h"
#include "platform/misc/message_queue.h"
#include "platform/misc/serial_internal.h"
#include "platform/misc/timer_internal.h"

namespace {

// Callbacks of the timers here: each call counts, argument 2 throws.
std::mutex gFiredMutex;
std::condition_variable gFiredChanged;
int gFired = 0;

void OnTimer(u32 argument) {
    {
        std::lock_guard<std::mutex> lock(gFiredMutex);
        ++gFired;
    }
    gFiredChanged.notify_all();
    if (argument == 2) throw std::runtime_error("callback gave up");
}

// Waits (boundlessly in practice) until the callbacks ran count times in all.
bool FiredAtLeast(int count) {
    std::unique_lock<std::mutex> lock(gFiredMutex);
    return gFiredChanged.wait_for(lock, std::chrono::seconds(30), [&] { return gFired >= count; });
}

TgtTimerParams OneShot(u32 argument = 1) {
    TgtTimerParams params{};
    params.u32Mode = 0;
    params.pfCallback = OnTimer;
    params.u32Argument = argument;
    return params;
}

u32 NewQueue() {
    u32 queue = 0;
    i16 value = 0;
    EXPECT_EQ(TgtCreateTimer(0, &queue, &value), EC_NONE);
    return queue;
}

void ReleaseQueue(u32 queue) {
    TgtTimerRecord record{queue, 0};
    i16 value = 0;
    EXPECT_EQ(TgtDestroyTimer(&record, &value), EC_NONE);
}

}  // namespace

namespace platform_faults {

// A queue and a timer: creation and start answer EC_MEMORY and arm nothing;
// a stop needs no memory.
void SweepTimers() {
    const long queueFailed = faults::SweepAllocations([&](long n) {
        u32 queue = 0;
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtCreateTimer(0, &queue, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(queue, 0u);
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        ReleaseQueue(queue);
        return false;
    });
    EXPECT_GE(queueFailed, 1);

    const u32 queue = NewQueue();
    TgtTimerParams params = OneShot();
    const long startFailed = faults::SweepAllocations([&](long n) {
        TgtTimerRecord record{queue, 60000};
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtStartTimer(&params, &record, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(record.u32Handle, queue) << "the record keeps its queue";
            EXPECT_EQ(tgt::timer::ArmedForTest(), 0u) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        EXPECT_EQ(tgt::timer::ArmedForTest(), 1u);
        i16 stop = -1;
        EXPECT_EQ(AllocationsOf([&] { stop = TgtStopTimer(&record, &value); }), 0);
        EXPECT_EQ(stop, EC_NONE);
        EXPECT_EQ(tgt::timer::ArmedForTest(), 0u);
        return false;
    });
    EXPECT_GE(startFailed, 1);
    ReleaseQueue(queue);
}

// Message queues: a creation that cannot get memory registers no name and
// uses none of the process's queues; a queue holds room for its whole depth,
// so sending, receiving and destroying never allocate.
void SweepMessageQueue() {
    tgt::msg::ResetQueueCounterForTest();
    u32 handle = 0;
    const long failed = faults::SweepAllocations([&](long n) {
        TgtMessageParams params{};
        std::memcpy(params.ai8Name, "QFLT", 4);
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtCreateMessage(&params, &handle, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            u32 found = 0;
            EXPECT_EQ(TgtFindMessage(&params, &found, &value), EC_MESSAGE_FIND) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        return false;
    });
    EXPECT_GE(failed, 1);

    u8 octets[TGT_MESSAGE_MAX_SIZE] = {1, 2, 3};
    TgtMessageRecord message{};
    message.u32Handle = handle;
    message.u32ReceiveMode = 1;
    message.pvData = octets;
    i16 value = 0, code = EC_NONE;
    EXPECT_EQ(AllocationsOf([&] {
                  for (int i = 0; i < TGT_MESSAGE_QUEUE_DEPTH && code == EC_NONE; ++i) {
                      message.u32Size = sizeof octets;
                      code = TgtSendMessage(&message, &value);
                  }
              }),
              0);
    EXPECT_EQ(code, EC_NONE);
    EXPECT_EQ(AllocationsOf([&] {
                  message.u32Size = sizeof octets;
                  code = TgtReceiveMessage(&message, &value);
              }),
              0);
    EXPECT_EQ(code, EC_NONE);
    TgtMessageParams params{};
    EXPECT_EQ(AllocationsOf([&] { code = TgtDestroyMessage(&params, &handle, &value); }), 0);
    EXPECT_EQ(code, EC_NONE);
}

}  // namespace platform_faults

namespace {

using namespace platform_faults;

TEST(PlatformTimerFaults, StartAnswersNoMemoryAndStopNeedsNone) { SweepTimers(); }

// The timer thread is made by the first start (here: the first after the
// thread was ended while idle, as in a new process). When it cannot be made
// the start fails with EC_TASK_CREATE and arms nothing; the next start makes
// it. A callback that throws ends neither the thread nor the process.
TEST(PlatformTimerFaults, AStartWithoutAThreadFailsAndTheNextOneMakesIt) {
    ASSERT_TRUE(tgt::timer::EndIdleThreadForTest()) << "a timer of another test is still armed";
    const u32 queue = NewQueue();
    TgtTimerParams params = OneShot();
    TgtTimerRecord record{queue, 1};
    i16 value = 0;
    {
        faults::FailThreadCreation fail(1);
        EXPECT_EQ(TgtStartTimer(&params, &record, &value), EC_TASK_CREATE);
        EXPECT_TRUE(fail.Fired());
    }
    EXPECT_EQ(value, EAGAIN);
    EXPECT_EQ(record.u32Handle, queue);
    EXPECT_EQ(tgt::timer::ArmedForTest(), 0u);

    int fired = 0;
    {
        std::lock_guard<std::mutex> lock(gFiredMutex);
        fired = gFired;
    }
    const long caught = tgt::TaskEntryExceptions();
    TgtTimerParams throwing = OneShot(2);
    ASSERT_EQ(TgtStartTimer(&throwing, &record, &value), EC_NONE);
    ASSERT_TRUE(FiredAtLeast(fired + 1));
    TgtTimerRecord second{queue, 1};
    ASSERT_EQ(TgtStartTimer(&params, &second, &value), EC_NONE);
    EXPECT_TRUE(FiredAtLeast(fired + 2)) << "the thread lives on after a callback threw";
    EXPECT_EQ(tgt::TaskEntryExceptions(), caught + 1);
    EXPECT_EQ(TgtStopTimer(&record, &value), EC_NONE);
    EXPECT_EQ(TgtStopTimer(&second, &value), EC_NONE);
    ReleaseQueue(queue);
}

TEST(PlatformMessageFaults, CreationAnswersNoMemoryAndUseNeedsNone) { SweepMessageQueue(); }

i16 CompareInts(const void *a, const void *b) {
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return static_cast<i16>(x == y ? 0 : x < y ? -1 : 1);
}

// A list's new element takes two blocks of the layer's allocator; when
// either cannot be had the list stays as it was.
TEST(PlatformListFaults, AnElementWithoutMemoryLeavesTheListAsItWas) {
    struct Case {
        const char *name;
        i16 (*call)(TgtListRecord *, TgtListRequest *, i16 *);
        u32 operation;
    } cases[] = {
        {"add at the head", TgtListAdd, TGT_LIST_HEAD},
        {"add at the tail", TgtListAdd, TGT_LIST_TAIL},
        {"insert before", TgtListInsert, TGT_LIST_INSERT_BEFORE},
        {"insert after", TgtListInsert, TGT_LIST_INSERT_AFTER},
    };
    for (const Case &c : cases) {
        TgtListRecord list{};
        list.u16Maximum = 8;
        list.pfCompare = CompareInts;
        i16 value = 0;
        ASSERT_EQ(TgtCreateList(&list, &value), EC_NONE);
        int first = 1;
        TgtListRequest request{TGT_LIST_TAIL, &first, sizeof first, nullptr, 0};
        ASSERT_EQ(TgtListAdd(&list, &request, &value), EC_NONE);

        int element = 2;
        const long failed = faults::SweepAllocations([&](long n) {
            TgtListRequest add{c.operation, &element, sizeof element, nullptr, 0};
            i16 code = 0;
            const Met met = WithNthFailing(n, [&] { code = c.call(&list, &add, &value); });
            if (!met.fired) {
                EXPECT_EQ(code, EC_NONE) << c.name;
                EXPECT_EQ(list.u16Count, 2) << c.name;
                return false;
            }
            EXPECT_EQ(code, EC_MEMORY) << c.name << ", allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << c.name << ", allocation " << n;
            EXPECT_EQ(list.u16Count, 1) << c.name << ", allocation " << n;
            EXPECT_EQ(list.psHead, list.psTail) << c.name << ", allocation " << n;
            EXPECT_EQ(*static_cast<int *>(list.psHead->pvData), 1) << c.name << ", allocation " << n;
            return true;
        });
        EXPECT_EQ(failed, 2) << c.name << ": the node and the element's copy";
        i16 code = -1;
        EXPECT_EQ(AllocationsOf([&] { code = TgtListDestroy(&list, &value); }), 0);
        EXPECT_EQ(code, EC_NONE);
    }
}

// A serial port that cannot get memory is not opened.
TEST(PlatformSerialFaults, AnOpenWithoutMemoryLeavesThePortClosed) {
    constexpr u8 kPort = 9;
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // A long mapped name, so the device's name needs memory of its own.
    const std::string device = std::string("/dev/../dev/../dev/") + (name + 5);
    tgt::serial::MapDeviceForTest(kPort, device);
    TgtSerialSettings settings{8, 1, 0, 96};
    const long failed = faults::SweepAllocations([&](long n) {
        TgtSerialRecord record{};
        record.u8Port = kPort;
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtOpenSerial(&settings, &record, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(tgt::serial::DescriptorForTest(kPort), -1) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        i16 close = -1;
        EXPECT_EQ(AllocationsOf([&] { close = TgtCloseSerial(&record, &value); }), 0);
        EXPECT_EQ(close, EC_NONE);
        return false;
    });
    EXPECT_GE(failed, 2) << "the device's name and the port";
    tgt::serial::MapDeviceForTest(kPort, "");
    ::close(slave);
    ::close(master);
}

// The server's state files are replaced whole without memory of their own.
TEST(PlatformFileFaults, AStateFileIsReplacedWithoutMemory) {
    const char *path = "platform_faults_state_file_with_a_long_name.bin";
    const u8 record[4] = {1, 2, 3, 4};
    i16 value = 0, code = -1;
    EXPECT_EQ(AllocationsOf([&] { code = tgt::file::ReplaceWhole(path, record, sizeof record, &value); }), 0);
    EXPECT_EQ(code, EC_NONE);
    u8 back[8] = {};
    std::size_t length = 0;
    EXPECT_EQ(tgt::file::ReadRegular(path, back, sizeof back, &length, &value), EC_NONE);
    EXPECT_EQ(length, sizeof record);
    EXPECT_EQ(std::memcmp(back, record, sizeof record), 0);
    ::unlink(path);
}

}  // namespace
