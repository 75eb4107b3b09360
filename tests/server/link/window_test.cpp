// I frames from the server: the k window and t1, the sequence numbers across
// the 32767 -> 0 wrap in both directions, monitor events put back when the
// client did not acknowledge them, STOPDT waiting for the acknowledgement of
// every I frame sent, and the frames as tshark reads them.
#include <gtest/gtest.h>

#include "server/link/server_link_fixture.h"
#include "support/capture.h"

using namespace srvlink;
using ktest::Hex;

namespace {

bool Barrier(ktest::Iec104Peer &peer) {
    return peer.SendU(ktest::TESTFR_ACT) && peer.ExpectU(ktest::TESTFR_CON, 5s).has_value();
}

std::vector<Bytes> Points(u32 first, std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(SinglePoint(first + static_cast<u32>(i)));
    return out;
}

// Reads I frames until n arrived; their N(S) must count up from `from`.
bool ExpectIFrames(ktest::Iec104Peer &peer, std::size_t n, u16 from) {
    for (std::size_t i = 0; i < n; ++i) {
        auto a = peer.ExpectI(5s);
        if (!a) return false;
        EXPECT_EQ(a->ns, static_cast<u16>((from + i) & 0x7FFF));
    }
    return true;
}

bool WaitError(Recorder &r, i16 code, i16 value) {
    return r.WaitFor([&](Recorder &rec) {
        for (const DebugRecord &d : rec.debug)
            if (d.u32DebugType == DEBUG_OPTION_ERROR && d.i16ErrorCode == code && d.i16ErrorValue == value) return true;
        return false;
    });
}

// The peer's session as tshark decodes it: no frame malformed or warned
// about; per frame its format, type identification and addresses.
ktest::TsharkResult DecodedSession(ktest::Iec104Peer &peer) {
    const ktest::TsharkResult check = ktest::CheckCapture(peer.Records());
    EXPECT_TRUE(check.ran) << check.errors;
    EXPECT_EQ(check.lines, 0u) << check.output;
    return ktest::CaptureFields(peer.Records(), {"iec60870_104.type", "iec60870_asdu.typeid", "iec60870_asdu.ioa"});
}

TEST(ServerWindow, AtMostKFramesWaitForAcknowledgementAndT1EndsTheWait) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.connections[0].u16KValue = 3;
    config.connections[0].u16WValue = 2;
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;  // acknowledges only when the test says so
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    driver.Send(server.Block(), 0, Points(100, 5));
    ASSERT_TRUE(ExpectIFrames(peer, 3, 0));
    // The window is full: the rest waits, and the link answers meanwhile.
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(driver.Unsent(0), 2u);
    EXPECT_EQ(peer.Counters().i_received, 3u);

    // A partial acknowledgement opens the window by as much.
    ASSERT_TRUE(peer.SendRaw(ktest::frame::S(1)));
    ASSERT_TRUE(ExpectIFrames(peer, 1, 3));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(driver.Unsent(0), 1u);
    // An I frame from the client acknowledges by its N(R) too.
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 4));
    ASSERT_TRUE(ExpectIFrames(peer, 1, 4));

    // Left unacknowledged for t1: the server closes the connection.
    EXPECT_TRUE(peer.WaitClosed(10s));
    EXPECT_TRUE(WaitError(server.Rec(), APP_ERROR_INVALID_SFRAMEFORMAT, APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED) ||
                WaitError(server.Rec(), APP_ERROR_INVALID_SFRAMEFORMAT,
                          APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED));
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
}

TEST(ServerWindow, SequenceNumbersWrapFrom32767To0InBothDirections) {
    constexpr std::size_t kFrames = 32768 + 20;
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions options = ClientPeer();
    options.k = 12;          // the client waits for the server's acknowledgements
    options.ack_after_w = 0;  // and acknowledges only as the test says
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    // Client -> server: acknowledged every w frames, and at the wrap.
    for (std::size_t i = 0; i < kFrames; ++i) ASSERT_TRUE(peer.SendI(Interrogation())) << i;
    ASSERT_TRUE(driver.WaitReceived(0, kFrames, 60s));
    ASSERT_TRUE(peer.Conn().WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == 20; }, 10s));
    EXPECT_EQ(peer.Conn().LastAckReceived(), 20);

    // Server -> client: the client acknowledges six frames behind, so that
    // across the wrap an N(R) near 32767 meets a V(S) near 0.
    driver.Send(server.Block(), 0, Points(1, kFrames));
    std::size_t got = 0;
    while (got < kFrames) {
        auto a = peer.ExpectI(10s);
        ASSERT_TRUE(a) << got;
        ASSERT_EQ(a->ns, static_cast<u16>(got & 0x7FFF));
        ++got;
        if (got % 6 == 0) {
            ASSERT_TRUE(peer.SendRaw(ktest::frame::S(static_cast<u16>((got - 6) & 0x7FFF))));
        }
    }
    ASSERT_TRUE(peer.SendRaw(ktest::frame::S(static_cast<u16>(got & 0x7FFF))));
    ASSERT_TRUE(Barrier(peer));
    const ktest::PeerCounters counters = peer.Counters();
    EXPECT_EQ(counters.sequence_errors, 0u);
    EXPECT_EQ(counters.ack_errors, 0u);
    EXPECT_EQ(counters.invalid_received, 0u);
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
    EXPECT_TRUE(peer.Conn().IsOpen());
}

