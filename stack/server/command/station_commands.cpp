// Station commands a controlling station sends: interrogation, counter
// interrogation, clock synchronisation, test and read. Each runs on the link
// task of the connection that received it (command_handlers.h). An
// interrogation is confirmed on ring 0 when it is taken, in its turn among
// the answers of the requests before and after it; its objects and its
// termination follow as one long answer of the monitor services
// (data/monitor_services.h) in ring 1's order, after the events queued
// before it. A read's reply goes as a long answer in ring 1's order too,
// with the point as it stood when the reply was queued, so the answers of
// requests after it on ring 0 may go before it; what its callback refreshes
// is stored as an update with events is, the other connections getting a
// change as a spontaneous event (eServerRefreshPoint), the reader's own in
// the reply, which carries it to the reader's session, or else as an event
// to the connection's next one (eServerQueueReply).
#include <cstring>
#include <mutex>

#include "kalvor/tgt_core.h"
#include "protocol/asdu_time.h"
#include "server/command/command_handlers.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/data/point_database.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"

using namespace slink;

namespace {

u16 ObjectId(const SCLServerParameters *b) { return b->sStackCreateParams.u16ObjectId; }

// The address record of a station command's callback.
PointAddress StationAddress(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *r) {
    PointAddress a{};
    ServerCallbackAddress(b, c, &a);
    a.u16CommonAddress = r->u16CommonAddress;
    a.u32IOA = 0;
    a.u32TypeId = r->u32TypeId;
    return a;
}

// Types a read may find: the served monitor types without the integrated
// totals and protection events.
bool Readable(u32 type) { return (type >= 1 && type <= 14) || (type >= 20 && type <= 36); }

// Qualifiers of interrogation the server answers: station (20) and groups
// 1 to 16 (21..36).
bool ServedQoi(u8 qoi) { return qoi >= INROGEN && qoi <= INRO16; }

// A served interrogation or counter read: confirmed now, its objects and
// termination queued as its long answer. A connection that holds as many
// long answers as it can refuses it (the link takes none then, so only a
// caller of its own finds it full): never confirmed and cut short.
i16 ConfirmAndAnswer(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (!ServerAnswerRoom(b, c, SERVER_RING_DATA)) return eServerRespondActConNegative(b, c, r, value);
    const i16 code = eServerRespondActCon(b, c, r, value);
    if (code != EC_NONE) return code;
    return eServerQueueInterrogation(b, c, r, value);
}

// The reply (cause 5) of a point, with the point as it stands, queued in
// ring 1's order with the events of its refresh (count of them) behind it.
// Under the database mutex: the events of every value stored before it go
// first, those of every later one after it.
i16 QueueReadReply(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *r, const ServerObject &p,
                   const ServerEvent *refreshed, u32 count, i16 *value) {
    ServerAnswer a{};
    a.sRequest = *r;
    a.u8Kind = SERVER_ANSWER_REPLY;
    a.sReply = ServerPointEvent(p, p.u32TypeId, COT_REQUEST);
    a.sReply.u8Originator = r->u8Originator;
    a.sReply.u8TimeTagInvalid = p.u8TimeTagInvalid;
    return eServerQueueReply(b, c, &a, refreshed, count, value);
}

}  // namespace

i16 eServerInterrogationCommand(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    // A qualifier the server does not serve is refused and nothing else is
    // sent: a confirmation would promise data that never comes.
    if (!ServedQoi(r->u8Qoi)) return eServerRespondActConNegative(b, c, r, value);
    return ConfirmAndAnswer(b, c, r, value);
}

i16 eServerInterrogationDeactivate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    return eServerRespondDeactCon(b, c, r, value);
}

i16 eServerCounterInterrogationDeactivate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return eServerInterrogationDeactivate(b, c, r, value);
}

