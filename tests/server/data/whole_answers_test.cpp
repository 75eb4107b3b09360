// Answers are never cut to make room: interrogations back to back in one
// segment and under a stream of spontaneous updates each arrive whole
// (confirmation, every object exactly once, termination), those beyond what
// the connection holds wait unacknowledged for their turn, an answer ends
// with its session, a client asking faster than its answers can go gets
// every one in order (and one that never acknowledges loses its connection
// by t1, not an answer), and a directory of more files than the rings hold
// lists every one. A scripted client over loopback reads them; tshark
// decodes a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/asdu_header.h"
#include "support/tshark_check.h"
#include "transmit_fixture.h"

namespace {

using namespace srvtx;

// One ASDU as the client reads it (two-octet cause).
struct Read {
    u8 type = 0;
    u8 cause = 0;
    bool negative = false;
    std::vector<u32> ioas;  // monitor objects; the first address of an answer otherwise
};

Read Parse(const Bytes &asdu) {
    Read r;
    if (asdu.size() < 9) return r;
    r.type = asdu[0];
    r.cause = asdu[2] & 0x3F;
    r.negative = (asdu[2] & 0x40) != 0;
    const u8 count = asdu[1] & 0x7F;
    const bool sq = (asdu[1] & 0x80) != 0;
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(r.type);
    if (!info || info->eDirection != kalvor::IecDirection::Monitor) {
        r.ioas.push_back(kalvor::AsduReadIoa(&asdu[6]));
        return r;
    }
    const std::size_t element = kalvor::IecObjectSize(*info, false);
    std::size_t at = 6;
    for (u8 i = 0; i < count && at + 3 <= asdu.size(); ++i) {
        if (sq) {
            r.ioas.push_back(kalvor::AsduReadIoa(&asdu[6]) + i);
        } else {
            r.ioas.push_back(kalvor::AsduReadIoa(&asdu[at]));
            at += 3 + element;
        }
    }
    return r;
}

// What one request got: its confirmation, the objects between it and its
// termination (each address with the number of times it came), and the
// termination.
struct Answer {
    u8 type = 0;
    bool confirmed = false, terminated = false;
    std::map<u32, u32> objects;
};

// Interrogation causes: 20..36 station and groups, 37..41 counters.
bool Interrogated(u8 cause) { return cause >= INROGEN && cause <= REQCO4; }

// The answers of a client's requests as their frames come: spontaneous
// data in between are passed over; negative confirmations are counted in
// `refused` when they are expected, a failure otherwise. Each request is
// confirmed in its turn, so the confirmations of later ones may come while
// an earlier one's objects still go: objects and terminations belong to the
// oldest answer confirmed and not yet terminated. Every frame read is kept
// in `frames`.
struct AnswerReader {
    std::vector<Answer> answers;
    std::vector<Bytes> frames;
    bool refusals = false;
    u32 refused = 0;
    std::size_t open = 0;  // the oldest answer not yet terminated

