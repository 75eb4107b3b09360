// The clock synchronisation that follows a time tag received with its
// invalid bit set: one per second at most, never sooner than a second after
// the mark, and the periodic clock synchronisation counted again from it.
#include <gtest/gtest.h>

#include <thread>

#include "client/link/link_access.h"
#include "periodic_fixture.h"
#include "support/asdu_builder.h"

using namespace ptest;
namespace tid = ktest::tid;

namespace {

constexpr auto kNothing = 300ms;

::testing::AssertionResult NextIsClockSync(ktest::Iec104Peer &peer) {
    auto apdu = peer.ExpectI(5s);
    if (!apdu) return ::testing::AssertionFailure() << "no I-frame";
    if (apdu->asdu.empty() || apdu->asdu[0] != tid::C_CS_NA_1)
        return ::testing::AssertionFailure() << apdu->Describe();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NothingMore(ktest::Iec104Peer &peer) {
    auto apdu = peer.ExpectI(kNothing);
    if (apdu) return ::testing::AssertionFailure() << apdu->Describe();
    return ::testing::AssertionSuccess();
}

// The connection's clock-invalid mark, once the decoder has set it (the
// object itself may reach the update callback a moment earlier).
bool Marked(Client &client) {
    for (int i = 0; i < 500; ++i) {
        if (clink::Atomic(clink::Server(client.Block(), 0).u8ClockInvalidMark).load() == 1) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A single point with a CP56Time2a time tag whose invalid bit is set.
Bytes InvalidTimeTag(u32 ioa) {
    ktest::Cp56 time;
    time.year = 24;
    time.invalid = true;
    return ktest::AsduBuilder(tid::M_SP_TB_1, ktest::cot::SPONT, 1).Ioa(ioa).Siq(true).Time56(time).Build();
}

TEST(PeriodicClock, InvalidTimeTagsGiveOneClockSyncASecondLater) {
    ManualClock clock(0xFFFFFC00u);  // the second runs across the tick count's wrap
    ktest::Iec104Peer peer(AckingPeer());
    ASSERT_TRUE(peer.Listen());
    ClientServerSettings s = Connection(peer.Port());
    s.au32PeriodicRequest[PERIODIC_CLOCK_SYNCHRONISATION] = 30;
    Client client({s});
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.ExpectI(5s)) << "start-up request " << i;
    ASSERT_TRUE(NothingMore(peer));

    // Three invalid time tags within the same millisecond: one mark.
    for (u32 ioa = 1; ioa <= 3; ++ioa) ASSERT_TRUE(peer.SendI(InvalidTimeTag(ioa)));
    ASSERT_TRUE(client.Rec().WaitFor([](Recorder &r) { return r.updates.size() >= 3; }));
    ASSERT_TRUE(Marked(client));

    clock.Advance(999);
    client.WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(peer)) << "sooner than a second after the mark";
    clock.Advance(1);
    client.WakeDataBaseTask();
    EXPECT_TRUE(NextIsClockSync(peer));
    EXPECT_TRUE(NothingMore(peer)) << "one clock synchronisation for all three";

    // The periodic one (30 s after the start) now runs 30 s from this one.
    clock.Advance(29000);
    client.WakeDataBaseTask();
    EXPECT_TRUE(NothingMore(peer));
    clock.Advance(1000);
    client.WakeDataBaseTask();
    EXPECT_TRUE(NextIsClockSync(peer));
    EXPECT_TRUE(NothingMore(peer));

    // A later invalid time tag asks again.
    ASSERT_TRUE(peer.SendI(InvalidTimeTag(4)));
    ASSERT_TRUE(Marked(client));
    clock.Advance(1000);
    client.WakeDataBaseTask();
    EXPECT_TRUE(NextIsClockSync(peer));
}

}  // namespace
