// The server's monitor data services on a loaded engine block: the update's
// checks, change detection, switches and events (double transmission order
// per connection), the refusal of an entry after applied ones, the
// interrogation answers and the counter reset, read back from the rings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"
#include "protocol/iec_types.h"
#include "server/data/event_ring.h"
#include "server/data/monitor_services.h"
#include "server/data/point_database.h"
#include "server/server_config_fixture.h"

namespace {

using srvcfg::Block;
using srvcfg::Config;
using srvcfg::Entry;

// Builds a time in March 2024 with the given time of day and day, defaulting to the 3rd; the
// weekday is always 1 whatever the date, and every field not set here stays zero-initialised, so
// two calls with the same arguments compare equal byte for byte.
SETTime At(u8 hour, u8 minute, u8 second, u16 ms, u8 day = 3) {
    SETTime t{};
    t.u16Year = 2024;
    t.u8Month = 3;
    t.u8Day = day;
    t.u8Weekday = 1;
    t.u8Hour = hour;
    t.u8Minute = minute;
    t.u8Seconds = second;
    t.u16MilliSeconds = ms;
    return t;
}

// One update entry with its own value octets.
struct Update {
    // Address and value are handed to the engine as they are; value.pvValue points into this
    // entry's own octets, so the value lives exactly as long as the Update object.
    PointAddress address{};
    PointValue value{};
    u8 octets[4] = {};

    // Data type and size come from the type table, so a test only overrides them to provoke a
    // refusal; a type the table does not know gets type and size 0. All four octets of raw are
    // copied, and the engine reads only the first u32DataSize of them.
    Update(u32 type, u32 ioa, u32 raw, u16 quality = 0, SETTime time = At(10, 0, 0, 0), u16 ca = 1) {
        address.u32TypeId = type;
        address.u32IOA = ioa;
        address.u16CommonAddress = ca;
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(type);
        value.u32DataType = info ? info->u8DataType : 0;
        value.u32DataSize = info ? info->u8DataSize : 0;
        std::memcpy(octets, &raw, 4);
        value.pvValue = octets;
        value.u16Quality = quality;
        value.sTime = time;
    }
    // A memberwise copy would leave pvValue pointing at the source's octets, which die with
    // temporaries and move when a vector grows; the copy points at its own octets instead, and a
    // null pointer stays null, which the null-value row below relies on.
    Update(const Update &o) : address(o.address), value(o.value) {
        std::memcpy(octets, o.octets, 4);
        value.pvValue = o.value.pvValue ? octets : nullptr;
    }
};

// The updates are copied into own first so every PointValue pushed into v points at octets that
// outlive the eServerUpdate call; a and v are parallel arrays, entry i in each. generate 0 stores
// without queueing, as WithoutGenerateEventsValuesAreStoredSilently checks.
i16 Apply(Block &block, const std::vector<Update> &updates, i16 *value, u8 generate = 1) {
    std::vector<PointAddress> a;
    std::vector<PointValue> v;
    std::vector<Update> own(updates);
    for (Update &u : own) {
        a.push_back(u.address);
        v.push_back(u.value);
    }
    return eServerUpdate(block.get(), generate, a.data(), v.data(), static_cast<u16>(a.size()), value);
}

// What left the ring: type, cause, address, value and quality of each event.
struct Seen {
    u32 type;
    u8 cause;
    u32 ioa;
    u32 raw;
    u16 quality;
    u16 ca;
    u8 originator;
    // The defaulted comparison covers every field, so an expected list fails on a wrong common
    // address or originator as well as on a wrong value.
    bool operator==(const Seen &) const = default;
};
// Lets gtest print a Seen in failure messages; cause and originator are widened to int so they
// print as numbers rather than characters.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << "{type " << s.type << " cause " << int(s.cause) << " ioa " << s.ioa << " raw " << s.raw << " q "
              << s.quality << " ca " << s.ca << " orig " << int(s.originator) << "}";
}

