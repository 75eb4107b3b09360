// The server's link with a scripted client over loopback: STARTDT, STOPDT
// and TESTFR answers, acknowledgements by w and t2, supervision by t3 and
// t1, faulty frames and sequence numbers, APDUs in pieces, and the debug
// and status reports.
#include <gtest/gtest.h>

#include "server/link/server_link_fixture.h"

using namespace srvlink;
using ktest::Apdu;
using ktest::Hex;

namespace {

// A TESTFR round trip: everything the client sent before it has been handled
// by the server once the confirmation is back.
bool Barrier(ktest::Iec104Peer &peer) {
    return peer.SendU(ktest::TESTFR_ACT) && peer.ExpectU(ktest::TESTFR_CON, 5s).has_value();
}

// Waits until the server reported the error in a debug record.
bool WaitError(Recorder &r, i16 code, i16 value) {
    return r.WaitFor([&](Recorder &rec) {
        for (const DebugRecord &d : rec.debug)
            if (d.u32DebugType == DEBUG_OPTION_ERROR && d.i16ErrorCode == code && d.i16ErrorValue == value) return true;
        return false;
    });
}

bool HasRecord(Recorder &r, u32 kind) {
    for (const DebugRecord &d : r.debug)
        if (d.u32DebugType == kind) return true;
    return false;
}

TEST(ServerSession, StartStopAndTestFramesAreAnsweredAndReportedOncePerChange) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));

    // TESTFR is answered before data transfer too; a TESTFR con is taken silently.
    ASSERT_TRUE(Barrier(peer));
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_CON));
    // STOPDT act while stopped is confirmed and changes nothing.
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_CON, 5s));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_TRUE(server.Rec().Statuses().empty());

    // STARTDT act: con, then "up" once; a repeated act is confirmed again.
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
    // The end of initialisation is owed once per start, for the one address.
    EXPECT_EQ(driver.EndOfInit(), std::vector<u16>{1});

    // STOPDT act: con, "down" once; the TCP connection stays.
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_CON, 5s));
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_CON, 5s));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));

    // Started again on the same connection: no second end of initialisation.
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(3));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1}));
    EXPECT_EQ(driver.EndOfInit(), std::vector<u16>{1});

    // The status record names the listener and the client.
    const StatusEvent up = server.Rec().StatusEvents().front();
    EXPECT_EQ(up.record.u16ServerPort, server.Port());
    EXPECT_EQ(std::string(up.record.ai8ServerIPAddress), ServerAddress());
    EXPECT_EQ(up.record.u16ClientPort, peer.Conn().LocalPort());
    EXPECT_STREQ(up.record.ai8ClientIPAddress, "127.0.0.1");

    // The client leaves: "down" once more, and nothing closed the link before.
    peer.Close();
    ASSERT_TRUE(server.Rec().WaitStatusCount(4));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0, 1, 0}));
    EXPECT_EQ(peer.Counters().invalid_received, 0u);
}