    void Feed(const Bytes &asdu) {
        frames.push_back(asdu);
        const Read r = Parse(asdu);
        const bool request = r.type == C_IC_NA_1 || r.type == C_CI_NA_1;
        if (request && r.cause == COT_ACTIVATION_CON && r.negative && refusals) {
            ++refused;
        } else if (request && r.cause == COT_ACTIVATION_CON) {
            EXPECT_FALSE(r.negative) << "request " << answers.size() << " refused";
            answers.push_back(Answer{r.type, true, false, {}});
        } else if (request && r.cause == COT_ACTIVATION_TERM) {
            EXPECT_LT(open, answers.size()) << "a termination without its confirmation";
            if (open < answers.size()) answers[open++].terminated = true;
        } else if (Interrogated(r.cause)) {
            EXPECT_LT(open, answers.size()) << "interrogated data outside an answer";
            if (open >= answers.size()) return;
            for (u32 ioa : r.ioas) ++answers[open].objects[ioa];
        }
    }
    // Reads until `requests` answers are terminated, or nothing more comes.
    void Collect(ktest::Iec104Peer &peer, std::size_t requests) {
        while (answers.size() < requests || !answers.back().terminated) {
            const Bytes asdu = NextAsdu(peer, 10000ms);
            if (asdu.empty()) return;
            Feed(asdu);
        }
    }
};

std::vector<Answer> ReadAnswers(ktest::Iec104Peer &peer, std::size_t requests, std::vector<Bytes> *frames) {
    AnswerReader reader;
    reader.Collect(peer, requests);
    frames->insert(frames->end(), reader.frames.begin(), reader.frames.end());
    return reader.answers;
}

// The points: 600 single points, 300 floats, 50 double points of group 1,
// 100 counters; 1050 in all.
srvcfg::Config ThousandPoints() {
    ObjectConfig group1 = srvcfg::Entry(M_DP_NA_1, 3001, 50);
    group1.u32InterrogationGroup = INRO1;
    return Points({srvcfg::Entry(M_SP_NA_1, 1, 600), srvcfg::Entry(M_ME_NC_1, 1001, 300), group1,
                   srvcfg::Entry(M_IT_NA_1, 2001, 100)});
}

std::set<u32> Range(u32 first, u32 n) {
    std::set<u32> s;
    for (u32 i = 0; i < n; ++i) s.insert(first + i);
    return s;
}

std::set<u32> Station() {
    std::set<u32> s = Range(1, 600);
    s.merge(Range(1001, 300));
    s.merge(Range(3001, 50));
    return s;
}

// Every request answered in order, each object of its selection once.
void ExpectWhole(const std::vector<Answer> &answers, const std::vector<std::set<u32>> &expected) {
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "answer " << i);
        EXPECT_TRUE(answers[i].confirmed);
        EXPECT_TRUE(answers[i].terminated);
        u32 twice = 0, foreign = 0, missing = 0;
        for (const auto &[ioa, times] : answers[i].objects) {
            twice += times > 1 ? 1 : 0;
            foreign += expected[i].count(ioa) ? 0 : 1;
        }
        for (u32 ioa : expected[i]) missing += answers[i].objects.count(ioa) ? 0 : 1;
        EXPECT_EQ(missing, 0u) << "objects missing";
        EXPECT_EQ(twice, 0u) << "objects sent more than once";
        EXPECT_EQ(foreign, 0u) << "objects not of the selection";
    }
}

// The requests as I frames with the client's next numbers, all in one write.
bool SendInOneSegment(ktest::Iec104Peer &peer, const std::vector<Bytes> &asdus) {
    ktest::PeerConnection &conn = peer.Conn();
    const u16 vs = conn.SendSequence(), vr = conn.ReceiveSequence();
    Bytes all;
    for (std::size_t i = 0; i < asdus.size(); ++i) {
        const Bytes frame = ktest::frame::I(static_cast<u16>((vs + i) & 0x7FFF), vr, asdus[i]);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    conn.SetSequence(static_cast<u16>((vs + asdus.size()) & 0x7FFF), vr);
    return conn.SendRaw(all);
}

// A station command to common address 1 with its qualifier octet.
Bytes Request(u8 type, u8 qualifier) { return {type, 0x01, 0x06, 0x2A, 0x01, 0x00, 0x00, 0x00, 0x00, qualifier}; }
Bytes Interrogation(u8 qoi) { return Request(C_IC_NA_1, qoi); }
Bytes CounterInterrogation(u8 qcc) { return Request(C_CI_NA_1, qcc); }

// tshark reads the frames as sent: type, cause and objects of each.
void ExpectTsharkReads(const std::vector<Bytes> &sample) {
    if (!kalvor_test::TsharkAvailable()) return;
    std::vector<kalvor_test::TsharkSegment> segments;
    for (const Bytes &asdu : sample) segments.push_back({kalvor_test::TsharkIFrame(asdu, 0, 0), true});
    constexpr uint16_t kPort = 24044;
    const kalvor_test::TsharkRows rows = kalvor_test::TsharkDecode(
        segments, kPort, {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.nega", "iec60870_asdu.ioa"});
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), sample.size());
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const Read r = Parse(sample[i]);
        EXPECT_EQ(rows.rows[i][0], std::to_string(r.type));
        EXPECT_EQ(rows.rows[i][1], std::to_string(r.cause));
        std::vector<std::string> ioas;
        for (u32 ioa : r.ioas) ioas.push_back(std::to_string(ioa));
        EXPECT_EQ(kalvor_test::TsharkSplit(rows.rows[i][3]), ioas);
    }
    kalvor_test::TsharkTempDir dir;
    const std::string pcap = dir.File("answers.pcap");
    std::string error;
    ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, segments, kPort, &error)) << error;
    EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, kPort, &error), 0) << error;
}

