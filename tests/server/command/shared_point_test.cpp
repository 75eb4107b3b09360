// Two connections acting on one point at once, seen by scripted clients over
// loopback: of two selects at the same moment exactly one is granted and the
// other is refused without its callback; while a callback of the owner runs
// on the point, nobody else selects or withdraws it, whatever the time; a
// select that never came to be, or that the owner's refused select again
// ended, frees the point; a pulse ending takes no
// other connection's select with it; and a pulse's termination names the
// listener its command came through, whoever the connection serves by then.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "point_command_fixture.h"
#include "protocol/asdu_time.h"

namespace {

using namespace srvpc;
using codec_test::Hex;

const std::string kSelect = "2D 01 06 00 01 00 D2 00 00 81";
const std::string kSelected = "2D 01 07 00 01 00 D2 00 00 81";
const std::string kSelectRefused = "2D 01 47 00 01 00 D2 00 00 81";
const std::string kExecute = "2D 01 06 00 01 00 D2 00 00 01";
const std::string kExecuted = "2D 01 07 00 01 00 D2 00 00 01";
const std::string kWithdraw = "2D 01 08 00 01 00 D2 00 00 81";
const std::string kWithdrawn = "2D 01 09 00 01 00 D2 00 00 81";
const std::string kWithdrawRefused = "2D 01 49 00 01 00 D2 00 00 81";

// A callback held by a test is let go however the test ends.
struct ReleaseAtEnd {
    ~ReleaseAtEnd() { Recorded().Release(); }
};

// Waits until the point's select mark reads as given.
bool WaitSelected(KalvorObject *server, u32 mark) {
    for (int n = 0; n < 5000; ++n) {
        if (Selected(server, C_SC_NA_1, kSelectPoint) == mark) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<std::string> Kinds(const std::vector<Seen> &seen) {
    std::vector<std::string> out;
    for (const Seen &s : seen) out.push_back(s.kind);
    return out;
}

class SharedPoint : public srvtx::InOwnDirectory {};

// Both clients select the point at the same moment, many times over: sent
// back to back from one thread in either order, or from two threads at once.
// The first select callback is held, so the other request arrives while it
// runs.
TEST_F(SharedPoint, OfTwoSelectsAtOnceOneIsGrantedAndTheOtherRefusedWithoutItsCallback) {
    ReleaseAtEnd release;
    Outstation server(BoundConfig(2));
    ktest::Iec104Peer a(Acknowledging(1)), b(Acknowledging(1));
    ASSERT_TRUE(Join(a, server.Port(0), true));
    ASSERT_TRUE(Join(b, server.Port(1), true));
    ktest::Iec104Peer *peers[] = {&a, &b};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Recorded().Take();
        Recorded().HoldNext("select");
        ktest::Iec104Peer &first = *peers[round % 2];
        ktest::Iec104Peer &second = *peers[1 - round % 2];
        if (round % 4 < 2) {
            ASSERT_TRUE(first.SendI(Hex(kSelect)));
            ASSERT_TRUE(second.SendI(Hex(kSelect)));
        } else {
            bool sent = false;
            std::thread other([&] { sent = first.SendI(Hex(kSelect)); });
            const bool sentHere = second.SendI(Hex(kSelect));
            other.join();
            ASSERT_TRUE(sent && sentHere);
        }
        const std::optional<Seen> held = Recorded().Wait("select");
        ASSERT_TRUE(held);
        const std::size_t winner = held->address.u16PortNumber == server.Port(0) ? 0 : 1;
        ktest::Iec104Peer &owner = *peers[winner];
        ktest::Iec104Peer &loser = *peers[1 - winner];
        // Answered while the winner's callback still runs.
        EXPECT_EQ(Read(loser, 1), Answers{kSelectRefused});
        Recorded().Release();
        EXPECT_EQ(Read(owner, 1), Answers{kSelected});
        EXPECT_EQ(Kinds(Recorded().Take()), std::vector<std::string>{});
        EXPECT_EQ(Ask(owner, kExecute, 1), Answers{kExecuted});
        EXPECT_EQ(Kinds(Recorded().Take()), std::vector<std::string>{"operate"});
    }
    EXPECT_TRUE(Quiet(a));
    EXPECT_TRUE(Quiet(b));
}

// The owner's select, execute or withdrawal is held in its callback; the
// select time-out may pass meanwhile. The other connection can neither
// select nor withdraw the point; the owner's command goes through.
TEST_F(SharedPoint, WhileTheOwnersCallbackRunsNoOtherConnectionTakesThePoint) {
    ReleaseAtEnd release;
    struct Row {
        const char *name;
        const char *held;  // the owner's callback that is held
        bool selectFirst;  // the owner holds a select before its command
        bool runOut;       // the select time-out passes while it is held
        std::string other, otherAnswer;
        std::string owner, ownerAnswer;
        u32 selectedAfter;
    } rows[] = {
        {"select: the other selects", "select", false, false, kSelect, kSelectRefused, kSelect, kSelected, 1},
        {"select: the other withdraws", "select", false, false, kWithdraw, kWithdrawRefused, kSelect, kSelected, 1},
        {"select, the time-out passing: the other selects", "select", false, true, kSelect, kSelectRefused, kSelect,
         kSelected, 1},
        {"execute, the time-out passing: the other selects", "operate", true, true, kSelect, kSelectRefused, kExecute,
         kExecuted, 0},
        {"withdrawal, the time-out passing: the other selects", "cancel", true, true, kSelect, kSelectRefused,
         kWithdraw, kWithdrawn, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(2));
        ktest::Iec104Peer owner(Acknowledging(1)), other(Acknowledging(1));
        ASSERT_TRUE(Join(owner, server.Port(0), true));
        ASSERT_TRUE(Join(other, server.Port(1), true));
        if (row.selectFirst) {
            EXPECT_EQ(Ask(owner, kSelect, 1), Answers{kSelected});
        }
        Recorded().Take();
        Recorded().HoldNext(row.held);
        ASSERT_TRUE(owner.SendI(Hex(row.owner)));
        ASSERT_TRUE(Recorded().Wait(row.held));
        if (row.runOut) AdvanceTicks(server.Object(), kLongSboMs + 1);
        EXPECT_EQ(Ask(other, row.other, 1), Answers{row.otherAnswer});
        Recorded().Release();
        EXPECT_EQ(Read(owner, 1), Answers{row.ownerAnswer});
        // The other connection's request reached no callback.
        EXPECT_EQ(Kinds(Recorded().Take()), std::vector<std::string>{});
        EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), row.selectedAfter);
        EXPECT_TRUE(Quiet(owner));
        EXPECT_TRUE(Quiet(other));
    }
}