// Frames that end the connection: the server closes it, reports the link
// down if it was up, and takes the next client.
TEST(ServerSession, FaultyFramesCloseTheConnection) {
    struct Row {
        const char *what;
        bool start;          // data transfer first
        const char *frame;
        i16 code, value;     // the error reported (0: none checked)
    } rows[] = {
        {"STARTDT con", false, "68 04 0B 00 00 00", APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_UFRAMEFORMAT},
        {"STOPDT con", true, "68 04 23 00 00 00", APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_UFRAMEFORMAT},
        {"U frame, two functions", false, "68 04 47 00 00 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_UFRAMEFORMAT},
        {"U frame, octet 3 set", false, "68 04 07 00 01 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_UFRAMEFORMAT},
        {"U frame, no function", false, "68 04 03 00 00 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_UFRAMEFORMAT},
        {"length 0", false, "68 00", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"length 3", false, "68 03 01 00 00", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"length 254", true, "68 FE", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"length 255", true, "68 FF", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"U frame of length 5", false, "68 05 07 00 00 00 00", APP_ERROR_INVALID_FRAME,
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"S frame of length 5", true, "68 05 01 00 00 00 00", APP_ERROR_INVALID_FRAME,
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"I frame without ASDU", true, "68 04 00 00 00 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_IFRAMEFORMAT},
        {"I frame, N(S) 1 first", true, "68 0E 02 00 00 00 64 01 06 00 01 00 00 00 00 14", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_SFRAMENUMBER},
        {"I frame, N(R) beyond V(S)", true, "68 0E 00 00 02 00 64 01 06 00 01 00 00 00 00 14",
         APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_SFRAMENUMBER},
        {"I frame, bit 0 of octet 3", true, "68 0E 00 00 01 00 64 01 06 00 01 00 00 00 00 14",
         APP_ERROR_DECODE_FAILED, APP_ERRORVALUE_INVALID_IFRAMEFORMAT},
        {"S frame, N(R) beyond V(S)", true, "68 04 01 00 02 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_SFRAMENUMBER},
        {"S frame, N(R) beyond V(S), stopped", false, "68 04 01 00 02 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_SFRAMENUMBER},
        {"S frame, octet 2 set", true, "68 04 01 01 00 00", APP_ERROR_DECODE_FAILED,
         APP_ERRORVALUE_INVALID_SFRAMENUMBER},
    };
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    std::size_t reports = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ktest::Iec104Peer peer(ClientPeer());
        ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
        if (row.start) {
            ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
            reports += 1;
        }
        ASSERT_TRUE(peer.SendRaw(Hex(row.frame)));
        EXPECT_TRUE(peer.WaitClosed(5s));
        if (row.start) reports += 1;
        ASSERT_TRUE(server.Rec().WaitStatusCount(reports));
        EXPECT_TRUE(WaitError(server.Rec(), row.code, row.value));
        EXPECT_EQ(driver.Received(0), 0u);
    }
    EXPECT_EQ(server.Rec().Statuses().size(), reports);
}

TEST(ServerSession, IFramesBeforeStartAreDroppedAndAcknowledgedByWAndT2After) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.connections[0].u16WValue = 4;
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));

    // Before STARTDT an I frame is dropped: nothing decoded, V(R) stays 0.
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(driver.Received(0), 0u);
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));

    // The w-th I frame is acknowledged at once, N(R) = 4.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer.SendIWith(Interrogation(), static_cast<u16>(i), 0));
    auto s = peer.ExpectS(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nr, 4);
    ASSERT_TRUE(driver.WaitReceived(0, 4));

    // Fewer than w: acknowledged once t2 has passed.
    peer.Conn().SetSequence(4, 0);
    ASSERT_TRUE(peer.SendI(Interrogation()));
    ASSERT_TRUE(peer.SendI(Interrogation()));
    s = peer.ExpectS(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nr, 6);
    EXPECT_EQ(driver.Received(0), 6u);
    EXPECT_EQ(peer.Counters().s_received, 2u);

    // STOPDT acknowledges what came since the last S frame before its con.
    ASSERT_TRUE(peer.SendI(Interrogation()));
    ASSERT_TRUE(peer.SendU(ktest::STOPDT_ACT));
    s = peer.ExpectS(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nr, 7);
    ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_CON, 5s));
}

TEST(ServerSession, SilenceBringsTestFramesAndAnUnansweredOneClosesTheLink) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.connections[0].u16T3 = 1;
    config.connections[0].u8T1 = 1;
    config.connections[0].u8T2 = 1;
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions options = ClientPeer();
    options.auto_testfr = false;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, server.Port()));

    // t3 of silence: TESTFR act; the answer keeps the link, and the next
    // silence brings the next act.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(peer.ExpectU(ktest::TESTFR_ACT, 5s)) << round;
        ASSERT_TRUE(peer.SendU(ktest::TESTFR_CON));
    }
    // Any frame answers it too.
    ASSERT_TRUE(peer.ExpectU(ktest::TESTFR_ACT, 5s));
    ASSERT_TRUE(peer.SendIWith(Interrogation(), 0, 0));
    ASSERT_TRUE(peer.ExpectS(5s));
    // Unanswered for t1: the server closes, without reporting it as an error.
    ASSERT_TRUE(peer.ExpectU(ktest::TESTFR_ACT, 5s));
    EXPECT_TRUE(peer.WaitClosed(5s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    EXPECT_EQ(server.Rec().Statuses(), (std::vector<u32>{1, 0}));
    for (const DebugRecord &d : server.Rec().Debug()) EXPECT_NE(d.u32DebugType, u32{DEBUG_OPTION_ERROR});
}

TEST(ServerSession, FramesInPiecesAndStrayOctetsAreReadWhole) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));

    // Octets before a start octet are dropped.
    ASSERT_TRUE(peer.SendRaw(Hex("00 FF 12")));
    // One octet at a time.
    ASSERT_TRUE(peer.SendSplit(Hex("68 04 07 00 00 00"), {1, 1, 1, 1, 1, 1}, 20ms));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    const Bytes iframe = ktest::frame::I(0, 0, Interrogation());
    ASSERT_TRUE(peer.SendSplit(iframe, std::vector<size_t>(iframe.size(), 1), 5ms));
    // Two frames in one write, the second cut in the middle.
    Bytes two = ktest::frame::I(1, 0, Interrogation());
    const Bytes third = ktest::frame::I(2, 0, Interrogation());
    two.insert(two.end(), third.begin(), third.end());
    ASSERT_TRUE(peer.SendSplit(two, {iframe.size() + 5}, 50ms));
    ASSERT_TRUE(driver.WaitReceived(0, 3));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_EQ(driver.Received(0), 3u);
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
}

