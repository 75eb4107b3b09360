// Switching a connection between DATA_MODE and TEST_MODE on a running
// client: STARTDT act and STOPDT act on the wire, data transfer and the
// commands that follow it, sequence numbers that continue on the same TCP
// connection.
#include <condition_variable>
#include <mutex>

#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;

i16 ChangeMode(Linked &l, u32 mode) {
    PointAddress a = Address(l.Port(), 0, 0, 0);
    i16 value = kUntouched;
    const i16 code = KalvorClientChangeState(l.client.Handle(), &a, mode, &value);
    EXPECT_EQ(value, kUntouched);
    return code;
}

i16 Interrogate(Linked &l, i16 *value) {
    PointAddress a = Address(l.Port(), C_IC_NA_1, kCa, 0);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
    WriteParams wp{};
    wp.u32Qualifier = INRO2;
    return KalvorWrite(l.client.Handle(), 0, &a, &v.pv, &wp, value);
}

// An interrogation answered by the peer; true when it succeeded.
bool InterrogationConfirmed(Linked &l) {
    i16 value = kUntouched;
    Async call([&] { return Interrogate(l, &value); });
    auto f = l.ExpectAsdu([](const Bytes &a) { return a.size() > 9 && a[0] == C_IC_NA_1 && a[9] == INRO2; });
    if (!f || !l.peer.SendI(ktest::ActCon(f->asdu))) return false;
    return call.Join() == 0;
}

bool LinkDown(Linked &l, Ms timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    PointAddress a = Address(l.Port(), C_IC_NA_1, kCa, 0);
    do {
        u32 status = 1;
        i16 value = 0;
        if (KalvorClientStatus(l.client.Handle(), &a, &status, &value) != 0 && status == 0) return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(ConnectionMode, TestToDataStartsTransfer) {
    Linked l;
    ClientSetup s;
    s.connections = {{0, TEST_MODE, {}}};
    ASSERT_TRUE(l.peer.Listen());
    s.connections[0].port = l.Port();
    l.setup = s;
    ASSERT_TRUE(l.client.Create() && l.client.Load(s) && l.client.Start());
    ASSERT_TRUE(l.peer.Accept(5s));
    EXPECT_FALSE(l.peer.ExpectU(ktest::STARTDT_ACT, 300ms)) << "TEST_MODE sends no STARTDT act";

    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    EXPECT_TRUE(InterrogationConfirmed(l));
}

TEST(ConnectionMode, DataToTestAndBackOnOneConnection) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    ASSERT_TRUE(InterrogationConfirmed(l));

    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
    ASSERT_TRUE(LinkDown(l, 5s)) << "STOPDT con ends data transfer";
    i16 value = kUntouched;
    EXPECT_EQ(Interrogate(l, &value), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);

    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    EXPECT_TRUE(InterrogationConfirmed(l));
    EXPECT_EQ(l.peer.Counters().sequence_errors, 0u) << "sequence numbers continue across STOPDT and STARTDT";
    EXPECT_EQ(l.peer.Counters().ack_errors, 0u);
}

// I frames the outstation sent before our STOPDT act reached it come
// between the act and its con: they are received, counted and acknowledged
// (the outstation may wait for that before it confirms the stop), and after
// STARTDT both sides' sequence numbers still fit.
TEST(ConnectionMode, IFramesBetweenStopActAndConAreReceived) {
    Linked l;
    ktest::PeerOptions options = PeerAcking();
    options.auto_stopdt = false;
    l.peer.SetOptions(options);
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    ASSERT_TRUE(InterrogationConfirmed(l));

    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
    const Bytes spontaneous = ktest::Hex("01 01 03 00 01 00 0A 00 00 01");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.peer.SendI(spontaneous));
    const u16 sent = l.peer.Conn().SendSequence();
    EXPECT_TRUE(l.peer.WaitFor([&](const ktest::Apdu &a) { return a.IsS() && a.nr == sent; }, 5s))
        << "the frames after STOPDT act are acknowledged";
    ASSERT_TRUE(l.peer.SendU(ktest::STOPDT_CON));
    ASSERT_TRUE(LinkDown(l, 5s));

    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.peer.SendI(spontaneous));
    EXPECT_TRUE(InterrogationConfirmed(l));
    EXPECT_TRUE(l.peer.Conn().IsOpen()) << "the link stays";
    EXPECT_EQ(l.peer.Counters().sequence_errors, 0u);
    EXPECT_EQ(l.peer.Counters().ack_errors, 0u);
}

