// A connection lost in the middle of a step of its link task (the S frame
// for a frame just received cannot be sent) passes to the next client only
// once that step is over, so the accept task never fills the records the
// step still works on. The next client, waiting in the listener's backlog,
// is served from a clean start. (Under the thread sanitizer: no report.)
#include <gtest/gtest.h>

#include "server/link/server_link_fixture.h"

using namespace srvlink;

namespace {

TEST(ServerHandOver, AConnectionLostInTheMiddleOfAStepPassesOnOnceTheStepIsOver) {
    LinkDriver driver;
    srvcfg::Config config = LinkConfig();
    config.connections[0].u16WValue = 1;  // every I frame is acknowledged at once
    Server server(config);
    ASSERT_EQ(server.Start(), 0);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ktest::Iec104Peer lost(ClientPeer()), next(ClientPeer());
        ASSERT_TRUE(DialAndStart(lost, server.Port()));
        ASSERT_TRUE(next.Dial(server.Port(), 5s, ServerAddress()));
        ASSERT_TRUE(next.SendU(ktest::STARTDT_ACT));
        // A frame comes, then another and the reset while the link task is
        // still busy with the first: the acknowledgement of the second
        // finds the connection gone.
        driver.HoldNextDecode();
        ASSERT_TRUE(lost.SendI(Interrogation()));
        ASSERT_TRUE(driver.WaitDecodeHeld());
        ASSERT_TRUE(lost.SendI(Interrogation()));
        lost.Reset();
        driver.ReleaseDecode();
        ASSERT_TRUE(next.ExpectU(ktest::STARTDT_CON, 5s));
        ASSERT_TRUE(next.SendI(Interrogation()));
        const std::optional<ktest::Apdu> ack = next.ExpectS(5s);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->nr, 1);
        next.Close();
        ASSERT_TRUE(server.Rec().WaitFor([](Recorder &r) { return r.status.size() % 2 == 0; }));
    }
    // Each lost connection was lost at the send of the acknowledgement, in
    // the middle of the step.
    int lostAtSend = 0;
    for (const DebugRecord &d : server.Rec().Debug()) lostAtSend += d.i16ErrorCode == EC_SOCKET_SEND ? 1 : 0;
    EXPECT_EQ(lostAtSend, kRounds);
}

}  // namespace
