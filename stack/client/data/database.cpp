// The client point database: compare, store and report (threads and locks:
// see database.h).
#include "client/data/database.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "client/data/update_run.h"
#include "client/data/update_task.h"
#include "protocol/iec_types.h"
#include "protocol/decode_monitor.h"

namespace {

using kalvor::ClientUpdateRecord;

// One lock per client object. The locks live here, striped by the address of
// the object's point list, so the engine block needs no member for them; two
// objects that share a stripe only ever wait for one copy of a point.
std::mutex &DatabaseLock(const ClientObjectList *psList) {
    static std::mutex locks[64];
    return locks[(reinterpret_cast<std::uintptr_t>(psList) >> 6) % 64];
}

bool MonitorOrParameter(const kalvor::IecTypeInfo *info) {
    return info && (info->eDirection == kalvor::IecDirection::Monitor ||
                    info->eDirection == kalvor::IecDirection::Parameter);
}

bool IsParameterType(u32 type) { return type >= 110 && type <= 112; }
bool IsProtectionType(u32 type) { return type >= 38 && type <= 40; }

// Index key of a point: address, common address, port and the family of its
// type, which is what every received record of that point shares with it.
// The address has the key's low 24 bits, all an address on the wire has;
// a larger one (no point or received object has one) gets no key, so no two
// addresses share a key.
bool PointKey(u32 ioa, u16 ca, u16 port, kalvor::IecFamily family, u64 *key) {
    if (ioa > 0xFFFFFFu) return false;
    *key = static_cast<u64>(ioa) | (static_cast<u64>(ca) << 24) | (static_cast<u64>(port) << 40) |
           (static_cast<u64>(family) << 56);
    return true;
}

bool SameText(const char *a, const char *b) { return std::strncmp(a, b, 16) == 0; }

// The whole record matches, beyond the key.
bool Matches(const ClientObject &o, const ClientUpdateRecord &r) {
    return o.u32IOA == r.u32IOA && o.u16CA == r.u16CA && o.u16ServerPort == r.u16ServerPort &&
           ClientDatabaseTypeMatches(r.u32TypeId, o.u32TypeId) && SameText(o.ai8ServerIPAddress, r.ai8ServerIPAddress) &&
           (!IsParameterType(r.u32TypeId) || o.u8KPA == r.u8KPA);
}

// A time tag counts as different when its date or its time of day differs;
// the day of week follows from the date.
bool TimeDiffers(const SETTime &a, const SETTime &b) {
    return a.u16MilliSeconds != b.u16MilliSeconds || a.u8Seconds != b.u8Seconds || a.u8Minute != b.u8Minute ||
           a.u8Hour != b.u8Hour || a.u8Day != b.u8Day || a.u8Month != b.u8Month || a.u16Year != b.u16Year;
}

// The records the update callback gets, filled from a point or a record.
// Zeroed whole by the one who makes it (Blank), so the callback sees no
// stray octet: copied from a blank one, which compiles to a few vector
// stores where value-initialising it here became a string instruction that
// cost every update more than the rest of the report.
struct Report {
    PointAddress sAddress;
    PointValue sValue;
    UpdateInfo sInfo;
    u8 au8Value[4];
};

constexpr Report kBlankReport{};
inline void Blank(Report *report) { std::memcpy(report, &kBlankReport, sizeof *report); }

void FillFromPoint(const ClientObject &o, u32 elapsed, Report *out) {
    out->sAddress.u16PortNumber = o.u16ServerPort;
    out->sAddress.u16CommonAddress = o.u16CA;
    out->sAddress.u32IOA = o.u32IOA;
    out->sAddress.u32TypeId = o.u32TypeId;
    std::memcpy(out->sAddress.ai8IPAddress, o.ai8ServerIPAddress, sizeof out->sAddress.ai8IPAddress);
    out->sAddress.ai8IPAddress[15] = '\0';
    out->sValue.sTime = o.sTime;
    out->sValue.u16Quality = o.u16Quality;
    out->sValue.u32DataType = o.u32DataType;
    out->sValue.u32DataSize = o.u32DataSize;
    out->sValue.u32TimeTagPresent = o.u32TimeTagPresent;
    out->sValue.u16ElapsedTime = static_cast<u16>(elapsed);
    out->sValue.u8TimeTagInvalid = o.u8TimeTagInvalid;
    if (o.pu8Value && o.u32DataSize <= sizeof out->au8Value) std::memcpy(out->au8Value, o.pu8Value, o.u32DataSize);
    out->sInfo.u32COT = o.u32LastCOT;
    out->sInfo.u32KPA = IsParameterType(o.u32TypeId) ? o.u8KPA : 0;
}

void FillFromRecord(const ClientUpdateRecord &r, Report *out) {
    out->sAddress.u16PortNumber = r.u16ServerPort;
    out->sAddress.u16CommonAddress = r.u16CA;
    out->sAddress.u32IOA = r.u32IOA;
    out->sAddress.u32TypeId = r.u32TypeId;
    std::memcpy(out->sAddress.ai8IPAddress, r.ai8ServerIPAddress, sizeof out->sAddress.ai8IPAddress);
    out->sAddress.ai8IPAddress[15] = '\0';
    out->sValue.sTime = r.sTime;
    out->sValue.u16Quality = r.u16Quality;
    out->sValue.u32DataType = r.u32DataType;
    out->sValue.u32DataSize = r.u32DataSize <= sizeof out->au8Value ? r.u32DataSize : 0;
    out->sValue.u32TimeTagPresent = r.u32TimeTagPresent;
    out->sValue.u16ElapsedTime = IsProtectionType(r.u32TypeId) ? r.u16ElapsedTime : 0;
    out->sValue.u8TimeTagInvalid = r.u8TimeTagInvalid;
    if (r.pu8Value) std::memcpy(out->au8Value, r.pu8Value, out->sValue.u32DataSize);
    out->sInfo.u32COT = r.u32COT;
    out->sInfo.u32KPA = IsParameterType(r.u32TypeId) ? r.u8KPA : 0;
}

// Calls the update callback outside every lock; its result is not looked at.
// The report lives on this thread's stack, so a callback that a stop let go
// reads nothing that the stop may free. From the mark on a stop may let the
// task go and a free release the block: what the call needs of it is read
// before. False when the task was let go: the caller touches nothing of the
// object any more.
inline bool Deliver(SCLClientParameters *b, Report *report, ClientUpdateRun *run) {
    KalvorUpdateCallback callback = b->sStackCreateParams.pfnUpdateCallback;
    if (!callback) return true;
    const u16 objectId = b->sStackCreateParams.u16ObjectId;
    report->sValue.pvValue = report->au8Value;
    i16 value = 0;
    if (run) run->Enter();
    callback(objectId, &report->sAddress, &report->sValue, &report->sInfo, &value);
    return !run || run->Leave();
}

bool AutoGenerate(const SCLClientParameters *b) {
    return b->psClientConfig && b->psClientConfig->u8AutoGenerate == 1;
}

}  // namespace

