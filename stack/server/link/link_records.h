// Server link records: one ServerKalvorDataLink per connection in the link
// block ServerDataLink, the reset of a record, and the engine's two
// notifications to the application (debug record and connection status).
// Threads and locks: see link_task.cpp.
#pragma once

#include <atomic>
#include <mutex>

#include "kalvor/kalvor_records.h"
#include "protocol/apci.h"
#include "server/link/deferred_frames.h"

struct SCLServerParameters;
struct ServerEventGroup;

// States of a connection's link (the link task's steps).
enum ServerLinkState : u32 {
    SERVER_LINK_NONE = 0,
    SERVER_LINK_IDLE = 1,      // no connection to serve
    SERVER_LINK_RECEIVE = 2,   // handed over, or between transmit cycles
    SERVER_LINK_CLOSE = 3,     // a step failed: the connection is closed
    SERVER_LINK_TEST = 4,      // the idle time-out passed
    SERVER_LINK_TRANSMIT = 6,  // timer checks and at most one ASDU
};

// One connection's link. Fields without a note belong to the connection's
// link task; once a connection is handed over that task is also the only
// sender on it, so the sequence numbers, the credit and the timer ticks need
// no lock. The atomics are read or written by other threads as noted.
struct ServerKalvorDataLink {
    std::atomic<u32> u32LinkUp;              // 1 = "up" was the last status reported (also the stopper)
    std::atomic<u32> u32LinkState;           // ServerLinkState (the accept or connect task hands over with RECEIVE)
    u8 u8TestFrameActive;                    // TESTFR act sent, no frame received since
    u32 u32ReceiveTimeout;                   // ms: t3, or t1 while a TESTFR act is outstanding
    u32 u32LastReceiveTick;                  // start of the current idle period
    std::atomic<u8> u8DataTransferStarted;   // between STARTDT act and STOPDT act, close or loss
    u16 u16SendSequenceNo;                   // V(S), written by the send
    u16 u16ReceiveSequenceNo;                // V(R)
    u8 u8EndOfInitPending;                   // end of initialisation owed at the next STARTDT act
    u8 u8EndOfInitDue;                       // STARTDT act came: the owed ends go out before any data
    u8 u8EndOfInitNext;                      // index of the next common address to report
    u32 u32T1StartTick;                      // t1 of the oldest unacknowledged I frame
    i16 i16SendCredit;                       // k less the I frames sent and not acknowledged
    u16 u16AckSequenceNo;                    // last N(R) accepted from the peer
    u32 u32CreditTick;                       // last transmit cycle with credit left
    std::atomic<u32> u32ClockSyncDueTick;    // clock-synchronisation watchdog (written under sTimerWake's mutex)
    std::atomic<u8> u8CyclicEnabled;         // read by the timer task's scans
    std::atomic<u8> u8ClockInvalid;          // set by the watchdog (written under sTimerWake's mutex)
    u8 u8MaxObjects;                         // transmit scheduler
    u8 u8IdleHold;                           // 1: entering the receive state keeps the idle period
    u32 u32FirstUnackedRxTick;               // t2 of the oldest I frame not yet acknowledged by us
    u32 u32LastSFrameTick;                   // last S frame sent
    u8 u8T1Restart;                          // 1 = no I frame sent waits for its acknowledgement
    u8 u8T2Restart;                          // 1 = no I frame received waits for our acknowledgement
    u16 u16UnackedRxCount;                   // I frames received since our last acknowledgement
    u16 u16LocalPort;                        // listen mode: port of the listener that accepted
    char ai8LocalIPAddress[16];              // listen mode: its address text