// A sample of an answer's frames: the confirmation, the first object frame
// and the termination.
std::vector<Bytes> Sample(const std::vector<Bytes> &frames) {
    std::vector<Bytes> sample;
    for (const Bytes &f : frames) {
        const Read r = Parse(f);
        if (r.type == C_IC_NA_1 && sample.empty()) sample.push_back(f);
        else if (Interrogated(r.cause) && sample.size() == 1) sample.push_back(f);
        else if (r.type == C_IC_NA_1 && r.cause == COT_ACTIVATION_TERM && sample.size() == 2) sample.push_back(f);
    }
    return sample;
}

class WholeAnswers : public InOwnDirectory {};

TEST_F(WholeAnswers, InterrogationsInOneSegmentAreEachSentWhole) {
    srvlink::Server server(ThousandPoints());
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(srvlink::ClientPeer());
    ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
    ASSERT_EQ(NextAsdu(peer)[0], M_EI_NA_1);

    struct Row {
        const char *what;
        std::vector<Bytes> requests;
        std::vector<std::set<u32>> expected;
    };
    std::vector<Row> rows = {
        {"two station interrogations", {Interrogation(INROGEN), Interrogation(INROGEN)}, {Station(), Station()}},
        {"twelve station interrogations", std::vector<Bytes>(12, Interrogation(INROGEN)),
         std::vector<std::set<u32>>(12, Station())},
        {"station, group 1, counters, station",
         {Interrogation(INROGEN), Interrogation(INRO1), CounterInterrogation(5), Interrogation(INROGEN)},
         {Station(), Range(3001, 50), Range(2001, 100), Station()}},
    };
    std::vector<Bytes> frames;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(SendInOneSegment(peer, row.requests));
        ExpectWhole(ReadAnswers(peer, row.requests.size(), &frames), row.expected);
    }
    ExpectTsharkReads(Sample(frames));
}

// Requests come while answers wait for the window: they wait their turn, in
// order, each sent whole once its turn comes. Those beyond what the
// connection holds are not taken until one has gone: the server does not
// acknowledge them meanwhile (its N(R) counts only what it took), and none is
// refused or confirmed and cut.
TEST_F(WholeAnswers, InterrogationsBeyondWhatWaitsWaitUnacknowledged) {
    srvlink::Server server(ThousandPoints());
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions noAcks = srvlink::ClientPeer();
    noAcks.ack_after_w = 0;
    ktest::Iec104Peer peer(noAcks);
    ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
    ASSERT_EQ(NextAsdu(peer)[0], M_EI_NA_1);
    ASSERT_TRUE(peer.SendS());
    // The first answer fills the window (k = 12) and stops; 31 more wait
    // behind it, and the 8 after them find no room.
    ASSERT_TRUE(SendInOneSegment(peer, std::vector<Bytes>(40, Interrogation(INROGEN))));
    AnswerReader reader;
    for (int i = 0; i < 12; ++i) reader.Feed(NextAsdu(peer));
    // Every request has been read once the TESTFR behind them is answered;
    // meanwhile the server only acknowledges, and only those it took.
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    u16 acknowledged = 0;
    for (;;) {
        const std::optional<ktest::Apdu> next = peer.ReadApdu(5s);
        ASSERT_TRUE(next);
        if (next->IsU(ktest::TESTFR_CON)) break;
        ASSERT_TRUE(next->IsS()) << next->Describe();
        acknowledged = std::max(acknowledged, next->nr);
    }
    EXPECT_EQ(acknowledged, 32u);
    peer.Conn().SetAckAfterW(8);
    ASSERT_TRUE(peer.SendS());
    reader.Collect(peer, 40);
    ExpectWhole(reader.answers, std::vector<std::set<u32>>(40, Station()));
}

