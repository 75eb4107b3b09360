// The server engine (controlled station): the operations that the stack API
// calls for an object of the server role. Every operation returns an i16
// error code (0 = success) and writes its error value through its last
// argument on failure.
//
// Threads of a server object and what each owns:
//   - the API caller's thread: create, load, reload, free and debug options
//     (serialised by the API's life-cycle lock; tables are built and freed
//     only while no engine task runs), and KalvorUpdate (writes points,
//     queues events);
//   - the accept task (listen mode) or connect task (dial-out): hands a new
//     socket to a connection (link/accept_task.cpp, link/dial_out.cpp);
//   - one link task per connection (link/link_task.cpp): owns the connected
//     socket and is the only sender on it; receives, decodes and answers
//     requests (application callbacks run here), runs the transmit scheduler
//     (the only consumer of its connection's event rings), and puts events
//     back and drops responses when its connection goes down;
//   - the timer task: pulse-command terminations, cyclic and background
//     scans, the clock-synchronisation watchdog; it sleeps until the next
//     of them falls due unless woken (a pulse armed or released, a
//     connection starting data transfer, a clock synchronisation, a stop)
//     through the block's sTimerWake, whose mutex is taken after the
//     database mutex, never before it; it also guards each connection's
//     clock watchdog (due tick and clock-invalid mark, written together by
//     a clock synchronisation and judged together by the timer task). It
//     reads no link record the accept or connect task writes (a pulse's
//     slot carries its connection's address), is stopped after the link
//     tasks and ends every pulse still running before it ends.
//
// Shared state and its guard:
//   - the point database (values, quality, time tags, select marks, due
//     ticks) and the deferred pulse commands: the block's sDatabaseMutex; a
//     check of a select mark or a pulse slot and the claim it allows are
//     one step under it;
//   - the two event rings of a connection and their queues of long answers
//     (interrogations, directories): that connection's
//     ServerEventBuffer::mutex. Lock order database -> ring: a producer may
//     queue while it holds the database mutex, never the other way round.
//     KalvorUpdate does: it queues the events of the points it wrote before
//     letting the database go, so the events of one point reach a ring in
//     the order of its values; a read's refresh too, its reply and the
//     reader's own events behind it in one hold of the reader's ring
//     (eServerQueueReply). A long answer's objects are read under the
//     database mutex as its frames are built, with no ring mutex held;
//   - per connection, the send mutex in its link record keeps each frame
//     whole on the wire; the sequence numbers, credit and timer ticks belong
//     to the link task (the only sender once a connection is handed over);
//     link and socket states, the link-up flag and the flags the timer task
//     reads or writes are atomics;
//   - the configuration copy: read-only while the engine runs, except the
//     debug option bits (an atomic word); task state words are atomics.
// Queuing the first event into an empty ring wakes the connection's link
// task, which otherwise sleeps on its socket until its next timer.
// No lock is held across an application callback, and the only one held
// across a socket call is a connection's send mutex, for the send of one
// frame (bounded by t1). A handler copies what it needs under the lock, calls back unlocked, then
// queues its answer. Entries leave a ring as copies, so a full ring 1 may
// overwrite its oldest entry while the scheduler builds a frame; ring 0
// holds answers only and never overwrites one.
#pragma once

#include "kalvor/kalvor_records.h"

struct SCLServerParameters;  // the server engine block (server/config/server_block.h)

// Allocates the engine block, copies the object's create record into it.
i16 eServerCreate(KalvorObject *psObject, i16 *pi16ErrorValue);
// State 1: releases the block; states 2 and 4: the loaded tables, then the
// block; other states: APP_ERROR_FREE_FAILED / APP_ERRORVALUE_INVALID_STATE.
// The object's pointer to the block is cleared before the block goes.
i16 eServerFree(KalvorObject *psObject, i16 *pi16ErrorValue);
// The object's engine block as a call on any thread may read it while a free
// on another thread clears it (null once the free has begun releasing it).
// Only a call that entered the engine, or holds the life-cycle lock, may use
// the block; any other may only compare the address (is this thread one of
// the block's own tasks?), never read through it.
SCLServerParameters *ServerBlockOf(const KalvorObject *psObject);

// Checks the server part of a configuration, changing nothing.
i16 eServerCheckConfiguration(const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Copies a checked configuration into the engine's own tables; on failure
// nothing of it remains.
i16 eServerLoadConfiguration(SCLServerParameters *psSCLServerParameters,
                             const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Listen mode: frame buffers, socket tables and listener records.
i16 eServerPhyInit(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Link block and one link record per connection.
i16 eServerDataLinkAllocate(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerDataLinkFree(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyFree(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Point database, event buffers, file-transfer records, configuration copies.
i16 eServerFreeDatabase(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);

i16 eServerLayersStart(KalvorObject *psObject, i16 *pi16ErrorValue);
i16 eServerLayersStop(KalvorObject *psObject, i16 *pi16ErrorValue);

// Stores the debug option bits in the configuration copy; refused while no
// configuration is loaded.
i16 eServerSetDebugOptions(SCLServerParameters *psSCLServerParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue);
// Stores count points in the database, queuing events when asked.
i16 eServerUpdate(SCLServerParameters *psSCLServerParameters, u8 u8GenerateEvents,
                  const PointAddress *psPointAddress, const PointValue *psPointValue, u16 u16Count,
                  i16 *pi16ErrorValue);

// What the life cycle reads of the block besides the operations above.
// True while a configuration copy exists.
bool eServerHasConfiguration(const SCLServerParameters *psSCLServerParameters);
// The configuration copy says the server listens (direction 0).
bool eServerIsListenMode(const SCLServerParameters *psSCLServerParameters);
// Sets the table pointers, socket tables, buffers, task handles and task
// state words to empty before a reload builds them again.
void eServerResetTables(SCLServerParameters *psSCLServerParameters);
// Ends the waits of API calls in flight (stop, reload, free), and lets them
// happen again.
void eServerEndWaits(SCLServerParameters *psSCLServerParameters);
void eServerResumeWaits(SCLServerParameters *psSCLServerParameters);
