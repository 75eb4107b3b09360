// A STOPDT act among requests, seen by a scripted client over loopback:
// every request taken before the act is answered whole before the STOPDT
// con (a confirmation, an interrogation's confirmation, objects and
// termination, a read's reply), and every other one is not carried out at
// all (no callback, no answer): those that wait for room when the act comes,
// and every I frame sent after it, which is dropped as outside data transfer
// and leaves V(R) as it was. A STARTDT afterwards starts data transfer as
// usual. Each request carries its own originator address, which its answers
// mirror and its callback is given.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;
using codec_test::Hex;
using codec_test::ToHex;

const char *kTime = " 10 27 05 0A 21 03 12";

// The requests of the tests, and what a whole answer of each is.
struct Kind {
    const char *name;
    const char *head;      // the ASDU up to the originator octet
    const char *tail;      // the rest after the originator
    u8 answerType;         // type of every frame of the answer
    u8 objects;            // objects between confirmation and termination; 0: one frame only
    u8 objectCause;        // their cause
    u8 singleCause;        // the one frame's cause (objects 0)
    bool callback;         // the application is called
};

const Kind kInterrogation{"interrogation", "64 01 06", " 01 00 00 00 00 14", 100, 5, 20, 0, false};
const Kind kCounterRead{"counter read", "65 01 06", " 01 00 00 00 00 05", 101, 2, 37, 0, false};
const Kind kCounterFreeze{"counter freeze", "65 01 06", " 01 00 00 00 00 45", 101, 0, 0, 7, true};
const Kind kTest{"test command", "6B 01 06", " 01 00 00 00 00 CD AB", 107, 0, 0, 7, false};
const Kind kClock{"clock synchronisation", "67 01 06", " 01 00 00 00 00", 103, 0, 0, 7, true};
const Kind kRead{"read", "66 01 05", " 01 00 64 00 00", 1, 0, 0, 5, true};
const Kind kCommand{"single command", "2D 01 06", " 01 00 DC 00 00 01", 45, 0, 0, 7, true};

Bytes Request(const Kind &kind, u8 originator) {
    char octet[8];
    std::snprintf(octet, sizeof octet, " %02X", static_cast<unsigned>(originator));
    std::string hex = std::string(kind.head) + octet + kind.tail;
    if (kind.answerType == 107 || kind.answerType == 103) hex += kTime;
    return Hex(hex);
}

class StopAnswers : public srvtx::InOwnDirectory {
protected:
    void SetUp() override {
        srvtx::InOwnDirectory::SetUp();
        config_ = BoundConfig(1);
        config_.connections[0].u16WValue = 8;
        server_ = StartServer(config_, Callbacks{.station = true}, 31);
        ASSERT_NE(server_, nullptr);
        // A client that acknowledges nothing until the test says so, and
        // keeps its own window of k.
        ktest::PeerOptions options = Acknowledging(0);
        options.ack_in_i = false;
        options.k = 12;
        peer_ = std::make_unique<ktest::Iec104Peer>(options);
        ASSERT_TRUE(Join(*peer_, config_.connections[0].u16PortNumber, true));
    }
    void TearDown() override {
        peer_.reset();
        i16 value = 0;
        if (server_) {
            EXPECT_EQ(KalvorFree(server_, &value), 0) << value;
        }
    }

    // Sends the requests in turn, the i-th with originator first + i.
    void Send(const std::vector<const Kind *> &kinds, u8 first) {
        for (std::size_t i = 0; i < kinds.size(); ++i)
            ASSERT_TRUE(peer_->SendI(Request(*kinds[i], static_cast<u8>(first + i)))) << i;
    }

