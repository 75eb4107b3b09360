// Listen mode: the client-address filter and the check of every address at
// load, the redundant listener, a second client while a connection is
// served, and the library's own client engine against the server.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "client/periodic/periodic_fixture.h"
#include "server/link/server_link_fixture.h"
#include "support/address_texts.h"

using namespace srvlink;

namespace {

bool Barrier(ktest::Iec104Peer &peer) {
    return peer.SendU(ktest::TESTFR_ACT) && peer.ExpectU(ktest::TESTFR_CON, 5s).has_value();
}

TEST(ServerListen, TheClientFilterComparesAddresses) {
    struct Row {
        const char *filter;
        const char *from;
        bool taken;
        const char *then;  // refused: a client from here is taken afterwards
    } rows[] = {
        {"0.0.0.0", "127.0.0.5", true, nullptr},
        {"127.0.0.5", "127.0.0.5", true, nullptr},
        {"127.0.0.6", "127.0.0.5", false, "127.0.0.6"},
        {"127.0.0.50", "127.0.0.5", false, "127.0.0.50"},
    };
    LinkDriver driver;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.filter) + " / " + row.from);
        srvcfg::Config config = LinkConfig();
        ktest::SetAddress(config.connections[0].ai8ClientIPAddress, row.filter);
        Server server(config);
        ASSERT_EQ(server.LoadCode(), 0);
        ASSERT_EQ(server.Start(), 0);
        ktest::Iec104Peer peer(ClientPeer());
        ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress(), row.from));
        if (row.taken) {
            ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
            EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
            ASSERT_TRUE(server.Rec().WaitStatusCount(1));
            EXPECT_STREQ(server.Rec().StatusEvents()[0].record.ai8ClientIPAddress, row.from);
            continue;
        }
        // Closed at once; the listener stays for the right client.
        EXPECT_TRUE(peer.WaitClosed(5s));
        EXPECT_EQ(peer.Counters().u_received, 0u);
        if (!row.then) continue;
        ktest::Iec104Peer right(ClientPeer());
        ASSERT_TRUE(right.Dial(server.Port(), 5s, ServerAddress(), row.then));
        ASSERT_TRUE(right.SendU(ktest::STARTDT_ACT));
        EXPECT_TRUE(right.ExpectU(ktest::STARTDT_CON, 5s));
    }
}

// A client filter, primary or redundant, that is no dotted address would
// take nobody; a listening address that is none (empty is any) would fail
// only at start, after a reload had stopped the server. Each is refused at
// load: a new object stays created, and a running server runs on with what
// it had, still taking its client.
TEST(ServerListen, AnAddressSettingThatIsNoAddressIsRefusedAtLoad) {
    std::vector<std::string> texts = {"", "localhost", "127.0.0.05", "127.0.0.5 ", "0", "0.0.0.0.0", "127.000.000.005",
                                      "127.0.0.256"};
    texts.insert(texts.end(), std::begin(ktest::kNoAddresses), std::end(ktest::kNoAddresses));
    struct Field {
        const char *name;
        char (ServerConnectionSettings::*field)[16];
        bool emptyIsAny;
    } fields[] = {
        {"client filter", &ServerConnectionSettings::ai8ClientIPAddress, false},
        {"redundant client filter", &ServerConnectionSettings::ai8RedundantClientIPAddress, false},
        {"listening address", &ServerConnectionSettings::ai8ServerIPAddress, true},
        {"redundant listening address", &ServerConnectionSettings::ai8RedundantServerIPAddress, true},
    };
    LinkDriver driver;
    srvcfg::Config good = LinkConfig();
    ServerConnectionSettings &s = good.connections[0];
    s.u8Redundancy = 1;
    s.u16RedundantPortNumber = FreePort();
    ktest::SetAddress(s.ai8RedundantServerIPAddress, ServerAddress().c_str());
    ktest::SetAddress(s.ai8ClientIPAddress, "127.0.0.5");
    ktest::SetAddress(s.ai8RedundantClientIPAddress, "0.0.0.0");
    Server running(good);
    ASSERT_EQ(running.LoadCode(), 0) << running.LoadValue();
    ASSERT_EQ(running.Start(), 0);
    const auto state = [](KalvorObject *object) {
        u32 value = 0;
        i16 ignored = 0;
        EXPECT_EQ(GetKalvorObjectStatus(object, &value, &ignored), 0);
        return value;
    };
    for (const Field &field : fields) {
        for (const std::string &text : texts) {
            if (field.emptyIsAny && text.empty()) continue;
            SCOPED_TRACE(std::string(field.name) + " '" + text + "'");
            srvcfg::Config bad = good;
            ktest::SetAddress(bad.connections[0].*field.field, text.c_str());
            Server fresh(bad, 2);
            EXPECT_EQ(fresh.LoadCode(), APP_ERROR_CHECKALLOCLOGICNODE);
            EXPECT_EQ(fresh.LoadValue(), APP_ERRORVALUE_INVALID_IPADDRESS);
            EXPECT_EQ(state(fresh.Object()), u32{OBJECT_STATE_CREATED});
            i16 value = 0;
            EXPECT_EQ(KalvorLoadConfiguration(running.Object(), bad.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
            EXPECT_EQ(value, APP_ERRORVALUE_INVALID_IPADDRESS);
            EXPECT_EQ(state(running.Object()), u32{OBJECT_STATE_RUNNING});
        }
    }
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(running.Port(), 5s, ServerAddress(), "127.0.0.5"));
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    EXPECT_TRUE(running.Rec().WaitStatusCount(1));
}

TEST(ServerListen, TheRedundantListenerServesTheConnectionAndASecondClientWaits) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    ServerConnectionSettings &s = config.connections[0];
    s.u8Redundancy = 1;
    s.u16RedundantPortNumber = FreePort();
    ktest::SetAddress(s.ai8RedundantServerIPAddress, ServerAddress().c_str());
    ktest::SetAddress(s.ai8RedundantClientIPAddress, "127.0.0.7");
    Server server(config);
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);

    // The redundant listener has its own filter.
    {
        ktest::Iec104Peer stranger(ClientPeer());
        ASSERT_TRUE(stranger.Dial(s.u16RedundantPortNumber, 5s, ServerAddress(), "127.0.0.8"));
        EXPECT_TRUE(stranger.WaitClosed(5s));
    }
    ktest::Iec104Peer first(ClientPeer());
    ASSERT_TRUE(first.Dial(s.u16RedundantPortNumber, 5s, ServerAddress(), "127.0.0.7"));
    ASSERT_TRUE(first.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(first.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(1));
    const ServerConnectionStatus up = server.Rec().StatusEvents()[0].record;
    EXPECT_EQ(up.u16ServerPort, s.u16RedundantPortNumber);
    EXPECT_EQ(std::string(up.ai8ServerIPAddress), ServerAddress());
    EXPECT_EQ(up.u16ClientPort, first.Conn().LocalPort());
    EXPECT_STREQ(up.ai8ClientIPAddress, "127.0.0.7");

    // A second client on the primary listener is not served while the
    // connection is: its STARTDT act stays unanswered, the first link runs on.
    ktest::Iec104Peer second(ClientPeer());
    ASSERT_TRUE(second.Dial(server.Port(), 5s, ServerAddress()));
    ASSERT_TRUE(second.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(Barrier(first));
    EXPECT_FALSE(second.ReadApdu(300ms).has_value());
    ASSERT_TRUE(Barrier(first));
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});

    // Once the first leaves, the second is taken and its act answered.
    first.Close();
    ASSERT_TRUE(second.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(3));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1}));
    const ServerConnectionStatus again = server.Rec().StatusEvents()[2].record;
    EXPECT_EQ(again.u16ServerPort, server.Port());
    EXPECT_EQ(again.u16ClientPort, second.Conn().LocalPort());
    // The down report of the first still named the first client.
    EXPECT_EQ(server.Rec().StatusEvents()[1].record.u16ClientPort, first.Conn().LocalPort());
}

