// Requests that find no room for their answers wait, seen by a scripted
// client over loopback: the server neither takes nor acknowledges them (its
// N(R) counts only what it took) while it reads on, answers TESTFR, takes
// the N(R) of every frame at once and checks each N(S) after the waiting
// ones; they are taken in order once room comes, unless a STOPDT act came
// first; and when the session ends while they wait, the acknowledgements
// behind them still count.
#include <gtest/gtest.h>

#include <sstream>

#include "server/link/server_link_fixture.h"
#include "support/capture.h"
#include "support/tshark_check.h"

using namespace srvlink;

namespace {

// Reads up to the TESTFR con of a round trip: every frame the client sent
// before it has been read by the server. The frames passed over are
// returned.
std::vector<ktest::Apdu> Barrier(ktest::Iec104Peer &peer) {
    std::vector<ktest::Apdu> before;
    if (!peer.SendU(ktest::TESTFR_ACT)) return before;
    for (;;) {
        std::optional<ktest::Apdu> a = peer.ReadApdu(5s);
        EXPECT_TRUE(a) << "no TESTFR con";
        if (!a || a->IsU(ktest::TESTFR_CON)) return before;
        before.push_back(*a);
    }
}

bool WaitError(Recorder &r, i16 code, i16 value) {
    return r.WaitFor([&](Recorder &rec) {
        for (const DebugRecord &d : rec.debug)
            if (d.u32DebugType == DEBUG_OPTION_ERROR && d.i16ErrorCode == code && d.i16ErrorValue == value) return true;
        return false;
    });
}

std::vector<Bytes> Points(u32 first, std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(SinglePoint(first + static_cast<u32>(i)));
    return out;
}

// Reads n I frames; each must carry the N(R) given.
void ExpectIFrames(ktest::Iec104Peer &peer, std::size_t n, u16 nr) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<ktest::Apdu> a = peer.ExpectI(5s);
        ASSERT_TRUE(a) << i;
        EXPECT_EQ(a->nr, nr) << i;
    }
}

TEST(ServerDeferredRequests, RequestsWithoutRoomWaitUnacknowledgedWhileTheLinkGoesOn) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.connections[0].u8T1 = 60;  // the client acknowledges at the test's pace
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    driver.SetRoom(b, 0, false);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer.SendI(Interrogation()));
    // Read and answered around, but neither taken nor acknowledged.
    EXPECT_TRUE(Barrier(peer).empty());
    EXPECT_EQ(driver.Received(0), 0u);
    // The server's own frames say so too: N(R) 0. They fill its window, and
    // an S frame behind the waiting requests opens it again.
    driver.Send(b, 0, Points(100, 14));
    ExpectIFrames(peer, 12, 0);
    EXPECT_TRUE(Barrier(peer).empty());
    ASSERT_TRUE(peer.SendS());
    ExpectIFrames(peer, 2, 0);
    // So does a request's N(R), and its N(S) follows the waiting ones.
    ASSERT_TRUE(peer.SendI(Interrogation()));
    driver.Send(b, 0, Points(200, 12));
    ExpectIFrames(peer, 12, 0);
    EXPECT_EQ(driver.Received(0), 0u);
    EXPECT_EQ(peer.Counters().sequence_errors, 0u);

    // Room: all eleven are taken in their order, and only then acknowledged
    // (by w, then by t2).
    driver.SetRoom(b, 0, true);
    ASSERT_TRUE(driver.WaitReceived(0, 11));
    EXPECT_EQ(driver.Taken(0), (std::vector<u16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(peer.Conn().WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == 11; }, 5s));
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
    EXPECT_TRUE(server.Rec().Debug().empty());
    peer.Close();

    // tshark reads the session cleanly, and every N(R) the server sent: 0 in
    // its 26 I frames, then the S frames of the eleven taken.
    const ktest::TsharkResult check = ktest::CheckCapture(peer.Records());
    ASSERT_TRUE(check.ran) << check.errors;
    EXPECT_EQ(check.lines, 0u) << check.output;
    const ktest::TsharkResult fields = ktest::CaptureFields(peer.Records(), {"tcp.srcport", "iec60870_104.rx"});
    ASSERT_TRUE(fields.ran) << fields.errors;
    std::vector<std::string> sent;
    std::istringstream lines(fields.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(';');
        if (at == std::string::npos || line.substr(0, at) != std::to_string(server.Port())) continue;
        for (const std::string &nr : kalvor_test::TsharkSplit(line.substr(at + 1)))
            if (!nr.empty()) sent.push_back(nr);
    }
    std::vector<std::string> expected(26, "0");
    expected.push_back("8");
    expected.push_back("11");
    EXPECT_EQ(sent, expected) << fields.output;
}

