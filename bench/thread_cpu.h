// CPU time of the library's threads, read from each thread's own CPU clock
// (the per-thread CLOCK_THREAD_CPUTIME_ID of another thread of this process),
// so a bench counts what the engine spent and not what the wall clock or the
// bench's own peers did.
//
// A bench names its own threads (main, peers) with BenchThreadId() and
// leaves them out; every other thread of the process is the library's. A
// thread that ends between two samples takes its time with it, so a bench
// samples while the engine's threads run.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace bench {

inline pid_t BenchThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The calling thread's CPU time and the steady clock, in milliseconds.
inline double OwnThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
inline double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The CPU clock of any thread of this process, by its id (the kernel's
// encoding of a per-thread scheduler clock, as pthread_getcpuclockid makes).
inline clockid_t ThreadCpuClock(pid_t tid) { return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6); }

// Nanoseconds of CPU per thread, every thread of the process but `excluded`.
inline std::map<pid_t, long long> SampleThreadCpu(const std::vector<pid_t> &excluded) {
    std::map<pid_t, long long> out;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent *e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
        if (tid <= 0 || std::find(excluded.begin(), excluded.end(), tid) != excluded.end()) continue;
        timespec t{};
        if (clock_gettime(ThreadCpuClock(tid), &t) == 0) out[tid] = t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    closedir(dir);
    return out;
}

// CPU seconds the threads spent from `before` to `after`; a thread that began
// in between counts from zero.
inline double CpuSecondsBetween(const std::map<pid_t, long long> &before, const std::map<pid_t, long long> &after) {
    long long ns = 0;
    for (const auto &[tid, end] : after) {
        const auto it = before.find(tid);
        ns += end - (it == before.end() ? 0 : it->second);
    }
    return static_cast<double>(ns) / 1e9;
}

// The same per thread, largest first (seconds), for a breakdown line.
inline std::vector<double> CpuSecondsPerThread(const std::map<pid_t, long long> &before,
                                               const std::map<pid_t, long long> &after) {
    std::vector<double> out;
    for (const auto &[tid, end] : after) {
        const auto it = before.find(tid);
        out.push_back(static_cast<double>(end - (it == before.end() ? 0 : it->second)) / 1e9);
    }
    std::sort(out.begin(), out.end(), [](double a, double b) { return a > b; });
    return out;
}

// Context switches (each wait that slept, and each preemption) per thread,
// every thread of the process but `excluded`: a steadier measure of what a
// change saved than CPU time on a busy machine.
inline std::map<pid_t, long long> SampleThreadSwitches(const std::vector<pid_t> &excluded) {
    std::map<pid_t, long long> out;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent *e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
        if (tid <= 0 || std::find(excluded.begin(), excluded.end(), tid) != excluded.end()) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
        FILE *f = std::fopen(path, "r");
        if (!f) continue;
        char line[256];
        long long n = 0, switches = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                switches += n;
        std::fclose(f);
        out[tid] = switches;
    }
    closedir(dir);
    return out;
}

inline long long CountBetween(const std::map<pid_t, long long> &before, const std::map<pid_t, long long> &after) {
    long long n = 0;
    for (const auto &[tid, end] : after) {
        const auto it = before.find(tid);
        n += end - (it == before.end() ? 0 : it->second);
    }
    return n;
}

}  // namespace bench
