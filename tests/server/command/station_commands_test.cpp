// Station commands over loopback: the order of an interrogation's answers
// on the wire, the refusal of qualifiers the server does not serve, counter
// interrogation with and without freeze, the clock synchronisation's
// callback and time, and the read with its refresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "command_fixture.h"
#include "platform/core/seams.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "support/tshark_check.h"

namespace {

using namespace srvcmd;
using codec_test::Hex;
using codec_test::ToHex;

using Answers = std::vector<std::string>;

class StationCommands : public srvtx::InOwnDirectory {};

u8 Octet(const std::string &hex, std::size_t i) { return Hex(hex).at(i); }
u16 CommonAddress(const std::string &hex) { return static_cast<u16>(Octet(hex, 4) | (Octet(hex, 5) << 8)); }

TEST_F(StationCommands, BroadcastInterrogationConfirmsThenAnswersThenTerminatesEachAddress) {
    CommandServer server;
    i16 value = 0;
    ASSERT_EQ(srvtx::Update(server.Object(), {{M_SP_NA_1, 100, 1}, {M_SP_NA_1, 100, 1, 0, 0, 0, srvtx::Sunday(), 2}},
                            &value, 0),
              0);
    const Answers got = server.Ask(Hex("64 01 06 2A FF FF 00 00 00 14"), 6);
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[0], "64 01 07 2A 01 00 00 00 00 14");
    EXPECT_EQ(got[1], "64 01 07 2A 02 00 00 00 00 14");
    EXPECT_EQ(got[got.size() - 2], "64 01 0A 2A 01 00 00 00 00 14");
    EXPECT_EQ(got[got.size() - 1], "64 01 0A 2A 02 00 00 00 00 14");
    // Between them the data of both stations, all with cause 20.
    bool station[3] = {};
    for (std::size_t i = 2; i + 2 < got.size(); ++i) {
        SCOPED_TRACE(got[i]);
        EXPECT_EQ(Octet(got[i], 2), 20);
        const u16 ca = CommonAddress(got[i]);
        ASSERT_TRUE(ca == 1 || ca == 2);
        station[ca] = true;
    }
    EXPECT_TRUE(station[1] && station[2]);
    EXPECT_NE(std::find(got.begin(), got.end(), "01 01 14 2A 02 00 64 00 00 01"), got.end());

    // One station: confirmation, its points only, termination.
    const Answers one = server.Ask(Hex("64 01 06 2A 02 00 00 00 00 14"), 3);
    EXPECT_EQ(one, (Answers{"64 01 07 2A 02 00 00 00 00 14", "01 01 14 2A 02 00 64 00 00 01",
                            "64 01 0A 2A 02 00 00 00 00 14"}));
}

// A qualifier the server does not serve is refused with a negative
// confirmation and nothing else: no data, no termination, no callback.
TEST_F(StationCommands, UnservedQualifiersAreRefusedWithNothingElse) {
    CommandServer server;
    struct Row {
        const char *what;
        const char *request;
        Answers answers;
    } rows[] = {
        {"QOI 0", "64 01 06 2A 01 00 00 00 00 00", {"64 01 47 2A 01 00 00 00 00 00"}},
        {"QOI 19", "64 01 06 2A 01 00 00 00 00 13", {"64 01 47 2A 01 00 00 00 00 13"}},
        {"QOI 37", "64 01 06 2A 01 00 00 00 00 25", {"64 01 47 2A 01 00 00 00 00 25"}},
        {"QOI 255", "64 01 06 2A 01 00 00 00 00 FF", {"64 01 47 2A 01 00 00 00 00 FF"}},
        {"QOI 0 to 65535", "64 01 06 2A FF FF 00 00 00 00",
         {"64 01 47 2A 01 00 00 00 00 00", "64 01 47 2A 02 00 00 00 00 00"}},
        {"read of request qualifier 0", "65 01 06 2A 01 00 00 00 00 00", {"65 01 47 2A 01 00 00 00 00 00"}},
        {"read of request qualifier 6", "65 01 06 2A 01 00 00 00 00 06", {"65 01 47 2A 01 00 00 00 00 06"}},
        {"read of request qualifier 63", "65 01 06 2A 01 00 00 00 00 3F", {"65 01 47 2A 01 00 00 00 00 3F"}},
        {"freeze of request qualifier 0", "65 01 06 2A 01 00 00 00 00 40", {"65 01 47 2A 01 00 00 00 00 40"}},
        {"freeze and reset of request qualifier 6", "65 01 06 2A 01 00 00 00 00 86",
         {"65 01 47 2A 01 00 00 00 00 86"}},
        {"reset of request qualifier 0 to 65535", "65 01 06 2A FF FF 00 00 00 C0",
         {"65 01 47 2A 01 00 00 00 00 C0", "65 01 47 2A 02 00 00 00 00 C0"}},
    };
    std::vector<kalvor_test::TsharkSegment> wire;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Answers got = server.Ask(Hex(row.request), row.answers.size());
        EXPECT_EQ(got, row.answers);
        // Nothing follows: a TESTFR round trip passes with no I frame before it.
        ASSERT_TRUE(server.Peer().SendU(ktest::TESTFR_ACT));
        const std::optional<ktest::Apdu> next = server.Peer().ReadApdu(5s);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->IsU(ktest::TESTFR_CON)) << next->Describe();
        EXPECT_TRUE(Recorded().Take().empty()) << "the application was asked";
        for (const std::string &a : got) wire.push_back({kalvor_test::TsharkIFrame(Hex(a), 0, 0), true});
    }
    if (!kalvor_test::TsharkAvailable()) return;
    const kalvor_test::TsharkRows decoded =
        kalvor_test::TsharkDecode(wire, 2404, {"iec60870_asdu.causetx", "iec60870_asdu.nega"});
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.rows.size(), wire.size());
    for (const std::vector<std::string> &cells : decoded.rows) {
        EXPECT_EQ(cells[0], "7");
        EXPECT_TRUE(cells[1] == "1" || cells[1] == "True") << cells[1];
    }
}

