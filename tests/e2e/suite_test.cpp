// Both engines of this library against each other over loopback, through
// the exported interface only: each request export of the client meets the
// server engine, and every frame the two exchanged decodes cleanly in
// tshark, which must also see the frame classes the request puts on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_client.h"
#include "support/e2e_server.h"
#include "support/tshark_check.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The octets of a value in the layout of its data type.
template <typename T>
std::vector<u8> Octets(T v) {
    std::vector<u8> o(sizeof v);
    std::memcpy(o.data(), &v, sizeof v);
    return o;
}

SETTime Now() {
    SETTime t{};
    i16 value = 0;
    TgtGetTime(TGT_TIME_UTC, &t, &value);
    t.u16MicroSeconds = 0;
    return t;
}

// A started server and a client in data transfer with it; at the end the
// client's frames go through tshark.
class Suite : public testing::Test {
protected:
    void SetUp() override {
        ip_ = e2e::OwnLoopback(9);
        port_ = e2e::FreePort(ip_);
        files_ = fs::temp_directory_path() / ("e2e-suite-" + std::to_string(getpid()));
        fs::remove_all(files_);
        fs::create_directories(files_);
        server_ = std::make_unique<e2e::Server>(1, ip_, port_, (files_ / "served").string());
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        i16 value = 0;
        ASSERT_EQ(server_->Start(&value), 0) << value;
        fs::create_directories(files_ / "served");
        fs::create_directories(files_ / "received");
        WriteServed("1", 100);
        WriteServed("2", 7000);  // two sections
        ClientServerSettings connection = e2e::Connection(ip_, port_);
        connection.u8FileTransferEnable = 1;
        connection.u32CommandTimeout = commandTimeoutMs_;
        std::snprintf(connection.ai8FileDirectory, sizeof connection.ai8FileDirectory, "%s",
                      (files_ / "received").c_str());
        client_ = std::make_unique<e2e::Client>(2, connection);
        ASSERT_EQ(client_->LoadCode(), 0) << client_->LoadValue();
        ASSERT_EQ(client_->Start(&value), 0) << value;
        ASSERT_TRUE(client_->WaitUp());
        ASSERT_TRUE(server_->WaitUp());
        // The client's start-up requests (clock synchronisation, station and
        // counter interrogation) are answered before a test begins; the
        // counters come last.
        ASSERT_TRUE(server_->WaitRequests(1));
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (bool done = false; !done;) {
            // The counter interrogation's termination ends them.
            for (const e2e::Frame &f : client_->Frames())
                if (!f.sent && f.octets.size() > 8 && f.octets[6] == C_CI_NA_1 && (f.octets[8] & 0x3F) == 10)
                    done = true;
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            if (!done) std::this_thread::sleep_for(10ms);
        }
        client_->ClearUpdates();
        server_->ClearRequests();
    }

