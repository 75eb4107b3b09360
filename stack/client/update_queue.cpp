// The update queue (threads and locks: see the header).
#include "client/update_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "client/engine_block.h"
#include "kalvor/tgt_core.h"

// One mutex guards every field below; the read index and count describe the waiting entries, and
// the write index always equals (read index + count) modulo the capacity.
struct ClientUpdateQueue {
    std::mutex mutex;
    u32 u32Capacity = 0;
    u32 u32ReadIndex = 0;   // next entry to take
    u32 u32WriteIndex = 0;  // next entry to fill
    u32 u32Count = 0;       // entries waiting, 0..capacity
    ClientUpdateEntry *psEntry = nullptr;  // u32Capacity places
    std::condition_variable sPut;          // a put or a wake happened
    bool bWake = false;                    // a wake not yet seen by a take
};

u32 ClientUpdateQueueCapacityFor(u32 u32PointCount) {
    // Lists of 0..48 points get 1000 places; from 49 points on, twice the count, so 49 points give
    // 98 places, fewer than a 48-point list gets.
    return u32PointCount < 49 ? 1000u : 2u * u32PointCount;
}

ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity) {
    // A capacity of 0 is refused because every index step takes the index modulo the capacity.
    if (u32Capacity == 0) return nullptr;
    void *memory = TgtAllocMem(1, sizeof(ClientUpdateQueue), nullptr);
    if (!memory) return nullptr;
    // The block comes from the platform allocator, so the mutex and condition variable are built
    // in it with placement new, and the free runs the destructor by hand.
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->psEntry = static_cast<ClientUpdateEntry *>(TgtAllocMem(u32Capacity, sizeof(ClientUpdateEntry), nullptr));
    if (!queue->psEntry) {
        // The free accepts a queue whose place array is still null, so this releases the
        // half-built queue.
        ClientUpdateQueueFree(queue);
        return nullptr;
    }
    queue->u32Capacity = u32Capacity;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    if (psQueue->psEntry) TgtFreeMem(psQueue->psEntry, nullptr);
    psQueue->~ClientUpdateQueue();
    TgtFreeMem(psQueue, nullptr);
}

u32 ClientUpdateQueueCapacity(ClientUpdateQueue *psQueue) {
    // The handle is not checked for null here, unlike the put and take paths.
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return psQueue->u32Capacity;
}

u32 ClientUpdateQueueCount(ClientUpdateQueue *psQueue) {
    std::lock_guard<std::mutex> lock(psQueue->mutex);
    return psQueue->u32Count;
}

namespace {

// Appends one entry under the lock; a full ring loses its oldest entry.
void PutLocked(ClientUpdateQueue *q, const ClientUpdateEntry &entry) {
    ClientUpdateEntry &slot = q->psEntry[q->u32WriteIndex];
    slot = entry;
    // The caller's value pointer is never kept; a taker points the record at the entry's own
    // au8Value.
    slot.sRecord.pu8Value = nullptr;
    q->u32WriteIndex = (q->u32WriteIndex + 1) % q->u32Capacity;
    if (q->u32Count < q->u32Capacity)
        ++q->u32Count;
    else
        q->u32ReadIndex = q->u32WriteIndex;  // the oldest survivor follows the newest
}

void Put(ClientUpdateQueue *q, const ClientUpdateEntry *entries, u32 count) {
    if (!q || !q->psEntry || count == 0) return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        wasEmpty = q->u32Count == 0;
        for (u32 i = 0; i < count; ++i) PutLocked(q, entries[i]);
    }
    // Only an empty ring can have the update task waiting on it.
    if (wasEmpty) q->sPut.notify_one();
}

}  // namespace

