// A read answered by the outstation's data still waits its time-out and
// succeeds; a read the outstation refuses (a point it lacks, or any
// negative mirror) fails at once with the refusal's value, in both modes.
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;
constexpr u32 kIoa = 300;

struct Row {
    const char *name;
    u8 autoGenerate;
    uint8_t cause;  // of the outstation's answer to the read
    bool negative;
    i16 code;
    i16 value;
};

const Row kRows[] = {
    {"PointListUnknownAddress", 0, ktest::cot::UNKNOWN_IOA, true, APP_ERROR_READ_FAILED, APP_ERRORVALUE_INVALID_IOA},
    {"GeneratedUnknownAddress", 1, ktest::cot::UNKNOWN_IOA, true, APP_ERROR_READ_FAILED, APP_ERRORVALUE_INVALID_IOA},
    {"GeneratedUnknownType", 1, ktest::cot::UNKNOWN_TYPE, true, APP_ERROR_READ_FAILED, APP_ERRORVALUE_INVALID_TYPEID},
    {"GeneratedUnknownCommonAddress", 1, ktest::cot::UNKNOWN_CA, true, APP_ERROR_READ_FAILED,
     APP_ERRORVALUE_INVALID_COMMONADDRESS},
    // Mirrored negatively with whatever cause: refused all the same.
    {"GeneratedNegativeConfirmation", 1, ktest::cot::ACTCON, true, APP_ERROR_READ_FAILED,
     APP_ERRORVALUE_COMMAND_REFUSED},
    {"PointListNegativeTermination", 0, ktest::cot::ACTTERM, true, APP_ERROR_READ_FAILED,
     APP_ERRORVALUE_COMMAND_REFUSED},
    {"GeneratedNegativeMirror", 1, ktest::cot::REQ, true, APP_ERROR_READ_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
    // Answered with the point's value: the time-out passes, then the value.
    {"PointListAnswered", 0, ktest::cot::REQ, false, 0, kUntouched},
};

class ReadAnswer : public ::testing::TestWithParam<Row> {};

TEST_P(ReadAnswer, ResultByAnswer) {
    const Row &row = GetParam();
    Linked l;
    ClientSetup setup;
    setup.autoGenerate = row.autoGenerate;
    setup.commonAddress = kCa;
    setup.connections = {{0, DATA_MODE, {Point(M_SP_NA_1, kIoa, kCa)}}};
    ASSERT_TRUE(l.Bring(setup));

    i16 value = kUntouched;
    u8 octet = 0xEE;
    PointValue pv{};
    pv.pvValue = &octet;
    pv.u32DataSize = 1;
    Async call([&] {
        PointAddress a = Address(l.Port(), M_SP_NA_1, kCa, kIoa);
        return KalvorRead(l.client.Handle(), &a, &pv, &value);
    });
    auto read = l.ExpectType(ktest::tid::C_RD_NA_1);
    ASSERT_TRUE(read.has_value());
    const Bytes answer = row.cause == ktest::cot::REQ && !row.negative
                             ? ktest::AsduBuilder(ktest::tid::M_SP_NA_1, ktest::cot::REQ, kCa).Ioa(kIoa).Siq(true).Build()
                             : ktest::Mirror(read->asdu, row.cause, row.negative);
    ASSERT_TRUE(l.peer.SendI(answer));
    EXPECT_EQ(call.Join(), row.code);
    EXPECT_EQ(value, row.value);
    // The value reaches the caller only from the point list, and only when read.
    EXPECT_EQ(octet, row.code == 0 && !row.autoGenerate ? 1 : 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadAnswer, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cmdtest