// Takes groups until one comes back with a count of 0, so one call empties the ring of that
// connection and a second call returns nothing. Only the first u32DataSize octets of each value
// are copied, so for a one-octet type raw holds just that octet.
std::vector<Seen> Drain(Block &block, u16 connection = 0, u8 ring = SERVER_RING_DATA) {
    std::vector<Seen> out;
    auto group = std::make_unique<ServerEventGroup>();
    for (;;) {
        i16 value = 0;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_EQ(eServerEventTakeGroup(block.get(), connection, ring, 0, group.get(), &value), 0);
        if (group->u16Count == 0) return out;
        for (u16 i = 0; i < group->u16Count; ++i) {
            const ServerEvent &e = group->asEvent[i];
            u32 raw = 0;
            std::memcpy(&raw, e.au8Value, e.u32DataSize);
            out.push_back({e.u32TypeId, e.u8Cause, e.u32IOA, raw, e.u16Quality, e.u16CommonAddress, e.u8Originator});
        }
    }
}

// A missing point records a failure and returns a static default object, so callers read zeroes
// instead of dereferencing null and the test goes on to report its other mismatches.
const ServerObject &Point(Block &block, u32 type, u32 ioa, u16 ca = 1) {
    const ServerObject *p = ServerFindPoint(block->psPointDatabase, type, ioa, ca);
    EXPECT_NE(p, nullptr) << type << " " << ioa;
    static const ServerObject none{};
    return p ? *p : none;
}

// A point without value storage reads as 0, the same as a stored zero.
u32 Raw(const ServerObject &p) {
    u32 raw = 0;
    if (p.pu8Value) std::memcpy(&raw, p.pu8Value, p.u32DataSize);
    return raw;
}

// Points of the tests: two common addresses, measured values, counters in
// groups, time-tagged types, a protection event and a parameter.
Config Points(u16 connections = 1) {
    // Judging by the expected answers below, the third argument of Entry is how many consecutive
    // addresses an entry covers and the fourth its common address; so CA 1 holds 100..102,
    // 150..151, 110..111, 300..301 and others, while CA 2 holds only 100 and 300.
    Config c = Config::Default();
    c.server.u8CommonAddressCount = 2;
    c.server.au16CommonAddress[1] = 2;
    c.connections.clear();
    // One connection per requested count, on consecutive ports; each has its own ring, which Drain
    // selects by index.
    for (u16 i = 0; i < connections; ++i) c.connections.push_back(srvcfg::Connection(static_cast<u16>(2404 + i)));
    ObjectConfig group5 = Entry(M_SP_NA_1, 150, 2);
    group5.u32InterrogationGroup = INRO5;
    ObjectConfig counterGroup2 = Entry(M_IT_TB_1, 310, 1);
    counterGroup2.u32InterrogationGroup = REQCO2;
    c.objects = {
        Entry(M_SP_NA_1, 100, 3), group5,  Entry(M_SP_TB_1, 110, 2), Entry(M_DP_TB_1, 120),
        Entry(M_ME_NA_1, 200),    Entry(M_ME_TF_1, 210),           Entry(M_ME_ND_1, 220),
        Entry(M_IT_NA_1, 300, 2), counterGroup2,                   Entry(M_EP_TD_1, 400),
        Entry(P_ME_NA_1, 500),    Entry(M_SP_NA_1, 100, 1, 2),     Entry(M_IT_NA_1, 300, 1, 2),
    };
    return c;
}

class MonitorServices : public ::testing::Test {
protected:
    void LoadPoints(Config config) {
        config_ = std::move(config);
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block_, config_, &value), 0) << value;
    }
    Block block_;
    Config config_;
};