TEST(ServerSession, AFrameLeftHalfwayClosesTheLinkAfterT1) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    ASSERT_TRUE(peer.SendRaw(Hex("68 0E 00 00 00 00 64")));
    EXPECT_TRUE(peer.WaitClosed(10s));
    EXPECT_TRUE(WaitError(server.Rec(), APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED));
    EXPECT_EQ(driver.Received(0), 0u);
}

TEST(ServerSession, ADecoderFailureClosesTheLink) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, server.Port()));
    driver.SetDecodeResult(APP_ERROR_DECODE_FAILED);
    ASSERT_TRUE(peer.SendI(Interrogation()));
    EXPECT_TRUE(peer.WaitClosed(5s));
    EXPECT_TRUE(WaitError(server.Rec(), APP_ERROR_DECODE_FAILED, EV_INVALID_VALUE));
}

// Debug records follow the options set while the server runs; what the
// application's callbacks return never ends a connection.
TEST(ServerSession, DebugRecordsFollowTheOptionsAndCallbackResultsAreIgnored) {
    LinkDriver driver;
    Server server(LinkConfig());
    ASSERT_EQ(server.Start(), 0);
    struct Row {
        u32 options;
        bool rx, tx;
    } rows[] = {{0, false, false},
                {DEBUG_OPTION_RX, true, false},
                {DEBUG_OPTION_TX, false, true},
                {DEBUG_OPTION_RX | DEBUG_OPTION_TX | DEBUG_OPTION_ERROR, true, true}};
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(peer.Dial(server.Port(), 5s, ServerAddress()));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        u32 options = row.options;
        i16 value = 0;
        ASSERT_EQ(KalvorSetDebugOptions(server.Object(), &options, &value), 0);
        server.Rec().Clear();
        {
            // The link task may still report the last row's frame.
            std::lock_guard<std::mutex> lock(server.Rec().mutex);
            server.Rec().debugResult = -1;
        }
        ASSERT_TRUE(Barrier(peer));
        // The record of a sent frame may follow the frame's arrival.
        if (row.tx) {
            EXPECT_TRUE(server.Rec().WaitFor([](Recorder &r) { return HasRecord(r, DEBUG_OPTION_TX); }));
        }
        bool rx = false, tx = false;
        for (const DebugRecord &d : server.Rec().Debug()) {
            EXPECT_EQ(d.u16PortNumber, server.Port());
            EXPECT_EQ(std::string(d.ai8IPAddress), ServerAddress());
            if (d.u32DebugType == DEBUG_OPTION_RX) {
                rx = true;
                EXPECT_EQ(Bytes(d.au8RxData, d.au8RxData + d.u16RxCount), Hex("68 04 43 00 00 00"));
            }
            if (d.u32DebugType == DEBUG_OPTION_TX) {
                tx = true;
                EXPECT_EQ(Bytes(d.au8TxData, d.au8TxData + d.u16TxCount), Hex("68 04 83 00 00 00"));
            }
        }
        EXPECT_EQ(rx, row.rx);
        EXPECT_EQ(tx, row.tx);
    }
    {
        std::lock_guard<std::mutex> lock(server.Rec().mutex);
        server.Rec().statusResult = -1;
    }
    ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 5s));
    ASSERT_TRUE(Barrier(peer));
    EXPECT_TRUE(peer.Conn().IsOpen());
    EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
}

}  // namespace