i16 eServerCounterInterrogationCommand(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    const u8 rqt = static_cast<u8>(r->u8Qcc & 0x3F);
    const u8 frz = static_cast<u8>(r->u8Qcc >> 6);
    // Counters are read, frozen or reset by group (1..4) or all of them (5);
    // any other request qualifier is refused, whatever the freeze.
    if (rqt < 1 || rqt > 5) return eServerRespondActConNegative(b, c, r, value);
    if (frz == 0) return ConfirmAndAnswer(b, c, r, value);
    // Freeze, freeze with reset, or reset: the application decides. The link
    // takes one only once every counter read of this connection before it
    // is whole (ServerRequestRoom), so a reset never shows in their answers.
    const u32 requestCause = rqt == 5 ? REQCOGEN : REQCOGEN + rqt;
    KalvorCounterInterrogationCallback callback = b->sStackCreateParams.pfnCounterInterrogationCallback;
    if (!callback) return eServerRespondActConNegative(b, c, r, value);
    // The reset applies to the counters as they stand now: one the
    // application stores while the callback runs keeps what it stored.
    u64 taken = 0;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (b->psPointDatabase) taken = b->psPointDatabase->u64Stores;
    }
    PointAddress address = StationAddress(b, c, r);
    PointValue point{};
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_LOCAL, &point.sTime, &ignored);
    WriteParams params{};
    params.u8OriginatorAddress = r->u8Originator;
    params.u32Qualifier = requestCause;
    i16 callbackValue = 0;
    if (callback(ObjectId(b), frz, &address, &point, &params, &callbackValue) != 0)
        return eServerRespondActConNegative(b, c, r, value);
    const i16 code = eServerRespondActCon(b, c, r, value);
    if (code != EC_NONE || frz == 1) return code;
    return eServerResetCountersTaken(b, r, taken, value);
}

i16 eServerClockSyncCommand(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    // Whatever the answer, the client has shown it keeps time: the time tags
    // are valid again and the watchdog starts over.
    eServerClockSynchronised(b, c);
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorClockSyncCallback callback = b->sStackCreateParams.pfnClockSyncCallback;
    if (!callback) return eServerRespondActConNegative(b, c, r, value);
    PointValue point{};
    // A time that names no real moment (minute 60, 30 February ...) is not
    // handed on to set a clock with; one the client marked invalid is handed
    // on marked so.
    const u8 flags = ServerDecodeCp56Time2a(r->au8TimeTag, &point.sTime);
    if (flags & kalvor::CP56_OUT_OF_RANGE) return eServerRespondActConNegative(b, c, r, value);
    point.u32TimeTagPresent = 1;
    point.u8TimeTagInvalid = (flags & kalvor::CP56_INVALID) ? 1 : 0;
    PointAddress address = StationAddress(b, c, r);
    WriteParams params{};
    params.u8OriginatorAddress = r->u8Originator;
    params.u32Qualifier = COT_ACTIVATION;
    i16 callbackValue = 0;
    if (callback(ObjectId(b), &address, &point, &params, &callbackValue) != 0)
        return eServerRespondActConNegative(b, c, r, value);
    return eServerRespondActCon(b, c, r, value);
}

i16 eServerTestCommand(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32Cot != COT_ACTIVATION) return eServerRespondUnknownCot(b, c, r, value);
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    return eServerRespondActCon(b, c, r, value);
}