TEST(ServerListen, ASecondClientOnTheSamePortNeverTakesTheLinkOver) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer first(ClientPeer()), second(ClientPeer());
    ASSERT_TRUE(DialAndStart(first, server.Port()));
    ASSERT_TRUE(second.Dial(server.Port(), 5s, ServerAddress()));
    ASSERT_TRUE(second.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(second.SendU(ktest::STOPDT_ACT));
    EXPECT_FALSE(second.ReadApdu(300ms).has_value());
    // The first link is untouched: still started, its numbers its own.
    ASSERT_TRUE(first.SendI(Interrogation()));
    ASSERT_TRUE(Barrier(first));
    ASSERT_TRUE(driver.WaitReceived(0, 1));
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
    first.Reset();
    // Then the second is served, its frames in the order it sent them.
    ASSERT_TRUE(second.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(second.ExpectU(ktest::STOPDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(4));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1, 0}));
}

TEST(ServerListen, TheLibrarysClientEngineRunsAgainstTheServer) {
    LinkDriver driver;
    Server server(LinkConfig(2));
    ASSERT_EQ(server.Start(), 0);
    std::vector<std::unique_ptr<ptest::Client>> clients;
    for (u16 i = 0; i < 2; ++i) {
        ClientServerSettings settings = ptest::Connection(server.Port(i));
        ktest::SetAddress(settings.ai8ServerIPAddress, ServerAddress().c_str());
        clients.push_back(std::make_unique<ptest::Client>(std::vector<ClientServerSettings>{settings}, 0,
                                                          static_cast<u16>(3 + i)));
        ASSERT_EQ(clients.back()->LoadCode(), 0);
        ASSERT_EQ(clients.back()->Start(), 0);
    }
    // Both clients start data transfer; the server sees both up, each client
    // its own connection up. Their interrogations reach the decoder step.
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    for (auto &client : clients)
        ASSERT_TRUE(client->Rec().WaitFor([](ptest::Recorder &r) { return !r.status.empty(); }));
    ASSERT_TRUE(driver.WaitReceived(0, 1));
    ASSERT_TRUE(driver.WaitReceived(1, 1));
    // Monitor data goes the other way.
    driver.Send(server.Block(), 1, {SinglePoint(100), SinglePoint(101)});
    ASSERT_TRUE(clients[1]->Rec().WaitFor([](ptest::Recorder &r) { return r.updates.size() >= 2; }));
    EXPECT_EQ(clients[1]->Rec().Updates()[1].ioa, 101u);

    // The server stops: both links are reported down on this thread, the
    // clients see their connections go.
    ASSERT_EQ(server.Stop(), 0);
    const std::vector<StatusEvent> events = server.Rec().StatusEvents();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(events[i].status, 0u);
        EXPECT_EQ(events[i].thread, std::this_thread::get_id());
    }
    for (auto &client : clients)
        EXPECT_TRUE(client->Rec().WaitFor([](ptest::Recorder &r) { return r.status.size() >= 2; }));
}

}  // namespace
