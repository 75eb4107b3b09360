// The failure plans of machine_faults.h and this program's operator new.
#include "faults/machine_faults.h"

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/core/seams.h"

namespace {

// Per thread: whether the library started it as a task, and the arming
// thread's count down to the allocation that fails. Plain values only:
// operator new reads them, so they must need no construction.
thread_local bool tLibraryThread = false;
// Each thread keeps its own plan state, which FailNthAllocation sets and reads, so a plan armed on
// one thread never fails another thread's allocations.
thread_local bool tArmed = false;
thread_local long tCountdown = 0;
thread_local long tSeen = 0;
thread_local bool tFired = false;

// Shared by all threads: while the flag is set, every library task fails each allocation and bumps
// the count.
std::atomic<bool> gFailLibrary{false};
std::atomic<long> gRefused{0};

// A positive value counts down one per creation, and the creation that meets 1 fails.
std::atomic<long> gThreadCountdown{-1};  // -1: off; 0: every creation
std::atomic<bool> gThreadFired{false};

// The armed countdown is checked first and fails just once: with n = 2, the first call takes it
// from 2 to 1, and the second takes it to 0 and fails. Later calls only add to tSeen. The
// library-thread rule applies on its own, whatever the countdown did.
bool ShouldFail() {
    if (tArmed) {
        ++tSeen;
        if (!tFired && --tCountdown == 0) {
            tFired = true;
            return true;
        }
    }
    if (tLibraryThread && gFailLibrary.load(std::memory_order_relaxed)) {
        gRefused.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// A zero-byte request becomes one byte, so malloc's possible null for zero is never mistaken for a
// failure.
void *Allocate(std::size_t bytes) { return ShouldFail() ? nullptr : std::malloc(bytes ? bytes : 1); }

void *AllocateAligned(std::size_t bytes, std::align_val_t align) {
    if (ShouldFail()) return nullptr;
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc needs a size that is a multiple of the alignment: 10 bytes at 16 rounds to 16,
    // and 0 bytes becomes one unit of the alignment.
    const std::size_t rounded = (bytes + a - 1) / a * a;
    return std::aligned_alloc(a, rounded ? rounded : a);
}

// Installed once, before main: the seams ask these for the platform
// layer's own allocations and threads.
struct Seams {
    // Runs during static initialisation, so the hooks are in place before any test creates a
    // client.
    Seams() {
        tgt::SetAllocFailureHook([](std::size_t) { return ShouldFail(); });
        tgt::SetTaskThreadStartHook([] { tLibraryThread = true; });
        // A compare-and-swap loop keeps concurrent creations from sharing one countdown step.
        // Below 0 nothing fails, and 0 fails every creation without changing. With n = 2, the
        // first creation goes 2 to 1 and succeeds, and the second goes 1 to -1 and fails.
        tgt::SetThreadCreateFailureHook([] {
            long n = gThreadCountdown.load();
            for (;;) {
                if (n < 0) return false;
                if (n == 0) break;
                if (gThreadCountdown.compare_exchange_weak(n, n == 1 ? -1 : n - 1)) {
                    if (n > 1) return false;
                    break;
                }
            }
            gThreadFired.store(true);
            return true;
        });
    }
} gSeams;

}  // namespace

// The throwing forms turn a refused allocation into std::bad_alloc; the nothrow forms below return
// null instead.
void *operator new(std::size_t bytes) {
    if (void *p = Allocate(bytes)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t bytes) {
    if (void *p = Allocate(bytes)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept { return Allocate(bytes); }
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept { return Allocate(bytes); }
void *operator new(std::size_t bytes, std::align_val_t align) {
    if (void *p = AllocateAligned(bytes, align)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t bytes, std::align_val_t align) {
    if (void *p = AllocateAligned(bytes, align)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t &) noexcept {
    return AllocateAligned(bytes, align);
}
void *operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t &) noexcept {
    return AllocateAligned(bytes, align);
}
// Every form frees with std::free, because each allocation above came from malloc or
// aligned_alloc.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace faults {

// An n of zero or less leaves the plan disarmed, so Fired stays false.
FailNthAllocation::FailNthAllocation(long n) {
    tSeen = 0;
    tFired = false;
    tCountdown = n;
    tArmed = n > 0;
}
// Only disarms: tFired and tSeen keep the outcome of the last plan on this thread.
FailNthAllocation::~FailNthAllocation() { tArmed = false; }
bool FailNthAllocation::Fired() const { return tFired; }
long FailNthAllocation::Seen() const { return tSeen; }

// The count is reset before failing is switched on.
FailLibraryAllocations::FailLibraryAllocations() {
    gRefused.store(0);
    gFailLibrary.store(true);
}
FailLibraryAllocations::~FailLibraryAllocations() { gFailLibrary.store(false); }
long FailLibraryAllocations::Refused() const { return gRefused.load(); }

// Any negative n switches the plan off.
FailThreadCreation::FailThreadCreation(long n) {
    gThreadFired.store(false);
    gThreadCountdown.store(n < 0 ? -1 : n);
}
FailThreadCreation::~FailThreadCreation() { gThreadCountdown.store(-1); }
bool FailThreadCreation::Fired() const { return gThreadFired.load(); }

// Stops at the first attempt whose plan did not fire. A call making 3 allocations fires for n = 1
// to 3, and n = 4 runs it whole, so the result is 3.
long SweepAllocations(const std::function<bool(long n)> &attempt, long limit) {
    long failed = 0;
    for (long n = 1; n <= limit; ++n) {
        if (!attempt(n)) return failed;
        ++failed;
    }
    return failed;
}

// Counts every entry of /proc/self/task except "." and "..". It returns 0 if the directory cannot
// be opened.
int ThreadCount() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

}  // namespace faults
