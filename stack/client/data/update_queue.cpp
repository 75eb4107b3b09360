// The update queue (threads and locks: see the header).
//
// The waiting items lie one after the other in a flat area (the fill area)
// from the read offset to the write offset; a claim hands the whole fill
// area to the taker and gives it the taker's previous area, now handled, in
// exchange. The area has room for as many items as the ring has places,
// whatever their kind, plus the connection events that may wait beyond the
// capacity, so an item that finds a free place always finds its octets
// (after moving the waiting items to the front once old ones went).
//
// What a stop interrupts stays in the taker's area (the held items) and is
// the next claim's batch; the fill area goes on filling meanwhile. Places
// a link reserved count as taken until it puts its stage or gives them back.
#include "client/data/update_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "client/config/engine_block.h"
#include "protocol/decode_monitor.h"
#include "kalvor/tgt_core.h"
#include "platform/socket/engine_stream.h"

// What the taker is doing, so a put wakes it only when it must: a taker
// that is busy takes the entry on its own, a napping one only needs waking
// when the ring fills up.
enum class Taker : u8 {
    kBusy,     // taking or handling entries: nobody wakes it
    kIdle,     // waiting for the first entry: any put wakes it
    kNapping,  // pausing between passes: woken at the high-water mark
};

struct ClientUpdateQueue {
    std::mutex mutex;                 // guards everything below
    std::condition_variable filled;   // the taker is wanted, or a wake
    std::condition_variable drained;  // entries were taken or room given back
    u32 u32Capacity = 0;              // places
    u32 u32HighWater = 0;             // a napping taker is woken from here on
    u32 u32EventReserve = 0;          // connection events that may wait beyond the capacity
    u32 u32FillBytes = 0;             // octets of the fill area
    u32 u32TakenBytes = 0;            // octets of the taker's area
    u32 u32ReadOffset = 0;            // oldest waiting item in the fill area
    u32 u32WriteOffset = 0;           // end of the waiting items
    u32 u32Count = 0;                 // places taken by the fill area's items
    u32 u32Beyond = 0;                // of them, connection events beyond the capacity
    u32 u32Reserved = 0;              // places reserved by links, not put yet
    // Items a stop gave back: in the taker's area, the next claim's batch.
    u32 u32HeldBegin = 0;
    u32 u32HeldEnd = 0;
    u32 u32HeldPlaces = 0;
    // Places of held items the taker claimed and has not handled yet
    // (u32LentPlaces less what it handled since u64LentMark): they count
    // against the room as they did while held.
    u32 u32LentPlaces = 0;
    u64 u64LentMark = 0;
    Taker eTaker = Taker::kBusy;
    u32 u32RoomWaiters = 0;           // producers waiting for room on `drained`
    // Wake-up descriptors of the links that watch for room (each waits on
    // its own socket and descriptor), signalled with the lock held whenever
    // room is made: a link that no longer watches may close its descriptor.
    int *piRoomWatchers = nullptr;
    u32 u32RoomWatchers = 0;
    u32 u32RoomWatcherSlots = 0;
    bool bTakerStopping = false;      // nobody waits for the taker: not for room, not for entries
    u64 u64Takes = 0;                 // takes that moved entries out
    // Places of the items the taker has handled: it handles a whole batch
    // between two takes, so a producer judging whether the taker is stuck
    // looks at this, and so does the room left by lent places.
    std::atomic<u64> u64Handled{0};
    u8 *pu8Fill = nullptr;            // the waiting items
    u8 *pu8Taken = nullptr;           // the taker's batch: the area of the last claim
    // Per connection: its events put and not yet handled whole by the taker
    // (waiting, held or claimed). A read of its points looks at it: the
    // values those events will mark are stale, though the link is up again.
    u32 *pu32EventsOwed = nullptr;
    u32 u32Connections = 0;
};

