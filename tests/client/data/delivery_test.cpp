// The client point database and update delivery without a network: records
// compared with the point list, connection loss, the queue hand-over and the
// update task.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "protocol/iec_types.h"
#include "client/data/database.h"
#include "client/data/update_queue.h"
#include "client/data/update_task.h"
#include "database_fixture.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::LoadedClient;
using dbtest::Update;
using dbtest::UpdateLog;
using kalvor::ClientUpdateRecord;

namespace {

// Builds a full time in which only hour, minute, second, millisecond and day vary, so two steps
// can differ in one field, such as day 12 against 13 at the same time of day.
SETTime Time(u8 hour, u8 minute, u8 second, u16 ms, u8 day = 12) {
    SETTime t{};
    t.u8Day = day;
    t.u8Month = 12;
    t.u16Year = 2026;
    t.u8Weekday = 7;
    t.u8Hour = hour;
    t.u8Minute = minute;
    t.u8Seconds = second;
    t.u16MilliSeconds = ms;
    return t;
}

// A received object as the decoders hand it over; the value octets live in
// the record's own buffer.
struct Received {
    ClientUpdateRecord r{};
    u8 value[4]{};

    // Fills the record as the decoders would: tag presence, data type and size come from the type
    // table, so a type missing from it gets size 0, type 0 and no tag; the raw value's four octets
    // go into value, which r.pu8Value points at.
    Received(u32 type, u32 ioa, u32 raw, u16 quality, u32 cot, SETTime time = Time(10, 0, 0, 0),
             const char *address = "127.0.0.1", u16 port = 2404, u16 ca = 1) {
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(type);
        std::strncpy(r.ai8ServerIPAddress, address, 15);
        r.u16CA = ca;
        r.u16ServerPort = port;
        r.u32TypeId = type;
        r.u32IOA = ioa;
        r.u16Quality = quality;
        r.u32COT = cot;
        r.sTime = time;
        // Only a CP56 tag counts as present; any other table entry leaves the record untagged.
        r.u32TimeTagPresent = info && info->u8TimeTag == kalvor::IEC_TIME_CP56 ? 1 : 0;
        r.u32DataType = info ? info->u8DataType : 0;
        r.u32DataSize = info ? info->u8DataSize : 0;
        // Type 38 is given the double point data type whatever the table holds.
        if (type == 38) r.u32DataType = DOUBLE_POINT_DATA;
        std::memcpy(value, &raw, sizeof value);
        r.pu8Value = value;
    }
    // Copies point at their own value octets.
    Received(const Received &other) : r(other.r) {
        std::memcpy(value, other.value, sizeof value);
        r.pu8Value = value;
    }
    Received &operator=(const Received &) = delete;

    // Each setter returns *this so a step can be written as one expression, as in
    // Received(...).Kpa(...).
    Received &Kpa(u8 kpa) {
        r.u8KPA = kpa;
        return *this;
    }
    Received &Elapsed(u16 ms) {
        r.u16ElapsedTime = ms;
        return *this;
    }
    Received &Invalid(u8 iv) {
        r.u8TimeTagInvalid = iv;
        return *this;
    }
};

// Bit-exact round trip with FloatRaw: FloatRaw(12.5f) read back through AsFloat is 12.5f again.
float AsFloat(u32 raw) {
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}
u32 FloatRaw(float f) {
    u32 raw;
    std::memcpy(&raw, &f, sizeof raw);
    return raw;
}

// Clears the shared log before and after each test, so updates and hold settings do not carry from
// one test into the next.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { UpdateLog::Instance().Clear(); }
    void TearDown() override { UpdateLog::Instance().Clear(); }
};

}  // namespace

