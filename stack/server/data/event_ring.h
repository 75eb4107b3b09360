// The event queues of the server: per connection two rings of events and,
// beside each, its queue of long answers (answer_queue.h). Ring 0 carries
// command responses (an interrogation's confirmation among them, queued as
// the request is taken, so the first answer of every request but a read
// goes in its turn) and file data, its queue directories; ring 1 carries spontaneous, cyclic
// and background data, its queue the rest of the interrogations (objects
// and termination) and the read replies, each after the events queued
// before it. The transmit scheduler serves ring 0 and its answers before
// ring 1 and its answers, so an interrogation's objects never precede its
// confirmation.
//
// Answers (every entry that answers a request: confirmations, mirrors,
// terminations, interrogated and read data, file answers) belong to the
// session of the connection that asked: one whose session has ended is
// never queued, and the end of a session drops the answers still queued;
// a pulse's termination of a session a STOPDT ended goes to the next
// session on the same connection instead (ServerEventStopSession).
// An answer is never dropped or overwritten to make room: ring 0 refuses an
// entry it has no room for (the link takes a request only while ring 0 has
// room for its answers, kServerResponseReserve, and its answer queue a free
// slot; until then the request waits unacknowledged), and the long answers
// wait in their queues. Nor is one lost for want of memory once the
// application's callback has acted on its request: the copies ring 0's
// answers are made in come from the connection's spare copies, of which the
// link takes a request only while it holds kServerResponseReserve (made
// then, or a request waits as for room, until answers that leave give
// theirs back). Monitor data (spontaneous, cyclic, background)
// belong to no session: a full ring 1 drops its oldest unsent event, and
// what the client did not acknowledge is sent again on the next session.
// A read's reply stands for the events its refresh made of the point on
// its own connection: they wait right after it on ring 1 and leave with its
// frame unsent, so they reach the next session only when the reply did not
// reach its own (eServerQueueReply).
//
// Threads: producers are the API caller's thread (updates), every link task
// (answers) and the timer task (scans, pulse terminations); the consumer of
// a connection's rings is that connection's link task, which also puts
// events back and drops responses when its connection goes down. Each
// operation below runs under the connection's ring mutex and copies entries
// in or out under it, so no thread ever reads an entry that another one
// overwrites or frees. A caller may hold the database mutex while it calls
// these (lock order database -> ring), never the other way round.
#pragma once

#include <mutex>

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"
#include "server/data/answer_queue.h"
#include "server/data/server_event.h"

enum ServerEventRingId : u8 {
    SERVER_RING_RESPONSES = 0,
    SERVER_RING_DATA = 1,
    // For taking only: ring 0 while it or its answers hold something, else
    // ring 1 (the scheduler's order, decided under the same lock as the take).
    SERVER_RING_NEXT = 2,
};

// Source argument of eServerQueueEvent.
enum ServerEventSource : u8 {
    SERVER_SOURCE_POINT = 0,  // point data from the PointAddress and PointValue
    SERVER_SOURCE_ASDU = 1,   // a prebuilt answer, copied whole
};

struct ServerEventRing {
    u16 u16Capacity;
    u16 u16ReadIndex;          // next entry to send
    u16 u16WriteIndex;         // next slot to fill
    u16 u16Count;              // entries queued and not yet sent
    ServerEvent *psEvent;      // u16Capacity entries
    // Entries that have left the unsent part (taken or dropped), modulo
    // 2^32: a long answer queued when u32Left + u16Count was n goes once
    // u32Left has reached n.
    u32 u32Left;
};

// Room ring 0 keeps for the answers of one request (a file section: 22
// segments and the last one; a confirmation and a termination to each of 5
// common addresses) and for the termination of every pulse that may run.
inline constexpr u16 kServerResponseReserve = 24 + 20;
// Spare copies for answers a connection keeps at most.
inline constexpr u16 kServerSpareCopies = 2 * kServerResponseReserve;

// The two rings of one connection and their long answers.
struct ServerEventBuffer {
    ServerEventRing asRing[2];
    ServerAnswerQueue asAnswers[2];
    // Counts the connection's sessions (from a connection or STARTDT to its
    // loss or stop). Entries are put back only into the session that sent
    // them, so a new session never replays what an earlier one delivered,
    // and answers go only to the session that asked.
    u32 u32Session;
    // The first of the sessions a STOPDT ended since the connection's last
    // loss (0: none): a pulse's termination of one of them, which the timer
    // task queues later, goes to the session in force.
    u32 u32CarriedFrom;
    // For the rest of the session only what is owed to requests already
    // taken leaves (after a STOPDT act or a general reset): ring 0 and its
    // answers, and of ring 1 only its long answers with the entries queued
    // before them (their order); the monitor data after them stay for the
    // next session.
    u8 u8AnswersOnly;
    // Copies for ring 0's answers, ready before the requests they answer are
    // taken; an answer that leaves gives its copy back (up to
    // kServerSpareCopies, the rest are released). The first
    // kServerResponseReserve are made in the buffer's own block
    // (psOwnCopies) and go only with it.
    ServerDecodedAsdu *apsSpare[kServerSpareCopies];
    u16 u16SpareCount;
    ServerDecodedAsdu *psOwnCopies;
    std::mutex mutex;          // guards both rings, the answer queues, the session and its mode, the spares
};