namespace {

constexpr u32 RoundUp8(std::size_t n) { return static_cast<u32>((n + 7) & ~std::size_t{7}); }

// Octets one place may need: a record, or an ASDU item of one object (the
// largest object with its address: 3 + 5 + CP56Time2a).
constexpr u32 kLargestObject = 3 + 5 + 7;
constexpr u32 kPlaceBytes =
    std::max(RoundUp8(sizeof(ClientUpdateRecordItem)), RoundUp8(sizeof(ClientUpdateAsduItem) + kLargestObject));
// An ASDU item may hold more objects than a small ring has places (it then
// takes them all): room for one such item on top.
constexpr u32 kLargestItem = RoundUp8(sizeof(ClientUpdateAsduItem) + kalvor::kMaxAsduSize);
constexpr u32 kEventBytes = RoundUp8(sizeof(ClientUpdateItem));
static_assert(kEventBytes == sizeof(ClientUpdateItem), "an event item is its head alone");

ClientUpdateItem *ItemAt(u8 *area, u32 offset) { return reinterpret_cast<ClientUpdateItem *>(area + offset); }

bool Kept(const ClientUpdateItem *item) { return (item->u16Flags & UPDATE_ITEM_KEPT) != 0; }

// Places of lent items the taker has not handled yet.
u32 LentLeft(const ClientUpdateQueue *q) {
    if (q->u32LentPlaces == 0) return 0;
    const u64 handled = q->u64Handled.load(std::memory_order_relaxed) - q->u64LentMark;
    return handled >= q->u32LentPlaces ? 0 : static_cast<u32>(q->u32LentPlaces - handled);
}

// Places free for a put or a reservation: the capacity less what waits
// (the held items included, and those of them the taker claimed until it
// handled them; events beyond it aside) and what links reserved. Held items
// may fill more than the capacity (a stop gives back what it interrupted,
// a reload carries over what the old queue held): nothing more comes in
// before they went, so stops and reloads never let the backlog grow.
u32 Room(const ClientUpdateQueue *q) {
    const u64 used = u64{q->u32Count} - q->u32Beyond + q->u32Reserved + q->u32HeldPlaces + LentLeft(q);
    return used >= q->u32Capacity ? 0 : static_cast<u32>(q->u32Capacity - used);
}

// With the lock held: one more or one fewer event of the connection waits
// to be handled.
void CountEvent(ClientUpdateQueue *q, u16 connection, bool put) {
    if (connection >= q->u32Connections) return;
    u32 &owed = q->pu32EventsOwed[connection];
    if (put) ++owed;
    else if (owed) --owed;
}
void CountEvent(ClientUpdateQueue *q, const ClientUpdateItem *item, bool put) {
    if (item->u16Kind == UPDATE_ENTRY_CONNECTION_EVENT) CountEvent(q, item->u16Connection, put);
}

// Takes an item out of the fill area's accounting.
void Forget(ClientUpdateQueue *q, const ClientUpdateItem *item) {
    q->u32Count -= item->u32Places;
    if (item->u16Flags & UPDATE_ITEM_BEYOND) --q->u32Beyond;
    CountEvent(q, item, false);
}

// Drops the oldest waiting item.
void DropOldest(ClientUpdateQueue *q) {
    Forget(q, ItemAt(q->pu8Fill, q->u32ReadOffset));
    q->u32ReadOffset += ItemAt(q->pu8Fill, q->u32ReadOffset)->u32Size;
    if (q->u32ReadOffset == q->u32WriteOffset) q->u32ReadOffset = q->u32WriteOffset = 0;
}

// With the lock held after a put: true when the taker must be woken (it is
// then counted busy, so the puts that follow wake nobody).
bool TakerWanted(ClientUpdateQueue *q) {
    const bool wanted =
        q->eTaker == Taker::kIdle || (q->eTaker == Taker::kNapping && q->u32Count >= q->u32HighWater);
    if (wanted) q->eTaker = Taker::kBusy;
    return wanted;
}

// With the lock held: makes room for `size` more octets at the end of the
// fill area (moving the waiting items to its front once old ones went);
// false when even that leaves too little, which the places' accounting
// rules out.
bool RoomForOctets(ClientUpdateQueue *q, u32 size) {
    if (q->u32WriteOffset + size <= q->u32FillBytes) return true;
    const u32 used = q->u32WriteOffset - q->u32ReadOffset;
    std::memmove(q->pu8Fill, q->pu8Fill + q->u32ReadOffset, used);
    q->u32ReadOffset = 0;
    q->u32WriteOffset = used;
    return used + size <= q->u32FillBytes;
}

// With the lock held: copies an item in (head and body, item->u32Size
// octets) with the flags given; true when the taker must be woken.
bool Append(ClientUpdateQueue *q, const ClientUpdateItem *item, u16 flags) {
    ClientUpdateItem *copy = ItemAt(q->pu8Fill, q->u32WriteOffset);
    std::memcpy(copy, item, item->u32Size);
    copy->u16Flags = flags;
    q->u32WriteOffset += item->u32Size;
    q->u32Count += item->u32Places;
    if (flags & UPDATE_ITEM_BEYOND) ++q->u32Beyond;
    CountEvent(q, copy, true);
    return TakerWanted(q);
}

// Puts an item nobody acknowledged. Without overwrite it is refused when
// its places are not free; with it the oldest items go until they are, as
// long as none of them is kept (the item is refused then).
bool PutItem(ClientUpdateQueue *q, const ClientUpdateItem *item, bool overwrite) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (Room(q) < item->u32Places) {
            if (!overwrite) return false;
            while (Room(q) < item->u32Places) {
                if (q->u32ReadOffset == q->u32WriteOffset || Kept(ItemAt(q->pu8Fill, q->u32ReadOffset))) return false;
                DropOldest(q);
            }
        }
        if (!RoomForOctets(q, item->u32Size)) return false;
        wake = Append(q, item, 0);
    }
    if (wake) q->filled.notify_one();
    return true;
}

// With the lock held: room was made.
void WakeRoomWatchers(ClientUpdateQueue *q) {
    for (u32 i = 0; i < q->u32RoomWatchers; ++i) tgt::stream::WakeSignal(q->piRoomWatchers[i]);
}

