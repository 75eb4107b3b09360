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