    // A served file of `size` octets whose content is a pattern of its own.
    void WriteServed(const std::string &name, std::size_t size) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + name[0]) & 0xFF);
        std::FILE *f = std::fopen((files_ / "served" / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    static std::string Read(const fs::path &path) {
        std::string out;
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
        std::fclose(f);
        return out;
    }

    void TearDown() override {
        if (client_) {
            i16 value = 0;
            client_->Stop(&value);
            frames_ = client_->Frames();
        }
        client_.reset();
        server_.reset();
        fs::remove_all(files_);
    }

    // Every frame so far decodes without a problem, and tshark reads each
    // of the type identifications given in an I frame.
    void ExpectTsharkReads(const std::set<u32> &types) {
        if (!kalvor_test::TsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
        std::vector<kalvor_test::TsharkSegment> segments;
        for (const e2e::Frame &f : client_->Frames()) segments.push_back({f.octets, !f.sent});
        ASSERT_FALSE(segments.empty());
        kalvor_test::TsharkTempDir dir;
        const std::string pcap = dir.File("e2e.pcap");
        std::string error;
        ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, segments, port_, &error)) << error;
        EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, port_, &error), 0) << error;
        const kalvor_test::TsharkRows rows =
            kalvor_test::TsharkFields(pcap, port_, {"iec60870_104.type", "iec60870_asdu.typeid"}, "iec60870_104");
        ASSERT_TRUE(rows.ok) << rows.error;
        std::set<u32> seen;
        std::set<std::string> classes;
        if (getenv("E2E_DUMP")) {
            for (const auto &row : rows.rows) std::printf("tshark: %s ; %s\n", row[0].c_str(), row.size() > 1 ? row[1].c_str() : "");
            for (const e2e::Frame &f : client_->Frames()) {
                std::printf("%s", f.sent ? "C>" : "S>");
                for (u8 o : f.octets) std::printf(" %02X", o);
                std::printf("\n");
            }
        }
        for (const auto &row : rows.rows) {
            for (const std::string &t : kalvor_test::TsharkSplit(row[0])) classes.insert(std::to_string(std::stoul(t, nullptr, 0)));
            for (const std::string &t : kalvor_test::TsharkSplit(row[1])) seen.insert(static_cast<u32>(std::stoul(t)));
        }
        EXPECT_TRUE(classes.count("0")) << "an I frame";
        EXPECT_TRUE(classes.count("3")) << "a U frame (STARTDT)";
        for (u32 t : types) EXPECT_TRUE(seen.count(t)) << "type " << t << " is not among the frames tshark read";
    }

    // Waits until a frame the client received from index `from` on passes
    // `pred` (the frames' record has no signal of its own), at most 10 s.
    template <typename Pred>
    bool WaitReceived(std::size_t from, Pred pred) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const std::vector<e2e::Frame> frames = client_->Frames();
            for (std::size_t i = from; i < frames.size(); ++i)
                if (!frames[i].sent && frames[i].octets.size() > 14 && pred(frames[i].octets)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // The answer the server gave from index `from` on: the type at the
    // address with the cause, positive.
    bool WaitAnswer(std::size_t from, u32 type, u32 ioa, u32 cause) {
        return WaitReceived(from, [&](const std::vector<u8> &o) {
            const u32 at = o[12] | (o[13] << 8) | (o[14] << 16);
            return o[6] == type && (o[8] & 0x7F) == cause && at == ioa;
        });
    }

    // Waits for the server's callback of that kind at the point.
    bool WaitRequest(const std::string &callback, u32 type, u32 ioa, e2e::Request *out) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            for (const e2e::Request &r : server_->Requests())
                if (r.callback == callback && r.type == type && r.ioa == ioa) {
                    *out = r;
                    return true;
                }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    u32 commandTimeoutMs_ = 5000;
    std::string ip_;
    u16 port_ = 0;
    fs::path files_;
    std::unique_ptr<e2e::Server> server_;
    std::unique_ptr<e2e::Client> client_;
    std::vector<e2e::Frame> frames_;
};

// ---- monitor direction -----------------------------------------------------

// A value of each monitored type, written with KalvorUpdate, reaches the
// client's update callback with the same octets.
TEST_F(Suite, KalvorUpdateOfEveryMonitoredTypeReachesTheClient) {
    struct Row {
        u32 type;
        u32 dataType;  // the data-type call covers neither 21 nor the protection events
        std::vector<u8> value;
    };
    const std::vector<Row> rows = {
        {1, SINGLE_POINT_DATA, {1}},
        {3, DOUBLE_POINT_DATA, {2}},
        {5, SIGNED_BYTE_DATA, Octets<i8>(-7)},
        {7, UNSIGNED_DWORD_DATA, Octets<u32>(0xA5A5F00F)},
        {9, SIGNED_WORD_DATA, Octets<i16>(-12345)},
        {11, SIGNED_WORD_DATA, Octets<i16>(321)},
        {13, FLOAT32_DATA, Octets<float>(49.95f)},
        {15, SIGNED_DWORD_DATA, Octets<i32>(-100000)},
        {21, SIGNED_WORD_DATA, Octets<i16>(16000)},
        {30, SINGLE_POINT_DATA, {1}},
        {31, DOUBLE_POINT_DATA, {1}},
        {32, SIGNED_BYTE_DATA, Octets<i8>(63)},
        {33, UNSIGNED_DWORD_DATA, Octets<u32>(0x12345678)},
        {34, SIGNED_WORD_DATA, Octets<i16>(-1)},
        {35, SIGNED_WORD_DATA, Octets<i16>(-32768)},
        {36, FLOAT32_DATA, Octets<float>(-0.5f)},
        {37, SIGNED_DWORD_DATA, Octets<i32>(77)},
        {38, DOUBLE_POINT_DATA, {2}},
        {39, UNSIGNED_BYTE_DATA, {0x2A}},
        {40, UNSIGNED_BYTE_DATA, {0x05}},
    };
    std::vector<PointAddress> addresses;
    std::vector<PointValue> values;
    std::vector<std::vector<u8>> buffers;
    for (const Row &r : rows) buffers.push_back(r.value);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PointAddress a{};
        a.u16PortNumber = port_;
        a.u16CommonAddress = 1;
        a.u32TypeId = rows[i].type;
        a.u32IOA = 100 + rows[i].type;
        PointValue v{};
        v.u32DataType = rows[i].dataType;
        v.u32DataSize = static_cast<u32>(rows[i].value.size());
        v.sTime = Now();
        v.u32TimeTagPresent = 1;
        v.pvValue = buffers[i].data();
        addresses.push_back(a);
        values.push_back(v);
    }
    i16 value = 0;
    ASSERT_EQ(KalvorUpdate(server_->Object(), 1, addresses.data(), values.data(), static_cast<u16>(rows.size()),
                           &value),
              0)
        << value;
    ASSERT_TRUE(client_->WaitUpdates([&](const std::vector<e2e::Update> &u) {
        std::set<u32> types;
        for (const e2e::Update &x : u)
            if (x.cause == COT_SPONTANEOUS) types.insert(x.type);
        for (const Row &r : rows)
            if (!types.count(r.type)) return false;
        return true;
    }));
    std::set<u32> types;
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type);
        bool found = false;
        // Interrogation answers (cause 20) to the client's start-up request
        // may come too; the changes are the spontaneous ones.
        for (const e2e::Update &u : client_->Updates()) {
            if (u.type != r.type || u.cause != COT_SPONTANEOUS) continue;
            found = true;
            EXPECT_EQ(u.ioa, 100 + r.type);
            EXPECT_EQ(u.value, r.value);
        }
        EXPECT_TRUE(found);
        types.insert(r.type);
    }
    ExpectTsharkReads(types);
}