// A queued single point as KalvorUpdate will queue it: cause spontaneous.
void QueuePoint(SCLServerParameters *b, u32 ioa) {
    PointAddress address{};
    address.u32TypeId = M_SP_NA_1;
    address.u32IOA = ioa;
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
}

std::vector<u32> IoasOf(const ktest::Apdu &a) {
    std::vector<u32> out;
    auto parsed = ktest::ParseAsdu(a.asdu);
    if (!parsed) return out;
    for (std::size_t at = 0; at + 4 <= parsed->objects.size(); at += 4)
        out.push_back(parsed->objects[at] | parsed->objects[at + 1] << 8 | parsed->objects[at + 2] << 16);
    return out;
}

// The next U frame from the server; the I and S frames before it are passed over.
std::optional<u8> NextU(ktest::Iec104Peer &peer) {
    auto a = peer.WaitFor([](const ktest::Apdu &f) { return f.kind == ktest::ApduKind::U; }, 5s);
    if (!a) return std::nullopt;
    return a->ufunc;
}

// Events the client did not acknowledge go again on its next connection:
// after a loss, and after a STOPDT act whose con never comes because the
// client never acknowledges (t1 closes the connection).
TEST(ServerWindow, UnacknowledgedEventsAreSentAgainOnTheNextConnection) {
    LinkDriver driver;
    driver.SendFromRing(true);
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;

    for (const bool loss : {true, false}) {
        SCOPED_TRACE(loss ? "connection lost" : "STOPDT never acknowledged");
        ktest::Iec104Peer peer(options);
        ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
        // Queued before data transfer starts, so they leave as one group.
        for (u32 ioa : {11u, 12u, 13u}) QueuePoint(b, ioa);
        ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
        auto first = peer.ExpectI(5s);
        ASSERT_TRUE(first);
        EXPECT_EQ(IoasOf(*first), (std::vector<u32>{11, 12, 13}));
        ASSERT_TRUE(Barrier(peer));
        EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);

        if (loss) {
            peer.Reset();
        } else {
            ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
            EXPECT_TRUE(peer.WaitClosed(10s));
            EXPECT_TRUE(WaitError(server.Rec(), APP_ERROR_INVALID_SFRAMEFORMAT,
                                  APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED));
            // The frame was never acknowledged, so no con ever came.
            EXPECT_FALSE(peer.ExpectU(ktest::STOPDT_CON, 0ms));
        }
        ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.status.size() % 2 == 0; }));
        ktest::Iec104Peer next(options);
        ASSERT_TRUE(DialAndStart(next, server.Port()));
        auto again = next.ExpectI(5s);
        ASSERT_TRUE(again);
        EXPECT_EQ(IoasOf(*again), (std::vector<u32>{11, 12, 13}));
        EXPECT_EQ(again->ns, 0);
        // Acknowledged now: nothing comes back a third time.
        ASSERT_TRUE(next.SendS());
        ASSERT_TRUE(Barrier(next));
        EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);
        next.Close();
        ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.status.size() % 2 == 0; }));
    }
}

