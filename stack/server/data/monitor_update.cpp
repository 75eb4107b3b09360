// The application's update of the point database (KalvorUpdate): checks,
// change detection and storage of each entry, and the spontaneous events of
// the changes for every connection, with double transmission.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "protocol/asdu_time.h"
#include "protocol/element_limits.h"
#include "protocol/iec_types.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/data/point_database.h"
#include "server/link/link_records.h"
#include "server/server_engine.h"

namespace {

constexpr bool I = true, _ = false;

// Types a point may be updated as, in numeric order.
constexpr ServerMonitorTypeRow kMonitorTypes[] = {
    // type, interrogation, counter, measured, events
    {1, I, _, _, I},   {3, I, _, _, I},   {5, I, _, _, I},   {7, I, _, _, I},   {9, I, _, I, I},
    {11, I, _, I, I},  {13, I, _, I, I},  {15, _, I, _, I},  {21, I, _, I, I},  {30, I, _, _, I},
    {31, I, _, _, I},  {32, I, _, _, I},  {33, I, _, _, I},  {34, I, _, I, I},  {35, I, _, I, I},
    {36, I, _, I, I},  {37, _, I, _, I},  {38, _, _, _, I},  {39, _, _, _, I},  {40, _, _, _, I},
    {110, I, _, _, _}, {111, I, _, _, _}, {112, I, _, _, _},
};

constexpr std::array<u8, 256> BuildRowIndex() {
    std::array<u8, 256> index{};
    for (auto &i : index) i = 0xFF;
    for (std::size_t i = 0; i < std::size(kMonitorTypes); ++i) index[kMonitorTypes[i].u8TypeId] = static_cast<u8>(i);
    return index;
}
constexpr std::array<u8, 256> kRowIndex = BuildRowIndex();

bool TimeOfDayDiffers(const SETTime &a, const SETTime &b) {
    return a.u8Hour != b.u8Hour || a.u8Minute != b.u8Minute || a.u8Seconds != b.u8Seconds ||
           a.u16MilliSeconds != b.u16MilliSeconds;
}

i16 Fail(i16 errorValue, i16 *value) {
    *value = errorValue;
    return APP_ERROR_UPDATE_FAILED;
}

// Entries stored under one hold of the database lock; their events (two
// each at most) are queued before it is let go.
constexpr u32 kBatchEntries = 64;

// Events of the entries stored, to be queued.
template <u32 Entries>
struct EventBatch {
    ServerEvent events[2 * Entries];
    u32 count = 0;
};

constexpr u16 kEveryConnection = 0xFFFF;

// The events into ring 1 of every configured connection but `skip`, in
// order.
i16 Flush(SCLServerParameters *b, const ServerEvent *events, u32 *count, u16 skip, i16 *value) {
    i16 code = EC_NONE;
    for (u16 c = 0; c < b->u16EventBufferCount && code == EC_NONE && *count; ++c)
        if (c != skip) code = eServerQueuePointBatch(b, c, SERVER_RING_DATA, events, *count, nullptr, value);
    *count = 0;
    return code;
}

// A time tag goes on the wire as it is: one its octets cannot carry (a
// year outside 2000..2099, a day the month lacks, 1000 ms or more) would
// reach the client as another time. The tagged types served are 30..40,
// all CP56Time2a. The error value, or 0.
i16 CheckTime(u32 type, const SETTime &t) {
    i16 timeValue = 0;
    if (eServerCheckTimeStruct(&t, &timeValue) != EC_NONE) return timeValue;
    if (type >= M_SP_TB_1 && type <= M_EP_TF_1 && !kalvor::AsduCp56Carries(t))
        return APP_ERRORVALUE_INVALID_DATETIME_STRUCT;
    return 0;
}

// The value, quality and time fields go on the wire as they are: one the
// type's elements cannot carry would reach the clients as another value (a
// single point 2 as off, a step position 64 as -64, a quality flag without
// a place dropped). Every value that enters the point database passes
// here: KalvorUpdate's entries and the read callback's refresh (the load
// stores zero values and a quality each type carries).
inline bool Fits(const kalvor::IecTypeInfo &info, const PointValue &v) {
    if (!kalvor::IecValueFits(info, v.pvValue)) return false;
    // A type whose objects carry no quality at all ignores the quality
    // given, so one quality may be given to every point.
    const u16 places = kalvor::IecQualityPlaces(info);
    if (places != 0 && (v.u16Quality & ~places) != 0) return false;
    // The time tag's IV is one bit.
    if (info.u8TimeTag != kalvor::IEC_TIME_NONE && v.u8TimeTagInvalid > 1) return false;
    return kalvor::IecElapsedFits(info, v.u16ElapsedTime);
}

// Stores a checked entry into its point and, for a change with generate
// events, appends its events (two at most) at events[*count]. Runs under
// the database lock. Inlined: KalvorUpdate makes no call per entry.
[[gnu::always_inline]] inline void StoreEntry(SCLServerParameters *b, ServerObject *p, const ServerMonitorTypeRow &row,
                const kalvor::IecTypeInfo &info, bool generate, const PointAddress &a, const PointValue &v,
                ServerEvent *events, u32 *count) {
    // Stored, changed or not: the application has said what the point is now.
    p->u64Stored = ++b->psPointDatabase->u64Stores;
    const ServerConfig &config = *b->psServerConfig;
    const u32 type = a.u32TypeId;
    bool change = false;
    // Quality is not kept for the types whose objects carry none.
    if (kalvor::IecQualityPlaces(info) != 0 && p->u16Quality != v.u16Quality) {
        p->u16Quality = v.u16Quality;
        change = true;
    }
    if (std::memcmp(p->pu8Value, v.pvValue, p->u32DataSize) != 0) {
        std::memcpy(p->pu8Value, v.pvValue, p->u32DataSize);
        change = true;
    }
    // A new time of day is kept; whether it alone is a change is the
    // configuration's choice. A new date alone is neither.
    if (TimeOfDayDiffers(p->sTime, v.sTime)) {
        p->sTime = v.sTime;
        if (config.u8TimeTagChange == 1) change = true;
    }
    const bool tagged = type >= M_SP_TB_1 && type <= M_EP_TF_1;
    if (tagged && p->u8TimeTagInvalid != v.u8TimeTagInvalid) {
        p->u8TimeTagInvalid = v.u8TimeTagInvalid;
        change = true;
    }
    if (type >= M_EP_TD_1 && type <= M_EP_TF_1 && p->u16ElapsedTime != v.u16ElapsedTime) {
        p->u16ElapsedTime = v.u16ElapsedTime;
        change = true;
    }
    if (!change || !generate) return;
    p->sTime = v.sTime;
    if (!row.bEvents || (row.bMeasured && config.u8MeasuredValueEvents == 0)) return;

    ServerEvent e{};
    e.u32Kind = SERVER_EVENT_POINT;
    e.u32TypeId = type;
    e.u8Cause = COT_SPONTANEOUS;
    e.u32IOA = a.u32IOA;
    e.u16Quality = v.u16Quality;
    e.sTime = v.sTime;
    e.u32DataType = v.u32DataType;
    e.u32DataSize = v.u32DataSize;
    std::memcpy(e.au8Value, v.pvValue, v.u32DataSize);
    e.u8TimeTagInvalid = v.u8TimeTagInvalid;
    e.u16ElapsedTime = v.u16ElapsedTime;
    e.u16CommonAddress = p->u16CommonAddress;
    if (config.u8DoubleTransmission == 1) eServerDoubleTransmission(e, events, count);
    events[(*count)++] = e;
}

// Checks, stores and, for a change, adds the entry's events to the batch.
// Runs under the database lock.
i16 UpdateOne(SCLServerParameters *b, bool generate, const PointAddress &a, const PointValue &v,
              EventBatch<kBatchEntries> &batch, i16 *value) {
    if (!v.pvValue) return Fail(APP_ERRORVALUE_INVALID_DATAPOINTER, value);
    const ServerMonitorTypeRow *row = ServerMonitorType(a.u32TypeId);
    if (!row) return Fail(APP_ERRORVALUE_INVALID_TYPEID, value);
    if (const i16 time = CheckTime(a.u32TypeId, v.sTime)) return Fail(time, value);
    ServerObject *p = ServerFindPoint(b->psPointDatabase, a.u32TypeId, a.u32IOA, a.u16CommonAddress);
    if (!p) return Fail(APP_ERRORVALUE_UPDATEOBJECT_NOTFOUND, value);
    if (v.u32DataType != p->u32DataType) return Fail(APP_ERRORVALUE_INVALID_DATATYPE, value);
    if (v.u32DataSize != p->u32DataSize) return Fail(APP_ERRORVALUE_INVALID_DATASIZE, value);
    const kalvor::IecTypeInfo &info = *p->psTypeInfo;
    if (!Fits(info, v)) return Fail(APP_ERRORVALUE_INVALID_UPDATE_VALUE, value);
    StoreEntry(b, p, *row, info, generate, a, v, batch.events, &batch.count);
    return EC_NONE;
}

// The code and value say why an entry was refused; the debug callback also
// says which one (counted from 0), since the ones before it were applied.
void ReportRefusedEntry(SCLServerParameters *b, u32 index, u32 count, i16 code, i16 errorValue) {
    ServerReportError(b, code, errorValue, "KalvorUpdate entry %u of %u refused; the %u before it were applied", index,
                      count, index);
}

}  // namespace

