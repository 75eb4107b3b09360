// The transmit scheduler over loopback: grouping (61 events -> 60 + 1, a
// new cause starts a new ASDU), sequences, time tags by cause, ring 0 ahead
// of ring 1, the k window, the link's clock-invalid mark; and the end of
// initialisation with its cause from the reset markers, within the window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/codec_support.h"
#include "server/data/event_ring.h"
#include "server/data/reset_marker.h"
#include "transmit_fixture.h"

namespace {

using namespace srvtx;
using codec_test::ToHex;
using ktest::Hex;

// One point event put straight into a ring, as the command handlers and the
// timer task queue them.
void Queue(srvlink::Server &server, u8 ring, u8 cause, u32 type, u32 ioa, u32 raw = 1, u16 ca = 1) {
    PointAddress a{};
    a.u32TypeId = type;
    a.u32IOA = ioa;
    PointValue v{};
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(type);
    v.u32DataType = info->u8DataType;
    v.u32DataSize = info->u8DataSize;
    v.pvValue = &raw;
    v.sTime = Sunday();
    i16 value = 0;
    ASSERT_EQ(eServerQueueEvent(server.Block(), SERVER_SOURCE_POINT, 0, ring, cause, &a, &v, nullptr, 0, 0, ca, &value),
              0);
}

std::vector<u32> Addresses(const Bytes &asdu) {
    // Two-octet cause, SQ = 0, single points: 6 octets of identifier, then
    // 4 per object.
    std::vector<u32> out;
    for (std::size_t at = 6; at + 4 <= asdu.size(); at += 4)
        out.push_back(asdu[at] | (asdu[at + 1] << 8) | (asdu[at + 2] << 16));
    return out;
}

std::vector<u32> Range(u32 first, u32 n) {
    std::vector<u32> v;
    for (u32 i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

class TransmitSchedule : public InOwnDirectory {
protected:
    // Starts the server and a client that starts data transfer; the end of
    // initialisation of address 1 is read off.
    void Begin(srvcfg::Config config, u32 options = 0, ktest::PeerOptions peerOptions = srvlink::ClientPeer()) {
        server_ = std::make_unique<srvlink::Server>(std::move(config), 1, options);
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        ASSERT_EQ(server_->Start(), 0);
        peer_ = std::make_unique<ktest::Iec104Peer>(peerOptions);
    }
    void Connect() {
        ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
        ASSERT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(1, 0)));
    }
    // Nothing more arrives: a TESTFR round trip passes with no I frame before it.
    void ExpectQuiet() {
        ASSERT_TRUE(peer_->SendU(ktest::TESTFR_ACT));
        const std::optional<ktest::Apdu> next = peer_->ReadApdu(5s);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->IsU(ktest::TESTFR_CON)) << next->Describe();
    }
    std::unique_ptr<srvlink::Server> server_;
    std::unique_ptr<ktest::Iec104Peer> peer_;
};

TEST_F(TransmitSchedule, SixtyOneSinglePointsGoAsSixtyAndOne) {
    Begin(Points({srvcfg::Entry(M_SP_NA_1, 100, 70)}));
    std::vector<Pt> points;
    for (u32 i = 0; i < 61; ++i) points.push_back({M_SP_NA_1, 100 + i, 1});
    i16 value = 0;
    // Queued before data transfer starts, so they wait together.
    ASSERT_EQ(Update(server_->Object(), points, &value), 0);
    Connect();
    const Bytes first = NextAsdu(*peer_);
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(first[1], 60);
    EXPECT_EQ(Addresses(first), Range(100, 60));
    const Bytes second = NextAsdu(*peer_);
    ASSERT_GE(second.size(), 6u);
    EXPECT_EQ(second[1], 1);
    EXPECT_EQ(Addresses(second), Range(160, 1));
    ExpectQuiet();
}

TEST_F(TransmitSchedule, GroupsEndAtANewCauseTypeOrAddressAndSequencesNeedConsecutiveAddresses) {
    Begin(Points({srvcfg::Entry(M_SP_NA_1, 100, 10), srvcfg::Entry(M_SP_NA_1, 100, 10, 2)}, {1, 2}), 1);
    Queue(*server_, SERVER_RING_DATA, COT_SPONTANEOUS, M_SP_NA_1, 100);
    Queue(*server_, SERVER_RING_DATA, COT_SPONTANEOUS, M_SP_NA_1, 101);
    Queue(*server_, SERVER_RING_DATA, COT_SPONTANEOUS, M_SP_NA_1, 102);
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_SP_NA_1, 103);
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_SP_NA_1, 105);
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_SP_NA_1, 106, 1, 2);
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_DP_NA_1, 107, 2, 2);
    ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
    EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(1, 0)));
    EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(2, 0)));
    const char *expected[] = {
        "01 83 03 00 01 00  64 00 00 01 01 01",        // 100..102 as a sequence
        "01 02 14 00 01 00  67 00 00 01  69 00 00 01", // 103 and 105: not consecutive
        "01 01 14 00 02 00  6A 00 00 01",              // another common address
        "03 01 14 00 02 00  6B 00 00 02",              // another type
    };
    for (const char *hex : expected) EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(Hex(hex)));
    ExpectQuiet();
}