    // Two interrogations (originators 1 and 2): their answers fill the
    // server's window, the first one's whole, the second's in part.
    void FillWindow(const std::vector<const Kind *> &two) {
        Send(two, 1);
        for (int n = 0; n < 11; ++n) {
            const std::optional<ktest::Apdu> a = peer_->ExpectI(5s);
            ASSERT_TRUE(a) << n;
            Note(a->asdu);
        }
        const std::optional<Answers> held = Unasked(*peer_);
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->empty());
    }

    // STOPDT act, then (in one write) the requests given; from then on the
    // client acknowledges every frame. Notes the ASDUs up to the con by
    // originator, and checks that nothing follows the con.
    void StopAndCollect(const std::vector<Bytes> &after = {}) {
        ASSERT_TRUE(peer_->SendU(ktest::STOPDT_ACT));
        if (!after.empty()) {
            ASSERT_TRUE(peer_->SendIs(after));
        }
        peer_->Conn().SetAckAfterW(1);
        ASSERT_TRUE(peer_->SendS());
        for (;;) {
            const std::optional<ktest::Apdu> a = peer_->ReadApdu(10s);
            ASSERT_TRUE(a) << "no STOPDT con";
            if (a->IsU(ktest::STOPDT_CON)) break;
            if (a->IsI()) Note(a->asdu);
        }
        EXPECT_TRUE(Quiet(*peer_));
    }

    void Note(const Bytes &asdu) {
        ASSERT_GE(asdu.size(), 4u);
        answers_[asdu[3]].push_back(asdu);
    }

    // Callbacks by originator.
    static std::map<u8, int> CallsByOriginator() {
        std::map<u8, int> out;
        for (const Seen &s : Recorded().Take()) ++out[s.originator];
        for (const srvcmd::Call &c : srvcmd::Recorded().Take()) ++out[c.originator];
        return out;
    }

    // The requests sent (originators first, first + 1, ...): each one sent
    // before the act (the first `before`) is answered whole or not carried
    // out at all, those carried out being the first ones, in order; none
    // sent after the act is carried out. Returns how many were.
    std::size_t Check(const std::vector<const Kind *> &kinds, u8 first, std::size_t before) {
        const std::map<u8, int> called = CallsByOriginator();
        std::size_t carried = 0;
        bool gap = false;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const Kind &kind = *kinds[i];
            const u8 originator = static_cast<u8>(first + i);
            SCOPED_TRACE(::testing::Message() << "request " << i << ", " << kind.name);
            const auto found = answers_.find(originator);
            const std::vector<Bytes> got = found == answers_.end() ? std::vector<Bytes>{} : found->second;
            const auto call = called.find(originator);
            const int calls = call == called.end() ? 0 : call->second;
            if (got.empty() || i >= before) {
                for (const Bytes &asdu : got) ADD_FAILURE() << "answered: " << ToHex(asdu);
                EXPECT_EQ(calls, 0);
                gap = true;
                continue;
            }
            EXPECT_FALSE(gap) << "carried out after one that was not";
            ++carried;
            EXPECT_EQ(calls, kind.callback ? 1 : 0);
            if (kind.objects == 0) {
                EXPECT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0][0], kind.answerType) << ToHex(got[0]);
                EXPECT_EQ(got[0][2], kind.singleCause) << ToHex(got[0]);
                continue;
            }
            // Confirmation, the objects, termination.
            if (got.size() < 2) {
                ADD_FAILURE() << "not whole: " << ToHex(got.front());
                continue;
            }
            EXPECT_EQ(ToHex(Bytes(got.front().begin(), got.front().begin() + 3)),
                      ToHex(Bytes{kind.answerType, 1, 7}));
            EXPECT_EQ(ToHex(Bytes(got.back().begin(), got.back().begin() + 3)),
                      ToHex(Bytes{kind.answerType, 1, 10}));
            std::size_t objects = 0;
            for (std::size_t n = 1; n + 1 < got.size(); ++n) {
                EXPECT_EQ(got[n][2], kind.objectCause) << ToHex(got[n]);
                objects += got[n][1] & 0x7F;
            }
            EXPECT_EQ(objects, kind.objects);
        }
        // Nothing else came.
        for (const auto &[originator, asdus] : answers_)
            if (originator < first || originator >= first + kinds.size())
                for (const Bytes &asdu : asdus) ADD_FAILURE() << "unasked: " << ToHex(asdu);
        return carried;
    }

    // The server took (or acknowledged and dropped) the first `taken` I
    // frames and none after: started again, the client's next request goes
    // under that N(S) and is carried out.
    void ExpectStartsAgain(u16 taken, u8 originator) {
        EXPECT_EQ(peer_->Conn().LastAckReceived(), taken);
        peer_->Conn().SetSequence(taken, peer_->Conn().ReceiveSequence());
        ASSERT_TRUE(peer_->SendU(ktest::STARTDT_ACT));
        ASSERT_TRUE(peer_->ExpectU(ktest::STARTDT_CON, 5s));
        const Bytes command = Request(kCommand, originator);
        Bytes confirmed = command;
        confirmed[2] = 7;
        EXPECT_EQ(Ask(*peer_, ToHex(command), 1), Answers{ToHex(confirmed)});
        EXPECT_EQ(CallsByOriginator(), (std::map<u8, int>{{originator, 1}}));
        EXPECT_TRUE(Quiet(*peer_));
    }

    srvcfg::Config config_;
    KalvorObject *server_ = nullptr;
    std::unique_ptr<ktest::Iec104Peer> peer_;
    std::map<u8, std::vector<Bytes>> answers_;
};

