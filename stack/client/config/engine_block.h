// The client engine block: the root from which every part of the client
// engine reaches its tables.
//
// One index runs through all per-connection tables: server connection i
// (0-based, in the order of the configuration's ClientServerSettings) is
// settings copy i, server record i, link-task state word and handle i,
// command response i, file-transfer record i, link record i, socket i and
// frame area i.
//
// Threads: the tables are built and released only on the thread of a
// life-cycle call while no engine thread of the object runs. While the
// engine runs they keep their size; words that several threads use (task
// state words, link-up flag, clock-invalid mark, debug options, the end of
// waits) are plain words read and written only through std::atomic_ref, so
// the records stay plain and zero-allocated; the command responses and the
// update queue have their own mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kalvor/kalvor_records.h"
#include "client/config/command_response.h"
#include "kalvor/tgt_file.h"

struct ConnectionSocket;   // transport
struct ClientDataLink;     // link records
struct FrameBuffer;        // frame buffers of the transport
struct ClientUpdateQueue;  // update queue
struct ClientCarriedUpdates;  // a reload's waiting updates
struct ClientUpdateRun;       // one run of the update task
struct ClientDialSlot;        // the connect task's look at one connection

// State word of every engine task.
enum TaskState : u32 {
    TASK_NONE = 0,            // not created, or creation in progress
    TASK_STOP_REQUESTED = 1,  // written by the stopper
    TASK_STOPPED = 3,         // written by the task as its last act
    TASK_RUNNING = 4,         // written by the starter once the task exists
};

// The TCP part of the engine, built at start.
struct ClientEthernet {
    u8 u8Initialised;                       // 1 after the TCP layer was set up
    u16 u16SocketCount;                     // entries of psConnectionSocket
    ConnectionSocket *psConnectionSocket;   // one per server connection
    ConnectionSocket *psTCPServerSockParm;  // listening record of listen mode
    int iConnectWakeFd;                     // wakes the connect or accept task; -1 when none
    u8 u8Closing;                           // a stop is under way (atomic_ref): connect nothing more
    // The connect task's tables, one entry per connection: made with the
    // socket table, so the task itself needs no memory.
    ClientDialSlot *psDialSlot;
    u16 *pu16DialWaiting;                   // connections whose connect is pending, this pass
    u8 *pu8DialReady;                       // of those, the ones whose socket became writable
};

// One per server connection.
struct ClientServerRecord {
    u8 u8CACount;
    u16 au16CA[5];                           // as configured; the first u8CACount are used
    char ai8ServerIPAddress[16];             // listen mode: the peer's address once accepted
    u16 u16ServerPort;                       // listen mode: the peer's port once accepted
    // Listen mode: the slot's link has ended, and the slot answers to no
    // address until a peer takes it again (address lock).
    u8 u8LinkEnded;
    u32 u32ConnectionUp;                      // atomic: 1 from STARTDT con until lost or stopped
    // Changes of u32ConnectionUp made and reported so far, and whether a
    // thread is reporting them (engine block's status lock): the changes are
    // reported in the order they were made, one at a time.
    u32 u32StatusChanges;
    u32 u32StatusReported;
    u8 u8StatusReporting;
    u32 au32PeriodicDueTick[PERIODIC_REQUEST_COUNT];
    u8 u8ClockInvalidMark;                    // atomic: set by the time-tag decoder, cleared by the database task
    u32 u32ClockInvalidTick;                  // atomic
};

struct ClientServerList {
    u16 u16ServerCount;
    ClientServerRecord *psClientServer;
};

