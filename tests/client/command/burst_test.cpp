// An answer that the outstation sends in one TCP segment with many answers
// to other requests (terminations of other addresses) still decides its
// request, however many come after it before the waiting thread looks.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "client/command/command_send.h"
#include "client/config/engine_block.h"
#include "command_support.h"

namespace cmdtest {
namespace {

// Common address of the request and of every termination in the burst; the request match below
// checks octet 4 is 7 and octet 5 is 0.
constexpr u16 kCa = 7;
// Thirty terminations follow the answer, so the burst carries 31 ASDUs in all.
constexpr int kOthers = 30;

// Holds the waiting thread once, after a slice of its wait that found
// nothing, until Release(): the answers come while it does not look.
class WaiterHold {
public:
    // The hook shares the state through a shared_ptr. It holds only on its first call, because
    // that call clears armed. It then signals held and waits up to 10s for released; every later
    // slice passes straight through.
    WaiterHold() : s_(std::make_shared<State>()) {
        command::SetWaitSliceHookForTest([s = s_](u16) {
            std::unique_lock<std::mutex> lock(s->mutex);
            if (!s->armed) return;
            s->armed = false;
            s->held = true;
            s->changed.notify_all();
            s->changed.wait_for(lock, 10s, [&] { return s->released; });
        });
    }
    // Release comes before the hook is removed, so a waiter still held is let go and never sits
    // out its 10s.
    ~WaiterHold() {
        Release();
        command::SetWaitSliceHookForTest(nullptr);
    }
    // False if the waiting thread has not reached an empty wait slice within 5s.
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
        bool armed = true, held = false, released = false;
    };
    std::shared_ptr<State> s_;
};

// Answers the connection has received so far (the mailbox counts them).
u64 AnswersReceived(KalvorObject *h) {
    // Reads the generation of the first response slot under that slot's mutex; the test counts
    // received answers by it.
    ClientCommandResponse &r = h->psSCLClientParameters->psCommandResponseList->psCommandResponse[0];
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.u64Generation;
}

// Polls every 1ms and gives up after 5s.
bool WaitAnswersReceived(KalvorObject *h, u64 count) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (AnswersReceived(h) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

enum class Kind { SingleCommand, SetPoint, Interrogation };

struct Row {
    const char *name;
    Kind kind;
    bool negative;  // the answer refuses the request
    i16 code;
    i16 value;
};

// A refused interrogation expects APP_ERROR_WRITE_FAILED because Send issues it through
// KalvorWrite. The commands go through KalvorOperate and expect APP_ERROR_OPERATE_FAILED.
const Row kRows[] = {
    {"SingleCommandConfirmed", Kind::SingleCommand, false, 0, kUntouched},
    {"SingleCommandRefused", Kind::SingleCommand, true, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"SetPointConfirmed", Kind::SetPoint, false, 0, kUntouched},
    {"SetPointRefused", Kind::SetPoint, true, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"InterrogationConfirmed", Kind::Interrogation, false, 0, kUntouched},
    {"InterrogationRefused", Kind::Interrogation, true, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
};

// Each kind has its own type and point address on kCa. The final return of -1 is reached only for
// a kind outside the enum.
i16 Send(KalvorObject *h, uint16_t port, Kind kind, i16 *value) {
    CommandParams cp{};
    switch (kind) {
    case Kind::SingleCommand: {
        PointAddress a = Address(port, C_SC_NA_1, kCa, 100);
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
        return KalvorOperate(h, &a, &v.pv, &cp, value);
    }
    case Kind::SetPoint: {
        PointAddress a = Address(port, C_SE_NA_1, kCa, 200);
        Value v = Value::Of<i16>(SIGNED_WORD_DATA, 0x1234);
        return KalvorOperate(h, &a, &v.pv, &cp, value);
    }
    case Kind::Interrogation: {
        PointAddress a = Address(port, C_IC_NA_1, kCa, 0);
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
        WriteParams wp{};
        wp.u32Qualifier = INROGEN;
        return KalvorWrite(h, 0, &a, &v.pv, &wp, value);
    }
    }
    return -1;
}

class AnswerInABurst : public ::testing::TestWithParam<Row> {};

TEST_P(AnswerInABurst, DecidesItsRequest) {
    const Row &row = GetParam();
    WaiterHold hold;
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    KalvorObject *h = l.client.Handle();

    i16 value = kUntouched;
    // The call blocks until its request is decided, so it runs on its own thread while the test
    // plays the outstation.
    Async call([&] { return Send(h, l.Port(), row.kind, &value); });
    auto request = l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; });
    ASSERT_TRUE(request.has_value());
    // The hold must catch the waiter before the burst is sent, so that the whole burst arrives
    // while the waiter is not looking.
    ASSERT_TRUE(hold.WaitHeld());

    // The answer, then the terminations of thirty commands of other
    // addresses, in one segment.
    std::vector<Bytes> burst{ktest::ActCon(request->asdu, row.negative)};
    for (int i = 0; i < kOthers; ++i)
        burst.push_back(ktest::AsduBuilder(ktest::tid::C_SC_NA_1, ktest::cot::ACTTERM, kCa)
                            .Ioa(static_cast<u32>(5000 + i))
                            .U8(0x01)
                            .Build());
    // The count is taken before sending, so the wait below covers exactly the burst: before + 31.
    const u64 before = AnswersReceived(h);
    ASSERT_TRUE(l.peer.SendIs(burst));
    ASSERT_TRUE(WaitAnswersReceived(h, before + burst.size()));
    // Released only after all 31 answers are counted. The waiter therefore first looks after its
    // answer has been followed by thirty others.
    hold.Release();

    EXPECT_EQ(call.Join(), row.code);
    EXPECT_EQ(value, row.value);
}

INSTANTIATE_TEST_SUITE_P(Requests, AnswerInABurst, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cmdtest