// A select that never came to be, because its callback refused it or its
// connection was lost while the callback ran, leaves the point free for the
// other connection. So does a select of the owner the callback refuses: the
// owner's earlier select ends with it, and its execute is refused without
// reaching the application.
TEST_F(SharedPoint, ASelectThatNeverCameToBeFreesThePoint) {
    ReleaseAtEnd release;
    enum class Way { kRefused, kLost, kRefusedAgain };
    struct Row {
        const char *name;
        Way way;
    } rows[] = {
        {"refused by the callback", Way::kRefused},
        {"the owner's connection lost", Way::kLost},
        {"the owner's select again, refused by the callback", Way::kRefusedAgain},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(2));
        ktest::Iec104Peer owner(Acknowledging(1)), other(Acknowledging(1));
        ASSERT_TRUE(Join(owner, server.Port(0), true));
        ASSERT_TRUE(Join(other, server.Port(1), true));
        switch (row.way) {
        case Way::kLost:
            Recorded().HoldNext("select");
            ASSERT_TRUE(owner.SendI(Hex(kSelect)));
            ASSERT_TRUE(Recorded().Wait("select"));
            owner.Reset();
            Recorded().Release();
            ASSERT_TRUE(WaitSelected(server.Object(), 0));
            break;
        case Way::kRefusedAgain:
            EXPECT_EQ(Ask(owner, kSelect, 1), Answers{kSelected});
            [[fallthrough]];
        case Way::kRefused:
            Recorded().SetResult(-1);
            EXPECT_EQ(Ask(owner, kSelect, 1), Answers{kSelectRefused});
            EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), 0u);
            Recorded().SetResult(0);
            Recorded().Take();
            EXPECT_EQ(Ask(owner, kExecute, 1), Answers{"2D 01 47 00 01 00 D2 00 00 01"});
            EXPECT_EQ(Kinds(Recorded().Take()), std::vector<std::string>{});
            break;
        }
        EXPECT_EQ(Ask(other, kSelect, 1), Answers{kSelected});
        EXPECT_EQ(Ask(other, kExecute, 1), Answers{kExecuted});
    }
}