bool ClientDatabaseTypeMatches(u32 u32ReceivedType, u32 u32ConfiguredType) {
    if (!kalvor::ClientHasMonitorDecoder(u32ReceivedType)) return false;
    const kalvor::IecTypeInfo *configured = kalvor::IecTypeLookup(u32ConfiguredType);
    if (!MonitorOrParameter(configured)) return false;
    return kalvor::IecTypeLookup(u32ReceivedType)->eFamily == configured->eFamily;
}

bool ClientPointIndex::Build(const ClientObjectList *psList) {
    Clear();
    if (!psList || !psList->psClientObject) return true;
    const u32 count = psList->u16ObjectCount;
    // Built on the update task: without memory the task goes on without
    // the index rather than end.
    try {
        next_.assign(count, UINT32_MAX);
        first_.reserve(count);
        // Walk backwards so each chain ends up in list order.
        for (u32 i = count; i-- > 0;) {
            const ClientObject &o = psList->psClientObject[i];
            const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(o.u32TypeId);
            u64 key = 0;
            if (!MonitorOrParameter(info) || !PointKey(o.u32IOA, o.u16CA, o.u16ServerPort, info->eFamily, &key))
                continue;
            auto [it, inserted] = first_.try_emplace(key, i);
            if (!inserted) {
                next_[i] = it->second;
                it->second = i;
            }
        }
    } catch (const std::bad_alloc &) {
        Clear();
        return false;
    }
    return true;
}