// With two connections, each change is queued once per connection, in the order of the entries and
// with CA 1 and originator 0.
TEST_F(MonitorServices, AChangeIsStoredAndQueuedForEveryConnection) {
    LoadPoints(Points(2));
    i16 value = 0;
    ASSERT_EQ(Apply(block_, {Update(M_SP_NA_1, 101, 1, 0x4), Update(M_ME_NA_1, 200, 0x1234)}, &value), 0);
    const std::vector<Seen> expected = {{M_SP_NA_1, COT_SPONTANEOUS, 101, 1, 0x4, 1, 0},
                                        {M_ME_NA_1, COT_SPONTANEOUS, 200, 0x1234, 0, 1, 0}};
    EXPECT_EQ(Drain(block_, 0), expected);
    EXPECT_EQ(Drain(block_, 1), expected);
    EXPECT_EQ(Raw(Point(block_, M_SP_NA_1, 101)), 1u);
    EXPECT_EQ(Point(block_, M_SP_NA_1, 101).u16Quality, 0x4);
    // The common address of the point decides: the same address of CA 2 is
    // another point.
    ASSERT_EQ(Apply(block_, {Update(M_SP_NA_1, 100, 1, 0, At(10, 0, 0, 0), 2)}, &value), 0);
    // Point 100 of CA 2 takes the change and its event carries CA 2, while point 100 of CA 1 keeps
    // its loaded value 0.
    EXPECT_EQ(Drain(block_, 0), (std::vector<Seen>{{M_SP_NA_1, COT_SPONTANEOUS, 100, 1, 0, 2, 0}}));
    EXPECT_EQ(Raw(Point(block_, M_SP_NA_1, 100, 1)), 0u);
}

TEST_F(MonitorServices, WhatCountsAsAChange) {
    // timeTagChange sets the server's switch that makes a new time of day alone count as a change;
    // storedRaw and storedTime are what the point must hold after the second update.
    struct Row {
        const char *what;
        u8 timeTagChange;
        Update second;
        bool queued;
        u32 storedRaw;
        SETTime storedTime;
    } rows[] = {
        {"the same value, quality and time", 0, Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 0, 0)), false, 1,
         At(10, 0, 0, 0)},
        {"only a new date: nothing stored", 0, Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 0, 0, 9)), false, 1,
         At(10, 0, 0, 0)},
        {"a new time of day is stored, no event", 0, Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 1, 5)), false, 1,
         At(10, 0, 1, 5)},
        {"a new time of day is a change when asked", 1, Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 1, 5)), true, 1,
         At(10, 0, 1, 5)},
        {"a new value takes the whole time, date too", 0, Update(M_SP_TB_1, 110, 0, 0, At(10, 0, 0, 0, 9)), true, 0,
         At(10, 0, 0, 0, 9)},
        {"a new quality", 0, Update(M_SP_TB_1, 110, 1, 0x8, At(10, 0, 0, 0)), true, 1, At(10, 0, 0, 0)},
        {"a time tag turning invalid",
         0,
         [] {
             // Same value, quality and time as the first update; only the invalid mark of the time
             // tag differs, and that alone queues an event.
             Update u(M_SP_TB_1, 110, 1);
             u.value.u8TimeTagInvalid = 1;
             return u;
         }(),
         true, 1, At(10, 0, 0, 0)},
    };
    // Each row loads a fresh block, so no row sees the value or time stored by another.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Block block;
        Config config = Points();
        config.server.u8TimeTagChange = r.timeTagChange;
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
        // The first update changes the loaded value, so exactly one event is queued; draining it
        // leaves the ring empty before the update under test.
        ASSERT_EQ(Apply(block, {Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 0, 0))}, &value), 0);
        ASSERT_EQ(Drain(block).size(), 1u);
        ASSERT_EQ(Apply(block, {r.second}, &value), 0);
        EXPECT_EQ(Drain(block).size(), r.queued ? 1u : 0u);
        const ServerObject &p = Point(block, M_SP_TB_1, 110);
        EXPECT_EQ(Raw(p), r.storedRaw);
        // The whole SETTime is compared byte for byte, so the row with only a new date proves the
        // date was not stored either, for example the stored day stays 3 when day 9 was sent.
        EXPECT_EQ(std::memcmp(&p.sTime, &r.storedTime, sizeof(SETTime)), 0);
    }
}

TEST_F(MonitorServices, QualityOfTypesWithoutOneIsNeverStoredAndProtectionTimesCount) {
    LoadPoints(Points());
    i16 value = 0;
    // M_ME_ND_1 carries no quality: value 0 with quality 0x1 queues nothing and the stored quality
    // stays 0, so a quality alone is no change for such a type.
    ASSERT_EQ(Apply(block_, {Update(M_ME_ND_1, 220, 0, 0x1)}, &value), 0);
    EXPECT_TRUE(Drain(block_).empty());
    EXPECT_EQ(Point(block_, M_ME_ND_1, 220).u16Quality, 0);
    // Value 0, the stored quality and the stored time are sent back, so the elapsed time is the
    // only thing that differs; the one queued event shows it counts as a change for the protection
    // event.
    Update elapsed(M_EP_TD_1, 400, 0, Point(block_, M_EP_TD_1, 400).u16Quality, Point(block_, M_EP_TD_1, 400).sTime);
    elapsed.value.u16ElapsedTime = 250;
    ASSERT_EQ(Apply(block_, {elapsed}, &value), 0);
    EXPECT_EQ(Drain(block_).size(), 1u);
    EXPECT_EQ(Point(block_, M_EP_TD_1, 400).u16ElapsedTime, 250);
}

