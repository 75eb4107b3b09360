// A connection's requests take effect, and are answered, in the order they
// came, seen by a scripted client that sends them in one segment: a counter
// read sent before a freeze with reset carries the counts before the reset;
// each request's first answer follows the one of the request before it,
// an interrogation's confirmation included, while the events queued before
// an interrogation still go before its objects; and a reset of process
// comes after the whole answers of the requests before it, the connection
// closing only once the client has acknowledged them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "command_fixture.h"

namespace {

using namespace srvcmd;
using codec_test::Hex;
using codec_test::ToHex;

using Answers = std::vector<std::string>;

class RequestOrder : public srvtx::InOwnDirectory {};

// The counters (M_IT_NA_1, cause size 2) of a frame by address: count and
// sequence octet.
std::map<u32, std::pair<i32, u8>> Counters(const std::string &hex) {
    const Bytes asdu = Hex(hex);
    std::map<u32, std::pair<i32, u8>> out;
    const u8 n = asdu[1] & 0x7F;
    const bool sq = (asdu[1] & 0x80) != 0;
    std::size_t at = 6;
    for (u8 i = 0; i < n; ++i) {
        u32 ioa = asdu[6] | asdu[7] << 8 | asdu[8] << 16;
        if (sq) {
            ioa += i;
            at = i == 0 ? 9 : at;
        } else {
            ioa = asdu[at] | asdu[at + 1] << 8 | asdu[at + 2] << 16;
            at += 3;
        }
        const i32 count = static_cast<i32>(asdu[at] | asdu[at + 1] << 8 | asdu[at + 2] << 16 | asdu[at + 3] << 24);
        out[ioa] = {count, asdu[at + 4]};
        at += 5;
    }
    return out;
}

// Every counter of the frames between a counter read's confirmation and its
// termination.
std::map<u32, std::pair<i32, u8>> CountersRead(const Answers &frames) {
    std::map<u32, std::pair<i32, u8>> out;
    for (const std::string &f : frames)
        if (Hex(f)[0] == M_IT_NA_1) out.merge(Counters(f));
    return out;
}

// Reads the frames up to and with the one given (at most 100).
Answers ReadUpTo(CommandServer &server, const std::string &last) {
    Answers out;
    while (out.size() < 100) {
        const std::optional<ktest::Apdu> a = server.Peer().ExpectI(5s);
        if (!a) break;
        out.push_back(ToHex(a->asdu));
        if (out.back() == last) break;
    }
    return out;
}

// The client stops acknowledging (its I frames too carry the N(R) of its
// last S frame), and thirty events come, each a frame of its own (the types
// alternate): twelve fill the server's window, the rest wait in the ring.
// The requests sent now are all read before anything more can go.
void HoldTheWindow(CommandServer &server) {
    ktest::PeerConnection &peer = server.Peer().Conn();
    ktest::PeerOptions late = peer.Options();
    late.ack_after_w = 0;
    late.ack_in_i = false;
    peer.SetOptions(late);
    ASSERT_TRUE(peer.SendS());
    std::vector<srvtx::Pt> events;
    for (u32 i = 0; i < 30; ++i) events.push_back({i % 2 ? M_SP_TB_1 : M_SP_NA_1, i % 2 ? 500u : 100u, (i / 2 + 1) % 2});
    i16 value = 0;
    ASSERT_EQ(srvtx::Update(server.Object(), events, &value), 0) << value;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(peer.ExpectI(5s)) << i;
}

// The client acknowledges every frame from now on.
void Acknowledge(CommandServer &server) {
    ktest::PeerConnection &peer = server.Peer().Conn();
    ktest::PeerOptions options = peer.Options();
    options.ack_after_w = 1;
    peer.SetOptions(options);
    ASSERT_TRUE(peer.SendS());
}

const char *kReadCounters = "65 01 06 2A 01 00 00 00 00 05";
const char *kCountersConfirmed = "65 01 07 2A 01 00 00 00 00 05";
const char *kCountersTerminated = "65 01 0A 2A 01 00 00 00 00 05";
const char *kFreezeAndReset = "65 01 06 2A 01 00 00 00 00 85";
const char *kFreezeAndResetConfirmed = "65 01 07 2A 01 00 00 00 00 85";

// Events wait for the window when a counter read and a freeze with reset
// come in one segment: the read is answered whole with the counts it found,
// and only then is the freeze with reset taken; its confirmation follows the
// read's termination, and the next read finds the counters reset.
TEST_F(RequestOrder, ACounterReadSentBeforeAResetCarriesTheCountsBeforeIt) {
    CommandServer server;
    i16 value = 0;
    ASSERT_EQ(srvtx::Update(server.Object(), {{M_IT_NA_1, 300, 1000}, {M_IT_NA_1, 301, 1001}}, &value, 0), 0);
    HoldTheWindow(server);
    ASSERT_TRUE(server.Peer().SendIs({Hex(kReadCounters), Hex(kFreezeAndReset)}));
    Acknowledge(server);
    const Answers got = ReadUpTo(server, kFreezeAndResetConfirmed);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), kCountersConfirmed);
    EXPECT_EQ(got[got.size() - 2], kCountersTerminated);
    EXPECT_EQ(got.back(), kFreezeAndResetConfirmed);
    EXPECT_EQ(CountersRead(got), (std::map<u32, std::pair<i32, u8>>{{300, {1000, 0}}, {301, {1001, 0}}}));
    const std::vector<Call> calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].freeze, 2u);

    // The reset took effect: zero, with the counter-adjusted bit.
    ASSERT_TRUE(server.Peer().SendI(Hex(kReadCounters)));
    const Answers after = ReadUpTo(server, kCountersTerminated);
    EXPECT_EQ(CountersRead(after), (std::map<u32, std::pair<i32, u8>>{{300, {0, 0x40}}, {301, {0, 0x40}}}));
}