TEST_F(StationCommands, CounterInterrogationReadsFreezesAndResets) {
    CommandServer server;
    i16 value = 0;
    ASSERT_EQ(srvtx::Update(server.Object(), {{M_IT_NA_1, 300, 7}, {M_IT_NA_1, 301, 9}}, &value, 0), 0);
    const Answers read = {"65 01 07 2A 01 00 00 00 00 05", "0F 82 25 2A 01 00 2C 01 00 07 00 00 00 00",
                          "65 01 0A 2A 01 00 00 00 00 05"};
    Answers got = server.Ask(Hex("65 01 06 2A 01 00 00 00 00 05"), 3);
    // The two counters may go as a sequence or one object each; compare
    // the bracket and count the counters.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), read[0]);
    EXPECT_EQ(got.back(), read[2]);
    EXPECT_TRUE(Recorded().Take().empty());

    // Freeze without reset: the application is asked, the counters stay.
    got = server.Ask(Hex("65 01 06 2A 01 00 00 00 00 45"), 1);
    EXPECT_EQ(got, (Answers{"65 01 07 2A 01 00 00 00 00 45"}));
    std::vector<Call> calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].freeze, 1u);
    EXPECT_EQ(calls[0].qualifier, 37u);
    EXPECT_EQ(calls[0].originator, 0x2A);
    EXPECT_EQ(calls[0].address.u32TypeId, 101u);
    EXPECT_EQ(calls[0].address.u16CommonAddress, 1);
    EXPECT_EQ(calls[0].address.u16PortNumber, server.Port());
    EXPECT_GE(calls[0].value.sTime.u16Year, 2024);
    EXPECT_EQ(calls[0].value.pvValue, nullptr);

    // Group 1 with reset: freeze 3, qualifier 38.
    EXPECT_EQ(server.Ask(Hex("65 01 06 2A 01 00 00 00 00 C1"), 1), (Answers{"65 01 07 2A 01 00 00 00 00 C1"}));
    calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].freeze, 3u);
    EXPECT_EQ(calls[0].qualifier, 38u);

    // Refused: negative, and the counters stay.
    Recorded().SetResult(-1);
    EXPECT_EQ(server.Ask(Hex("65 01 06 2A 01 00 00 00 00 85"), 1), (Answers{"65 01 47 2A 01 00 00 00 00 85"}));
    got = server.Ask(Hex("65 01 06 2A 01 00 00 00 00 05"), 3);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(Hex(got[1]).at(9), 7);

    // Freeze with reset, accepted: the counters are 0 with the adjusted bit.
    Recorded().SetResult(0);
    EXPECT_EQ(server.Ask(Hex("65 01 06 2A 01 00 00 00 00 85"), 1), (Answers{"65 01 07 2A 01 00 00 00 00 85"}));
    got = server.Ask(Hex("65 01 06 2A 01 00 00 00 00 05"), 3);
    ASSERT_GE(got.size(), 3u);
    const Bytes counters = Hex(got[1]);
    EXPECT_EQ(counters.at(9), 0);
    EXPECT_EQ(counters.at(13) & 0x40, 0x40) << got[1];  // CA: counter adjusted

    // Broadcast general read: both bracket answers come per address.
    got = server.Ask(Hex("65 01 06 2A FF FF 00 00 00 05"), 4);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "65 01 07 2A 01 00 00 00 00 05");
    EXPECT_EQ(got[1], "65 01 07 2A 02 00 00 00 00 05");
}

