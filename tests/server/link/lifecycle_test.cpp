// Start and stop of a server's layers: many cycles leave no descriptor or
// thread behind, a stop reports the links down from the stopping thread and
// ends a client's connection, a stop that gives up waiting for a callback
// fails with its own code, a start that fails part-way leaves nothing open,
// and a running server takes a new configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/core/seams.h"
#include "platform/socket/engine_stream.h"
#include "server/link/server_link_fixture.h"

using namespace srvlink;

namespace {

std::size_t Entries(const char *directory) {
    std::size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        (void)entry;
        ++n;
    }
    return n;
}

std::size_t Descriptors() { return Entries("/proc/self/fd"); }
std::size_t Threads() { return Entries("/proc/self/task"); }

// Threads end a little after they are joined in the eyes of /proc; give
// them the moment they need.
bool SettlesAt(std::size_t (*count)(), std::size_t expected) {
    for (int i = 0; i < 200 && count() > expected; ++i) std::this_thread::sleep_for(5ms);
    return count() <= expected;
}

TEST(ServerLifecycle, StartStopCyclesLeaveNoDescriptorOrThreadBehind) {
    LinkDriver driver;
    srvcfg::Config listen = LinkConfig(2);
    listen.connections[1].u8Redundancy = 1;
    listen.connections[1].u16RedundantPortNumber = FreePort();
    std::snprintf(listen.connections[1].ai8RedundantServerIPAddress, 16, "%s", ServerAddress().c_str());
    std::snprintf(listen.connections[1].ai8RedundantClientIPAddress, 16, "%s", "0.0.0.0");
    Server server(listen);
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    // One cycle first, so that anything made once per process exists.
    ASSERT_EQ(server.Start(), 0);
    ASSERT_EQ(server.Stop(), 0);
    const std::size_t fds = Descriptors();
    const std::size_t threads = Threads();
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(server.Start(), 0);
        if (cycle % 20 == 0) {
            // Now and then with a client in data transfer on each listener.
            ktest::Iec104Peer a(ClientPeer()), b(ClientPeer());
            ASSERT_TRUE(DialAndStart(a, server.Port(0)));
            ASSERT_TRUE(DialAndStart(b, listen.connections[1].u16RedundantPortNumber));
            // The con goes before the link reports itself up: both ups are
            // heard before the stop reports the downs.
            ASSERT_TRUE(server.Rec().WaitStatusCount(cycle / 20 * 4 + 2));
            ASSERT_EQ(server.Stop(), 0);
            EXPECT_TRUE(a.WaitClosed(5s));
            EXPECT_TRUE(b.WaitClosed(5s));
        } else {
            ASSERT_EQ(server.Stop(), 0);
        }
    }
    EXPECT_TRUE(SettlesAt(Descriptors, fds)) << Descriptors() << " descriptors, " << fds << " before";
    EXPECT_TRUE(SettlesAt(Threads, threads)) << Threads() << " threads, " << threads << " before";
    // Every "up" was followed by one "down".
    const std::vector<u32> statuses = server.Rec().Statuses();
    ASSERT_EQ(statuses.size(), 40u);
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], i % 4 < 2 ? 1u : 0u) << i;
}

TEST(ServerLifecycle, DialOutCyclesLeaveNoDescriptorOrThreadBehind) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.server.u8Direction = 1;
    std::snprintf(config.connections[0].ai8ServerIPAddress, 16, "%s", OwnLoopback(20).c_str());
    // Nobody listens there: every dial is refused.
    std::snprintf(config.connections[0].ai8ClientIPAddress, 16, "%s", OwnLoopback(21).c_str());
    config.connections[0].u16PortNumber = FreePort();
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    ASSERT_EQ(server.Stop(), 0);
    const std::size_t fds = Descriptors();
    const std::size_t threads = Threads();
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_EQ(server.Start(), 0) << cycle;
        ASSERT_EQ(server.Stop(), 0) << cycle;
    }
    EXPECT_TRUE(SettlesAt(Descriptors, fds)) << Descriptors() << " descriptors, " << fds << " before";
    EXPECT_TRUE(SettlesAt(Threads, threads)) << Threads() << " threads, " << threads << " before";
    EXPECT_EQ(server.Block()->psFrameBuffer, nullptr);
    EXPECT_EQ(server.Block()->psServerDataLink, nullptr);
}

