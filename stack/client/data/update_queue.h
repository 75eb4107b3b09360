// The update queue between the link tasks (decoders, connection events) and
// the update task: a guarded ring, oldest entry first, of a fixed number of
// places.
//
// Nothing a link acknowledged is ever dropped. A link task reserves the
// places of a frame's monitor objects before it accepts the frame (before
// V(R) moves, after which any N(R) the client sends covers it) and waits,
// or stops reading, while there is no room; what it then puts is kept. A
// connection event is kept too: without room it waits beyond the capacity
// (one per connection). Only a put that nobody acknowledged (a single
// record, an ASDU put by a tool or test) may overwrite, and only older
// puts of its own kind, never a kept entry. What a stop interrupts stays
// with the taker's area, in front of what came meanwhile, for the next
// start, and counts against the room until the taker has handled it.
//
// A monitor ASDU goes in whole, as its objects came on the wire, and takes
// one place per object it holds: the update task decodes it when it takes
// it, so the link task copies a few hundred octets per ASDU instead of a
// record per object. A connection event and a single record (put by tests
// and tools) take one place each.
//
// Threads: any link task puts, the update task takes; one mutex guards the
// ring and is held only to copy an item in or to hand the waiting items over
// (never across a callback), and to signal the wake-up descriptors of the
// links that watch for room (a write that never blocks; under the lock, so
// a link that no longer watches may close its descriptor). Its memory is
// allocated when the configuration is loaded, so a put or a take allocates
// nothing.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "protocol/update_record.h"
#include "kalvor/kalvor_records.h"

struct ClientUpdateQueue;
struct SCLClientParameters;

enum ClientUpdateEntryKind : u32 {
    UPDATE_ENTRY_OBJECT = 0,            // one decoded record
    UPDATE_ENTRY_CONNECTION_EVENT = 1,  // a connection left data transfer
    UPDATE_ENTRY_ASDU = 2,              // the monitor objects of one ASDU, not yet decoded
};

// The largest value an entry carries (bitstrings, counters, floats).
inline constexpr u32 kUpdateValueSize = 4;

// Marks of an item (ClientUpdateItem::u16Flags).
enum ClientUpdateItemFlag : u16 {
    UPDATE_ITEM_KEPT = 1,    // acknowledged (or a connection event): never overwritten
    UPDATE_ITEM_BEYOND = 2,  // a connection event waiting beyond the capacity
};

// One item of the ring as it is stored: this head, then its body.
struct ClientUpdateItem {
    u32 u32Size;        // octets of the item, head included; a multiple of 8
    u16 u16Kind;        // ClientUpdateEntryKind
    u16 u16Connection;  // server record the item belongs to
    u32 u32Places;      // places of the ring it takes
    // Objects of an ASDU item handled already: a stop interrupted it, and
    // the next take goes on from the next one (an ASDU holds at most 127).
    u16 u16Handled;
    u16 u16Flags;       // ClientUpdateItemFlag
};

// Body of an UPDATE_ENTRY_OBJECT item.
struct ClientUpdateRecordItem {
    ClientUpdateItem sItem;
    kalvor::ClientUpdateRecord sRecord;  // pu8Value points at au8Value once taken
    u8 au8Value[kUpdateValueSize];
};

// Body of an UPDATE_ENTRY_ASDU item: what the decoder needs besides the
// objects, which follow it (u16Length octets, whole objects only).
struct ClientUpdateAsduItem {
    ClientUpdateItem sItem;
    kalvor::AsduHeader sHeader;
    SETTime sReceptionTime;       // taken once for the ASDU when it came
    char ai8ServerIPAddress[16];  // the connection's peer when it came
    u16 u16ServerPort;
    u16 u16Length;
    const u8 *Objects() const { return reinterpret_cast<const u8 *>(this + 1); }
};

// An entry as the copying take hands it out: one record or one event.
struct ClientUpdateEntry {
    u32 u32Kind;        // UPDATE_ENTRY_OBJECT or UPDATE_ENTRY_CONNECTION_EVENT
    u16 u16Connection;  // server record the entry belongs to
    // An object's record; a connection event leaves it zero. Its pu8Value
    // points at au8Value of the same entry.
    kalvor::ClientUpdateRecord sRecord;
    u8 au8Value[kUpdateValueSize];
};

// Places for a point list of this many points: 1000 below 49 points, else
// twice the count. An object that generates its points from what comes
// (bAutoGenerate) gets 4000: a fast stream then wakes the update task a
// quarter as often. Its two areas take about 0.9 MB of address space, but
// only the part a stream actually fills is ever touched.
u32 ClientUpdateQueueCapacityFor(u32 u32PointCount, bool bAutoGenerate = false);

// Null when memory runs out or the capacity is 0. u32Connections is the
// number of connection events that may wait beyond the capacity (one per
// server connection).
ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity, u32 u32Connections = 1);
// Accepts null.
void ClientUpdateQueueFree(ClientUpdateQueue *psQueue);

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue);
// Places taken by waiting items (those a stop gave back included).
u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue);