void ClientPointIndex::Clear() {
    // Gives the memory back too (a clear keeps it).
    std::unordered_map<u64, u32>().swap(first_);
    std::vector<u32>().swap(next_);
}

long ClientPointIndex::Find(const ClientObjectList *psList, const ClientUpdateRecord &record) const {
    if (!psList || !psList->psClientObject || !kalvor::ClientHasMonitorDecoder(record.u32TypeId)) return -1;
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(record.u32TypeId);
    u64 key = 0;
    if (!PointKey(record.u32IOA, record.u16CA, record.u16ServerPort, info->eFamily, &key)) return -1;
    auto it = first_.find(key);
    if (it == first_.end()) return -1;
    for (u32 i = it->second; i != UINT32_MAX && i < next_.size(); i = next_[i])
        if (Matches(psList->psClientObject[i], record)) return static_cast<long>(i);
    return -1;
}

long ClientDatabaseFindMatch(const ClientObjectList *psList, const ClientUpdateRecord &record) {
    if (!psList || !psList->psClientObject) return -1;
    for (u32 i = 0; i < psList->u16ObjectCount; ++i)
        if (Matches(psList->psClientObject[i], record)) return static_cast<long>(i);
    return -1;
}

bool ClientDatabaseCompareAndNotify(SCLClientParameters *b, const ClientUpdateRecord *r, u16 u16Connection,
                                    const ClientPointIndex *psIndex, ClientUpdateRun *psRun) {
    if (!b || !r || !b->psClientConfig) return true;
    Report report;
    Blank(&report);
    if (AutoGenerate(b)) {
        // Every object as it came, with its received type; nothing is stored.
        FillFromRecord(*r, &report);
        return Deliver(b, &report, psRun);
    }

    ClientObjectList *list = b->psClientObjectList;
    const long index = psIndex ? psIndex->Find(list, *r) : ClientDatabaseFindMatch(list, *r);
    if (index < 0) return true;  // not configured: dropped without a message
    const bool timeOnly = u16Connection < b->psClientConfig->u16NoofServer &&
                          b->psClientConfig->psClientServerSettings[u16Connection].u8TimeOnlyChange != 0;

    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(DatabaseLock(list));
        ClientObject &o = list->psClientObject[index];
        // A record whose value has another size than the point's stores
        // nothing at all (checked first, so no part of it is kept unreported).
        if (r->u32DataSize != o.u32DataSize || !o.pu8Value || !r->pu8Value || o.u32DataSize > 4) return true;
        if (r->u16Quality != o.u16Quality) {
            o.u16Quality = r->u16Quality;
            changed = true;
        }
        if (TimeDiffers(r->sTime, o.sTime)) {
            o.sTime = r->sTime;
            if (timeOnly) changed = true;
        }
        if (std::memcmp(o.pu8Value, r->pu8Value, o.u32DataSize) != 0) {
            std::memcpy(o.pu8Value, r->pu8Value, o.u32DataSize);
            changed = true;
        }
        if (r->u8TimeTagInvalid != o.u8TimeTagInvalid) {
            o.u8TimeTagInvalid = r->u8TimeTagInvalid;
            changed = true;
        }
        if (r->u32TimeTagPresent != o.u32TimeTagPresent) {
            o.u32TimeTagPresent = r->u32TimeTagPresent;
            changed = true;
        }
        if (IsProtectionType(r->u32TypeId) && r->u16ElapsedTime != o.u16ElapsedTime) {
            o.u16ElapsedTime = r->u16ElapsedTime;
            changed = true;
        }
        if (!changed) return true;
        o.u32LastCOT = r->u32COT;
        FillFromPoint(o, IsProtectionType(r->u32TypeId) ? o.u16ElapsedTime : 0, &report);
        // The kind of parameter reported is the record's (equal to the point's).
        report.sInfo.u32KPA = IsParameterType(o.u32TypeId) ? r->u8KPA : 0;
    }
    return Deliver(b, &report, psRun);
}

