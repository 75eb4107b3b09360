// Commands from several threads on one connection, and commands whose wait
// is ended by a stop, reload or free of the object.
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 7;

i16 OperateSingle(KalvorObject *h, uint16_t port, u32 ioa, i16 *value) {
    PointAddress a = Address(port, C_SC_NA_1, kCa, ioa);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
    CommandParams cp{};
    return KalvorOperate(h, &a, &v.pv, &cp, value);
}

u32 IoaOf(const Bytes &asdu) { return asdu[6] | (asdu[7] << 8) | (asdu[8] << 16); }

bool IsCommand(const ktest::Apdu &a) { return a.IsI() && a.asdu.size() > 8 && a.asdu[0] == C_SC_NA_1; }

// Answers every single command on the peer's current connection with an
// activation confirmation: negative for addresses from 2000 on.
class Answerer {
public:
    explicit Answerer(ktest::Iec104Peer &peer)
        : thread_([this, &peer] {
              while (!stop_) {
                  auto f = peer.ReadApdu(20ms);
                  if (!f || !IsCommand(*f)) continue;
                  ++answered_;
                  peer.SendI(ktest::ActCon(f->asdu, IoaOf(f->asdu) >= 2000));
              }
          }) {}
    ~Answerer() {
        stop_ = true;
        thread_.join();
    }
    int Answered() const { return answered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

TEST(CommandThreads, EachCallerGetsItsOwnConfirmation) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    Answerer answerer(l.peer);
    constexpr int kEach = 40;
    std::atomic<int> wrong{0};
    auto caller = [&](u32 first, i16 expectedCode, i16 expectedValue) {
        for (int i = 0; i < kEach; ++i) {
            i16 value = kUntouched;
            const i16 code = OperateSingle(l.client.Handle(), l.Port(), first + i, &value);
            if (code != expectedCode || value != expectedValue) ++wrong;
        }
    };
    std::thread positive(caller, 1000, 0, kUntouched);
    std::thread negative(caller, 2000, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED);
    positive.join();
    negative.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answerer.Answered(), 2 * kEach);
}

// While one command waits for its answer, a second one on the same
// connection is not sent.
TEST(CommandThreads, SecondCallerWaitsItsTurn) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    i16 firstValue = kUntouched, secondValue = kUntouched;
    Async first([&] { return OperateSingle(l.client.Handle(), l.Port(), 1, &firstValue); });
    auto a = l.peer.WaitFor(IsCommand, 5s);
    ASSERT_TRUE(a.has_value());
    Async second([&] { return OperateSingle(l.client.Handle(), l.Port(), 2, &secondValue); });
    EXPECT_FALSE(l.peer.WaitFor(IsCommand, 300ms).has_value()) << "sent while the first one waited";
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(a->asdu)));
    EXPECT_EQ(first.Join(), 0);
    auto b = l.peer.WaitFor(IsCommand, 5s);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(IoaOf(b->asdu), 2u);
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(b->asdu)));
    EXPECT_EQ(second.Join(), 0);
}

// A command sent from a callback on the connection's own link task (the
// status callback at STARTDT con) is refused at once: that task is the one
// that would receive its answer.
struct FromCallback {
    static inline std::atomic<KalvorObject *> handle{nullptr};
    static inline std::atomic<uint16_t> port{0};
    static inline std::atomic<i16> code{1}, value{kUntouched};
    static inline std::atomic<long long> tookMs{-1};

    static i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
        if (*status != 1 || !handle.load()) return 0;
        PointAddress a = Address(port, C_IC_NA_1, kCa, 0);
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
        WriteParams wp{};
        wp.u32Qualifier = INROGEN;
        i16 ev = kUntouched;
        const auto start = std::chrono::steady_clock::now();
        code = KalvorWrite(handle, 0, &a, &v.pv, &wp, &ev);
        tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        value = ev;
        return 0;
    }
};

TEST(CommandThreads, CommandFromTheLinkTaskIsRefused) {
    ktest::Iec104Peer peer{PeerAcking()};
    ASSERT_TRUE(peer.Listen());
    Client client;
    StackCreateParams p{};
    p.u32AppFlag = APP_CLIENT;
    p.pfnClientStatusCallback = FromCallback::OnStatus;
    ASSERT_TRUE(client.Create(p));
    FromCallback::handle = client.Handle();
    FromCallback::port = peer.Port();
    ClientSetup s;
    s.connections = {{peer.Port(), DATA_MODE, {}}};
    ASSERT_TRUE(client.Load(s) && client.Start());
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(client.WaitLinkUp(peer.Port(), s.commonAddress, 5s));
    for (int i = 0; i < 200 && FromCallback::tookMs.load() < 0; ++i) std::this_thread::sleep_for(5ms);
    FromCallback::handle = nullptr;
    EXPECT_EQ(FromCallback::code.load(), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(FromCallback::value.load(), APP_ERRORVALUE_INVALID_STATE);
    EXPECT_GE(FromCallback::tookMs.load(), 0);
    EXPECT_LT(FromCallback::tookMs.load(), 500);
}

// A stop, reload or free while commands wait ends the waits with the
// link-lost result at once; nothing is used after it is released.
enum class Teardown { Stop, Reload, Free };

class CommandTeardown : public ::testing::TestWithParam<Teardown> {};

TEST_P(CommandTeardown, EndsWaitsWithLinkLost) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    KalvorObject *h = l.client.Handle();
    const uint16_t port = l.Port();
    i16 firstValue = kUntouched, secondValue = kUntouched;
    Async first([&] { return OperateSingle(h, port, 1, &firstValue); });
    ASSERT_TRUE(l.peer.WaitFor(IsCommand, 5s).has_value());
    Async second([&] { return OperateSingle(h, port, 2, &secondValue); });  // waits its turn
    std::this_thread::sleep_for(50ms);

    const auto start = std::chrono::steady_clock::now();
    i16 value = 0;
    switch (GetParam()) {
    case Teardown::Stop:
        EXPECT_EQ(KalvorStop(h, &value), 0);
        break;
    case Teardown::Reload:  // the same configuration again, into the running object
        EXPECT_TRUE(l.client.Load(l.setup));
        break;
    case Teardown::Free:
        EXPECT_EQ(KalvorFree(h, &value), 0);
        l.client.Forget();
        break;
    }
    EXPECT_EQ(first.Join(), APP_ERROR_OPERATE_FAILED);
    EXPECT_EQ(firstValue, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
    const i16 secondCode = second.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the waits were not ended";
    // The second caller either found the object gone or its link not up.
    EXPECT_NE(secondCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTeardown, ::testing::Values(Teardown::Stop, Teardown::Reload, Teardown::Free),
                         [](const ::testing::TestParamInfo<Teardown> &info) {
                             switch (info.param) {
                             case Teardown::Stop: return std::string("Stop");
                             case Teardown::Reload: return std::string("Reload");
                             case Teardown::Free: return std::string("Free");
                             }
                             return std::string("?");
                         });

}  // namespace
}  // namespace cmdtest
