// Test seams of the platform core. Not exported: tests link the library's
// objects statically and replace these hooks to fail allocations, record
// clock changes instead of making them and move the tick count without
// sleeping. Every setter is thread-safe; passing an empty function restores
// the real behaviour.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <utility>

#include "kalvor/kalvor_types.h"

namespace tgt {

// Asked before every TgtAllocMem and TgtReAllocMem with the byte count
// requested; returning true makes that allocation fail as if memory ran out.
using AllocFailureHook = std::function<bool(std::size_t bytes)>;
void SetAllocFailureHook(AllocFailureHook hook);

// Replaces the system call that sets the clock. Gets the wall-clock time to
// set and returns 0 or an errno.
using ClockSetter = std::function<int(const struct timespec &)>;
void SetClockSetter(ClockSetter setter);

// Replaces the source of TgtGetTickCount (milliseconds).
using TickSource = std::function<u32()>;
void SetTickSource(TickSource source);
// Adds ms to every tick count from now on (on top of the source); lock-free,
// so a test can jump over a protocol time-out while the engine runs.
void AdvanceTickCount(u32 ms);
void ResetTickOffset();

// Replaces the wall clock that TgtGetTime reads.
using RealTimeSource = std::function<struct timespec()>;
void SetRealTimeSource(RealTimeSource source);

// How long TgtDestroyTask waits for a task's thread to return before it lets
// the thread run on detached.
void SetTaskJoinTimeout(u32 ms);

// Asked before every thread the layer creates; returning true makes that
// creation fail as if the system could make no more threads (EAGAIN).
using ThreadCreateFailureHook = std::function<bool()>;
void SetThreadCreateFailureHook(ThreadCreateFailureHook hook);

// Called on each new task's own thread before its entry runs: a test marks
// the library's threads (to fail their allocations, say).
using TaskThreadStartHook = std::function<void()>;
void SetTaskThreadStartHook(TaskThreadStartHook hook);

// Called by an engine task's stop between its read of the task's state word
// and its stop request, with the address of the task's handle: a test holds
// the stopper there while the task ends on its own.
using TaskStopHook = std::function<void(const u32 *handle)>;
void SetTaskStopHook(TaskStopHook hook);

// Prefix of the system-wide names of named semaphores (a POSIX shared-memory
// name starting with '/'). Tests give each process its own prefix so that
// parallel runs never meet.
void SetSemaphoreNamespace(const char *prefix);
// Starts the process's count of named semaphores (and so their letters)
// afresh, so each test sees the lifetime limit from the start.
void ResetNamedSemaphoreCount();

// Installs a hook for the lifetime of a scope.
class ScopedAllocFailureHook {
public:
    explicit ScopedAllocFailureHook(AllocFailureHook hook) { SetAllocFailureHook(std::move(hook)); }
    ~ScopedAllocFailureHook() { SetAllocFailureHook(nullptr); }
    ScopedAllocFailureHook(const ScopedAllocFailureHook &) = delete;
    ScopedAllocFailureHook &operator=(const ScopedAllocFailureHook &) = delete;
};

}  // namespace tgt

// ---------------------------------------------------------------------------
// Socket calls of the engines' streams (platform/socket/engine_stream.h).
namespace tgt {

// The calls a test can fail: every poll of a stream wait, recv, send and
// accept.
enum class SocketCall { kPoll, kReceive, kSend, kAccept };
// Asked before each such call with its kind, on the calling thread;
// returning an errno makes that call fail with it as if the system had
// (nothing else happens), 0 lets the call be made. A plain function, so an
// unset seam costs one atomic load and a set one allocates nothing; null
// removes it.
using SocketCallFailureHook = int (*)(SocketCall call);
void SetSocketCallFailureHook(SocketCallFailureHook hook);

}  // namespace tgt
