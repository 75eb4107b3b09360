// Interrogation answers from the point database and the counter reset.
#include <cstring>
#include <mutex>

#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/data/point_database.h"

namespace {

enum class Selection : u8 { Station, Group, Counter, CounterGroup };

struct Answer {
    Selection selection;
    bool allAddresses;
    u16 commonAddress;
    u8 group;   // interrogation or counter group cause (Group, CounterGroup)
    u8 cause;   // cause the answer is queued with
};

bool Selected(const SCLServerParameters *b, const ServerObject &p, const Answer &a) {
    if (!a.allAddresses && p.u16CommonAddress != a.commonAddress) return false;
    const ServerMonitorTypeRow *row = ServerMonitorType(p.u32TypeId);
    if (!row) return false;
    switch (a.selection) {
        case Selection::Station:
        case Selection::Group:
            if (!row->bInterrogation) return false;
            if (row->bMeasured && b->psServerConfig->u8MeasuredValueInInterrogation == 0) return false;
            return a.selection == Selection::Station || p.u32Group == a.group;
        case Selection::Counter:
            return row->bCounter;
        case Selection::CounterGroup:
            return row->bCounter && p.u32Group == a.group;
    }
    return false;
}

// Points read and queued under one hold of the database lock.
constexpr u32 kBatchPoints = 128;

// Every selected point, in database order, as an event with the answer's
// cause on ring 1 of the connection. Each point is read whole under the
// database lock and queued before the lock is let go, so no update of that
// point can overtake its answer in the ring.
i16 QueueAnswer(SCLServerParameters *b, u16 connection, const ServerDecodedAsdu *request, const Answer &a,
                i16 *value) {
    const ServerPointDatabase *db = b->psPointDatabase;
    if (!db || !b->psServerConfig) return EC_NONE;
    const u8 originator = request ? request->u8Originator : 0;
    ServerEvent events[kBatchPoints];
    u32 index = 0;
    while (index < db->u16PointCount) {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        u32 count = 0;
        for (; index < db->u16PointCount && count < kBatchPoints; ++index) {
            const ServerObject &p = db->psServerObject[index];
            if (!Selected(b, p, a)) continue;
            ServerEvent &e = events[count++];
            e = ServerEvent{};
            e.u32Kind = SERVER_EVENT_POINT;
            e.u32TypeId = p.u32TypeId;
            e.u8Cause = a.cause;
            e.u32IOA = p.u32IOA;
            e.u16Quality = p.u16Quality;
            e.sTime = p.sTime;
            e.u32DataType = p.u32DataType;
            e.u32DataSize = p.u32DataSize;
            std::memcpy(e.au8Value, p.pu8Value, p.u32DataSize);
            e.u8Originator = originator;
            e.u8KPA = p.u8KPA;
            e.u16CommonAddress = p.u16CommonAddress;
        }
        const i16 code = eServerQueuePointBatch(b, connection, SERVER_RING_DATA, events, count, request, value);
        if (code != EC_NONE) return code;
    }
    return EC_NONE;
}

u8 Qoi(const ServerDecodedAsdu *request) { return request ? request->u8Qoi : static_cast<u8>(INROGEN); }

// Zeroes the selected counters and marks them adjusted.
void Reset(SCLServerParameters *b, bool allAddresses, u16 ca, bool group, u8 cause) {
    ServerPointDatabase *db = b->psPointDatabase;
    if (!db) return;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (u32 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &p = db->psServerObject[i];
        if (!allAddresses && p.u16CommonAddress != ca) continue;
        const bool taken = group ? (p.u32TypeId < C_SC_NA_1 && p.u32Group == cause)
                                 : (p.u32TypeId == M_IT_NA_1 || p.u32TypeId == M_IT_TB_1);
        if (!taken || !p.pu8Value) continue;
        std::memset(p.pu8Value, 0, p.u32DataSize);
        p.u16Quality |= IEC_COUNTER_ADJUSTED_FLAG;
    }
}

}  // namespace

i16 eServerInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u16 ca, i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Station, false, ca, 0, Qoi(request)}, value);
}

i16 eServerInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Station, true, 0, 0, Qoi(request)}, value);
}

i16 eServerGroupInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 group,
                                      u16 ca, i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Group, false, ca, group, Qoi(request)}, value);
}

i16 eServerGroupInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 group,
                                         i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Group, true, 0, group, Qoi(request)}, value);
}

i16 eServerCounterInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u16 ca,
                                        u8 cause, i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Counter, false, ca, 0, cause}, value);
}

i16 eServerCounterInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause,
                                           i16 *value) {
    return QueueAnswer(b, c, request, {Selection::Counter, true, 0, 0, cause}, value);
}

i16 eServerCounterGroupResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause, u16 ca,
                                i16 *value) {
    return QueueAnswer(b, c, request, {Selection::CounterGroup, false, ca, cause, cause}, value);
}

i16 eServerCounterGroupResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause,
                                   i16 *value) {
    return QueueAnswer(b, c, request, {Selection::CounterGroup, true, 0, cause, cause}, value);
}

i16 eServerResetCounterGeneral(SCLServerParameters *b, u16 ca, i16 *) {
    Reset(b, false, ca, false, 0);
    return EC_NONE;
}

i16 eServerResetCounterGeneralAll(SCLServerParameters *b, i16 *) {
    Reset(b, true, 0, false, 0);
    return EC_NONE;
}

i16 eServerResetCounterGroup(SCLServerParameters *b, u8 cause, u16 ca, i16 *) {
    Reset(b, false, ca, true, cause);
    return EC_NONE;
}

i16 eServerResetCounterGroupAll(SCLServerParameters *b, u8 cause, i16 *) {
    Reset(b, true, 0, true, cause);
    return EC_NONE;
}

i16 eServerResetCounters(SCLServerParameters *b, u16, const ServerDecodedAsdu *request, i16 *value) {
    if (!request) return EC_NONE;
    const u8 rqt = request->u8Qcc & 0x3F;
    const bool all = request->u16CommonAddress == 65535;
    const u16 ca = request->u16CommonAddress;
    if (rqt >= 1 && rqt <= 4) {
        const u8 cause = static_cast<u8>(REQCOGEN + rqt);
        return all ? eServerResetCounterGroupAll(b, cause, value) : eServerResetCounterGroup(b, cause, ca, value);
    }
    if (rqt == 5) return all ? eServerResetCounterGeneralAll(b, value) : eServerResetCounterGeneral(b, ca, value);
    return EC_NONE;
}