// The server's window is full (12 frames unacknowledged, the end of
// initialisation among them) when a command comes: it is carried out, and
// its confirmation goes before the con, with the rest of the interrogation
// before it.
TEST_F(StopAnswers, ACommandTakenWhileTheWindowIsFullIsConfirmedBeforeTheCon) {
    FillWindow({&kInterrogation, &kInterrogation});
    Send({&kCommand}, 3);
    const std::optional<Answers> held = Unasked(*peer_);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->empty());
    StopAndCollect();
    EXPECT_EQ(Check({&kInterrogation, &kInterrogation, &kCommand}, 1, 3), 3u);
    ExpectStartsAgain(3, 4);
}

// 36 interrogations and a command. The first two fill the server's window
// (the first answered whole, the second in part), the next 31 fill the
// connection's long answers with the second, and the rest wait for room
// when the STOPDT act comes. The 33 are answered whole before the con, the
// rest never carried out.
TEST_F(StopAnswers, RequestsTakenBeforeTheActAreAnsweredWholeAndTheWaitingOnesNotAtAll) {
    std::vector<const Kind *> kinds(36, &kInterrogation);
    kinds.push_back(&kCommand);
    FillWindow({kinds[0], kinds[1]});
    Send(std::vector<const Kind *>(kinds.begin() + 2, kinds.end()), 3);
    StopAndCollect();
    EXPECT_EQ(Check(kinds, 1, kinds.size()), 33u);
    ExpectStartsAgain(37, 38);
}

// A stream of every kind with the STOPDT act in its middle: a counter
// freeze waits for the counter reads before it, and the requests behind it
// with it; ten more requests come after the act.
TEST_F(StopAnswers, AMixedStreamWithAStopInItsMiddle) {
    const Kind *cycle[] = {&kInterrogation, &kTest, &kCommand, &kRead, &kClock, &kCounterRead};
    std::vector<const Kind *> kinds;
    for (std::size_t i = 0; i < 50; ++i) kinds.push_back(i == 29 ? &kCounterFreeze : cycle[i % 6]);
    const std::vector<const Kind *> before(kinds.begin(), kinds.begin() + 40);
    Send(before, 1);
    std::vector<Bytes> after;
    for (std::size_t i = 40; i < kinds.size(); ++i) after.push_back(Request(*kinds[i], static_cast<u8>(1 + i)));
    StopAndCollect(after);
    EXPECT_EQ(Check(kinds, 1, before.size()), 29u);
    ExpectStartsAgain(40, 51);
}

// A command sent after the STOPDT act, before its con (neither the client
// nor the command has acknowledged the end of initialisation) and after it:
// neither is carried out, and V(R) stays.
TEST_F(StopAnswers, ACommandAfterTheActIsNotCarriedOut) {
    ASSERT_TRUE(peer_->SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer_->SendIWith(Request(kCommand, 1), 0, 0));
    const std::optional<Answers> held = Unasked(*peer_);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->empty());
    ASSERT_TRUE(peer_->SendS());
    ASSERT_TRUE(peer_->ExpectU(ktest::STOPDT_CON, 5s));
    ASSERT_TRUE(peer_->SendIs({Request(kCommand, 2)}));
    EXPECT_TRUE(Quiet(*peer_));
    EXPECT_EQ(Check({&kCommand, &kCommand}, 1, 0), 0u);
    ExpectStartsAgain(0, 3);
}

// Whether a STOPDT con comes before the con of a TESTFR act sent now (the
// server handles what came before the act first).
bool StopConBeforeTestFrame(ktest::Iec104Peer &peer) {
    EXPECT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    bool con = false;
    for (;;) {
        const std::optional<ktest::Apdu> a = peer.ReadApdu(5s);
        EXPECT_TRUE(a) << "no TESTFR con";
        if (!a || a->IsU(ktest::TESTFR_CON)) return con;
        if (a->IsU(ktest::STOPDT_CON)) con = true;
    }
}

// A read is answered and the client acknowledges nothing; after its STOPDT
// act it sends two commands, the first acknowledging the end of
// initialisation, the second the read's reply. Neither is carried out (V(R)
// stays), but each N(R) counts: the con comes with the second.
TEST_F(StopAnswers, TheAcknowledgementOfAnIFrameAfterTheActCounts) {
    EXPECT_EQ(Ask(*peer_, ToHex(Request(kRead, 1)), 1).size(), 1u);
    ASSERT_TRUE(peer_->SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer_->ExpectS(5s));
    ASSERT_TRUE(peer_->SendIWith(Request(kCommand, 2), 1, 1));
    EXPECT_FALSE(StopConBeforeTestFrame(*peer_));
    ASSERT_TRUE(peer_->SendIWith(Request(kCommand, 3), 2, 2));
    ASSERT_TRUE(peer_->ExpectU(ktest::STOPDT_CON, 5s));
    EXPECT_TRUE(Quiet(*peer_));
    EXPECT_EQ(CallsByOriginator(), (std::map<u8, int>{{1, 1}}));
    ExpectStartsAgain(1, 4);
}