// The application streams updates (3000 a second) while interrogations are
// answered: spontaneous events may be dropped when the ring is full, the
// answers never lose a thing.
TEST_F(WholeAnswers, InterrogationsUnderAStreamOfUpdatesAreSentWhole) {
    srvlink::Server server(ThousandPoints());
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(srvlink::ClientPeer());
    ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
    ASSERT_EQ(NextAsdu(peer)[0], M_EI_NA_1);

    std::atomic<bool> stop{false};
    std::thread stream([&] {
        u32 next = 0;
        while (!stop.load()) {
            std::vector<Pt> points;
            for (u32 i = 0; i < 30; ++i, ++next) {
                float v = static_cast<float>(next);
                u32 raw;
                std::memcpy(&raw, &v, sizeof raw);
                points.push_back({M_ME_NC_1, 1001 + next % 300, raw});
            }
            i16 value = 0;
            EXPECT_EQ(Update(server.Object(), points, &value), 0) << value;
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<Bytes> frames;
    for (u32 round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The stream fills the ring before the requests come.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(SendInOneSegment(peer, {Interrogation(INROGEN), Interrogation(INROGEN)}));
        ExpectWhole(ReadAnswers(peer, 2, &frames), {Station(), Station()});
    }
    stop = true;
    stream.join();
}

// An answer belongs to the session that asked: cut by the end of its
// connection, it is not resumed on the next one, while the monitor data the
// client did not acknowledge go again.
TEST_F(WholeAnswers, AnAnswerEndsWithItsSession) {
    srvlink::Server server(ThousandPoints());
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions noAcks = srvlink::ClientPeer();
    noAcks.ack_after_w = 0;
    auto peer = std::make_unique<ktest::Iec104Peer>(noAcks);
    ASSERT_TRUE(srvlink::DialAndStart(*peer, server.Port()));
    ASSERT_EQ(NextAsdu(*peer)[0], M_EI_NA_1);
    ASSERT_TRUE(peer->SendS());
    i16 value = 0;
    ASSERT_EQ(Update(server.Object(), {{M_SP_NA_1, 1, 1}, {M_SP_NA_1, 2, 1}, {M_SP_NA_1, 3, 1}}, &value), 0);
    ASSERT_EQ(Parse(NextAsdu(*peer)).ioas, (std::vector<u32>{1, 2, 3}));
    // k = 12: the events' frame (the request does not acknowledge it), the
    // confirmation and ten frames of objects wait for an acknowledgement that
    // never comes.
    ASSERT_TRUE(peer->SendIWith(Interrogation(INROGEN), peer->Conn().SendSequence(), 1));
    const Read con = Parse(NextAsdu(*peer));
    EXPECT_EQ(con.type, C_IC_NA_1);
    EXPECT_EQ(con.cause, COT_ACTIVATION_CON);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Parse(NextAsdu(*peer)).cause, INROGEN) << i;
    peer->Reset();
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));

    peer = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
    ASSERT_TRUE(srvlink::DialAndStart(*peer, server.Port()));
    const Read again = Parse(NextAsdu(*peer));
    EXPECT_EQ(again.cause, COT_SPONTANEOUS);
    EXPECT_EQ(again.ioas, (std::vector<u32>{1, 2, 3}));
    // Nothing of the answer follows: a TESTFR round trip passes with no I
    // frame before it.
    ASSERT_TRUE(peer->SendU(ktest::TESTFR_ACT));
    const std::optional<ktest::Apdu> next = peer->ReadApdu(5s);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->IsU(ktest::TESTFR_CON)) << next->Describe();
}

// What a pipelining client's requests ask for: a read, a single command
// (refused for want of an operate callback: its confirmation is negative),
// an interrogation of group 1, or the directory.
enum class Ask : u8 { kRead, kCommand, kGroup1, kDirectory };

Bytes AsduOf(Ask ask, u32 n) {
    switch (ask) {
        case Ask::kRead: return {C_RD_NA_1, 0x01, 0x05, 0x2A, 0x01, 0x00, static_cast<u8>(100 + n % 10), 0x00, 0x00};
        case Ask::kCommand:
            return {C_SC_NA_1, 0x01, 0x06, 0x2A, 0x01, 0x00, static_cast<u8>(200 + n % 10), 0x00, 0x00, 0x01};
        case Ask::kGroup1: return Interrogation(INRO1);
        case Ask::kDirectory: return ktest::Hex("7A 01 05 2A 01 00 00 00 00 00 00 00 00");
    }
    return {};
}

// The answers of a mix of requests as they come, by kind: the read replies'
// and the command confirmations' addresses in order, each directory listing
// (its names, closed by the last one's mark) and the interrogations.
struct MixReader {
    std::vector<u32> reads, commands;
    std::vector<std::map<u32, u32>> listings;
    bool listingOpen = false;
    AnswerReader interrogations;
    std::vector<Bytes> firsts;  // the first frame of each type and cause

