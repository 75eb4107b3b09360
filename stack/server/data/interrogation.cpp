// Interrogation answers from the point database, as long answers whose
// objects are read as their frames are built, and the counter reset.
#include <algorithm>
#include <mutex>

#include "protocol/iec_types.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/data/point_database.h"

namespace {

// A request's common address equal to this value selects the points of every common address (the
// answers' "all" flag); any other value selects only its own.
constexpr u16 kBroadcast = 65535;

// The interrogation set (station and group) or the counters, of the
// answer's common address or all of them.
bool Selected(const SCLServerParameters *b, const ServerObject &p, const ServerAnswer &a) {
    // Checked first, so a point of another common address is skipped before its type row is looked
    // up; with u8AllAddresses set every address passes.
    if (!a.u8AllAddresses && p.u16CommonAddress != a.u16CommonAddress) return false;
    const ServerMonitorTypeRow *row = ServerMonitorType(p.u32TypeId);
    // A point whose type has no row in the monitor type table is never part of any interrogation
    // answer.
    if (!row) return false;
    switch (a.u8Selection) {
        case SERVER_SELECT_STATION:
        case SERVER_SELECT_GROUP:
            if (!row->bInterrogation) return false;
            // Measured values join station and group interrogations only while the configuration's
            // flag is nonzero; counter selections ignore this flag.
            if (row->bMeasured && b->psServerConfig->u8MeasuredValueInInterrogation == 0) return false;
            // For a group the point's u32Group is compared with the answer's u8Group, which the
            // callers fill with the QOI or the counter cause code, so a point's group field holds
            // that same code.
            return a.u8Selection == SERVER_SELECT_STATION || p.u32Group == a.u8Group;
        case SERVER_SELECT_COUNTER:
            return row->bCounter;
        case SERVER_SELECT_COUNTER_GROUP:
            return row->bCounter && p.u32Group == a.u8Group;
        default:
            return false;
    }
}

// An answer of points as the connection's queue of ring 1 takes it: the
// request's copy (positive, as its termination is mirrored) and the
// selection.
ServerAnswer PointsAnswer(const ServerDecodedAsdu *request, u8 selection, bool all, u16 ca, u8 group, u8 cause,
                          bool terminate) {
    // Value-initialised, so without a request the copy stays zeroed apart from the positive flag
    // set below.
    ServerAnswer a{};
    if (request) a.sRequest = *request;
    // Forced to positive whatever the request carried, so the termination mirrored from this copy
    // is always a positive one.
    a.sRequest.u8Positive = 1;
    a.u8Kind = SERVER_ANSWER_POINTS;
    a.u8Selection = selection;
    a.u8AllAddresses = all ? 1 : 0;
    a.u16CommonAddress = ca;
    a.u8Group = group;
    a.u8Cause = cause;
    a.u8Terminate = terminate ? 1 : 0;
    return a;
}

// The objects of a selection alone, without termination.
i16 QueueObjects(SCLServerParameters *b, u16 connection, const ServerDecodedAsdu *request, u8 selection, bool all,
                 u16 ca, u8 group, u8 cause, i16 *value) {
    // Without a database or configuration nothing is queued and success is returned, so the caller
    // cannot tell this from a queued answer.
    if (!b->psPointDatabase || !b->psServerConfig) return EC_NONE;
    // Built with terminate false: only the selected objects go, and the caller sends any
    // termination itself.
    const ServerAnswer a = PointsAnswer(request, selection, all, ca, group, cause, false);
    return eServerQueueAnswer(b, connection, SERVER_RING_DATA, &a, value);
}

// Without a request the objects carry the general interrogation code as their cause.
u8 Qoi(const ServerDecodedAsdu *request) { return request ? request->u8Qoi : static_cast<u8>(INROGEN); }

void FillObject(ServerEvent &e, const ServerObject &p, u8 cause, u8 originator) {
    e = ServerPointEvent(p, p.u32TypeId, cause);
    e.u8Originator = originator;
}

// Zeroes the selected counters and marks them adjusted, but for those the
// application stored after the store count "taken".
void Reset(SCLServerParameters *b, bool allAddresses, u16 ca, bool group, u8 cause, u64 taken) {
    // The database mutex alone is taken here; no ring is touched, so the lock order database ->
    // ring is not involved.
    ServerPointDatabase *db = b->psPointDatabase;
    if (!db) return;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (u32 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &p = db->psServerObject[i];
        if (!allAddresses && p.u16CommonAddress != ca) continue;
        // A group reset selects any type below C_SC_NA_1 whose u32Group equals the cause code; a
        // general reset selects only the two integrated totals types, whatever their group.
        const bool selected = group ? (p.u32TypeId < C_SC_NA_1 && p.u32Group == cause)
                                    : (p.u32TypeId == M_IT_NA_1 || p.u32TypeId == M_IT_TB_1);
        // A point the application stored after store count "taken" keeps its value, as does one
        // without value storage.
        if (!selected || !p.pu8Value || p.u64Stored > taken) continue;
        std::memset(p.pu8Value, 0, p.u32DataSize);
        // The quality flag is added to whatever quality bits the point already had.
        p.u16Quality |= IEC_COUNTER_ADJUSTED_FLAG;
    }
}

}  // namespace