void ClientUpdateQueuePutObject(SCLClientParameters *psSCLClientParameters,
                                const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection) {
    if (!psSCLClientParameters || !psRecord) return;
    ClientUpdateEntry entry{};
    entry.u32Kind = CLIENT_UPDATE_OBJECT;
    entry.u16Connection = u16Connection;
    entry.sRecord = *psRecord;
    // A value larger than au8Value (4 octets) is not truncated: its size becomes 0 and no octets
    // are copied.
    const u32 size = psRecord->u32DataSize <= sizeof entry.au8Value ? psRecord->u32DataSize : 0;
    entry.sRecord.u32DataSize = size;
    if (psRecord->pu8Value && size) std::memcpy(entry.au8Value, psRecord->pu8Value, size);
    Put(psSCLClientParameters->psUpdateQueue, &entry, 1);
}

void ClientUpdateQueuePutConnectionEvent(SCLClientParameters *psSCLClientParameters, u16 u16Connection) {
    if (!psSCLClientParameters) return;
    ClientUpdateEntry entry{};
    entry.u32Kind = CLIENT_UPDATE_CONNECTION_EVENT;
    entry.u16Connection = u16Connection;
    Put(psSCLClientParameters->psUpdateQueue, &entry, 1);
}

void ClientUpdateQueuePutEntries(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count) {
    Put(psQueue, psEntries, u32Count);
}

u32 ClientUpdateQueueTake(ClientUpdateQueue *psQueue, ClientUpdateEntry *psOut, u32 u32Max, u32 u32WaitMs) {
    if (!psQueue || !psQueue->psEntry || !psOut) return 0;
    std::unique_lock<std::mutex> lock(psQueue->mutex);
    if (psQueue->u32Count == 0 && u32WaitMs > 0 && !psQueue->bWake)
        psQueue->sPut.wait_for(lock, std::chrono::milliseconds(u32WaitMs),
                               [psQueue] { return psQueue->u32Count != 0 || psQueue->bWake; });
    // A pending wake is used up by any take, even one that did not wait.
    psQueue->bWake = false;
    const u32 n = psQueue->u32Count < u32Max ? psQueue->u32Count : u32Max;
    // At most two runs: up to the end of the places, then from the start.
    const u32 tail = psQueue->u32Capacity - psQueue->u32ReadIndex;
    const u32 first = tail < n ? tail : n;
    std::memcpy(psOut, psQueue->psEntry + psQueue->u32ReadIndex, first * sizeof(ClientUpdateEntry));
    std::memcpy(psOut + first, psQueue->psEntry, (n - first) * sizeof(ClientUpdateEntry));
    // For example, with capacity 8, read index 6, count 5 and u32Max 10: first is 2 (places 6 and
    // 7), then 3 from place 0, and the read index becomes 3.
    psQueue->u32ReadIndex = (psQueue->u32ReadIndex + n) % psQueue->u32Capacity;
    psQueue->u32Count -= n;
    return n;
}

void ClientUpdateQueueReturn(ClientUpdateQueue *psQueue, const ClientUpdateEntry *psEntries, u32 u32Count) {
    if (!psQueue || !psQueue->psEntry || !psEntries || u32Count == 0) return;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        const u32 room = psQueue->u32Capacity - psQueue->u32Count;
        // Only as many as there is free room are put back; the rest are dropped rather than
        // overwriting waiting entries.
        const u32 keep = u32Count < room ? u32Count : room;
        // Newest of them first, each in front of the ring.
        for (u32 i = u32Count; i-- > u32Count - keep;) {
            psQueue->u32ReadIndex = (psQueue->u32ReadIndex + psQueue->u32Capacity - 1) % psQueue->u32Capacity;
            psQueue->psEntry[psQueue->u32ReadIndex] = psEntries[i];
            psQueue->psEntry[psQueue->u32ReadIndex].sRecord.pu8Value = nullptr;
            ++psQueue->u32Count;
        }
    }
    // Unlike a put, this notifies even when the ring was not empty.
    psQueue->sPut.notify_one();
}

void ClientUpdateQueueWake(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
    {
        std::lock_guard<std::mutex> lock(psQueue->mutex);
        // The flag stays set until the next take, so a wake that comes before the take starts
        // waiting still stops that take from waiting.
        psQueue->bWake = true;
    }
    psQueue->sPut.notify_all();
}