void NotifyRoom(ClientUpdateQueue *q, std::unique_lock<std::mutex> &lock) {
    WakeRoomWatchers(q);
    const bool waiters = q->u32RoomWaiters != 0;
    lock.unlock();
    if (waiters) q->drained.notify_all();
}

// Entries the copying take makes of an item (the objects of an ASDU that
// were not handled yet).
u32 EntriesOf(const ClientUpdateItem *item) {
    if (item->u16Kind != UPDATE_ENTRY_ASDU) return 1;
    const auto *a = reinterpret_cast<const ClientUpdateAsduItem *>(item);
    const u32 records = kalvor::ClientMonitorRecordsWithin(a->sHeader, a->Objects(), a->u16Length);
    return records > item->u16Handled ? records - item->u16Handled : 0;
}

// Writes the entries of one item out (EntriesOf of them); returns how many.
u32 Expand(const ClientUpdateItem *item, ClientUpdateEntry *out) {
    std::memset(out, 0, sizeof *out);
    out->u32Kind = item->u16Kind == UPDATE_ENTRY_OBJECT ? UPDATE_ENTRY_OBJECT : UPDATE_ENTRY_CONNECTION_EVENT;
    out->u16Connection = item->u16Connection;
    switch (item->u16Kind) {
    case UPDATE_ENTRY_OBJECT: {
        const auto *r = reinterpret_cast<const ClientUpdateRecordItem *>(item);
        out->sRecord = r->sRecord;
        std::memcpy(out->au8Value, r->au8Value, sizeof out->au8Value);
        out->sRecord.pu8Value = out->au8Value;
        return 1;
    }
    case UPDATE_ENTRY_ASDU: {
        const auto *a = reinterpret_cast<const ClientUpdateAsduItem *>(item);
        kalvor::ClientDecodeContext context{};
        context.pcServerIPAddress = a->ai8ServerIPAddress;
        context.u16ServerPort = a->u16ServerPort;
        context.sReceptionTime = a->sReceptionTime;
        struct Sink {
            ClientUpdateEntry *out;
            u16 connection;
            u32 skip;  // handled already
            u32 n;
        } sink{out, item->u16Connection, item->u16Handled, 0};
        kalvor::ClientDecodeMonitorObjects(
            a->sHeader, a->Objects(), a->u16Length, context,
            [](void *c, const kalvor::ClientUpdateRecord &r) {
                auto *s = static_cast<Sink *>(c);
                if (s->skip > 0) {
                    --s->skip;
                    return;
                }
                ClientUpdateEntry &e = s->out[s->n++];
                std::memset(&e, 0, sizeof e);
                e.u32Kind = UPDATE_ENTRY_OBJECT;
                e.u16Connection = s->connection;
                e.sRecord = r;
                std::memcpy(e.au8Value, r.pu8Value, std::min<u32>(r.u32DataSize, kUpdateValueSize));
                e.sRecord.pu8Value = e.au8Value;
            },
            &sink, nullptr);
        return sink.n;
    }
    default:
        return 1;  // a connection event
    }
}

// With the lock held: a connection event that finds no room. A connection's
// newest item being its event already, a second one changes nothing. Else
// the event waits beyond the capacity, in the one place its connection has
// there (an earlier event of the connection that waits there gives it up:
// the newer one marks the same points, after the connection's newer
// values). False when it was not put.
bool PutEventBeyond(ClientUpdateQueue *q, const ClientUpdateItem *event) {
    u32 newest = q->u32WriteOffset;  // the connection's newest item
    u32 beyond = q->u32WriteOffset;  // its event beyond the capacity
    for (u32 at = q->u32ReadOffset; at != q->u32WriteOffset; at += ItemAt(q->pu8Fill, at)->u32Size) {
        const ClientUpdateItem *item = ItemAt(q->pu8Fill, at);
        if (item->u16Connection != event->u16Connection) continue;
        newest = at;
        if (item->u16Flags & UPDATE_ITEM_BEYOND) beyond = at;
    }
    if (newest != q->u32WriteOffset && ItemAt(q->pu8Fill, newest)->u16Kind == UPDATE_ENTRY_CONNECTION_EVENT)
        return false;
    if (beyond != q->u32WriteOffset) {
        const ClientUpdateItem *old = ItemAt(q->pu8Fill, beyond);
        const u32 size = old->u32Size;
        Forget(q, old);
        std::memmove(q->pu8Fill + beyond, q->pu8Fill + beyond + size, q->u32WriteOffset - beyond - size);
        q->u32WriteOffset -= size;
        if (q->u32ReadOffset == q->u32WriteOffset) q->u32ReadOffset = q->u32WriteOffset = 0;
    } else if (q->u32Beyond >= q->u32EventReserve) {
        // Every place beyond is taken: only with fewer places than
        // connections, which no loaded configuration makes.
        return false;
    }
    return RoomForOctets(q, event->u32Size);
}

// Octets of an area for this many places and events beyond them.
u32 AreaBytes(u32 capacity, u32 events) { return (capacity + events) * kPlaceBytes + kLargestItem; }

}  // namespace

