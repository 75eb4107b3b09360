// A frame complete in the client's socket is handled in the wake-up it
// arrives in, also right after a stream: with the link task's longest wait
// made very long, a command's confirmation that is the only frame in flight
// still ends the command, and a TESTFR act is still answered. Nothing here
// measures time: a frame held back for a timer would leave both waits
// unanswered.
#include "client/link/link.h"
#include "command_support.h"

namespace cmdtest {
namespace {

namespace tid = ktest::tid;
namespace cot = ktest::cot;

class LongWaitBound {
public:
    LongWaitBound() { ClientSetLinkWaitBoundForTest(600000); }
    ~LongWaitBound() { ClientSetLinkWaitBoundForTest(0); }
};

bool IsType(const ktest::Apdu &a, uint8_t type) { return a.IsI() && !a.asdu.empty() && a.asdu[0] == type; }

TEST(LinkPrompt, ConfirmationAndTestFrameAfterAStreamAreHandledAtOnce) {
    LongWaitBound bound;
    Linked l;
    ClientSetup setup;
    setup.commandTimeout = 600000;
    ASSERT_TRUE(l.Bring(setup));

    // The start-up interrogation, answered as an outstation does: its
    // confirmation, a stream of frames sent one by one, its termination.
    // 24 frames, a multiple of w: no acknowledgement is left to t2.
    const auto gi = l.peer.WaitFor([](const ktest::Apdu &a) { return IsType(a, C_IC_NA_1); }, 5s);
    ASSERT_TRUE(gi.has_value());
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(gi->asdu)));
    for (uint32_t i = 0; i < 22; ++i) {
        ktest::AsduBuilder b(tid::M_ME_NC_1, cot::INROGEN, 1);
        for (uint32_t o = 0; o < 20; ++o) b.Ioa(100 + i * 20 + o).R32(0.5f * static_cast<float>(o));
        ASSERT_TRUE(l.peer.SendI(b.Build()));
    }
    ASSERT_TRUE(l.peer.SendI(ktest::ActTerm(gi->asdu)));
    ASSERT_TRUE(l.peer.WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == 24; }, 5s).has_value())
        << "the stream is acknowledged after w frames";

    // A command whose confirmation is then the only frame in flight.
    std::atomic<bool> returned{false};
    i16 value = kUntouched;
    Async command([&] {
        PointAddress a = Address(l.Port(), C_SC_NA_1, 1, 77);
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
        CommandParams cp{};
        const i16 code = KalvorOperate(l.client.Handle(), &a, &v.pv, &cp, &value);
        returned = true;
        return code;
    });
    const auto act = l.peer.WaitFor([](const ktest::Apdu &a) { return IsType(a, C_SC_NA_1); }, 5s);
    ASSERT_TRUE(act.has_value());
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(act->asdu)));
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(returned) << "the confirmation waits in the socket";

    // Then a TESTFR act from the outstation.
    ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));
    EXPECT_TRUE(l.peer.ExpectU(ktest::TESTFR_CON, 5s).has_value()) << "the TESTFR act waits in the socket";

    l.client.Stop();
    EXPECT_EQ(command.Join(), 0);
    EXPECT_EQ(value, kUntouched);
}

}  // namespace
}  // namespace cmdtest
