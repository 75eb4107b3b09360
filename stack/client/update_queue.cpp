// The update queue (threads and locks: see the header).
#include "client/update_queue.h"

#include <mutex>
#include <new>

#include "kalvor/tgt_core.h"

struct ClientUpdateQueue {
    std::mutex mutex;
    u32 u32Capacity = 0;
    u32 u32ReadIndex = 0;   // next entry to take
    u32 u32WriteIndex = 0;  // next entry to fill
    u32 u32Count = 0;       // entries waiting, 0..capacity
};

u32 ClientUpdateQueueCapacityFor(u32 u32PointCount) {
    return u32PointCount < 49 ? 1000u : 2u * u32PointCount;
}

ClientUpdateQueue *ClientUpdateQueueCreate(u32 u32Capacity) {
    if (u32Capacity == 0) return nullptr;
    void *memory = TgtAllocMem(1, sizeof(ClientUpdateQueue), nullptr);
    if (!memory) return nullptr;
    ClientUpdateQueue *queue = new (memory) ClientUpdateQueue();
    queue->u32Capacity = u32Capacity;
    return queue;
}

void ClientUpdateQueueFree(ClientUpdateQueue *psQueue) {
    if (!psQueue) return;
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