// STOPDT act while I frames are unacknowledged: the server sends nothing new,
// still acknowledges what it took and answers TESTFR, drops the request of an
// I frame sent after the act (taking its N(R)), and confirms the stop once
// the last frame is acknowledged;
// what was acknowledged never comes again.
TEST(ServerWindow, AStopIsConfirmedOnceEveryFrameSentIsAcknowledged) {
    LinkDriver driver;
    driver.SendFromRing(true);
    srvcfg::Config config = LinkConfig();
    config.connections[0].u8T1 = 60;  // the test acknowledges at its own pace
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    // Two spontaneous events, one I frame each, neither acknowledged.
    for (const u32 ioa : {11u, 12u}) {
        QueuePoint(b, ioa);
        auto event = peer.ExpectI(5s);
        ASSERT_TRUE(event);
        EXPECT_EQ(IoasOf(*event), std::vector<u32>{ioa});
        EXPECT_EQ(event->ns, ioa - 11);
    }

    // What the client sent before its act is acknowledged at once.
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    auto s = peer.ExpectS(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nr, 1);
    // No con yet: TESTFR is answered, and an event queued now stays queued.
    QueuePoint(b, 13);
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::TESTFR_CON));
    // Half acknowledged: the stop waits on. An I frame sent after the act
    // is dropped as outside data transfer: not taken, V(R) left as it was;
    // its N(R) (here acknowledging nothing new) counts.
    ASSERT_TRUE(peer.SendRaw(ktest::frame::S(1)));
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 1, 1));
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::TESTFR_CON));
    EXPECT_EQ(driver.Received(0), 1u);
    EXPECT_EQ(peer.Counters().i_received, 2u);
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});

    // The last acknowledgement brings the con, and data transfer stops.
    ASSERT_TRUE(peer.SendRaw(ktest::frame::S(2)));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::STOPDT_CON));
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 1u);
    EXPECT_EQ(driver.Received(0), 1u);

    // After STARTDT only the event that waited goes out, and the request
    // dropped is taken when sent again under the same N(S).
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    auto next = peer.ExpectI(5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(IoasOf(*next), std::vector<u32>{13});
    EXPECT_EQ(next->ns, 2);
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 1, 3));
    ASSERT_TRUE(driver.WaitReceived(0, 2));
    EXPECT_EQ(driver.Taken(0), (std::vector<u16>{0, 1}));
    s = peer.ExpectS(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nr, 2);
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(peer.Counters().i_received, 3u);
    EXPECT_EQ(peer.Counters().sequence_errors, 0u);
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);
    ASSERT_TRUE(server.Rec().WaitStatusCount(3));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1}));
    peer.Close();

    // tshark reads the session cleanly and sees each event exactly once.
    const ktest::TsharkResult fields = DecodedSession(peer);
    ASSERT_TRUE(fields.ran) << fields.errors;
    for (const u32 ioa : {11u, 12u, 13u}) {
        const std::string line = "0;1;" + std::to_string(ioa) + "\n";
        std::size_t seen = 0;
        for (std::size_t at = fields.output.find(line); at != std::string::npos; at = fields.output.find(line, at + 1))
            ++seen;
        EXPECT_EQ(seen, 1u) << ioa << "\n" << fields.output;
    }
}

// The session ends while a STOPDT act waits for its con: an I frame after
// the act that the link had not yet handled (the connection is found lost on
// the TESTFR con before it) still has its N(R) taken, so the event it
// acknowledged is not sent to the next client; its request is dropped.
TEST(ServerWindow, AnAcknowledgementAfterAStopDtActCountsAtTheSessionsEnd) {
    LinkDriver driver;
    driver.SendFromRing(true);
    srvcfg::Config config = LinkConfig();
    config.connections[0].u16WValue = 1;  // a request taken is acknowledged at once
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    QueuePoint(b, 11);
    ASSERT_TRUE(peer.ExpectI(5s));

    // A request is taken and held in the decoder; meanwhile the client sends
    // a STOPDT act, a TESTFR act and a request acknowledging the event, and
    // resets.
    driver.HoldNextDecode();
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
    ASSERT_TRUE(driver.WaitDecodeHeld());
    ASSERT_TRUE(peer.ExpectS(5s));
    ASSERT_TRUE(peer.SendRaw(Segment({ktest::frame::U(ktest::STOPDT_ACT), ktest::frame::U(ktest::TESTFR_ACT),
                                      ktest::frame::I(1, 1, Interrogation())})));
    peer.Reset();
    driver.ReleaseDecode();
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(driver.Received(0), 1u);

    ktest::Iec104Peer next(options);
    ASSERT_TRUE(DialAndStart(next, server.Port()));
    ASSERT_TRUE(Barrier(next));
    EXPECT_EQ(next.Counters().i_received, 0u);
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);
}