// A freeze with reset or a reset takes effect as the counters stood when it
// was taken: the application stores counter 300 while the callback runs,
// and that value stays; counter 301, left as it was, is reset (a freeze
// alone leaves both). Every counter, or counter group 1 (both are in it).
TEST_F(RequestOrder, ACounterResetKeepsWhatTheApplicationStoresWhileItsCallbackRuns) {
    struct Row {
        const char *name;
        const char *request;
        bool resets;
    } rows[] = {
        {"freeze with reset, every counter", "65 01 06 2A 01 00 00 00 00 85", true},
        {"reset, every counter", "65 01 06 2A 01 00 00 00 00 C5", true},
        {"freeze with reset, group 1", "65 01 06 2A 01 00 00 00 00 81", true},
        {"reset, group 1", "65 01 06 2A 01 00 00 00 00 C1", true},
        {"freeze alone, every counter", "65 01 06 2A 01 00 00 00 00 45", false},
    };
    srvcfg::Config config = CommandConfig();
    for (ObjectConfig &o : config.objects)
        if (o.u32TypeId == M_IT_NA_1) o.u32InterrogationGroup = REQCO1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CommandServer server(config, CommandServer::Options{});
        i16 value = 0;
        ASSERT_EQ(srvtx::Update(server.Object(), {{M_IT_NA_1, 300, 100}, {M_IT_NA_1, 301, 200}}, &value, 0), 0);
        Recorded().HoldNext("counter");
        ASSERT_TRUE(server.Peer().SendI(Hex(row.request)));
        ASSERT_TRUE(Recorded().WaitHeld());
        std::thread application([&] {
            i16 v = 0;
            EXPECT_EQ(srvtx::Update(server.Object(), {{M_IT_NA_1, 300, 555}}, &v), 0) << v;
        });
        application.join();
        Recorded().Release();
        std::string confirmed = row.request;
        confirmed[7] = '7';
        EXPECT_EQ(ReadUpTo(server, confirmed).back(), confirmed);
        ASSERT_TRUE(server.Peer().SendI(Hex(kReadCounters)));
        // The read's objects only (the event of the store goes too).
        Answers read;
        for (const std::string &f : ReadUpTo(server, kCountersTerminated))
            if ((Hex(f)[2] & 0x3F) == REQCOGEN) read.push_back(f);
        EXPECT_EQ(CountersRead(read), (std::map<u32, std::pair<i32, u8>>{
                                          {300, {555, 0}}, {301, {row.resets ? 0 : 200, row.resets ? 0x40 : 0}}}));
    }
}