TEST_F(TransmitSchedule, TimeTagsGoOnlyWithPeriodicAndSpontaneousData) {
    Begin(Points({srvcfg::Entry(M_SP_TB_1, 100, 4), srvcfg::Entry(M_IT_TB_1, 200), srvcfg::Entry(M_EP_TD_1, 300)}));
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_SP_TB_1, 100);
    Queue(*server_, SERVER_RING_DATA, COT_SPONTANEOUS, M_SP_TB_1, 101);
    Queue(*server_, SERVER_RING_DATA, COT_PERIODIC, M_SP_TB_1, 102);
    Queue(*server_, SERVER_RING_DATA, COT_BACKGROUND, M_SP_TB_1, 103);
    Queue(*server_, SERVER_RING_DATA, REQCOGEN, M_IT_TB_1, 200, 9);
    Queue(*server_, SERVER_RING_DATA, INROGEN, M_EP_TD_1, 300, 2);
    Connect();
    const char *expected[] = {
        "01 01 14 00 01 00  64 00 00 01",
        "1E 01 03 00 01 00  65 00 00 01  52 1C 05 8E E3 03 18",
        "1E 01 01 00 01 00  66 00 00 01  52 1C 05 8E E3 03 18",
        "01 01 02 00 01 00  67 00 00 01",
        "0F 01 25 00 01 00  C8 00 00 09 00 00 00 00",
        "26 01 14 00 01 00  2C 01 00 02 00 00  52 1C 05 8E E3 03 18",  // protection events keep theirs
    };
    for (const char *hex : expected) EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(Hex(hex)));
    // With the clock-synchronisation watchdog expired every tag carries IV.
    server_->Link().u8ClockInvalid.store(1);
    Queue(*server_, SERVER_RING_DATA, COT_SPONTANEOUS, M_SP_TB_1, 100);
    EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(Hex("1E 01 03 00 01 00  64 00 00 01  52 1C 85 8E E3 03 18")));
}

TEST_F(TransmitSchedule, AFullWindowHoldsDataAndAnswersGoFirstOnceItOpens) {
    ktest::PeerOptions noAcks = srvlink::ClientPeer();
    noAcks.ack_after_w = 0;
    Begin(Points({srvcfg::Entry(M_SP_NA_1, 100, 40), srvcfg::Entry(M_DP_NA_1, 999)}), 0, noAcks);
    // Every other event changes cause, so each goes alone.
    for (u32 i = 0; i < 30; ++i) Queue(*server_, SERVER_RING_DATA, i % 2 ? INROGEN : COT_SPONTANEOUS, M_SP_NA_1, 100 + i);
    Connect();
    // k = 12: the end of initialisation and 11 data frames, then nothing.
    for (u32 i = 0; i < 11; ++i) EXPECT_EQ(Addresses(NextAsdu(*peer_)), Range(100 + i, 1));
    ExpectQuiet();
    // A read reply queued on ring 0 waits for credit too, then overtakes
    // the rest of ring 1.
    Queue(*server_, SERVER_RING_RESPONSES, COT_REQUEST, M_DP_NA_1, 999, 2);
    ExpectQuiet();
    ASSERT_TRUE(peer_->SendS());
    EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(Hex("03 01 05 00 01 00  E7 03 00 02")));
    for (u32 i = 11; i < 22; ++i) EXPECT_EQ(Addresses(NextAsdu(*peer_)), Range(100 + i, 1));
    ExpectQuiet();
}

// Frames leave several to a write, each stamped with its own N(S): after a
// lost connection exactly the events the client did not acknowledge go
// again, in order, on the next connection.
TEST_F(TransmitSchedule, WhatTheClientDidNotAcknowledgeGoesAgainAfterALoss) {
    ktest::PeerOptions noAcks = srvlink::ClientPeer();
    noAcks.ack_after_w = 0;
    Begin(Points({srvcfg::Entry(M_SP_NA_1, 100, 40)}), 0, noAcks);
    for (u32 i = 0; i < 30; ++i) Queue(*server_, SERVER_RING_DATA, i % 2 ? INROGEN : COT_SPONTANEOUS, M_SP_NA_1, 100 + i);
    Connect();
    for (u32 i = 0; i < 11; ++i) EXPECT_EQ(Addresses(NextAsdu(*peer_)), Range(100 + i, 1));
    // The end of initialisation and the first five events are acknowledged:
    // six more frames may go.
    ASSERT_TRUE(peer_->SendRaw(ktest::frame::S(6)));
    for (u32 i = 11; i < 17; ++i) EXPECT_EQ(Addresses(NextAsdu(*peer_)), Range(100 + i, 1));
    ExpectQuiet();
    peer_->Reset();
    ASSERT_TRUE(server_->Rec().WaitStatusCount(2));
    peer_ = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
    ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
    for (u32 i = 5; i < 30; ++i) EXPECT_EQ(Addresses(NextAsdu(*peer_)), Range(100 + i, 1)) << i;
    ExpectQuiet();
}