// Copies a decoded object in, with at most kUpdateValueSize value octets (a
// record claiming more keeps the first ones and says so in its size). A
// full ring loses its oldest entries for it, as long as they are not kept;
// otherwise this one is not put.
void ClientUpdateQueuePushObject(ClientUpdateQueue *psQueue, const kalvor::ClientUpdateRecord *psRecord,
                                 u16 u16Connection);
// A connection that was in data transfer left it. Kept: without room it
// waits beyond the capacity, where a connection has one such place (a
// second event of a connection whose newest entry is its event already
// changes nothing and is not put; one that follows newer entries of the
// connection takes the place of the one beyond).
void ClientUpdateQueuePushConnectionEvent(ClientUpdateQueue *psQueue, u16 u16Connection);

// The monitor objects of one ASDU (`records` objects or elements, whose
// octets `objects`, `length` of them, came whole) for the update task to
// decode: filled in by ClientUpdateQueueAsdu, put with one lock.
struct ClientUpdateAsduBuffer {
    alignas(8) u8 au8Octets[sizeof(ClientUpdateAsduItem) + kalvor::kMaxAsduSize + 8];
};
// Builds the item in the buffer; false when it cannot be one (no records).
bool ClientUpdateQueueAsdu(ClientUpdateAsduBuffer *psBuffer, u16 u16Connection, const kalvor::AsduHeader &sHeader,
                           const u8 *pu8Objects, std::size_t length, u32 u32Records, const SETTime &sReceptionTime,
                           const char *pcServerIPAddress, u16 u16ServerPort);
// Puts an item built by ClientUpdateQueueAsdu. Without bOverwrite nothing is
// put (false) unless the ring has room for all its places without losing an
// entry; with it the oldest entries make room, unless one of them is kept
// (nothing is put then).
bool ClientUpdateQueuePushAsdu(ClientUpdateQueue *psQueue, const ClientUpdateAsduBuffer *psBuffer, bool bOverwrite);

// The taker's batch: the items handed over by one claim, oldest first.
struct ClientUpdateBatch {
    const u8 *pu8Begin;
    const u8 *pu8End;
    u32 u32Places;  // places they took in the ring
    const ClientUpdateItem *First() const {
        return pu8Begin == pu8End ? nullptr : reinterpret_cast<const ClientUpdateItem *>(pu8Begin);
    }
    const ClientUpdateItem *Next(const ClientUpdateItem *item) const {
        const u8 *next = reinterpret_cast<const u8 *>(item) + item->u32Size;
        return next == pu8End ? nullptr : reinterpret_cast<const ClientUpdateItem *>(next);
    }
};

// The ASDU items a link task decodes from one read, kept back to back and
// put with one lock (and at most one wake-up of the update task) before the
// task waits for the socket again, rather than one lock per ASDU. Staged
// items are kept (acknowledged); their places are reserved in the queue
// before the link accepts their frames.
inline constexpr u32 kUpdateStageBytes = 16 * 1024;
struct ClientUpdateStage {
    alignas(8) u8 au8Octets[kUpdateStageBytes];
    u32 u32Used = 0;      // octets of the staged items
    u32 u32Places = 0;    // places they take together
    u32 u32Reserved = 0;  // places reserved in the queue and not put yet
};
// Builds an ASDU item (as ClientUpdateQueueAsdu, of u32Places places) at the
// end of the stage; false when it cannot be one or the stage has no room for
// it (put the stage first).
bool ClientUpdateStageAsdu(ClientUpdateStage *psStage, u16 u16Connection, const kalvor::AsduHeader &sHeader,
                           const u8 *pu8Objects, std::size_t length, u32 u32Places, const SETTime &sReceptionTime,
                           const char *pcServerIPAddress, u16 u16ServerPort);
// Puts every staged item, oldest first, with one lock when the ring has room
// for all of them (their reserved places, and free ones for the rest)
// without losing an entry, and empties the stage; false (nothing put, the
// stage kept) when it has not. Reserved places the stage did not fill stay
// reserved, or with bRelease are given back under the same lock.
bool ClientUpdateQueuePushStage(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, bool bRelease = false);
// Makes sure the stage has u32Places (at most the capacity) reserved beyond
// what it staged: what it reserved before covers them without a lock; the
// rest is reserved, with up to u32Ahead more places while the ring has them
// (so the next frames of a read need no lock). False, nothing reserved,
// when the ring has not the places needed.
bool ClientUpdateStageReserve(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, u32 u32Places,
                              u32 u32Ahead = 0);
// As ClientUpdateStageReserve without places ahead. When the ring has not
// the places, the producer's wake-up descriptor is signalled whenever room
// is made from now on (the look and the registration are one step under
// the lock, so room made just after the look is not missed) until
// ClientUpdateQueueUnwatchRoom: a link waits for room on its own socket and
// descriptor, so the connection's loss ends the wait too.
bool ClientUpdateStageReserveOrWatch(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, u32 u32Places,
                                     int iWakeFd);
