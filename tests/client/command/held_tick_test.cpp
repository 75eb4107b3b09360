// A link task reads the clock once per step and keeps the reading, while a
// command sent from another thread stamps its frame with a fresher one. The
// link task is held right after it has read its clock, a command goes out
// meanwhile, and only then the step runs: the frame's stamp is newer than
// the task's tick, which counts as no time gone by, not as 49 days past t1.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "client/link/link.h"
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;

bool IsCommand(const ktest::Apdu &a) { return a.IsI() && a.asdu.size() > 8 && a.asdu[0] == C_SC_NA_1; }

// Holds the connection's link task once, at its next data-transfer step
// (where t1 and the credit are checked), until Release(). The state is
// shared with the hook, which may still run while the holder goes.
class StepHold {
public:
    StepHold() : s_(std::make_shared<State>()) {
        ClientSetLinkStepHookForTest([s = s_](u16, u32 state) {
            if (state != LINK_DATA_TRANSFER) return;
            std::unique_lock<std::mutex> lock(s->mutex);
            if (!s->armed) return;
            s->armed = false;
            s->held = true;
            s->changed.notify_all();
            s->changed.wait_for(lock, 10s, [&] { return s->released; });
        });
    }
    ~StepHold() {
        Release();
        ClientSetLinkStepHookForTest(nullptr);
    }
    void Arm() {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->armed = true;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(s_->mutex);
        return s_->changed.wait_for(lock, 5s, [this] { return s_->held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->released = true;
        s_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, held = false, released = false;
    };
    std::shared_ptr<State> s_;
};

TEST(LinkHeldTick, CommandStampedAfterTheLinkTaskReadItsClockKeepsTheLink) {
    ktest::PeerOptions options;
    options.ack_after_ms = 0;  // the test acknowledges by hand
    Linked l;
    l.peer.SetOptions(options);
    ASSERT_TRUE(l.Bring(ClientSetup{}));

    // The start-up requests go out; once they stop, one S frame acknowledges
    // them all, and the answer to a TESTFR act sent after it shows that the
    // link task has taken the acknowledgement: nothing is unacknowledged,
    // so the command below starts t1 with its own stamp.
    while (l.peer.ReadApdu(300ms).has_value()) {
    }
    ASSERT_TRUE(l.peer.SendS());
    ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));
    ASSERT_TRUE(l.peer.ExpectU(ktest::TESTFR_CON, 5s).has_value());

    StepHold hold;
    hold.Arm();
    // A frame wakes the link task into its next step, where it is held.
    ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));
    ASSERT_TRUE(hold.WaitHeld());
    // Every reading from now on is newer than the one the task holds.
    const u32 held = TgtGetTickCount();
    while (TgtGetTickCount() == held) std::this_thread::sleep_for(1ms);

    i16 value = kUntouched;
    PointAddress a = Address(l.Port(), C_SC_NA_1, kCa, 5);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
    Async call([&] {
        CommandParams cp{};
        return KalvorOperate(l.client.Handle(), &a, &v.pv, &cp, &value);
    });
    const auto command = l.peer.WaitFor(IsCommand, 5s);
    ASSERT_TRUE(command.has_value());
    hold.Release();

    // The step ran with the old tick; the link stays and the command gets
    // its confirmation.
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(command->asdu)));
    EXPECT_EQ(call.Join(), 0);
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(l.peer.SendS());
    u32 status = 0;
    i16 statusValue = 0;
    EXPECT_EQ(KalvorClientStatus(l.client.Handle(), &a, &status, &statusValue), 0);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(l.peer.Conn().IsOpen());
    EXPECT_EQ(l.peer.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace cmdtest