// Largest number of entries sent in one ASDU (60 single points).
inline constexpr u16 kServerGroupMax = 100;


// The entries the scheduler sends in one ASDU, copied out of a ring.
struct ServerEventGroup {
    u32 u32Type;               // type of the head entry
    u32 u32Cause;              // cause of the head entry
    u16 au16Index[kServerGroupMax];  // ring slots of the entries, in ring order
    u16 u16Count;              // entries in the group; 0 = nothing taken
    u32 u32Kind;               // kind of the head entry
    u8 u8Ring;                 // the ring the entries came from
    u8 u8Originator;
    u16 u16CommonAddress;
    ServerEvent asEvent[kServerGroupMax];  // copies; psAsdu always null here
    ServerDecodedAsdu sAsdu;   // copy of the head's answer (kind ASDU only; left as it was otherwise)
};

struct SCLServerParameters;

// Builds the rings of every configured connection: capacity
// max(event buffer size, point count + 100), all empty, and the
// kServerResponseReserve spare copies of each, in one block per connection.
i16 eServerBuildEventBuffers(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Releases every ring with the answers its entries own, and the array.
void ServerFreeEventBuffers(SCLServerParameters *psSCLServerParameters);

// True while ring 0 of the connection has room for the answers of one more
// request besides the pulse terminations (kServerResponseReserve), and as
// many spare copies for them: those missing are made here (link task). When
// they cannot be, false: the request waits as for room, and the answers
// that leave meanwhile give their copies back.
bool ServerResponseRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// Puts one event into ring u8Ring of connection u16Connection (0-based). A
// full ring 1 drops its oldest unsent entry; a full ring 0 drops nothing and
// refuses the event (APP_ERROR_INITIALIZE / EV_MAX_LIMIT). A prebuilt ASDU
// is an answer to the request it copies: of the session in force when the
// request's u32Session is 0, else of that session; an answer of a session
// that has ended is dropped (0 is returned). Its copy is a spare one; only
// when none is left (the link took no request without them, so only a
// caller of its own finds none) is one allocated, and when that fails so
// does the call (APP_ERROR_INITIALIZE / APP_ERRORVALUE_NO_MEMORY). Fails
// besides only when the arguments name no ring or carry no value.
i16 eServerQueueEvent(SCLServerParameters *psSCLServerParameters, u8 u8Source, u16 u16Connection,
                      u8 u8Ring, u8 u8Cause, const PointAddress *psPointAddress,
                      const PointValue *psPointValue, const ServerDecodedAsdu *psAsdu,
                      u8 u8Originator, u8 u8KPA, u16 u16CommonAddress, i16 *pi16ErrorValue);

// Puts count point events into ring u8Ring of the connection, in order and
// under one lock: the batch form of eServerQueueEvent for producers that
// queue many points at once. The caller fills each entry as a point event
// (kind, type, cause, address, value octets and size, quality, time ...);
// the ring's own bookkeeping fields are set here. psRequest: the request the
// points answer (interrogated and read data), with the same session rule as
// eServerQueueEvent's answers; null for monitor data. A full ring 1 drops its
// oldest unsent entries; ring 0 takes the whole batch or, without room for
// it, nothing (APP_ERROR_INITIALIZE / EV_MAX_LIMIT). Fails besides only when
// the arguments name no ring.
i16 eServerQueuePointBatch(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                           const ServerEvent *psEvents, u32 u32Count, const ServerDecodedAsdu *psRequest,
                           i16 *pi16ErrorValue);

// Queues an answer on the connection, in the order of ring u8Ring. The
// answer is copied, and the directory items it names become the queue's
// whatever the outcome. An answer of a session that has ended goes nowhere
// (0 is returned). A queue that holds kServerAnswerSlots answers refuses it:
// APP_ERROR_INITIALIZE / EV_MAX_LIMIT. Wakes the link task.
i16 eServerQueueAnswer(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                       const ServerAnswer *psAnswer, i16 *pi16ErrorValue);

// Queues a read's reply (psReply, a reply owning nothing) as
// eServerQueueAnswer queues an answer in ring 1's order and, under the same
// hold, right after it on ring 1, the u32Covered events the read's refresh
// made of the point (the other connections get them as they are). Its frame
// carries them to its session: they leave the ring with it, unsent, stamped
// with its N(S). So the connection's next session gets them as monitor data,
// in ring order, when the reply never went (its session ended first) or its
// frame was not acknowledged, and nobody gets them twice. They are queued
// whatever becomes of the reply (a session that has ended drops it, 0
// returned; a full queue refuses it, APP_ERROR_INITIALIZE / EV_MAX_LIMIT).
i16 eServerQueueReply(SCLServerParameters *psSCLServerParameters, u16 u16Connection, const ServerAnswer *psReply,
                      const ServerEvent *psCovered, u32 u32Covered, i16 *pi16ErrorValue);

// True while the connection's queue of ring u8Ring has room for one more.
bool ServerAnswerRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring);