    void Feed(const Bytes &asdu) {
        const Read r = Parse(asdu);
        bool seen = false;
        for (const Bytes &f : firsts) seen = seen || (f[0] == asdu[0] && f[2] == asdu[2]);
        if (!seen) firsts.push_back(asdu);
        if (r.type == F_DR_TA_1 && asdu.size() >= 15) {
            if (!listingOpen) listings.emplace_back();
            ++listings.back()[kalvor::AsduReadU16(&asdu[9])];
            listingOpen = (asdu[14] & 0x20) == 0;
        } else if (r.type == C_SC_NA_1) {
            EXPECT_EQ(r.cause, COT_ACTIVATION_CON);
            commands.push_back(r.ioas.at(0));
        } else if (r.cause == COT_REQUEST) {
            reads.insert(reads.end(), r.ioas.begin(), r.ioas.end());
        } else {
            interrogations.Feed(asdu);
        }
    }
    std::size_t Answered() const {
        std::size_t n = reads.size() + commands.size() + listings.size() - (listingOpen ? 1 : 0);
        for (const Answer &a : interrogations.answers) n += a.terminated ? 1 : 0;
        return n;
    }
};

// A client that pipelines its requests within its own window (k = 12: each
// waits while twelve are unacknowledged) and acknowledges the server's
// frames late, with an S frame 300 ms after the first it has not
// acknowledged: the answers pile up far faster than they can go. Requests
// that find no room for their answers wait unacknowledged, the client's
// window holds it back, and every request is answered whole and in order on
// the connection it opened; tshark reads a frame of each kind.
TEST_F(WholeAnswers, RequestsBeyondTheRoomForTheirAnswersWaitTheirTurn) {
    TempDir served;
    for (const char *name : {"1", "2", "3"}) served.Write(name, "x");
    const std::vector<Ask> mix = {Ask::kRead,      Ask::kCommand, Ask::kRead,    Ask::kGroup1, Ask::kRead,
                                  Ask::kDirectory, Ask::kRead,    Ask::kCommand, Ask::kRead,   Ask::kRead};
    struct Row {
        const char *what;
        u32 requests;
        std::vector<Ask> cycle;
    } rows[] = {{"50 reads", 50, {Ask::kRead}}, {"300 reads", 300, {Ask::kRead}}, {"300 of a mix", 300, mix}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ObjectConfig group1 = srvcfg::Entry(M_DP_NA_1, 3001, 50);
        group1.u32InterrogationGroup = INRO1;
        srvcfg::Config config =
            Points({srvcfg::Entry(M_SP_NA_1, 100, 10), srvcfg::Entry(C_SC_NA_1, 200, 10), group1});
        config.server.u8FileTransferEnable = 1;
        config.server.u16MaxFilesInDirectory = 10;
        std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                      served.path().c_str());
        srvlink::Server server(config);
        ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
        ASSERT_EQ(server.Start(), 0);
        ktest::PeerOptions slow = srvlink::ClientPeer();
        slow.k = 12;
        slow.ack_in_i = false;
        slow.ack_after_w = 0;
        slow.ack_after_ms = 300;
        ktest::Iec104Peer peer(slow);
        ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
        ASSERT_EQ(NextAsdu(peer)[0], M_EI_NA_1);

        std::vector<u32> reads, commands;
        std::size_t groups = 0, directories = 0;
        for (u32 i = 0; i < row.requests; ++i) {
            const Ask ask = row.cycle[i % row.cycle.size()];
            if (ask == Ask::kRead) reads.push_back(100 + i % 10);
            if (ask == Ask::kCommand) commands.push_back(200 + i % 10);
            groups += ask == Ask::kGroup1 ? 1 : 0;
            directories += ask == Ask::kDirectory ? 1 : 0;
            ASSERT_TRUE(peer.SendI(AsduOf(ask, i))) << "request " << i;
        }
        peer.Conn().SetAckAfterW(8);
        MixReader reader;
        while (reader.Answered() < row.requests) {
            const Bytes asdu = NextAsdu(peer, 10000ms);
            if (asdu.empty()) break;
            reader.Feed(asdu);
        }
        EXPECT_EQ(reader.reads, reads);
        EXPECT_EQ(reader.commands, commands);
        ASSERT_EQ(reader.listings.size(), directories);
        for (const std::map<u32, u32> &listing : reader.listings)
            EXPECT_EQ(listing, (std::map<u32, u32>{{1, 1}, {2, 1}, {3, 1}}));
        EXPECT_FALSE(reader.listingOpen);
        ExpectWhole(reader.interrogations.answers, std::vector<std::set<u32>>(groups, Range(3001, 50)));
        // Nothing ended the connection or was reported.
        EXPECT_TRUE(peer.Conn().IsOpen());
        EXPECT_EQ(server.Rec().Statuses(), std::vector<u32>{1});
        EXPECT_TRUE(server.Rec().Debug().empty());
        EXPECT_EQ(peer.Counters().sequence_errors, 0u);
        ExpectTsharkReads(reader.firsts);
    }
}