TEST_F(MonitorServices, WithoutGenerateEventsValuesAreStoredSilently) {
    LoadPoints(Points());
    i16 value = 0;
    // The final 0 turns event generation off for this call: the value is stored and the ring stays
    // empty.
    ASSERT_EQ(Apply(block_, {Update(M_SP_NA_1, 100, 1)}, &value, 0), 0);
    EXPECT_TRUE(Drain(block_).empty());
    EXPECT_EQ(Raw(Point(block_, M_SP_NA_1, 100)), 1u);
}

TEST_F(MonitorServices, DoubleTransmissionQueuesTheUntaggedTwinFirstOnEveryConnection) {
    Config config = Points(2);
    config.server.u8DoubleTransmission = 1;
    LoadPoints(config);
    i16 value = 0;
    ASSERT_EQ(Apply(block_,
                    {Update(M_SP_TB_1, 110, 1), Update(M_ME_TF_1, 210, 0x3F800000), Update(M_SP_NA_1, 100, 1),
                     Update(M_EP_TD_1, 400, 2)},
                    &value),
              0);
    // Each time-tagged point of the listed kinds queues its untagged twin directly before the
    // original; pairs keep the order of the entries, and M_ME_TF_1's twin is M_ME_NC_1.
    const std::vector<Seen> expected = {
        {M_SP_NA_1, 3, 110, 1, 0, 1, 0}, {M_SP_TB_1, 3, 110, 1, 0, 1, 0},
        {M_ME_NC_1, 3, 210, 0x3F800000, 0, 1, 0}, {M_ME_TF_1, 3, 210, 0x3F800000, 0, 1, 0},
        {M_SP_NA_1, 3, 100, 1, 0, 1, 0},  // no twin: not time-tagged
        {M_EP_TD_1, 3, 400, 2, 0, 1, 0},  // no twin: not 30..36
    };
    for (u16 c = 0; c < 2; ++c) {
        // Taken one by one: twin and original differ in type.
        EXPECT_EQ(Drain(block_, c), expected) << "connection " << c;
    }
}

TEST_F(MonitorServices, MeasuredValueSwitchesAndParameters) {
    // events sets measured value events, inInterrogation sets whether measured values take part in
    // a station interrogation; the rows are off/on, off/off and on/on.
    struct Row {
        u8 events, inInterrogation;
    } rows[] = {{0, 1}, {0, 0}, {1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "events " << int(r.events) << " in interrogation "
                                        << int(r.inInterrogation));
        Block block;
        Config config = Points();
        config.server.u8MeasuredValueEvents = r.events;
        config.server.u8MeasuredValueInInterrogation = r.inInterrogation;
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
        // A parameter is stored and never queued; a measured value queues
        // only with the switch on.
        ASSERT_EQ(Apply(block, {Update(M_ME_NA_1, 200, 77), Update(P_ME_NA_1, 500, 5)}, &value), 0);
        // Only M_ME_NA_1 can queue here, so the count is 1 with events on and 0 with them off.
        const std::vector<Seen> spontaneous = Drain(block);
        EXPECT_EQ(spontaneous.size(), r.events ? 1u : 0u);
        EXPECT_EQ(Raw(Point(block, M_ME_NA_1, 200)), 77u);
        EXPECT_EQ(Raw(Point(block, P_ME_NA_1, 500)), 5u);
        ServerDecodedAsdu request{};
        request.u8Qoi = INROGEN;
        // A station interrogation of CA 1; every answer must carry the interrogation cause.
        ASSERT_EQ(eServerInterrogationResponse(block.get(), 0, &request, 1, &value), 0);
        bool measured = false, parameter = false;
        for (const Seen &s : Drain(block)) {
            EXPECT_EQ(s.cause, INROGEN);
            if (s.type == M_ME_NA_1) measured = s.raw == 77;
            if (s.type == P_ME_NA_1) parameter = s.raw == 5;
        }
        // The measured value reaches the answer only with its switch on, while the parameter is
        // answered in every row.
        EXPECT_EQ(measured, r.inInterrogation == 1);
        EXPECT_TRUE(parameter);
    }
}

