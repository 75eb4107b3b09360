// Every control-direction ASDU as the request exports put it on the wire,
// with one- and two-octet cause, captured by the scripted peer; the
// two-octet frames are also read back by tshark.
#include <sstream>

#include "command_support.h"
#include "support/capture.h"

namespace cmdtest {
namespace {

// Picks which export Send calls, which answer the peer gives back and which failure code
// FailureCode expects.
enum class Call { Select, Operate, CancelSelect, CancelOperate, Write, Parameter, Read };

// One row for each request: how to build and send it, and the ASDU it must put on the wire.
struct Golden {
    const char *name;
    Call call;
    u32 type;
    u32 ioa;
    u32 dataType;
    // Number of value octets taken from bits; zero for rows whose request carries no value.
    u32 size;
    u32 bits;       // value octets, least significant first (floats as their IEEE bits)
    u32 qualifier;  // QU, QL, KPA, QPA, QOI, counter request or QRP
    // Passed as the second argument of KalvorWrite; only the two counter-request rows set it.
    u32 freeze;
    const char *asdu;  // with a one-octet cause; common address 7
};

// The bits go out least significant octet first, so 1.5f shows in a row as 00 00 C0 3F.
constexpr u32 kFloat15 = 0x3FC00000;  // 1.5f
constexpr u32 kFloat20 = 0x40000000;  // 2.0f

// Common address 7, address 100 (64 00 00) unless the row says otherwise;
// time tags are SampleTime(): F8 76 14 0A 0F 03 18.
const Golden kGolden[] = {
    {"SelectSingleOn", Call::Select, C_SC_NA_1, 100, 1, 1, 1, 0, 0, "2D 01 06 07 00 64 00 00 81"},
    {"OperateSingleOffShortPulse", Call::Operate, C_SC_NA_1, 100, 1, 1, 0, 1, 0, "2D 01 06 07 00 64 00 00 04"},
    {"CancelSelectSingle", Call::CancelSelect, C_SC_NA_1, 100, 1, 1, 1, 0, 0, "2D 01 08 07 00 64 00 00 81"},
    {"CancelOperateSingle", Call::CancelOperate, C_SC_NA_1, 100, 1, 1, 1, 0, 0, "2D 01 08 07 00 64 00 00 01"},
    {"OperateDoubleLongPulse", Call::Operate, C_DC_NA_1, 100, 2, 1, 2, 2, 0, "2E 01 06 07 00 64 00 00 0A"},
    {"SelectDoubleValue3", Call::Select, C_DC_NA_1, 100, 2, 1, 3, 0, 0, "2E 01 06 07 00 64 00 00 83"},
    {"OperateStepPersistent", Call::Operate, C_RC_NA_1, 100, 2, 1, 1, 3, 0, "2F 01 06 07 00 64 00 00 0D"},
    {"OperateNormalised", Call::Operate, C_SE_NA_1, 100, 6, 2, 0x1234, 0, 0, "30 01 06 07 00 64 00 00 34 12 00"},
    {"SelectScaled", Call::Select, C_SE_NB_1, 100, 6, 2, 0xFFFE, 3, 0, "31 01 06 07 00 64 00 00 FE FF 83"},
    {"OperateFloat", Call::Operate, C_SE_NC_1, 100, 13, 4, kFloat15, 0, 0, "32 01 06 07 00 64 00 00 00 00 C0 3F 00"},
    {"OperateBitstring", Call::Operate, C_BO_NA_1, 100, 7, 4, 0x12345678, 0, 0, "33 01 06 07 00 64 00 00 78 56 34 12"},
    {"OperateSingleTimed", Call::Operate, C_SC_TA_1, 100, 1, 1, 1, 0, 0,
     "3A 01 06 07 00 64 00 00 01 F8 76 14 0A 0F 03 18"},
    {"OperateDoubleTimed", Call::Operate, C_DC_TA_1, 100, 2, 1, 1, 0, 0,
     "3B 01 06 07 00 64 00 00 01 F8 76 14 0A 0F 03 18"},
    {"OperateStepTimed", Call::Operate, C_RC_TA_1, 100, 2, 1, 2, 0, 0,
     "3C 01 06 07 00 64 00 00 02 F8 76 14 0A 0F 03 18"},
    {"OperateNormalisedTimed", Call::Operate, C_SE_TA_1, 100, 6, 2, 0x1234, 0, 0,
     "3D 01 06 07 00 64 00 00 34 12 00 F8 76 14 0A 0F 03 18"},
    {"SelectScaledTimed", Call::Select, C_SE_TB_1, 100, 6, 2, 0xFFFE, 0, 0,
     "3E 01 06 07 00 64 00 00 FE FF 80 F8 76 14 0A 0F 03 18"},
    {"OperateFloatTimed", Call::Operate, C_SE_TC_1, 100, 13, 4, kFloat15, 0, 0,
     "3F 01 06 07 00 64 00 00 00 00 C0 3F 00 F8 76 14 0A 0F 03 18"},
    {"OperateBitstringTimed", Call::Operate, C_BO_TA_1, 100, 7, 4, 0x12345678, 0, 0,
     "40 01 06 07 00 64 00 00 78 56 34 12 F8 76 14 0A 0F 03 18"},
    {"ParameterNormalisedThreshold", Call::Parameter, P_ME_NA_1, 100, 6, 2, 0x0100, 1, 0,
     "6E 01 06 07 00 64 00 00 00 01 01"},
    {"ParameterScaledLowLimit", Call::Parameter, P_ME_NB_1, 100, 6, 2, 300, 3, 0, "6F 01 06 07 00 64 00 00 2C 01 03"},
    {"ParameterFloatHighLimit", Call::Parameter, P_ME_NC_1, 100, 13, 4, kFloat20, 4, 0,
     "70 01 06 07 00 64 00 00 00 00 00 40 04"},
    {"ParameterActivationOfTheObject", Call::Parameter, P_AC_NA_1, 100, 0, 0, 0, PARAMETER_ACT_ADDRESSED_OBJECT, 0,
     "71 01 06 07 00 64 00 00 02"},
    {"InterrogationGroup1", Call::Write, C_IC_NA_1, 0, 0, 0, 0, INRO1, 0, "64 01 06 07 00 00 00 00 15"},
    {"CounterGroup1Freeze", Call::Write, C_CI_NA_1, 0, 0, 0, 0, REQCO1, 1, "65 01 06 07 00 00 00 00 41"},
    {"CounterGeneralReset", Call::Write, C_CI_NA_1, 0, 0, 0, 0, REQCOGEN, 3, "65 01 06 07 00 00 00 00 C5"},
    {"ClockSynchronisation", Call::Write, C_CS_NA_1, 0, 0, 0, 0, 0, 0, "67 01 06 07 00 00 00 00 F8 76 14 0A 0F 03 18"},
    {"ResetProcess", Call::Write, C_RP_NA_1, 0, 0, 0, 0, RESET_PROCESS_GENERAL, 0, "69 01 06 07 00 00 00 00 01"},
    {"TestCommand", Call::Write, C_TS_TA_1, 0, 0, 0, 0, 0, 0,
     "6B 01 06 07 00 00 00 00 AA 55 F8 76 14 0A 0F 03 18"},
    {"Read", Call::Read, M_SP_NA_1, 300, 0, 0, 0, 0, 0, "66 01 05 07 00 2C 01 00"},
};

// Every row's ASDU carries this common address, and OfTest uses it to tell the test's requests
// from the client's own start-up requests.
constexpr u16 kCa = 7;

// Calls the export of the row on the client's first connection.
i16 Send(KalvorObject *h, uint16_t port, const Golden &g, i16 *value) {
    PointAddress a = Address(port, g.type, kCa, g.ioa);
    // A row of size 0 still gives the constructor one octet to point at; the next line then puts
    // the row's own size back, so such rows report zero data.
    Value v(g.dataType, g.size ? g.size : 1, &g.bits);
    v.pv.u32DataSize = g.size;
    CommandParams cp{};
    cp.u32Qualifier = g.qualifier;
    switch (g.call) {
    case Call::Select: return KalvorSelect(h, &a, &v.pv, &cp, value);
    case Call::Operate: return KalvorOperate(h, &a, &v.pv, &cp, value);
    // A cancel names the operation it withdraws; both cancel rows expect cause 08 on the wire,
    // where select and operate rows have 06.
    case Call::CancelSelect: return KalvorCancel(OPERATION_SELECT, h, &a, &v.pv, &cp, value);
    case Call::CancelOperate: return KalvorCancel(OPERATION_OPERATE, h, &a, &v.pv, &cp, value);
    case Call::Parameter: {
        ParameterActParams pp{};
        pp.u8Qualifier = static_cast<u8>(g.qualifier);
        return KalvorParameterAct(h, &a, &v.pv, &pp, value);
    }
    case Call::Write: {
        WriteParams wp{};
        // A Write row may be an interrogation, a counter request or a reset of the process, so the
        // row's one qualifier fills both fields.
        wp.u32Qualifier = g.qualifier;
        wp.u8ResetQualifier = static_cast<u8>(g.qualifier);
        return KalvorWrite(h, g.freeze, &a, &v.pv, &wp, value);
    }
    case Call::Read: {
        PointValue out{};
        // The read value is discarded; only the request frame and the return code are checked.
        return KalvorRead(h, &a, &out, value);
    }
    }
    // Reached only for a value outside the enum.
    return -1;
}

// The answer of an outstation that accepts the request.
std::optional<Bytes> Answer(const Golden &g, const Bytes &asdu) {
    switch (g.call) {
    // No answer is sent for a read; the test still expects the call to return 0.
    case Call::Read: return std::nullopt;
    case Call::CancelSelect:
    case Call::CancelOperate: return ktest::DeactCon(asdu);
    default: return ktest::ActCon(asdu);
    }
}

// An I-frame of the client with common address 7: a request of the test,
// not one of the client's automatic requests.
bool OfTest(const Bytes &asdu, u32 cotSize) {
    // Type, count and cause come before the common address, so a second cause octet moves it from
    // index 3 to 4: in "2D 01 06 07 00", asdu[3] is 07.
    const std::size_t at = cotSize == COT_TWO_BYTE ? 4 : 3;
    // Needs both octets of the common address present, with the high octet zero, as kCa is 7.
    return asdu.size() > at + 1 && asdu[at] == kCa && asdu[at + 1] == 0;
}

// A golden row paired with the cause size it is sent with.
struct Case {
    Golden golden;
    u32 cotSize;
};

class GoldenFrame : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenFrame, SentAsExpectedAndConfirmed) {
    const Case &c = GetParam();
    Linked l;
    ClientSetup setup;
    setup.cotSize = c.cotSize;
    ASSERT_TRUE(l.Bring(setup));
    KalvorObject *h = l.client.Handle();
    const uint16_t port = l.Port();