i16 eServerReadCommand(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32Cot != COT_REQUEST) return eServerRespondUnknownCot(b, c, r, value);
    const ServerPointDatabase *db = b->psPointDatabase;
    u32 index = db ? db->u16PointCount : 0;
    PointAddress address{};
    PointValue point{};
    u8 buffer[kServerValueOctets] = {};
    KalvorReadCallback callback = b->sStackCreateParams.pfnReadCallback;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        for (u32 i = 0; db && i < db->u16PointCount; ++i) {
            const ServerObject &p = db->psServerObject[i];
            if (Readable(p.u32TypeId) && p.u32IOA == r->u32IOA && p.u16CommonAddress == r->u16CommonAddress) {
                index = i;
                break;
            }
        }
        if (db && index < db->u16PointCount) {
            const ServerObject &p = db->psServerObject[index];
            // Nothing to refresh: the reply is the point as it stands.
            if (!callback) return QueueReadReply(b, c, r, p, nullptr, 0, value);
            address.u16CommonAddress = p.u16CommonAddress;
            address.u32IOA = p.u32IOA;
            address.u32TypeId = p.u32TypeId;
            point.sTime = p.sTime;
            point.u16Quality = p.u16Quality;
            point.u32DataType = p.u32DataType;
            point.u32DataSize = p.u32DataSize;
            point.u8TimeTagInvalid = p.u8TimeTagInvalid;
            point.u16ElapsedTime = p.u16ElapsedTime;
            std::memcpy(buffer, p.pu8Value, p.u32DataSize);
        }
    }
    if (!db || index >= db->u16PointCount) return eServerRespondUnknownIoa(b, c, r, value);
    ServerCallbackAddress(b, c, &address);
    const PointAddress asked = address;
    const PointValue before = point;
    u8 given[kServerValueOctets];
    std::memcpy(given, buffer, sizeof given);
    point.pvValue = buffer;
    u8 originator = r->u8Originator;
    i16 callbackValue = 0;
    // The application may refresh the point: what it writes is kept when
    // it still names the same point, the value only when it still has the
    // point's size and data type.
    const bool refreshed = callback(ObjectId(b), &address, &point, &originator, &callbackValue) == 0 &&
                           address.u32TypeId == asked.u32TypeId && address.u32IOA == asked.u32IOA &&
                           address.u16CommonAddress == asked.u16CommonAddress;
    // Only what the callback changed is written: the application may have
    // updated the point while the callback ran, and what it left as it was
    // must not undo that. It is stored as an update with events is, so the
    // other connections get a change as a spontaneous event; the reply goes
    // under the same hold, with the point as it then stands, and the
    // change's events behind it for this connection, which the reply
    // carries to this session (or, when it does not get there, they go to
    // the next one).
    std::unique_lock<std::mutex> lock(b->sDatabaseMutex);
    ServerObject &p = db->psServerObject[index];
    i16 refreshCode = EC_NONE, refusal = 0;
    ServerEvent events[kServerRefreshEvents];
    u32 count = 0;
    if (refreshed) {
        const bool timeChanged = std::memcmp(&point.sTime, &before.sTime, sizeof point.sTime) != 0;
        PointValue now{};
        u8 octets[kServerValueOctets];
        now.sTime = timeChanged ? point.sTime : p.sTime;
        now.u16Quality = point.u16Quality != before.u16Quality ? point.u16Quality : p.u16Quality;
        now.u32DataType = p.u32DataType;
        now.u32DataSize = p.u32DataSize;
        now.u8TimeTagInvalid =
            point.u8TimeTagInvalid != before.u8TimeTagInvalid ? point.u8TimeTagInvalid : p.u8TimeTagInvalid;
        now.u16ElapsedTime = point.u16ElapsedTime != before.u16ElapsedTime ? point.u16ElapsedTime : p.u16ElapsedTime;
        const bool valueChanged = point.u32DataSize == before.u32DataSize &&
                                  point.u32DataType == before.u32DataType &&
                                  std::memcmp(buffer, given, p.u32DataSize) != 0;
        std::memcpy(octets, valueChanged ? buffer : p.pu8Value, p.u32DataSize);
        now.pvValue = octets;
        refreshCode = eServerRefreshPoint(b, c, &p, &now, timeChanged, events, &count, &refusal);
    }
    const i16 code = QueueReadReply(b, c, r, p, events, count, value);
    lock.unlock();
    // A refresh the point cannot take (or whose events could not be queued)
    // is told with no lock held: the debug callback is the application's.
    // The point's type and address do not change from load to free.
    if (refreshCode != EC_NONE)
        ServerReportError(b, refreshCode, refusal, "read callback's refresh of point %u (type %u) refused",
                          static_cast<unsigned>(p.u32IOA), static_cast<unsigned>(p.u32TypeId));
    return code;
}
