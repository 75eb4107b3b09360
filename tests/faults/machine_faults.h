// The machine failing under the library: allocations and thread creation
// that fail on demand, for the tests of this folder only.
//
// This folder's program replaces the global operator new (every form) and
// installs the platform layer's allocation and thread seams, so one plan
// covers `new`, `make_shared`, container growth, std::thread's state and
// TgtAllocMem / TgtReAllocMem alike. Nothing fails unless a plan is armed.
//
//   {
//       faults::FailNthAllocation fail(n);       // on this thread only
//       code = KalvorStart(object, &value);
//       reached = fail.Fired();
//   }
//   {
//       faults::FailLibraryAllocations fail;     // on every library task
//       ... data flows, links must fall and come back ...
//   }
#pragma once

#include <cstdint>
#include <functional>

namespace faults {

// The nth allocation made on the arming thread from now on (1 = the next)
// fails, and only that one; the destructor disarms.
class FailNthAllocation {
public:
    explicit FailNthAllocation(long n);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation &) = delete;
    FailNthAllocation &operator=(const FailNthAllocation &) = delete;

    // True once the nth allocation was reached (and failed).
    bool Fired() const;
    // Allocations the arming thread made since arming.
    long Seen() const;
};

// Every allocation made on a thread the library started as a task fails
// while this lives (threads that existed before it too, from their next
// allocation). The test's own threads and peers allocate as usual.
class FailLibraryAllocations {
public:
    FailLibraryAllocations();
    ~FailLibraryAllocations();
    FailLibraryAllocations(const FailLibraryAllocations &) = delete;
    FailLibraryAllocations &operator=(const FailLibraryAllocations &) = delete;

    // Allocations refused so far.
    long Refused() const;
};

// Thread creation in the platform layer fails: the nth creation from now
// (1 = the next) or, with n = 0, every one while this lives.
class FailThreadCreation {
public:
    explicit FailThreadCreation(long n = 0);
    ~FailThreadCreation();
    FailThreadCreation(const FailThreadCreation &) = delete;
    FailThreadCreation &operator=(const FailThreadCreation &) = delete;

    bool Fired() const;
};

// Runs attempt(n) for n = 1, 2, ... with the nth allocation of the arming
// thread failing, until a run reaches no nth allocation (the call ran
// whole); returns the number of runs that had one fail. attempt arms the
// plan itself (with FailNthAllocation) around the call it sweeps and
// returns whether the plan fired. Stops at limit runs.
long SweepAllocations(const std::function<bool(long n)> &attempt, long limit = 5000);

// Threads of the process now (from /proc/self/task).
int ThreadCount();

}  // namespace faults