i16 eServerRefreshPoint(SCLServerParameters *psSCLServerParameters, u16 u16Reader, ServerObject *psPoint,
                        const PointValue *psValue, bool bTimeChanged, ServerEvent *psEvents, u32 *pu32Events,
                        i16 *pi16ErrorValue) {
    static_assert(kServerRefreshEvents == 2, "a change makes its event and, with double transmission, its twin");
    SCLServerParameters *b = psSCLServerParameters;
    *pu32Events = 0;
    ServerObject *p = psPoint;
    const PointValue &v = *psValue;
    const ServerMonitorTypeRow *row = ServerMonitorType(p->u32TypeId);
    if (!row) return Fail(APP_ERRORVALUE_INVALID_TYPEID, pi16ErrorValue);
    if (bTimeChanged)
        if (const i16 time = CheckTime(p->u32TypeId, v.sTime)) return Fail(time, pi16ErrorValue);
    const kalvor::IecTypeInfo &info = *p->psTypeInfo;
    if (!Fits(info, v)) return Fail(APP_ERRORVALUE_INVALID_UPDATE_VALUE, pi16ErrorValue);
    PointAddress a{};
    a.u32TypeId = p->u32TypeId;
    a.u32IOA = p->u32IOA;
    a.u16CommonAddress = p->u16CommonAddress;
    StoreEntry(b, p, *row, info, true, a, v, psEvents, pu32Events);
    // The callback's new time is kept whole, its date too: the callback
    // says what the point is, and the refresh a read has always stored.
    if (bTimeChanged) p->sTime = v.sTime;
    u32 others = *pu32Events;
    return Flush(b, psEvents, &others, u16Reader, pi16ErrorValue);
}

