// The platform core when memory or threads run out: tasks, the task
// entry's last net, semaphores and the clock. Every creation answers with
// its code and leaves nothing behind; every destroy needs no memory at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "faults/platform_checks.h"
#include "faults/platform_sweeps.h"
#include "kalvor/tgt_core.h"
#include "kalvor/tgt_misc.h"
#include "platform/core/engine_task.h"
#include "platform/core/seams.h"

namespace {

void Return(void *) {}

TgtTaskRecord TaskOf(TgtTaskEntry entry, void *argument = nullptr) {
    TgtTaskRecord record{};
    record.pfEntry = entry;
    record.pvArgument = argument;
    return record;
}

// An engine task that runs until it is told to stop.
alignas(std::atomic_ref<u32>::required_alignment) u32 gEngineTaskState = 0;
std::atomic_ref<u32> EngineTaskState() { return std::atomic_ref<u32>(gEngineTaskState); }

void EngineTask(void *) {
    while (EngineTaskState().load() != tgt::task::kStopRequested) TgtSleep(1, nullptr);
    EngineTaskState().store(tgt::task::kStopped);
}

TgtSemaphoreRecord Unnamed() {
    TgtSemaphoreRecord record{};
    record.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
    record.u32Kind = TGT_SEMAPHORE_BINARY;
    record.u32WaitTimeout = 1;
    return record;
}

// Semaphore names of this process's own, and whether one is in the system.
class NamedSemaphores {
public:
    NamedSemaphores() : prefix_("/kalvor_faults_" + std::to_string(getpid()) + "_") {
        tgt::SetSemaphoreNamespace(prefix_.c_str());
        tgt::ResetNamedSemaphoreCount();
    }
    ~NamedSemaphores() { tgt::SetSemaphoreNamespace(nullptr); }
    bool Exists(const TgtSemaphoreRecord &record) const {
        struct stat info;
        return stat(("/dev/shm/" + prefix_.substr(1) + std::string(record.ai8Name, 4)).c_str(), &info) == 0;
    }

private:
    std::string prefix_;
};

}  // namespace

namespace platform_faults {

// Every allocation of a task's creation, failed in turn: EC_MEMORY, no
// handle, no thread; destroying the task that is made needs no memory.
void SweepTaskCreation() {
    const TgtTaskRecord record = TaskOf(Return);
    const long failed = faults::SweepAllocations([&](long n) {
        const int threads = faults::ThreadCount();
        u32 handle = 7;
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtCreateTask(&record, &handle, &value); });
        if (!met.fired) {
            EXPECT_EQ(code, EC_NONE);
            i16 destroyCode = 0;
            EXPECT_EQ(AllocationsOf([&] { destroyCode = TgtDestroyTask(&handle, &value); }), 0);
            EXPECT_EQ(destroyCode, EC_NONE);
            EXPECT_EQ(handle, 0u);
            return false;
        }
        EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
        EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(faults::ThreadCount(), threads) << "allocation " << n;
        return true;
    });
    EXPECT_GE(failed, 1);
}

// The engines' stop of a task needs no memory.
void StopEngineTaskWithoutMemory() {
    u32 handle = 0;
    i16 value = 0;
    ASSERT_EQ(tgt::task::Start(EngineTaskState(), &handle, EngineTask, nullptr, &value), EC_NONE);
    i16 code = -1;
    EXPECT_EQ(AllocationsOf([&] { code = tgt::task::Stop(EngineTaskState(), &handle, nullptr, nullptr, 10000, &value); }),
              0);
    EXPECT_EQ(code, EC_NONE);
    EXPECT_EQ(handle, 0u);
}