TEST(ServerLifecycle, AStopReportsTheLinkDownFromTheStoppingThread) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    ASSERT_TRUE(server.Rec().WaitStatusCount(1));
    ASSERT_EQ(server.Stop(), 0);
    const std::vector<StatusEvent> events = server.Rec().StatusEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].status, 0u);
    EXPECT_EQ(events[1].thread, std::this_thread::get_id());
    EXPECT_EQ(events[1].record.u16ClientPort, peer.Conn().LocalPort());
    EXPECT_TRUE(peer.WaitClosed(5s));
    // Stopped, the server takes nobody.
    ktest::Iec104Peer late(ClientPeer());
    EXPECT_FALSE(late.Dial(server.Port(), 200ms, ServerAddress()));
}

TEST(ServerLifecycle, AStopFromTheServersOwnCallbackIsRefusedAndChangesNothing) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    {
        std::lock_guard<std::mutex> lock(server.Rec().mutex);
        server.Rec().stopOnUp = server.Object();
    }
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.stopCode != 0; }));
    EXPECT_EQ(server.Rec().stopCode, APP_ERROR_STOP_FAILED);
    EXPECT_EQ(server.Rec().stopValue, APP_ERRORVALUE_INVALID_STATE);
    // Still running and serving.
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    EXPECT_TRUE(peer.ExpectU(ktest::TESTFR_CON, 5s));
    u32 state = 0;
    i16 value = 0;
    ASSERT_EQ(GetKalvorObjectStatus(server.Object(), &state, &value), 0);
    EXPECT_EQ(state, u32{OBJECT_STATE_RUNNING});
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_TRUE(peer.WaitClosed(5s));
}

// The report of a client's start is held in the status callback on its
// link task past the bound a stop waits for that task (the tick count is
// moved on meanwhile): the stop fails with its own code and the object's
// state as the reason, and the server goes on running. Once the callback
// has returned the stop succeeds.
TEST(ServerLifecycle, AStatusCallbackHeldPastTheStopsWaitFailsTheStopWithItsOwnCode) {
    struct TickOffset {
        ~TickOffset() { tgt::ResetTickOffset(); }
    } offset;
    LinkDriver driver;
    Server server(LinkConfig());
    std::atomic<bool> held{false}, release{false};
    server.Rec().onStatus = [&](u32 status) {
        if (status != 1 || release) return;
        held = true;
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    };
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held);

    std::atomic<bool> done{false};
    i16 code = 0, value = 0;
    std::thread stop([&] {
        code = server.Stop(&value);
        done = true;
    });
    for (int i = 0; i < 600 && !done; ++i) {
        tgt::AdvanceTickCount(1000);
        std::this_thread::sleep_for(5ms);
    }
    release = true;
    stop.join();
    EXPECT_EQ(code, APP_ERROR_STOP_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    u32 state = 0;
    ASSERT_EQ(GetKalvorObjectStatus(server.Object(), &state, &value), 0);
    EXPECT_EQ(state, u32{OBJECT_STATE_RUNNING});
    EXPECT_EQ(server.Stop(&value), 0) << value;
    EXPECT_TRUE(peer.WaitClosed(5s));
}

TEST(ServerLifecycle, AStartThatFailsPartWayLeavesNothingOpen) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig(2);
    Server server(config);
    // The second connection's port is taken.
    int blocker = -1;
    i16 value = 0;
    ASSERT_EQ(tgt::stream::OpenListener(ServerAddress().c_str(), server.Port(1), 1, &blocker, &value), 0);
    const std::size_t fds = Descriptors();
    EXPECT_EQ(server.Start(&value), EC_SOCKET_BIND);
    EXPECT_EQ(value, EADDRINUSE);
    u32 state = 0;
    ASSERT_EQ(GetKalvorObjectStatus(server.Object(), &state, &value), 0);
    EXPECT_EQ(state, u32{OBJECT_STATE_LOADED});
    // The first connection's listener went with the failed start.
    ktest::Iec104Peer peer(ClientPeer());
    EXPECT_FALSE(peer.Dial(server.Port(0), 200ms, ServerAddress()));
    EXPECT_TRUE(SettlesAt(Descriptors, fds));
    tgt::stream::Close(blocker);
    ASSERT_EQ(server.Start(), 0);
    ASSERT_TRUE(DialAndStart(peer, server.Port(1)));
}