u32 ClientUpdateQueueCapacityFor(u32 u32PointCount, bool bAutoGenerate) {
    if (bAutoGenerate) return 4000u;
    return u32PointCount < 49 ? 1000u : 2u * u32PointCount;
}

ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity, u32 u32Connections) {
    if (u32Connections == 0) u32Connections = 1;
    if (u32Capacity == 0 || u32Capacity > (0xFFFFFFFFu - kLargestItem) / kPlaceBytes - u32Connections) return nullptr;
    const u32 bytes = AreaBytes(u32Capacity, u32Connections);
    void *memory = TgtAllocMem(1, sizeof(ClientUpdateQueue), nullptr);
    if (!memory) return nullptr;
    auto *fill = static_cast<u8 *>(TgtAllocMem(bytes, 1, nullptr));
    auto *taken = fill ? static_cast<u8 *>(TgtAllocMem(bytes, 1, nullptr)) : nullptr;
    auto *watchers = taken ? static_cast<int *>(TgtAllocMem(u32Connections, sizeof(int), nullptr)) : nullptr;
    auto *owed = watchers ? static_cast<u32 *>(TgtAllocMem(u32Connections, sizeof(u32), nullptr)) : nullptr;
    if (!owed) {
        if (watchers) TgtFreeMem(watchers, nullptr);
        if (taken) TgtFreeMem(taken, nullptr);
        if (fill) TgtFreeMem(fill, nullptr);
        TgtFreeMem(memory, nullptr);
        return nullptr;
    }
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->u32Capacity = u32Capacity;
    queue->u32HighWater = u32Capacity > 1 ? u32Capacity - u32Capacity / 4 : 1;
    queue->u32EventReserve = u32Connections;
    queue->u32FillBytes = bytes;
    queue->u32TakenBytes = bytes;
    queue->pu8Fill = fill;
    queue->pu8Taken = taken;
    queue->piRoomWatchers = watchers;
    queue->u32RoomWatcherSlots = u32Connections;
    queue->pu32EventsOwed = owed;
    queue->u32Connections = u32Connections;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    TgtFreeMem(psQueue->pu8Fill, nullptr);
    TgtFreeMem(psQueue->pu8Taken, nullptr);
    TgtFreeMem(psQueue->piRoomWatchers, nullptr);
    TgtFreeMem(psQueue->pu32EventsOwed, nullptr);
    psQueue->~ClientUpdateQueue();
    TgtFreeMem(psQueue, nullptr);
}

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue) {
    // Fixed when the queue was made, before any other thread saw it.
    return psQueue->u32Capacity;
}

u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return psQueue->u32Count + psQueue->u32HeldPlaces;
}

void ClientUpdateQueuePushObject(ClientUpdateQueue *psQueue, const kalvor::ClientUpdateRecord *psRecord,
                                 u16 u16Connection) {
    alignas(8) u8 octets[RoundUp8(sizeof(ClientUpdateRecordItem))] = {};
    auto *item = reinterpret_cast<ClientUpdateRecordItem *>(octets);
    item->sItem.u32Size = sizeof octets;
    item->sItem.u16Kind = UPDATE_ENTRY_OBJECT;
    item->sItem.u16Connection = u16Connection;
    item->sItem.u32Places = 1;
    item->sRecord = *psRecord;
    u32 size = psRecord->pu8Value ? psRecord->u32DataSize : 0;
    if (size > kUpdateValueSize) size = kUpdateValueSize;
    if (size) std::memcpy(item->au8Value, psRecord->pu8Value, size);
    item->sRecord.u32DataSize = size;
    item->sRecord.pu8Value = nullptr;
    PutItem(psQueue, &item->sItem, true);
}

void ClientUpdateQueuePushConnectionEvent(ClientUpdateQueue *psQueue, u16 u16Connection) {
    ClientUpdateItem event{};
    event.u32Size = sizeof event;
    event.u16Kind = UPDATE_ENTRY_CONNECTION_EVENT;
    event.u16Connection = u16Connection;
    event.u32Places = 1;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        if (Room(psQueue) >= 1 && RoomForOctets(psQueue, event.u32Size)) {
            wake = Append(psQueue, &event, UPDATE_ITEM_KEPT);
        } else if (PutEventBeyond(psQueue, &event)) {
            wake = Append(psQueue, &event, UPDATE_ITEM_KEPT | UPDATE_ITEM_BEYOND);
        }
    }
    if (wake) psQueue->filled.notify_one();
}