    i16 value = kUntouched;
    // The export blocks until it is confirmed, so it runs on another thread while the peer
    // captures the frame and answers it.
    Async call([&] { return Send(h, port, c.golden, &value); });
    auto frame = l.ExpectAsdu([&](const Bytes &a) { return OfTest(a, c.cotSize); });
    ASSERT_TRUE(frame.has_value());
    Bytes expected = ktest::Hex(c.golden.asdu);
    // The rows are written with a one-octet cause; in two-octet mode the setup's originator is
    // added to the expected frame.
    if (c.cotSize == COT_TWO_BYTE) expected = WithOriginator(expected, setup.originator);
    EXPECT_EQ(ktest::ToHex(frame->asdu), ktest::ToHex(expected));
    // The APDU length octet counts the four control octets plus the ASDU.
    EXPECT_EQ(frame->raw.at(1), frame->asdu.size() + 4) << "length octet";
    if (auto answer = Answer(c.golden, frame->asdu)) {
        ASSERT_TRUE(l.peer.SendI(*answer));
    }
    EXPECT_EQ(call.Join(), 0);
    // On success the export leaves the value argument as it was.
    EXPECT_EQ(value, kUntouched);
}

// Every row once with each cause size: 29 rows give 58 cases.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (u32 cot : {COT_ONE_BYTE, COT_TWO_BYTE})
        for (const Golden &g : kGolden) cases.push_back({g, cot});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, GoldenFrame, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // The suffix keeps the two cases of a row apart, for example
                             // SelectSingleOn_Cause1 and SelectSingleOn_Cause2.
                             return std::string(info.param.golden.name) +
                                    (info.param.cotSize == COT_TWO_BYTE ? "_Cause2" : "_Cause1");
                         });

