// Point commands against a started server whose select, operate, cancel,
// termination and parameter callbacks are recorded: the commands come from
// this library's client (PointPair) or from a scripted peer (PointServer),
// both over loopback.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "client/periodic/periodic_fixture.h"
#include "command_fixture.h"
#include "platform/core/seams.h"
#include "server/data/point_database.h"
#include "server/link/link_hooks.h"

namespace srvpc {

using namespace std::chrono_literals;
using ktest::Bytes;

// One callback as the application saw it.
struct Seen {
    std::string kind;  // "select", "operate", "cancel", "term", "parameter"
    u32 operation = 0;
    PointAddress address{};
    u32 dataType = 0;
    u32 size = 0;
    u32 raw = 0;  // value octets
    SETTime time{};
    u32 timeTagPresent = 0;
    u8 timeTagInvalid = 0;
    u32 qualifier = 0;
    u32 pulse = 0;
    u8 originator = 0;
    // The termination's KalvorUpdate, when the log asks for one.
    i16 updateCode = 0, updateValue = 0;
};

struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
    i16 result = 0;      // what every callback answers
    i16 termResult = 0;  // what the termination callback answers
    // The next callback of this kind is recorded and then held (the engine's
    // task waits in it) until Release(); the ones after it are not.
    std::string holdKind;
    bool holding = false;
    // Set: the termination callback first switches this server's single
    // point kUpdatedPoint on through KalvorUpdate, as an application records
    // its output's state.
    KalvorObject *updateOnTerm = nullptr;

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
        result = termResult = 0;
        holdKind.clear();
        holding = false;
        updateOnTerm = nullptr;
    }
    KalvorObject *UpdateOnTerm() {
        std::lock_guard<std::mutex> lock(mutex);
        return updateOnTerm;
    }
    void HoldNext(const std::string &kind) {
        std::lock_guard<std::mutex> lock(mutex);
        holdKind = kind;
        holding = false;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        holdKind.clear();
        holding = false;
        changed.notify_all();
    }
    void SetResult(i16 r) {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
    }
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Seen> out;
        out.swap(seen);
        return out;
    }
    // Waits for a callback of that kind and takes it.
    std::optional<Seen> Wait(const std::string &kind, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<Seen> out;
        changed.wait_for(lock, timeout, [&] {
            for (auto it = seen.begin(); it != seen.end(); ++it)
                if (it->kind == kind) {
                    out = *it;
                    seen.erase(it);
                    return true;
                }
            return false;
        });
        return out;
    }
    i16 Record(Seen s) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool term = s.kind == "term";
        const bool hold = !holding && !holdKind.empty() && s.kind == holdKind;
        seen.push_back(std::move(s));
        changed.notify_all();
        if (hold) {
            holding = true;
            // Bounded, so a test that fails before its Release never hangs.
            changed.wait_for(lock, 20s, [&] { return !holding; });
        }
        return term ? termResult : result;
    }
};

inline Log &Recorded() {
    static Log log;
    return log;
}

inline Seen Of(const char *kind, const PointAddress *a, const PointValue *v) {
    Seen s;
    s.kind = kind;
    s.address = *a;
    s.dataType = v->u32DataType;
    s.size = v->u32DataSize;
    std::memcpy(&s.raw, v->pvValue, v->u32DataSize <= 4 ? v->u32DataSize : 4);
    s.time = v->sTime;
    s.timeTagPresent = v->u32TimeTagPresent;
    s.timeTagInvalid = v->u8TimeTagInvalid;
    return s;
}

inline Seen WithParams(Seen s, const CommandParams *p) {
    s.qualifier = p->u32Qualifier;
    s.pulse = p->u32PulseDuration;
    s.originator = p->u8OriginatorAddress;
    return s;
}