// Requests still waiting for room when a STOPDT act comes are never taken:
// the stop waits only for the server's own frames to be acknowledged, then
// the waiting requests are acknowledged (so the numbers stay in step) and
// the con follows; room coming later takes none, and after a STARTDT the
// next request is taken in turn. A STARTDT act that withdraws the stop
// while it waits leaves them to be taken as room comes.
TEST(ServerDeferredRequests, RequestsWaitingWhenAStopDtActComesAreNeverTaken) {
    for (const bool withdrawn : {false, true}) {
        SCOPED_TRACE(withdrawn ? "withdrawn by STARTDT act" : "stop");
        LinkDriver driver;
        srvcfg::Config config = LinkConfig();
        config.connections[0].u8T1 = 60;  // the client acknowledges at the test's pace
        Server server(config);
        ASSERT_EQ(server.Start(), 0);
        SCLServerParameters *b = server.Block();
        ktest::PeerOptions options = ClientPeer();
        options.ack_after_w = 0;
        options.ack_in_i = false;
        ktest::Iec104Peer peer(options);
        ASSERT_TRUE(DialAndStart(peer, server.Port()));
        // A frame of the server's the client has not acknowledged: the stop
        // waits for it.
        driver.Send(b, 0, Points(100, 1));
        ASSERT_TRUE(peer.ExpectI(5s));

        driver.SetRoom(b, 0, false);
        ASSERT_TRUE(peer.SendI(Interrogation()));
        ASSERT_TRUE(peer.SendI(Interrogation()));
        ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
        ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
        if (withdrawn) {
            ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
        }
        EXPECT_TRUE(Barrier(peer).empty());
        EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});

        if (withdrawn) {
            // Data transfer goes on: room takes the requests, and the
            // server's frames still go out.
            driver.SetRoom(b, 0, true);
            ASSERT_TRUE(driver.WaitReceived(0, 2));
            ASSERT_TRUE(peer.SendS());
            driver.Send(b, 0, Points(101, 1));
            ASSERT_TRUE(peer.ExpectI(5s));
            for (const ktest::Apdu &a : Barrier(peer)) EXPECT_FALSE(a.IsU(ktest::STOPDT_CON));
            EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
            continue;
        }
        // The last acknowledgement: the waiting requests are acknowledged,
        // never taken, and one con answers the two acts.
        ASSERT_TRUE(peer.SendS());
        const std::optional<ktest::Apdu> ack = peer.ReadApdu(5s);
        ASSERT_TRUE(ack);
        EXPECT_TRUE(ack->IsS() && ack->nr == 2) << ack->Describe();
        const std::optional<ktest::Apdu> con = peer.ReadApdu(5s);
        ASSERT_TRUE(con);
        EXPECT_TRUE(con->IsU(ktest::STOPDT_CON)) << con->Describe();
        ASSERT_TRUE(server.Rec().WaitStatusCount(2));
        EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
        driver.SetRoom(b, 0, true);
        EXPECT_TRUE(Barrier(peer).empty());
        EXPECT_EQ(driver.Received(0), 0u);

        // Started again, the next request follows them in turn.
        ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
        ASSERT_TRUE(peer.SendI(Interrogation()));
        ASSERT_TRUE(driver.WaitReceived(0, 1));
        EXPECT_EQ(driver.Taken(0), std::vector<u16>{2});
        EXPECT_EQ(peer.Counters().sequence_errors, 0u);
        EXPECT_TRUE(server.Rec().Debug().empty());
    }
}

// While requests wait, an N(S) that does not follow them, or one request
// more than the window of k holds, ends the connection with the error
// reported.
TEST(ServerDeferredRequests, FramesOutsideTheWindowWhileRequestsWaitEndTheConnection) {
    struct Row {
        const char *what;
        u16 waiting;  // requests sent in turn
        bool repeat;  // then one whose N(S) repeats the first waiting one's
    } rows[] = {{"an N(S) that leaves out the waiting requests", 3, true}, {"one more than k", 13, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LinkDriver driver;
        Server server(LinkConfig());
        ASSERT_EQ(server.Start(), 0);
        ktest::Iec104Peer peer(ClientPeer());
        ASSERT_TRUE(DialAndStart(peer, server.Port()));
        driver.SetRoom(server.Block(), 0, false);
        for (u16 i = 0; i < row.waiting; ++i) ASSERT_TRUE(peer.SendI(Interrogation()));
        if (row.repeat) {
            ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
        }
        EXPECT_TRUE(peer.WaitClosed(5s));
        EXPECT_TRUE(WaitError(server.Rec(), APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER));
        EXPECT_EQ(driver.Received(0), 0u);
        ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    }
}

// The session ends while a request waits: a frame behind it that the link
// had not yet handled (here the connection is found lost on the TESTFR con
// before it) still has its N(R) taken, its N(S) counted after the waiting
// request, so the event it acknowledged is not sent to the next client.
TEST(ServerDeferredRequests, AnAcknowledgementBehindAWaitingRequestCountsAtTheSessionsEnd) {
    LinkDriver driver;
    driver.SendFromRing(true);
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
    PointAddress address{};
    address.u32TypeId = M_SP_NA_1;
    address.u32IOA = 11;
    address.u16CommonAddress = 1;
    u8 on = 1;
    PointValue value{};
    value.u32DataType = 1;
    value.u32DataSize = 1;
    value.pvValue = &on;
    i16 error = 0;
    ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_POINT, 0, SERVER_RING_DATA, 3, &address, &value, nullptr, 0, 0, 1,
                                &error),
              0);
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(peer.ExpectI(5s));

    // A request is taken and held in the decoder; meanwhile the room goes,
    // and the client sends a request that will wait, a TESTFR act and a
    // request acknowledging the event, and resets.
    driver.HoldNextDecode();
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
    ASSERT_TRUE(driver.WaitDecodeHeld());
    driver.SetRoom(b, 0, false);
    ASSERT_TRUE(peer.SendRaw(Segment({ktest::frame::I(1, 0, Interrogation()), ktest::frame::U(ktest::TESTFR_ACT),
                                      ktest::frame::I(2, 1, Interrogation())})));
    peer.Reset();
    driver.ReleaseDecode();
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(driver.Received(0), 1u);

    driver.SetRoom(b, 0, true);
    ktest::Iec104Peer next(options);
    ASSERT_TRUE(DialAndStart(next, server.Port()));
    EXPECT_TRUE(Barrier(next).empty());
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);
}

}  // namespace