// The failure code of each call.
i16 FailureCode(Call call) {
    // The code each export returns when the outstation refuses its request.
    switch (call) {
    case Call::Select: return APP_ERROR_SELECT_FAILED;
    case Call::Operate: return APP_ERROR_OPERATE_FAILED;
    case Call::CancelSelect:
    case Call::CancelOperate: return APP_ERROR_CANCEL_FAILED;
    case Call::Write: return APP_ERROR_WRITE_FAILED;
    case Call::Parameter: return APP_ERROR_PARAMETERACT_FAILED;
    case Call::Read: return APP_ERROR_READ_FAILED;
    }
    // Reached only for a value outside the enum.
    return 0;
}

// One session with every request refused by the outstation: a negative
// confirmation (of a deactivation for a cancel), the read refused as an
// unknown address. Each call fails with its code and a value that says why.
TEST(GoldenFrameRefused, EveryRequestFailsWithTheRefusal) {
    // All rows run one after another on one connection with a two-octet cause, so each refusal
    // must leave the link fit for the next request.
    Linked l;
    ClientSetup setup;
    setup.cotSize = COT_TWO_BYTE;
    ASSERT_TRUE(l.Bring(setup));
    for (const Golden &g : kGolden) {
        SCOPED_TRACE(g.name);
        i16 value = kUntouched;
        Async call([&] { return Send(l.client.Handle(), l.Port(), g, &value); });
        auto frame = l.ExpectAsdu([](const Bytes &a) { return OfTest(a, COT_TWO_BYTE); });
        ASSERT_TRUE(frame.has_value());
        const bool read = g.call == Call::Read;
        const bool cancel = g.call == Call::CancelSelect || g.call == Call::CancelOperate;
        // A read is refused with the unknown-address cause, a cancel with a deactivation
        // confirmation, and every other request with an activation confirmation.
        const uint8_t cause = read ? ktest::cot::UNKNOWN_IOA : cancel ? ktest::cot::DEACTCON : ktest::cot::ACTCON;
        ASSERT_TRUE(l.peer.SendI(ktest::Mirror(frame->asdu, cause, true)));
        EXPECT_EQ(call.Join(), FailureCode(g.call));
        // The refused read reports an invalid address; every other refusal reports the command as
        // refused.
        EXPECT_EQ(value, read ? APP_ERRORVALUE_INVALID_IOA : APP_ERRORVALUE_COMMAND_REFUSED);
    }
}