TEST_F(StationCommands, CounterFreezeWithoutCallbackIsRefused) {
    CommandServer server(CommandServer::Options{.counter = false});
    EXPECT_EQ(server.Ask(Hex("65 01 06 2A 01 00 00 00 00 41"), 1), (Answers{"65 01 47 2A 01 00 00 00 00 41"}));
}

TEST_F(StationCommands, ClockSynchronisationHandsTheDecodedTimeToTheApplication) {
    CommandServer server(CommandServer::Options{.watchdogMs = 60000});
    ServerKalvorDataLink &link = slink::Link(server.Block(), 0);
    link.u8ClockInvalid.store(1);
    const u32 before = TgtGetTickCount();
    const char *request = "67 01 06 2A 01 00 00 00 00 10 27 05 0A 21 03 12";
    EXPECT_EQ(server.Ask(Hex(request), 1), (Answers{"67 01 07 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}));
    EXPECT_EQ(link.u8ClockInvalid.load(), 0);
    EXPECT_LE(static_cast<u32>(link.u32ClockSyncDueTick.load() - before - 60000), 5000u);
    std::vector<Call> calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    const SETTime &t = calls[0].value.sTime;
    // 1 March 2018 10:05:10.000; IEC day 1 (Monday) is SETTime's 2.
    EXPECT_EQ(t.u16Year, 2018);
    EXPECT_EQ(t.u8Month, 3);
    EXPECT_EQ(t.u8Day, 1);
    EXPECT_EQ(t.u8Weekday, 2);
    EXPECT_EQ(t.u8Hour, 10);
    EXPECT_EQ(t.u8Minute, 5);
    EXPECT_EQ(t.u8Seconds, 10);
    EXPECT_EQ(t.u16MilliSeconds, 0);
    EXPECT_EQ(calls[0].qualifier, 6u);
    EXPECT_EQ(calls[0].originator, 0x2A);
    EXPECT_EQ(calls[0].address.u32TypeId, 103u);
    EXPECT_EQ(calls[0].address.u32IOA, 0u);
    EXPECT_EQ(calls[0].address.u16PortNumber, server.Port());
    EXPECT_EQ(std::string(calls[0].address.ai8IPAddress), srvlink::ServerAddress());
    EXPECT_EQ(calls[0].value.pvValue, nullptr);
    EXPECT_EQ(calls[0].value.u32TimeTagPresent, 1u);
    EXPECT_EQ(calls[0].value.u8TimeTagInvalid, 0);

    // A time the client marked invalid (IV) is handed on marked so.
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A 01 00 00 00 00 10 27 85 0A 21 03 12"), 1),
              (Answers{"67 01 07 2A 01 00 00 00 00 10 27 85 0A 21 03 12"}));
    calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value.sTime.u8Minute, 5);
    EXPECT_EQ(calls[0].value.u32TimeTagPresent, 1u);
    EXPECT_EQ(calls[0].value.u8TimeTagInvalid, 1);

    // 59.999 s.
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A 01 00 00 00 00 5F EA 05 0A 21 03 12"), 1).size(), 1u);
    calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value.sTime.u8Seconds, 59);
    EXPECT_EQ(calls[0].value.sTime.u16MilliSeconds, 999);

    // To 65535: one callback with 65535, one confirmation per address.
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A FF FF 00 00 00 10 27 05 0A 21 03 12"), 2),
              (Answers{"67 01 07 2A 01 00 00 00 00 10 27 05 0A 21 03 12",
                       "67 01 07 2A 02 00 00 00 00 10 27 05 0A 21 03 12"}));
    calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address.u16CommonAddress, 65535);

    // Refused by the application, or a time with minute 60: negative, and
    // the mark is cleared all the same.
    Recorded().SetResult(1);
    link.u8ClockInvalid.store(1);
    EXPECT_EQ(server.Ask(Hex(request), 1), (Answers{"67 01 47 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}));
    EXPECT_EQ(link.u8ClockInvalid.load(), 0);
    Recorded().SetResult(0);
    Recorded().Take();
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A 01 00 00 00 00 10 27 3C 0A 21 03 12"), 1),
              (Answers{"67 01 47 2A 01 00 00 00 00 10 27 3C 0A 21 03 12"}));
    EXPECT_TRUE(Recorded().Take().empty());
    link.u8ClockInvalid.store(1);
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A 01 00 01 00 00 10 27 05 0A 21 03 12"), 1).size(), 1u);
    EXPECT_EQ(link.u8ClockInvalid.load(), 0);
}

// Waits until the connection's clock reads invalid; false at the guard.
bool ClockTurnsInvalid(const ServerKalvorDataLink &link, std::chrono::seconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (link.u8ClockInvalid.load() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return link.u8ClockInvalid.load() == 1;
}

// The watchdog found the clock's time up and marked it invalid. A clock
// synchronisation comes, and the timer task's watchdog looks while the
// synchronisation is between its two stores (the seam holds the link task
// there until the clock reads invalid): the synchronisation still leaves the
// clock valid.
TEST_F(StationCommands, ClockSynchronisationIsNotUndoneByTheWatchdogMeanwhile) {
    struct Seams {
        ~Seams() {
            ServerSetClockSyncHookForTest(nullptr);
            tgt::ResetTickOffset();
        }
    } seams;
    // The tick count jumps a minute: the link's own timers must not run out.
    srvcfg::Config config = CommandConfig();
    config.connections[0].u8T1 = 255;
    config.connections[0].u16T3 = 600;
    CommandServer server(config, CommandServer::Options{.watchdogMs = 60000});
    ServerKalvorDataLink &link = slink::Link(server.Block(), 0);
    // The timer task has armed the watchdog (its thread may start late).
    const auto armed = std::chrono::steady_clock::now() + 10s;
    while (link.u32ClockSyncDueTick.load() == 0 && std::chrono::steady_clock::now() < armed)
        std::this_thread::sleep_for(1ms);
    tgt::AdvanceTickCount(60000 + 1);
    eServerTimerTaskWake(server.Block(), false);
    ASSERT_TRUE(ClockTurnsInvalid(link, 10s));
    ServerSetClockSyncHookForTest([&](u16) { ClockTurnsInvalid(link, 10s); });
    const char *request = "67 01 06 2A 01 00 00 00 00 10 27 05 0A 21 03 12";
    EXPECT_EQ(server.Ask(Hex(request), 1), (Answers{"67 01 07 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}));
    EXPECT_EQ(link.u8ClockInvalid.load(), 0);
}

// The clock's time ran out, and the timer task sleeps on (up to ten minutes
// here) since an invalid clock has nothing to watch. A clock synchronisation
// wakes it: the watchdog marks the clock invalid again once the new due tick
// has passed.
TEST_F(StationCommands, ClockSynchronisationWakesTheWatchdog) {
    struct Seams {
        Seams() { ServerSetTimerWaitBoundForTest(10 * 60 * 1000); }
        ~Seams() { ServerSetTimerWaitBoundForTest(0); }
    } seams;
    CommandServer server(CommandServer::Options{.watchdogMs = 200});
    ServerKalvorDataLink &link = slink::Link(server.Block(), 0);
    ASSERT_TRUE(ClockTurnsInvalid(link, 10s));
    const char *request = "67 01 06 2A 01 00 00 00 00 10 27 05 0A 21 03 12";
    EXPECT_EQ(server.Ask(Hex(request), 1), (Answers{"67 01 07 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}));
    // The synchronisation made the clock valid before it answered.
    EXPECT_TRUE(ClockTurnsInvalid(link, 30s)) << "the watchdog fired at its new due tick";
}

TEST_F(StationCommands, ClockSynchronisationWithoutCallbackIsRefused) {
    CommandServer server(CommandServer::Options{.clock = false});
    EXPECT_EQ(server.Ask(Hex("67 01 06 2A 01 00 00 00 00 10 27 05 0A 21 03 12"), 1),
              (Answers{"67 01 47 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}));
}

TEST_F(StationCommands, ReadRepliesWithThePointAndKeepsWhatTheApplicationRefreshed) {
    CommandServer server;
    i16 value = 0;
    ASSERT_EQ(srvtx::Update(server.Object(), {{M_ME_NB_1, 600, 100}, {M_SP_TB_1, 500, 1}}, &value, 0), 0);
    const char *read = "66 01 05 2A 01 00 58 02 00";
    EXPECT_EQ(server.Ask(Hex(read), 1), (Answers{"0B 01 05 2A 01 00 58 02 00 64 00 00"}));
    std::vector<Call> calls = Recorded().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address.u32TypeId, 11u);
    EXPECT_EQ(calls[0].address.u32IOA, 600u);
    EXPECT_EQ(calls[0].address.u16PortNumber, server.Port());
    EXPECT_EQ(calls[0].value.u32DataSize, 2u);
    EXPECT_EQ(calls[0].raw, 100u);
    EXPECT_EQ(calls[0].originator, 0x2A);

    struct Refresh {
        const char *name;
        i16 result;
        u32 type, size;
        const char *reply;
    } rows[] = {
        {"refused: the stored value", 1, 0, 0, "0B 01 05 2A 01 00 58 02 00 64 00 00"},
        {"another type named: nothing stored", 0, 13, 0, "0B 01 05 2A 01 00 58 02 00 64 00 00"},
        {"another size: quality kept, value not", 0, 0, 4, "0B 01 05 2A 01 00 58 02 00 64 00 80"},
        {"accepted: the new value", 0, 0, 0, "0B 01 05 2A 01 00 58 02 00 D2 04 80"},
    };
    for (const Refresh &row : rows) {
        SCOPED_TRACE(row.name);
        {
            Calls &r = Recorded();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.result = row.result;
            r.refresh = true;
            r.refreshQuality = IEC_INVALID_FLAG;
            r.refreshRaw = 1234;
            r.refreshType = row.type;
            r.refreshSize = row.size;
        }
        EXPECT_EQ(server.Ask(Hex(read), 1), (Answers{row.reply}));
    }
    // The database kept the refresh.
    Recorded().Reset();
    EXPECT_EQ(server.Ask(Hex(read), 1), (Answers{"0B 01 05 2A 01 00 58 02 00 D2 04 80"}));
    // A time-tagged point answers untagged.
    EXPECT_EQ(server.Ask(Hex("66 01 05 2A 01 00 F4 01 00"), 1), (Answers{"01 01 05 2A 01 00 F4 01 00 01"}));
}

// A read whose callback takes its time while the application updates the
// point ten times: no update is undone. What the callback leaves as it was
// writes nothing, what it changes is kept; the ten events, queued while the
// callback ran, go first, then the reply with the point as it stands once
// the callback has returned, and the next read finds the same.
TEST_F(StationCommands, AReadCallbackTakingItsTimeUndoesNoUpdateMadeMeanwhile) {
    struct Row {
        const char *name;
        bool refresh;
        u16 quality;  // what the callback writes: quality and value
        u32 raw;
        const char *value;  // the point's value and quality octets once the read is over
    } rows[] = {
        {"the callback leaves the point", false, 0, 0, "6E 00 00"},
        {"the callback writes the quality only", true, IEC_INVALID_FLAG, 100, "6E 00 80"},
        {"the callback writes the value", true, 0, 1234, "D2 04 00"},
    };
    CommandServer server;
    const std::string read = "66 01 05 2A 01 00 58 02 00";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Recorded().Reset();
        i16 value = 0;
        ASSERT_EQ(srvtx::Update(server.Object(), {{M_ME_NB_1, 600, 100}}, &value, 0), 0) << value;
        {
            Calls &r = Recorded();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.refresh = row.refresh;
            r.refreshQuality = row.quality;
            r.refreshRaw = row.raw;
        }
        Recorded().HoldNext("read");
        ASSERT_TRUE(server.Peer().SendI(Hex(read)));
        ASSERT_TRUE(Recorded().WaitHeld());
        // Another thread, while the callback is inside.
        std::thread updater([&] {
            for (u32 raw = 101; raw <= 110; ++raw) {
                i16 v = 0;
                EXPECT_EQ(srvtx::Update(server.Object(), {{M_ME_NB_1, 600, raw}}, &v), 0) << v;
            }
        });
        updater.join();
        Recorded().Release();
        // The ten events go in one ASDU before the reply.
        std::string events = "0B 0A 03 00 01 00";
        for (u32 raw = 101; raw <= 110; ++raw) {
            char object[32];
            std::snprintf(object, sizeof object, " 58 02 00 %02X 00 00", static_cast<unsigned>(raw));
            events += object;
        }
        EXPECT_EQ(server.Read(2), (Answers{events, "0B 01 05 2A 01 00 58 02 00 " + std::string(row.value)}));
        for (const DebugRecord &d : server.Debug()) ADD_FAILURE() << d.i16ErrorCode << " " << d.i16ErrorValue;
        Recorded().Reset();
        EXPECT_EQ(server.Ask(Hex(read), 1), (Answers{"0B 01 05 2A 01 00 58 02 00 " + std::string(row.value)}));
    }
}

TEST_F(StationCommands, ReadWithoutCallbackRepliesWithTheStoredPoint) {
    CommandServer server(CommandServer::Options{.read = false});
    EXPECT_EQ(server.Ask(Hex("66 01 05 2A 02 00 64 00 00"), 1), (Answers{"01 01 05 2A 02 00 64 00 00 00"}));
}

}  // namespace
