// The application holds the update callback and the update queue is full,
// so the link task has stopped reading with frames still waiting in its
// socket. The outstation resets or closes the link, or goes silent: once
// the callback goes on, every value of a frame the link accepted reaches it
// before the loss's invalid marks; a request fails at once as not
// connected; the link's timers end a link whose peer is gone; a read shows
// the points as the loss leaves them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "flood.h"
#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::Update;
using dbtest::UpdateLog;

namespace {

constexpr u32 kPoints = dbtest::kCountersPerAsdu;  // counters at addresses 1 .. 10
constexpr u32 kFrames = 240;                       // more than the queue's 1000 places hold

// The connection's times in seconds, and the command time-out. By default
// t2 is long enough that only the w-th frame's acknowledgement goes while
// a test runs, and t1 and t3 do not run out.
struct Times {
    u8 t1 = 15;
    u8 t2 = 30;
    u16 t3 = 60;
    u32 commandMs = 3000;
};

// Status callbacks that said "down" and "up" (one client at a time).
std::atomic<int> g_downs{0};
std::atomic<int> g_ups{0};
i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    if (*status == 0) ++g_downs;
    else ++g_ups;
    return 0;
}

// A scripted outstation and a client with a point list of the flood's
// counters, its update callback held at the first call.
class HeldClient {
public:
    explicit HeldClient(Times times = {}) {
        UpdateLog::Instance().Clear();
        g_downs = 0;
        g_ups = 0;
        if (!peer_.Listen()) return;
        port_ = peer_.Port();
        // The gate outlives the client: a stop lets the held callback go
        // and it returns after the object is gone.
        UpdateLog::Instance().HoldAt(1, [gate = gate_] {
            if (!gate->open.load()) return false;
            gate->passed = true;
            return true;
        });
        builder_.Server("127.0.0.1", peer_.Port()).Points(M_IT_NA_1, 1, kPoints);
        builder_.LastServer().u8T1 = times.t1;
        builder_.LastServer().u8T2 = times.t2;
        builder_.LastServer().u16T3 = times.t3;
        builder_.LastServer().u32CommandTimeout = times.commandMs;
        StackCreateParams params{};
        params.u32AppFlag = APP_CLIENT;
        params.pfnUpdateCallback = &UpdateLog::OnUpdate;
        params.pfnClientStatusCallback = &OnStatus;
        i16 code = 0;
        object_ = KalvorCreate(&params, &code, &value_);
        if (object_ && KalvorLoadConfiguration(object_, builder_.Build(), &value_) == 0 &&
            KalvorStart(object_, &value_) == 0)
            started_ = true;
    }
    ~HeldClient() {
        Release();
        // The held call goes on and is logged before the next test's log.
        const auto guard = std::chrono::steady_clock::now() + 5s;
        while (UpdateLog::Instance().Held() && !gate_->passed.load() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        UpdateLog::Instance().Settle(50ms);
        i16 value = 0;
        if (object_) KalvorFree(object_, &value);
    }
    KalvorObject *Object() { return object_; }
    u16 Port() const { return peer_.Port(); }
    ktest::PeerConnection &Conn() { return peer_.Conn(); }
    void Release() { gate_->open = true; }

    // Accepts the client, lets data transfer start, takes the client's
    // start-up requests and sends the frames in one go, acknowledging them.
    // Returns once the callback is held and the link has stopped
    // acknowledging (it waits for room in the queue).
    void Stall() {
        ASSERT_TRUE(started_);
        ASSERT_TRUE(peer_.Accept(5s));
        ASSERT_TRUE(peer_.ExpectU(ktest::STARTDT_ACT, 5s));
        const auto guard = std::chrono::steady_clock::now() + 5s;
        while (!peer_.Conn().DataTransferStarted() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        // The start-up requests come one by one; none is left for its t1.
        u64 requests = 0;
        for (int quiet = 0; quiet < 10 && std::chrono::steady_clock::now() < guard;) {
            std::this_thread::sleep_for(10ms);
            const u64 now = peer_.Conn().Counters().i_received;
            quiet = now == requests && now != 0 ? quiet + 1 : 0;
            requests = now;
        }
        std::vector<ktest::Bytes> frames;
        for (u32 i = 0; i < kFrames; ++i) frames.push_back(dbtest::Counters(1 + i * kPoints));
        ASSERT_TRUE(peer_.SendIs(frames));
        const auto held = std::chrono::steady_clock::now() + 10s;
        while (!UpdateLog::Instance().Held() && std::chrono::steady_clock::now() < held)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(UpdateLog::Instance().Held());
        // No acknowledgement for a while: the link waits for room.
        u16 last = peer_.Conn().LastAckReceived();
        for (int quiet = 0; quiet < 20;) {
            std::this_thread::sleep_for(10ms);
            const u16 now = peer_.Conn().LastAckReceived();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        ASSERT_LT(last, kFrames) << "the link took every frame";
    }

    // Stall, then the outstation goes (`end`: its reset or close) and
    // listens no more.
    void StallAndEnd(void (ktest::Iec104Peer::*end)()) {
        ASSERT_NO_FATAL_FAILURE(Stall());
        End(end);
    }
    void End(void (ktest::Iec104Peer::*end)()) {
        peer_.StopListening();
        (peer_.*end)();
    }

    // Waits (bounded) until the status callback has said "down".
    bool ReportedDown() {
        const auto guard = std::chrono::steady_clock::now() + 20s;
        while (g_downs.load() == 0 && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        return g_downs.load() != 0;
    }

    // The outstation listens on its port again and takes the client's new
    // connection; returns once the status callback has said "up" again.
    void Return() {
        const int ups = g_ups.load();
        ASSERT_TRUE(peer_.Listen(port_));
        ASSERT_TRUE(peer_.Accept(20s));
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (g_ups.load() == ups && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(g_ups.load(), ups);
    }

private:
    ktest::Iec104Peer peer_;
    u16 port_ = 0;
    ConfigBuilder builder_;
    KalvorObject *object_ = nullptr;
    i16 value_ = 0;
    bool started_ = false;
    struct Gate {
        std::atomic<bool> open{false}, passed{false};
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

bool Invalid(const Update &u) { return (u.sValue.u16Quality & IEC_INVALID_FLAG) != 0; }

// Collects updates until every point has had its invalid mark, then until
// none comes for a while.
std::vector<Update> UntilMarked() {
    std::vector<Update> got;
    std::size_t marks = 0;
    const auto guard = std::chrono::steady_clock::now() + 20s;
    while (marks < kPoints && std::chrono::steady_clock::now() < guard) {
        UpdateLog::Instance().WaitFor(1, 100ms);
        for (const Update &u : UpdateLog::Instance().Take()) {
            marks += Invalid(u);
            got.push_back(u);
        }
    }
    UpdateLog::Instance().Settle(300ms);
    for (const Update &u : UpdateLog::Instance().Take()) got.push_back(u);
    return got;
}

struct Ending {
    const char *what;
    void (ktest::Iec104Peer::*end)();
};
constexpr Ending kEndings[] = {
    {"reset", &ktest::Iec104Peer::Reset},
    {"closed", &ktest::Iec104Peer::Close},
};

// Each round the outstation goes while the link has frames it has not
// read; after a reset the acknowledgement it sends after the w-th frame it
// then accepts fails. Each counter value is its frame's first counter plus
// the address - 1, rising from frame to frame.
TEST(HeldCallbackReset, EveryAcceptedValueComesBeforeTheInvalidMarks) {
    for (const Ending &ending : kEndings) {
        for (int round = 0; round < 3 && !::testing::Test::HasFailure(); ++round) {
            SCOPED_TRACE(ending.what);
            SCOPED_TRACE(round);
            HeldClient client;
            ASSERT_NO_FATAL_FAILURE(client.StallAndEnd(ending.end));
            client.Release();

            const std::vector<Update> got = UntilMarked();
            std::size_t first = got.size();
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (Invalid(got[i])) {
                    first = i;
                    break;
                }
            }
            ASSERT_LT(first, got.size()) << "no invalid mark";
            std::size_t lateValues = 0;
            for (std::size_t i = first; i < got.size(); ++i) lateValues += !Invalid(got[i]);
            EXPECT_EQ(lateValues, 0u) << "values delivered after the invalid marks, of " << got.size() << " updates";
            EXPECT_EQ(got.size() - first, kPoints) << "one mark per point";
            std::map<u32, i32> last;
            for (std::size_t i = 0; i < first; ++i) {
                const Update &u = got[i];
                auto seen = last.find(u.sAddress.u32IOA);
                if (seen != last.end()) {
                    EXPECT_GT(u.As<i32>(), seen->second) << "counter " << u.sAddress.u32IOA;
                }
                last[u.sAddress.u32IOA] = u.As<i32>();
            }
        }
    }
}

// The outstation goes while the link task waits for room, the callback
// still held. A station interrogation asked for then, or one that waits
// for its answer when the outstation goes, fails as not connected, not
// after its (long) time-out: the link task, which reads nothing, sees its
// socket break or the outstation's close, and a send after a reset finds
// the connection lost.
TEST(HeldCallbackReset, ARequestAfterTheOutstationWentFailsAsNotConnected) {
    const struct {
        Ending ending;
        bool waiting;  // a request waits for its answer as the outstation goes
    } cases[] = {
        {kEndings[0], false},
        {kEndings[1], false},
        {kEndings[0], true},
        {kEndings[1], true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ending.what);
        SCOPED_TRACE(c.waiting ? "a request waits" : "no request waits");
        // Neither the time-out nor t1 (which would end the link) runs out.
        HeldClient client({.t1 = 60, .commandMs = 20000});
        ASSERT_NO_FATAL_FAILURE(client.Stall());
        std::future<std::pair<i16, i16>> waiting;
        if (c.waiting) {
            const u64 before = client.Conn().Counters().i_received;
            waiting = std::async(std::launch::async, [&client] {
                i16 value = 0;
                const i16 code = dbtest::Interrogate(client.Object(), client.Port(), &value);
                return std::make_pair(code, value);
            });
            const auto guard = std::chrono::steady_clock::now() + 10s;
            while (client.Conn().Counters().i_received == before && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(1ms);
            ASSERT_GT(client.Conn().Counters().i_received, before) << "the request did not go";
        }
        client.End(c.ending.end);
        if (c.waiting) {
            const auto [code, value] = waiting.get();
            EXPECT_EQ(code, APP_ERROR_WRITE_FAILED);
            EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
        }
        for (int request = 0; request < 2; ++request) {
            SCOPED_TRACE(request);
            i16 value = 0;
            EXPECT_EQ(dbtest::Interrogate(client.Object(), client.Port(), &value), APP_ERROR_WRITE_FAILED);
            EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
        }
    }
}

// While it waits for room the link task reads nothing, so an answer of the
// outstation cannot reach it; its timers run on all the same. An I frame
// unacknowledged for t1 ends the link, and the request it carried fails
// as not connected, not after its (long) time-out; an outstation silent
// for t3 gets a test frame, and when t1 goes by after it the link ends.
TEST(HeldCallbackReset, TheLinkTimersRunWhileItWaitsForRoom) {
    const struct {
        const char *what;
        Times times;
        bool request;  // an interrogation goes once the link waits
    } cases[] = {
        {"t1 of an I frame", {.t1 = 2, .t3 = 60, .commandMs = 20000}, true},
        {"t3, then t1 of the test frame", {.t1 = 2, .t3 = 2, .commandMs = 20000}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HeldClient client(c.times);
        ASSERT_NO_FATAL_FAILURE(client.Stall());
        if (c.request) {
            i16 value = 0;
            EXPECT_EQ(dbtest::Interrogate(client.Object(), client.Port(), &value), APP_ERROR_WRITE_FAILED);
            EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
        } else {
            EXPECT_TRUE(client.Conn().ExpectU(ktest::TESTFR_ACT, 20s)) << "no test frame";
        }
        EXPECT_TRUE(client.Conn().WaitClosed(20s)) << "the link was not ended";
        EXPECT_TRUE(client.ReportedDown());
    }
}

// A read of a point whose connection has been reported lost shows the
// point as the loss's invalid marks leave it, though they wait behind the
// held callback: not the last value delivered as if it were still good.
// Once the outstation is back and the link up again, the marks still wait
// behind the held callback: the point still reads invalid, not as the lost
// connection's value made good again.
TEST(HeldCallbackReset, AReadAfterTheLossShowsThePointInvalid) {
    for (const Ending &ending : kEndings) {
        for (const bool back : {false, true}) {
            SCOPED_TRACE(ending.what);
            SCOPED_TRACE(back ? "the link up again" : "the link down");
            HeldClient client;  // a read on the link up again waits out the command time-out
            ASSERT_NO_FATAL_FAILURE(client.StallAndEnd(ending.end));
            ASSERT_TRUE(client.ReportedDown());
            if (back) {
                ASSERT_NO_FATAL_FAILURE(client.Return());
            }
            PointAddress a{};
            a.u16PortNumber = client.Port();
            a.u16CommonAddress = 1;
            a.u32TypeId = M_IT_NA_1;
            a.u32IOA = 1;  // the held update's point: good in the database
            std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "%s", "127.0.0.1");
            i32 counter = 0;
            PointValue v{};
            v.pvValue = &counter;
            v.u32DataSize = sizeof counter;
            i16 value = 0;
            ASSERT_EQ(KalvorRead(client.Object(), &a, &v, &value), 0) << value;
            EXPECT_EQ(counter, 1) << "the first counter of the first frame";
            EXPECT_NE(v.u16Quality & IEC_INVALID_FLAG, 0) << "quality " << v.u16Quality;
            if (!back) continue;
            // Once the marks are given, the new connection's value reads good.
            client.Release();
            UntilMarked();
            ASSERT_TRUE(client.Conn().SendI(dbtest::Counters(50000)));
            ASSERT_TRUE(UpdateLog::Instance().WaitFor(kPoints, 5s));
            ASSERT_EQ(KalvorRead(client.Object(), &a, &v, &value), 0) << value;
            EXPECT_EQ(counter, 50000);
            EXPECT_EQ(v.u16Quality & IEC_INVALID_FLAG, 0) << "quality " << v.u16Quality;
        }
    }
    }

}  // namespace