TEST(ServerLifecycle, ARunningServerTakesANewConfiguration) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    srvcfg::Config next = LinkConfig(2);
    i16 value = 0;
    ASSERT_EQ(KalvorLoadConfiguration(server.Object(), next.Build(), &value), 0) << value;
    EXPECT_TRUE(peer.WaitClosed(5s));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
    for (u16 c = 0; c < 2; ++c) {
        ktest::Iec104Peer again(ClientPeer());
        EXPECT_TRUE(DialAndStart(again, next.connections[c].u16PortNumber)) << c;
    }
}

// KalvorFree while other threads go on calling the server role's exports on
// the same object, loaded or running: two update it, one asks its status,
// sets its debug options (which may keep the free waiting its turn), asks a
// data type and makes a client's request of it. Each call is served or
// refused, none after the free is served, and none reads what the free
// releases (the thread sanitizer run watches for that).
TEST(ServerLifecycle, AFreeBesideUpdatesAndTheRolesOtherCalls) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        srvcfg::Config config = LinkConfig();
        StackCreateParams create{};
        create.u32AppFlag = APP_SERVER;
        create.u16ObjectId = 7;
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&create, &code, &value);
        ASSERT_NE(object, nullptr) << value;
        ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0) << value;
        if (round % 2) {
            ASSERT_EQ(KalvorStart(object, &value), 0) << value;
        }
        std::atomic<bool> freed{false};
        // Each thread calls on until three of its calls came after the free.
        const auto updater = [&] {
            PointAddress address{};
            address.u32TypeId = M_SP_NA_1;
            address.u32IOA = 100;
            address.u16CommonAddress = 1;
            u8 on = 0;
            PointValue point{};
            point.u32DataType = SINGLE_POINT_DATA;
            point.u32DataSize = 1;
            point.pvValue = &on;
            point.sTime.u8Day = 1;
            point.sTime.u8Month = 1;
            point.sTime.u16Year = 2024;
            for (int after = 0; after < 3;) {
                const bool late = freed;
                on ^= 1;
                i16 v = 0;
                const i16 c = KalvorUpdate(object, 1, &address, &point, 1, &v);
                if (c == 0) {
                    EXPECT_FALSE(late) << "served after the free";
                    continue;
                }
                EXPECT_EQ(c, APP_ERROR_UPDATE_FAILED);
                EXPECT_TRUE(v == APP_ERRORVALUE_INVALID_STATE || v == APP_ERRORVALUE_INVALID_KALVOROBJECT) << v;
                if (late) {
                    EXPECT_EQ(v, APP_ERRORVALUE_INVALID_KALVOROBJECT);
                    ++after;
                }
            }
        };
        const auto others = [&] {
            for (int after = 0; after < 3;) {
                const bool late = freed;
                u32 state = 0, options = DEBUG_OPTION_ERROR;
                i16 v = 0;
                const i16 status = GetKalvorObjectStatus(object, &state, &v);
                EXPECT_TRUE(status == 0 || v == APP_ERRORVALUE_INVALID_KALVOROBJECT) << v;
                const i16 debug = KalvorSetDebugOptions(object, &options, &v);
                EXPECT_TRUE(debug == 0 || v == APP_ERRORVALUE_INVALID_STATE ||
                            v == APP_ERRORVALUE_INVALID_KALVOROBJECT) << v;
                PointAddress address{};
                address.u32TypeId = M_SP_NA_1;
                PointValue point{};
                const i16 type = KalvorGetDataTypeAndSize(object, &address, &point, &v);
                EXPECT_TRUE(type == 0 || v == APP_ERRORVALUE_INVALID_KALVOROBJECT) << v;
                const i16 read = KalvorRead(object, &address, &point, &v);
                EXPECT_NE(read, 0);
                EXPECT_TRUE(v == APP_ERRORVALUE_INVALID_APPFLAG || v == APP_ERRORVALUE_INVALID_KALVOROBJECT) << v;
                if (late) {
                    EXPECT_NE(status, 0);
                    EXPECT_NE(debug, 0);
                    EXPECT_NE(type, 0);
                    ++after;
                }
            }
        };
        std::thread a(updater), b(updater), c(others);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 3));
        // A debug-option call holding the life cycle keeps the free its turn.
        do {
            code = KalvorFree(object, &value);
        } while (code != 0 && value == APP_ERRORVALUE_INVALID_STATE);
        EXPECT_EQ(code, 0) << value;
        freed = true;
        a.join();
        b.join();
        c.join();
    }
}

}  // namespace
