// The server engine block: the root from which every part of the server
// engine reaches its tables. Threads and locks: see server/server_engine.h.
//
// One index runs through all per-connection tables: connection i (0-based,
// in the order of the configuration's ServerConnectionSettings) is settings
// copy i, event buffer i, file-transfer record i, link-task state word and
// handle i, link record i, socket i and frame area i.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kalvor/kalvor_records.h"
#include "server/command/deferred_command.h"

struct ServerEventBuffer;    // event rings of one connection
struct ServerPointDatabase;  // the points
struct ServerFileTransfer;   // file transfer of one connection
struct ServerDataLink;       // link records
struct FrameBuffer;          // frame buffers of the transport
struct ConnectionSocket;     // socket and listener records of the transport

// State word of every engine task (read and written as atomics).
enum ServerTaskState : u32 {
    SERVER_TASK_NONE = 0,
    SERVER_TASK_STOP_REQUESTED = 1,
    SERVER_TASK_LINK_RUNNING = 2,   // written by a link task once it runs
    SERVER_TASK_STOPPED = 3,        // written by the task as its last act
    SERVER_TASK_CREATED = 4,        // written by the starter once the task exists
};

struct SCLServerParameters {
    u16 u16NewLinkConnection;                     // connection handed to a link task being created
    ServerDeferredCommand asActiveDeferred[kServerDeferredSlots];   // pulses running
    u16 u16ActiveIndex;                           // slot the next moved command takes
    ServerDeferredCommand asPendingDeferred[kServerDeferredSlots];  // ring of scheduled pulses
    u16 u16PendingHead;
    u16 u16PendingTail;
    u16 u16PendingCount;                          // slots of the ring in use (all 20 may be)
    u16 u16EventBufferCount;                      // = connections
    ServerEventBuffer **ppsEventBuffer;           // one per connection
    u16 u16SocketRecordCount;                     // 1 in dial-out mode
    ConnectionSocket *psSocketTable;              // one per connection
    ConnectionSocket *psPrimaryListeners;         // listen mode: one per connection
    ConnectionSocket *psRedundantListeners;       // listen mode: one per connection
    u32 u32TimerTaskState;                        // ServerTaskState
    u32 *pu32LinkTaskState;                       // one per connection
    u32 u32AcceptTaskState;                       // accept (listen) or connect (dial-out) task
    u32 u32TimerTaskHandle;                       // task handles: 0 = none
    u32 *pu32LinkTaskHandle;                      // one per connection
    u32 u32AcceptTaskHandle;
    ServerConfig *psServerConfig;                 // the engine's copy, with its own arrays
    StackCreateParams sStackCreateParams;         // copy of the create record
    ServerPointDatabase *psPointDatabase;
    ServerFileTransfer *psFileTransfer;           // one per connection
    ServerDataLink *psServerDataLink;
    FrameBuffer *psFrameBuffer;

    // The point database (values, quality, time tags, select marks, due
    // ticks) and the deferred-command tables. Taken before a ring mutex.
    std::mutex sDatabaseMutex;

    // Wakes the timer task, which otherwise sleeps until its next due time:
    // a pulse armed or released, a connection's periodic sending switched on (scan at
    // once), a stop. Lives as long as the block. Taken after the database
    // mutex, never before it.
    struct TimerWake {
        std::mutex mutex;
        std::condition_variable changed;
        bool bPending = false;  // guarded by mutex
        bool bScanNow = false;  // guarded by mutex
    } sTimerWake;

    // Transport: wakes the accept or connect task (-1 when none), and the
    // mark of a stop under way (atomic_ref): nothing is taken any more.
    int iPhyWakeFd = -1;
    u8 u8PhyClosing = 0;
};

// The debug option bits in force (read from any thread).
u32 ServerDebugOptions(const SCLServerParameters *psSCLServerParameters);