// A client that never acknowledges: its requests are taken while their
// answers have room and then wait, the server sends no more than its k
// frames, and t1 ends the connection, as for any client that leaves the
// server's frames unacknowledged; no answer is dropped to make room.
TEST_F(WholeAnswers, AClientThatNeverAcknowledgesIsEndedByT1) {
    srvlink::Server server(Points({srvcfg::Entry(M_SP_NA_1, 100, 10)}));
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::PeerOptions silent = srvlink::ClientPeer();
    silent.k = 12;
    silent.ack_in_i = false;
    silent.ack_after_w = 0;
    silent.io_timeout = 1000ms;
    ktest::Iec104Peer peer(silent);
    ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
    // Sent until the server takes no more: its acknowledgements stop.
    u32 sent = 0;
    while (sent < 300 && peer.SendI(AsduOf(Ask::kRead, sent))) ++sent;
    EXPECT_LT(sent, 300u);
    EXPECT_TRUE(peer.WaitClosed(10s));
    ASSERT_TRUE(server.Rec().WaitStatusCount(2));
    const std::vector<DebugRecord> debug = server.Rec().Debug();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].i16ErrorCode, APP_ERROR_INVALID_SFRAMEFORMAT);
    EXPECT_TRUE(debug[0].i16ErrorValue == APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED ||
                debug[0].i16ErrorValue == APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED)
        << debug[0].i16ErrorValue;
    // The server's window: the end of initialisation and eleven answers.
    EXPECT_EQ(peer.Counters().i_received, 12u);
}

// A directory is an answer like any other: every served file reaches the
// client, one entry each, the last one marked, whatever the ring's size.
TEST_F(WholeAnswers, ADirectoryListsEveryFileWhateverTheRingHolds) {
    struct Row {
        u32 files;
        u16 eventBuffer;
    } rows[] = {{200, 100}, {1000, 100}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.files << " files");
        TempDir served;
        for (u32 n = 1; n <= row.files; ++n) served.Write(std::to_string(n), "x");
        srvcfg::Config config = Points({srvcfg::Entry(M_SP_NA_1, 100, 10)});
        config.connections[0].u16EventBufferSize = row.eventBuffer;
        config.server.u8FileTransferEnable = 1;
        config.server.u16MaxFilesInDirectory = 1000;
        std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                      served.path().c_str());
        srvlink::Server server(config);
        ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
        ASSERT_EQ(server.Start(), 0);
        ktest::Iec104Peer peer(srvlink::ClientPeer());
        ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
        ASSERT_EQ(NextAsdu(peer)[0], M_EI_NA_1);
        ASSERT_TRUE(peer.SendI(ktest::Hex("7A 01 05 2A 01 00 00 00 00 00 00 00 00")));
        std::map<u32, u32> names;
        std::vector<Bytes> sample;
        u32 marked = 0;
        bool lastMarked = false;
        while (!lastMarked) {
            const Bytes asdu = NextAsdu(peer, 10000ms);
            if (asdu.empty()) break;
            ASSERT_EQ(asdu[0], F_DR_TA_1);
            ASSERT_EQ(asdu.size(), 9u + 13u);
            ++names[kalvor::AsduReadU16(&asdu[9])];
            lastMarked = (asdu[14] & 0x20) != 0;
            marked += lastMarked ? 1 : 0;
            if (sample.size() < 2 || lastMarked) sample.push_back(asdu);
        }
        EXPECT_TRUE(lastMarked);
        EXPECT_EQ(marked, 1u);
        EXPECT_EQ(names.size(), row.files);
        for (const auto &[name, times] : names) {
            EXPECT_EQ(times, 1u) << name;
            EXPECT_TRUE(name >= 1 && name <= row.files) << name;
        }
        if (!kalvor_test::TsharkAvailable()) continue;
        std::vector<kalvor_test::TsharkSegment> segments;
        for (const Bytes &asdu : sample) segments.push_back({kalvor_test::TsharkIFrame(asdu, 0, 0), true});
        kalvor_test::TsharkTempDir dir;
        const std::string pcap = dir.File("directory.pcap");
        std::string error;
        ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, segments, 24045, &error)) << error;
        EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, 24045, &error), 0) << error;
    }
}

}  // namespace