// A local semaphore: creation answers EC_MEMORY; taking, giving and
// destroying it need no memory.
void SweepLocalSemaphore() {
    const TgtSemaphoreParams params{TGT_SEMAPHORE_KEY_GENERATED, 0, 1};
    const long failed = faults::SweepAllocations([&](long n) {
        TgtSemaphoreRecord record = Unnamed();
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtCreateSemaphore(&params, &record, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(record.u32Handle, 0u);
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        i16 get = -1, release = -1, destroy = -1;
        EXPECT_EQ(AllocationsOf([&] {
                      get = TgtGetSemaphore(&record, &value);
                      release = TgtReleaseSemaphore(&record, &value);
                      destroy = TgtDestroySemaphore(&record, &value);
                  }),
                  0);
        EXPECT_EQ(get, EC_NONE);
        EXPECT_EQ(release, EC_NONE);
        EXPECT_EQ(destroy, EC_NONE);
        return false;
    });
    EXPECT_GE(failed, 1);
}

// A named semaphore: a creation or find that fails for memory leaves no
// name in the system and no share of the process open (the name goes with
// the last real handle), and a retry gets the same generated name.
void SweepNamedSemaphore() {
    NamedSemaphores names;
    const TgtSemaphoreParams params{TGT_SEMAPHORE_KEY_GENERATED + 23, 0, 1};
    TgtSemaphoreRecord made{};
    const long failed = faults::SweepAllocations([&](long n) {
        TgtSemaphoreRecord record{};  // named, the name made from the key
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtCreateSemaphore(&params, &record, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(std::string(record.ai8Name, 4), "S23A") << "allocation " << n;
            EXPECT_FALSE(names.Exists(record)) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        EXPECT_EQ(std::string(record.ai8Name, 4), "S23A") << "the letter of a failed creation is not used up";
        made = record;
        return false;
    });
    EXPECT_GE(failed, 1);
    ASSERT_NE(made.u32Handle, 0u);

    const TgtSemaphoreParams findParams{};
    TgtSemaphoreRecord found{};
    const long findFailed = faults::SweepAllocations([&](long n) {
        found = TgtSemaphoreRecord{};
        std::memcpy(found.ai8Name, made.ai8Name, 4);
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtFindSemaphore(&findParams, &found, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        return false;
    });
    EXPECT_GE(findFailed, 1);

    i16 value = 0, first = -1, second = -1;
    EXPECT_EQ(AllocationsOf([&] { first = TgtDestroySemaphore(&made, &value); }), 0);
    EXPECT_TRUE(names.Exists(made)) << "the found handle still holds it";
    EXPECT_EQ(AllocationsOf([&] { second = TgtDestroySemaphore(&found, &value); }), 0);
    EXPECT_EQ(first, EC_NONE);
    EXPECT_EQ(second, EC_NONE);
    EXPECT_FALSE(names.Exists(made)) << "no failed find kept a share open";
}

// What the clock calls need, on their first use too.
void ReadClocksWithoutMemory() {
    SETTime now{};
    i16 value = 0, code = -1;
    u32 tick = 0;
    EXPECT_EQ(AllocationsOf([&] {
                  tick = TgtGetTickCount();
                  code = TgtGetTime(TGT_TIME_UTC, &now, &value);
              }),
              0);
    EXPECT_EQ(code, EC_NONE);
    EXPECT_GE(now.u16Year, 2000);
    (void)tick;
    const char *version = nullptr;
    EXPECT_EQ(AllocationsOf([&] { version = TgtGetOSVersion(); }), 0);
    EXPECT_NE(version, nullptr);
    EXPECT_NE(version[0], '\0');
}

}  // namespace platform_faults

namespace {

using namespace platform_faults;

TEST(PlatformTaskFaults, CreationAnswersNoMemoryAndDestructionNeedsNone) {
    SweepTaskCreation();
    StopEngineTaskWithoutMemory();
}

TEST(PlatformSemaphoreFaults, LocalCreationAnswersNoMemoryAndUseNeedsNone) { SweepLocalSemaphore(); }

TEST(PlatformSemaphoreFaults, NamedCreationAndFindLeaveNoNameOrShareBehind) { SweepNamedSemaphore(); }

// The last net of a task's entry: an exception that leaves the entry ends
// that thread only, is counted, and the task is destroyed as usual.
void Throw(void *) { throw std::runtime_error("entry gave up"); }
int *volatile gSink = nullptr;  // keeps the allocation from being left out
void Allocate(void *) {
    gSink = new int(1);
    delete gSink;
}

TEST(PlatformTaskFaults, AnExceptionLeavingAnEntryEndsItsThreadOnly) {
    struct Case {
        const char *name;
        TgtTaskEntry entry;
        bool failLibraryAllocations;
    } cases[] = {
        {"entry throws", Throw, false},
        {"entry's new fails", Allocate, true},
    };
    // A sanitizer's own thread comes with the first thread of a process.
    const TgtTaskRecord warmUp = TaskOf(Return);
    u32 handle = 0;
    i16 value = 0;
    ASSERT_EQ(TgtCreateTask(&warmUp, &handle, &value), EC_NONE);
    ASSERT_EQ(TgtDestroyTask(&handle, &value), EC_NONE);
    for (const Case &c : cases) {
        const long before = tgt::TaskEntryExceptions();
        const int threads = faults::ThreadCount();
        const TgtTaskRecord record = TaskOf(c.entry);
        {
            std::optional<faults::FailLibraryAllocations> fail;
            if (c.failLibraryAllocations) fail.emplace();
            ASSERT_EQ(TgtCreateTask(&record, &handle, &value), EC_NONE) << c.name;
            // The thread ends on its own; the destroy joins it.
            for (int i = 0; i < 10000 && tgt::TaskEntryExceptions() == before; ++i) TgtSleep(1, nullptr);
        }
        EXPECT_EQ(TgtDestroyTask(&handle, &value), EC_NONE) << c.name;
        EXPECT_EQ(tgt::TaskEntryExceptions(), before + 1) << c.name;
        EXPECT_EQ(faults::ThreadCount(), threads) << c.name;
    }
}

}  // namespace