void ClientUpdateQueueUnwatchRoom(ClientUpdateQueue *psQueue, int iWakeFd);
// Gives back the places the stage reserved and did not fill.
void ClientUpdateStageRelease(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage);
// The staged items, to put one by one.
ClientUpdateBatch ClientUpdateStageItems(const ClientUpdateStage *psStage);
// Puts one item (a staged one, or one built by ClientUpdateQueueAsdu), as
// ClientUpdateQueuePushAsdu; a kept item is never dropped for another.
bool ClientUpdateQueuePushItem(ClientUpdateQueue *psQueue, const ClientUpdateItem *psItem, bool bOverwrite);

// The same on the engine's queue; nothing happens while no configuration
// (and so no queue) is loaded.
void ClientUpdateQueuePutObject(SCLClientParameters *psSCLClientParameters,
                                const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection);
void ClientUpdateQueuePutConnectionEvent(SCLClientParameters *psSCLClientParameters, u16 u16Connection);
// The taker has handled a connection event whole (every point it marks is
// marked): the connection owes one fewer.
void ClientUpdateQueueEventHandled(ClientUpdateQueue *psQueue, u16 u16Connection);
// The connection has an event put and not yet handled whole (waiting, given
// back, carried over from an earlier configuration or being handled): its
// points still hold values that event will mark. False without a queue.
bool ClientUpdateQueueOwesEvent(ClientUpdateQueue *psQueue, u16 u16Connection);

// Hands every waiting item to the taker at once without copying: the ring
// is empty afterwards and the batch stays the taker's, unchanged by any
// put, until its next claim (the ring has a second area for that). Returns
// the places the batch took. One taker only. What a stop gave back comes
// first, as a batch of its own.
u32 ClientUpdateQueueClaim(ClientUpdateQueue *psQueue, ClientUpdateBatch *psBatch);
// A stop interrupted the taker's handling of its batch (the last claim's)
// at psFrom: that item (of which u32Handled objects were handled, for an
// ASDU) and the ones after it stay where they are, in the taker's area, and
// are the next claim's batch, in front of everything put meanwhile: whole,
// in their order, and none lost however full the ring is by then.
void ClientUpdateQueueGiveBack(ClientUpdateQueue *psQueue, const ClientUpdateBatch &sBatch,
                               const ClientUpdateItem *psFrom, u32 u32Handled);
// A new configuration's queue takes over what the old one still holds,
// in its order and before anything put into it: what a stop gave back
// stays given back, what waited waits (the capacity may differ: what the
// new one cannot hold is held as well, and nothing comes in until it went;
// held items count against the room until the taker handled them). Every
// item goes over under the connection that pfnMap gives for its old one
// (pvMap its context: the new configuration's connection to the same
// server); one whose server is no longer there stays behind and is freed
// with the old queue. False when memory for them ran out (nothing moved
// then).
using ClientUpdateConnectionMap = i32 (*)(void *pvMap, u16 u16OldConnection);
bool ClientUpdateQueueCarry(ClientUpdateQueue *psFrom, ClientUpdateQueue *psTo, ClientUpdateConnectionMap pfnMap,
                            void *pvMap);

// Copying takes, for a caller that wants entries: objects of an ASDU item
// come out decoded, one entry each. Takes the oldest entry into *psEntry;
// false when the ring is empty.
bool ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntry);
// Takes whole items, oldest first, while their entries fit into u32Max;
// returns how many entries it wrote.
u32 ClientUpdateQueueTakeAll(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntries, u32 u32Max);

// Waits up to u32TimeoutMs until the ring has room for u32Count more places
// without overwriting; true when it has. *pu64Takes gets a count of the
// taker's progress so far (its takes and the items it handled), so a caller
// can tell a taker that makes progress from one that is stuck. For puts
// that reserved nothing (tools, tests); links reserve instead.
bool ClientUpdateQueueWaitForRoom(ClientUpdateQueue *psQueue, u32 u32Count, u32 u32TimeoutMs, u64 *pu64Takes);
// A stop of the taker has begun (true) or it runs again (false). While it
// is on, every wait for room (ClientUpdateQueueWaitForRoom) returns false
// at once, and the taker's own waits and naps return at once; turning it on
// ends every wait in progress. Being part of each wait's condition, read
// under the queue's lock, it is never missed by a taker about to wait. A
// reservation waits on: a link that finds no room stops reading instead.
void ClientUpdateQueueStopTaker(ClientUpdateQueue *psQueue, bool bStopping);
// The taker handled one more item of its batch, of u32Places places.
void ClientUpdateQueueHandled(ClientUpdateQueue *psQueue, u32 u32Places);

// The taker's two waits. A put wakes the taker only while it waits, so a
// stream of puts costs no wake-up per put.
// Waits up to u32TimeoutMs for an entry or the taker's stop; true when an
// entry is waiting.
bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs);
// Pauses up to u32Microseconds between two passes while entries keep
// coming, so each pass takes many; ends early (true) once three quarters
// of the ring are filled or on the taker's stop.
bool ClientUpdateQueueNap(ClientUpdateQueue *psQueue, u32 u32Microseconds);
