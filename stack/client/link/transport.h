// Client TCP transport: the per-connection socket, frame and link records,
// sending and receiving APDUs, the connect task, and the two notifications
// (debug and connection status) of the client engine.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/socket/connection_records.h"
#include "protocol/apci.h"
#include "kalvor/kalvor_types.h"
#include "kalvor/tgt_core.h"
#include "platform/core/tick_span.h"

struct SCLClientParameters;
struct DebugRecord;
struct ClientUpdateStage;

static_assert(kFrameOctets == apci::kMaxApdu, "a frame area holds one whole APDU");

enum ClientLinkState : u32 {
    LINK_INIT = 0,
    LINK_RECEIVE_WAIT = 1,
    LINK_RECONNECT = 2,
    LINK_TEST_FRAME = 3,
    LINK_READ_APDU = 4,
    LINK_DATA_TRANSFER = 5,
    LINK_IDLE = 6,
};

// Per-connection link record. Fields marked "send mutex" are read and written
// only with the connection's send mutex held; the atomics are shared as single
// words between the link task, the database task and application threads.
// Where the connection event of a loss reported off the link task stands.
enum ClientLossEvent : u8 {
    LOSS_EVENT_NONE = 0,     // the link task runs; nothing owed
    LOSS_EVENT_OWED = 1,     // the link task puts it once it has put what it holds
    LOSS_EVENT_NO_TASK = 2,  // no link task runs: the reporter puts it
};

//
// The connection's mode (its settings' word), u8DataTransferStarted,
// u8StartPending and u8StopPending change together under the send mutex:
// a switch of mode, the link's start and a STARTDT or STOPDT con each
// decide there what goes next (an act, or nothing) and send it in the same
// hold, so the link ends in the mode asked last.
struct KalvorDataLink {
    TgtSemaphoreRecord sLinkSemaphore;
    std::atomic<u32> u32LinkState;
    u16 u16SendSequenceNo;             // send mutex
    u16 u16ReceiveSequenceNo;          // send mutex
    std::atomic<u8> u8DataTransferStarted;
    std::atomic<u8> u8IdleMark;
    u32 u32LastTrafficTick;            // link task
    u32 u32IdleTimeout;                // link task
    std::atomic<u8> u8TestFrameOutstanding;
    std::atomic<i16> i16SendCredit;    // written under the send mutex
    u16 u16LastAckReceived;            // send mutex
    u8 u8T1Restart;                    // send mutex: 1 = no I-frame unacknowledged
    // Written under the send mutex; atomic so that the t2 check can see
    // without the mutex that nothing is due (it runs after every frame).
    std::atomic<u8> u8T2Restart;       // 1 = no I-frame received since the last S-frame
    std::atomic<u32> u32FirstUnackedReceivedTick;
    u32 u32LastSFrameTick;             // send mutex
    u32 u32CreditTick;                 // send mutex: when the credit was last seen above 0 (or last used)
    u32 u32FirstUnackedSentTick;       // send mutex
    u16 u16ReceivedSinceAck;           // send mutex
    u16 u16LastAckSent;                // send mutex
    // A send of this connection failed, perhaps part-way: nothing more may
    // follow on its stream (the next octets would be read as the rest of
    // that frame).
    u8 u8StreamBroken = 0;             // send mutex
    // An I frame was accepted on this socket since a frame of ours last
    // carried V(R): a close of our own acknowledges it first. Nothing is
    // owed on a socket that has accepted nothing: cleared with each close.
    u8 u8AckOwed = 0;                  // send mutex
    // A close of our own shut the socket's writing side after its last
    // acknowledgement: nothing more is sent or taken, and the link task
    // lingers before it closes the socket. Cleared with the close.
    std::atomic<u8> u8WriteShut{0};    // written under the send mutex
    std::atomic<u8> u8InterrogationRequest;
    std::atomic<u8> au8GroupRequest[16];
    std::atomic<u8> u8CounterInterrogationRequest;
    std::atomic<u8> au8CounterGroupRequest[4];
    std::atomic<u8> u8ClockSyncRequest;
    std::atomic<u8> u8CommandPending;
    // Our STOPDT act went out and its con has not come: I frames the peer
    // sent before it saw the act are still received and acknowledged.
    std::atomic<u8> u8StopPending{0};
    // Our STARTDT act went out and its con has not come.
    std::atomic<u8> u8StartPending{0};
    // A loss reported on another thread while the link task ran is put
    // into the update queue by the link task, after what it accepted before
    // (ClientLinkLossEvent).
    std::atomic<u8> u8LossEvent{LOSS_EVENT_NO_TASK};
    // Times data transfer started on the connection (at each STARTDT con),
    // and the tick of the last start, written under the block's periodic
    // lock: the database task counts the start-up requests that went with
    // each start as the periodic ones, whose periods run from it.
    std::atomic<u32> u32DataTransferStarts{0};
    u32 u32DataTransferStartTick = 0;

