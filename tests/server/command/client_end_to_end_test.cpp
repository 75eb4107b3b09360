// This library's client against the server over loopback: each station
// command the client sends (KalvorWrite's interrogation, counter
// interrogation, clock synchronisation, reset process and test; KalvorRead)
// gets the server's answer, and the server's callbacks see what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/periodic/periodic_fixture.h"
#include "command_fixture.h"

namespace {

using namespace srvcmd;

std::mutex gMutex;
std::condition_variable gChanged;
std::vector<std::pair<u32, u32>> gUpdates;  // (address, cause) of every update

i16 OnUpdate(u16, PointAddress *a, PointValue *, UpdateInfo *info, i16 *) {
    std::lock_guard<std::mutex> lock(gMutex);
    gUpdates.emplace_back(a->u32IOA, info->u32COT);
    gChanged.notify_all();
    return 0;
}

std::vector<u8> gInitCauses;  // cause of initialisation of every end of initialisation received

// The client's received frames: each end of initialisation (type 70, one
// object, its cause of initialisation the last octet).
i16 OnDebug(u16, DebugRecord *record, i16 *) {
    if (record->u32DebugType != DEBUG_OPTION_RX || record->u16RxCount < 7 || record->au8RxData[6] != 70) return 0;
    std::lock_guard<std::mutex> lock(gMutex);
    gInitCauses.push_back(record->au8RxData[record->u16RxCount - 1]);
    gChanged.notify_all();
    return 0;
}

bool WaitInitCause(u8 cause) {
    std::unique_lock<std::mutex> lock(gMutex);
    return gChanged.wait_for(lock, 10s, [&] {
        for (u8 c : gInitCauses)
            if ((c & 0x7F) == cause) return true;
        return false;
    });
}

bool WaitUpdate(u32 ioa, u32 cause) {
    std::unique_lock<std::mutex> lock(gMutex);
    return gChanged.wait_for(lock, 5s, [&] {
        for (const auto &u : gUpdates)
            if (u.first == ioa && u.second == cause) return true;
        return false;
    });
}

class ClientEndToEnd : public srvtx::InOwnDirectory {};

TEST_F(ClientEndToEnd, EveryStationCommandOfTheClientGetsItsAnswer) {
    srvcfg::Config config = CommandConfig();
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = CommandServer::kId;
    create.pfnReadCallback = OnRead;
    create.pfnClockSyncCallback = OnClock;
    create.pfnCounterInterrogationCallback = OnCounter;
    Recorded().Reset();
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(KalvorLoadConfiguration(server, config.Build(), &value), 0) << value;
    ASSERT_EQ(KalvorStart(server, &value), 0) << value;
    ASSERT_EQ(srvtx::Update(server, {{M_ME_NB_1, 600, 77}, {M_IT_NA_1, 300, 5}}, &value, 0), 0);

    {
        std::lock_guard<std::mutex> lock(gMutex);
        gUpdates.clear();
        gInitCauses.clear();
    }
    ClientServerSettings settings = ptest::Connection(config.connections[0].u16PortNumber);
    std::snprintf(settings.ai8ServerIPAddress, sizeof settings.ai8ServerIPAddress, "%s",
                  srvlink::ServerAddress().c_str());
    settings.u32CommandTimeout = 400;  // the read succeeds when it runs out with the link up
    settings.u8T2 = 1;                 // acknowledges within the server's t1 of 2 s
    StackCreateParams clientCreate{};
    clientCreate.u32AppFlag = APP_CLIENT;
    clientCreate.u16ObjectId = 11;
    clientCreate.pfnUpdateCallback = OnUpdate;
    clientCreate.pfnDebugCallback = OnDebug;
    KalvorObject *client = KalvorCreate(&clientCreate, &code, &value);
    ASSERT_NE(client, nullptr);
    StackConfig clientConfig{};
    clientConfig.sClientConfig.u8AutoGenerate = 1;
    clientConfig.sClientConfig.u8TimeBase = 1;
    clientConfig.sClientConfig.u16NoofServer = 1;
    clientConfig.sClientConfig.u32DebugOptions = DEBUG_OPTION_RX;
    clientConfig.sClientConfig.psClientServerSettings = &settings;
    std::snprintf(clientConfig.sClientConfig.ai8LocalIPAddress, 16, "%s", "0.0.0.0");
    ASSERT_EQ(KalvorLoadConfiguration(client, &clientConfig, &value), 0) << value;
    ASSERT_EQ(KalvorStart(client, &value), 0) << value;
    // The client's start-up interrogation brings the points.
    ASSERT_TRUE(WaitUpdate(600, INROGEN));
    Recorded().Take();  // its start-up clock synchronisation and counter interrogation

    PointAddress address{};
    address.u16PortNumber = settings.u16PortNumber;
    std::snprintf(address.ai8IPAddress, sizeof address.ai8IPAddress, "%s", settings.ai8ServerIPAddress);
    address.u16CommonAddress = 1;
    PointValue time{};
    time.sTime = srvtx::Sunday();
    WriteParams params{};

    struct Row {
        const char *name;
        u32 type;
        u32 freeze;
        u32 qualifier;
        u8 reset;
        i16 code;
        const char *callback;  // the server callback it reaches, or ""
    } rows[] = {
        {"station interrogation", C_IC_NA_1, 0, INROGEN, 0, 0, ""},
        {"group 1 interrogation", C_IC_NA_1, 0, INRO1, 0, 0, ""},
        {"counter interrogation", C_CI_NA_1, 0, REQCOGEN, 0, 0, ""},
        {"counter freeze", C_CI_NA_1, 1, REQCOGEN, 0, 0, "counter"},
        {"clock synchronisation", C_CS_NA_1, 0, 0, 0, 0, "clock"},
        {"test command", C_TS_TA_1, 0, 0, 0, 0, ""},
        {"reset of pending information", C_RP_NA_1, 0, 0, 2, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        address.u32TypeId = row.type;
        address.u32IOA = 0;
        params.u32Qualifier = row.qualifier;
        params.u8ResetQualifier = row.reset;
        value = 0;
        EXPECT_EQ(KalvorWrite(client, row.freeze, &address, &time, &params, &value), row.code) << value;
        // The client may return on the answer to the request before it (the
        // termination of the counter interrogation that precedes the freeze):
        // the callback this row reaches is waited for.
        std::vector<Call> calls = Recorded().Take();
        for (int i = 0; *row.callback && calls.empty() && i < 500; ++i) {
            std::this_thread::sleep_for(10ms);
            calls = Recorded().Take();
        }
        if (*row.callback) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, row.callback);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        if (row.type == C_CS_NA_1 && calls.size() == 1) {
            const SETTime &t = calls[0].value.sTime;
            EXPECT_EQ(t.u16Year, 2024);
            EXPECT_EQ(t.u8Month, 3);
            EXPECT_EQ(t.u8Day, 3);
            EXPECT_EQ(t.u8Hour, 14);
            EXPECT_EQ(t.u8Minute, 5);
            EXPECT_EQ(t.u8Seconds, 7);
            EXPECT_EQ(t.u16MilliSeconds, 250);
        }
    }

    // The read: the server's callback is asked, the reply reaches the
    // client's update callback with cause 5.
    address.u32TypeId = M_ME_NB_1;  // the point to read
    address.u32IOA = 600;
    PointValue readValue{};
    EXPECT_EQ(KalvorRead(client, &address, &readValue, &value), 0) << value;
    EXPECT_TRUE(WaitUpdate(600, COT_REQUEST));
    const std::vector<Call> calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "read");
    EXPECT_EQ(calls[0].raw, 77u);

    // The general reset: its confirmation reaches the client before the
    // server closes the connection, and the station's marker records it:
    // the client, which dials again at once, gets an end of initialisation
    // with cause 2 (remote reset). The marker itself is cleared by then.
    {
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_EQ(std::count_if(gInitCauses.begin(), gInitCauses.end(), [](u8 c) { return (c & 0x7F) == 2; }), 0);
    }
    address.u32TypeId = C_RP_NA_1;
    address.u32IOA = 0;
    params.u8ResetQualifier = 1;
    EXPECT_EQ(KalvorWrite(client, 0, &address, &time, &params, &value), 0) << value;
    EXPECT_TRUE(WaitInitCause(2));

    EXPECT_EQ(KalvorFree(client, &value), 0) << value;
    EXPECT_EQ(KalvorFree(server, &value), 0) << value;
}

}  // namespace
