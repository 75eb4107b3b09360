// What a client asks belongs to its own connection, seen by scripted clients
// over loopback: the answers to an interrogation left behind by a closed
// connection never reach the next client (the monitor data it did not get
// still do), a pulse's termination goes only to the connection that sent
// the pulse, and a select is executed, withdrawn or taken over by no other
// connection and ends with its own.
#include <gtest/gtest.h>

#include "point_command_fixture.h"
#include "support/capture.h"
#include "support/tshark_check.h"

namespace {

using namespace srvpc;
using codec_test::Hex;
using codec_test::ToHex;

using Traffic = std::vector<ktest::FrameRecord>;

void Keep(Traffic &traffic, const ktest::Iec104Peer &peer) {
    const Traffic records = peer.Records();
    traffic.insert(traffic.end(), records.begin(), records.end());
}

// Every frame the clients exchanged, as tshark reads them: none malformed.
void ExpectCleanInTshark(const Traffic &traffic) {
    if (!kalvor_test::TsharkAvailable()) return;
    const ktest::TsharkResult check = ktest::CheckCapture(traffic);
    EXPECT_TRUE(check.ran) << check.errors;
    EXPECT_EQ(check.lines, 0u) << check.output;
}

class ConnectionBound : public srvtx::InOwnDirectory {};

// A client asks and closes before the answer is through; the next client on
// the same connection gets only the spontaneous event queued meanwhile, and
// a request made again is answered exactly once. A client that stops data
// transfer instead gets the whole answer before the STOPDT con, and once
// started again only the spontaneous event.
TEST_F(ConnectionBound, AnAnswerLeftBehindByAClosedConnectionReachesNoOtherClient) {
    struct Kind {
        const char *name;
        const char *request;
        Answers answer;  // as it goes once 140 is 2
    } kinds[] = {
        {"station interrogation",
         "64 01 06 00 01 00 00 00 00 14",
         {"64 01 07 00 01 00 00 00 00 14", "01 01 14 00 01 00 64 00 00 00", "03 01 14 00 01 00 6E 00 00 00",
          "0B 01 14 00 01 00 78 00 00 00 00 00", "01 01 14 00 01 00 82 00 00 00", "03 01 14 00 01 00 8C 00 00 02",
          "64 01 0A 00 01 00 00 00 00 14"}},
        {"group 1 interrogation",
         "64 01 06 00 01 00 00 00 00 15",
         {"64 01 07 00 01 00 00 00 00 15", "01 01 15 00 01 00 82 00 00 00", "03 01 15 00 01 00 8C 00 00 02",
          "64 01 0A 00 01 00 00 00 00 15"}},
        {"counter interrogation",
         "65 01 06 00 01 00 00 00 00 05",
         {"65 01 07 00 01 00 00 00 00 05", "0F 01 25 00 01 00 2C 01 00 00 00 00 00 00",
          "0F 01 25 00 01 00 36 01 00 00 00 00 00 00", "65 01 0A 00 01 00 00 00 00 05"}},
    };
    // The window holds the rest back: with k 1 and the end of
    // initialisation unacknowledged nothing of the answer goes; with the end
    // of initialisation acknowledged the confirmation goes, with k 2 the
    // first data too.
    struct When {
        const char *name;
        u16 k;
        u16 acknowledged;  // N(R) of the request
        std::size_t seen;  // frames of the answer the client reads
        bool stop;         // STOPDT and STARTDT instead of a close
    } whens[] = {
        {"closed before the confirmation", 1, 0, 0, false},
        {"closed after the confirmation", 1, 1, 1, false},
        {"closed amid the data", 2, 1, 2, false},
        {"stopped before the confirmation", 1, 0, 0, true},
        {"stopped amid the data", 2, 1, 2, true},
    };
    const std::string spontaneous = "03 01 03 00 01 00 8C 00 00 02";
    Traffic traffic;
    for (const Kind &kind : kinds) {
        for (const When &when : whens) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", " << when.name);
            Outstation server(BoundConfig(1, when.k));
            ktest::Iec104Peer asker(Acknowledging(0));
            ASSERT_TRUE(Join(asker, server.Port(0), true));
            ASSERT_TRUE(asker.Conn().SendIWith(Hex(kind.request), 0, when.acknowledged));
            if (when.seen == 0) {
                ASSERT_TRUE(asker.SendU(ktest::TESTFR_ACT));
                ASSERT_TRUE(asker.ExpectU(ktest::TESTFR_CON, 5s));
            } else {
                EXPECT_EQ(Read(asker, when.seen), Answers(kind.answer.begin(), kind.answer.begin() + when.seen));
            }
            // A change while the answer waits: for whoever comes next.
            i16 value = 0;
            ASSERT_EQ(srvtx::Update(server.Object(), {{M_DP_NA_1, 140, 2}}, &value), 0) << value;
            ktest::Iec104Peer next(Acknowledging(1));
            ktest::Iec104Peer &again = when.stop ? asker : next;
            if (when.stop) {
                // The request counts as sent; the stop is confirmed once the
                // whole answer has gone and been acknowledged.
                asker.Conn().SetSequence(1, asker.Conn().ReceiveSequence());
                asker.Conn().SetAckAfterW(1);
                ASSERT_TRUE(asker.SendU(ktest::STOPDT_ACT));
                ASSERT_TRUE(asker.SendS());
                EXPECT_EQ(Read(asker, kind.answer.size() - when.seen),
                          Answers(kind.answer.begin() + when.seen, kind.answer.end()));
                ASSERT_TRUE(asker.ExpectU(ktest::STOPDT_CON, 5s));
                ASSERT_TRUE(asker.SendU(ktest::STARTDT_ACT));
                ASSERT_TRUE(asker.ExpectU(ktest::STARTDT_CON, 5s));
            } else {
                asker.Close();
                ASSERT_TRUE(Join(next, server.Port(0), false));
            }
            EXPECT_EQ(Read(again, 1), Answers{spontaneous});
            EXPECT_TRUE(Quiet(again));
            EXPECT_EQ(Ask(again, kind.request, kind.answer.size()), kind.answer);
            EXPECT_TRUE(Quiet(again));
            Keep(traffic, asker);
            Keep(traffic, next);
        }
    }
    ExpectCleanInTshark(traffic);
}