u16 ClientDatabaseLossBits(u32 u32TypeId) {
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(u32TypeId);
    const bool marked = (u32TypeId >= 1 && u32TypeId <= 40) || IsParameterType(u32TypeId);
    if (!marked || !info) return 0;
    // A counter reading stays topical: it is the value of its freeze.
    if (info->eFamily == kalvor::IecFamily::IntegratedTotals) return IEC_INVALID_FLAG;
    return IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG;
}

bool ClientDatabaseMarkConnectionInvalid(SCLClientParameters *b, u16 u16Connection, ClientUpdateRun *psRun) {
    if (!b || !b->psClientObjectList || !b->psClientServerList) return true;
    ClientObjectList *list = b->psClientObjectList;
    if (!list->psClientObject || list->u16ObjectCount == 0) return true;
    if (u16Connection >= b->psClientServerList->u16ServerCount) return true;
    char address[16];
    u16 port = 0;
    ClientServerAddress(b, u16Connection, address, &port);

    for (u32 i = 0; i < list->u16ObjectCount; ++i) {
        // A stop of the update task does not wait for a slow callback to see
        // every point of the server.
        if (ClientUpdateTaskStopRequested(b)) return false;
        Report report;
        Blank(&report);
        {
            std::lock_guard<std::mutex> lock(DatabaseLock(list));
            ClientObject &o = list->psClientObject[i];
            if (o.u16ServerPort != port || !SameText(o.ai8ServerIPAddress, address)) continue;
            const u16 bits = ClientDatabaseLossBits(o.u32TypeId);
            if (bits == 0 || (o.u16Quality & bits) == bits) continue;
            o.u16Quality = static_cast<u16>(o.u16Quality | bits);
            FillFromPoint(o, 0, &report);
        }
        if (!Deliver(b, &report, psRun)) return false;
    }
    return true;
}

long ClientDatabaseFindPoint(const SCLClientParameters *b, const PointAddress *a) {
    if (!b || !a || !b->psClientObjectList || !b->psClientObjectList->psClientObject) return -1;
    const ClientObjectList *list = b->psClientObjectList;
    for (u32 i = 0; i < list->u16ObjectCount; ++i) {
        const ClientObject &o = list->psClientObject[i];
        if (o.u16CA == a->u16CommonAddress && o.u16ServerPort == a->u16PortNumber && o.u32TypeId == a->u32TypeId &&
            o.u32IOA == a->u32IOA && SameText(o.ai8ServerIPAddress, a->ai8IPAddress))
            return static_cast<long>(i);
    }
    return -1;
}

bool ClientDatabaseReadPoint(SCLClientParameters *b, long lIndex, ClientPointSnapshot *s) {
    if (!b || !s || !b->psClientObjectList || !b->psClientObjectList->psClientObject) return false;
    ClientObjectList *list = b->psClientObjectList;
    if (lIndex < 0 || lIndex >= static_cast<long>(list->u16ObjectCount)) return false;
    std::lock_guard<std::mutex> lock(DatabaseLock(list));
    const ClientObject &o = list->psClientObject[lIndex];
    *s = ClientPointSnapshot{};
    s->u32TypeId = o.u32TypeId;
    s->u32IOA = o.u32IOA;
    s->u16CA = o.u16CA;
    s->u16ServerPort = o.u16ServerPort;
    std::memcpy(s->ai8ServerIPAddress, o.ai8ServerIPAddress, sizeof s->ai8ServerIPAddress);
    s->ai8ServerIPAddress[15] = '\0';
    s->u8KPA = o.u8KPA;
    s->u16Quality = o.u16Quality;
    s->sTime = o.sTime;
    s->u32DataType = o.u32DataType;
    s->u32DataSize = o.u32DataSize;
    s->u32LastCOT = o.u32LastCOT;
    s->u32TimeTagPresent = o.u32TimeTagPresent;
    s->u8TimeTagInvalid = o.u8TimeTagInvalid;
    s->u16ElapsedTime = o.u16ElapsedTime;
    s->u32ControlModel = o.u32ControlModel;
    if (o.pu8Value && o.u32DataSize <= sizeof s->au8Value) std::memcpy(s->au8Value, o.pu8Value, o.u32DataSize);
    return true;
}