// The outstation confirms a stop only once every I frame it sent is
// acknowledged: those received before the act are acknowledged with it, not
// t2 later.
TEST(ConnectionMode, TheStopActComesWithTheAcknowledgementOfWhatCameBefore) {
    Linked l;
    ktest::PeerOptions options = PeerAcking();
    options.auto_stopdt = false;
    l.peer.SetOptions(options);
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    const Bytes spontaneous = ktest::Hex("01 01 03 00 01 00 0A 00 00 01");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(l.peer.SendI(spontaneous));
    // Both are with the client before it changes mode.
    ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));
    ASSERT_TRUE(l.peer.ExpectU(ktest::TESTFR_CON, 5s));
    const u16 sent = l.peer.Conn().SendSequence();

    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    auto first = l.peer.WaitFor(
        [&](const ktest::Apdu &a) { return (a.IsS() && a.nr == sent) || a.IsU(ktest::STOPDT_ACT); }, 5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsS()) << first->Describe();
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
    ASSERT_TRUE(l.peer.SendU(ktest::STOPDT_CON));
    ASSERT_TRUE(LinkDown(l, 5s));
    EXPECT_EQ(l.peer.Counters().ack_errors, 0u);
}

// A switch made while a command of the other direction is on its way
// takes effect once that act's confirmation comes: DATA_MODE asked again
// before a late STOPDT con sends STARTDT act when the con comes, and
// TEST_MODE asked before a late STARTDT con stops the data transfer that
// con opened. Each call returns 0, and each switch happens.
TEST(ConnectionMode, ASwitchWhileAnActIsOnItsWayTakesEffectAtItsConfirmation) {
    Linked l;
    ktest::PeerOptions options = PeerAcking();
    options.auto_stopdt = false;
    options.auto_startdt = false;
    l.peer.SetOptions(options);
    ASSERT_TRUE(l.peer.Listen());
    l.setup.connections = {{l.Port(), DATA_MODE, {}}};
    ASSERT_TRUE(l.client.Create() && l.client.Load(l.setup) && l.client.Start());
    ASSERT_TRUE(l.peer.Accept(5s));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.peer.SendU(ktest::STARTDT_CON));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    ASSERT_TRUE(InterrogationConfirmed(l));

    // Back to DATA_MODE before the outstation confirms the stop.
    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    EXPECT_FALSE(l.peer.ExpectU(ktest::STARTDT_ACT, 300ms)) << "nothing while the stop is unconfirmed";
    ASSERT_TRUE(l.peer.SendU(ktest::STOPDT_CON));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s)) << "the start follows the stop's confirmation";
    ASSERT_TRUE(l.peer.SendU(ktest::STARTDT_CON));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    EXPECT_TRUE(InterrogationConfirmed(l));

    // To TEST_MODE and back, and to TEST_MODE again before the outstation
    // confirms the start.
    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
    ASSERT_TRUE(l.peer.SendU(ktest::STOPDT_CON));
    ASSERT_TRUE(LinkDown(l, 5s));
    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
    EXPECT_FALSE(l.peer.ExpectU(ktest::STOPDT_ACT, 300ms)) << "nothing while the start is unconfirmed";
    ASSERT_TRUE(l.peer.SendU(ktest::STARTDT_CON));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s)) << "the data transfer that con opened is stopped";
    ASSERT_TRUE(l.peer.SendU(ktest::STOPDT_CON));
    EXPECT_FALSE(l.client.WaitLinkUp(l.Port(), kCa, 300ms));
    i16 value = kUntouched;
    EXPECT_EQ(Interrogate(l, &value), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);

    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.peer.SendU(ktest::STARTDT_CON));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    EXPECT_TRUE(InterrogationConfirmed(l));
    EXPECT_EQ(l.peer.ConnectionCount(), 1u) << "no switch resets the link";
    EXPECT_EQ(l.peer.Counters().sequence_errors, 0u);
    EXPECT_EQ(l.peer.Counters().ack_errors, 0u);
}

