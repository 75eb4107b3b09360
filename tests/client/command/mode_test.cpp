// Switching a connection between DATA_MODE and TEST_MODE on a running
// client: STARTDT act and STOPDT act on the wire, data transfer and the
// commands that follow it, sequence numbers that continue on the same TCP
// connection.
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

TEST(ConnectionMode, SameModeSendsNothing) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    l.peer.Conn().Discard();
    EXPECT_EQ(ChangeMode(l, DATA_MODE), 0);
    EXPECT_FALSE(l.peer.WaitFor([](const ktest::Apdu &a) { return a.kind == ktest::ApduKind::U; }, 300ms));
}

}  // namespace
}  // namespace cmdtest
