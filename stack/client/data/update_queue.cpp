// The update queue (threads and locks: see the header).
//
// The waiting items lie one after the other in a flat area (the fill area)
// from the read offset to the write offset; a claim hands the whole fill
// area to the taker and gives it the taker's previous area, now handled, in
// exchange. The area has room for as many items as the ring has places,
// whatever their kind, so an item that finds a free place always finds its
// octets (after moving the waiting items to the front once the overwrite
// rule has dropped old ones).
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
    std::condition_variable drained;  // entries were taken
    u32 u32Capacity = 0;              // places
    u32 u32HighWater = 0;             // a napping taker is woken from here on
    u32 u32Bytes = 0;                 // octets of each area
    u32 u32ReadOffset = 0;            // oldest waiting item in the fill area
    u32 u32WriteOffset = 0;           // end of the waiting items
    u32 u32Count = 0;                 // places taken by waiting items, 0..capacity
    Taker eTaker = Taker::kBusy;
    u32 u32RoomWaiters = 0;           // producers waiting in WaitForRoom
    bool bTakerStopping = false;      // nobody waits: not for room, not for entries
    u64 u64Takes = 0;                 // takes that moved entries out
    // Items the taker has handled: it handles a whole batch between two
    // takes, so a producer judging whether the taker is stuck looks at this.
    std::atomic<u64> u64Handled{0};
    u8 *pu8Fill = nullptr;            // the waiting items
    u8 *pu8Taken = nullptr;           // the taker's batch: the area of the last claim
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

ClientUpdateItem *ItemAt(u8 *area, u32 offset) { return reinterpret_cast<ClientUpdateItem *>(area + offset); }

// Drops the oldest waiting item.
void DropOldest(ClientUpdateQueue *q) {
    const ClientUpdateItem *oldest = ItemAt(q->pu8Fill, q->u32ReadOffset);
    q->u32Count -= oldest->u32Places;
    q->u32ReadOffset += oldest->u32Size;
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

// Copies an item in (head and body, item->u32Size octets). Without
// overwrite it is refused when its places are not free; with it the oldest
// items go until they are.
bool PutItem(ClientUpdateQueue *q, const ClientUpdateItem *item, bool overwrite) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (!overwrite && q->u32Capacity - q->u32Count < item->u32Places) return false;
        while (q->u32Count + item->u32Places > q->u32Capacity) DropOldest(q);
        if (q->u32WriteOffset + item->u32Size > q->u32Bytes) {
            // Dropped items left room at the front.
            const u32 used = q->u32WriteOffset - q->u32ReadOffset;
            std::memmove(q->pu8Fill, q->pu8Fill + q->u32ReadOffset, used);
            q->u32ReadOffset = 0;
            q->u32WriteOffset = used;
        }
        std::memcpy(q->pu8Fill + q->u32WriteOffset, item, item->u32Size);
        q->u32WriteOffset += item->u32Size;
        q->u32Count += item->u32Places;
        wake = TakerWanted(q);
    }
    if (wake) q->filled.notify_one();
    return true;
}

void NotifyRoom(ClientUpdateQueue *q, std::unique_lock<std::mutex> &lock) {
    const bool waiters = q->u32RoomWaiters != 0;
    lock.unlock();
    if (waiters) q->drained.notify_all();
}

// Entries the copying take makes of an item (the objects of an ASDU that
// were not handled yet).
u32 EntriesOf(const ClientUpdateItem *item) {
    if (item->u16Kind != UPDATE_ENTRY_ASDU) return 1;
    const auto *a = reinterpret_cast<const ClientUpdateAsduItem *>(item);
    const u32 records = kalvor::ClientMonitorRecordsWithin(a->sHeader, a->u16Length);
    return records > item->u32Handled ? records - item->u32Handled : 0;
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
        } sink{out, item->u16Connection, item->u32Handled, 0};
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

}  // namespace

