// Dial-out mode: the server connects from port 2400 of its address, sends
// its greeting first, dials again after a loss or while the client is
// absent, and the library's client engine in listen mode takes it.
#include <gtest/gtest.h>

#include <cstdio>

#include "client/periodic/periodic_fixture.h"
#include "platform/socket/engine_stream.h"
#include "server/link/server_link_fixture.h"

using namespace srvlink;
using ktest::Hex;

namespace {

// A dial-out server from port 2400 of a loopback address of this process
// (last octet `own`) to the client at port of its address.
srvcfg::Config DialOutConfig(u16 port, u8 own, const std::string &client = "127.0.0.1") {
    srvcfg::Config c = LinkConfig();
    c.server.u8Direction = 1;
    c.server.u32DebugOptions = DEBUG_OPTION_ERROR | DEBUG_OPTION_TX;
    ServerConnectionSettings &s = c.connections[0];
    s.u16PortNumber = port;
    s.u8T0 = 2;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", OwnLoopback(own).c_str());
    std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "%s", client.c_str());
    return c;
}

const Bytes kGreeting(kServerGreeting, kServerGreeting + sizeof kServerGreeting);

// The next connection the peer accepts opens with the greeting.
void ExpectGreeting(ktest::Iec104Peer &peer) {
    ASSERT_TRUE(peer.Accept(10s));
    EXPECT_EQ(peer.Conn().RemotePort(), slink::kDialOutLocalPort);
    auto first = peer.ReadApdu(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->raw, kGreeting);
}

TEST(ServerDialOut, TheGreetingComesFirstAndTheServerDialsAgainAfterALoss) {
    LinkDriver driver;
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Listen());
    Server server(DialOutConfig(peer.Port(), 2));
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);

    ExpectGreeting(peer);
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(1));
    const ServerConnectionStatus up = server.Rec().StatusEvents()[0].record;
    EXPECT_EQ(up.u16ServerPort, slink::kDialOutLocalPort);
    EXPECT_EQ(up.u16ClientPort, peer.Port());
    EXPECT_EQ(std::string(up.ai8ServerIPAddress), OwnLoopback(2));
    EXPECT_STREQ(up.ai8ClientIPAddress, "127.0.0.1");
    // The greeting is reported as the first frame sent, with the client's address.
    const std::vector<DebugRecord> debug = server.Rec().Debug();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(Bytes(debug[0].au8TxData, debug[0].au8TxData + debug[0].u16TxCount), kGreeting);
    EXPECT_EQ(debug[0].u16PortNumber, peer.Port());
    EXPECT_STREQ(debug[0].ai8IPAddress, "127.0.0.1");

    // The client drops the connection: down, and the server dials again.
    peer.Conn().Reset();
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    ExpectGreeting(peer);
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(3));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1}));
    // The end of initialisation is owed once per start, not per connection.
    EXPECT_EQ(driver.EndOfInit(), std::vector<u16>{1});
}

TEST(ServerDialOut, AnAbsentClientIsDialledUntilItListens) {
    LinkDriver driver;
    const u16 port = FreePort();
    const std::string client = OwnLoopback(6);
    Server server(DialOutConfig(port, 3, client));
    ASSERT_EQ(server.Start(), 0);
    // Refused attempts while nobody listens; the client comes later.
    std::this_thread::sleep_for(1500ms);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Listen(port, client));
    ExpectGreeting(peer);
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
}

TEST(ServerDialOut, TheClientEngineInListenModeTakesTheServer) {
    LinkDriver driver;
    const u16 port = FreePort();
    const std::string address = OwnLoopback(7);
    ClientServerSettings listening = ptest::Connection(port);
    std::snprintf(listening.ai8ServerIPAddress, sizeof listening.ai8ServerIPAddress, "%s", address.c_str());
    ptest::Client client({listening}, 1, 5);
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    Server server(DialOutConfig(port, 4, address));
    ASSERT_EQ(server.Start(), 0);

    // The client starts data transfer over the connection the server made.
    ASSERT_TRUE(server.Rec().WaitStatusCount(1));
    ASSERT_TRUE(client.Rec().WaitFor([](ptest::Recorder &r) { return !r.status.empty(); }));
    EXPECT_EQ(client.Rec().Status()[0].status, 1u);
    EXPECT_EQ(client.Rec().Status()[0].port, slink::kDialOutLocalPort);
    driver.Send(server.Block(), 0, {SinglePoint(7)});
    ASSERT_TRUE(client.Rec().WaitFor([](ptest::Recorder &r) { return !r.updates.empty(); }));
    EXPECT_EQ(client.Rec().Updates()[0].ioa, 7u);

    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
    EXPECT_TRUE(client.Rec().WaitFor([](ptest::Recorder &r) { return r.status.size() >= 2; }));
}

TEST(ServerDialOut, AStartFailsWhenItsLocalPortIsTaken) {
    const std::string own = OwnLoopback(5);
    int blocker = -1;
    i16 value = 0;
    ASSERT_EQ(tgt::stream::OpenListener(own.c_str(), slink::kDialOutLocalPort, 1, &blocker, &value), 0) << value;
    Server server(DialOutConfig(FreePort(), 5));
    EXPECT_EQ(server.Start(&value), EC_SOCKET_BIND);
    u32 state = 0;
    ASSERT_EQ(GetKalvorObjectStatus(server.Object(), &state, &value), 0);
    EXPECT_EQ(state, u32{OBJECT_STATE_LOADED});
    EXPECT_EQ(server.Block()->psFrameBuffer, nullptr);
    EXPECT_EQ(server.Block()->psServerDataLink, nullptr);
    tgt::stream::Close(blocker);
    EXPECT_EQ(server.Start(), 0);
}

}  // namespace
