// Start and stop of a server's layers: many cycles leave no descriptor or
// thread behind, a stop reports the links down from the stopping thread and
// ends a client's connection, a start that fails part-way leaves nothing
// open, and a running server takes a new configuration.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
