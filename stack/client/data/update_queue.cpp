// The update queue (threads and locks: see the header).
#include "client/data/update_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "client/config/engine_block.h"
#include "kalvor/tgt_core.h"

struct ClientUpdateQueue {
    std::mutex mutex;                 // guards everything below
    std::condition_variable filled;   // an entry was put, or a wake
    std::condition_variable drained;  // entries were taken
    u32 u32Capacity = 0;
    u32 u32ReadIndex = 0;             // next entry to take
    u32 u32WriteIndex = 0;            // next entry to fill
    u32 u32Count = 0;                 // entries waiting, 0..capacity
    u64 u64Wakes = 0;
    u64 u64Takes = 0;                 // takes that moved entries out
    ClientUpdateEntry *psEntry = nullptr;
};

namespace {

// Fills the place at the write index; the oldest entry goes when full.
template <typename Fill>
void Put(ClientUpdateQueue *queue, Fill fill) {
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        ClientUpdateEntry &entry = queue->psEntry[queue->u32WriteIndex];
        fill(entry);
        queue->u32WriteIndex = (queue->u32WriteIndex + 1) % queue->u32Capacity;
        if (queue->u32Count < queue->u32Capacity) {
            ++queue->u32Count;
        } else {
            queue->u32ReadIndex = queue->u32WriteIndex;  // the oldest survivor
        }
    }
    queue->filled.notify_one();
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
    if (!entries) {
        TgtFreeMem(memory, nullptr);
        return nullptr;
    }
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->u32Capacity = u32Capacity;
    queue->psEntry = entries;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    TgtFreeMem(psQueue->psEntry, nullptr);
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
    if (u32Count == 0) return;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        for (u32 i = 0; i < u32Count; ++i) {
            ClientUpdateEntry &entry = psQueue->psEntry[psQueue->u32WriteIndex];
            std::memcpy(&entry, &psEntries[i], sizeof entry);
            entry.sRecord.pu8Value = entry.u32Kind == UPDATE_ENTRY_OBJECT ? entry.au8Value : nullptr;
            psQueue->u32WriteIndex = (psQueue->u32WriteIndex + 1) % psQueue->u32Capacity;
            if (psQueue->u32Count < psQueue->u32Capacity) {
                ++psQueue->u32Count;
            } else {
                psQueue->u32ReadIndex = psQueue->u32WriteIndex;  // the oldest survivor
            }
        }
    }
    psQueue->filled.notify_one();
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
    }
    if (taken) psQueue->drained.notify_all();
    return taken;
}

bool ClientUpdateQueueWaitForRoom(ClientUpdateQueue *psQueue, u32 u32Count, u32 u32TimeoutMs, u64 *pu64Takes) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u32 needed = u32Count < psQueue->u32Capacity ? u32Count : psQueue->u32Capacity;
    const bool room = psQueue->drained.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs), [&] {
        return psQueue->u32Capacity - psQueue->u32Count >= needed;
    });
    if (pu64Takes) *pu64Takes = psQueue->u64Takes;
    return room;
}

bool ClientUpdateQueueWait(ClientUpdateQueue *psQueue, u32 u32TimeoutMs) {
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    const u64 wakes = psQueue->u64Wakes;
    psQueue->filled.wait_for(lock, std::chrono::milliseconds(u32TimeoutMs),
                             [&] { return psQueue->u32Count > 0 || psQueue->u64Wakes != wakes; });
    return psQueue->u32Count > 0;
}

void ClientUpdateQueueWake(ClientUpdateQueue *psQueue) {
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        ++psQueue->u64Wakes;
    }
    psQueue->filled.notify_all();
}