TEST_F(MonitorServices, ARefusedEntryEndsTheCallAfterTheOnesBeforeIt) {
    Update nullValue(M_SP_NA_1, 100, 1);
    nullValue.value.pvValue = nullptr;
    Update wrongDataType(M_SP_NA_1, 100, 1);
    wrongDataType.value.u32DataType = SIGNED_WORD_DATA;
    Update wrongSize(M_SP_NA_1, 100, 1);
    wrongSize.value.u32DataSize = 2;
    // Dates the plain types accept are refused once the type carries a time tag: 31 February,
    // 1999, 2100 and 1000 ms pass the range checks only where no tag goes on the wire.
    SETTime february31 = At(10, 0, 0, 0, 31);
    february31.u8Month = 2;
    SETTime year2101 = At(10, 0, 0, 0);
    year2101.u16Year = 2101;
    SETTime hour24 = At(24, 0, 0, 0);
    SETTime second60 = At(10, 0, 60, 0);
    SETTime month0 = At(10, 0, 0, 0);
    month0.u8Month = 0;
    SETTime year1999 = At(10, 0, 0, 0);
    year1999.u16Year = 1999;
    SETTime year2100 = At(10, 0, 0, 0);
    year2100.u16Year = 2100;
    struct Row {
        const char *what;
        Update third;
        // The expected error value; for rows with 0 all four entries must be stored and queued.
        i16 value;  // 0: accepted
    } rows[] = {
        {"value pointer null", nullValue, APP_ERRORVALUE_INVALID_DATAPOINTER},
        {"a command type", Update(C_SC_NA_1, 200, 1), APP_ERRORVALUE_INVALID_TYPEID},
        {"a type the stack has no point of", Update(M_SP_TA_1, 100, 1), APP_ERRORVALUE_INVALID_TYPEID},
        {"year 2101", Update(M_SP_NA_1, 100, 1, 0, year2101), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"hour 24", Update(M_SP_NA_1, 100, 1, 0, hour24), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"second 60", Update(M_SP_NA_1, 100, 1, 0, second60), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"month 0", Update(M_SP_NA_1, 100, 1, 0, month0), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"an unknown address", Update(M_SP_NA_1, 999, 1), APP_ERRORVALUE_UPDATEOBJECT_NOTFOUND},
        {"a known address of another type", Update(M_DP_NA_1, 100, 1), APP_ERRORVALUE_UPDATEOBJECT_NOTFOUND},
        {"an unknown common address", Update(M_SP_NA_1, 101, 1, 0, At(10, 0, 0, 0), 2),
         APP_ERRORVALUE_UPDATEOBJECT_NOTFOUND},
        {"data type", wrongDataType, APP_ERRORVALUE_INVALID_DATATYPE},
        {"data size", wrongSize, APP_ERRORVALUE_INVALID_DATASIZE},
        {"31 February passes: the day is checked against 1..31 only", Update(M_SP_NA_1, 100, 1, 0, february31), 0},
        {"year 1999 passes where no time tag goes on the wire", Update(M_SP_NA_1, 100, 1, 0, year1999), 0},
        // A time tag the wire cannot carry would reach the client as another time.
        {"time tag of 1999", Update(M_SP_TB_1, 110, 1, 0, year1999), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"time tag of 2100", Update(M_ME_TF_1, 210, 1, 0, year2100), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"time tag of 31 February", Update(M_DP_TB_1, 120, 1, 0, february31), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
        {"time tag of 1000 ms", Update(M_SP_TB_1, 110, 1, 0, At(10, 0, 0, 1000)), APP_ERRORVALUE_INVALID_DATETIME_STRUCT},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Block block;
        Config config = Points();
        // With error debugging on, a refusal is reported through the debug callback, which is set
        // after loading.
        config.server.u32DebugOptions = DEBUG_OPTION_ERROR;
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
        // Static so the lambda below captures nothing and converts to the plain function pointer
        // the callback field takes; it is cleared for each row.
        static std::vector<std::string> messages;
        messages.clear();
        block->sStackCreateParams.pfnDebugCallback = [](u16, DebugRecord *record, i16 *) -> i16 {
            messages.push_back(record->ai8ErrorMessage);
            return 0;
        };
        // The entry under test is third, index 2 of 4: two valid entries before it, one after.
        const i16 code = Apply(block,
                               {Update(M_SP_NA_1, 101, 1), Update(M_ME_NA_1, 200, 9), r.third,
                                Update(M_SP_NA_1, 102, 1)},
                               &value);
        if (r.value == 0) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(Drain(block).size(), 4u);
            continue;
        }
        // A refusal returns the update-failed code and puts the reason in value, for example
        // APP_ERRORVALUE_INVALID_DATASIZE for the size-2 single point.
        EXPECT_EQ(code, APP_ERROR_UPDATE_FAILED);
        EXPECT_EQ(value, r.value);
        // The two before it are stored and queued; the one after is not.
        EXPECT_EQ(Raw(Point(block, M_SP_NA_1, 101)), 1u);
        EXPECT_EQ(Raw(Point(block, M_ME_NA_1, 200)), 9u);
        // Entry 3 comes after the refused one and is never applied, so address 102 keeps its
        // loaded value 0.
        EXPECT_EQ(Raw(Point(block, M_SP_NA_1, 102)), 0u);
        const std::vector<Seen> queued = Drain(block);
        // Only the two entries before the refusal are queued, in entry order, so the second is
        // address 200.
        ASSERT_EQ(queued.size(), 2u);
        EXPECT_EQ(queued[1].ioa, 200u);
        // Which entry failed goes to the debug callback.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("entry 2 of 4"), std::string::npos) << messages[0];
    }
}