// Events wait for the window when an interrogation, its deactivation, a
// read and a command to an unknown address come in one segment: the
// confirmations go in the order of the requests (the deactivation is never
// confirmed before the activation), and the events queued before the
// interrogation go before its objects, which follow its confirmation. The
// read's reply goes in the order of the objects, after the interrogation's
// termination.
TEST_F(RequestOrder, EachRequestIsAnsweredInItsTurn) {
    CommandServer server;
    ktest::PeerConnection &peer = server.Peer().Conn();
    HoldTheWindow(server);

    const std::string interrogated = "64 01 07 2A 01 00 00 00 00 14";
    const std::string deactivated = "64 01 09 2A 01 00 00 00 00 14";
    const std::string unknown = "2D 01 6F 2A 01 00 E7 03 00 01";
    const std::string terminated = "64 01 0A 2A 01 00 00 00 00 14";
    const std::string read = "0B 01 05 2A 01 00 58 02 00 00 00 00";
    ASSERT_TRUE(peer.SendIs({Hex("64 01 06 2A 01 00 00 00 00 14"), Hex("64 01 08 2A 01 00 00 00 00 14"),
                             Hex("66 01 05 2A 01 00 58 02 00"), Hex("2D 01 06 2A 01 00 E7 03 00 01")}));
    Acknowledge(server);
    const Answers got = ReadUpTo(server, read);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), read);
    EXPECT_EQ(got[got.size() - 2], terminated);

    Answers firsts;
    std::size_t lastEvent = 0, firstObject = got.size(), waited = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Bytes asdu = Hex(got[i]);
        const u8 cause = asdu[2] & 0x3F;
        if (got[i] == interrogated || got[i] == deactivated || got[i] == unknown) firsts.push_back(got[i]);
        if (cause == COT_SPONTANEOUS) {
            lastEvent = i;
            ++waited;
        }
        if (cause == INROGEN) firstObject = std::min(firstObject, i);
    }
    EXPECT_EQ(firsts, (Answers{interrogated, deactivated, unknown}));
    EXPECT_GT(waited, 0u) << "no event waited";
    ASSERT_LT(firstObject, got.size()) << "no object interrogated";
    EXPECT_LT(lastEvent, firstObject) << "an event queued before the interrogation came after its objects";
    EXPECT_LT(std::find(got.begin(), got.end(), interrogated) - got.begin(), static_cast<std::ptrdiff_t>(firstObject));
}

// The values of point 600 (M_ME_NB_1, cause size 2) in a frame, with the
// frame's cause.
std::vector<std::pair<u8, u32>> ValuesOf600(const Bytes &asdu) {
    std::vector<std::pair<u8, u32>> out;
    if (asdu.size() < 6 || asdu[0] != M_ME_NB_1 || (asdu[1] & 0x80) != 0) return out;
    for (std::size_t at = 6; at + 6 <= asdu.size(); at += 6)
        if ((asdu[at] | asdu[at + 1] << 8 | asdu[at + 2] << 16) == 600)
            out.push_back({static_cast<u8>(asdu[2] & 0x3F), static_cast<u32>(asdu[at + 3] | asdu[at + 4] << 8)});
    return out;
}