// ---- link requests -----------------------------------------------------------

// KalvorClientStatus until it tells `wanted` (1 in data transfer, else 0
// with the not-connected refusal), at most 10 s.
bool StatusBecomes(KalvorObject *client, PointAddress a, u32 wanted) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        u32 status = 9;
        i16 value = 0;
        const i16 code = KalvorClientStatus(client, &a, &status, &value);
        if (wanted == 1 && code == 0 && status == 1) return true;
        if (wanted == 0 && code == APP_ERROR_CLIENTSTATUS_FAILED && value == APP_ERRORVALUE_CLIENT_NOTCONNECTED &&
            status == 0)
            return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(Suite, KalvorClientStatusAndChangeStateFollowTheLink) {
    PointAddress a = client_->Address(0, 0);
    EXPECT_TRUE(StatusBecomes(client_->Object(), a, 1));

    // Test mode: STOPDT; the connection stays, data transfer ends.
    i16 value = 0;
    ASSERT_EQ(KalvorClientChangeState(client_->Object(), &a, TEST_MODE, &value), 0) << value;
    EXPECT_TRUE(StatusBecomes(client_->Object(), a, 0));

    // Back to data transfer: STARTDT, and data flows again.
    ASSERT_EQ(KalvorClientChangeState(client_->Object(), &a, DATA_MODE, &value), 0) << value;
    ASSERT_TRUE(StatusBecomes(client_->Object(), a, 1));
    u8 on = 1;
    PointAddress point{};
    point.u16CommonAddress = 1;
    point.u32TypeId = M_SP_NA_1;
    point.u32IOA = 101;
    PointValue v{};
    ASSERT_EQ(KalvorGetDataTypeAndSize(server_->Object(), &point, &v, &value), 0) << value;
    v.sTime = Now();
    v.pvValue = &on;
    ASSERT_EQ(KalvorUpdate(server_->Object(), 1, &point, &v, 1, &value), 0) << value;
    ASSERT_TRUE(client_->WaitUpdates([](const std::vector<e2e::Update> &u) {
        for (const e2e::Update &x : u)
            if (x.type == M_SP_NA_1 && x.ioa == 101 && x.value == std::vector<u8>{1}) return true;
        return false;
    }));
    ExpectTsharkReads({M_SP_NA_1});
}

