// The command response record of one server connection: the requests sent
// on it that are still owed an answer, the answers owed to the one command
// that waits on the connection, and the latest answer received (the
// mailbox).
//
// Threads: the link task of the connection posts every answer it receives;
// the application thread of a command notes its request, waits for its
// answers and takes them; the link task notes its own automatic requests;
// whichever thread reports the connection down counts its loss (with the
// engine block's status lock held, before the connection can come up
// again). Everything below is guarded by the record's mutex, taken for a
// copy or a scan of the table and never across a callback or a blocking
// call; the loss count is written under it too, so a waiter that reads it
// with its other conditions never misses a loss, however quick the
// reconnect. The turn mutex is held by the one command that sends and
// waits on the connection, across its wait.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kalvor/kalvor_types.h"
#include "protocol/confirmation.h"

struct SCLClientParameters;

// One answer as the waiting command looks at it.
struct ClientCommandAnswer {
    u32 u32TypeId;   // 0 = nothing received since the mailbox was cleared
    u32 u32IOA;      // of the first object
    u32 u32COT;      // 0..63
    u8 u8Negative;   // P/N bit: 1 = negative confirmation
    u16 u16CA;       // the station that answered
    u64 u64Request;  // the outstanding request it answers; 0 = none
};

// A request sent on the connection whose answer may still come: the
// outstation answers a request by mirroring it (type, address, qualifier
// and value octets), in the order the requests reached it, so an answer
// belongs to the oldest outstanding request it mirrors. A request to the
// global address 65535 is owed an answer by every station it reached: it is
// kept as one entry for the stations not heard from yet, until its time-out
// or an answer with the global address itself (the outstation answering as
// a whole), and one entry per station that answered, which takes that
// station's termination and keeps that station's later answers for later
// requests. Every entry ends at its request's time-out, one owed only its
// termination too: an answer later than that answers nothing.
inline constexpr u32 kClientOutstandingRequests = 64;
enum ClientRequestPhase : u8 {
    REQUEST_OWED = 0,       // its confirmation is owed (a broadcast: by every station not heard from)
    REQUEST_CONFIRMED = 1,  // confirmed; only its termination is still owed
    REQUEST_ANSWERED = 2,   // a station of a broadcast that answered in full
};
struct ClientOutstandingRequest {
    u64 u64Id;          // 0 = free; ids rise in the order the requests were sent
    u32 u32TypeId;
    u32 u32IOA;
    u32 u32SentTick;
    u32 u32TimeoutMs;   // the entry ends this long after u32SentTick
    u16 u16CA;          // the station; of a broadcast's own entry 65535
    u8 u8Cause;         // of the request: 6 activation, 8 deactivation, 5 request (the read)
    u8 u8Qualifier;
    u8 u8ValueSize;
    u8 au8Value[4];
    u8 u8Terminated;    // an activation whose confirmation a termination may follow
    u8 u8Phase;         // ClientRequestPhase
    u8 u8Broadcast;     // sent to 65535: the broadcast's own entry or one of its stations
};

// The answers held for the waiting command, in the order they came. Of the
// answers a request is given, the command decides on the first one it
// matches and passes over at most one before it (a request is given at most
// a confirmation and its termination, a broadcast's first answer decides),
// so a few places always hold what it looks at.
inline constexpr u32 kClientAwaitedAnswers = 4;
struct ClientCommandAwait {
    u64 u64Request;     // the request the command waits for; 0 = no command waits
    u32 u32Losses;      // the connection's loss count when its request went
    u8 u8Count;         // answers held
    u8 u8Taken;         // of which the command has taken
    ClientCommandAnswer asAnswer[kClientAwaitedAnswers];
};

struct ClientCommandResponse {
    ClientCommandAnswer sAnswer;  // the latest answer received
    u64 u64Generation;            // bumped by every post
    ClientCommandAwait sAwait;
    // Requests of the application and automatic ones alike.
    ClientOutstandingRequest asOutstanding[kClientOutstandingRequests];
    u64 u64LastRequestId;
    u32 u32LinkLosses;  // losses of the connection so far
    std::mutex mutex;
    std::condition_variable changed;
    std::mutex turn;  // held by the one command that sends and waits on the connection
};