// One per configured information object address.
struct ClientObject {
    char ai8ServerIPAddress[16];
    u32 u32TypeId;          // as configured
    u32 u32IOA;
    u32 u32LastCOT;         // cause of the last reported change
    u16 u16Quality;         // QualityFlags
    SETTime sTime;
    u32 u32DataType;        // DataTypeCode
    u32 u32DataSize;
    u8 *pu8Value;           // u32DataSize zeroed octets; null for command types
    u32 u32ControlModel;
    u32 u32SBOTimeout;
    u16 u16CA;
    u16 u16ServerPort;
    u8 u8KPA;
    u8 u8TimeTagInvalid;
    u32 u32TimeTagPresent;
    u16 u16ElapsedTime;
};

struct ClientObjectList {
    u16 u16ObjectCount;
    ClientObject *psClientObject;  // null in auto-generate mode
};

// File transfer with one server connection.
struct ClientFileTransfer {
    u8 u8Busy;
    u32 u32RequestType;
    u32 u32RequestCause;
    u32 u32RequestQualifier;
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u16 u16CA;
    u32 u32Result;
    u16 u16ReceivedFileName;
    u8 u8ReceivedSectionName;
    u32 u32FileLength;
    u32 u32SectionLength;
    u8 u8SegmentLength;
    u8 u8Success;
    u8 u8Done;
    // The file is whole under its name and its acknowledgement is on its
    // way: the caller returns once it went, so that its next request never
    // overtakes it on the wire.
    u8 u8Committed;
    u8 u8FileChecksumOk;
    u8 u8DirectoryComplete;
    u8 u8FileSum;
    u8 u8SectionChecksumOk;
    u8 u8SectionSum;
    u32 u32OctetsReceived;
    u32 u32SectionOctetsReceived;  // of the section being received
    // The transfer's own file, open from file ready until it is renamed to
    // the final name or deleted; closed when the configuration is freed.
    TgtFileRecord sFile;
    char ai8PartPath[272];   // its name while it exists ("" when none): the final name, ".part." and a random tail
    u32 u32LinkLosses;       // losses of the connection so far: a wait begun before one ends with it
    // The directory call waiting on the connection (one at a time): its
    // station, u32LinkLosses when it went, and what its first answer was
    // (u8DirectoryComplete: kDirectory*, 0 while none came; a refusal's
    // result in u32DirectoryResult).
    u8 u8DirectoryWaiting;
    u16 u16DirectoryCA;
    u32 u32DirectoryLosses;
    u32 u32DirectoryResult;
};

// Ends the database task's sleep before its next deadline (stop, a link that
// came up). It lives as long as the block, so a wake is safe from any thread
// whether the task runs or not.
struct ClientTaskWake {
    std::mutex mutex;
    std::condition_variable changed;
    bool bPending = false;  // guarded by mutex
};

struct SCLClientParameters {
    ClientEthernet sClEthernet;
    StackCreateParams sStackCreateParams;
    // Names this block among every one ever created: a callback that a stop
    // let go may still run after its block was freed and another created
    // at the same address (client_callbacks.h).
    u64 u64Serial;
    u32 u32DataBaseTaskState;                // TaskState words, atomic
    u32 *pu32LinkTaskState;                  // one per server connection
    u32 u32ConnectTaskState;
    u32 u32UpdateTaskState;
    u32 sClientDataBaseTaskOperParam;        // task handles: 0 = none
    u32 *psLinkTaskOperParam;                // one per server connection
    u32 sClientDatalinkConnectTaskOperParam;
    u32 sClientDataBaseUpdateCallbackTaskOperParam;
    ClientConfig *psClientConfig;            // the engine's own copy, with its own arrays
    ClientObjectList *psClientObjectList;
    ClientServerList *psClientServerList;
    ClientDataLink *psClientDataLink;
    ClientCommandResponseList *psCommandResponseList;
    ClientFileTransfer *psFileTransfer;      // one per server connection
    FrameBuffer *psFrameBuffer;
    ClientUpdateQueue *psUpdateQueue;
    // What a reload took over from the configuration it freed while its
    // queue still held updates: the next configuration loaded takes them
    // over first (the API's life cycle keeps it).
    ClientCarriedUpdates *psCarriedUpdates;
    // The update task's run while it runs, and the last run a stop let go
    // inside the update callback until a later start finds it ended (see
    // data/update_run.h); a reference each, changed by the life cycle only.
    ClientUpdateRun *psUpdateRun;
    ClientUpdateRun *psLingeringUpdateRun;
    // Set while a stop, reload or free ends the waits of API calls: a
    // command or file wait that sees it returns at once.
    u32 u32WaitsEnded;  // atomic
    ClientTaskWake sDataBaseTaskWake;
    // Guards the address and port of every server record: in listen mode the
    // accept task writes them while a command thread may be looking a
    // connection up by them. Held for a copy or a scan, nothing else.
    mutable std::mutex sServerAddressMutex;
    // Guards the link-up flags' changes and their reporting (ClientServerRecord).
    std::mutex sStatusMutex;
    // Held by the database task while it raises a connection's periodic
    // requests, and by a link task as it counts a start of data transfer,
    // so no request that fell due before the start goes after its start-up
    // requests.
    std::mutex sPeriodicMutex;
};