inline i16 OnSelect(u16, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    return Recorded().Record(WithParams(Of("select", a, v), p));
}
inline i16 OnOperate(u16, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    return Recorded().Record(WithParams(Of("operate", a, v), p));
}
inline i16 OnCancel(u16, u32 operation, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Seen s = WithParams(Of("cancel", a, v), p);
    s.operation = operation;
    return Recorded().Record(s);
}
// A single point of BoundConfig's that the termination callback may update.
inline constexpr u32 kUpdatedPoint = 100;

inline i16 OnTerm(u16, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Seen s = WithParams(Of("term", a, v), p);
    if (KalvorObject *server = Recorded().UpdateOnTerm()) {
        PointAddress point{};
        point.u32TypeId = M_SP_NA_1;
        point.u32IOA = kUpdatedPoint;
        point.u16CommonAddress = 1;
        u8 on = 1;
        PointValue value{};
        value.u32DataType = 1;
        value.u32DataSize = 1;
        value.pvValue = &on;
        value.sTime.u8Day = 1;
        value.sTime.u8Month = 1;
        value.sTime.u16Year = 2024;
        s.updateCode = KalvorUpdate(server, 1, &point, &value, 1, &s.updateValue);
    }
    return Recorded().Record(s);
}
inline i16 OnParameter(u16, PointAddress *a, PointValue *v, ParameterActParams *p, i16 *) {
    Seen s = Of("parameter", a, v);
    s.qualifier = p->u8Qualifier;
    s.originator = p->u8OriginatorAddress;
    return Recorded().Record(s);
}

// Addresses of the points below.
inline constexpr u32 kSboSingle = 210;    // 45, select before operate, 1 s
inline constexpr u32 kDouble = 220;       // 46, direct
inline constexpr u32 kFloat = 230;        // 50, direct
inline constexpr u32 kBits = 240;         // 51, direct
inline constexpr u32 kMonitor = 250;      // 1: no command here
inline constexpr u32 kPulseRange = 300;   // 45 x 21, direct
inline constexpr u32 kScaledParam = 400;  // 111, kind 1
inline constexpr u32 kFloatParam = 410;   // 112, kind 1
inline constexpr u32 kSboTimeoutMs = 1000;
// Pulses end when a test moves the tick count: long enough that real time on
// a loaded machine does not end one first, short enough that the move stays
// within the link's t1.
inline constexpr u16 kShortPulseMs = 500;
inline constexpr u16 kLongPulseMs = 1000;

inline srvcfg::Config PointConfig() {
    ObjectConfig sbo = srvcfg::Entry(C_SC_NA_1, kSboSingle);
    sbo.u32ControlModel = SELECT_BEFORE_OPERATE;
    sbo.u32SBOTimeout = kSboTimeoutMs;
    ObjectConfig floatParam = srvcfg::Entry(P_ME_NC_1, kFloatParam);
    std::vector<ObjectConfig> o = {
        sbo,
        srvcfg::Entry(C_DC_NA_1, kDouble),
        srvcfg::Entry(C_SE_NC_1, kFloat),
        srvcfg::Entry(C_BO_NA_1, kBits),
        srvcfg::Entry(M_SP_NA_1, kMonitor),
        srvcfg::Entry(C_SC_NA_1, kPulseRange, 21),
        srvcfg::Entry(P_ME_NB_1, kScaledParam),
        floatParam,
    };
    srvcfg::Config c = srvtx::Points(o, {1});
    c.server.u32COTSize = 2;
    c.server.u16ShortPulseTime = kShortPulseMs;
    c.server.u16LongPulseTime = kLongPulseMs;
    return c;
}

struct Callbacks {
    bool select = true, operate = true, cancel = true, term = true, parameter = true;
    // The station commands' read, clock and counter callbacks too (recorded
    // in srvcmd::Recorded()).
    bool station = false;
    // The debug callback, recorded in srvlink::RecorderFor(id).
    bool debug = false;
};

inline i16 OnServerDebug(u16 id, DebugRecord *record, i16 *) {
    srvlink::Recorder &r = srvlink::RecorderFor(id);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.debug.push_back(*record);
    r.changed.notify_all();
    return 0;
}