namespace {

// Builds an ASDU item at `octets` (room for sizeof(ClientUpdateAsduItem) +
// length, rounded up to 8).
void BuildAsduItem(u8 *octets, u16 u16Connection, const kalvor::AsduHeader &sHeader, const u8 *pu8Objects,
                   std::size_t length, u32 u32Places, const SETTime &sReceptionTime, const char *pcServerIPAddress,
                   u16 u16ServerPort) {
    auto *item = reinterpret_cast<ClientUpdateAsduItem *>(octets);
    item->sItem.u32Size = RoundUp8(sizeof(ClientUpdateAsduItem) + length);
    item->sItem.u16Kind = UPDATE_ENTRY_ASDU;
    item->sItem.u16Connection = u16Connection;
    item->sItem.u32Places = u32Places;
    item->sItem.u16Handled = 0;
    item->sItem.u16Flags = 0;
    item->sHeader = sHeader;
    item->sReceptionTime = sReceptionTime;
    std::memset(item->ai8ServerIPAddress, 0, sizeof item->ai8ServerIPAddress);
    if (pcServerIPAddress)
        std::memcpy(item->ai8ServerIPAddress, pcServerIPAddress,
                    strnlen(pcServerIPAddress, sizeof item->ai8ServerIPAddress - 1));
    item->u16ServerPort = u16ServerPort;
    item->u16Length = static_cast<u16>(length);
    std::memcpy(octets + sizeof(ClientUpdateAsduItem), pu8Objects, length);
}

}  // namespace

bool ClientUpdateQueueAsdu(ClientUpdateAsduBuffer *psBuffer, u16 u16Connection, const kalvor::AsduHeader &sHeader,
                           const u8 *pu8Objects, std::size_t length, u32 u32Records, const SETTime &sReceptionTime,
                           const char *pcServerIPAddress, u16 u16ServerPort) {
    if (u32Records == 0 || length > kalvor::kMaxAsduSize) return false;
    BuildAsduItem(psBuffer->au8Octets, u16Connection, sHeader, pu8Objects, length, u32Records, sReceptionTime,
                  pcServerIPAddress, u16ServerPort);
    return true;
}

bool ClientUpdateStageAsdu(ClientUpdateStage *psStage, u16 u16Connection, const kalvor::AsduHeader &sHeader,
                           const u8 *pu8Objects, std::size_t length, u32 u32Places, const SETTime &sReceptionTime,
                           const char *pcServerIPAddress, u16 u16ServerPort) {
    if (u32Places == 0 || length > kalvor::kMaxAsduSize) return false;
    const u32 size = RoundUp8(sizeof(ClientUpdateAsduItem) + length);
    if (size > sizeof psStage->au8Octets - psStage->u32Used) return false;
    BuildAsduItem(psStage->au8Octets + psStage->u32Used, u16Connection, sHeader, pu8Objects, length, u32Places,
                  sReceptionTime, pcServerIPAddress, u16ServerPort);
    psStage->u32Used += size;
    psStage->u32Places += u32Places;
    return true;
}

ClientUpdateBatch ClientUpdateStageItems(const ClientUpdateStage *psStage) {
    ClientUpdateBatch items{};
    items.pu8Begin = psStage->au8Octets;
    items.pu8End = psStage->au8Octets + psStage->u32Used;
    items.u32Places = psStage->u32Places;
    return items;
}

bool ClientUpdateQueuePushStage(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, bool bRelease) {
    if (psStage->u32Used == 0 && !(bRelease && psStage->u32Reserved)) return true;
    bool wake = false, room = false;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        if (psStage->u32Used != 0) {
            // The reserved places are the stage's; the rest must be free.
            const u32 covered = std::min(psStage->u32Reserved, psStage->u32Places);
            if (Room(psQueue) + covered < psStage->u32Places) return false;
            // Room for the places, and so (see the area's size) for the
            // octets once the dropped items' space at the front is reclaimed.
            if (!RoomForOctets(psQueue, psStage->u32Used)) return false;
            u8 *to = psQueue->pu8Fill + psQueue->u32WriteOffset;
            std::memcpy(to, psStage->au8Octets, psStage->u32Used);
            for (u32 at = 0; at < psStage->u32Used; at += ItemAt(to, at)->u32Size)
                ItemAt(to, at)->u16Flags = UPDATE_ITEM_KEPT;
            psQueue->u32WriteOffset += psStage->u32Used;
            psQueue->u32Count += psStage->u32Places;
            psQueue->u32Reserved -= covered;
            psStage->u32Reserved -= covered;
            wake = TakerWanted(psQueue);
        }
        if (bRelease && psStage->u32Reserved) {
            psQueue->u32Reserved -= psStage->u32Reserved;
            psStage->u32Reserved = 0;
            WakeRoomWatchers(psQueue);
            room = psQueue->u32RoomWaiters != 0;
        }
    }
    if (wake) psQueue->filled.notify_one();
    if (room) psQueue->drained.notify_all();
    psStage->u32Used = 0;
    psStage->u32Places = 0;
    return true;
}

namespace {

// With the lock held: the reservation of ClientUpdateStageReserve beyond
// the stage's spare places.
bool ReserveLocked(ClientUpdateQueue *q, ClientUpdateStage *stage, u32 places, u32 spare, u32 ahead) {
    const u32 room = Room(q);
    const u32 needed = places - spare;
    if (room < needed) return false;
    const u32 reserved = needed + std::min(ahead, room - needed);
    q->u32Reserved += reserved;
    stage->u32Reserved += reserved;
    return true;
}

// Places the stage reserved and has not filled yet.
u32 Spare(const ClientUpdateStage *stage) {
    return stage->u32Reserved > stage->u32Places ? stage->u32Reserved - stage->u32Places : 0;
}

}  // namespace