    // Implementation.
    std::mutex sSendMutex;                 // build, send and accounting of one frame
    apci::ApduReceiver *psReceiver = nullptr; // byte stream -> APDUs (link task)
    int iWakeFd = -1;                      // wakes the link task's wait
    std::atomic<u8> u8ResetRequested;      // another thread saw the connection closed
    std::atomic<u32> u32IFramesSent{0};    // I-frames that left on this connection
    u8 u8RequestSent = 0;                  // link task: the last scheduler pass sent a request
    u32 u32TickHeld = 0;                   // link task: ClientNow() while it runs
    u32 u32ReceptionTick = 0;              // link task: the tick sReceptionTime was read at
    u8 u8ReceptionHeld = 0;
    SETTime sReceptionTime{};
    u32 u32PartialSinceTick = 0;           // link task: when a begun APDU was first seen
    u8 u8PartialTiming = 0;
    u8 u8ReceiveDrained = 0;               // link task: its last read emptied the socket
    ClientUpdateStage *psUpdateStage = nullptr; // link task: updates of the current read, not yet queued
    SCLClientParameters *psBlock = nullptr; // link task argument
    u16 u16Connection = 0;
};

// The connect task's state of one connection (dial-out mode).
struct ClientDialSlot {
    u8 u8Pending;         // a connect is under way
    u8 u8Attempted;       // a connect was begun at u32LastAttempt
    u32 u32Deadline;      // of the pending connect
    u32 u32LastAttempt;
};

struct ClientDataLink {
    KalvorDataLink *psKalvorDataLink;
    u16 u16LinkCount;
};

// Transport operations (all return an i16 code and write the error value
// through their last argument).
i16 eClientPhyInit(SCLClientParameters *block, i16 *value);
i16 eClientPhyOpen(SCLClientParameters *block, i16 *value);
i16 eClientPhyStartTask(SCLClientParameters *block, i16 *value);
i16 eClientPhyStopTask(SCLClientParameters *block, i16 *value);
i16 eClientPhyClose(SCLClientParameters *block, i16 *value);
i16 eClientPhyFree(SCLClientParameters *block, i16 *value);
i16 eClientPhyClearBuffer(SCLClientParameters *block, u16 connection, i16 *value);

// Reads what the socket holds (at most count octets) into destination,
// waiting at most waitMs for the first octet; *received is the number read
// (0 after a time-out or a wake-up). A closed connection runs the reset.
i16 eClientReceive(SCLClientParameters *block, u16 connection, u16 count, u8 *destination, u32 waitMs,
                   u32 *received, i16 *value);

// Sends one whole APDU. The caller may build it anywhere (its own buffer or
// the connection's transmit frame): under the connection's send mutex it is
// copied into the transmit frame, N(S)/N(R) are written for I-frames and N(R)
// for S-frames from the current V(S)/V(R), it is sent and accounted for. An
// I-frame is refused (nothing sent) when data transfer is off or the k window
// is full. Debug record and connection-loss handling run after the mutex is
// released.
i16 eClientSendApdu(SCLClientParameters *block, u16 connection, u16 length, const u8 *frame, i16 *value);
// As eClientSendApdu; once the frame is sent, and still under the send mutex,
// sent(context) runs (the link task notes an automatic request there, in
// the order its frame went).
i16 eClientSendApduThen(SCLClientParameters *block, u16 connection, u16 length, const u8 *frame,
                        void (*sent)(void *context), void *context, i16 *value);

// The send path in two halves, for callers that must check and update link
// fields under the same hold of the send mutex as the send itself (the
// APCI handlers). ClientSendLocked runs with the mutex held and fills the
// outcome; ClientSendFinish runs after the mutex is released (debug record,
// connection loss) and returns the send's final result.
struct ClientSendOutcome {
    bool bUsed = false;
    bool bClosed = false;    // the connection was lost: reset after unlocking
    bool bBroken = false;    // another send failure: the byte stream is no longer sound
    bool bDebug = false;     // report the frame
    u16 u16Length = 0;
    u8 au8Frame[apci::kMaxApdu];
};
// Without waitForRoom (our own close's last frame) the wait for room is
// bounded by the close's linger, not by t1.
i16 ClientSendLocked(SCLClientParameters *block, u16 connection, u16 length, const u8 *frame,
                     ClientSendOutcome *outcome, i16 *value, bool waitForRoom = true);