TEST_F(MonitorServices, InterrogationAnswersSelectByGroupAddressAndType) {
    LoadPoints(Points());
    i16 value = 0;
    ServerDecodedAsdu request{};
    // The originator is copied into every answer, which the loop checks with 7.
    request.u8Originator = 7;
    // Keeps only common address and information object address of each answer, so each row
    // compares set and order together.
    auto ioas = [](const std::vector<Seen> &seen) {
        std::vector<std::pair<u16, u32>> v;
        for (const Seen &s : seen) v.push_back({s.ca, s.ioa});
        return v;
    };
    using V = std::vector<std::pair<u16, u32>>;
    struct Row {
        const char *what;
        // The calls capture request by reference, so each one sets u8Qoi on the same request
        // before answering.
        std::function<i16()> call;
        u8 cause;
        V expected;
    } rows[] = {
        {"station: every group, interrogation types, one address",
         [&] {
             request.u8Qoi = INROGEN;
             return eServerInterrogationResponse(block_.get(), 0, &request, 1, &value);
         },
         INROGEN,
         {{1, 100}, {1, 101}, {1, 102}, {1, 150}, {1, 151}, {1, 110}, {1, 111}, {1, 120}, {1, 200}, {1, 210},
          {1, 220}, {1, 500}}},
        {"station, every address",
         [&] {
             request.u8Qoi = INROGEN;
             return eServerInterrogationResponseAll(block_.get(), 0, &request, &value);
         },
         INROGEN,
         {{1, 100}, {1, 101}, {1, 102}, {1, 150}, {1, 151}, {1, 110}, {1, 111}, {1, 120}, {1, 200}, {1, 210},
          {1, 220}, {1, 500}, {2, 100}}},
        {"group 5 only",
         [&] {
             request.u8Qoi = INRO5;
             return eServerGroupInterrogationResponse(block_.get(), 0, &request, INRO5, 1, &value);
         },
         INRO5,
         {{1, 150}, {1, 151}}},
        {"group 6 has nobody",
         [&] {
             request.u8Qoi = INRO6;
             return eServerGroupInterrogationResponseAll(block_.get(), 0, &request, INRO6, &value);
         },
         INRO6,
         {}},
        {"counters of every group",
         [&] { return eServerCounterInterrogationResponse(block_.get(), 0, &request, 1, REQCOGEN, &value); },
         REQCOGEN,
         {{1, 300}, {1, 301}, {1, 310}}},
        {"counters of every address",
         [&] { return eServerCounterInterrogationResponseAll(block_.get(), 0, &request, REQCOGEN, &value); },
         REQCOGEN,
         {{1, 300}, {1, 301}, {1, 310}, {2, 300}}},
        {"counter group 2",
         [&] { return eServerCounterGroupResponse(block_.get(), 0, &request, REQCO2, 1, &value); },
         REQCO2,
         {{1, 310}}},
        {"counter group 1 of every address",
         [&] { return eServerCounterGroupResponseAll(block_.get(), 0, &request, REQCO1, &value); },
         REQCO1,
         {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.call(), 0);
        const std::vector<Seen> seen = Drain(block_);
        EXPECT_EQ(ioas(seen), r.expected);
        for (const Seen &s : seen) {
            EXPECT_EQ(s.cause, r.cause);
            EXPECT_EQ(s.originator, 7);
        }
    }
}

TEST_F(MonitorServices, AnAnswerCarriesTheStoredValueQualityAndTimeTogether) {
    LoadPoints(Points());
    i16 value = 0;
    ASSERT_EQ(Apply(block_, {Update(M_DP_TB_1, 120, 2, 0x9, At(11, 12, 13, 140))}, &value), 0);
    // Discards the spontaneous event of the update, so the loop below sees only the interrogation
    // answer.
    Drain(block_);
    ServerDecodedAsdu request{};
    request.u8Qoi = INROGEN;
    ASSERT_EQ(eServerInterrogationResponse(block_.get(), 0, &request, 1, &value), 0);
    auto group = std::make_unique<ServerEventGroup>();
    bool found = false;
    for (;;) {
        ASSERT_EQ(eServerEventTakeGroup(block_.get(), 0, SERVER_RING_DATA, 0, group.get(), &value), 0);
        if (group->u16Count == 0) break;
        for (u16 i = 0; i < group->u16Count; ++i) {
            const ServerEvent &e = group->asEvent[i];
            if (e.u32IOA != 120) continue;
            found = true;
            // Queued with its own type; the scheduler drops the tag by cause.
            EXPECT_EQ(e.u32TypeId, M_DP_TB_1);
            EXPECT_EQ(e.au8Value[0], 2);
            EXPECT_EQ(e.u16Quality, 0x9);
            const SETTime t = At(11, 12, 13, 140);
            EXPECT_EQ(std::memcmp(&e.sTime, &t, sizeof t), 0);
        }
    }
    EXPECT_TRUE(found);
}

// Updates on one thread while answers are read on another: every answer
// carries a value with the quality and time it was stored with, and the
// events of the point reach the ring in the order of its values.
TEST_F(MonitorServices, AnswersAreConsistentSnapshotsWhileUpdatesRun) {
    LoadPoints(Points());
    // Each value v from 1 to 3000 fixes its own quality (invalid for odd, blocked for even) and
    // time of day, so any event can be checked against its value alone.
    constexpr u32 kUpdates = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (u32 v = 1; v <= kUpdates; ++v) {
            // Quality and time of day follow from the value.
            Update u(M_ME_NA_1, 200, v, static_cast<u16>(v % 2 ? IEC_INVALID_FLAG : IEC_BLOCKED_FLAG),
                     At(static_cast<u8>(v % 24), static_cast<u8>(v % 60), 0, static_cast<u16>(v % 1000)));
            i16 value = 0;
            EXPECT_EQ(Apply(block_, {u}, &value), 0);
        }
        done = true;
    });
    ServerDecodedAsdu request{};
    request.u8Qoi = INROGEN;
    auto group = std::make_unique<ServerEventGroup>();
    u32 lastSpontaneous = 0, answers = 0;
    bool consistent = true, ordered = true;
    // done is read before each pass, so the loop ends only after a full pass begun once the writer
    // had finished, and that pass drains every event the writer queued.
    for (bool last = false; !last;) {
        last = done.load();
        i16 value = 0;
        // The station group, asked through the group call, for CA 1.
        ASSERT_EQ(eServerGroupInterrogationResponse(block_.get(), 0, &request, INROGEN, 1, &value), 0);
        for (;;) {
            ASSERT_EQ(eServerEventTakeGroup(block_.get(), 0, SERVER_RING_DATA, 0, group.get(), &value), 0);
            if (group->u16Count == 0) break;
            for (u16 i = 0; i < group->u16Count; ++i) {
                const ServerEvent &e = group->asEvent[i];
                if (e.u32IOA != 200) continue;
                // M_ME_NA_1 takes two octets, read here as a signed word; 3000 fits, so the value
                // equals the loop counter that wrote it.
                i16 v = 0;
                std::memcpy(&v, e.au8Value, 2);
                // Value 0 is the loaded value, which no update writes, so it is skipped.
                if (v == 0) continue;  // not written yet
                const u32 n = static_cast<u32>(v);
                consistent = consistent && e.u16Quality == (n % 2 ? IEC_INVALID_FLAG : IEC_BLOCKED_FLAG) &&
                             e.sTime.u8Hour == n % 24 && e.sTime.u8Minute == n % 60 && e.sTime.u16MilliSeconds == n % 1000;
                if (e.u8Cause == COT_SPONTANEOUS) {
                    // Spontaneous events must arrive with strictly rising values, and the last one
                    // must be 3000.
                    ordered = ordered && n > lastSpontaneous;
                    lastSpontaneous = n;
                } else {
                    ++answers;
                }
            }
        }
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastSpontaneous, kUpdates);
    // At least one answer must have been read while the writer was running or after it finished.
    EXPECT_GT(answers, 0u);
}