// The owner of a select pulses the point under its time-tagged type (the
// pulse holds that type only); the other connection selects it meanwhile.
// The pulse's end leaves that select alone: its owner executes it.
TEST_F(SharedPoint, APulseEndingLeavesAnotherConnectionsSelect) {
    srvcfg::Config config = BoundConfig(2);
    for (ObjectConfig &o : config.objects)
        if (o.u32IOA == kSelectPoint) o.u32SBOTimeout = 3 * kPulseMs;  // no select runs out across the pulse
    Outstation server(config);
    ktest::Iec104Peer pulser(Acknowledging(1)), other(Acknowledging(1));
    ASSERT_TRUE(Join(pulser, server.Port(0), true));
    ASSERT_TRUE(Join(other, server.Port(1), true));
    const std::string time = " 00 00 00 00 01 01 18";  // 1 January 2024, 00:00:00.000
    EXPECT_EQ(Ask(pulser, "3A 01 06 00 01 00 D2 00 00 81" + time, 1), Answers{"3A 01 07 00 01 00 D2 00 00 81" + time});
    EXPECT_EQ(Ask(pulser, "3A 01 06 00 01 00 D2 00 00 05" + time, 1), Answers{"3A 01 07 00 01 00 D2 00 00 05" + time});
    EXPECT_EQ(Ask(other, kSelect, 1), Answers{kSelected});
    Recorded().Take();
    AdvanceTicks(server.Object(), kPulseMs);
    EXPECT_EQ(Read(pulser, 1), Answers{"3A 01 0A 00 01 00 D2 00 00 05" + time});
    ASSERT_TRUE(WaitNoPulseRunning(server.Object()));
    EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), 1u);
    EXPECT_EQ(Ask(other, kExecute, 1), Answers{kExecuted});
}