    // Implementation.
    std::mutex sSendMutex;                   // keeps each frame whole on the wire
    apci::ApduReceiver *psReceiver = nullptr;  // byte stream -> APDUs (link task)
    int iWakeFd = -1;                        // wakes the link task's wait (any thread)
    std::atomic<u32> u32IFramesSent{0};      // I frames that left on this connection
    // Link task: I frames of one transmit cycle, stamped and counted as
    // they are built, leave together in one write (ServerSendBatchFlush).
    u8 u8Batching = 0;
    u16 u16BatchLength = 0;
    u8 au8Batch[16 * 255];
    ServerEventGroup *psTransmitGroups = nullptr;  // the groups of one cycle (kServerBatchFrames)
    u8 u8SentInCycle = 0;                    // the last transmit step sent an I frame
    u8 u8PartialTiming = 0;                  // a begun APDU is waited for since u32PartialSinceTick
    u32 u32PartialSinceTick = 0;
    u32 u32ConnectionsEnded = 0;             // link task: counts the ends of connections
    // General reset taken: only answers go and no request is taken any
    // more; the connection closes once ring 0 has gone out and the client
    // has acknowledged every frame.
    u8 u8CloseAfterResponses = 0;
    u8 u8HandBack = 0;                       // link task: shut down in this step, freed at its end
    // STOPDT act taken, its con not sent yet: no request is taken any more
    // (I frames are dropped as outside data transfer), only the answers owed
    // to the requests taken before it go, and the con follows once they have
    // all gone and every I frame sent is acknowledged.
    std::atomic<u8> u8StopDtPending{0};
    // Link task: I frames received but not taken, for want of room for
    // their answers, and every one after them, in order (V(R) counts only
    // the frames taken). Those still waiting when a STOPDT act comes are
    // never taken: the con drops them.
    slink::DeferredFrames sDeferred;
    SCLServerParameters *psBlock = nullptr;  // link task argument
    u16 u16Connection = 0;
};

struct ServerDataLink {
    u16 u16NoofConnection;
    ServerKalvorDataLink *psKalvorDataLink;  // u16NoofConnection records
};

// The reset of a link record (task start and exit, close, loss, reset of
// process): link flags off, sequence numbers 0, credit k, timers idle. The
// link state, the end-of-initialisation flag and the link-up flag are left
// to the caller.
void ServerLinkRecordReset(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// Debug callback with the record stamped with the local time; 0 when no
// callback is installed. Callers do not let its result end a connection.
i16 eServerDebugMessage(SCLServerParameters *psSCLServerParameters, DebugRecord *psDebugRecord,
                        i16 *pi16ErrorValue);
// An error record for the debug callback, when the error option is on: the
// code, the value and a text made from the format. Called with no lock held
// (the callback is the application's).
void ServerReportError(SCLServerParameters *psSCLServerParameters, i16 i16ErrorCode, i16 i16ErrorValue,
                       const char *pcFormat, ...) __attribute__((format(printf, 4, 5)));
// Server status callback for a connection (1 data transfer started, 0
// stopped or lost); 0 when no callback is installed.
i16 eServerStatusNotify(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u32 u32Status,
                        i16 *pi16ErrorValue);
// Reports the connection down once if "up" was the last report.
void ServerReportLinkDown(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// The record's address fields: listen mode the listener that accepted,
// dial-out the client's configured address and port.
void ServerDebugAddress(SCLServerParameters *psSCLServerParameters, u16 u16Connection, DebugRecord *psDebugRecord);

// True on the link task of this record (set by the task as it starts).
bool ServerOnLinkTask(const ServerKalvorDataLink &sLink);
void ServerSetOnLinkTask(const ServerKalvorDataLink *psLink);
// Every task of a server object marks its thread with the object's block
// while it runs (null as it ends), so that a life-cycle call made from one
// of its callbacks can be told apart: that task cannot wait for itself.
void ServerSetTaskBlock(const SCLServerParameters *psSCLServerParameters);
bool ServerOnOwnTask(const SCLServerParameters *psSCLServerParameters);

// Any thread: makes the connection's link task look at once (events queued,
// a connection handed over, a stop requested). Does nothing while the
// connection has no link record.
void eServerLinkWake(SCLServerParameters *psSCLServerParameters, u16 u16Connection);