u32 ClientUpdateQueueCapacityFor(u32 u32PointCount, bool bAutoGenerate) {
    if (bAutoGenerate) return 4000u;
    return u32PointCount < 49 ? 1000u : 2u * u32PointCount;
}

ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity) {
    if (u32Capacity == 0 || u32Capacity > (0xFFFFFFFFu - kLargestItem) / kPlaceBytes) return nullptr;
    const u32 bytes = u32Capacity * kPlaceBytes + kLargestItem;
    void *memory = TgtAllocMem(1, sizeof(ClientUpdateQueue), nullptr);
    if (!memory) return nullptr;
    auto *fill = static_cast<u8 *>(TgtAllocMem(bytes, 1, nullptr));
    auto *taken = fill ? static_cast<u8 *>(TgtAllocMem(bytes, 1, nullptr)) : nullptr;
    if (!taken) {
        if (fill) TgtFreeMem(fill, nullptr);
        TgtFreeMem(memory, nullptr);
        return nullptr;
    }
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->u32Capacity = u32Capacity;
    queue->u32HighWater = u32Capacity > 1 ? u32Capacity - u32Capacity / 4 : 1;
    queue->u32Bytes = bytes;
    queue->pu8Fill = fill;
    queue->pu8Taken = taken;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    TgtFreeMem(psQueue->pu8Fill, nullptr);
    TgtFreeMem(psQueue->pu8Taken, nullptr);
    psQueue->~ClientUpdateQueue();
    TgtFreeMem(psQueue, nullptr);
}

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return psQueue->u32Capacity;
}

u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return psQueue->u32Count;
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
    ClientUpdateItem item{};
    item.u32Size = sizeof item;
    item.u16Kind = UPDATE_ENTRY_CONNECTION_EVENT;
    item.u16Connection = u16Connection;
    item.u32Places = 1;
    PutItem(psQueue, &item, true);
}

