// Long answers: the answers that carry more than a ring should hold at once
// (an interrogation's objects and its termination, its confirmation having
// gone on ring 0 as the request was taken; the entries of a directory), and
// a read's reply, which goes in ring 1's order like an interrogation's
// objects, with the point as it stood when the reply was queued (its frame
// takes with it the events of its refresh queued behind it). Each
// is kept as its request and a cursor, in a queue of its own beside the
// ring whose order it follows, and the transmit scheduler expands it into
// frames as the k window lets them go: one frame per take, the objects read
// from the point database as the frame is built.
// So an answer is never dropped or overwritten to make room, whatever the
// ring's size, the number of points or the events streaming meanwhile.
//
// Order: an answer goes once every entry queued on its ring before it has
// left (sent or dropped); the entries queued after it wait until it is
// whole, and the answers of one queue go one after the other, in the order
// of their requests. Answers of ring 0's queue (directories) go before
// anything of ring 1, like ring 0's entries.
//
// Threads: the queues belong to the connection's ServerEventBuffer and are
// guarded by its mutex like the rings: queueing (the link task's request
// handlers), taking the head and dropping are the rings' operations
// (event_ring.h), this file the answers' own. The head answer's cursor is
// advanced only by the link task (the rings' one consumer, which also drops
// the answers when its session ends), outside the ring mutex, since its
// objects are read under the database mutex (lock order database -> ring).
#pragma once

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"
#include "server/data/server_event.h"

struct SCLServerParameters;
struct ServerEventGroup;

// Answers a connection holds per ring; one more is refused (the link takes
// a request only while its queue has room, so one more waits its turn).
inline constexpr u8 kServerAnswerSlots = 32;

enum ServerAnswerKind : u8 {
    SERVER_ANSWER_POINTS = 0,     // points of the database, with or without their bracket
    SERVER_ANSWER_DIRECTORY = 1,  // the served files listed at the request
    SERVER_ANSWER_REPLY = 2,      // one entry made as the request was taken (a read's reply)
};

// Which points an answer of points carries.
enum ServerAnswerSelection : u8 {
    SERVER_SELECT_NONE = 0,           // none: a termination alone
    SERVER_SELECT_STATION = 1,        // interrogation set, every group
    SERVER_SELECT_GROUP = 2,          // interrogation set, one group (21..36)
    SERVER_SELECT_COUNTER = 3,        // counters, every group
    SERVER_SELECT_COUNTER_GROUP = 4,  // counters of one group (38..41)
};

// One file of a directory answer, as listed.
struct ServerDirectoryItem {
    u16 u16FileName;
    u32 u32FileLength;
    u8 au8Time[kServerTimeTagOctets];  // CP56Time2a of its modification
};

struct ServerAnswer {
    ServerDecodedAsdu sRequest;  // the request, as its mirrors go (positive flag set)
    u32 u32Position;             // entries ever queued on its ring when it was queued (u32Left + u16Count)
    u8 u8Kind;                   // ServerAnswerKind
    // Points: the selection, its common address (all of them for 65535)
    // and group, the cause of its objects, and whether a termination (one
    // per configured common address for 65535) closes them (the request's
    // confirmation went on ring 0 as it was taken).
    u8 u8Selection;              // ServerAnswerSelection
    u8 u8AllAddresses;
    u16 u16CommonAddress;
    u8 u8Group;
    u8 u8Cause;
    u8 u8Terminate;
    // The cursor: the step (objects, terminations, done), the index of the
    // next common address of the terminations, and the next point of
    // the database or item of the directory.
    u8 u8Step;
    u8 u8Address;
    u32 u32Next;
    // Directory: the files listed, owned by the answer.
    u32 u32Items;
    ServerDirectoryItem *psItems;
    // Reply: the entry, as the point stood when the reply was queued.
    ServerEvent sReply;
    // Reply: the entries queued right after it on ring 1 that its frame
    // carries to its session (the events of the read's refresh), taken
    // with it (eServerQueueReply).
    u8 u8Covers;
};

// The head and count sit beside the rings (the scheduler looks at them for
// every frame); the slots follow the connection's ServerEventBuffer in the
// block it is allocated in.
struct ServerAnswerQueue {
    u8 u8Head;
    u8 u8Count;
    ServerAnswer *psAnswer;  // kServerAnswerSlots
};

// Link task, outside the ring mutex: the answer's next frame into the group
// (a termination or directory entry as a prebuilt answer, or a group of
// objects as point data), its cursor moved on. False when the answer has
// nothing more to send.
bool ServerAnswerNextGroup(SCLServerParameters *psSCLServerParameters, ServerAnswer *psAnswer,
                           ServerEventGroup *psGroup);
// True when the answer's last frame has been taken.
bool ServerAnswerDone(const ServerAnswer &sAnswer);

// Under the ring mutex: the cursor at the answer's start.
void ServerAnswerRewind(ServerAnswer *psAnswer);
// Under the ring mutex: releases what an answer owns.
void ServerAnswerRelease(ServerAnswer *psAnswer);
// Under the ring mutex: drops every answer of the queue.
void ServerAnswersDrop(ServerAnswerQueue *psQueue);