// A port another program took between its pick and the bind is picked
// again: the configuration's ports are those the server listens on.
inline KalvorObject *StartServer(srvcfg::Config &config, const Callbacks &with, u16 id) {
    Recorded().Reset();
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = id;
    if (with.select) create.pfnSelectCallback = OnSelect;
    if (with.operate) create.pfnOperateCallback = OnOperate;
    if (with.cancel) create.pfnCancelCallback = OnCancel;
    if (with.term) create.pfnActTermCallback = OnTerm;
    if (with.parameter) create.pfnParameterActCallback = OnParameter;
    if (with.station) {
        srvcmd::Recorded().Reset();
        create.pfnReadCallback = srvcmd::OnRead;
        create.pfnClockSyncCallback = srvcmd::OnClock;
        create.pfnCounterInterrogationCallback = srvcmd::OnCounter;
    }
    if (with.debug) {
        srvlink::RecorderFor(id).Clear();
        create.pfnDebugCallback = OnServerDebug;
    }
    for (int attempt = 0;; ++attempt) {
        i16 code = 0, value = 0;
        KalvorObject *server = KalvorCreate(&create, &code, &value);
        EXPECT_NE(server, nullptr);
        if (!server) return nullptr;
        EXPECT_EQ(KalvorLoadConfiguration(server, config.Build(), &value), 0) << value;
        code = KalvorStart(server, &value);
        if (code == 0) return server;
        if (value != EADDRINUSE || attempt == 4) {
            ADD_FAILURE() << "start: " << code << " " << value;
            return server;
        }
        EXPECT_EQ(KalvorFree(server, &value), 0) << value;
        for (ServerConnectionSettings &c : config.connections) c.u16PortNumber = srvlink::FreePort();
    }
}

// The server's point at a command address (read under the database lock).
inline u32 Selected(KalvorObject *server, u32 type, u32 ioa) {
    SCLServerParameters *b = server->psSCLServerParameters;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    const ServerObject *p = ServerFindPoint(b->psPointDatabase, type, ioa, 1);
    return p ? p->u32Selected : 99;
}

// Moves the tick count on by ms and wakes the server's timer task, which
// sleeps on the real clock until its next due tick would come.
inline void AdvanceTicks(KalvorObject *server, u32 ms) {
    tgt::AdvanceTickCount(ms);
    eServerTimerTaskWake(server->psSCLServerParameters, false);
}

// The same once the server has taken every acknowledgement the peer sent
// (the peer acknowledges before the test sees a frame, and the server
// answers a test frame only after what came before it): ticks moved past
// t1 then find no frame of that peer's connection unacknowledged.
inline void AdvanceTicks(KalvorObject *server, ktest::Iec104Peer &peer, u32 ms) {
    EXPECT_TRUE(peer.SendU(ktest::TESTFR_ACT) && peer.ExpectU(ktest::TESTFR_CON, std::chrono::seconds(5)).has_value());
    AdvanceTicks(server, ms);
}