// The application that holds the update callback: it notes each counter it
// is given, in order, and while its gate is closed the callback waits (the
// update queue, of 98 places for the 49 points below, fills meanwhile).
class HeldUpdates {
public:
    static HeldUpdates &Of() {
        static HeldUpdates app;
        return app;
    }
    static i16 OnUpdate(u16, PointAddress *, PointValue *value, UpdateInfo *, i16 *) {
        HeldUpdates &app = Of();
        u32 counter = 0;
        if (value->pvValue && value->u32DataSize == sizeof counter) std::memcpy(&counter, value->pvValue, 4);
        // A stop of data transfer marks the points invalid: not a counter
        // sent, and not held.
        if (value->u16Quality & IEC_INVALID_FLAG) return 0;
        std::unique_lock<std::mutex> lock(app.mutex_);
        app.counters_.push_back(counter);
        app.changed_.notify_all();
        app.changed_.wait_for(lock, 30s, [&] { return app.open_; });
        return 0;
    }
    void SetOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    bool WaitCount(std::size_t n, Ms timeout = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return counters_.size() >= n; });
    }
    std::vector<u32> Counters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counters_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<u32> counters_;
    bool open_ = true;
};

// Ten integrated totals (addresses 1 .. 10) numbered on from `first`.
Bytes Counters(u32 first) {
    ktest::AsduBuilder a(ktest::tid::M_IT_NA_1, ktest::cot::SPONT, kCa);
    for (u32 i = 0; i < 10; ++i) a.Ioa(i + 1).Bcr(static_cast<int32_t>(first + i), 0);
    return a.Build();
}

// A client with the ten counters of Counters() and `singles` single points
// after them, its updates going to HeldUpdates, up in data transfer.
void StartHeld(Linked &l, u32 singles) {
    ASSERT_TRUE(l.peer.Listen());
    l.setup.autoGenerate = 0;
    Connection connection{l.Port(), DATA_MODE, {}};
    for (u32 ioa = 1; ioa <= 10; ++ioa) connection.objects.push_back(Point(M_IT_NA_1, ioa, kCa));
    for (u32 ioa = 100; ioa < 100 + singles; ++ioa) connection.objects.push_back(Point(M_SP_NA_1, ioa, kCa));
    l.setup.connections = {connection};
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.u16ObjectId = 1;
    params.pfnUpdateCallback = &HeldUpdates::OnUpdate;
    ASSERT_TRUE(l.client.Create(params) && l.client.Load(l.setup) && l.client.Start());
    ASSERT_TRUE(l.peer.Accept(5s));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
}

// The outstation sends more than the update queue holds while the
// application holds its callback, so the link waits for room with frames
// still to accept; then the connection is switched to TEST_MODE and back.
// Every frame the outstation sent before its STOPDT con is accepted,
// acknowledged and delivered, once and in order; each switch puts its act
// on the wire, and none resets the link.
TEST(ConnectionMode, SwitchesWhileTheUpdateQueueIsFullDeliverEveryAcknowledgedValue) {
    HeldUpdates &app = HeldUpdates::Of();
    Linked l;
    ASSERT_NO_FATAL_FAILURE(StartHeld(l, 39));

    // 250 places: more than the queue's 98 and the batch of as many the
    // update task holds while its callback waits.
    constexpr int kFramesPerSwitch = 25;
    u32 next = 1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        app.SetOpen(false);
        const std::size_t before = app.Counters().size();
        for (int i = 0; i < kFramesPerSwitch; ++i, next += 10) ASSERT_TRUE(l.peer.SendI(Counters(next)));
        ASSERT_TRUE(app.WaitCount(before + 1));
        // Time for the link to fill the queue and wait for room.
        std::this_thread::sleep_for(200ms);

        EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
        ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
        app.SetOpen(true);
        EXPECT_TRUE(app.WaitCount(next - 1)) << app.Counters().size() << " of " << next - 1;
        ASSERT_TRUE(LinkDown(l, 5s));
        const u16 sent = l.peer.Conn().SendSequence();
        EXPECT_TRUE(l.peer.Conn().LastAckReceived() == sent ||
                    l.peer.WaitFor([&](const ktest::Apdu &a) { return a.IsS() && a.nr == sent; }, 5s))
            << "every frame sent before the STOPDT con is acknowledged";

        EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
        ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    }
    app.SetOpen(true);
    std::vector<u32> expected;
    for (u32 i = 1; i < next; ++i) expected.push_back(i);
    EXPECT_EQ(app.Counters(), expected) << "every acknowledged counter once, in order";
    EXPECT_EQ(l.peer.ConnectionCount(), 1u) << "no switch resets the link";
    EXPECT_TRUE(l.peer.Conn().IsOpen());
    EXPECT_EQ(l.peer.Counters().sequence_errors, 0u);
    EXPECT_EQ(l.peer.Counters().ack_errors, 0u);
}

