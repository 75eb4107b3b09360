// A command that cannot leave at once (k I-frames unacknowledged) waits,
// within its time-out, until the window opens; it never reports success
// without having been sent. One whose window stayed full past t1 fails
// with the call's own code.
#include "client/link/link.h"
#include "client/link/transport.h"
#include "command_support.h"
#include "platform/core/seams.h"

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

// The window has stayed full past t1 when the request comes (the tick
// count is moved on while the link task is held, so the request is the
// first to look): the request fails with its own code, the value naming
// t1, whatever kind of request it is; nothing is sent.
TEST_F(CommandWindow, ARequestThatFindsT1RunOutFailsWithItsOwnCode) {
    struct Held {
        std::atomic<bool> armed{false}, held{false}, release{false};
        Held() {
            ClientSetLinkStepHookForTest([this](u16, u32 state) {
                if (!armed || state != LINK_RECEIVE_WAIT || held.exchange(true)) return;
                const auto guard = std::chrono::steady_clock::now() + 30s;
                while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            });
        }
        ~Held() {
            release = true;
            ClientSetLinkStepHookForTest(nullptr);
            tgt::ResetTickOffset();
        }
    } link;
    link.armed = true;
    ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));  // the link task steps into the hold
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (!link.held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(link.held);
    tgt::AdvanceTickCount(16000);  // t1 is 15 s

    struct Row {
        const char *name;
        std::function<i16(i16 *)> call;
        i16 code;
    };
    const Row rows[] = {
        {"interrogation", [&](i16 *v) { return Interrogate(l, INRO2, v); }, APP_ERROR_WRITE_FAILED},
        {"read",
         [&](i16 *v) {
             PointAddress a = Address(l.Port(), M_SP_NA_1, kCa, 1);
             PointValue pv{};
             return KalvorRead(l.client.Handle(), &a, &pv, v);
         },
         APP_ERROR_READ_FAILED},
        {"select",
         [&](i16 *v) {
             PointAddress a = Address(l.Port(), C_SC_NA_1, kCa, 1);
             Value value = Value::Of<u8>(SINGLE_POINT_DATA, 1);
             CommandParams cp{};
             return KalvorSelect(l.client.Handle(), &a, &value.pv, &cp, v);
         },
         APP_ERROR_SELECT_FAILED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        i16 value = kUntouched;
        EXPECT_EQ(row.call(&value), row.code);
        EXPECT_EQ(value, APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED);
    }
    EXPECT_FALSE(l.peer.WaitFor([](const ktest::Apdu &a) { return a.IsI(); }, 100ms));
    // Stopped before the tick count goes back, which no running link expects.
    link.release = true;
    EXPECT_TRUE(l.client.Stop());
}

}  // namespace
}  // namespace cmdtest