// Two pulses end together: the one of a client that has gone since, then
// the next client's own. Only the latter's termination goes out; the
// application hears both.
TEST_F(ConnectionBound, APulseTerminationGoesOnlyToTheConnectionThatSentThePulse) {
    Outstation server(BoundConfig(1));
    const std::string first = "2D 01 06 00 01 00 DC 00 00 05";   // 220, QU 1, on
    const std::string second = "2D 01 06 00 01 00 DD 00 00 05";  // 221
    ktest::Iec104Peer gone(Acknowledging(1));
    ASSERT_TRUE(Join(gone, server.Port(0), true));
    EXPECT_EQ(Ask(gone, first, 1), Answers{"2D 01 07 00 01 00 DC 00 00 05"});
    gone.Close();

    ktest::Iec104Peer next(Acknowledging(1));
    ASSERT_TRUE(Join(next, server.Port(0), false));
    EXPECT_EQ(Ask(next, second, 1), Answers{"2D 01 07 00 01 00 DD 00 00 05"});
    AdvanceTicks(server.Object(), next, kPulseMs);
    EXPECT_EQ(Read(next, 1), Answers{"2D 01 0A 00 01 00 DD 00 00 05"});
    EXPECT_TRUE(Quiet(next));
    EXPECT_TRUE(Recorded().Wait("term"));
    EXPECT_TRUE(Recorded().Wait("term"));
    Traffic traffic;
    for (const ktest::Iec104Peer *c : {&gone, &next}) Keep(traffic, *c);
    ExpectCleanInTshark(traffic);
}

// A select made on the first connection: the second connection can neither
// execute, withdraw nor select the point meanwhile, while the owner still
// executes it; a select left by a client that closed is gone for the next
// client of the same connection.
TEST_F(ConnectionBound, ASelectBelongsToTheConnectionThatMadeIt) {
    Outstation server(BoundConfig(2));
    enum Client : std::size_t { kOwner, kOther, kNext };
    ktest::Iec104Peer owner(Acknowledging(1)), other(Acknowledging(1)), next(Acknowledging(1));
    ktest::Iec104Peer *clients[] = {&owner, &other, &next};
    ASSERT_TRUE(Join(owner, server.Port(0), true));
    ASSERT_TRUE(Join(other, server.Port(1), true));
    const std::string toSelect = "2D 01 06 00 01 00 D2 00 00 81";
    const std::string toExecute = "2D 01 06 00 01 00 D2 00 00 01";
    const std::string toWithdraw = "2D 01 08 00 01 00 D2 00 00 81";
    struct Step {
        const char *name;
        Client client;
        std::string request;  // empty: the owner closes and the next client joins its connection
        std::string answer;
        const char *callback;  // the callback reached, or ""
        u32 selectedAfter;
    } steps[] = {
        {"select", kOwner, toSelect, "2D 01 07 00 01 00 D2 00 00 81", "select", 1},
        {"execute from the other connection", kOther, toExecute, "2D 01 47 00 01 00 D2 00 00 01", "", 1},
        {"withdrawal from the other connection", kOther, toWithdraw, "2D 01 49 00 01 00 D2 00 00 81", "", 1},
        {"select from the other connection", kOther, toSelect, "2D 01 47 00 01 00 D2 00 00 81", "", 1},
        {"the owner executes", kOwner, toExecute, "2D 01 07 00 01 00 D2 00 00 01", "operate", 0},
        {"select again", kOwner, toSelect, "2D 01 07 00 01 00 D2 00 00 81", "select", 1},
        {"the owner closes, the next client joins", kNext, "", "", "", 0},
        {"execute from the next client", kNext, toExecute, "2D 01 47 00 01 00 D2 00 00 01", "", 0},
        {"its own select", kNext, toSelect, "2D 01 07 00 01 00 D2 00 00 81", "select", 1},
        {"and execute", kNext, toExecute, "2D 01 07 00 01 00 D2 00 00 01", "operate", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        Recorded().Take();
        if (s.request.empty()) {
            owner.Close();
            ASSERT_TRUE(Join(next, server.Port(0), false));
        } else {
            EXPECT_EQ(Ask(*clients[s.client], s.request, 1), Answers{s.answer});
        }
        const std::vector<Seen> seen = Recorded().Take();
        if (*s.callback) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].kind, s.callback);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), s.selectedAfter);
    }
    for (ktest::Iec104Peer *c : {&other, &next}) EXPECT_TRUE(Quiet(*c));
    Traffic traffic;
    for (const ktest::Iec104Peer *c : clients) Keep(traffic, *c);
    ExpectCleanInTshark(traffic);
}

}  // namespace
