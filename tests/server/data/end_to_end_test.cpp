// The server engine against this library's client engine over loopback:
// every monitored type written with KalvorUpdate (the parameters as an
// interrogation answer) reaches the client's update callback with the same
// value, quality and time tag.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "client/periodic/periodic_fixture.h"
#include "protocol/codec_support.h"
#include "server/data/monitor_services.h"
#include "transmit_fixture.h"

namespace {

using namespace srvtx;
using codec_test::TimeText;

// What the client's update callback handed over, copied.
struct Received {
    u32 type;
    u32 cause;
    u32 kpa;
    u16 quality;
    u32 raw;
    SETTime time;
    u32 timePresent;
    u8 timeInvalid;
    u16 elapsed;
};

std::mutex gMutex;
std::condition_variable gChanged;
std::map<u32, Received> gReceived;  // by address, the first report

i16 OnUpdate(u16, PointAddress *a, PointValue *v, UpdateInfo *info, i16 *) {
    Received r{};
    r.type = a->u32TypeId;
    r.cause = info->u32COT;
    r.kpa = info->u32KPA;
    r.quality = v->u16Quality;
    std::memcpy(&r.raw, v->pvValue, v->u32DataSize);
    r.time = v->sTime;
    r.timePresent = v->u32TimeTagPresent;
    r.timeInvalid = v->u8TimeTagInvalid;
    r.elapsed = v->u16ElapsedTime;
    std::lock_guard<std::mutex> lock(gMutex);
    // The first report of each address: the interrogation answer that
    // follows repeats the points with cause 20.
    gReceived.emplace(a->u32IOA, r);
    gChanged.notify_all();
    return 0;
}

struct Row {
    Pt sent;
    u32 raw;  // the value the client reads (masked, sign-extended)
    u16 quality;
};

// One point per monitored type; qualities the element can carry.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {{1, 100, 1, 0x5}, 1, 0x5},
        {{3, 101, 2, 0xA}, 2, 0xA},
        {{5, 102, 0xFB, 0x11}, 0xFB, 0x11},
        {{5, 109, 0x05, 0x40}, 0x05, 0x40},  // in transition
        {{7, 103, 0xDEADBEEF, 0x12}, 0xDEADBEEF, 0x12},
        {{9, 104, 0x8001, 0x4}, 0x8001, 0x4},
        {{11, 105, 0x7FFF, 0x8}, 0x7FFF, 0x8},
        {{13, 106, 0xC2F70000, 0x10}, 0xC2F70000, 0x10},
        {{15, 107, 0x80000000, 0x181}, 0x80000000, 0x181},
        {{21, 108, 0x1234}, 0x1234, 0},
        {{30, 110, 1, 0x1, 0, 0, Sunday(1)}, 1, 0x1},
        {{31, 111, 3, 0x2, 0, 1, Sunday(2)}, 3, 0x2},
        {{32, 112, 0xC0, 0x10, 0, 0, Sunday(3)}, 0xC0, 0x10},
        {{33, 113, 0x01020304, 0, 0, 0, Sunday(4)}, 0x01020304, 0},
        {{34, 114, 0x0100, 0x1, 0, 0, Sunday(5)}, 0x0100, 0x1},
        {{35, 115, 0xFF9C, 0, 0, 1, Sunday(6)}, 0xFF9C, 0},
        {{36, 116, 0x40490FDB, 0x4, 0, 0, Sunday(7)}, 0x40490FDB, 0x4},
        {{37, 117, 12345, 0x100, 0, 0, Sunday(8)}, 12345, 0x100},
        {{38, 118, 2, 0x21, 1500, 0, Sunday(9)}, 2, 0x21},
        {{39, 119, 0x2A, 0x8, 250, 0, Sunday(10)}, 0x2A, 0x8},
        {{40, 120, 0x05, 0x20, 59999, 0, Sunday(11)}, 0x05, 0x20},
        {{110, 130, 0xFF38}, 0xFF38, 0},
        {{111, 131, 300}, 300, 0},
        {{112, 132, 0x3E800000}, 0x3E800000, 0},
    };
    return rows;
}

class EndToEnd : public InOwnDirectory {};