// Matching is not symmetric: a configured type 2 takes a received 1, but a received 2 matches
// nothing, and 110 against 111 fails although both are parameters.
TEST(DatabaseTypeMatch, FamiliesOfTheTypeTable) {
    struct Case {
        u32 received, configured;
        bool matches;
    } cases[] = {
        {1, 1, true},    {1, 2, true},    {1, 30, true},   {30, 1, true},   {3, 31, true},  {31, 4, true},
        {5, 32, true},   {7, 33, true},   {9, 34, true},   {11, 35, true},  {13, 36, true}, {36, 14, true},
        {15, 37, true},  {37, 16, true},  {21, 21, true},  {38, 17, true},  {38, 38, true}, {39, 18, true},
        {40, 19, true},  {110, 110, true}, {111, 111, true}, {112, 112, true},
        {1, 3, false},   {9, 11, false},  {13, 112, false}, {21, 9, false},  {38, 39, false},
        {1, 45, false},  // a command point is never updated by monitor data
        {45, 45, false}, // nor by its own confirmations
        {2, 1, false},   // CP24 types are not decoded, so they update nothing
        {110, 111, false}, {0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClientDatabaseTypeMatches(c.received, c.configured), c.matches)
            << "received " << c.received << " configured " << c.configured;
}

// One sequence of received objects against one point list; each step either
// reports the point (with what the application must see) or stays silent.
TEST_F(DatabaseTest, PointListReportsChangesOnly) {
    // The first server carries five point groups, including a parameter bound to one KPA; the
    // second, at another address, has time-only change on for the last three steps.
    ConfigBuilder builder;
    builder.Server("127.0.0.1", 2404)
        .Points(M_SP_NA_1, 100, 2)
        .Points(M_ME_NC_1, 200, 1)
        .Points(P_ME_NA_1, 300, 1, 1, PARAMETER_THRESHOLDVALUE)
        .Points(M_EP_TD_1, 400, 1)
        .Points(M_IT_NA_1, 500, 1);
    builder.Server("127.0.0.2", 2404, COT_TWO_BYTE, /*timeOnlyChange=*/1).Points(M_SP_NA_1, 100, 1);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Code();

    // connection is the index passed to CompareAndNotify, 0 or 1 in the order of the Server calls;
    // reportedType and reportedCot are what the application must see.
    struct Step {
        const char *what;
        Received in;
        u16 connection;
        bool reported;
        u32 reportedType;
        u32 reportedCot;
    } steps[] = {
        {"first value differs from the load state", Received(1, 100, 1, 0, 20), 0, true, 1, 20},
        {"identical repeat", Received(1, 100, 1, 0, 3), 0, false, 0, 0},
        {"time alone, time-only change off", Received(1, 100, 1, 0, 3, Time(10, 0, 1, 5)), 0, false, 0, 0},
        {"new value", Received(1, 100, 0, 0, 3, Time(10, 0, 1, 5)), 0, true, 1, 3},
        {"quality alone, with its cause", Received(1, 100, 0, IEC_INVALID_FLAG, 11, Time(10, 0, 1, 5)), 0, true, 1, 11},
        {"time-tagged twin names the configured type", Received(30, 100, 0, IEC_INVALID_FLAG, 3, Time(10, 0, 1, 5)),
         0, true, 1, 3},
        {"tag's IV bit", Received(30, 100, 0, IEC_INVALID_FLAG, 3, Time(10, 0, 1, 5)).Invalid(1), 0, true, 1, 3},
        {"unconfigured address", Received(1, 102, 1, 0, 3), 0, false, 0, 0},
        {"unconfigured common address", Received(1, 101, 1, 0, 3, Time(10, 0, 0, 0), "127.0.0.1", 2404, 2), 0,
         false, 0, 0},
        {"other port", Received(1, 101, 1, 0, 3, Time(10, 0, 0, 0), "127.0.0.1", 2405), 0, false, 0, 0},
        {"other server", Received(1, 101, 1, 0, 3, Time(10, 0, 0, 0), "127.0.0.3"), 0, false, 0, 0},
        {"other family at a configured address", Received(3, 101, 1, 0, 3), 0, false, 0, 0},
        {"float", Received(13, 200, FloatRaw(12.5f), 0, 20), 0, true, 13, 20},
        {"parameter of another kind", Received(110, 300, 7, 0, 20).Kpa(PARAMETER_SMOOTHINGFACTOR), 0, false, 0, 0},
        {"parameter of its kind", Received(110, 300, 7, 0, 20).Kpa(PARAMETER_THRESHOLDVALUE), 0, true, 110, 20},
        {"protection event", Received(38, 400, 2, 0, 3).Elapsed(100), 0, true, 38, 3},
        {"elapsed time alone", Received(38, 400, 2, 0, 3).Elapsed(200), 0, true, 38, 3},
        {"counter", Received(15, 500, 1234, 0, 37), 0, true, 15, 37},
        {"time alone, time-only change on", Received(1, 100, 0, 0, 3, Time(9, 0, 0, 0), "127.0.0.2"), 1, true, 1, 3},
        {"the same time again", Received(1, 100, 0, 0, 3, Time(9, 0, 0, 0), "127.0.0.2"), 1, false, 0, 0},
        {"another day, same time of day", Received(1, 100, 0, 0, 3, Time(9, 0, 0, 0, 13), "127.0.0.2"), 1, true, 1, 3},
    };
    // Steps run in order against one database, so each expectation rests on what earlier steps
    // stored; the identical repeat is silent only because the first step stored value 1 with
    // quality 0 at address 100.
    for (Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The log is taken right after the call, so a report must reach the application before
        // CompareAndNotify returns.
        ClientDatabaseCompareAndNotify(client.Block(), &s.in.r, s.connection);
        std::vector<Update> got = UpdateLog::Instance().Take();
        if (!s.reported) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        const Update &u = got[0];
        EXPECT_EQ(u.sAddress.u32TypeId, s.reportedType);
        EXPECT_EQ(u.sAddress.u32IOA, s.in.r.u32IOA);
        EXPECT_EQ(u.sAddress.u16CommonAddress, s.in.r.u16CA);
        EXPECT_EQ(u.sAddress.u16PortNumber, s.in.r.u16ServerPort);
        EXPECT_STREQ(u.sAddress.ai8IPAddress, s.in.r.ai8ServerIPAddress);
        EXPECT_EQ(u.sInfo.u32COT, s.reportedCot);
        EXPECT_EQ(u.sValue.u16Quality, s.in.r.u16Quality);
        EXPECT_EQ(u.sValue.u32DataSize, s.in.r.u32DataSize);
        // Only the type's data size is compared, so octets beyond it are not checked.
        EXPECT_EQ(std::memcmp(u.au8Value, s.in.value, s.in.r.u32DataSize), 0);
        EXPECT_EQ(u.sValue.u32TimeTagPresent, s.in.r.u32TimeTagPresent);
        EXPECT_EQ(u.sValue.u8TimeTagInvalid, s.in.r.u8TimeTagInvalid);
        EXPECT_EQ(u.sValue.sTime.u8Hour, s.in.r.sTime.u8Hour);
        EXPECT_EQ(u.sValue.sTime.u8Seconds, s.in.r.sTime.u8Seconds);
        EXPECT_EQ(u.sValue.sTime.u16MilliSeconds, s.in.r.sTime.u16MilliSeconds);
        EXPECT_EQ(u.sValue.sTime.u8Day, s.in.r.sTime.u8Day);
        // KPA is expected only on parameter reports and elapsed time only on type 38 reports;
        // every other report must carry 0 in both.
        EXPECT_EQ(u.sInfo.u32KPA, s.reportedType == 110 ? u32{PARAMETER_THRESHOLDVALUE} : 0u);
        EXPECT_EQ(u.sValue.u16ElapsedTime, s.reportedType == 38 ? s.in.r.u16ElapsedTime : 0);
        if (s.reportedType == 13) {
            EXPECT_EQ(u.As<float>(), 12.5f);
        }
    }

    // A stored point reads back as it was last reported.
    PointAddress a{};
    a.u16PortNumber = 2404;
    a.u16CommonAddress = 1;
    a.u32IOA = 200;
    a.u32TypeId = M_ME_NC_1;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    // The lookup returns the point's index or -1, and needs the configured type rather than a
    // received twin.
    const long index = ClientDatabaseFindPoint(client.Block(), &a);
    ASSERT_GE(index, 0);
    ClientPointSnapshot snapshot{};
    // The snapshot keeps the last reported value, data type and cause; 20 is the cause of the
    // float step.
    ASSERT_TRUE(ClientDatabaseReadPoint(client.Block(), index, &snapshot));
    EXPECT_EQ(snapshot.u32DataType, static_cast<u32>(FLOAT32_DATA));
    EXPECT_EQ(AsFloat(*reinterpret_cast<u32 *>(snapshot.au8Value)), 12.5f);
    EXPECT_EQ(snapshot.u32LastCOT, 20u);
    a.u32TypeId = M_ME_TF_1;  // the exact lookup wants the configured type
    EXPECT_EQ(ClientDatabaseFindPoint(client.Block(), &a), -1);
}

TEST_F(DatabaseTest, AutoGenerateReportsEveryObjectAsItCame) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", 2404);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Code();

    // With autoGenerate there is no point list: each object is reported as it came, with its own
    // type, quality, tag and invalid bit, and the same object twice gives two reports.
    Received in = Received(30, 77, 1, IEC_BLOCKED_FLAG, 3, Time(1, 2, 3, 4)).Invalid(1);
    ClientDatabaseCompareAndNotify(client.Block(), &in.r, 0);
    ClientDatabaseCompareAndNotify(client.Block(), &in.r, 0);
    Received param = Received(112, 5, FloatRaw(1.5f), 0, 20).Kpa(PARAMETER_HIGHLIMIT);
    ClientDatabaseCompareAndNotify(client.Block(), &param.r, 0);
    ClientDatabaseMarkConnectionInvalid(client.Block(), 0);

    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].sAddress.u32TypeId, 30u);
        EXPECT_EQ(got[i].sAddress.u32IOA, 77u);
        EXPECT_EQ(got[i].sInfo.u32COT, 3u);
        EXPECT_EQ(got[i].sValue.u16Quality, IEC_BLOCKED_FLAG);
        EXPECT_EQ(got[i].sValue.u32TimeTagPresent, 1u);
        EXPECT_EQ(got[i].sValue.u8TimeTagInvalid, 1);
        EXPECT_EQ(got[i].sValue.sTime.u16MilliSeconds, 4);
        EXPECT_EQ(got[i].au8Value[0], 1);
    }
    EXPECT_EQ(got[2].sAddress.u32TypeId, 112u);
    EXPECT_EQ(got[2].sInfo.u32KPA, static_cast<u32>(PARAMETER_HIGHLIMIT));
    EXPECT_EQ(got[2].As<float>(), 1.5f);
}