struct ClientCommandResponseList {
    ClientCommandResponse *psCommandResponse;
    u16 u16Count;
};

// Clears the mailbox and returns the generation a later wait compares against.
// With the connection's send mutex held right before a command's request
// goes, it also begins the command's wait: nothing is held for it, and a
// loss of the connection from now on ends the wait.
u64 ClientCommandResponseClear(ClientCommandResponse *psResponse);
// Publishes a received answer, with the outstanding request it answers, and
// wakes the waiter. A confirmation (cause 7 or 9) or a negative answer
// (44..47) answers the oldest request still owed its confirmation by the
// answering station; a termination (10) the oldest one that station
// confirmed, else as a confirmation. Only a request its cause can answer:
// a confirmation or termination an activation or a deactivation, a
// deactivation's confirmation only a deactivation, a refusal any request,
// and a request of neither kind (the read) only a negative answer. A
// station's refusal of an unknown common or object address never answers a
// broadcast (it names its own address), one with the global address does.
// A request past its time-out is answered by nothing. A positive
// confirmation of an activation of a command or an interrogation leaves its
// request owed the termination; any other answer ends it (of a broadcast:
// for that station). An answer to the request the connection's command
// waits for is held for that command until it takes it.
void ClientCommandResponsePost(ClientCommandResponse *psResponse, const kalvor::ClientConfirmation &sAnswer);
// The connection went down: nothing sent on it is answered any more, and
// the waiting command sees the loss at once (it wakes). Called as the
// link-up flag drops, with the engine block's status lock held.
void ClientCommandResponseLinkLost(ClientCommandResponse *psResponse);
// The request an ASDU of ours makes, read as its answer will mirror it;
// false for an ASDU no answer mirrors.
bool ClientCommandRequestKey(const u8 *pu8Asdu, u16 u16Length, u32 u32CotSize, kalvor::ClientConfirmation *psKey);
// Notes a request (its key) whose ASDU goes now, with the connection's send
// mutex held: before the send on a thread that waits for the answer
// (bAwaited: the answers to it are held for that thread), after it on the
// link task (which alone posts answers). Requests sent u32TimeoutMs or
// longer before u32Now are owed nothing any more (the entry's time-out is
// the one it was noted with). Returns the request's id.
u64 ClientCommandResponseNote(ClientCommandResponse *psResponse, const kalvor::ClientConfirmation &sRequest,
                              u32 u32Now, u32 u32TimeoutMs, bool bAwaited = false);
// The waiting command is done with its request: nothing more is held for
// it, and unless bAnswered it is owed no confirmation any more.
void ClientCommandResponseEndAwait(ClientCommandResponse *psResponse, bool bAnswered);
// A new connection: nothing sent before it is answered on it.
void ClientCommandResponseReset(ClientCommandResponse *psResponse);

enum class ClientWaitResult { Answer, TimedOut, Ended, Lost };
// The waiting command: waits up to u32TimeoutMs for the next answer to its
// request and takes it. Lost: no answer is held and the connection went
// down since the request went (it may be up again).
ClientWaitResult ClientCommandResponseAwait(const SCLClientParameters *psSCLClientParameters,
                                            ClientCommandResponse *psResponse, u32 u32TimeoutMs,
                                            ClientCommandAnswer *psAnswer);
// As the wait, without waiting and whether or not the waits are ended.
bool ClientCommandResponseTakeAwaited(ClientCommandResponse *psResponse, ClientCommandAnswer *psAnswer);
// The connection went down since the waiting command's request went.
bool ClientCommandResponseLostSinceSend(ClientCommandResponse *psResponse);
// The mailbox: waits up to u32TimeoutMs for a post newer than
// *pu64SeenGeneration and copies the latest post (the mailbox keeps only
// that one); *pu64SeenGeneration moves on to it.
ClientWaitResult ClientCommandResponseWait(const SCLClientParameters *psSCLClientParameters,
                                           ClientCommandResponse *psResponse, u64 *pu64SeenGeneration,
                                           u32 u32TimeoutMs, ClientCommandAnswer *psAnswer);
