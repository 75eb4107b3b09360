// Automatic requests of the client over loopback against the scripted peer:
// the start-up requests of a new link, periodic intervals on a hand-moved
// clock, their order, and what holds them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "client/link/link_access.h"
#include "periodic_fixture.h"
#include "support/asdu_builder.h"
#include "support/capture.h"

using namespace ptest;
namespace tid = ktest::tid;

namespace {

constexpr auto kNothing = 300ms;  // how long "nothing more is sent" is watched

// An automatic request as the peer received it.
struct Request {
    u8 type;
    u8 element;  // QOI or QCC; 0 for the clock synchronisation

    bool operator==(const Request &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Request &r) {
    return os << "{type " << int(r.type) << ", element " << int(r.element) << "}";
}

const Request kClockSync{tid::C_CS_NA_1, 0};
Request Interrogation(u8 qoi) { return {tid::C_IC_NA_1, qoi}; }
Request CounterInterrogation(u8 qcc) { return {tid::C_CI_NA_1, qcc}; }

// Reads the next I-frame and checks the parts every automatic request shares.
std::optional<Request> NextRequest(ktest::Iec104Peer &peer, int cotSize = 2, u16 ca = 1, u8 originator = 0,
                                   std::chrono::milliseconds timeout = 5000ms) {
    auto apdu = peer.ExpectI(timeout);
    if (!apdu) return std::nullopt;
    auto asdu = ktest::ParseAsdu(apdu->asdu, cotSize);
    EXPECT_TRUE(asdu.has_value());
    if (!asdu) return std::nullopt;
    EXPECT_EQ(asdu->cause, ktest::cot::ACT);
    EXPECT_FALSE(asdu->negative);
    EXPECT_FALSE(asdu->sq);
    EXPECT_EQ(asdu->count, 1);
    EXPECT_EQ(asdu->ca, ca);
    EXPECT_EQ(asdu->originator, cotSize == 2 ? originator : 0);
    EXPECT_EQ(asdu->ioa.value_or(~0u), 0u);
    const std::size_t elements = asdu->type == tid::C_CS_NA_1 ? 7 : 1;
    EXPECT_EQ(asdu->elements.size(), elements) << ktest::ToHex(apdu->asdu);
    if (asdu->elements.size() != elements) return std::nullopt;
    return Request{asdu->type, asdu->type == tid::C_CS_NA_1 ? u8{0} : asdu->elements[0]};
}

std::vector<Request> NextRequests(ktest::Iec104Peer &peer, std::size_t count) {
    std::vector<Request> got;
    for (std::size_t i = 0; i < count; ++i) {
        auto r = NextRequest(peer);
        if (!r) break;
        got.push_back(*r);
    }
    return got;
}

bool NothingMore(ktest::Iec104Peer &peer) { return !peer.ExpectI(kNothing).has_value(); }

// A started client with one connection to a peer that has accepted it and
// answered STARTDT.
struct Linked {
    ktest::Iec104Peer peer;
    std::optional<Client> client;