bool ClientUpdateStageReserve(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, u32 u32Places, u32 u32Ahead) {
    // Only the stage's own producer touches its fields.
    const u32 spare = Spare(psStage);
    const u32 places = std::min(u32Places, psQueue->u32Capacity);
    if (spare >= places) return true;
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return ReserveLocked(psQueue, psStage, places, spare, u32Ahead);
}

bool ClientUpdateStageReserveOrWatch(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage, u32 u32Places,
                                     int iWakeFd) {
    const u32 spare = Spare(psStage);
    const u32 places = std::min(u32Places, psQueue->u32Capacity);
    if (spare >= places) return true;
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    if (ReserveLocked(psQueue, psStage, places, spare, 0)) return true;
    for (u32 i = 0; i < psQueue->u32RoomWatchers; ++i)
        if (psQueue->piRoomWatchers[i] == iWakeFd) return false;
    // One slot per connection, whose one link watches: the bound only keeps
    // the array safe.
    if (psQueue->u32RoomWatchers < psQueue->u32RoomWatcherSlots)
        psQueue->piRoomWatchers[psQueue->u32RoomWatchers++] = iWakeFd;
    return false;
}

void ClientUpdateQueueUnwatchRoom(ClientUpdateQueue *psQueue, int iWakeFd) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    for (u32 i = 0; i < psQueue->u32RoomWatchers; ++i) {
        if (psQueue->piRoomWatchers[i] != iWakeFd) continue;
        psQueue->piRoomWatchers[i] = psQueue->piRoomWatchers[--psQueue->u32RoomWatchers];
        return;
    }
}

void ClientUpdateStageRelease(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage) {
    if (psStage->u32Reserved == 0) return;
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    psQueue->u32Reserved -= psStage->u32Reserved;
    psStage->u32Reserved = 0;
    NotifyRoom(psQueue, lock);
}

bool ClientUpdateQueuePushItem(ClientUpdateQueue *psQueue, const ClientUpdateItem *psItem, bool bOverwrite) {
    // An ASDU of more objects than the ring has places takes all of them.
    if (psItem->u32Places <= psQueue->u32Capacity) return PutItem(psQueue, psItem, bOverwrite);
    alignas(8) u8 copy[sizeof(ClientUpdateAsduBuffer::au8Octets)];
    std::memcpy(copy, psItem, std::min<std::size_t>(psItem->u32Size, sizeof copy));
    reinterpret_cast<ClientUpdateItem *>(copy)->u32Places = psQueue->u32Capacity;
    return PutItem(psQueue, reinterpret_cast<const ClientUpdateItem *>(copy), bOverwrite);
}

bool ClientUpdateQueuePushAsdu(ClientUpdateQueue *psQueue, const ClientUpdateAsduBuffer *psBuffer, bool bOverwrite) {
    return ClientUpdateQueuePushItem(psQueue, reinterpret_cast<const ClientUpdateItem *>(psBuffer->au8Octets),
                                     bOverwrite);
}

void ClientUpdateQueuePutObject(SCLClientParameters *psSCLClientParameters,
                                const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection) {
    if (psSCLClientParameters->psUpdateQueue)
        ClientUpdateQueuePushObject(psSCLClientParameters->psUpdateQueue, psRecord, u16Connection);
}

void ClientUpdateQueuePutConnectionEvent(SCLClientParameters *psSCLClientParameters, u16 u16Connection) {
    if (psSCLClientParameters->psUpdateQueue)
        ClientUpdateQueuePushConnectionEvent(psSCLClientParameters->psUpdateQueue, u16Connection);
}

void ClientUpdateQueueEventHandled(ClientUpdateQueue *psQueue, u16 u16Connection) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    CountEvent(psQueue, u16Connection, false);
}

bool ClientUpdateQueueOwesEvent(ClientUpdateQueue *psQueue, u16 u16Connection) {
    if (!psQueue) return false;
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return u16Connection < psQueue->u32Connections && psQueue->pu32EventsOwed[u16Connection] != 0;
}