// Answers a request waits for when its effect would change what they still
// read, or would cut them.
enum ServerOwed : u8 {
    SERVER_OWED_COUNTERS = 0,  // a counter interrogation's answer not yet whole
    SERVER_OWED_ANY = 1,       // any answer not yet sent: ring 0's entries, either queue's answers
};
// True while the connection still owes answers of that kind (ring 1 holds
// no answer of its own besides its queue's). Taken under the ring mutex.
bool ServerAnswersOwed(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Owed);

// The session in force on the connection, for an answer sent later from
// another task (a pulse's termination): its request carries it in
// u32Session. 0 for a connection that does not exist.
u32 ServerEventSession(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// Takes the next group of like entries from a ring (or, with
// SERVER_RING_NEXT, from ring 0 before ring 1): the head at the read index
// and the entries that follow it with the same kind, cause, type,
// originator and common address, up to the type's objects per ASDU (one
// for answers) and never past a long answer queued after them. Each taken
// entry records u16SendSequenceNo and the current session. When the ring's
// long answer is due instead, the group is its next frame. psGroup->u16Count
// is 0 when the ring and its answers hold nothing to send. Called by the
// connection's link task only (or by a test in its place).
i16 eServerEventTakeGroup(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                          u16 u16SendSequenceNo, ServerEventGroup *psGroup, i16 *pi16ErrorValue);

// The transmit cycle's form of the take: up to u16MaxGroups groups in the
// scheduler's order (ring 0 before ring 1) under one lock, the n-th stamped
// u16SendSequenceNo + n. Groups of point data of a type with an encoder
// follow one another (each is one frame); any other group, and the frame of
// a long answer, goes first in a take and ends it. *pu16Taken: groups
// filled.
i16 eServerEventTakeGroups(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16SendSequenceNo,
                           ServerEventGroup *psGroups, u16 u16MaxGroups, u16 *pu16Taken, i16 *pi16ErrorValue);

// From now to the end of the session (eServerEventAcknowledge) the takes
// offer only what is owed to requests already taken (on), or everything
// again (off: a STOPDT act withdrawn).
void ServerEventAnswersOnly(SCLServerParameters *psSCLServerParameters, u16 u16Connection, bool bOn);

// Entries queued and not yet sent, with the long answers not yet whole (0
// for a ring that does not exist).
u16 ServerEventCount(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring);

// The connection went down: puts the entries of ring 1 that this session
// sent and the peer did not acknowledge back in front of the unsent ones,
// in their old order, and ends the session (and its answers-only mode). An
// entry is unacknowledged when its N(S) lies from u16AckSequenceNo (the
// peer's last N(R)) up to u16SendSequenceNo (the link's V(S)), modulo 32768.
i16 eServerEventAcknowledge(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                            u16 u16AckSequenceNo, u16 u16SendSequenceNo, i16 *pi16ErrorValue);

// Drops the answers still queued, whose session has ended: all of ring 0,
// the long answers of both rings and any answer among ring 1's entries; the
// monitor data of ring 1 stay, in their order.
i16 eServerEventReset(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                      i16 *pi16ErrorValue);

// The STOPDT con ends the session but keeps the connection: as
// eServerEventAcknowledge and then eServerEventReset, under one hold, but
// the session's pulse terminations that the timer task queues after the
// con (or queued since its last answer went) go to the next session on the
// connection, before anything else once its STARTDT comes. A loss of the
// connection drops them.
i16 ServerEventStopSession(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16AckSequenceNo,
                           u16 u16SendSequenceNo, i16 *pi16ErrorValue);