namespace {

// Builds an ASDU item at `octets` (room for sizeof(ClientUpdateAsduItem) +
// length, rounded up to 8).
void BuildAsduItem(u8 *octets, u16 u16Connection, const kalvor::AsduHeader &sHeader, const u8 *pu8Objects,
                   std::size_t length, u32 u32Records, const SETTime &sReceptionTime, const char *pcServerIPAddress,
                   u16 u16ServerPort) {
    auto *item = reinterpret_cast<ClientUpdateAsduItem *>(octets);
    item->sItem.u32Size = RoundUp8(sizeof(ClientUpdateAsduItem) + length);
    item->sItem.u16Kind = UPDATE_ENTRY_ASDU;
    item->sItem.u16Connection = u16Connection;
    item->sItem.u32Places = u32Records;
    item->sItem.u32Handled = 0;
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
                           const u8 *pu8Objects, std::size_t length, u32 u32Records, const SETTime &sReceptionTime,
                           const char *pcServerIPAddress, u16 u16ServerPort) {
    if (u32Records == 0 || length > kalvor::kMaxAsduSize) return false;
    const u32 size = RoundUp8(sizeof(ClientUpdateAsduItem) + length);
    if (size > sizeof psStage->au8Octets - psStage->u32Used) return false;
    BuildAsduItem(psStage->au8Octets + psStage->u32Used, u16Connection, sHeader, pu8Objects, length, u32Records,
                  sReceptionTime, pcServerIPAddress, u16ServerPort);
    psStage->u32Used += size;
    psStage->u32Places += u32Records;
    return true;
}

ClientUpdateBatch ClientUpdateStageItems(const ClientUpdateStage *psStage) {
    ClientUpdateBatch items{};
    items.pu8Begin = psStage->au8Octets;
    items.pu8End = psStage->au8Octets + psStage->u32Used;
    items.u32Places = psStage->u32Places;
    return items;
}

bool ClientUpdateQueuePushStage(ClientUpdateQueue *psQueue, ClientUpdateStage *psStage) {
    if (psStage->u32Used == 0) return true;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        // Room for the places, and so (see the area's size) for the octets
        // once the dropped items' space at the front is reclaimed.
        if (psQueue->u32Capacity - psQueue->u32Count < psStage->u32Places) return false;
        if (psQueue->u32WriteOffset + psStage->u32Used > psQueue->u32Bytes) {
            const u32 used = psQueue->u32WriteOffset - psQueue->u32ReadOffset;
            std::memmove(psQueue->pu8Fill, psQueue->pu8Fill + psQueue->u32ReadOffset, used);
            psQueue->u32ReadOffset = 0;
            psQueue->u32WriteOffset = used;
        }
        std::memcpy(psQueue->pu8Fill + psQueue->u32WriteOffset, psStage->au8Octets, psStage->u32Used);
        psQueue->u32WriteOffset += psStage->u32Used;
        psQueue->u32Count += psStage->u32Places;
        wake = TakerWanted(psQueue);
    }
    if (wake) psQueue->filled.notify_one();
    psStage->u32Used = 0;
    psStage->u32Places = 0;
    return true;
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

u32 ClientUpdateQueueClaim(ClientUpdateQueue *psQueue, ClientUpdateBatch *psBatch) {
    *psBatch = ClientUpdateBatch{};
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    if (psQueue->u32Count == 0) return 0;
    // The waiting items become the taker's batch and the batch's old area
    // (handled by now) the empty fill area: nothing is copied.
    u8 *waiting = psQueue->pu8Fill;
    psBatch->pu8Begin = waiting + psQueue->u32ReadOffset;
    psBatch->pu8End = waiting + psQueue->u32WriteOffset;
    psBatch->u32Places = psQueue->u32Count;
    psQueue->pu8Fill = psQueue->pu8Taken;
    psQueue->pu8Taken = waiting;
    psQueue->u32ReadOffset = 0;
    psQueue->u32WriteOffset = 0;
    psQueue->u32Count = 0;
    ++psQueue->u64Takes;
    const u32 places = psBatch->u32Places;
    NotifyRoom(psQueue, lock);
    return places;
}

void ClientUpdateQueueGiveBack(ClientUpdateQueue *psQueue, const ClientUpdateBatch &sBatch,
                               const ClientUpdateItem *psFrom, u32 u32Handled) {
    if (!psFrom) return;
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    u32 places = 0;
    for (const ClientUpdateItem *item = psFrom; item; item = sBatch.Next(item)) places += item->u32Places;
    // Newer items came meanwhile: the oldest of those given back make room.
    const u8 *begin = reinterpret_cast<const u8 *>(psFrom);
    while (begin != sBatch.pu8End && places + psQueue->u32Count > psQueue->u32Capacity) {
        const auto *oldest = reinterpret_cast<const ClientUpdateItem *>(begin);
        places -= oldest->u32Places;
        begin += oldest->u32Size;
        u32Handled = 0;
    }
    if (begin == sBatch.pu8End) return;
    // In front of the waiting items (the area has room for both: their
    // places fit into the ring).
    const u32 back = static_cast<u32>(sBatch.pu8End - begin);
    const u32 waiting = psQueue->u32WriteOffset - psQueue->u32ReadOffset;
    std::memmove(psQueue->pu8Fill + back, psQueue->pu8Fill + psQueue->u32ReadOffset, waiting);
    std::memcpy(psQueue->pu8Fill, begin, back);
    ItemAt(psQueue->pu8Fill, 0)->u32Handled = u32Handled;
    psQueue->u32ReadOffset = 0;
    psQueue->u32WriteOffset = back + waiting;
    psQueue->u32Count += places;
}

bool ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntry) {
    return ClientUpdateQueueTakeAll(psQueue, psEntry, 1) == 1;
}

u32 ClientUpdateQueueTakeAll(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntries, u32 u32Max) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    u32 written = 0;
    while (psQueue->u32Count > 0) {
        const ClientUpdateItem *item = ItemAt(psQueue->pu8Fill, psQueue->u32ReadOffset);
        if (EntriesOf(item) > u32Max - written) break;
        written += Expand(item, psEntries + written);
        DropOldest(psQueue);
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
    psQueue->drained.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return psQueue->bTakerStopping || psQueue->u32Capacity - psQueue->u32Count >= needed;
    });
    const bool room = !psQueue->bTakerStopping && psQueue->u32Capacity - psQueue->u32Count >= needed;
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

void ClientUpdateQueueHandled(ClientUpdateQueue *psQueue) {
    psQueue->u64Handled.fetch_add(1, std::memory_order_relaxed);
}

bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    psQueue->eTaker = Taker::kIdle;
    psQueue->filled.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs),
                             [&] { return psQueue->u32Count > 0 || psQueue->bTakerStopping; });
    psQueue->eTaker = Taker::kBusy;
    return psQueue->u32Count > 0;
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