// How long our own close lingers at most (also the bound of its last send).
u32 ClientOwnCloseLingerBoundMs();
i16 ClientSendFinish(SCLClientParameters *block, u16 connection, i16 code, const ClientSendOutcome &outcome,
                     i16 *value);

i16 eClientDebugMessage(SCLClientParameters *block, DebugRecord *record, i16 *value);
i16 eClientStatusNotify(SCLClientParameters *block, u16 connection, u32 status, i16 *value);

// A close of our own began on the connection (u8WriteShut), read under the
// send mutex that its writer holds: for a wait's condition.
bool ClientOwnCloseBegun(KalvorDataLink &link);
// The link task, about to close its connection's socket: after a close of
// our own shut the writing side, it lingers first (without the send mutex),
// so what we sent reaches the outstation's TCP before the close can reset
// the connection. Returns holding the send mutex, the socket to be closed
// in that hold; what the link owed goes with the socket.
std::unique_lock<std::mutex> ClientLingerAndLockForClose(SCLClientParameters *block, u16 connection);

// Connection reset: on the link task it closes the socket (and in dial-out
// mode opens a fresh one); on any other thread it shuts the socket down and
// leaves the close to the link task. Reports the link down once if it was up.
i16 eClientConnectionReset(SCLClientParameters *block, u16 connection, i16 *value);

// Reports a connection that was in data transfer as lost, exactly once, and
// queues its connection event after every update its link accepted before
// the loss (on another thread than the link task, the link task queues it
// once it has put what it holds).
i16 eClientReportLinkDown(SCLClientParameters *block, u16 connection, i16 *value);
// On the link task, after it put what it holds: the connection event of a
// loss another thread reported, if one is owed; with bEnding, no later one
// is left to it.
void ClientLinkLossEvent(SCLClientParameters *block, KalvorDataLink &link, bool bEnding);

// Sets the connection's link-up flag to `up` (0 or 1). When that changed it,
// the change is reported through the status callback: at once, or, while
// another thread is reporting a change of the same connection, by that
// thread right after its own, so the application always sees "up" and
// "down" in the order they happened and ending in the true state. *changed
// tells whether the flag changed; the result is the callback's when this
// thread reported it, else 0.
i16 ClientLinkStatusChange(SCLClientParameters *block, u16 connection, u32 up, bool *changed, i16 *value);

// The connection was in data transfer and its loss has been reported (its
// link-up flag dropped and has not risen since): its invalid marks are
// queued, after every value it accepted, or handled already, and nothing of
// it comes after them. False while it is up and before it was ever up.
bool ClientConnectionReportedLost(SCLClientParameters *block, u16 connection);

// Wakes the connection's link task (a request flag was raised, a command
// ended, a stop was requested).
void eClientLinkWake(SCLClientParameters *block, u16 connection);

void ClientDatalinkConnectTask(void *block);

// True on the link task of this connection.
bool ClientOnLinkTask(const KalvorDataLink &link);

// The tick count. On a link task it is read once per step of its state
// machine and again after each wait (receive, send): a frame's handling
// reads the clock a handful of times, and a millisecond tick does not move
// within a step that does not wait. Other threads read the clock.
u32 ClientNow();
// A link task reads the clock anew (a no-op on other threads).
void ClientTickRefresh();
// The reception time of an ASDU of the connection, in the client's time
// base: on the connection's own link task read at most once per tick.
void ClientReceptionTime(SCLClientParameters *block, u16 connection, SETTime *time);

// On the connection's own link task its stage for the updates of the
// current read (put before the task waits again); null on other threads.
ClientUpdateStage *ClientOwnUpdateStage(SCLClientParameters *block, u16 connection);

// Tick helpers: wrap-safe, and a stamp newer than the held tick (another
// thread's send) counts as just taken.
inline bool TickLater(u32 now, u32 start, u32 span) { return tgt::tick::Later(now, start, span); }
inline bool TickReached(u32 now, u32 start, u32 span) { return tgt::tick::Reached(now, start, span); }
