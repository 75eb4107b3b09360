// Helpers of the platform layer's fault tests: one call under a failure
// plan, and a test body run again in a process of its own, so it meets the
// first use of every process-wide table and static as a program's first
// call does.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "faults/machine_faults.h"
#include "support/child_process.h"

namespace platform_faults {

// What a call met with the nth allocation of this thread failing.
struct Met {
    bool fired;  // it reached the nth allocation
    long seen;   // allocations it made
};

template <typename Call>
Met WithNthFailing(long n, Call &&call) {
    faults::FailNthAllocation fail(n);
    call();
    return Met{fail.Fired(), fail.Seen()};
}

// Allocations a call made while every one of them would have failed (the
// first fails; a call that needs none sees 0).
template <typename Call>
long AllocationsOf(Call &&call) {
    return WithNthFailing(1, call).seen;
}

// Descriptors the process holds now.
inline int DescriptorCount() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count - 1;  // the listing's own
}

constexpr char kFreshProcess[] = "KALVOR_FAULTS_FRESH_PROCESS";

// In the test program as started: runs the current test again in a new
// process of this program and checks that it passed there; returns true,
// and the caller returns at once. In that new process: returns false, and
// the caller runs the test's body.
inline bool RanInAFreshProcess() {
    if (getenv(kFreshProcess)) return false;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ktest::ChildProcess child;
    setenv(kFreshProcess, "1", 1);
    const bool started = child.Start("/proc/self/exe", {filter});
    unsetenv(kFreshProcess);
    EXPECT_TRUE(started);
    if (!started) return true;
    const bool passed = child.WaitForLine("[  PASSED  ] 1 test", std::chrono::seconds(120));
    const int code = child.Wait(std::chrono::seconds(30));
    std::string output;
    for (const std::string &line : child.Lines()) output += line + "\n";
    EXPECT_TRUE(passed && code == 0) << "exit code " << code << "\n" << output << child.Errors();
    return true;
}

}  // namespace platform_faults