// A frame that closes the connection still says, by an N(R) of its own
// that lies within what was sent, what the client has: that is taken before
// the close (or in the drain at the session's end, behind a request that
// closes it), so the connection's next client does not get it again. An
// N(R) beyond what was sent, or one in a control field with a reserved bit
// set, acknowledges nothing.
TEST(ServerWindow, AFrameThatClosesTheConnectionStillAcknowledgesBeforeTheClose) {
    LinkDriver driver;
    driver.SendFromRing(true);
    Server server(LinkConfig());  // k 12
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    const Bytes request = Interrogation();
    Bytes reserved = ktest::frame::I(0, 1, request);
    reserved[4] |= 1;
    Bytes window;  // k requests waiting for room, acknowledging nothing, and one more
    for (u16 ns = 0; ns <= 12; ++ns) {
        const Bytes f = ktest::frame::I(ns, ns == 12 ? 1 : 0, request);
        window.insert(window.end(), f.begin(), f.end());
    }
    const std::vector<u32> all = {11, 12, 13}, none = {};
    struct Row {
        const char *name;
        Bytes frames;       // one segment, after the client got the three events unacknowledged
        bool refuse;        // the decoder refuses the first request taken (the connection closes)
        bool noRoom;        // requests wait for room
        std::vector<u32> again;  // what the next client gets
    } rows[] = {
        {"an I frame out of sequence", ktest::frame::I(5, 1, request), false, false, none},
        {"an I frame without an ASDU", ktest::frame::I(0, 1, {}), false, false, none},
        {"out of sequence behind a request refused", Segment({ktest::frame::I(0, 0, request),
                                                               ktest::frame::I(5, 1, request)}),
         true, false, none},
        {"without an ASDU behind a request refused", Segment({ktest::frame::I(0, 0, request),
                                                              ktest::frame::I(1, 1, {})}),
         true, false, none},
        {"beyond the window of waiting requests", window, false, true, none},
        {"out of sequence, acknowledging what was never sent", ktest::frame::I(5, 2, request), false, false, all},
        {"a reserved bit set in the control field", reserved, false, false, all},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ktest::Iec104Peer peer(options);
        ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
        // Queued before data transfer starts, so they leave as one frame.
        for (const u32 ioa : all) QueuePoint(b, ioa);
        ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
        auto sent = peer.ExpectI(5s);
        ASSERT_TRUE(sent);
        EXPECT_EQ(IoasOf(*sent), all);
        ASSERT_TRUE(Barrier(peer));
        driver.SetDecodeResult(row.refuse ? APP_ERROR_INVALID_FRAME : 0);
        driver.SetRoom(b, 0, !row.noRoom);
        ASSERT_TRUE(peer.SendRaw(row.frames));
        EXPECT_TRUE(peer.WaitClosed(5s));
        ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.status.size() % 2 == 0; }));
        driver.SetDecodeResult(0);
        driver.SetRoom(b, 0, true);

        ktest::Iec104Peer next(options);
        ASSERT_TRUE(DialAndStart(next, server.Port()));
        // What comes before the con of a TESTFR act sent now.
        ASSERT_TRUE(next.SendU(ktest::TESTFR_ACT));
        std::vector<u32> again;
        for (;;) {
            const auto a = next.ReadApdu(5s);
            ASSERT_TRUE(a);
            if (a->IsU(ktest::TESTFR_CON)) break;
            if (a->IsI())
                for (const u32 ioa : IoasOf(*a)) again.push_back(ioa);
        }
        EXPECT_EQ(again, row.again);
        ASSERT_TRUE(next.SendS());
        ASSERT_TRUE(Barrier(next));
        EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0u);
        next.Close();
        ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.status.size() % 2 == 0; }));
    }
}

// A repeated STOPDT act while the stop waits is answered by the one con to
// come; a STARTDT act withdraws the waiting stop and data flows on.
TEST(ServerWindow, AStartDtActWithdrawsAWaitingStop) {
    LinkDriver driver;
    driver.SendFromRing(true);
    srvcfg::Config config = LinkConfig();
    config.connections[0].u8T1 = 60;
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    SCLServerParameters *b = server.Block();
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    QueuePoint(b, 11);
    ASSERT_TRUE(peer.ExpectI(5s));

    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::STARTDT_CON));
    // Acknowledged now: no con follows, and the next event goes out.
    ASSERT_TRUE(peer.SendRaw(ktest::frame::S(1)));
    QueuePoint(b, 12);
    auto next = peer.ExpectI(5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(IoasOf(*next), std::vector<u32>{12});
    ASSERT_TRUE(peer.SendS());
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::TESTFR_CON));
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});

    // The stop asked for again, with nothing unacknowledged: con at once.
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    EXPECT_EQ(NextU(peer), std::optional<u8>(ktest::STOPDT_CON));
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
}

// A session with I, S and U frames in both directions, decoded by tshark.
TEST(ServerWindow, ASessionDecodesCleanlyInTshark) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    driver.Send(server.Block(), 0, Points(200, 10));
    ASSERT_TRUE(ExpectIFrames(peer, 10, 0));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(peer.SendI(Interrogation()));
    ASSERT_TRUE(peer.ExpectS(5s));
    ASSERT_TRUE(Barrier(peer));
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_CON, 5s));
    peer.Close();

    const ktest::TsharkResult fields = DecodedSession(peer);
    ASSERT_TRUE(fields.ran) << fields.errors;
    // The ten single points went out with their addresses.
    for (u32 ioa = 200; ioa < 210; ++ioa) EXPECT_NE(fields.output.find(";1;" + std::to_string(ioa)), std::string::npos) << ioa;
}

}  // namespace