// Parameter activation (113) goes on the wire; the server does not serve
// it and refuses it as an unknown type, which the client reports as the
// call's failure.
TEST_F(Suite, KalvorParameterActivationRefusedByTheServerFails) {
    PointAddress a = client_->Address(P_AC_NA_1, 0);
    PointValue v{};
    ParameterActParams p{};
    p.u8Qualifier = PARAMETER_ACT_LOADED_PARAMETERS;
    i16 value = 0;
    const std::size_t before = client_->Frames().size();
    EXPECT_EQ(KalvorParameterAct(client_->Object(), &a, &v, &p, &value), APP_ERROR_PARAMETERACT_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_TYPEID);
    bool sent = false;
    const std::vector<e2e::Frame> frames = client_->Frames();
    for (std::size_t i = before; i < frames.size(); ++i)
        sent = sent || (frames[i].sent && frames[i].octets.size() > 6 && frames[i].octets[6] == P_AC_NA_1);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(WaitReceived(before, [](const std::vector<u8> &o) {
        return o[6] == P_AC_NA_1 && (o[8] & 0x3F) == COT_UNKNOWN_TYPE;
    })) << "the server's refusal";
    EXPECT_TRUE(server_->Requests().empty());
    ExpectTsharkReads({P_AC_NA_1});
}

// ---- station commands and read ---------------------------------------------

// Each station command of KalvorWrite gets the server's confirmation, the
// callback it is meant to reach sees it, and what it asks for comes.
TEST_F(Suite, KalvorWriteOfEachStationCommandIsConfirmed) {
    struct Row {
        const char *name;
        u32 type;
        u32 freeze;
        u32 qualifier;
        u8 reset;
        const char *callback;  // the server callback it reaches, or ""
        u32 dataCause;         // cause of the data it brings, or 0
    };
    const Row rows[] = {
        {"station interrogation", C_IC_NA_1, COUNTER_READ, INROGEN, 0, "", INROGEN},
        {"counter interrogation", C_CI_NA_1, COUNTER_READ, REQCOGEN, 0, "", REQCOGEN},
        {"counter freeze", C_CI_NA_1, COUNTER_FREEZE_NO_RESET, REQCOGEN, 0, "counter", 0},
        {"clock synchronisation", C_CS_NA_1, COUNTER_READ, 0, 0, "clock", 0},
        {"reset of pending information", C_RP_NA_1, COUNTER_READ, 0, RESET_PROCESS_EVENT_BUFFER, "", 0},
        {"test command", C_TS_TA_1, COUNTER_READ, 0, 0, "", 0},
    };
    std::set<u32> types;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server_->ClearRequests();
        client_->ClearUpdates();
        PointAddress a = client_->Address(row.type, 0);
        PointValue v{};
        v.sTime = Now();
        WriteParams w{};
        w.u32Qualifier = row.qualifier;
        w.u8ResetQualifier = row.reset;
        const std::size_t from = client_->Frames().size();
        i16 value = 0;
        EXPECT_EQ(KalvorWrite(client_->Object(), row.freeze, &a, &v, &w, &value), 0) << value;
        EXPECT_TRUE(WaitAnswer(from, row.type, 0, COT_ACTIVATION_CON));
        if (*row.callback) {
            e2e::Request r;
            ASSERT_TRUE(WaitRequest(row.callback, row.type, 0, &r));
            if (row.type == C_CI_NA_1) {
                EXPECT_EQ(r.extra, row.freeze);
            }
            if (row.type == C_CS_NA_1) {
                EXPECT_EQ(r.time.u16Year, v.sTime.u16Year);
                EXPECT_EQ(r.time.u8Minute, v.sTime.u8Minute);
                EXPECT_EQ(r.time.u16MilliSeconds, v.sTime.u16MilliSeconds);
            }
        }
        if (row.dataCause) {
            EXPECT_TRUE(WaitAnswer(from, row.type, 0, COT_ACTIVATION_TERM));
            EXPECT_TRUE(client_->WaitUpdates([&](const std::vector<e2e::Update> &u) {
                for (const e2e::Update &x : u)
                    if (x.cause == row.dataCause) return true;
                return false;
            }));
        }
        types.insert(row.type);
    }
    ExpectTsharkReads(types);
}

// A read waits out the command time: a short one here.
class ReadSuite : public Suite {
protected:
    ReadSuite() { commandTimeoutMs_ = 1000; }
};

