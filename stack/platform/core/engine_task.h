// Start and stop of the engines' tasks through their state words. Internal
// to the library: both engines run every task of theirs this way.
//
// A task's state word is read and written as an atomic by the starter, the
// task and the stopper: the starter writes "started" before the thread
// exists (so the task's own final "stopped" is never overwritten by it), the
// stopper writes "stop requested", the task writes "stopped" as its last act.
// A task may note in between that it runs (the server's link tasks write 2),
// but only by exchanging "started" for it, so a stop request is never lost.
#pragma once

#include <atomic>

#include "kalvor/kalvor_types.h"

namespace tgt::task {

inline constexpr u32 kNone = 0;
inline constexpr u32 kStopRequested = 1;
inline constexpr u32 kStopped = 3;
inline constexpr u32 kStarted = 4;

// Creates the task (priority and stack size as the engines give them
// everywhere). On failure the state word is "none" again.
i16 Start(std::atomic_ref<u32> state, u32 *handle, void (*entry)(void *), void *argument, i16 *value);

// Wakes the task's current or next wait.
using Wake = void (*)(void *context);

// Requests the stop (unless the task has ended on its own meanwhile), wakes
// the task (again each millisecond) and waits until it wrote "stopped", then
// releases its handle, which joins the thread. A
// task that does not end within boundMs keeps its handle: EC_TASK_DELETE with
// EV_SOCKET_SELECT_TIMEOUT, so nothing it uses may be released. A task never
// started (or already joined) is a success.
i16 Stop(std::atomic_ref<u32> state, u32 *handle, Wake wake, void *context, u32 boundMs, i16 *value);

}  // namespace tgt::task
