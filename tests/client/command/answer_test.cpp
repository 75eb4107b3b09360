// How a waiting command judges the outstation's answers: positive and
// negative confirmations, terminations, deactivations, the negative causes
// 44..47, answers for another address or type, a lost link, and the read
// that waits for no answer. Over loopback against the scripted peer.
#include <condition_variable>
#include <mutex>

#include "client/command/command_send.h"
#include "command_support.h"

namespace cmdtest {
namespace {

enum class Request { Interrogation, ClockSync, ResetProcess, TestCommand, Operate, CancelSelect, Parameter, Read };

// One answer of the peer to the request it received.
struct Reply {
    uint8_t cause;
    bool negative = false;
    int ioa = -1;   // another information object address
    int type = -1;  // another type identification
    uint8_t flip = 0;  // bits changed in the last octet (the request's qualifier)
};

struct Row {
    const char *name;
    Request request;
    std::vector<Reply> replies;  // sent in order; a reply with cause 0 closes the link
    i16 code;
    i16 value;  // kUntouched: the call leaves the error value alone
};

constexpr uint8_t kClose = 0;

const Row kRows[] = {
    {"InterrogationConfirmed", Request::Interrogation, {{7}}, 0, kUntouched},
    {"InterrogationTerminatedFirst", Request::Interrogation, {{10}}, 0, kUntouched},
    {"InterrogationNegative", Request::Interrogation, {{7, true}}, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"InterrogationAddressNotZeroIgnored", Request::Interrogation, {{7, false, 5}}, APP_ERROR_WRITE_FAILED,
     APP_ERRORVALUE_COMMAND_TIMEOUT},
    {"InterrogationIgnoredThenConfirmed", Request::Interrogation, {{7, false, 5}, {7}}, 0, kUntouched},
    {"ClockSyncTerminated", Request::ClockSync, {{10}}, 0, kUntouched},
    {"ResetProcessConfirmed", Request::ResetProcess, {{7}}, 0, kUntouched},
    {"ResetProcessTerminatedFails", Request::ResetProcess, {{10}}, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_UNEXPECTED_ANSWER},
    // Both arrive before the waiter looks: the first one decides.
    {"ResetProcessConfirmedThenTerminated", Request::ResetProcess, {{7}, {10}}, 0, kUntouched},
    {"OperateNegativeThenConfirmed", Request::Operate, {{7, true}, {7}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"TestCommandConfirmed", Request::TestCommand, {{7}}, 0, kUntouched},
    {"TestCommandTerminatedFails", Request::TestCommand, {{10}}, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_UNEXPECTED_ANSWER},
    {"OperateConfirmed", Request::Operate, {{7}}, 0, kUntouched},
    {"OperateTerminatedFirst", Request::Operate, {{10}}, 0, kUntouched},
    {"OperateNegative", Request::Operate, {{7, true}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"OperateUnknownType", Request::Operate, {{44, true}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_INVALID_TYPEID},
    {"OperateUnknownCause", Request::Operate, {{45, true}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_INVALID_COT},
    {"OperateUnknownCommonAddress", Request::Operate, {{46, true}}, APP_ERROR_OPERATE_FAILED,
     APP_ERRORVALUE_INVALID_COMMONADDRESS},
    {"OperateUnknownAddress", Request::Operate, {{47, true}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_INVALID_IOA},
    {"OperateOtherAddressIgnored", Request::Operate, {{7, false, 101}}, APP_ERROR_OPERATE_FAILED,
     APP_ERRORVALUE_COMMAND_TIMEOUT},
    {"OperateOtherTypeIgnored", Request::Operate, {{7, false, -1, C_DC_NA_1}}, APP_ERROR_OPERATE_FAILED,
     APP_ERRORVALUE_COMMAND_TIMEOUT},
    {"OperateLinkLost", Request::Operate, {{kClose}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED},
    {"CancelDeactivationConfirmed", Request::CancelSelect, {{9}}, 0, kUntouched},
    {"CancelAnsweredByActivationFails", Request::CancelSelect, {{7}}, APP_ERROR_CANCEL_FAILED, APP_ERRORVALUE_UNEXPECTED_ANSWER},
    {"CancelNegativeDeactivation", Request::CancelSelect, {{9, true}}, APP_ERROR_CANCEL_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"ParameterConfirmed", Request::Parameter, {{7}}, 0, kUntouched},
    {"ParameterNegative", Request::Parameter, {{7, true}}, APP_ERROR_PARAMETERACT_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    {"ParameterUnknownAddress", Request::Parameter, {{47, true}}, APP_ERROR_PARAMETERACT_FAILED,
     APP_ERRORVALUE_INVALID_IOA},
    // A deactivation's confirmation answers no activation: the confirmation
    // after it still decides.
    {"ParameterDeactivationConfirmedThenConfirmed", Request::Parameter, {{9}, {7}}, 0, kUntouched},
    {"OperateDeactivationConfirmedThenRefused", Request::Operate, {{9}, {7, true}}, APP_ERROR_OPERATE_FAILED,
     APP_ERRORVALUE_COMMAND_REFUSED},
    {"ReadWaitsTheWholeTimeOut", Request::Read, {}, 0, kUntouched},
    {"ReadLinkLost", Request::Read, {{kClose}}, APP_ERROR_READ_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED},
};

constexpr u16 kCa = 7;
constexpr u32 kIoa = 100;

i16 Send(KalvorObject *h, uint16_t port, Request r, i16 *value) {
    Value single = Value::Of<u8>(SINGLE_POINT_DATA, 1);
    CommandParams cp{};
    WriteParams wp{};
    switch (r) {
    case Request::Interrogation: {
        PointAddress a = Address(port, C_IC_NA_1, kCa, 0);
        wp.u32Qualifier = INROGEN;
        return KalvorWrite(h, 0, &a, &single.pv, &wp, value);
    }
    case Request::ClockSync: {
        PointAddress a = Address(port, C_CS_NA_1, kCa, 0);
        return KalvorWrite(h, 0, &a, &single.pv, &wp, value);
    }
    case Request::ResetProcess: {
        PointAddress a = Address(port, C_RP_NA_1, kCa, 0);
        wp.u8ResetQualifier = RESET_PROCESS_GENERAL;
        return KalvorWrite(h, 0, &a, &single.pv, &wp, value);
    }
    case Request::TestCommand: {
        PointAddress a = Address(port, C_TS_TA_1, kCa, 0);
        return KalvorWrite(h, 0, &a, &single.pv, &wp, value);
    }
    case Request::Operate: {
        PointAddress a = Address(port, C_SC_NA_1, kCa, kIoa);
        return KalvorOperate(h, &a, &single.pv, &cp, value);
    }
    case Request::CancelSelect: {
        PointAddress a = Address(port, C_SC_NA_1, kCa, kIoa);
        return KalvorCancel(OPERATION_SELECT, h, &a, &single.pv, &cp, value);
    }
    case Request::Parameter: {
        PointAddress a = Address(port, P_ME_NA_1, kCa, kIoa);
        Value v = Value::Of<i16>(SIGNED_WORD_DATA, 0x0100);
        ParameterActParams pp{};
        pp.u8Qualifier = PARAMETER_THRESHOLDVALUE;
        return KalvorParameterAct(h, &a, &v.pv, &pp, value);
    }
    case Request::Read: {
        PointAddress a = Address(port, M_SP_NA_1, kCa, kIoa);
        PointValue out{};
        return KalvorRead(h, &a, &out, value);
    }
    }
    return -1;
}

// The request's ASDU mirrored with the reply's cause, P/N bit, address and
// type (two-octet cause: the address starts at octet 6).
Bytes Mirrored(const Bytes &request, const Reply &reply) {
    Bytes a = ktest::Mirror(request, reply.cause, reply.negative);
    if (reply.type >= 0) a[0] = static_cast<uint8_t>(reply.type);
    if (reply.ioa >= 0) {
        a[6] = static_cast<uint8_t>(reply.ioa);
        a[7] = static_cast<uint8_t>(reply.ioa >> 8);
        a[8] = static_cast<uint8_t>(reply.ioa >> 16);
    }
    a.back() ^= reply.flip;
    return a;
}

bool WaitsTheTimeOut(const Row &row) {
    return row.value == APP_ERRORVALUE_COMMAND_TIMEOUT || (row.request == Request::Read && row.code == 0);
}

class AnswerMatching : public ::testing::TestWithParam<Row> {};

TEST_P(AnswerMatching, ResultByAnswer) {
    const Row &row = GetParam();
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    KalvorObject *h = l.client.Handle();
    const uint16_t port = l.Port();

    i16 value = kUntouched;
    const auto start = std::chrono::steady_clock::now();
    Async call([&] { return Send(h, port, row.request, &value); });
    auto frame = l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; });
    ASSERT_TRUE(frame.has_value());
    for (const Reply &reply : row.replies) {
        if (reply.cause == kClose) {
            l.peer.Close();
            break;
        }
        ASSERT_TRUE(l.peer.SendI(Mirrored(frame->asdu, reply)));
    }
    EXPECT_EQ(call.Join(), row.code);
    EXPECT_EQ(value, row.value);

    const auto took = std::chrono::steady_clock::now() - start;
    if (WaitsTheTimeOut(row)) {
        EXPECT_GE(took, 2900ms);  // the configured command time-out is 3 s
        EXPECT_LT(took, 6s);
    } else {
        EXPECT_LT(took, 2500ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, AnswerMatching, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

// A request that returned on its confirmation may have its termination
// come while the next request of the same type and address waits: that
// termination is not the next request's answer, whose own (here negative)
// confirmation decides. A termination that came between the two requests
// leaves the next one free to succeed on a termination alone.
TEST(AnswerMatching, ATerminationOfTheRequestBeforeIsNotTheAnswer) {
    struct Case {
        const char *name;
        Request request;
        bool lateTermination;  // the first request's termination comes while the second waits
        std::vector<Reply> secondReplies;
        i16 code;
    } cases[] = {
        {"interrogation refused", Request::Interrogation, true, {{7, true}}, APP_ERROR_WRITE_FAILED},
        {"operate refused", Request::Operate, true, {{7, true}}, APP_ERROR_OPERATE_FAILED},
        {"operate confirmed", Request::Operate, true, {{7}}, 0},
        {"termination between, then a lone termination", Request::Operate, false, {{10}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Linked l;
        ASSERT_TRUE(l.Bring(ClientSetup{}));
        KalvorObject *h = l.client.Handle();
        const uint16_t port = l.Port();
        auto request = [&] { return l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; }); };

        i16 value = kUntouched;
        Async first([&] { return Send(h, port, c.request, &value); });
        auto f1 = request();
        ASSERT_TRUE(f1.has_value());
        ASSERT_TRUE(l.peer.SendI(Mirrored(f1->asdu, {7})));
        ASSERT_EQ(first.Join(), 0);
        if (!c.lateTermination) {
            ASSERT_TRUE(l.peer.SendI(Mirrored(f1->asdu, {10})));
            std::this_thread::sleep_for(100ms);  // taken in before the next request goes
        }

        Async second([&] { return Send(h, port, c.request, &value); });
        auto f2 = request();
        ASSERT_TRUE(f2.has_value());
        if (c.lateTermination) {
            ASSERT_TRUE(l.peer.SendI(Mirrored(f1->asdu, {10})));
        }
        for (const Reply &reply : c.secondReplies) ASSERT_TRUE(l.peer.SendI(Mirrored(f2->asdu, reply)));
        EXPECT_EQ(second.Join(), c.code);
    }
}


// A request owed only its termination is owed it until its time-out, no
// longer: a termination after that answers the next request of the same
// kind, which an outstation may answer with its termination alone.
TEST(AnswerMatching, ARequestOwedItsTerminationEndsAtItsTimeOut) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    KalvorObject *h = l.client.Handle();
    auto request = [&] { return l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; }); };

    i16 value = kUntouched;
    Async first([&] { return Send(h, l.Port(), Request::Operate, &value); });
    auto f1 = request();
    ASSERT_TRUE(f1.has_value());
    ASSERT_TRUE(l.peer.SendI(Mirrored(f1->asdu, {7})));
    ASSERT_EQ(first.Join(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(l.setup.commandTimeout + 200));

    Async second([&] { return Send(h, l.Port(), Request::Operate, &value); });
    auto f2 = request();
    ASSERT_TRUE(f2.has_value());
    ASSERT_TRUE(l.peer.SendI(Mirrored(f2->asdu, {10})));
    EXPECT_EQ(second.Join(), 0);
    EXPECT_EQ(value, kUntouched);
}

// An answer that mirrors another qualifier (another interrogation group,
// the other value or the select of a command, another kind of parameter)
// answers another request: the request's own answer, here a refusal,
// decides.
TEST(AnswerMatching, AnAnswerWithAnotherQualifierIsNotTheAnswer) {
    struct Case {
        const char *name;
        Request request;
        uint8_t flip;
        i16 code;
    } cases[] = {
        {"interrogation of group 1", Request::Interrogation, 0x01, APP_ERROR_WRITE_FAILED},
        {"operate of the other value", Request::Operate, 0x01, APP_ERROR_OPERATE_FAILED},
        {"the select of the operate", Request::Operate, 0x80, APP_ERROR_OPERATE_FAILED},
        {"another kind of parameter", Request::Parameter, 0x01, APP_ERROR_PARAMETERACT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Linked l;
        ASSERT_TRUE(l.Bring(ClientSetup{}));
        i16 value = kUntouched;
        Async call([&] { return Send(l.client.Handle(), l.Port(), c.request, &value); });
        auto frame = l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; });
        ASSERT_TRUE(frame.has_value());
        Reply other{7};
        other.flip = c.flip;
        ASSERT_TRUE(l.peer.SendI(Mirrored(frame->asdu, other)));
        ASSERT_TRUE(l.peer.SendI(Mirrored(frame->asdu, {7, true})));
        EXPECT_EQ(call.Join(), c.code);
        EXPECT_EQ(value, APP_ERRORVALUE_COMMAND_REFUSED);
    }
}

// The client's own request of link start (station interrogation, counter
// interrogation) still waits for its answer when the application sends one
// of the same kind, or a group interrogation: the answer to the automatic
// one, even when it comes late, is not the application's. The
// application's request is decided by its own answer (a refusal here, so
// that it shows) or fails at its time-out when none comes.
struct EarlierRow {
    const char *name;
    u8 automatic;   // type of the start-up request left waiting
    u32 type;       // the application's request
    u32 qualifier;  // its QOI or counter request
    bool answered;  // its own answer comes (a negative confirmation)
    i16 value;
};

const EarlierRow kEarlierRows[] = {
    {"StationAnsweredLate", C_IC_NA_1, C_IC_NA_1, INROGEN, true, APP_ERRORVALUE_COMMAND_REFUSED},
    {"StationNeverAnswered", C_IC_NA_1, C_IC_NA_1, INROGEN, false, APP_ERRORVALUE_COMMAND_TIMEOUT},
    {"GroupAnsweredLate", C_IC_NA_1, C_IC_NA_1, INRO5, true, APP_ERRORVALUE_COMMAND_REFUSED},
    {"GroupNeverAnswered", C_IC_NA_1, C_IC_NA_1, INRO5, false, APP_ERRORVALUE_COMMAND_TIMEOUT},
    {"CounterAnsweredLate", C_CI_NA_1, C_CI_NA_1, REQCOGEN, true, APP_ERRORVALUE_COMMAND_REFUSED},
    {"CounterNeverAnswered", C_CI_NA_1, C_CI_NA_1, REQCOGEN, false, APP_ERRORVALUE_COMMAND_TIMEOUT},
};

class EarlierRequestsAnswer : public ::testing::TestWithParam<EarlierRow> {};

TEST_P(EarlierRequestsAnswer, DoesNotCompleteTheApplicationsRequest) {
    const EarlierRow &row = GetParam();
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    const u16 ca = l.setup.commonAddress;
    auto automatic = l.ExpectType(row.automatic);
    ASSERT_TRUE(automatic.has_value());

    i16 value = kUntouched;
    Async call([&] {
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
        PointAddress a = Address(l.Port(), row.type, ca, 0);
        WriteParams wp{};
        wp.u32Qualifier = row.qualifier;
        return KalvorWrite(l.client.Handle(), 0, &a, &v.pv, &wp, &value);
    });
    auto own = l.ExpectType(static_cast<uint8_t>(row.type));
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(automatic->asdu)));
    ASSERT_TRUE(l.peer.SendI(ktest::ActTerm(automatic->asdu)));
    if (row.answered) {
        ASSERT_TRUE(l.peer.SendI(ktest::ActCon(own->asdu, true)));
    }
    EXPECT_EQ(call.Join(), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(value, row.value);
}

INSTANTIATE_TEST_SUITE_P(StartUp, EarlierRequestsAnswer, ::testing::ValuesIn(kEarlierRows),
                         [](const ::testing::TestParamInfo<EarlierRow> &info) { return std::string(info.param.name); });

// The peer answers and closes at once (its FIN right after the answer). The
// waiting thread is held after a slice of its wait that found no answer
// until the client has reported the link down, so it sees the link lost
// before it looks at its mailbox once more: the answers that came before
// the close still decide.
struct LinkDownSeen {
    std::mutex mutex;
    std::condition_variable changed;
    bool down = false;
    bool entered = false;  // the waiter is held in its slice hook
    bool armed = false;
};

LinkDownSeen &Seen() {
    static LinkDownSeen seen;
    return seen;
}

i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    LinkDownSeen &s = Seen();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (*status == 0) s.down = true;
    s.changed.notify_all();
    return 0;
}

class HoldWaiterUntilLinkDown {
public:
    HoldWaiterUntilLinkDown() {
        LinkDownSeen &s = Seen();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.down = s.entered = false;
            s.armed = true;
        }
        command::SetWaitSliceHookForTest([](u16) {
            LinkDownSeen &s = Seen();
            std::unique_lock<std::mutex> lock(s.mutex);
            if (!s.armed) return;
            s.armed = false;
            s.entered = true;
            s.changed.notify_all();
            s.changed.wait_for(lock, 5s, [&] { return s.down; });
        });
    }
    ~HoldWaiterUntilLinkDown() { command::SetWaitSliceHookForTest(nullptr); }
    bool WaitEntered() {
        LinkDownSeen &s = Seen();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, 5s, [&] { return s.entered; });
    }
};

TEST(AnswerMatching, AnswerBeforeTheCloseDecidesAfterTheLinkIsSeenLost) {
    struct Case {
        const char *name;
        Request request;
        std::vector<Reply> replies;  // then the close
        i16 code;
        i16 value;
    } cases[] = {
        {"general reset confirmed", Request::ResetProcess, {{7}}, 0, kUntouched},
        {"interrogation confirmed and terminated", Request::Interrogation, {{7}, {10}}, 0, kUntouched},
        {"operate confirmed and terminated", Request::Operate, {{7}, {10}}, 0, kUntouched},
        {"operate refused", Request::Operate, {{7, true}}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
        {"operate answered for another address", Request::Operate, {{7, false, 101}}, APP_ERROR_OPERATE_FAILED,
         APP_ERRORVALUE_CLIENT_NOTCONNECTED},
        {"nothing", Request::Operate, {}, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HoldWaiterUntilLinkDown hold;
        Linked l;
        ASSERT_TRUE(l.peer.Listen());
        l.setup.connections = {{l.peer.Port(), DATA_MODE, {}}};
        StackCreateParams p{};
        p.u32AppFlag = APP_CLIENT;
        p.u16ObjectId = 1;
        p.pfnClientStatusCallback = OnStatus;
        ASSERT_TRUE(l.client.Create(p) && l.client.Load(l.setup) && l.client.Start());
        ASSERT_TRUE(l.peer.Accept(5s));
        ASSERT_TRUE(l.client.WaitLinkUp(l.Port(), l.setup.commonAddress, 5s));

        i16 value = kUntouched;
        Async call([&] { return Send(l.client.Handle(), l.Port(), c.request, &value); });
        auto frame = l.ExpectAsdu([](const Bytes &a) { return a.size() > 5 && a[4] == kCa && a[5] == 0; });
        ASSERT_TRUE(frame.has_value());
        ASSERT_TRUE(hold.WaitEntered());
        for (const Reply &reply : c.replies) ASSERT_TRUE(l.peer.SendI(Mirrored(frame->asdu, reply)));
        l.peer.Close();
        EXPECT_EQ(call.Join(), c.code);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
}  // namespace cmdtest