const ServerMonitorTypeRow *ServerMonitorType(u32 type) {
    if (type > 255 || kRowIndex[type] == 0xFF) return nullptr;
    return &kMonitorTypes[kRowIndex[type]];
}

i16 eServerCheckTimeStruct(const SETTime *t, i16 *pi16ErrorValue) {
    if (t->u8Day < 1 || t->u8Day > 31 || t->u8Month < 1 || t->u8Month > 12 || t->u16Year < 1900 ||
        t->u16Year > 2100 || t->u8Hour > 23 || t->u8Minute > 59 || t->u8Seconds > 59) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_DATETIME_STRUCT;
        return APP_ERROR_TIMESTRUCT_INVALID;
    }
    return EC_NONE;
}

void eServerDoubleTransmission(const ServerEvent &sEvent, ServerEvent *psEvents, u32 *pu32Count) {
    if (sEvent.u32TypeId < M_SP_TB_1 || sEvent.u32TypeId > M_ME_TF_1) return;
    ServerEvent &twin = psEvents[(*pu32Count)++];
    twin = sEvent;
    twin.u32TypeId = kalvor::IecTypeLookup(sEvent.u32TypeId)->u8Untagged;
}

i16 eServerUpdate(SCLServerParameters *psSCLServerParameters, u8 u8GenerateEvents, const PointAddress *psPointAddress,
                  const PointValue *psPointValue, u16 u16Count, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    if (!b || !b->psServerConfig || !b->psPointDatabase) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_UPDATE_FAILED;
    }
    const bool generate = u8GenerateEvents == 1;
    EventBatch<kBatchEntries> batch;
    u32 i = 0;
    i16 code = EC_NONE;
    while (i < u16Count && code == EC_NONE) {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        const u32 end = i + kBatchEntries < u16Count ? i + kBatchEntries : u16Count;
        for (; i < end && code == EC_NONE; ++i)
            code = UpdateOne(b, generate, psPointAddress[i], psPointValue[i], batch, pi16ErrorValue);
        // The entries before a refused one stay applied, their events queued.
        i16 flushValue = 0;
        const i16 flushed = Flush(b, batch.events, &batch.count, kEveryConnection, &flushValue);
        if (code == EC_NONE && flushed != EC_NONE) {
            code = flushed;
            *pi16ErrorValue = flushValue;
        }
    }
    if (code != EC_NONE) ReportRefusedEntry(b, i - 1, u16Count, code, *pi16ErrorValue);
    return code;
}
