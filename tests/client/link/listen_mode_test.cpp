// Listen mode over loopback: scripted peers dial in to a listening client and
// take its connection slots in the order they arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/link/link_access.h"
#include "client/periodic/periodic_fixture.h"
#include "support/asdu_builder.h"
#include "support/e2e_client.h"

using namespace ptest;

namespace {

// Each test listens on a port of its own, on a loopback address of this
// program's own, so that tests, and copies of this program, run side by
// side.
constexpr u16 kSlotsPort = 24871;
constexpr u16 kBusyPort = 24872;
constexpr u16 kLookupPort = 24873;
constexpr u16 kRedialPort = 24874;
constexpr u16 kRedialSource = 24875;  // the outstation's own port, each time
const std::string kListenIp = e2e::OwnLoopback(1);

// A listening client with `slots` connections; connection 0 names the
// address and port to listen on.
std::vector<ClientServerSettings> Slots(u16 port, std::size_t slots) {
    std::vector<ClientServerSettings> servers(slots, Connection(port));
    std::snprintf(servers[0].ai8ServerIPAddress, sizeof servers[0].ai8ServerIPAddress, "%s", kListenIp.c_str());
    for (std::size_t i = 1; i < slots; ++i) servers[i].u16PortNumber = static_cast<u16>(2404 + i);
    return servers;
}

u16 DialedPort(ktest::Iec104Peer &peer) { return peer.Conn().LocalPort(); }

bool Dial(ktest::Iec104Peer &peer, u16 port) { return peer.Dial(port, 5s, kListenIp) && DialedPort(peer) != 0; }

// Waits for the n-th status report and returns it.
std::optional<StatusEvent> NthStatus(Client &client, std::size_t n) {
    if (!client.Rec().WaitFor([n](Recorder &r) { return r.status.size() >= n; })) return std::nullopt;
    return client.Rec().Status()[n - 1];
}

TEST(ListenMode, ServersTakeSlotsInArrivalOrderAndAreKnownByTheirSourcePort) {
    Client client(Slots(kSlotsPort, 2), 1);
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    SCLClientParameters *b = client.Block();

    ktest::Iec104Peer first(AckingPeer()), second(AckingPeer()), third(AckingPeer());
    struct Arrival {
        ktest::Iec104Peer *peer;
        u16 slot;
    };
    const Arrival arrivals[] = {{&first, 0}, {&second, 1}};
    std::size_t reports = 0;
    for (const Arrival &a : arrivals) {
        SCOPED_TRACE(a.slot);
        ASSERT_TRUE(Dial(*a.peer, kSlotsPort));
        ASSERT_TRUE(a.peer->ExpectU(ktest::STARTDT_ACT, 5s));
        auto up = NthStatus(client, ++reports);
        ASSERT_TRUE(up);
        EXPECT_EQ(up->status, 1u);
        EXPECT_EQ(up->ip, "127.0.0.1");
        EXPECT_EQ(up->port, DialedPort(*a.peer));
        EXPECT_EQ(clink::Server(b, a.slot).u16ServerPort, DialedPort(*a.peer));
        EXPECT_STREQ(clink::Server(b, a.slot).ai8ServerIPAddress, "127.0.0.1");
        // A connection like a dialled one: it starts with the start-up requests.
        auto request = a.peer->ExpectI(5s);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->asdu.at(0), ktest::tid::C_CS_NA_1);
    }

    // What a listen-mode connection reports names the server that connected.
    ASSERT_TRUE(second.SendI(
        ktest::AsduBuilder(ktest::tid::M_SP_NA_1, ktest::cot::SPONT, 1).Ioa(100).Siq(true).Build()));
    ASSERT_TRUE(client.Rec().WaitFor([](Recorder &r) { return !r.updates.empty(); }));
    const UpdateEvent update = client.Rec().Updates().front();
    EXPECT_EQ(update.ioa, 100u);
    EXPECT_EQ(update.ip, "127.0.0.1");
    EXPECT_EQ(update.port, DialedPort(second));

    // Every slot taken: the third server is not served (it waits in the
    // listening socket's backlog).
    ASSERT_TRUE(Dial(third, kSlotsPort));
    EXPECT_FALSE(third.ExpectU(ktest::STARTDT_ACT, 500ms));

