// The update queue between the link tasks (decoders, connection events) and
// the update task: a guarded ring, oldest entry first. When it is full a put
// overwrites the oldest entry.
//
// Threads: any link task puts, the update task takes; one mutex guards the
// ring and is held only to copy entries in or to hand them over (never
// across a callback). Every place, with room for its value, is allocated
// when the configuration is loaded, so a put or a take allocates nothing.
#pragma once

#include "protocol/update_record.h"
#include "kalvor/kalvor_records.h"

struct ClientUpdateQueue;
struct SCLClientParameters;

enum ClientUpdateEntryKind : u32 {
    UPDATE_ENTRY_OBJECT = 0,
    UPDATE_ENTRY_CONNECTION_EVENT = 1,
};

// The largest value an entry carries (bitstrings, counters, floats).
inline constexpr u32 kUpdateValueSize = 4;

struct ClientUpdateEntry {
    u32 u32Kind;        // ClientUpdateEntryKind
    u16 u16Connection;  // server record the entry belongs to
    // An object's record; a connection event leaves it zero. Its pu8Value
    // points at au8Value of the same entry.
    kalvor::ClientUpdateRecord sRecord;
    u8 au8Value[kUpdateValueSize];
};

// Places for a point list of this many points: 1000 below 49 points (auto-
// generate mode included), else twice the count.
u32 ClientUpdateQueueCapacityFor(u32 u32PointCount);

// Null when memory runs out or the capacity is 0.
ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity);
// Accepts null.
void ClientUpdateQueueFree(ClientUpdateQueue *psQueue);

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue);
u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue);

// Copies a decoded object in, with at most kUpdateValueSize value octets (a
// record claiming more keeps the first ones and says so in its size).
void ClientUpdateQueuePushObject(ClientUpdateQueue *psQueue, const kalvor::ClientUpdateRecord *psRecord,
                                 u16 u16Connection);
// Copies several entries in, in their order, in one step (the objects of
// one ASDU): one lock and at most one wake for all of them.
void ClientUpdateQueuePushEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count);
// The same; without bOverwrite nothing is put (false) unless the ring has
// room for all of them without losing an entry.
bool ClientUpdateQueueTryPushEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count,
                                     bool bOverwrite);
// A connection that was in data transfer left it.
void ClientUpdateQueuePushConnectionEvent(ClientUpdateQueue *psQueue, u16 u16Connection);

// The same on the engine's queue; nothing happens while no configuration
// (and so no queue) is loaded.
void ClientUpdateQueuePutObject(SCLClientParameters *psSCLClientParameters,
                                const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection);
void ClientUpdateQueuePutConnectionEvent(SCLClientParameters *psSCLClientParameters, u16 u16Connection);

// The taker's batch: u32Count entries, oldest first, at u32First,
// u32First + 1 ... of psEntries, counted modulo u32Capacity.
struct ClientUpdateBatch {
    ClientUpdateEntry *psEntries;
    u32 u32Capacity;
    u32 u32First;
    u32 u32Count;
    ClientUpdateEntry &At(u32 i) const { return psEntries[(u32First + i) % u32Capacity]; }
};

// Hands every waiting entry to the taker at once without copying: the ring
// is empty afterwards and the batch stays the taker's, unchanged by any
// put, until its next claim (the ring has a second set of places for that).
// Returns the number of entries. One taker only.
u32 ClientUpdateQueueClaim(ClientUpdateQueue *psQueue, ClientUpdateBatch *psBatch);

// Takes the oldest entry into *psEntry; false when the ring is empty.
bool ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntry);
// Takes up to u32Max entries, oldest first, into psEntries; returns how many.
u32 ClientUpdateQueueTakeAll(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntries, u32 u32Max);

// Waits up to u32TimeoutMs until the ring has room for u32Count more entries
// without overwriting; true when it has. *pu64Takes gets the number of takes
// so far, so a caller can tell a taker that makes progress from one that is
// stuck. Producers call it while the update task runs, so a burst waits for
// the application instead of being lost.
bool ClientUpdateQueueWaitForRoom(ClientUpdateQueue *psQueue, u32 u32Count, u32 u32TimeoutMs, u64 *pu64Takes);

// The taker's two waits. A put wakes the taker only while it waits, so a
// stream of puts costs no wake-up per put.
// Waits up to u32TimeoutMs for an entry; true when one is waiting.
bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs);
// Pauses up to u32Microseconds between two passes while entries keep
// coming, so each pass takes many; ends early (true) once half the ring is
// filled or on a wake.
bool ClientUpdateQueueNap(ClientUpdateQueue *psQueue, u32 u32Microseconds);
// Ends every wait and nap at once (a stopper wakes the update task with it).
void ClientUpdateQueueWake(ClientUpdateQueue *psQueue);
