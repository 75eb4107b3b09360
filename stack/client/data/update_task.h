// The update task of a client object: takes what the link tasks put into
// the update queue and hands it to the point database, which reports
// through the application's update callback. This is the data layer's main
// file (data/: decode dispatch, update queue, update task, point database).
//
// Threads and locks of the layer: the decode dispatch runs on the link tasks
// (several at once) and writes only the update queue (its mutex) and the
// response mailboxes; the point database has one lock per object (see
// database.h), taken by the update task and by API readers for one point.
// The queue's lock and the database lock are never held together.
//
// The update task: one update task per client object, the only consumer
// of the update queue and the only caller of the update callback. It waits
// on the queue's condition variable while the ring is empty (woken by the
// first put and by its stop, which the wait's condition holds, so a stop
// that comes just before the wait ends it too); while entries keep coming it naps between
// passes, up to 0.2 ms (woken early once three quarters of the ring are
// filled). Each pass takes every waiting item in one step under the queue's
// lock, without copying them, decodes the ASDUs among them and hands the
// objects to the point database in order, with no lock held across a
// callback. Producers are the link tasks and any thread that reports a lost
// connection. The task's state word is written by its starter and stopper
// and by the task as its last act (unless a stop let it go). Its thread
// counts as running the object's callbacks for its whole life
// (client/client_callbacks.h), so a start, stop, reload or free of the same
// object made from the update callback is refused at once.
//
// A stop never waits for the update callback: a task inside it is let go
// (data/update_run.h) and the stop returns; the task leaves once the
// callback returns, touching nothing of the object. Each run has a record
// of its own (ClientUpdateRun) that the task and the block both hold.
#pragma once

#include <cstddef>
#include <functional>

#include "client/data/database.h"
#include "client/config/engine_block.h"
#include "client/data/update_queue.h"

struct ClientUpdateRun;

// Body of the update task; the argument is its run (ClientUpdateRun).
void ClientDataBaseUpdateCallbackTask(void *pvRun);

// A start while a run that a stop let go is still inside the callback
// starts at once; its task takes nothing before that one has left.
i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
// Returns as soon as the task has left, or at once when it is inside the
// update callback (it is let go; the update it was given counts as
// delivered and what comes after it waits for the next start).
i16 eClientDataBaseUpdateCallbackTaskStop(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
// The block is going: drops its references on the runs.
void ClientUpdateRunsRelease(SCLClientParameters *psSCLClientParameters);

// What the passes of the update task work with: the point index, built
// once per run so a pass allocates nothing, and the run of the task (null
// for a pass made off the task).
struct ClientUpdateDelivery {
    ClientPointIndex index;
    bool bIndexed = false;
    ClientUpdateRun *psRun = nullptr;
};

// A stop of the update task has been requested: nothing more is handed to
// the application.
bool ClientUpdateTaskStopRequested(const SCLClientParameters *psSCLClientParameters);

// Test seams. The idle bound is the longest wait of the task for its first
// entry (the bound of a missed wake-up, 5 s); 0 restores it. The step hook
// runs on the update task between its look at the stop request and its wait
// for entries, and on the stopper once it has asked the task to stop, before
// it waits for the task to end; it may hold either there. It runs too on a
// task that was let go as its last step (with a null block: the object may
// be gone). Empty removes it.
enum class ClientUpdateStep { kBeforeWait, kStopAsked, kLetGoEnded };
using ClientUpdateStepHook = std::function<void(SCLClientParameters *psSCLClientParameters, ClientUpdateStep step)>;
void ClientSetUpdateIdleBoundForTest(u32 u32Ms);
void ClientSetUpdateStepHookForTest(ClientUpdateStepHook hook);

// Prepares a delivery for the block's current point list and queue.
void ClientUpdateDeliveryPrepare(SCLClientParameters *psSCLClientParameters, ClientUpdateDelivery *psDelivery);

// One pass: waits up to u32WaitMs for entries, takes every waiting entry and
// handles them in order. Once a stop is requested nothing more is taken or
// handed over: what is queued then, and what is left of a batch already
// taken (the item the stop interrupted included), waits in the queue for
// the next start. Returns the number handled. A task let go meanwhile
// (psDelivery->psRun->bLetGo) returns at once, touching nothing.
std::size_t ClientUpdateDeliverPass(SCLClientParameters *psSCLClientParameters, ClientUpdateDelivery *psDelivery,
                                    u32 u32WaitMs);