    explicit Linked(ClientServerSettings settings, ktest::PeerOptions options = AckingPeer(), u16 id = 1)
        : peer(options) {
        EXPECT_TRUE(peer.Listen());
        settings.u16PortNumber = peer.Port();
        client.emplace(std::vector<ClientServerSettings>{settings}, 0, id);
        EXPECT_EQ(client->LoadCode(), 0);
        EXPECT_EQ(client->Start(), 0);
        EXPECT_TRUE(peer.Accept(5s));
        EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    }
    KalvorDataLink &Link() { return clink::Link(client->Block(), 0); }
};

// The three requests every new link sends first.
const std::vector<Request> kStartUp = {kClockSync, Interrogation(20), CounterInterrogation(5)};

TEST(PeriodicRequests, StartUpRequestsInOrderToTheirCommonAddress) {
    struct Row {
        const char *name;
        u32 cotSize;
        std::vector<u16> addresses;
        u16 expectedCa;
    };
    const Row rows[] = {
        {"one address, two-octet cause", COT_TWO_BYTE, {7}, 7},
        {"one address, one-octet cause", COT_ONE_BYTE, {7}, 7},
        {"two addresses: the global address", COT_TWO_BYTE, {7, 8}, 65535},
        {"five addresses: the global address", COT_TWO_BYTE, {1, 2, 3, 4, 5}, 65535},
    };
    u16 id = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ClientServerSettings s = Connection(0);
        s.u32COTSize = row.cotSize;
        s.u8OriginatorAddress = 9;
        s.u8CommonAddressCount = static_cast<u8>(row.addresses.size());
        for (std::size_t i = 0; i < row.addresses.size(); ++i) s.au16CommonAddress[i] = row.addresses[i];
        const std::time_t before = std::time(nullptr);
        Linked t(s, AckingPeer(), id++);
        std::vector<Request> got;
        for (int i = 0; i < 3; ++i) {
            auto apdu = t.peer.ExpectI(5s);
            ASSERT_TRUE(apdu);
            auto asdu = ktest::ParseAsdu(apdu->asdu, static_cast<int>(row.cotSize));
            ASSERT_TRUE(asdu);
            EXPECT_EQ(asdu->ca, row.expectedCa);
            EXPECT_EQ(asdu->cause, ktest::cot::ACT);
            EXPECT_EQ(asdu->originator, row.cotSize == COT_TWO_BYTE ? 9 : 0);
            EXPECT_EQ(asdu->ioa.value_or(~0u), 0u);
            ASSERT_FALSE(asdu->elements.empty());
            got.push_back({asdu->type, asdu->type == tid::C_CS_NA_1 ? u8{0} : asdu->elements[0]});
            if (asdu->type != tid::C_CS_NA_1) continue;
            // The current time (UTC by the configuration), without day of
            // week, invalid or summer bits.
            auto time = ktest::DecodeCp56(asdu->elements.data(), asdu->elements.size());
            ASSERT_TRUE(time);
            EXPECT_FALSE(time->invalid);
            EXPECT_FALSE(time->summer);
            EXPECT_EQ(time->weekday, 0);
            std::tm tm{};
            tm.tm_year = 100 + time->year;
            tm.tm_mon = time->month - 1;
            tm.tm_mday = time->day;
            tm.tm_hour = time->hour;
            tm.tm_min = time->minute;
            tm.tm_sec = time->milliseconds / 1000;
            const std::time_t sent = timegm(&tm);
            EXPECT_GE(sent, before - 1);
            EXPECT_LE(sent, std::time(nullptr) + 1);
        }
        EXPECT_EQ(got, kStartUp);
        EXPECT_TRUE(NothingMore(t.peer));
        if (&row == &rows[0]) {  // an independent decoder reads them as sent
            const auto check = ktest::CheckCapture(t.peer.Records());
            ASSERT_TRUE(check.ran) << check.errors;
            EXPECT_EQ(check.lines, 0u) << check.output;
        }
    }
}

TEST(PeriodicRequests, DueRequestsLeaveInPriorityOrderOnePerKind) {
    ManualClock clock(0xFFFFF000u);  // the intervals run across the tick count's wrap
    ClientServerSettings s = Connection(0);
    // Groups 1 and 16, the counter interrogation, counter groups 1 and 4 and
    // the clock synchronisation every 10 s.
    for (u32 i : {1u, 16u, 17u, 18u, 21u, 22u}) s.au32PeriodicRequest[i] = 10;
    s.au32PeriodicRequest[PERIODIC_STATION_INTERROGATION] = 20;
    Linked t(s);
    EXPECT_EQ(NextRequests(t.peer, 3), kStartUp);
    EXPECT_TRUE(NothingMore(t.peer));

    clock.Advance(9999);
    t.client->WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(t.peer)) << "due one millisecond later";
    clock.Advance(1);
    t.client->WakeDataBaseTask();
    // QOI 21 and 36 for groups 1 and 16; QCC 5 (general), 1 and 4 for the
    // counter interrogation and counter groups 1 and 4.
    const std::vector<Request> tenSeconds = {kClockSync, Interrogation(21), Interrogation(36),
                                             CounterInterrogation(5), CounterInterrogation(1),
                                             CounterInterrogation(4)};
    EXPECT_EQ(NextRequests(t.peer, tenSeconds.size()), tenSeconds);
    EXPECT_TRUE(NothingMore(t.peer));

    // Twenty seconds after the start the station interrogation joins them.
    clock.Advance(10000);
    t.client->WakeDataBaseTask();
    std::vector<Request> twentySeconds = tenSeconds;
    twentySeconds.insert(twentySeconds.begin() + 1, Interrogation(20));
    EXPECT_EQ(NextRequests(t.peer, twentySeconds.size()), twentySeconds);
    EXPECT_TRUE(NothingMore(t.peer));
}

TEST(PeriodicRequests, GroupIntervalRunsOnlyWhileTheLinkIsUp) {
    ManualClock clock(0x7FFFF000u);
    ClientServerSettings s = Connection(0);
    s.au32PeriodicRequest[PERIODIC_GROUP1_INTERROGATION + 2] = 10;  // group 3
    ktest::PeerOptions options = AckingPeer();
    options.auto_startdt = false;
    Linked t(s, options);

    // STARTDT act unanswered: the link is not up, nothing is sent.
    clock.Advance(15000);
    t.client->WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(t.peer));

    // Up: the start-up requests, and group 3, which fell due meanwhile (it
    // joins them as soon as the database task has seen the link come up).
    ASSERT_TRUE(t.peer.SendU(ktest::STARTDT_CON));
    std::vector<Request> got = NextRequests(t.peer, 4);
    EXPECT_EQ(std::count(got.begin(), got.end(), Interrogation(23)), 1);
    std::erase(got, Interrogation(23));
    EXPECT_EQ(got, kStartUp);
    EXPECT_TRUE(NothingMore(t.peer));

    // The next one ten seconds after it went.
    clock.Advance(9999);
    t.client->WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(t.peer));
    clock.Advance(1);
    t.client->WakeDataBaseTask();
    EXPECT_EQ(NextRequest(t.peer), Interrogation(23));
    EXPECT_TRUE(NothingMore(t.peer));

    // Down after STOPDT con: nothing, however long.
    ASSERT_TRUE(t.peer.SendU(ktest::STOPDT_CON));
    ASSERT_TRUE(t.client->Rec().WaitFor([](Recorder &r) { return r.status.size() >= 2; }));
    for (int i = 0; i < 3; ++i) {
        clock.Advance(10000);
        t.client->WakeDataBaseTask();
    }
    EXPECT_TRUE(NothingMore(t.peer));
}