// An I frame after the act whose N(R) acknowledges frames never sent is a
// link error as at any other time: the connection closes.
TEST_F(StopAnswers, AnIFrameAfterTheActAcknowledgingWhatWasNeverSentClosesTheConnection) {
    ASSERT_TRUE(peer_->SendU(ktest::STOPDT_ACT));
    ASSERT_TRUE(peer_->SendIWith(Request(kCommand, 1), 0, 5));
    EXPECT_TRUE(peer_->WaitClosed(5s));
    EXPECT_TRUE(CallsByOriginator().empty());
}

// A pulse whose time ends after the STOPDT con, or whose termination
// callback still runs when the con goes. The connection started again: its
// termination goes first at the STARTDT, before a spontaneous event queued
// while it was stopped. The connection closed instead, the pulse ending
// before or after the close: the next client never sees it. The
// application hears every pulse end.
TEST_F(StopAnswers, APulseEndingAfterTheConIsTerminatedAtTheNextStartOnly) {
    enum class Then { kStartAgain, kEndThenClose, kCloseThenEnd };
    struct Row {
        const char *name;
        Then then;
        bool endsAcrossTheCon;  // the termination callback holds until the con went
        const char *pulse;      // 220 or 221, QU 1 (short), on; its own originator
    } rows[] = {
        {"started again", Then::kStartAgain, false, "2D 01 06 05 01 00 DC 00 00 05"},
        {"callback across the con, started again", Then::kStartAgain, true, "2D 01 06 06 01 00 DD 00 00 05"},
        {"pulse ends, then the connection closes", Then::kEndThenClose, false, "2D 01 06 07 01 00 DC 00 00 05"},
        {"connection closes, then the pulse ends", Then::kCloseThenEnd, false, "2D 01 06 08 01 00 DD 00 00 05"},
    };
    std::unique_ptr<ktest::Iec104Peer> peer = std::move(peer_);
    peer->Conn().SetAckAfterW(1);
    ASSERT_TRUE(peer->SendS());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes confirmed = Hex(row.pulse), terminated = Hex(row.pulse);
        confirmed[2] = 7;
        terminated[2] = 10;
        EXPECT_EQ(Ask(*peer, row.pulse, 1), Answers{ToHex(confirmed)});
        ASSERT_TRUE(Recorded().Wait("operate"));
        const auto endPulse = [&](ktest::Iec104Peer &by) {
            AdvanceTicks(server_, by, kPulseMs);
            ASSERT_TRUE(Recorded().Wait("term"));
        };
        if (row.endsAcrossTheCon) {
            Recorded().HoldNext("term");
            endPulse(*peer);
        }
        ASSERT_TRUE(peer->SendU(ktest::STOPDT_ACT));
        ASSERT_TRUE(peer->ExpectU(ktest::STOPDT_CON, 5s));
        if (row.endsAcrossTheCon) Recorded().Release();
        if (row.then == Then::kStartAgain) {
            i16 value = 0;
            ASSERT_EQ(srvtx::Update(server_, {{M_SP_NA_1, 100, row.endsAcrossTheCon ? 0u : 1u}}, &value), 0)
                << value;
            if (!row.endsAcrossTheCon) endPulse(*peer);
            // The slot is free just before the termination is queued.
            ASSERT_TRUE(WaitNoPulseRunning(server_));
            for (int n = 0; n < 5000 && ServerEventCount(server_->psSCLServerParameters, 0, SERVER_RING_RESPONSES) == 0;
                 ++n)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(Quiet(*peer));
            ASSERT_TRUE(peer->SendU(ktest::STARTDT_ACT));
            ASSERT_TRUE(peer->ExpectU(ktest::STARTDT_CON, 5s));
            const std::string event = row.endsAcrossTheCon ? "01 01 03 00 01 00 64 00 00 00" : "01 01 03 00 01 00 64 00 00 01";
            EXPECT_EQ(Read(*peer, 2), (Answers{ToHex(terminated), event}));
            EXPECT_TRUE(Quiet(*peer));
            continue;
        }
        if (row.then == Then::kEndThenClose) {
            endPulse(*peer);
            ASSERT_TRUE(WaitNoPulseRunning(server_));
        }
        peer->Close();
        peer = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
        ASSERT_TRUE(Join(*peer, config_.connections[0].u16PortNumber, false));
        if (row.then == Then::kCloseThenEnd) {
            endPulse(*peer);
            ASSERT_TRUE(WaitNoPulseRunning(server_));
        }
        EXPECT_TRUE(Quiet(*peer));
    }
    EXPECT_TRUE(Recorded().Take().empty());
}

}  // namespace