// The address and port a connection's server is known by (in listen mode
// the server that connected), copied under the address lock; address16 gets
// 16 octets ending in a zero.
void ClientServerAddress(const SCLClientParameters *psSCLClientParameters, u16 u16Connection, char *address16,
                         u16 *pu16Port);
// Listen mode: the accept task names the slot by the server that connected.
void ClientServerSetAddress(SCLClientParameters *psSCLClientParameters, u16 u16Connection, const char *address16,
                            u16 u16Port);
// Listen mode: the slot's link has ended; its record keeps the address for
// the reports, but no lookup finds it until a server takes the slot again.
void ClientServerLinkEnded(SCLClientParameters *psSCLClientParameters, u16 u16Connection);
// Index of the server connection with the address's port and IP text: of
// those that match (a listening client's ended slots aside), the first whose
// link is up, else the first; -1 when none does (scanned under the address
// lock). A server that dials a listening client again may take another slot
// while its old one is still ending: requests reach it where it is up.
i32 ClientFindServerConnection(const SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress);

// Creates the engine block of a client object (state 1).
i16 eClientCreate(KalvorObject *psObject, i16 *pi16ErrorValue);
// Releases the engine block by the object's state (1: the block; 2, 4: the
// loaded configuration, then the block).
i16 eClientFree(KalvorObject *psObject, i16 *pi16ErrorValue);

// Checks a configuration without changing anything.
i16 eClientCheckConfiguration(const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Builds the loaded tables from a checked configuration; on failure no table
// remains.
i16 eClientLoadConfiguration(SCLClientParameters *psSCLClientParameters,
                             const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Gives every point its data type, size and value buffer.
i16 eClientAllocObjectValues(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
// Releases every loaded table; safe on partly or wholly absent tables.
i16 eClientFreeConfiguration(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
// Stores new debug option bits in the configuration copy.
i16 eClientSetDebugOptions(SCLClientParameters *psSCLClientParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue);
// The debug option bits in force (read from any thread).
u32 ClientDebugOptions(const SCLClientParameters *psSCLClientParameters);

// Start and stop of the engine's layers and tasks (transport, link, database).
i16 eClientStart(KalvorObject *psObject, i16 *pi16ErrorValue);
i16 eClientStop(KalvorObject *psObject, i16 *pi16ErrorValue);
// Releases what a start left behind (link records, frame buffers, sockets)
// when no stop did, leaving psClientDataLink, psFrameBuffer and sClEthernet
// empty; called while the configuration is freed.
void eClientFreeStartTables(SCLClientParameters *psSCLClientParameters);

// Ends every command and file wait in progress (they return at once), and
// lets waits happen again.
void eClientEndWaits(SCLClientParameters *psSCLClientParameters);
void eClientResumeWaits(SCLClientParameters *psSCLClientParameters);
