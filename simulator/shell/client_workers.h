// The worker threads of each client (a command window starts one per
// command it sends). They are counted per slot so that deleting a client,
// or ending the program, waits for them after the library has ended their
// waits: no worker outlives the client it works for.
//
// A worker never touches a widget and never waits for the GUI thread; it
// hands its result over with PostToClient and the generation it was given.
#ifndef TESSIVAR_SHELL_CLIENT_WORKERS_H
#define TESSIVAR_SHELL_CLIENT_WORKERS_H

#include <functional>

namespace tessivar {

// Runs `body` on a new thread counted as a worker of the slot (GUI thread).
// An error the body throws is shown through the desktop service.
void StartClientWorker(int slot, std::function<void()> body);

// Waits until every worker of the slot has ended (GUI thread). Call it once
// the slot's library object is stopped or freed, which ends the library
// calls the workers wait in.
void JoinClientWorkers(int slot);

// Workers of the slot that have not ended yet (GUI thread).
int RunningClientWorkers(int slot);

}  // namespace tessivar

#endif