// KalvorRead asks the server, whose read callback is called, and the point's
// value comes back with cause 5.
TEST_F(ReadSuite, KalvorReadBringsThePointsValue) {
    PointAddress point{};
    point.u16CommonAddress = 1;
    point.u32TypeId = M_ME_NB_1;
    point.u32IOA = 100 + M_ME_NB_1;
    i16 raw = -4321;
    PointValue v{};
    i16 value = 0;
    ASSERT_EQ(KalvorGetDataTypeAndSize(server_->Object(), &point, &v, &value), 0) << value;
    v.sTime = Now();
    v.pvValue = &raw;
    ASSERT_EQ(KalvorUpdate(server_->Object(), 0, &point, &v, 1, &value), 0) << value;

    PointAddress a = client_->Address(M_ME_NB_1, point.u32IOA);
    PointValue got{};
    EXPECT_EQ(KalvorRead(client_->Object(), &a, &got, &value), 0) << value;
    e2e::Request r;
    EXPECT_TRUE(WaitRequest("read", M_ME_NB_1, point.u32IOA, &r));
    ASSERT_TRUE(client_->WaitUpdates([&](const std::vector<e2e::Update> &u) {
        for (const e2e::Update &x : u)
            if (x.type == M_ME_NB_1 && x.ioa == point.u32IOA && x.cause == COT_REQUEST) return x.value == Octets(raw);
        return false;
    }));
    ExpectTsharkReads({C_RD_NA_1, M_ME_NB_1});
}

// ---- point commands and parameters ----------------------------------------

// A command value of each family, with the data type the client checks.
struct CommandValue {
    u32 type;
    u32 dataType;
    std::vector<u8> value;
};

const std::vector<CommandValue> &CommandValues() {
    static const std::vector<CommandValue> values = {
        {C_SC_NA_1, SINGLE_POINT_DATA, {1}},
        {C_DC_NA_1, DOUBLE_POINT_DATA, {2}},
        {C_RC_NA_1, DOUBLE_POINT_DATA, {1}},
        {C_SE_NA_1, SIGNED_WORD_DATA, Octets<i16>(-16384)},
        {C_SE_NB_1, SIGNED_WORD_DATA, Octets<i16>(1234)},
        {C_SE_NC_1, FLOAT32_DATA, Octets<float>(230.5f)},
        {C_BO_NA_1, UNSIGNED_DWORD_DATA, Octets<u32>(0x80FF0102)},
        {C_SC_TA_1, SINGLE_POINT_DATA, {0}},
        {C_DC_TA_1, DOUBLE_POINT_DATA, {1}},
        {C_RC_TA_1, DOUBLE_POINT_DATA, {2}},
        {C_SE_TA_1, SIGNED_WORD_DATA, Octets<i16>(32767)},
        {C_SE_TB_1, SIGNED_WORD_DATA, Octets<i16>(-5)},
        {C_SE_TC_1, FLOAT32_DATA, Octets<float>(-1.25f)},
        {C_BO_TA_1, UNSIGNED_DWORD_DATA, Octets<u32>(7)},
    };
    return values;
}

// The served command point of a type (see e2e::EveryServedPoint).
const e2e::ServerPoint &ServedCommand(u32 type) {
    for (const e2e::ServerPoint &p : e2e::EveryServedPoint())
        if (p.type == type) return p;
    throw std::runtime_error("no served point of type " + std::to_string(type));
}

class CommandSuite : public Suite {
protected:
    // Runs select, operate or cancel (with `operation`) on the served point
    // of `c`'s type; the call's code.
    i16 Run(const char *what, const CommandValue &c, u32 qualifier, i16 *value, u32 operation = 0) {
        PointAddress a = client_->Address(c.type, ServedCommand(c.type).ioa);
        std::vector<u8> octets = c.value;
        PointValue v{};
        v.u32DataType = c.dataType;
        v.u32DataSize = static_cast<u32>(octets.size());
        v.pvValue = octets.data();
        v.sTime = Now();
        CommandParams p{};
        p.u32Qualifier = qualifier;
        const std::string w = what;
        if (w == "select") return KalvorSelect(client_->Object(), &a, &v, &p, value);
        if (w == "operate") return KalvorOperate(client_->Object(), &a, &v, &p, value);
        return KalvorCancel(operation, client_->Object(), &a, &v, &p, value);
    }

    // The server's callback of that kind saw the command as it was sent.
    void ExpectSeen(const char *callback, const CommandValue &c, u32 qualifier) {
        e2e::Request r;
        ASSERT_TRUE(WaitRequest(callback, c.type, ServedCommand(c.type).ioa, &r)) << callback;
        EXPECT_EQ(r.value, c.value) << callback;
        EXPECT_EQ(r.qualifier, qualifier) << callback;
    }
};