// One session with every request (cause size 2), read back by tshark: no
// malformed frame, and the type, cause, common address and address it sees
// are ours.
TEST(GoldenFrameTshark, IndependentDecoderReadsEveryRequest) {
    // As in the refusal test, all rows share one session, so the capture holds every request in
    // row order.
    Linked l;
    ClientSetup setup;
    setup.cotSize = COT_TWO_BYTE;
    ASSERT_TRUE(l.Bring(setup));
    std::ostringstream expected;
    for (const Golden &g : kGolden) {
        i16 value = kUntouched;
        Async call([&] { return Send(l.client.Handle(), l.Port(), g, &value); });
        auto frame = l.ExpectAsdu([](const Bytes &a) { return OfTest(a, COT_TWO_BYTE); });
        ASSERT_TRUE(frame.has_value()) << g.name;
        if (auto answer = Answer(g, frame->asdu)) {
            ASSERT_TRUE(l.peer.SendI(*answer));
        }
        ASSERT_EQ(call.Join(), 0) << g.name;
        // The cause tshark should report: request for the read, deactivation for a cancel,
        // activation for every other request.
        const u32 cause = g.call == Call::Read ? COT_REQUEST
                          : (g.call == Call::CancelSelect || g.call == Call::CancelOperate) ? COT_DEACTIVATION
                                                                                             : COT_ACTIVATION;
        // The read row names the monitored point's type, but the request goes out as C_RD_NA_1, as
        // its ASDU's leading 66 shows.
        const u32 type = g.call == Call::Read ? u32{C_RD_NA_1} : g.type;
        // One line per request in the order of the fields asked below, for example "45;6;7;100";
        // system commands carry address 0 and the read carries 300.
        expected << type << ';' << cause << ';' << kCa << ';' << g.ioa << '\n';
    }

    const auto records = l.peer.Records();
    // Tshark must run and report no malformed frame anywhere in the capture, the client's start-up
    // traffic included.
    const ktest::TsharkResult malformed = ktest::CheckCapture(records);
    ASSERT_TRUE(malformed.ran) << malformed.errors;
    EXPECT_EQ(malformed.lines, 0u) << malformed.output;

    // Only the client's frames with common address 7, in order.
    std::vector<ktest::FrameRecord> ours;
    for (const auto &r : records) {
        // Received means received by the peer, so only the client's frames are kept.
        if (r.dir != ktest::Direction::Received) continue;
        const ktest::Apdu a = ktest::ParseApdu(r.bytes);
        // Only I-frames that pass OfTest remain, one per row, so the fields line up with the
        // expected lines.
        if (a.IsI() && OfTest(a.asdu, COT_TWO_BYTE)) ours.push_back(r);
    }
    const ktest::TsharkResult fields = ktest::CaptureFields(
        ours, {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.addr", "iec60870_asdu.ioa"});
    ASSERT_TRUE(fields.ran) << fields.errors;
    EXPECT_EQ(fields.output, expected.str());
}

}  // namespace
}  // namespace cmdtest
