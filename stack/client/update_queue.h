// The update queue between the link tasks (decoders, connection events) and
// the update task: a guarded ring, oldest entry first. When it is full a put
// overwrites the oldest entry.
//
// Threads: any link task puts, the update task takes; one mutex guards the
// ring and is held only to copy one entry in or out (never across a
// callback). Every place is allocated when the configuration is loaded, so
// a put or a take allocates nothing.
#pragma once

#include "kalvor/kalvor_records.h"

struct ClientUpdateQueue;
struct SCLClientParameters;

// Places for a point list of this many points: 1000 below 49 points (auto-
// generate mode included), else twice the count.
u32 ClientUpdateQueueCapacityFor(u32 u32PointCount);

// Null when memory runs out.
ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity);
// Accepts null.
void ClientUpdateQueueFree(ClientUpdateQueue *psQueue);

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue);
u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue);

// ---------------------------------------------------------------------
// Entries, puts and takes.

#include "client/update_record.h"

enum ClientUpdateEntryKind : u32 {
    CLIENT_UPDATE_OBJECT = 0,
    CLIENT_UPDATE_CONNECTION_EVENT = 1,
};

// One place of the ring. A connection event sets only the kind and the
// connection. The record's value pointer is not kept: the value octets are
// in au8Value, and a taker points the record at them.
struct ClientUpdateEntry {
    u32 u32Kind;
    u16 u16Connection;
    kalvor::ClientUpdateRecord sRecord;
    u8 au8Value[4];
};

// Puts one decoded object (its value octets copied) or a lost connection;
// wakes the update task. On a full ring the oldest entry is overwritten.
void ClientUpdateQueuePutObject(SCLClientParameters *psSCLClientParameters,
                                const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection);
void ClientUpdateQueuePutConnectionEvent(SCLClientParameters *psSCLClientParameters, u16 u16Connection);
// Puts several entries in one step, in their order.
void ClientUpdateQueuePutEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count);

// Waits up to u32WaitMs while the ring is empty (a put or a wake ends the
// wait), then moves up to u32Max entries out, oldest first. Returns how many.
u32 ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psOut, u32 u32Max, u32 u32WaitMs);
// Puts entries that were taken but not handled back in front of the ring,
// oldest first in the array; without room the oldest of them are lost.
void ClientUpdateQueueReturn(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count);
// Ends a wait of ClientUpdateQueueTake at once.
void ClientUpdateQueueWake(ClientUpdateQueue *psQueue);