// Events of point 600 wait for the window behind others when a read of it
// and a command to an unknown address come: the read's reply goes after the
// events queued before it, with the point as the database holds it (the
// read callback's refresh, where it writes one), so the last value the
// client gets of the point is the database's; the command's answer is not
// held behind the events.
TEST_F(RequestOrder, AReadsReplyFollowsTheEventsQueuedBeforeIt) {
    struct Row {
        const char *name;
        bool callback;
        bool refresh;  // the callback writes 1234
        u32 stored;    // the point's value once the read is over
    } rows[] = {
        {"no read callback", false, false, 105},
        {"a read callback that leaves the point", true, false, 105},
        {"a read callback that refreshes it", true, true, 1234},
    };
    const std::string unknown = "2D 01 6F 2A 01 00 E7 03 00 01";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CommandServer server(CommandServer::Options{.read = row.callback});
        {
            Calls &r = Recorded();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.refresh = row.refresh;
            r.refreshRaw = 1234;
        }
        HoldTheWindow(server);
        for (u32 raw = 101; raw <= 105; ++raw) {
            i16 value = 0;
            ASSERT_EQ(srvtx::Update(server.Object(), {{M_ME_NB_1, 600, raw}}, &value), 0) << value;
        }
        ASSERT_TRUE(server.Peer().SendIs({Hex("66 01 05 2A 01 00 58 02 00"), Hex("2D 01 06 2A 01 00 E7 03 00 01")}));
        Acknowledge(server);
        // Up to the reply and the last event, whichever comes later.
        std::vector<std::pair<u8, u32>> seen;
        std::size_t frames = 0, answered = 0, firstOf600 = 0;
        bool replied = false, last = false;
        while (!(replied && last && answered) && frames < 100) {
            const std::optional<ktest::Apdu> a = server.Peer().ExpectI(5s);
            ASSERT_TRUE(a) << "after " << frames << " frames";
            ++frames;
            if (ToHex(a->asdu) == unknown) answered = frames;
            for (const auto &[cause, raw] : ValuesOf600(a->asdu)) {
                if (seen.empty()) firstOf600 = frames;
                seen.push_back({cause, raw});
                replied = replied || cause == COT_REQUEST;
                last = last || (cause == COT_SPONTANEOUS && raw == 105);
            }
        }
        EXPECT_EQ(seen, (std::vector<std::pair<u8, u32>>{
                            {COT_SPONTANEOUS, 101}, {COT_SPONTANEOUS, 102}, {COT_SPONTANEOUS, 103},
                            {COT_SPONTANEOUS, 104}, {COT_SPONTANEOUS, 105}, {COT_REQUEST, row.stored}}));
        EXPECT_GT(answered, 0u) << "the command was not answered";
        EXPECT_LT(answered, firstOf600) << "the command's answer waited behind the events";
        // The database holds what the reply carried.
        Recorded().Reset();
        ASSERT_TRUE(server.Peer().SendI(Hex("66 01 05 2A 01 00 58 02 00")));
        const std::optional<ktest::Apdu> again = server.Peer().ExpectI(5s);
        ASSERT_TRUE(again);
        EXPECT_EQ(ValuesOf600(again->asdu), (std::vector<std::pair<u8, u32>>{{COT_REQUEST, row.stored}}));
    }
}

// A reset of process behind an interrogation in one segment: the
// interrogation is answered whole, termination included, and only then is
// the reset confirmed; the connection closes once the client has
// acknowledged what it was sent, and with no error.
TEST_F(RequestOrder, AResetOfProcessComesAfterTheWholeAnswersBeforeIt) {
    CommandServer server;
    ktest::PeerConnection &peer = server.Peer().Conn();
    ktest::PeerOptions manual = peer.Options();
    manual.ack_after_w = 0;
    peer.SetOptions(manual);
    const std::string reset = "69 01 07 2A 01 00 00 00 00 01";
    ASSERT_TRUE(peer.SendIs({Hex("64 01 06 2A 01 00 00 00 00 14"), Hex("69 01 06 2A 01 00 00 00 00 01")}));
    Answers got;
    while (got.empty() || got.back() != reset) {
        const std::optional<ktest::Apdu> a = peer.ExpectI(5s);
        ASSERT_TRUE(a) << "after " << got.size() << " frames";
        got.push_back(ToHex(a->asdu));
        // Everything but the reset's confirmation is acknowledged at once,
        // frame by frame as read.
        if (got.back() != reset) {
            ASSERT_TRUE(peer.SendRaw(ktest::frame::S(static_cast<u16>((a->ns + 1) & 0x7FFF))));
        }
    }
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), "64 01 07 2A 01 00 00 00 00 14");
    EXPECT_EQ(got[got.size() - 2], "64 01 0A 2A 01 00 00 00 00 14");
    std::size_t objects = 0;
    for (const std::string &f : got) objects += (Hex(f)[2] & 0x3F) == INROGEN ? 1 : 0;
    EXPECT_GT(objects, 0u);
    // Still open while the confirmation is not acknowledged: a TESTFR act is
    // answered.
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    const std::optional<ktest::Apdu> con = peer.ReadApdu(5s);
    ASSERT_TRUE(con);
    EXPECT_TRUE(con->IsU(ktest::TESTFR_CON)) << con->Describe();
    ASSERT_TRUE(peer.SendS());
    EXPECT_TRUE(peer.WaitClosed(5s));
    EXPECT_TRUE(server.Debug().empty());
}

}  // namespace