u32 ClientUpdateQueueClaim(ClientUpdateQueue *psQueue, ClientUpdateBatch *psBatch) {
    *psBatch = ClientUpdateBatch{};
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    if (psQueue->u32HeldBegin != psQueue->u32HeldEnd) {
        // What a stop gave back goes first, where it lies; the fill area
        // stays as it is.
        psBatch->pu8Begin = psQueue->pu8Taken + psQueue->u32HeldBegin;
        psBatch->pu8End = psQueue->pu8Taken + psQueue->u32HeldEnd;
        psBatch->u32Places = psQueue->u32HeldPlaces;
        psQueue->u32LentPlaces = psQueue->u32HeldPlaces;
        psQueue->u64LentMark = psQueue->u64Handled.load(std::memory_order_relaxed);
        psQueue->u32HeldBegin = psQueue->u32HeldEnd = psQueue->u32HeldPlaces = 0;
        ++psQueue->u64Takes;
        const u32 places = psBatch->u32Places;
        NotifyRoom(psQueue, lock);
        return places;
    }
    // Lent places the taker handled are room now: a link watching for room
    // learns of it here, even when nothing new waits.
    const bool lent = psQueue->u32LentPlaces != 0;
    psQueue->u32LentPlaces = 0;
    if (psQueue->u32Count == 0) {
        if (lent) NotifyRoom(psQueue, lock);
        return 0;
    }
    // The waiting items become the taker's batch and the batch's old area
    // (handled by now) the empty fill area: nothing is copied.
    u8 *waiting = psQueue->pu8Fill;
    psBatch->pu8Begin = waiting + psQueue->u32ReadOffset;
    psBatch->pu8End = waiting + psQueue->u32WriteOffset;
    psBatch->u32Places = psQueue->u32Count;
    psQueue->pu8Fill = psQueue->pu8Taken;
    psQueue->pu8Taken = waiting;
    std::swap(psQueue->u32FillBytes, psQueue->u32TakenBytes);
    psQueue->u32ReadOffset = 0;
    psQueue->u32WriteOffset = 0;
    psQueue->u32Count = 0;
    psQueue->u32Beyond = 0;
    ++psQueue->u64Takes;
    const u32 places = psBatch->u32Places;
    NotifyRoom(psQueue, lock);
    return places;
}

void ClientUpdateQueueGiveBack(ClientUpdateQueue *psQueue, const ClientUpdateBatch &sBatch,
                               const ClientUpdateItem *psFrom, u32 u32Handled) {
    if (!psFrom) return;
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    const u8 *from = reinterpret_cast<const u8 *>(psFrom);
    // The batch lies in the taker's area, which no put touches until the
    // next claim: the rest stays there, and the next claim hands it out.
    if (from < psQueue->pu8Taken || sBatch.pu8End > psQueue->pu8Taken + psQueue->u32TakenBytes) return;
    u32 places = 0;
    for (const ClientUpdateItem *item = psFrom; item; item = sBatch.Next(item)) places += item->u32Places;
    ItemAt(psQueue->pu8Taken, static_cast<u32>(from - psQueue->pu8Taken))->u16Handled = static_cast<u16>(u32Handled);
    psQueue->u32LentPlaces = 0;  // what is left of them is held again
    psQueue->u32HeldBegin = static_cast<u32>(from - psQueue->pu8Taken);
    psQueue->u32HeldEnd = static_cast<u32>(sBatch.pu8End - psQueue->pu8Taken);
    psQueue->u32HeldPlaces = places;
}

namespace {

struct ConnectionMap {
    ClientUpdateConnectionMap pfnMap;
    void *pvMap;
    // The new connection of an item's old one; -1: none.
    i32 Of(u16 old) const { return pfnMap ? pfnMap(pvMap, old) : -1; }
};

// With both locks held: copies the items of [begin, end) of an area to `to`
// of the queue `into` (under their new connection, or left out), kept;
// returns the octets written and adds their places to *places.
u32 CopyCarried(const u8 *area, u32 begin, u32 end, ClientUpdateQueue *into, u8 *to, const ConnectionMap &map,
                u32 *places) {
    u32 at = 0;
    for (u32 offset = begin; offset != end;) {
        const auto *item = reinterpret_cast<const ClientUpdateItem *>(area + offset);
        offset += item->u32Size;
        const i32 connection = map.Of(item->u16Connection);
        if (connection < 0) continue;
        std::memcpy(to + at, item, item->u32Size);
        ClientUpdateItem *copy = ItemAt(to, at);
        copy->u16Flags = UPDATE_ITEM_KEPT;
        copy->u16Connection = static_cast<u16>(connection);
        CountEvent(into, copy, true);
        at += item->u32Size;
        *places += item->u32Places;
    }
    return at;
}

}  // namespace