// Builds the next frame of a long points answer. The scan resumes at a->u32Next and takes selected
// points while type and common address stay those of the first one. A break leaves u32Next on the
// point not taken, so the next call starts a new frame with it. A return of 0 means the scan
// reached the point count with nothing selected.
u16 ServerAnswerPoints(SCLServerParameters *b, ServerAnswer *a, ServerEventGroup *g) {
    const ServerPointDatabase *db = b->psPointDatabase;
    g->u16Count = 0;
    if (!db || !b->psServerConfig) return 0;
    const u8 originator = a->sRequest.u8Originator;
    u16 most = 0;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (; a->u32Next < db->u16PointCount; ++a->u32Next) {
        const ServerObject &p = db->psServerObject[a->u32Next];
        if (!Selected(b, p, *a)) continue;
        if (g->u16Count == 0) {
            g->u32Type = p.u32TypeId;
            g->u32Cause = a->u8Cause;
            g->u32Kind = SERVER_EVENT_POINT;
            g->u8Originator = originator;
            g->u16CommonAddress = p.u16CommonAddress;
            // The cap is the type's objects per ASDU, bounded by kServerGroupMax, so a type that
            // allows more than 100 objects still yields frames of at most 100.
            most = std::min<u16>(kalvor::IecMaxObjectsPerAsdu(p.u32TypeId), kServerGroupMax);
        } else if (p.u32TypeId != g->u32Type || p.u16CommonAddress != g->u16CommonAddress || g->u16Count >= most) {
            break;
        }
        // The entries come from the database, not a ring, so their slot index is 0.
        g->au16Index[g->u16Count] = 0;
        FillObject(g->asEvent[g->u16Count++], p, a->u8Cause, originator);
    }
    return g->u16Count;
}

// Queues the whole answer (objects and termination) on ring 1's answer queue. For a counter
// request the low six bits of QCC give the request code: 5 selects every counter with cause
// REQCOGEN, any other value n a counter group with cause REQCOGEN + n. For example n = 2 selects
// counters whose u32Group equals REQCOGEN + 2.
i16 eServerQueueInterrogation(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, i16 *value) {
    const bool all = request->u16CommonAddress == kBroadcast;
    const u16 ca = request->u16CommonAddress;
    if (request->u32TypeId == C_CI_NA_1) {
        const u8 rqt = static_cast<u8>(request->u8Qcc & 0x3F);
        const u8 cause = static_cast<u8>(REQCOGEN + (rqt == 5 ? 0 : rqt));
        const u8 selection = rqt == 5 ? SERVER_SELECT_COUNTER : SERVER_SELECT_COUNTER_GROUP;
        const ServerAnswer a = PointsAnswer(request, selection, all, ca, cause, cause, true);
        return eServerQueueAnswer(b, c, SERVER_RING_DATA, &a, value);
    }
    const u8 qoi = request->u8Qoi;
    // Any QOI but INROGEN is taken as a group, and the QOI serves as both the group code and the
    // cause.
    const u8 selection = qoi == INROGEN ? SERVER_SELECT_STATION : SERVER_SELECT_GROUP;
    const ServerAnswer a = PointsAnswer(request, selection, all, ca, qoi, qoi, true);
    return eServerQueueAnswer(b, c, SERVER_RING_DATA, &a, value);
}