// Two connections, each with a redundant listener; every round each
// connection's client comes through the listener the last one did not,
// pulses its point and leaves, and the next clients come: before the pulses
// end, or while they end. Each termination's callback names the listener
// its pulse came through. (Under the thread sanitizer: no report.)
TEST_F(SharedPoint, APulsesTerminationNamesTheListenerItsCommandCameThrough) {
    srvcfg::Config config = BoundConfig(2);
    for (ServerConnectionSettings &s : config.connections) {
        s.u8Redundancy = 1;
        s.u16RedundantPortNumber = srvlink::FreePort();
        std::snprintf(s.ai8RedundantServerIPAddress, sizeof s.ai8RedundantServerIPAddress, "%s",
                      srvlink::ServerAddress().c_str());
        std::snprintf(s.ai8RedundantClientIPAddress, sizeof s.ai8RedundantClientIPAddress, "0.0.0.0");
    }
    Outstation server(config);
    const auto port = [&](std::size_t c, int round) {
        const ServerConnectionSettings &s = server.Config().connections[c];
        return (round + static_cast<int>(c)) % 2 == 0 ? s.u16PortNumber : s.u16RedundantPortNumber;
    };
    const auto pulse = [](std::size_t c, u8 cause) {
        char text[64];
        std::snprintf(text, sizeof text, "2D 01 %02X 00 01 00 %02X 00 00 05", cause,
                      static_cast<unsigned>(kPulsePoints + c));
        return std::string(text);
    };
    std::array<std::unique_ptr<ktest::Iec104Peer>, 2> clients;
    for (std::size_t c = 0; c < 2; ++c) {
        clients[c] = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
        ASSERT_TRUE(Join(*clients[c], port(c, 0), true));
    }
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        const bool meanwhile = round % 2 == 1;
        SCOPED_TRACE(::testing::Message() << "round " << round << (meanwhile ? ", next clients meanwhile" : ""));
        std::map<u32, u16> cameThrough;
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(Ask(*clients[c], pulse(c, 0x06), 1), Answers{pulse(c, 0x07)});
            cameThrough[kPulsePoints + c] = port(c, round);
        }
        Recorded().Take();
        std::array<std::unique_ptr<ktest::Iec104Peer>, 2> next;
        std::array<bool, 2> joined{};
        for (std::size_t c = 0; c < 2; ++c) {
            clients[c]->Close();
            next[c] = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
        }
        const auto joinNext = [&] {
            for (std::size_t c = 0; c < 2; ++c) joined[c] = Join(*next[c], port(c, round + 1), false);
        };
        if (meanwhile) {
            std::thread joiner(joinNext);
            AdvanceTicks(server.Object(), kPulseMs);
            joiner.join();
        } else {
            joinNext();
            AdvanceTicks(server.Object(), kPulseMs);
        }
        ASSERT_TRUE(joined[0] && joined[1]);
        for (int n = 0; n < 2; ++n) {
            const std::optional<Seen> term = Recorded().Wait("term");
            ASSERT_TRUE(term);
            EXPECT_EQ(term->address.u16PortNumber, cameThrough[term->address.u32IOA]) << term->address.u32IOA;
            EXPECT_STREQ(term->address.ai8IPAddress, srvlink::ServerAddress().c_str());
        }
        ASSERT_TRUE(WaitNoPulseRunning(server.Object()));
        clients = std::move(next);
    }
    // The terminations went to the sessions that sent the pulses, not to
    // these clients.
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(Quiet(*clients[c]));
}

// The read callback refreshes the point a client reads: the reader's reply
// carries the new value and the other client gets it as a spontaneous event,
// as it would an update with events, so each client's last value is the
// server's; the application's later store of that value sends nothing, and
// one of a new value reaches both. A refresh the point's type cannot carry
// is not taken: the reply carries the point as it stands, and the other
// client hears nothing.
TEST_F(SharedPoint, AReadCallbacksRefreshReachesTheOtherClients) {
    Outstation server(BoundConfig(2), Callbacks{.station = true});
    ktest::Iec104Peer a(Acknowledging(1)), b(Acknowledging(1));
    ASSERT_TRUE(Join(a, server.Port(0), true));
    ASSERT_TRUE(Join(b, server.Port(1), true));
    const auto refresh = [](u32 raw) {
        srvcmd::Calls &r = srvcmd::Recorded();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.refresh = true;
        r.refreshRaw = raw;
    };
    const auto update = [&](u32 type, u32 ioa, u32 raw) {
        i16 value = 0;
        EXPECT_EQ(srvtx::Update(server.Object(), {{type, ioa, raw}}, &value), 0) << value;
    };
    update(M_ME_NB_1, 120, 5);
    EXPECT_EQ(Read(a, 1), Answers{"0B 01 03 00 01 00 78 00 00 05 00 00"});
    EXPECT_EQ(Read(b, 1), Answers{"0B 01 03 00 01 00 78 00 00 05 00 00"});

    refresh(99);
    EXPECT_EQ(Ask(a, "66 01 05 2A 01 00 78 00 00", 1), Answers{"0B 01 05 2A 01 00 78 00 00 63 00 00"});
    EXPECT_EQ(Read(b, 1), Answers{"0B 01 03 00 01 00 78 00 00 63 00 00"});
    EXPECT_TRUE(Quiet(a));
    EXPECT_TRUE(Quiet(b));
    update(M_ME_NB_1, 120, 99);
    EXPECT_TRUE(Quiet(a));
    EXPECT_TRUE(Quiet(b));
    update(M_ME_NB_1, 120, 100);
    EXPECT_EQ(Read(a, 1), Answers{"0B 01 03 00 01 00 78 00 00 64 00 00"});
    EXPECT_EQ(Read(b, 1), Answers{"0B 01 03 00 01 00 78 00 00 64 00 00"});

    // A single point refreshed to 2.
    refresh(2);
    EXPECT_EQ(Ask(a, "66 01 05 2A 01 00 64 00 00", 1), Answers{"01 01 05 2A 01 00 64 00 00 00"});
    EXPECT_TRUE(Quiet(a));
    EXPECT_TRUE(Quiet(b));
    EXPECT_EQ(srvcmd::Recorded().Take().size(), 2u);
}