bool ClientUpdateQueueCarry(ClientUpdateQueue *psFrom, ClientUpdateQueue *psTo, ClientUpdateConnectionMap pfnMap,
                            void *pvMap) {
    if (!psFrom || !psTo) return true;
    std::scoped_lock lock(psFrom->mutex, psTo->mutex);
    const ConnectionMap map{pfnMap, pvMap};
    const u32 heldBytes = psFrom->u32HeldEnd - psFrom->u32HeldBegin;
    const u32 fillBytes = psFrom->u32WriteOffset - psFrom->u32ReadOffset;
    if (heldBytes + fillBytes == 0) return true;
    // The new queue is empty. What the old one held stays held; what waited
    // in its fill area waits in the new one's, so the new queue takes in no
    // more than the old one would have. Waiting items the new capacity
    // cannot hold are held as well (nothing comes in until they went).
    if (psTo->u32HeldBegin != psTo->u32HeldEnd || psTo->u32Count != 0) return false;
    const bool fillFits = psFrom->u32Count <= psTo->u32Capacity && fillBytes <= psTo->u32FillBytes;
    const u32 held = heldBytes + (fillFits ? 0 : fillBytes);
    if (held > psTo->u32TakenBytes) {
        auto *area = static_cast<u8 *>(TgtAllocMem(held, 1, nullptr));
        if (!area) return false;
        TgtFreeMem(psTo->pu8Taken, nullptr);
        psTo->pu8Taken = area;
        psTo->u32TakenBytes = held;
    }
    u32 heldPlaces = 0;
    u32 at = CopyCarried(psFrom->pu8Taken, psFrom->u32HeldBegin, psFrom->u32HeldEnd, psTo, psTo->pu8Taken, map,
                         &heldPlaces);
    if (fillFits) {
        u32 places = 0;
        psTo->u32WriteOffset =
            CopyCarried(psFrom->pu8Fill, psFrom->u32ReadOffset, psFrom->u32WriteOffset, psTo, psTo->pu8Fill, map, &places);
        psTo->u32Count = places;
    } else {
        at += CopyCarried(psFrom->pu8Fill, psFrom->u32ReadOffset, psFrom->u32WriteOffset, psTo, psTo->pu8Taken + at,
                          map, &heldPlaces);
    }
    psTo->u32HeldBegin = 0;
    psTo->u32HeldEnd = at;
    psTo->u32HeldPlaces = heldPlaces;
    psFrom->u32HeldBegin = psFrom->u32HeldEnd = psFrom->u32HeldPlaces = 0;
    psFrom->u32ReadOffset = psFrom->u32WriteOffset = psFrom->u32Count = psFrom->u32Beyond = 0;
    std::fill_n(psFrom->pu32EventsOwed, psFrom->u32Connections, 0u);
    return true;
}

bool ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntry) {
    return ClientUpdateQueueTakeAll(psQueue, psEntry, 1) == 1;
}

u32 ClientUpdateQueueTakeAll(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntries, u32 u32Max) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    u32 written = 0;
    // What a stop gave back first.
    while (psQueue->u32HeldBegin != psQueue->u32HeldEnd) {
        const ClientUpdateItem *item = ItemAt(psQueue->pu8Taken, psQueue->u32HeldBegin);
        if (EntriesOf(item) > u32Max - written) break;
        written += Expand(item, psEntries + written);
        CountEvent(psQueue, item, false);
        psQueue->u32HeldPlaces -= item->u32Places;
        psQueue->u32HeldBegin += item->u32Size;
    }
    if (psQueue->u32HeldBegin == psQueue->u32HeldEnd) {
        psQueue->u32HeldBegin = psQueue->u32HeldEnd = psQueue->u32HeldPlaces = 0;
        while (psQueue->u32Count > 0) {
            const ClientUpdateItem *item = ItemAt(psQueue->pu8Fill, psQueue->u32ReadOffset);
            if (EntriesOf(item) > u32Max - written) break;
            written += Expand(item, psEntries + written);
            DropOldest(psQueue);
        }
    }
    if (written == 0) return 0;
    ++psQueue->u64Takes;
    NotifyRoom(psQueue, lock);
    return written;
}

bool ClientUpdateQueueWaitForRoom(ClientUpdateQueue *psQueue, u32 u32Count, u32 u32TimeoutMs, u64 *pu64Takes) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u32 needed = u32Count < psQueue->u32Capacity ? u32Count : psQueue->u32Capacity;
    ++psQueue->u32RoomWaiters;
    psQueue->drained.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs),
                              [&] { return psQueue->bTakerStopping || Room(psQueue) >= needed; });
    const bool room = !psQueue->bTakerStopping && Room(psQueue) >= needed;
    --psQueue->u32RoomWaiters;
    if (pu64Takes) *pu64Takes = psQueue->u64Takes + psQueue->u64Handled.load(std::memory_order_relaxed);
    return room;
}

void ClientUpdateQueueStopTaker(ClientUpdateQueue *psQueue, bool bStopping) {
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        psQueue->bTakerStopping = bStopping;
    }
    if (!bStopping) return;
    psQueue->drained.notify_all();
    psQueue->filled.notify_all();
}

void ClientUpdateQueueHandled(ClientUpdateQueue *psQueue, u32 u32Places) {
    psQueue->u64Handled.fetch_add(u32Places, std::memory_order_relaxed);
}

bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const auto waiting = [psQueue] { return psQueue->u32Count > 0 || psQueue->u32HeldBegin != psQueue->u32HeldEnd; };
    psQueue->eTaker = Taker::kIdle;
    psQueue->filled.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs),
                             [&] { return waiting() || psQueue->bTakerStopping; });
    psQueue->eTaker = Taker::kBusy;
    return waiting();
}

bool ClientUpdateQueueNap(ClientUpdateQueue *psQueue, u32 u32Microseconds) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    psQueue->eTaker = Taker::kNapping;
    const bool early = psQueue->filled.wait_for(lock, std::chrono::microseconds(u32Microseconds), [&] {
        return psQueue->u32Count >= psQueue->u32HighWater || psQueue->bTakerStopping;
    });
    psQueue->eTaker = Taker::kBusy;
    return early;
}