// The outstation's frames are still arriving when each switch to TEST_MODE
// is made: the link task looks at the mode without the mutex, and a switch
// under way must never look to it like a link that takes nothing (it would
// skip a frame, and the next one's N(S) would reset the link).
TEST(ConnectionMode, SwitchesWhileFramesArriveSkipNone) {
    HeldUpdates &app = HeldUpdates::Of();
    Linked l;
    l.setup.w = 1;  // an S frame for each: the most work per frame
    ASSERT_NO_FATAL_FAILURE(StartHeld(l, 0));

    u32 next = 1;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 12; ++i, next += 10) ASSERT_TRUE(l.peer.SendI(Counters(next)));
        EXPECT_EQ(ChangeMode(l, TEST_MODE), 0);
        ASSERT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s));
        ASSERT_TRUE(app.WaitCount(next - 1)) << app.Counters().size() << " of " << next - 1;
        ASSERT_TRUE(LinkDown(l, 5s));
        EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
        ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));
    }
    std::vector<u32> expected;
    for (u32 i = 1; i < next; ++i) expected.push_back(i);
    EXPECT_EQ(app.Counters(), expected) << "every counter once, in order";
    EXPECT_EQ(l.peer.ConnectionCount(), 1u) << "no switch resets the link";
    EXPECT_EQ(l.peer.Counters().sequence_errors, 0u);
}

// A switch whose act the debug callback answers with a failure (its
// record of a sent frame) fails with the call's own code, the callback's
// value naming why.
TEST(ConnectionMode, AFailureReportedForTheActIsTheCallsOwn) {
    struct Debug {
        static i16 OnDebug(u16, DebugRecord *record, i16 *value) {
            if (record->u32DebugType != DEBUG_OPTION_TX || record->u16TxCount != 6 || record->au8TxData[2] != 0x13)
                return 0;
            *value = -77;
            return -7;
        }
    };
    Linked l;
    ASSERT_TRUE(l.peer.Listen());
    l.setup.connections = {{l.Port(), DATA_MODE, {}}};
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.u16ObjectId = 1;
    params.pfnDebugCallback = &Debug::OnDebug;
    ASSERT_TRUE(l.client.Create(params) && l.client.Load(l.setup));
    u32 options = DEBUG_OPTION_TX;
    i16 value = 0;
    ASSERT_EQ(KalvorSetDebugOptions(l.client.Handle(), &options, &value), 0);
    ASSERT_TRUE(l.client.Start());
    ASSERT_TRUE(l.peer.Accept(5s));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), kCa, 5s));

    PointAddress a = Address(l.Port(), 0, 0, 0);
    value = kUntouched;
    EXPECT_EQ(KalvorClientChangeState(l.client.Handle(), &a, TEST_MODE, &value), APP_ERROR_CLIENT_CHANGESTATE_FAILED);
    EXPECT_EQ(value, -77);
    EXPECT_TRUE(l.peer.ExpectU(ktest::STOPDT_ACT, 5s)) << "the act went";
}

TEST(ConnectionMode, SameModeSendsNothing) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    l.peer.Conn().Discard();
    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    EXPECT_FALSE(l.peer.WaitFor([](const ktest::Apdu &a) { return a.kind == ktest::ApduKind::U; }, 300ms));
}

}  // namespace
}  // namespace cmdtest