// The read callback's refresh takes every field the callback changed, checked
// as KalvorUpdate checks an entry, and keeps nothing it left as it was. Two
// clients; the point holds its baseline and both got it. A refresh of one
// field each: the stored point (as the next read's callback is given it),
// the reader's reply (time-tagged points reply untagged) and the other
// client's spontaneous event (a time alone counts as a change here, a date
// alone never). A field the point's type does not carry (a time-tag invalid
// flag without a time tag, an elapsed time: no readable type has one) is
// taken as KalvorUpdate takes it, not kept; a field out of the type's range
// refuses the whole refresh with a debug record.
TEST_F(SharedPoint, AReadCallbacksRefreshTakesEveryFieldTheCallbackChanged) {
    constexpr u32 kTagged = 150;  // M_ME_TD_1
    using Edit = std::function<void(PointValue &)>;
    const SETTime t0 = srvtx::Sunday();
    SETTime later = t0;
    later.u8Seconds = 9;
    later.u16MilliSeconds = 125;
    SETTime nextDay = t0;
    nextDay.u8Day = 4;
    nextDay.u8Weekday = 2;
    SETTime outOfRange = t0;
    outOfRange.u16Year = 2100;
    const auto value = [](u32 raw) { return [raw](PointValue &v) { std::memcpy(v.pvValue, &raw, v.u32DataSize); }; };
    const auto quality = [](u16 q) { return [q](PointValue &v) { v.u16Quality = q; }; };
    const auto time = [](SETTime t) { return [t](PointValue &v) { v.sTime = t; }; };
    const auto invalid = [](u8 iv) { return [iv](PointValue &v) { v.u8TimeTagInvalid = iv; }; };
    const auto elapsed = [](u16 ms) { return [ms](PointValue &v) { v.u16ElapsedTime = ms; }; };
    const Edit same = [](PointValue &) {};
    struct Row {
        const char *name;
        u32 type, ioa, baseline;
        Edit edit;         // the callback's refresh
        i16 refusal;       // 0: taken; else the error value of its debug record
        Edit stored;       // the baseline as the point then holds it
        std::string reply;
        std::string event;  // the other client's event before its time tag; empty: none
    } rows[] = {
        {"value", M_ME_TD_1, kTagged, 5, value(99), 0, value(99), "09 01 05 2A 01 00 96 00 00 63 00 00",
         "22 01 03 00 01 00 96 00 00 63 00 00"},
        {"quality", M_ME_TD_1, kTagged, 5, quality(IEC_INVALID_FLAG), 0, quality(IEC_INVALID_FLAG),
         "09 01 05 2A 01 00 96 00 00 05 00 80", "22 01 03 00 01 00 96 00 00 05 00 80"},
        {"time", M_ME_TD_1, kTagged, 5, time(later), 0, time(later), "09 01 05 2A 01 00 96 00 00 05 00 00",
         "22 01 03 00 01 00 96 00 00 05 00 00"},
        {"date alone", M_ME_TD_1, kTagged, 5, time(nextDay), 0, time(nextDay), "09 01 05 2A 01 00 96 00 00 05 00 00",
         ""},
        {"time-tag invalid flag", M_ME_TD_1, kTagged, 5, invalid(1), 0, invalid(1),
         "09 01 05 2A 01 00 96 00 00 05 00 00", "22 01 03 00 01 00 96 00 00 05 00 00"},
        {"elapsed time, on a type without one", M_ME_TD_1, kTagged, 5, elapsed(60000), 0, same,
         "09 01 05 2A 01 00 96 00 00 05 00 00", ""},
        {"time-tag invalid flag 2, on a type without a time tag", M_ME_NB_1, 120, 5, invalid(2), 0, same,
         "0B 01 05 2A 01 00 78 00 00 05 00 00", ""},
        {"single point 2", M_SP_NA_1, 100, 1, value(2), APP_ERRORVALUE_INVALID_UPDATE_VALUE, same,
         "01 01 05 2A 01 00 64 00 00 01", ""},
        {"overflow on a single point", M_SP_NA_1, 100, 1, quality(IEC_OVERFLOW_FLAG),
         APP_ERRORVALUE_INVALID_UPDATE_VALUE, same, "01 01 05 2A 01 00 64 00 00 01", ""},
        {"time of the year 2100", M_ME_TD_1, kTagged, 5, time(outOfRange), APP_ERRORVALUE_INVALID_DATETIME_STRUCT,
         same, "09 01 05 2A 01 00 96 00 00 05 00 00", ""},
        {"time-tag invalid flag 2", M_ME_TD_1, kTagged, 5, invalid(2), APP_ERRORVALUE_INVALID_UPDATE_VALUE, same,
         "09 01 05 2A 01 00 96 00 00 05 00 00", ""},
        {"a value with a time of the year 2100", M_ME_TD_1, kTagged, 5,
         [&](PointValue &v) {
             value(99)(v);
             time(outOfRange)(v);
         },
         APP_ERRORVALUE_INVALID_DATETIME_STRUCT, same, "09 01 05 2A 01 00 96 00 00 05 00 00", ""},
    };
    srvcfg::Config config = BoundConfig(2);
    config.objects.push_back(srvcfg::Entry(M_ME_TD_1, kTagged));
    config.server.u8TimeTagChange = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(config, Callbacks{.station = true, .debug = true});
        ktest::Iec104Peer a(Acknowledging(1)), b(Acknowledging(1));
        ASSERT_TRUE(Join(a, server.Port(0), true));
        ASSERT_TRUE(Join(b, server.Port(1), true));
        i16 error = 0;
        ASSERT_EQ(srvtx::Update(server.Object(), {{row.type, row.ioa, row.baseline}}, &error), 0) << error;
        ASSERT_EQ(Read(a, 1).size(), 1u);
        ASSERT_EQ(Read(b, 1).size(), 1u);
        char read[40];
        std::snprintf(read, sizeof read, "66 01 05 2A 01 00 %02X 00 00", static_cast<unsigned>(row.ioa));
        {
            std::lock_guard<std::mutex> lock(srvcmd::Recorded().mutex);
            srvcmd::Recorded().refreshWith = row.edit;
        }
        EXPECT_EQ(Ask(a, read, 1), Answers{row.reply});
        if (row.event.empty()) {
            EXPECT_TRUE(Quiet(b));
        } else {
            const Answers got = Read(b, 1);
            ASSERT_EQ(got.size(), 1u);
            const Bytes event = codec_test::Hex(got[0]);
            ASSERT_EQ(event.size(), Hex(row.event).size() + kalvor::kCp56Size);
            EXPECT_EQ(codec_test::ToHex(Bytes(event.begin(), event.end() - kalvor::kCp56Size)), row.event);
            // Its time tag is the point's.
            PointValue expected{};
            expected.sTime = t0;
            u32 raw = row.baseline;
            expected.pvValue = &raw;
            expected.u32DataSize = 2;
            row.stored(expected);
            SETTime sent{};
            const u8 flags = kalvor::AsduDecodeCp56Time2a(event.data() + event.size() - kalvor::kCp56Size, &sent);
            EXPECT_EQ((flags & kalvor::CP56_INVALID) != 0, expected.u8TimeTagInvalid == 1);
            EXPECT_EQ(std::make_tuple(sent.u16Year, sent.u8Month, sent.u8Day, sent.u8Hour, sent.u8Minute,
                                      sent.u8Seconds, sent.u16MilliSeconds),
                      std::make_tuple(expected.sTime.u16Year, expected.sTime.u8Month, expected.sTime.u8Day,
                                      expected.sTime.u8Hour, expected.sTime.u8Minute, expected.sTime.u8Seconds,
                                      expected.sTime.u16MilliSeconds));
        }
        EXPECT_TRUE(Quiet(a));
        const std::vector<DebugRecord> debug = srvlink::RecorderFor(Outstation::kId).Debug();
        if (row.refusal == 0) {
            EXPECT_TRUE(debug.empty());
        } else {
            ASSERT_EQ(debug.size(), 1u);
            EXPECT_EQ(debug[0].i16ErrorCode, APP_ERROR_UPDATE_FAILED);
            EXPECT_EQ(debug[0].i16ErrorValue, row.refusal);
        }

        // The stored point, as the next read's callback is given it.
        {
            std::lock_guard<std::mutex> lock(srvcmd::Recorded().mutex);
            srvcmd::Recorded().refreshWith = nullptr;
        }
        srvcmd::Recorded().Take();
        EXPECT_EQ(Ask(a, read, 1).size(), 1u);
        const std::vector<srvcmd::Call> calls = srvcmd::Recorded().Take();
        ASSERT_EQ(calls.size(), 1u);
        const srvcmd::Call &held = calls[0];
        u32 raw = row.baseline;
        PointValue expected{};
        expected.sTime = t0;
        expected.pvValue = &raw;
        expected.u32DataSize = held.value.u32DataSize;
        row.stored(expected);
        EXPECT_EQ(held.raw, raw);
        EXPECT_EQ(held.value.u16Quality, expected.u16Quality);
        EXPECT_EQ(std::memcmp(&held.value.sTime, &expected.sTime, sizeof expected.sTime), 0)
            << "day " << int(held.value.sTime.u8Day) << " second " << int(held.value.sTime.u8Seconds);
        EXPECT_EQ(held.value.u8TimeTagInvalid, expected.u8TimeTagInvalid);
        EXPECT_EQ(held.value.u16ElapsedTime, expected.u16ElapsedTime);
        EXPECT_TRUE(Quiet(b));
    }
}