    // The first leaves; the waiting server gets the lowest free slot.
    first.Close();
    auto down = NthStatus(client, ++reports);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 0u);
    EXPECT_EQ(down->port, DialedPort(first));
    ASSERT_TRUE(third.ExpectU(ktest::STARTDT_ACT, 5s));
    auto up = NthStatus(client, ++reports);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 1u);
    EXPECT_EQ(up->port, DialedPort(third));
    EXPECT_EQ(clink::Server(b, 0).u16ServerPort, DialedPort(third));

    // A stop reports both live connections down, each once, by who they are
    // (each as its link ends, in no fixed order).
    ASSERT_EQ(client.Stop(), 0);
    const auto status = client.Rec().Status();
    ASSERT_EQ(status.size(), reports + 2);
    std::vector<std::pair<u32, u16>> last;
    for (std::size_t i = reports; i < status.size(); ++i) last.push_back({status[i].status, status[i].port});
    std::vector<std::pair<u32, u16>> expected = {{0, DialedPort(third)}, {0, DialedPort(second)}};
    std::sort(last.begin(), last.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(last, expected);
    EXPECT_TRUE(second.WaitClosed(5s));
    EXPECT_TRUE(third.WaitClosed(5s));
}

TEST(ListenMode, StartFailsCleanlyWhenThePortIsTaken) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kBusyPort);
    ASSERT_EQ(inet_pton(AF_INET, kListenIp.c_str(), &a.sin_addr), 1);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    Client client(Slots(kBusyPort, 2), 1);
    ASSERT_EQ(client.LoadCode(), 0);
    i16 value = 0;
    EXPECT_EQ(client.Start(&value), EC_SOCKET_BIND);
    EXPECT_EQ(value, EADDRINUSE);
    EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_LOADED));
    close(holder);
    // Nothing was left half started: the port free again, a second start works.
    EXPECT_EQ(client.Start(), 0);
    ktest::Iec104Peer peer(AckingPeer());
    ASSERT_TRUE(Dial(peer, kBusyPort));
    EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
}

// A command thread looks connections up by address while servers keep
// taking and leaving the slot: every lookup sees an address whole, and the
// server that is up is found by its own port (the thread sanitizer run
// watches the accept task's writes against the lookups).
TEST(ListenMode, LookupsByAddressWhileServersComeAndGo) {
    Client client(Slots(kLookupPort, 1), 1);
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    SCLClientParameters *b = client.Block();
    std::atomic<bool> done{false};
    std::atomic<u32> lookups{0};
    std::thread looker([&] {
        PointAddress pa{};
        pa.u16CommonAddress = 1;
        std::snprintf(pa.ai8IPAddress, sizeof pa.ai8IPAddress, "%s", "127.0.0.1");
        while (!done) {
            pa.u16PortNumber = static_cast<u16>(40000 + lookups % 20000);
            u32 status = 0;
            i16 value = 0;
            const i16 code = eCheckClientstatus(b, &pa, &status, &value);
            EXPECT_TRUE(code == APP_ERROR_CLIENTSTATUS_FAILED || code == 0) << code;
            ++lookups;
        }
    });
    std::size_t reports = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ktest::Iec104Peer peer(AckingPeer());
        ASSERT_TRUE(Dial(peer, kLookupPort));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        auto up = NthStatus(client, ++reports);
        ASSERT_TRUE(up);
        ASSERT_EQ(up->status, 1u);
        PointAddress pa{};
        pa.u16CommonAddress = 1;
        pa.u16PortNumber = DialedPort(peer);
        std::snprintf(pa.ai8IPAddress, sizeof pa.ai8IPAddress, "%s", "127.0.0.1");
        u32 status = 0;
        i16 value = 0;
        EXPECT_EQ(eCheckClientstatus(b, &pa, &status, &value), 0) << value;
        EXPECT_EQ(status, 1u);
        peer.Close();
        auto down = NthStatus(client, ++reports);
        ASSERT_TRUE(down);
        EXPECT_EQ(down->status, 0u);
    }
    done = true;
    looker.join();
    EXPECT_GT(lookups.load(), 0u);
}

