// The very first calls of a process, with each of their allocations failing
// in turn: whatever the library builds on first use (its registry of
// objects, the platform's and the engines' first-use state) is built then.
// A create that cannot get memory there fails with its code and the process
// goes on; a lookup, a status and the texts need no memory at all. Earlier
// tests of this program have long made their first call, so the runs are
// made in a fresh copy of this program, each in a fork of its own (a fork
// is cheap where a start of the program is not).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "api/export_net.h"
#include "faults/machine_faults.h"
#include "kalvor/kalvor_api.h"
#include "support/child_process.h"

namespace {

constexpr char kChildArgument[] = "--kalvor-first-call=";

// What this copy of the program was started for, or "" for the program
// the test runner started.
std::string ChildOrder() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < all.size(); at = all.find('\0', at) + 1) {
        const std::string argument = all.c_str() + at;
        if (argument.rfind(kChildArgument, 0) == 0) return argument.substr(sizeof kChildArgument - 1);
        if (all.find('\0', at) == std::string::npos) break;
    }
    return "";
}

// The first calls a test makes in a fresh copy.
enum class FirstCall : unsigned { kClientCreate = 1, kServerCreate = 2, kNoMemoryNeeded = 3 };

// Calls that work whatever memory is left, the first lookup of a process
// among them: texts, status, and refusals of handles that name no object.
void CallsThatNeedNoMemory() {
    for (const i16 number : {0, -100, -4505, 24, -9999}) {
        ErrorTextRequest request{};
        request.i16ErrorNumber = number;
        KalvorErrorCodeString(&request);
        EXPECT_NE(request.pcErrorName, nullptr);
        KalvorErrorValueString(&request);
        EXPECT_NE(request.pcErrorDescription, nullptr);
    }
    EXPECT_STREQ(KalvorGetLibraryVersion(), "21.04.008");
    EXPECT_NE(KalvorGetLibraryBuildTime(), nullptr);
    int foreign = 0;
    auto *stranger = reinterpret_cast<KalvorObject *>(&foreign);
    u32 state = 0;
    i16 value = 0;
    EXPECT_EQ(GetKalvorObjectStatus(stranger, &state, &value), APP_ERROR_GET_OBJECTSTATUS_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
    EXPECT_EQ(KalvorStart(stranger, &value), APP_ERROR_START_FAILED);
    EXPECT_EQ(KalvorFree(stranger, &value), APP_ERROR_FREE_FAILED);
    PointAddress address{};
    address.u16PortNumber = 2404;
    PointValue point{};
    EXPECT_EQ(KalvorGetDataTypeAndSize(stranger, &address, &point, &value), APP_ERROR_GETDATATYPEANDSIZE_FAILED);
    EXPECT_EQ(KalvorUpdate(stranger, 1, &address, &point, 1, &value), APP_ERROR_UPDATE_FAILED);
    EXPECT_EQ(eCheckClientstatus(reinterpret_cast<SCLClientParameters *>(&foreign), &address, &state, &value),
              APP_ERROR_CLIENTSTATUS_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
}

// The process's first calls with the nth allocation failing; true when that
// allocation was reached.
bool RunFirstCall(FirstCall call, long n) {
    StackCreateParams params{};
    params.u32AppFlag = call == FirstCall::kServerCreate ? APP_SERVER : APP_CLIENT;
    i16 code = 0, value = 0;
    KalvorObject *object = nullptr;
    bool fired = false;
    {
        faults::FailNthAllocation fail(n);
        if (call == FirstCall::kNoMemoryNeeded) CallsThatNeedNoMemory();
        else object = KalvorCreate(&params, &code, &value);
        fired = fail.Fired();
    }
    if (call == FirstCall::kNoMemoryNeeded) {
        EXPECT_FALSE(fired);
    } else if (object) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(KalvorFree(object, &value), 0) << value;
    } else {
        EXPECT_TRUE(fired);
        EXPECT_EQ(code, APP_ERROR_CREATE_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_NO_MEMORY);
        // The process goes on: the next create finds what the first left.
        object = KalvorCreate(&params, &code, &value);
        EXPECT_NE(object, nullptr) << code << "/" << value;
        if (object) {
            EXPECT_EQ(KalvorFree(object, &value), 0) << value;
        }
    }
    EXPECT_EQ(kalvor::api::ExportNetCatches(), 0) << "the net under the exports was reached";
    return fired;
}

constexpr FirstCall kFirstCalls[] = {FirstCall::kClientCreate, FirstCall::kServerCreate,
                                     FirstCall::kNoMemoryNeeded};

// In the fresh copy, which never calls the library itself: each run of the
// first calls is a fork of it, with the nth allocation failing, until a run
// reaches no nth allocation. A run exits 1 when its allocation failed, 0
// when the calls ran whole, anything else on a fault (the exit runs the
// leak check of a sanitized build). Prints "failed <call> <runs>" for the
// parent.
void SweepInForks(FirstCall call) {
    long failed = 0;
    for (long n = 1; n <= 200; ++n) {
        std::fflush(nullptr);
        const pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            const bool fired = RunFirstCall(call, n);
            std::exit(::testing::Test::HasFailure() ? 2 : fired ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1)
            << "allocation " << n << ": the run failed or ended, status " << status;
        if (WEXITSTATUS(status) == 0) break;
        ++failed;
    }
    std::printf("failed %u %ld\n", static_cast<unsigned>(call), failed);
    std::fflush(stdout);
}

TEST(ApiFirstCall, FailsCleanlyAtEachAllocationOfAFreshProcess) {
    if (!ChildOrder().empty()) {
        for (const FirstCall call : kFirstCalls) SweepInForks(call);
        return;
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ktest::ChildProcess child;
    ASSERT_TRUE(child.Start(self, {"--gtest_filter=ApiFirstCall.*", std::string(kChildArgument) + "sweep"}));
    for (const FirstCall call : kFirstCalls) {
        const unsigned number = static_cast<unsigned>(call);
        SCOPED_TRACE(testing::Message() << "first call " << number);
        std::string line;
        if (!child.WaitForLine("failed " + std::to_string(number) + " ", std::chrono::seconds(120), &line)) {
            ADD_FAILURE() << "no report";
            break;
        }
        const long failed = std::stol(line.substr(line.rfind(' ') + 1));
        std::printf("first call %u: %ld allocations failed in turn\n", number, failed);
        if (call == FirstCall::kNoMemoryNeeded) {
            EXPECT_EQ(failed, 0);
        } else {
            EXPECT_GE(failed, 1);
        }
    }
    const int exit = child.Wait(std::chrono::seconds(60));
    if (exit != 0) {
        std::string output;
        for (const std::string &l : child.Lines()) output += l + "\n";
        ADD_FAILURE() << "the fresh process failed or ended (" << exit << "):\n" << output << child.Errors();
    }
}

}  // namespace
