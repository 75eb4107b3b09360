// The update queue (threads and locks: see the header).
#include "client/data/update_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "client/config/engine_block.h"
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
    u32 u32Capacity = 0;
    u32 u32HighWater = 0;             // a napping taker is woken from here on
    u32 u32ReadIndex = 0;             // next entry to take
    u32 u32WriteIndex = 0;            // next entry to fill
    u32 u32Count = 0;                 // entries waiting, 0..capacity
    Taker eTaker = Taker::kBusy;
    u32 u32RoomWaiters = 0;           // producers waiting in WaitForRoom
    u64 u64Wakes = 0;
    u64 u64Takes = 0;                 // takes that moved entries out
    ClientUpdateEntry *psEntry = nullptr;  // the ring's places
    ClientUpdateEntry *psTaken = nullptr;  // the taker's batch: the places of the last claim
};

namespace {

// Advances the write index past a filled place; the oldest entry goes when full.
void Advance(ClientUpdateQueue *queue) {
    queue->u32WriteIndex = (queue->u32WriteIndex + 1) % queue->u32Capacity;
    if (queue->u32Count < queue->u32Capacity) {
        ++queue->u32Count;
    } else {
        queue->u32ReadIndex = queue->u32WriteIndex;  // the oldest survivor
    }
}

// With the lock held after a put: true when the taker must be woken (it is
// then counted busy, so the puts that follow wake nobody).
bool TakerWanted(ClientUpdateQueue *queue) {
    const bool wanted = queue->eTaker == Taker::kIdle ||
                        (queue->eTaker == Taker::kNapping && queue->u32Count >= queue->u32HighWater);
    if (wanted) queue->eTaker = Taker::kBusy;
    return wanted;
}

// Fills the place at the write index.
template <typename Fill>
void Put(ClientUpdateQueue *queue, Fill fill) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        fill(queue->psEntry[queue->u32WriteIndex]);
        Advance(queue);
        wake = TakerWanted(queue);
    }
    if (wake) queue->filled.notify_one();
}

void CopyIn(const ClientUpdateEntry &from, ClientUpdateEntry *to) {
    std::memcpy(to, &from, sizeof from);
    to->sRecord.pu8Value = from.u32Kind == UPDATE_ENTRY_OBJECT ? to->au8Value : nullptr;
}

void CopyOut(const ClientUpdateEntry &from, ClientUpdateEntry *to) {
    std::memcpy(to, &from, sizeof from);
    to->sRecord.pu8Value = from.u32Kind == UPDATE_ENTRY_OBJECT ? to->au8Value : nullptr;
}

}  // namespace

u32 ClientUpdateQueueCapacityFor(u32 u32PointCount) {
    return u32PointCount < 49 ? 1000u : 2u * u32PointCount;
}

ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity) {
    if (u32Capacity == 0) return nullptr;
    void *memory = TgtAllocMem(1, sizeof(ClientUpdateQueue), nullptr);
    if (!memory) return nullptr;
    auto *entries = static_cast<ClientUpdateEntry *>(TgtAllocMem(u32Capacity, sizeof(ClientUpdateEntry), nullptr));
    auto *taken =
        entries ? static_cast<ClientUpdateEntry *>(TgtAllocMem(u32Capacity, sizeof(ClientUpdateEntry), nullptr)) : nullptr;
    if (!taken) {
        if (entries) TgtFreeMem(entries, nullptr);
        TgtFreeMem(memory, nullptr);
        return nullptr;
    }
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->u32Capacity = u32Capacity;
    queue->u32HighWater = u32Capacity > 1 ? u32Capacity / 2 : 1;
    queue->psEntry = entries;
    queue->psTaken = taken;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    TgtFreeMem(psQueue->psEntry, nullptr);
    TgtFreeMem(psQueue->psTaken, nullptr);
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
    Put(psQueue, [&](ClientUpdateEntry &entry) {
        entry.u32Kind = UPDATE_ENTRY_OBJECT;
        entry.u16Connection = u16Connection;
        entry.sRecord = *psRecord;
        u32 size = psRecord->pu8Value ? psRecord->u32DataSize : 0;
        if (size > kUpdateValueSize) size = kUpdateValueSize;
        std::memset(entry.au8Value, 0, sizeof entry.au8Value);
        if (size) std::memcpy(entry.au8Value, psRecord->pu8Value, size);
        entry.sRecord.u32DataSize = size;
        entry.sRecord.pu8Value = entry.au8Value;
    });
}

void ClientUpdateQueuePushEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count) {
    ClientUpdateQueueTryPushEntries(psQueue, psEntries, u32Count, true);
}

bool ClientUpdateQueueTryPushEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count,
                                     bool bOverwrite) {
    if (u32Count == 0) return true;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        const u32 needed = u32Count < psQueue->u32Capacity ? u32Count : psQueue->u32Capacity;
        if (!bOverwrite && psQueue->u32Capacity - psQueue->u32Count < needed) return false;
        for (u32 i = 0; i < u32Count; ++i) {
            CopyIn(psEntries[i], &psQueue->psEntry[psQueue->u32WriteIndex]);
            Advance(psQueue);
        }
        wake = TakerWanted(psQueue);
    }
    if (wake) psQueue->filled.notify_one();
    return true;
}

void ClientUpdateQueuePushConnectionEvent(ClientUpdateQueue *psQueue, u16 u16Connection) {
    Put(psQueue, [&](ClientUpdateEntry &entry) {
        std::memset(&entry, 0, sizeof entry);
        entry.u32Kind = UPDATE_ENTRY_CONNECTION_EVENT;
        entry.u16Connection = u16Connection;
    });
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

bool ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntry) {
    return ClientUpdateQueueTakeAll(psQueue, psEntry, 1) == 1;
}

u32 ClientUpdateQueueTakeAll(ClientUpdateQueue *psQueue, ClientUpdateEntry *psEntries, u32 u32Max) {
    u32 taken = 0;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        while (taken < u32Max && psQueue->u32Count > 0) {
            CopyOut(psQueue->psEntry[psQueue->u32ReadIndex], &psEntries[taken++]);
            psQueue->u32ReadIndex = (psQueue->u32ReadIndex + 1) % psQueue->u32Capacity;
            --psQueue->u32Count;
        }
        if (taken) ++psQueue->u64Takes;
        if (!taken || psQueue->u32RoomWaiters == 0) return taken;
    }
    psQueue->drained.notify_all();
    return taken;
}

u32 ClientUpdateQueueClaim(ClientUpdateQueue *psQueue, ClientUpdateBatch *psBatch) {
    *psBatch = ClientUpdateBatch{};
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        if (psQueue->u32Count == 0) return 0;
        // The waiting places become the taker's batch and the batch's old
        // places (handled by now) the empty ring: nothing is copied.
        psBatch->psEntries = psQueue->psEntry;
        psBatch->u32Capacity = psQueue->u32Capacity;
        psBatch->u32First = psQueue->u32ReadIndex;
        psBatch->u32Count = psQueue->u32Count;
        psQueue->psEntry = psQueue->psTaken;
        psQueue->psTaken = psBatch->psEntries;
        psQueue->u32ReadIndex = 0;
        psQueue->u32WriteIndex = 0;
        psQueue->u32Count = 0;
        ++psQueue->u64Takes;
        if (psQueue->u32RoomWaiters == 0) return psBatch->u32Count;
    }
    psQueue->drained.notify_all();
    return psBatch->u32Count;
}

bool ClientUpdateQueueWaitForRoom(ClientUpdateQueue *psQueue, u32 u32Count, u32 u32TimeoutMs, u64 *pu64Takes) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u32 needed = u32Count < psQueue->u32Capacity ? u32Count : psQueue->u32Capacity;
    ++psQueue->u32RoomWaiters;
    const bool room = psQueue->drained.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return psQueue->u32Capacity - psQueue->u32Count >= needed;
    });
    --psQueue->u32RoomWaiters;
    if (pu64Takes) *pu64Takes = psQueue->u64Takes;
    return room;
}

bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u64 wakes = psQueue->u64Wakes;
    psQueue->eTaker = Taker::kIdle;
    psQueue->filled.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs),
                             [&] { return psQueue->u32Count > 0 || psQueue->u64Wakes != wakes; });
    psQueue->eTaker = Taker::kBusy;
    return psQueue->u32Count > 0;
}

bool ClientUpdateQueueNap(ClientUpdateQueue *psQueue, u32 u32Microseconds) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u64 wakes = psQueue->u64Wakes;
    psQueue->eTaker = Taker::kNapping;
    const bool early = psQueue->filled.wait_for(lock, std::chrono::microseconds(u32Microseconds), [&] {
        return psQueue->u32Count >= psQueue->u32HighWater || psQueue->u64Wakes != wakes;
    });
    psQueue->eTaker = Taker::kBusy;
    return early;
}

void ClientUpdateQueueWake(ClientUpdateQueue *psQueue) {
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        ++psQueue->u64Wakes;
    }
    psQueue->filled.notify_all();
}
