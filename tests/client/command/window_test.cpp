// A command that cannot leave at once (k I-frames unacknowledged) waits,
// within its time-out, until the window opens; it never reports success
// without having been sent.
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;

i16 Interrogate(Linked &l, u32 qoi, i16 *value) {
    PointAddress a = Address(l.Port(), C_IC_NA_1, kCa, 0);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
    WriteParams wp{};
    wp.u32Qualifier = qoi;
    return KalvorWrite(l.client.Handle(), 0, &a, &v.pv, &wp, value);
}

std::function<bool(const Bytes &)> Qoi(u32 qoi) {
    return [qoi](const Bytes &a) { return a.size() > 9 && a[0] == C_IC_NA_1 && a[9] == qoi; };
}

class CommandWindow : public ::testing::Test {
protected:
    // k = 1; the start-up traffic passes, then the peer acknowledges only
    // when the test says so.
    void SetUp() override {
        ClientSetup s;
        s.k = 1;
        ASSERT_TRUE(l.Bring(s));
        while (l.peer.WaitFor([](const ktest::Apdu &a) { return a.IsI(); }, 300ms)) {
        }
        ktest::PeerOptions o = l.peer.Conn().Options();
        o.ack_after_ms = 0;
        o.ack_after_w = 0;
        l.peer.Conn().SetOptions(o);
        // A command left unanswered fills the window of one frame.
        i16 value = kUntouched;
        Async first([&] { return Interrogate(l, INRO1, &value); });
        ASSERT_TRUE(l.ExpectAsdu(Qoi(INRO1)));
        EXPECT_EQ(first.Join(), APP_ERROR_WRITE_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_COMMAND_TIMEOUT);
    }
    Linked l;
};

TEST_F(CommandWindow, WaitsForCreditThenSends) {
    i16 value = kUntouched;
    Async second([&] { return Interrogate(l, INRO2, &value); });
    EXPECT_FALSE(l.ExpectAsdu(Qoi(INRO2), 500ms)) << "sent with the window full";
    ASSERT_TRUE(l.peer.SendS());
    auto frame = l.ExpectAsdu(Qoi(INRO2), 2s);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(frame->asdu)));
    EXPECT_EQ(second.Join(), 0);
    EXPECT_EQ(value, kUntouched);
}

TEST_F(CommandWindow, WindowThatStaysFullTimesOutUnsent) {
    i16 value = kUntouched;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Interrogate(l, INRO2, &value), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_COMMAND_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_FALSE(l.ExpectAsdu(Qoi(INRO2), 100ms));
}

}  // namespace
}  // namespace cmdtest
