// The outstation resets the link on a request and the client is connected
// again before the request's wait looks once more: the request went on a
// connection that is gone, so it fails as not connected, at once, instead
// of running to its time-out or, for the read, passing as a success. The
// test holds the waiting thread after a slice of its wait until the client
// has reported the new connection up.
#include <condition_variable>
#include <mutex>

#include "client/command/command_send.h"
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;
constexpr u32 kIoa = 100;

struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    int ups = 0, downs = 0;
};

Reports &Seen() {
    static Reports reports;
    return reports;
}

i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    Reports &r = Seen();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++(*status == 1 ? r.ups : r.downs);
    r.changed.notify_all();
    return 0;
}

bool WaitReports(int ups, int downs) {
    Reports &r = Seen();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.changed.wait_for(lock, 10s, [&] { return r.ups >= ups && r.downs >= downs; });
}

// Holds the command's wait once, after its next slice without an answer,
// until released.
class HoldWaiter {
public:
    HoldWaiter() {
        command::SetWaitSliceHookForTest([this](u16) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!armed_) return;
            armed_ = false;
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 20s, [this] { return released_; });
        });
    }
    ~HoldWaiter() {
        Release();
        command::SetWaitSliceHookForTest(nullptr);
    }
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, entered_ = false, released_ = false;
};

TEST(CommandLinkLoss, ResetAndReconnectBetweenTwoLooksEndTheWait) {
    struct Case {
        const char *name;
        uint8_t type;  // of the request on the wire
        i16 code;
    } cases[] = {
        {"operate", ktest::tid::C_SC_NA_1, APP_ERROR_OPERATE_FAILED},
        {"read", ktest::tid::C_RD_NA_1, APP_ERROR_READ_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(Seen().mutex);
            Seen().ups = Seen().downs = 0;
        }
        HoldWaiter hold;
        Linked l;
        ASSERT_TRUE(l.peer.Listen());
        l.setup.connections = {{l.peer.Port(), DATA_MODE, {}}};
        StackCreateParams p{};
        p.u32AppFlag = APP_CLIENT;
        p.u16ObjectId = 1;
        p.pfnClientStatusCallback = OnStatus;
        ASSERT_TRUE(l.client.Create(p) && l.client.Load(l.setup) && l.client.Start());
        ASSERT_TRUE(l.peer.Accept(5s));
        ASSERT_TRUE(WaitReports(1, 0));

        i16 value = kUntouched;
        Async call([&] {
            Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
            if (c.type == ktest::tid::C_RD_NA_1) {
                PointAddress a = Address(l.Port(), M_SP_NA_1, kCa, kIoa);
                PointValue out{};
                return KalvorRead(l.client.Handle(), &a, &out, &value);
            }
            PointAddress a = Address(l.Port(), C_SC_NA_1, kCa, kIoa);
            CommandParams cp{};
            return KalvorOperate(l.client.Handle(), &a, &v.pv, &cp, &value);
        });
        ASSERT_TRUE(l.ExpectType(c.type).has_value());
        hold.Arm();
        ASSERT_TRUE(hold.WaitEntered());

        l.peer.Reset();
        ASSERT_TRUE(l.peer.Accept(10s));
        ASSERT_TRUE(WaitReports(2, 1)) << "not connected again";
        hold.Release();

        EXPECT_EQ(call.Join(), c.code);
        EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
        // The new connection's start-up requests were not held back by it.
        EXPECT_TRUE(l.ExpectType(ktest::tid::C_IC_NA_1, 2s).has_value());
    }
}

}  // namespace
}  // namespace cmdtest