// The values of point 120 (a scaled value) in the spontaneous events among
// the ASDUs, in order.
std::vector<u32> SpontaneousValues(const Answers &asdus) {
    std::vector<u32> out;
    for (const std::string &hex : asdus) {
        const Bytes a = Hex(hex);
        if (a.size() < 6 || a[0] != M_ME_NB_1 || a[2] != COT_SPONTANEOUS || (a[1] & 0x80)) continue;
        for (std::size_t at = 6; at + 6 <= a.size(); at += 6)
            if ((a[at] | a[at + 1] << 8 | a[at + 2] << 16) == 120) out.push_back(a[at + 3] | a[at + 4] << 8);
    }
    return out;
}

// The read callback refreshes the point a client reads; the reply carries
// the new value to the reader, once, and the other client gets it as a
// spontaneous event. When the reply does not reach the reader within its
// session (the session ends while the callback runs, or before the client
// acknowledged the reply), the refreshed value stays for the connection's
// next client as a spontaneous event, after what the reader left
// unacknowledged before it: every connection's last value of the point is
// the server's, and nobody gets it twice.
TEST_F(SharedPoint, AReadersRefreshReachesItsConnectionsNextClientWhenTheReplyDoesNot) {
    enum class Way {
        kStays,             // the reader acknowledges the reply and stays
        kLeaves,            // closes while the callback runs
        kResets,            // resets while the callback runs
        kLeavesAfterReply,  // closes once the reply came
        kStopDt,            // STOPDT act while the callback runs: the reply goes before the con
        kStopDtThenLeaves,  // the same, but it closes once the reply came, with no con
        kStopStart,         // KalvorStop while the callback runs, then KalvorStart
    };
    struct Row {
        const char *name;
        Way way;
        bool acknowledges;  // the reader acknowledges what it gets
        std::vector<u32> next;  // what the reader's connection's next client gets
    } rows[] = {
        {"the reader stays", Way::kStays, true, {}},
        {"the reader leaves while the callback runs", Way::kLeaves, true, {99}},
        {"the reader leaves while the callback runs, the value before unacknowledged", Way::kLeaves, false, {5, 99}},
        {"the reader resets while the callback runs", Way::kResets, true, {99}},
        {"the reader leaves with the reply unacknowledged", Way::kLeavesAfterReply, false, {5, 99}},
        {"the reader leaves once the reply is acknowledged", Way::kLeavesAfterReply, true, {}},
        {"a STOPDT act while the callback runs", Way::kStopDt, true, {}},
        {"a STOPDT act while the callback runs, the reader leaving before the con", Way::kStopDtThenLeaves, false,
         {5, 99}},
        {"a stop and a start while the callback runs", Way::kStopStart, false, {5, 99}},
    };
    const std::string read = "66 01 05 2A 01 00 78 00 00";
    const std::string reply = "0B 01 05 2A 01 00 78 00 00 63 00 00";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(2), Callbacks{.station = true});
        ktest::PeerOptions options = Acknowledging(row.acknowledges ? 1 : 0);
        options.ack_in_i = row.acknowledges;
        ktest::Iec104Peer a(options), b(Acknowledging(1));
        ASSERT_TRUE(Join(a, server.Port(0), true));
        ASSERT_TRUE(Join(b, server.Port(1), true));
        i16 error = 0;
        ASSERT_EQ(srvtx::Update(server.Object(), {{M_ME_NB_1, 120, 5}}, &error), 0) << error;
        EXPECT_EQ(SpontaneousValues(Read(a, 1)), std::vector<u32>{5});
        EXPECT_EQ(SpontaneousValues(Read(b, 1)), std::vector<u32>{5});

        {
            srvcmd::Calls &r = srvcmd::Recorded();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.refresh = true;
            r.refreshRaw = 99;
        }
        srvcmd::Recorded().HoldNext("read");
        ASSERT_TRUE(a.SendI(Hex(read)));
        ASSERT_TRUE(srvcmd::Recorded().WaitHeld());
        std::thread stopper;
        i16 stopCode = -1, stopValue = 0;
        switch (row.way) {
        case Way::kLeaves: a.Close(); break;
        case Way::kResets: a.Reset(); break;
        case Way::kStopDt:
        case Way::kStopDtThenLeaves: ASSERT_TRUE(a.SendU(ktest::STOPDT_ACT)); break;
        case Way::kStopStart:
            stopper = std::thread([&] { stopCode = KalvorStop(server.Object(), &stopValue); });
            break;
        default: break;
        }
        srvcmd::Recorded().Release();
        switch (row.way) {
        case Way::kStays:
        case Way::kLeavesAfterReply:
            EXPECT_EQ(Read(a, 1), Answers{reply});
            EXPECT_TRUE(Quiet(a));
            break;
        case Way::kStopDt:
            EXPECT_EQ(Read(a, 1), Answers{reply});
            EXPECT_TRUE(a.ExpectU(ktest::STOPDT_CON, 5s));
            ASSERT_TRUE(a.SendU(ktest::STARTDT_ACT));
            EXPECT_TRUE(a.ExpectU(ktest::STARTDT_CON, 5s));
            EXPECT_TRUE(Quiet(a));
            break;
        case Way::kStopDtThenLeaves: EXPECT_EQ(Read(a, 1), Answers{reply}); break;
        default: break;
        }
        if (row.way == Way::kStopStart) {
            stopper.join();
            ASSERT_EQ(stopCode, 0) << stopValue;
            ASSERT_EQ(KalvorStart(server.Object(), &stopValue), 0) << stopValue;
        } else {
            // The other client got the refreshed value once.
            EXPECT_EQ(SpontaneousValues(Read(b, 1)), std::vector<u32>{99});
            EXPECT_TRUE(Quiet(b));
        }
        if (row.way != Way::kLeaves && row.way != Way::kResets) a.Close();

        ktest::Iec104Peer next(Acknowledging(1));
        ASSERT_TRUE(Join(next, server.Port(0), row.way == Way::kStopStart));
        const std::optional<Answers> got = Unasked(next);
        ASSERT_TRUE(got);
        EXPECT_EQ(SpontaneousValues(*got), row.next);
        EXPECT_TRUE(Quiet(next));
    }
}

}  // namespace