TEST_F(EndToEnd, EveryMonitoredTypeReachesTheClientsUpdateCallbackAsSent) {
    std::vector<ObjectConfig> objects;
    for (const Row &r : Rows()) objects.push_back(srvcfg::Entry(r.sent.type, r.sent.ioa));
    srvlink::Server server(Points(objects));
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);

    {
        std::lock_guard<std::mutex> lock(gMutex);
        gReceived.clear();
    }
    ClientServerSettings settings = ptest::Connection(server.Port());
    std::snprintf(settings.ai8ServerIPAddress, sizeof settings.ai8ServerIPAddress, "%s",
                  srvlink::ServerAddress().c_str());
    settings.u8T2 = 1;  // acknowledges within the server's t1 of 2 s
    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = 9;
    create.pfnUpdateCallback = OnUpdate;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&create, &code, &value);
    ASSERT_NE(client, nullptr);
    StackConfig config{};
    config.sClientConfig.u8AutoGenerate = 1;
    config.sClientConfig.u8TimeBase = 1;
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.psClientServerSettings = &settings;
    std::snprintf(config.sClientConfig.ai8LocalIPAddress, 16, "%s", "0.0.0.0");
    ASSERT_EQ(KalvorLoadConfiguration(client, &config, &value), 0) << value;
    ASSERT_EQ(KalvorStart(client, &value), 0) << value;
    ASSERT_TRUE(server.Rec().WaitStatusCount(1));
    {
        // The client's start-up interrogation and counter interrogation are
        // answered with the points as loaded; the counters come last.
        std::unique_lock<std::mutex> lock(gMutex);
        ASSERT_TRUE(gChanged.wait_for(lock, 5s, [] { return gReceived.count(107) && gReceived.count(117); }));
        gReceived.clear();
    }

    std::vector<Pt> points, parameters;
    for (const Row &r : Rows()) (r.sent.type >= P_ME_NA_1 ? parameters : points).push_back(r.sent);
    ASSERT_EQ(Update(server.Object(), points, &value), 0) << value;
    // Parameters are stored without an event; the client takes them from an
    // interrogation answer.
    ASSERT_EQ(Update(server.Object(), parameters, &value), 0) << value;
    ServerDecodedAsdu request{};
    request.u8Qoi = INROGEN;
    ASSERT_EQ(eServerInterrogationResponse(server.Block(), 0, &request, 1, &value), 0);
    {
        std::unique_lock<std::mutex> lock(gMutex);
        ASSERT_TRUE(gChanged.wait_for(lock, 5s, [] {
            for (const Row &r : Rows())
                if (!gReceived.count(r.sent.ioa)) return false;
            return true;
        }));
    }
    EXPECT_EQ(KalvorStop(client, &value), 0);
    EXPECT_EQ(KalvorFree(client, &value), 0);

    std::lock_guard<std::mutex> lock(gMutex);
    for (const Row &r : Rows()) {
        SCOPED_TRACE(testing::Message() << "type " << r.sent.type);
        const Received &got = gReceived[r.sent.ioa];
        const kalvor::IecTypeInfo &info = *kalvor::IecTypeLookup(r.sent.type);
        EXPECT_EQ(got.type, r.sent.type);
        EXPECT_EQ(got.cause, r.sent.type >= P_ME_NA_1 ? u32{INROGEN} : u32{COT_SPONTANEOUS});
        u32 raw = r.raw;
        if (info.u8DataSize < 4) raw &= (1u << (8 * info.u8DataSize)) - 1;
        u32 gotRaw = got.raw;
        if (info.u8DataSize < 4) gotRaw &= (1u << (8 * info.u8DataSize)) - 1;
        EXPECT_EQ(gotRaw, raw);
        EXPECT_EQ(got.quality, r.quality);
        if (info.eDirection == kalvor::IecDirection::Parameter) {
            EXPECT_EQ(got.kpa, u32{PARAMETER_THRESHOLDVALUE});
        }
        if (info.u8TimeTag == kalvor::IEC_TIME_CP56) {
            EXPECT_EQ(got.timePresent, 1u);
            EXPECT_EQ(got.timeInvalid, r.sent.invalid);
            EXPECT_EQ(got.elapsed, r.sent.elapsed);
            SETTime expected = r.sent.time;
            expected.i8DSTTime = got.time.i8DSTTime;  // the summer bit is not passed on
            expected.u16MicroSeconds = got.time.u16MicroSeconds;
            EXPECT_EQ(TimeText(got.time), TimeText(expected));
        }
    }
}

}  // namespace