// Switches the connection's mode on a running client.
i16 ChangeMode(Linked &t, u32 mode) {
    PointAddress pa{};
    pa.u16PortNumber = t.peer.Port();
    pa.u16CommonAddress = 1;
    std::snprintf(pa.ai8IPAddress, sizeof pa.ai8IPAddress, "%s", "127.0.0.1");
    i16 value = 0;
    return eChangeClientstate(t.client->Block(), &pa, mode, &value);
}

// The outstation answers STARTDT only after every period fell due, and
// later data transfer is stopped and started again, each time after the
// periods fell due again: each start sends its clock synchronisation,
// station and counter interrogation once, which count as the periodic
// ones, and the periods run from them.
TEST(PeriodicRequests, EachStartOfDataTransferSendsEachKindOnce) {
    ManualClock clock(0x10000);
    ClientServerSettings s = Connection(0);
    s.au32PeriodicRequest[PERIODIC_STATION_INTERROGATION] = 10;
    s.au32PeriodicRequest[PERIODIC_COUNTER_INTERROGATION] = 10;
    s.au32PeriodicRequest[PERIODIC_CLOCK_SYNCHRONISATION] = 10;
    ktest::PeerOptions options = AckingPeer();
    options.auto_startdt = false;
    Linked t(s, options);
    clock.Advance(15000);
    t.client->WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(t.peer));

    for (int start = 0; start < 6; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(t.peer.SendU(ktest::STARTDT_CON));
        EXPECT_EQ(NextRequests(t.peer, 3), kStartUp);
        EXPECT_TRUE(NothingMore(t.peer));
        t.client->WakeDataBaseTask();
        EXPECT_TRUE(NothingMore(t.peer)) << "what fell due before the start went with it";
        if (start == 0) {
            // The next ones ten seconds after the start-up requests.
            clock.Advance(9999);
            t.client->WakeDataBaseTask();
            EXPECT_TRUE(NothingMore(t.peer));
            clock.Advance(1);
            t.client->WakeDataBaseTask();
            EXPECT_EQ(NextRequests(t.peer, 3), kStartUp);
            EXPECT_TRUE(NothingMore(t.peer));
        }
        EXPECT_EQ(ChangeMode(t, TEST_MODE), 0);
        ASSERT_TRUE(t.peer.ExpectU(ktest::STOPDT_ACT, 5s));
        ASSERT_TRUE(t.client->Rec().WaitFor(
            [&](Recorder &r) { return !r.status.empty() && r.status.back().status == 0; }));
        clock.Advance(15000);
        t.client->WakeDataBaseTask();
        EXPECT_EQ(ChangeMode(t, DATA_MODE), 0);
        ASSERT_TRUE(t.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    }
}

TEST(PeriodicRequests, HeldBackWhileACommandWaitsOrTheWindowIsFull) {
    ManualClock clock(1000);
    ClientServerSettings s = Connection(0);
    s.u16KValue = 3;
    s.au32PeriodicRequest[PERIODIC_STATION_INTERROGATION] = 10;
    s.au32PeriodicRequest[PERIODIC_CLOCK_SYNCHRONISATION] = 10;
    ktest::PeerOptions options;
    options.ack_after_w = 0;  // the test acknowledges by hand
    Linked t(s, options);
    // The start-up requests take the whole window of k = 3.
    EXPECT_EQ(NextRequests(t.peer, 3), kStartUp);
    clock.Advance(10000);
    t.client->WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(t.peer)) << "no credit left";

    // Credit back, but a command is waiting for its answer.
    t.Link().u8CommandPending.store(1);
    ASSERT_TRUE(t.peer.SendS());
    EXPECT_TRUE(NothingMore(t.peer)) << "held back while a command waits";

    // The command's wait ends: everything that is due goes, clock first.
    t.Link().u8CommandPending.store(0);
    eClientLinkWake(t.client->Block(), 0);
    EXPECT_EQ(NextRequests(t.peer, 2), (std::vector<Request>{kClockSync, Interrogation(20)}));
    EXPECT_TRUE(NothingMore(t.peer));
}

}  // namespace