// Waits until the server runs no pulse any more: its termination callback
// has been heard before the point is freed.
inline bool WaitNoPulseRunning(KalvorObject *server) {
    SCLServerParameters *b = server->psSCLServerParameters;
    for (int n = 0; n < 5000; ++n) {
        {
            std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
            bool running = false;
            for (const ServerDeferredCommand &s : b->asActiveDeferred) running = running || s.u8Used != 0;
            if (!running) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A server as above and this library's client in data transfer with it.
class PointPair {
public:
    explicit PointPair(srvcfg::Config config = PointConfig(), Callbacks with = {})
        : config_(std::move(config)) {
        server_ = StartServer(config_, with, kServerId);
        settings_ = ptest::Connection(config_.connections[0].u16PortNumber);
        std::snprintf(settings_.ai8ServerIPAddress, sizeof settings_.ai8ServerIPAddress, "%s",
                      srvlink::ServerAddress().c_str());
        settings_.u8T2 = 1;  // acknowledges within the server's t1
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = kClientId;
        create.pfnUpdateCallback = OnUpdate;
        ResetUp();
        i16 code = 0, value = 0;
        client_ = KalvorCreate(&create, &code, &value);
        EXPECT_NE(client_, nullptr);
        StackConfig clientConfig{};
        clientConfig.sClientConfig.u8AutoGenerate = 1;
        clientConfig.sClientConfig.u8TimeBase = 1;
        clientConfig.sClientConfig.u16NoofServer = 1;
        clientConfig.sClientConfig.psClientServerSettings = &settings_;
        std::snprintf(clientConfig.sClientConfig.ai8LocalIPAddress, 16, "%s", "0.0.0.0");
        EXPECT_EQ(KalvorLoadConfiguration(client_, &clientConfig, &value), 0) << value;
        EXPECT_EQ(KalvorStart(client_, &value), 0) << value;
        EXPECT_TRUE(WaitUp());
    }
    ~PointPair() {
        i16 value = 0;
        if (client_) {
            EXPECT_EQ(KalvorFree(client_, &value), 0) << value;
        }
        if (server_) {
            EXPECT_EQ(KalvorFree(server_, &value), 0) << value;
        }
    }
    PointPair(const PointPair &) = delete;
    PointPair &operator=(const PointPair &) = delete;

    KalvorObject *Server() { return server_; }
    KalvorObject *Client() { return client_; }

    // The address record of a command to the server.
    PointAddress Address(u32 type, u32 ioa, u16 ca = 1) const {
        PointAddress a{};
        a.u16PortNumber = settings_.u16PortNumber;
        std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "%s", settings_.ai8ServerIPAddress);
        a.u16CommonAddress = ca;
        a.u32IOA = ioa;
        a.u32TypeId = type;
        return a;
    }

    static constexpr u16 kServerId = 21;
    static constexpr u16 kClientId = 22;

private:
    static std::mutex &UpdateMutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &Updated() {
        static std::condition_variable c;
        return c;
    }
    static bool &Interrogated() {
        static bool done = false;
        return done;
    }
    static i16 OnUpdate(u16, PointAddress *a, PointValue *, UpdateInfo *info, i16 *) {
        std::lock_guard<std::mutex> lock(UpdateMutex());
        if (a->u32IOA == kMonitor && info->u32COT == INROGEN) Interrogated() = true;
        Updated().notify_all();
        return 0;
    }
    // The client's start-up interrogation has been answered: the link is
    // in data transfer and the client's own start-up requests went by.
    static bool WaitUp() {
        std::unique_lock<std::mutex> lock(UpdateMutex());
        return Updated().wait_for(lock, 10s, [] { return Interrogated(); });
    }
    static void ResetUp() {
        std::lock_guard<std::mutex> lock(UpdateMutex());
        Interrogated() = false;
    }

    srvcfg::Config config_;
    ClientServerSettings settings_{};
    KalvorObject *server_ = nullptr;
    KalvorObject *client_ = nullptr;
};

// Points of the tests of connections acting on shared state.
constexpr u32 kSelectPoint = 210;  // 45, select before operate
constexpr u32 kPulsePoints = 220;  // 45 x 2, direct
constexpr u32 kLongSboMs = 60000;  // no select runs out while a test runs
constexpr u16 kPulseMs = 60000;    // no pulse ends before the test moves the ticks

// Connections with short timers but t1 15 s; the first one's window is k.
// Station interrogation: 100, 110, 120, 130, 140 (130 and 140 also in group
// 1); counters 300 and 310; the command points above.
inline srvcfg::Config BoundConfig(std::size_t connections, u16 k = 12) {
    srvcfg::Config c = srvlink::LinkConfig(connections);
    for (ServerConnectionSettings &s : c.connections) s.u8T1 = 15;
    c.connections[0].u16KValue = k;
    c.connections[0].u16WValue = k;
    ObjectConfig group130 = srvcfg::Entry(M_SP_NA_1, 130);
    group130.u32InterrogationGroup = INRO1;
    ObjectConfig group140 = srvcfg::Entry(M_DP_NA_1, 140);
    group140.u32InterrogationGroup = INRO1;
    ObjectConfig sbo = srvcfg::Entry(C_SC_NA_1, kSelectPoint);
    sbo.u32ControlModel = SELECT_BEFORE_OPERATE;
    sbo.u32SBOTimeout = kLongSboMs;
    c.objects = {
        srvcfg::Entry(M_SP_NA_1, 100), srvcfg::Entry(M_DP_NA_1, 110), srvcfg::Entry(M_ME_NB_1, 120), group130, group140,
        srvcfg::Entry(M_IT_NA_1, 300), srvcfg::Entry(M_IT_TB_1, 310), sbo, srvcfg::Entry(C_SC_NA_1, kPulsePoints, 2),
    };
    c.server.u16ShortPulseTime = kPulseMs;
    c.server.u16LongPulseTime = kPulseMs;
    return c;
}

// A started server with recorded command callbacks; freed at the end.
class Outstation {
public:
    explicit Outstation(srvcfg::Config config, Callbacks with = {}) : config_(std::move(config)) {
        server_ = StartServer(config_, with, kId);
    }
    ~Outstation() {
        i16 value = 0;
        if (server_) {
            EXPECT_EQ(KalvorFree(server_, &value), 0) << value;
        }
    }
    Outstation(const Outstation &) = delete;
    Outstation &operator=(const Outstation &) = delete;
    KalvorObject *Object() { return server_; }
    srvcfg::Config &Config() { return config_; }
    u16 Port(std::size_t connection) const { return config_.connections[connection].u16PortNumber; }
    // The object is gone (a test freed it itself).
    void Forget() { server_ = nullptr; }

    static constexpr u16 kId = 24;

private:
    srvcfg::Config config_;
    KalvorObject *server_ = nullptr;
};

using Answers = std::vector<std::string>;

// A scripted client that acknowledges the server's I frames after w.
inline ktest::PeerOptions Acknowledging(u16 w) {
    ktest::PeerOptions o = srvlink::ClientPeer();
    o.ack_after_w = w;
    return o;
}

// Dials the connection and starts data transfer; the first client of a
// connection gets its end of initialisation first.
inline bool Join(ktest::Iec104Peer &peer, u16 port, bool first) {
    if (!srvlink::DialAndStart(peer, port)) return false;
    if (!first) return true;
    const Bytes eoi = srvtx::NextAsdu(peer);
    return !eoi.empty() && eoi[0] == 70;
}

// The next n I frames' ASDUs (fewer when one does not come).
inline Answers Read(ktest::Iec104Peer &peer, std::size_t n) {
    Answers out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<ktest::Apdu> a = peer.ExpectI(5s);
        if (!a) break;
        out.push_back(codec_test::ToHex(a->asdu));
    }
    return out;
}

inline Answers Ask(ktest::Iec104Peer &peer, const std::string &request, std::size_t n) {
    EXPECT_TRUE(peer.SendI(codec_test::Hex(request)));
    return Read(peer, n);
}

// The I frames' ASDUs that come before the confirmation of a TESTFR act
// sent now (the server handles what came before the act first).
inline std::optional<Answers> Unasked(ktest::Iec104Peer &peer) {
    if (!peer.SendU(ktest::TESTFR_ACT)) return std::nullopt;
    Answers out;
    for (;;) {
        const std::optional<ktest::Apdu> a = peer.ReadApdu(5s);
        if (!a) return std::nullopt;
        if (a->IsI()) out.push_back(codec_test::ToHex(a->asdu));
        if (a->IsU(ktest::TESTFR_CON)) return out;
    }
}

// Nothing more is sent: a TESTFR round trip brings no I frame before its con.
inline bool Quiet(ktest::Iec104Peer &peer) {
    const std::optional<Answers> got = Unasked(peer);
    if (!got) return false;
    for (const std::string &asdu : *got) ADD_FAILURE() << "unexpected I frame " << asdu;
    return got->empty();
}

}  // namespace srvpc