TEST_F(DatabaseTest, LostConnectionMarksItsServersPointsOnce) {
    ConfigBuilder builder;
    builder.Server("127.0.0.1", 2404)
        .Points(M_SP_NA_1, 100, 2)
        .Points(M_ME_NC_1, 200, 1)
        .Points(M_IT_TB_1, 500, 1)
        .Points(P_ME_NB_1, 300, 1, 1, PARAMETER_LOWLIMIT)
        .Points(C_SC_NA_1, 600, 1);
    // The same address on another port is a separate server on connection 1, which a loss of
    // connection 0 leaves alone.
    builder.Server("127.0.0.1", 2405).Points(M_SP_NA_1, 100, 1);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Code();

    // Good data first, on both servers.
    Received good[] = {Received(1, 100, 1, 0, 20), Received(1, 101, 0, 0, 20), Received(13, 200, 0, 0, 20),
                       Received(37, 500, 9, 0, 37), Received(111, 300, 5, 0, 20).Kpa(PARAMETER_LOWLIMIT),
                       Received(1, 100, 1, 0, 20, Time(10, 0, 0, 0), "127.0.0.1", 2405)};
    // Only the last record, the one for port 2405, goes to connection 1.
    for (Received &g : good) ClientDatabaseCompareAndNotify(client.Block(), &g.r, &g == &good[5] ? 1 : 0);
    // All six are first values that differ from the load state, so each is reported.
    ASSERT_EQ(UpdateLog::Instance().Take().size(), 6u);

    // Marks connection 0 lost: its monitor points are reported again with loss quality, keeping
    // each stored value and last cause.
    ClientDatabaseMarkConnectionInvalid(client.Block(), 0);
    std::vector<Update> got = UpdateLog::Instance().Take();
    struct Expect {
        u32 type, ioa;
        u16 quality;
        u32 cot, kpa;
    } expected[] = {
        {1, 100, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG, 20, 0},
        {1, 101, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG, 20, 0},
        {13, 200, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG, 20, 0},
        {37, 500, IEC_INVALID_FLAG, 37, 0},
        {111, 300, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG, 20, PARAMETER_LOWLIMIT},
    };
    // Five reports in configuration order: the command point at 600 and the point of port 2405 are
    // absent, and the counter at 500 gets only the invalid flag while the others also get
    // not-topical.
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].sAddress.u32TypeId, expected[i].type);
        EXPECT_EQ(got[i].sAddress.u32IOA, expected[i].ioa);
        EXPECT_EQ(got[i].sAddress.u16PortNumber, 2404);
        EXPECT_EQ(got[i].sValue.u16Quality, expected[i].quality);
        EXPECT_EQ(got[i].sInfo.u32COT, expected[i].cot);
        EXPECT_EQ(got[i].sInfo.u32KPA, expected[i].kpa);
        EXPECT_EQ(got[i].sValue.u16ElapsedTime, 0);
    }
    // The value stays what it was; only the quality tells the loss.
    EXPECT_EQ(got[0].au8Value[0], 1);

    // The loss is kept per point, so marking the same connection again reports nothing until fresh
    // data arrives.
    ClientDatabaseMarkConnectionInvalid(client.Block(), 0);
    EXPECT_TRUE(UpdateLog::Instance().Take().empty()) << "a second loss reports nothing";

    Received back(1, 100, 1, 0, 20);
    // Fresh data for a marked point is reported with the quality it brings, here 0, which ends the
    // loss for that point.
    ClientDatabaseCompareAndNotify(client.Block(), &back.r, 0);
    got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 1u) << "the next object brings its own quality";
    EXPECT_EQ(got[0].sValue.u16Quality, 0);
}