// KalvorOperate of every direct-operate type: the operate callback gets the
// value and qualifier, the client the confirmation.
TEST_F(CommandSuite, KalvorOperateOfEachDirectCommandIsConfirmed) {
    std::set<u32> types;
    for (const CommandValue &c : CommandValues()) {
        if (ServedCommand(c.type).controlModel != DIRECT_OPERATE) continue;
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const std::size_t from = client_->Frames().size();
        i16 value = 0;
        EXPECT_EQ(Run("operate", c, NOADDDEF, &value), 0) << value;
        ExpectSeen("operate", c, NOADDDEF);
        EXPECT_TRUE(WaitAnswer(from, c.type, ServedCommand(c.type).ioa, COT_ACTIVATION_CON));
        types.insert(c.type);
    }
    EXPECT_GE(types.size(), 10u);
    ExpectTsharkReads(types);
}

// Select before operate on each such type: select, operate; and select,
// cancel, after which an operate is refused until the next select.
TEST_F(CommandSuite, KalvorSelectOperateAndCancelOfSelectBeforeOperatePoints) {
    std::set<u32> types;
    for (const CommandValue &c : CommandValues()) {
        if (ServedCommand(c.type).controlModel != SELECT_BEFORE_OPERATE) continue;
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const u32 ioa = ServedCommand(c.type).ioa;
        i16 value = 0;
        std::size_t from = client_->Frames().size();
        EXPECT_EQ(Run("select", c, PERSISTANT, &value), 0) << value;
        ExpectSeen("select", c, PERSISTANT);
        EXPECT_TRUE(WaitAnswer(from, c.type, ioa, COT_ACTIVATION_CON));
        EXPECT_EQ(Run("operate", c, PERSISTANT, &value), 0) << value;
        ExpectSeen("operate", c, PERSISTANT);

        server_->ClearRequests();
        from = client_->Frames().size();
        EXPECT_EQ(Run("select", c, NOADDDEF, &value), 0) << value;
        EXPECT_EQ(Run("cancel", c, NOADDDEF, &value, OPERATION_SELECT), 0) << value;
        e2e::Request r;
        ASSERT_TRUE(WaitRequest("cancel", c.type, ioa, &r));
        EXPECT_EQ(r.extra, u32{OPERATION_SELECT});
        EXPECT_TRUE(WaitAnswer(from, c.type, ioa, COT_DEACTIVATION_CON));
        EXPECT_EQ(Run("operate", c, NOADDDEF, &value), APP_ERROR_OPERATE_FAILED);
        for (const e2e::Request &x : server_->Requests()) EXPECT_NE(x.callback, "operate");
        server_->ClearRequests();
        types.insert(c.type);
    }
    EXPECT_EQ(types.size(), 4u);
    ExpectTsharkReads(types);
}

