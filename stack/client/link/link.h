// Client link layer: link records, the per-connection link task with its
// state handlers, and the engine's task stop protocol.
#pragma once

#include <atomic>
#include <functional>

#include "client/config/engine_block.h"
#include "client/link/transport.h"

struct KalvorObject;

i16 eClientDataLinkAlloc(SCLClientParameters *block, i16 *value);
i16 eClientDataLinkFree(SCLClientParameters *block, i16 *value);
i16 eClientLinkTaskCreate(SCLClientParameters *block, u16 connection, i16 *value);
void ClientDataLinkTask(void *link);

i16 eClientLinkStateInit(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateReceiveWait(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateReconnect(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateTestFrame(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateReadApdu(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateDataTransfer(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientLinkStateIdle(SCLClientParameters *block, u16 connection, i16 *value);

// One step of the link task while it has stopped reading to wait for room
// in the update queue: the timers of its receive wait and data-transfer
// step that are due run (t2's acknowledgement, t1 of the I frames sent and
// of the credit, t3's TESTFR act and its t1), with their results (a code
// for a t1 that ran out; LINK_RECONNECT for an unanswered test frame).
// *waitMs: how long the task may wait before the next one falls due.
i16 ClientLinkStalledStep(SCLClientParameters *block, u16 connection, u32 *waitMs, i16 *value);

// Test seam: the longest single wait of a link task (the bound of a missed
// wake-up, 5 s); 0 restores it.
void ClientSetLinkWaitBoundForTest(u32 ms);
// Test seam: runs on a link task right after it has read the clock for a
// step, with the connection and the state the step is about to run; it may
// hold the task there (its tick then grows old). Empty removes it.
using ClientLinkStepHook = std::function<void(u16 connection, u32 state)>;
void ClientSetLinkStepHookForTest(ClientLinkStepHook hook);
// Test seam: how long a link task lingers at most before it closes a
// connection of our own close (50 ms); 0 restores it.
void ClientSetOwnCloseLingerBoundForTest(u32 ms);


// Called by the link layer; built with the decoders and the request scheduler.
// Whoever raises a request flag of a connection, or ends a command wait (so
// held-back requests may go), calls eClientLinkWake so the link task looks at
// once instead of at its next timer.
i16 eClientDecodeAsdu(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientScheduleRequests(SCLClientParameters *block, u16 connection, i16 *value);

// Stop protocol of every engine task: request the stop, wake the task, wait
// (bounded) until it has written "stopped", then release its handle (which
// joins the thread). A task that never answers leaves its handle and returns
// EC_TASK_DELETE, so nothing it uses is released under it.
using ClientWakeFn = void (*)(SCLClientParameters *block, u16 connection);
// Starts an engine task. Its state word says "running" before the thread
// exists, so the thread's own final "stopped" is never overwritten by the
// starter; a failed start leaves it "none".
i16 ClientStartTask(std::atomic_ref<u32> state, u32 *handle, void (*entry)(void *), void *argument, i16 *value);
i16 ClientStopTask(std::atomic_ref<u32> state, u32 *handle, SCLClientParameters *block, u16 connection,
                   ClientWakeFn wake, i16 *value);

// Start and stop of the database tasks (built with the client database).
i16 eClientDataBaseTaskStart(SCLClientParameters *block, i16 *value);
i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *block, i16 *value);
i16 eClientDataBaseTaskStop(SCLClientParameters *block, i16 *value);
i16 eClientDataBaseUpdateCallbackTaskStop(SCLClientParameters *block, i16 *value);