TEST_F(MonitorServices, CounterResetZeroesAndMarksTheTakenCounters) {
    struct Row {
        const char *what;
        u8 qcc;
        u16 ca;
        // The counters that must read 0 with the adjusted mark afterwards; all others keep their
        // updated value.
        std::vector<std::pair<u16, u32>> reset;  // counters zeroed with CA set
    } rows[] = {
        {"RQT 5, every address", 0x45, 65535, {{1, 300}, {1, 301}, {1, 310}, {2, 300}}},
        {"RQT 5, address 2", 0x85, 2, {{2, 300}}},
        {"RQT 2: counter group 2", 0x42, 1, {{1, 310}}},
        {"RQT 0 changes nothing", 0x40, 65535, {}},
        {"RQT 6 changes nothing", 0x46, 65535, {}},
    };
    const std::vector<std::pair<u16, u32>> counters = {{1, 300}, {1, 301}, {1, 310}, {2, 300}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Block block;
        Config config = Points();
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
        std::vector<Update> updates;
        for (const auto &[ca, ioa] : counters)
            updates.push_back(Update(ioa == 310 ? M_IT_TB_1 : M_IT_NA_1, ioa, 1000 + ioa, 0, At(10, 0, 0, 0), ca));
        ASSERT_EQ(Apply(block, updates, &value), 0);
        Drain(block);
        ServerDecodedAsdu request{};
        request.u8Qcc = r.qcc;
        // The request's common address picks which addresses are reset; the every-address rows use
        // 65535 and reset CA 2's counter too.
        request.u16CommonAddress = r.ca;
        EXPECT_EQ(eServerResetCounters(block.get(), 0, &request, &value), 0);
        for (const auto &[ca, ioa] : counters) {
            const ServerObject &p = Point(block, ioa == 310 ? M_IT_TB_1 : M_IT_NA_1, ioa, ca);
            bool taken = false;
            for (const auto &t : r.reset) taken = taken || (t.first == ca && t.second == ioa);
            EXPECT_EQ(Raw(p), taken ? 0u : 1000 + ioa) << ca << "/" << ioa;
            // Only reset counters carry the adjusted flag; a counter outside the request keeps its
            // value and the flag stays clear.
            EXPECT_EQ((p.u16Quality & IEC_COUNTER_ADJUSTED_FLAG) != 0, taken) << ca << "/" << ioa;
        }
        // Nothing is queued by the reset itself.
        EXPECT_TRUE(Drain(block).empty());
    }
}

}  // namespace