// A pulse is confirmed at once and terminated once its time has run: the
// client receives the termination and the server's callback hears of it.
// Cancelling an execute reaches the cancel callback with that operation.
TEST_F(CommandSuite, KalvorOperateOfAPulseEndsWithItsTermination) {
    struct Row {
        const char *name;
        u32 type;
        u32 qualifier;
    };
    const Row rows[] = {
        {"short pulse after a select", C_SC_NA_1, SHORTPULSE},
        {"long pulse of a step, direct", C_RC_NA_1, LONGPULSE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const CommandValue *c = nullptr;
        for (const CommandValue &x : CommandValues())
            if (x.type == row.type) c = &x;
        ASSERT_NE(c, nullptr);
        const u32 ioa = ServedCommand(row.type).ioa;
        server_->ClearRequests();
        const std::size_t from = client_->Frames().size();
        i16 value = 0;
        if (ServedCommand(row.type).controlModel == SELECT_BEFORE_OPERATE) {
            ASSERT_EQ(Run("select", *c, row.qualifier, &value), 0) << value;
        }
        EXPECT_EQ(Run("operate", *c, row.qualifier, &value), 0) << value;
        e2e::Request r;
        ASSERT_TRUE(WaitRequest("actterm", row.type, ioa, &r));
        EXPECT_EQ(r.qualifier, row.qualifier);
        EXPECT_TRUE(WaitAnswer(from, row.type, ioa, COT_ACTIVATION_TERM));
    }

    const CommandValue &setpoint = CommandValues()[5];  // float set point, direct
    const std::size_t from = client_->Frames().size();
    i16 value = 0;
    EXPECT_EQ(Run("cancel", setpoint, NOADDDEF, &value, OPERATION_OPERATE), 0) << value;
    e2e::Request r;
    ASSERT_TRUE(WaitRequest("cancel", setpoint.type, ServedCommand(setpoint.type).ioa, &r));
    EXPECT_EQ(r.extra, u32{OPERATION_OPERATE});
    EXPECT_TRUE(WaitAnswer(from, setpoint.type, ServedCommand(setpoint.type).ioa, COT_DEACTIVATION_CON));
    ExpectTsharkReads({C_SC_NA_1, C_RC_NA_1, C_SE_NC_1});
}

// A parameter of each measured-value kind reaches the server's parameter
// callback with its value and kind, and is confirmed.
TEST_F(Suite, KalvorParameterActOfMeasuredValuesIsConfirmed) {
    const CommandValue rows[] = {
        {P_ME_NA_1, SIGNED_WORD_DATA, Octets<i16>(-100)},
        {P_ME_NB_1, SIGNED_WORD_DATA, Octets<i16>(250)},
        {P_ME_NC_1, FLOAT32_DATA, Octets<float>(0.75f)},
    };
    std::set<u32> types;
    for (const CommandValue &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type);
        const u32 ioa = 300 + row.type;
        PointAddress a = client_->Address(row.type, ioa);
        std::vector<u8> octets = row.value;
        PointValue v{};
        v.u32DataType = row.dataType;
        v.u32DataSize = static_cast<u32>(octets.size());
        v.pvValue = octets.data();
        v.sTime = Now();
        ParameterActParams p{};
        p.u8Qualifier = PARAMETER_THRESHOLDVALUE;
        const std::size_t from = client_->Frames().size();
        i16 value = 0;
        EXPECT_EQ(KalvorParameterAct(client_->Object(), &a, &v, &p, &value), 0) << value;
        e2e::Request r;
        ASSERT_TRUE(WaitRequest("parameter", row.type, ioa, &r));
        EXPECT_EQ(r.value, row.value);
        EXPECT_EQ(r.qualifier, u32{PARAMETER_THRESHOLDVALUE});
        EXPECT_TRUE(WaitAnswer(from, row.type, ioa, COT_ACTIVATION_CON));
        types.insert(row.type);
    }
    ExpectTsharkReads(types);
}

// ---- file transfer -------------------------------------------------------------

TEST_F(Suite, KalvorListDirectoryGivesTheServedFiles) {
    PointAddress a = client_->Address(F_SC_NA_1, 0);
    i16 value = 0;
    ASSERT_EQ(KalvorListDirectory(client_->Object(), &a, &value), 0) << value;
    // The listing may come in several callbacks; its last file says so.
    ASSERT_TRUE(client_->WaitDirectories([](const auto &d) {
        for (const auto &listing : d)
            for (const DirectoryEntry &e : listing)
                if (e.u8LastFile) return true;
        return false;
    }));
    std::vector<DirectoryEntry> entries;
    for (const auto &listing : client_->Directories()) entries.insert(entries.end(), listing.begin(), listing.end());
    ASSERT_EQ(entries.size(), 2u);
    std::set<std::pair<u16, u32>> files;
    for (const DirectoryEntry &e : entries) files.insert({e.u16FileName, e.u32FileLength});
    EXPECT_EQ(files, (std::set<std::pair<u16, u32>>{{1, 100}, {2, 7000}}));
    ExpectTsharkReads({F_SC_NA_1, F_DR_TA_1});
}

TEST_F(Suite, KalvorGetFileFetchesAFileOfTwoSectionsByteForByte) {
    PointAddress a = client_->Address(F_SC_NA_1, 0);
    i16 value = 0;
    ASSERT_EQ(KalvorGetFile(client_->Object(), &a, 2, &value), 0) << value;
    const std::string got = Read(files_ / "received" / "2");
    EXPECT_EQ(got.size(), 7000u);
    EXPECT_TRUE(got == Read(files_ / "served" / "2"));
    ExpectTsharkReads({F_FR_NA_1, F_SR_NA_1, F_SC_NA_1, F_LS_NA_1, F_AF_NA_1, F_SG_NA_1});
}

}  // namespace