i16 eServerInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u16 ca, i16 *value) {
    // Each Response form queues objects without termination. The interrogation ones take their
    // cause from the request's QOI, and the counter ones take it from the caller.
    return QueueObjects(b, c, request, SERVER_SELECT_STATION, false, ca, 0, Qoi(request), value);
}

i16 eServerInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_STATION, true, 0, 0, Qoi(request), value);
}

i16 eServerGroupInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 group,
                                      u16 ca, i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_GROUP, false, ca, group, Qoi(request), value);
}

i16 eServerGroupInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 group,
                                         i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_GROUP, true, 0, group, Qoi(request), value);
}

i16 eServerCounterInterrogationResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u16 ca,
                                        u8 cause, i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_COUNTER, false, ca, 0, cause, value);
}

i16 eServerCounterInterrogationResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause,
                                           i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_COUNTER, true, 0, 0, cause, value);
}

i16 eServerCounterGroupResponse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause, u16 ca,
                                i16 *value) {
    // The cause doubles as the group code, as in eServerQueueInterrogation.
    return QueueObjects(b, c, request, SERVER_SELECT_COUNTER_GROUP, false, ca, cause, cause, value);
}

i16 eServerCounterGroupResponseAll(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u8 cause,
                                   i16 *value) {
    return QueueObjects(b, c, request, SERVER_SELECT_COUNTER_GROUP, true, 0, cause, cause, value);
}

// The reset forms never fail and leave the error value untouched.
i16 eServerResetCounterGeneral(SCLServerParameters *b, u16 ca, i16 *, u64 taken) {
    Reset(b, false, ca, false, 0, taken);
    return EC_NONE;
}

i16 eServerResetCounterGeneralAll(SCLServerParameters *b, i16 *, u64 taken) {
    Reset(b, true, 0, false, 0, taken);
    return EC_NONE;
}

i16 eServerResetCounterGroup(SCLServerParameters *b, u8 cause, u16 ca, i16 *, u64 taken) {
    Reset(b, false, ca, true, cause, taken);
    return EC_NONE;
}

i16 eServerResetCounterGroupAll(SCLServerParameters *b, u8 cause, i16 *, u64 taken) {
    Reset(b, true, 0, true, cause, taken);
    return EC_NONE;
}

i16 eServerResetCounters(SCLServerParameters *b, u16, const ServerDecodedAsdu *request, i16 *value) {
    // Passes kServerEveryStore as the store count bound for the counters that may be reset.
    return eServerResetCountersTaken(b, request, kServerEveryStore, value);
}

i16 eServerResetCountersTaken(SCLServerParameters *b, const ServerDecodedAsdu *request, u64 taken, i16 *value) {
    if (!request) return EC_NONE;
    const u8 rqt = request->u8Qcc & 0x3F;
    const bool all = request->u16CommonAddress == kBroadcast;
    const u16 ca = request->u16CommonAddress;
    // Request codes 1 to 4 reset a counter group with cause REQCOGEN + code, and 5 resets all
    // counters. Any other code, like a null request, resets nothing and still returns EC_NONE.
    if (rqt >= 1 && rqt <= 4) {
        const u8 cause = static_cast<u8>(REQCOGEN + rqt);
        return all ? eServerResetCounterGroupAll(b, cause, value, taken)
                   : eServerResetCounterGroup(b, cause, ca, value, taken);
    }
    if (rqt == 5)
        return all ? eServerResetCounterGeneralAll(b, value, taken) : eServerResetCounterGeneral(b, ca, value, taken);
    return EC_NONE;
}