// An outstation resets its connection and dials again at once from the
// same address and source port, while its old slot is still ending (held
// in the report of its loss): it takes the other slot, and a request by its
// address goes where it is up. Once the old slot's link has ended that
// slot answers to no address; when the outstation leaves for good its
// address answers nothing, until it dials again and takes a slot.
TEST(ListenMode, AnOutstationThatDialsAgainFromTheSamePortIsReachedWhereItIsUp) {
    // The outstation dials from an address of this program's own.
    const std::string source = e2e::OwnLoopback(2);
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, holding = false, released = false;
    } hold;
    Client client(Slots(kRedialPort, 2), 1);
    // Holds the first report of a loss once armed.
    client.Rec().onStatus = [&](const StatusEvent &e) {
        if (e.status != 0) return;
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (!hold.armed || hold.released) return;
        hold.holding = true;
        hold.changed.notify_all();
        hold.changed.wait_for(lock, 20s, [&] { return hold.released; });
    };
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    SCLClientParameters *b = client.Block();
    ktest::Iec104Peer peer(AckingPeer());
    PointAddress pa{};
    pa.u16PortNumber = kRedialSource;
    pa.u16CommonAddress = 1;
    std::snprintf(pa.ai8IPAddress, sizeof pa.ai8IPAddress, "%s", source.c_str());
    // An interrogation by the outstation's address, answered on its current
    // connection; the call's result.
    auto interrogate = [&](i16 *value) {
        std::atomic<i16> code{0};
        std::thread call([&] {
            PointValue pv{};
            pv.sTime.u8Day = 1;
            pv.sTime.u8Month = 1;
            pv.sTime.u16Year = 2024;
            WriteParams wp{};
            wp.u32Qualifier = INRO3;
            PointAddress request = pa;
            request.u32TypeId = C_IC_NA_1;
            code = KalvorWrite(client.Object(), 0, &request, &pv, &wp, value);
        });
        auto f = peer.Conn().WaitFor(
            [](const ktest::Apdu &a) {
                return a.IsI() && a.asdu.size() == 10 && a.asdu[0] == C_IC_NA_1 && a.asdu[9] == INRO3;
            },
            5s);
        if (f) peer.SendI(ktest::ActCon(f->asdu));
        call.join();
        return code.load();
    };
    auto status = [&](i16 *value) {
        u32 up = 0;
        const i16 code = eCheckClientstatus(b, &pa, &up, value);
        return code == 0 ? static_cast<i16>(up) : code;
    };

    ASSERT_TRUE(peer.Dial(kRedialPort, 5s, kListenIp, source, kRedialSource));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(NthStatus(client, 1));
    i16 value = 0;
    EXPECT_EQ(interrogate(&value), 0) << value;

    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.armed = true;
    }
    auto release = [&] {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    };
    peer.Reset();
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, 5s, [&] { return hold.holding; }));
    }
    ASSERT_TRUE(peer.Dial(kRedialPort, 5s, kListenIp, source, kRedialSource));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(client.Rec().WaitFor([](Recorder &r) { return r.status.size() >= 2; }));
    EXPECT_EQ(clink::Server(b, 1).u16ServerPort, kRedialSource) << "the old slot is still ending";
    EXPECT_EQ(status(&value), 1) << value;
    EXPECT_EQ(interrogate(&value), 0) << value;

    release();
    ASSERT_TRUE(NthStatus(client, 3));
    EXPECT_EQ(client.Rec().Status()[2].status, 0u) << "the old slot's loss";
    EXPECT_EQ(status(&value), 1) << value;
    EXPECT_EQ(interrogate(&value), 0) << value;

    // Gone: its address answers nothing, not the old slots' records.
    peer.Reset();
    ASSERT_TRUE(NthStatus(client, 4));
    for (int i = 0; i < 500; ++i) {  // until its slot's link task has ended
        value = 0;
        if (status(&value) == APP_ERROR_CLIENTSTATUS_FAILED && value == APP_ERRORVALUE_INVALID_CA) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_CA);

    ASSERT_TRUE(peer.Dial(kRedialPort, 5s, kListenIp, source, kRedialSource));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(NthStatus(client, 5));
    EXPECT_EQ(status(&value), 1) << value;
    EXPECT_EQ(interrogate(&value), 0) << value;
    ASSERT_EQ(client.Stop(), 0);
}

}  // namespace