// The ends of initialisation go first, one per common address, each as an I
// frame within the k window.
TEST_F(TransmitSchedule, EndsOfInitialisationRespectTheWindowAndPrecedeData) {
    ktest::PeerOptions noAcks = srvlink::ClientPeer();
    noAcks.ack_after_w = 0;
    srvcfg::Config config = Points({srvcfg::Entry(M_SP_NA_1, 100)}, {1, 2, 3});
    config.connections[0].u16KValue = 1;
    config.connections[0].u16WValue = 1;
    Begin(config, 0, noAcks);
    i16 value = 0;
    ASSERT_EQ(Update(server_->Object(), {{M_SP_NA_1, 100, 1}}, &value), 0);
    ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
    for (u16 ca : {1, 2, 3}) {
        EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(ca, 0)));
        ExpectQuiet();
        ASSERT_TRUE(peer_->SendS());
    }
    EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(Hex("01 01 03 00 01 00  64 00 00 01")));
}

std::string ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TransmitSchedule, TheCauseOfInitialisationComesFromTheResetMarkers) {
    for (u32 cotSize : {2u, 1u}) {
        SCOPED_TRACE(testing::Message() << "cause size " << cotSize);
        srvcfg::Config config = Points({srvcfg::Entry(M_SP_NA_1, 100)}, {1, 5});
        config.server.u32COTSize = cotSize;
        i16 value = 0;
        // A reset-process command was executed for address 5.
        ASSERT_EQ(eServerResetMarkerSet(5, &value), 0);
        Begin(config);
        for (const u8 coiOf5 : {2, 0}) {
            ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
            EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(1, 0, cotSize)));
            EXPECT_EQ(ToHex(NextAsdu(*peer_)), ToHex(EndOfInit(5, coiOf5, cotSize)));
            // Reported (the link task rewrites the marker after the send; a
            // TESTFR round trip waits for it): the marker now says so, and
            // address 1's is left empty.
            ExpectQuiet();
            EXPECT_EQ(ReadFile("RESET_FILE_NAME5"), std::string("RIR104\0\0\0\0\0", 11));
            EXPECT_EQ(ReadFile("RESET_FILE_NAME1"), "");
            // The next start of the engine reports a power-on.
            peer_->Close();
            ASSERT_EQ(server_->Stop(), 0);
            ASSERT_EQ(server_->Start(), 0);
            peer_ = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
        }
        server_.reset();
    }
}

// Markers are read only as regular files, never through a link, and are
// replaced whole.
TEST_F(TransmitSchedule, MarkersThatAreNotPlainFilesCountAsNone) {
    const std::string owed("RIR104\0\0\0\0\x01", 11);
    std::ofstream("elsewhere", std::ios::binary) << owed;
    ASSERT_EQ(symlink("elsewhere", "RESET_FILE_NAME1"), 0);
    ASSERT_EQ(mkdir("RESET_FILE_NAME2", 0700), 0);
    ASSERT_EQ(mkfifo("RESET_FILE_NAME3", 0600), 0);
    std::ofstream("RESET_FILE_NAME4", std::ios::binary) << owed.substr(0, 10);
    std::ofstream("RESET_FILE_NAME6", std::ios::binary) << std::string("XXXXXXX\x07\x08\x09\x01", 11);
    struct Row {
        u16 ca;
        bool owed;
    } rows[] = {{1, false}, {2, false}, {3, false}, {4, false}, {6, true}};
    for (const Row &r : rows) {
        EXPECT_EQ(ServerResetMarkerOwed(r.ca), r.owed) << r.ca;
        ServerResetMarkerReported(r.ca);
    }
    // The link and its target are as they were.
    char target[32] = {};
    ASSERT_GT(readlink("RESET_FILE_NAME1", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "elsewhere");
    EXPECT_EQ(ReadFile("elsewhere"), owed);
    // The reported marker got its head written, octets 7..9 kept, flag 0,
    // and no temporary file is left.
    EXPECT_EQ(ReadFile("RESET_FILE_NAME6"), std::string("RIR104\0\x07\x08\x09\0", 11));
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(".")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 6u);
    // A set marker replaces a link rather than writing through it.
    i16 value = 0;
    ASSERT_EQ(eServerResetMarkerSet(1, &value), 0);
    EXPECT_FALSE(std::filesystem::is_symlink("RESET_FILE_NAME1"));
    EXPECT_EQ(ReadFile("elsewhere"), owed);
    EXPECT_TRUE(ServerResetMarkerOwed(1));
}

}  // namespace
