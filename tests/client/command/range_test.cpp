// Every field a request takes goes on the wire as asked or not at all: an
// address beyond three octets, a qualifier or freeze beyond its bits, a
// command state beyond its element, milliseconds beyond a second, a year
// the time tag's octet does not carry or a day its month does not have,
// a point request to no station (0) or to every station (65535) are
// refused at once with their value and send nothing; the largest values
// that fit go out as they are.
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 7;

enum class Call { Select, Operate, CancelOperate, Write, Parameter, Activation, Read, GetFile };

struct Row {
    const char *name;
    Call call;
    u32 type;
    u32 ioa;
    u32 dataType;
    u32 size;
    u32 bits;       // value octets, least significant first
    u32 qualifier;  // QU, QL, KPA, QPA, QOI, counter request or QRP
    u32 freeze;
    u16 ms;         // milliseconds of the request's time
    i16 code;       // 0: sent, and answered positively
    i16 value;
    const char *asdu = nullptr;  // what goes on the wire when sent (one-octet cause)
    u16 ca = kCa;
    u16 year = 2024;  // of the request's time, whose other fields are SampleTime()'s
    u8 month = 3;
    u8 day = 15;
};

constexpr u32 kBeyond = 0x1002710;  // 16,787,216: its low three octets are 10000
constexpr i16 kIoa = APP_ERRORVALUE_INVALID_IOA;
constexpr i16 kState = APP_ERRORVALUE_INVALID_COMMAND_VALUE;
constexpr i16 kTime = APP_ERRORVALUE_INVALID_DATETIME_STRUCT;
constexpr i16 kQualifier = APP_ERRORVALUE_INVALID_QUALIFIER;
constexpr i16 kStation = APP_ERRORVALUE_INVALID_COMMONADDRESS;
constexpr u16 kEvery = 65535;

const Row kRows[] = {
    // Addresses.
    {"OperateHighestAddress", Call::Operate, C_SC_NA_1, 0xFFFFFF, 1, 1, 1, 0, 0, 456, 0, 0,
     "2D 01 06 07 00 FF FF FF 01"},
    {"OperateAddressBeyond", Call::Operate, C_SC_NA_1, kBeyond, 1, 1, 1, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kIoa},
    {"OperateAddressLargest", Call::Operate, C_SC_NA_1, 0x7FFFFFFF, 1, 1, 1, 0, 0, 456, APP_ERROR_OPERATE_FAILED,
     kIoa},
    {"SelectAddressBeyond", Call::Select, C_SE_NB_1, 0x1000000, 6, 2, 5, 0, 0, 456, APP_ERROR_SELECT_FAILED, kIoa},
    {"CancelAddressBeyond", Call::CancelOperate, C_DC_NA_1, 0x1000064, 2, 1, 1, 0, 0, 456, APP_ERROR_CANCEL_FAILED,
     kIoa},
    {"ParameterAddressBeyond", Call::Parameter, P_ME_NC_1, 0x1000064, 13, 4, 0x3FC00000, 1, 0, 456,
     APP_ERROR_PARAMETERACT_FAILED, kIoa},
    {"ActivationAddressBeyond", Call::Activation, P_AC_NA_1, 0x1000000, 0, 0, 0, PARAMETER_ACT_ADDRESSED_OBJECT, 0,
     456, APP_ERROR_PARAMETERACT_FAILED, kIoa},
    {"ReadAddressBeyond", Call::Read, M_ME_NC_1, kBeyond, 0, 0, 0, 0, 0, 456, APP_ERROR_READ_FAILED, kIoa},
    {"FileAddressBeyond", Call::GetFile, 0, kBeyond, 0, 0, 0, 0, 0, 456, APP_ERROR_FILE_TRANSFER_FAILED, kIoa},
    // Command states.
    {"SingleStateOn", Call::Operate, C_SC_NA_1, 100, 1, 1, 1, 0, 0, 456, 0, 0, "2D 01 06 07 00 64 00 00 01"},
    {"SingleStateTwo", Call::Operate, C_SC_NA_1, 100, 1, 1, 2, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kState},
    {"SingleStateAllBits", Call::Select, C_SC_TA_1, 100, 1, 1, 0xFF, 0, 0, 456, APP_ERROR_SELECT_FAILED, kState},
    {"DoubleStateFour", Call::Operate, C_DC_NA_1, 100, 2, 1, 4, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kState},
    {"StepStateFive", Call::Select, C_RC_NA_1, 100, 2, 1, 5, 0, 0, 456, APP_ERROR_SELECT_FAILED, kState},
    // Qualifiers and the freeze.
    {"CounterResetFreeze", Call::Write, C_CI_NA_1, 0, 0, 0, 0, REQCO2, 3, 456, 0, 0, "65 01 06 07 00 00 00 00 C2"},
    {"CounterFreezeFour", Call::Write, C_CI_NA_1, 0, 0, 0, 0, REQCOGEN, 4, 456, APP_ERROR_WRITE_FAILED, kQualifier},
    {"CounterFreezeLargest", Call::Write, C_CI_NA_1, 0, 0, 0, 0, REQCOGEN, 0xFFFFFFFF, 456, APP_ERROR_WRITE_FAILED,
     kQualifier},
    {"PersistentPulse", Call::Operate, C_DC_NA_1, 100, 2, 1, 2, PERSISTANT, 0, 456, 0, 0,
     "2E 01 06 07 00 64 00 00 0E"},
    {"PulseBeyond", Call::Operate, C_RC_NA_1, 100, 2, 1, 2, 4, 0, 456, APP_ERROR_OPERATE_FAILED, kQualifier},
    {"SetPointQualifierBeyond", Call::Operate, C_SE_NA_1, 100, 6, 2, 5, 0x80, 0, 456, APP_ERROR_OPERATE_FAILED,
     kQualifier},
    {"KindOfParameterBeyond", Call::Parameter, P_ME_NA_1, 100, 6, 2, 5, 5, 0, 456, APP_ERROR_PARAMETERACT_FAILED,
     kQualifier},
    {"ActivationQualifierBeyond", Call::Activation, P_AC_NA_1, 0, 0, 0, 0, 4, 0, 456, APP_ERROR_PARAMETERACT_FAILED,
     kQualifier},
    {"InterrogationQualifierBeyond", Call::Write, C_IC_NA_1, 0, 0, 0, 0, 37, 0, 456, APP_ERROR_WRITE_FAILED,
     APP_ERRORVALUE_INVALID_COT},
    {"ResetQualifierBeyond", Call::Write, C_RP_NA_1, 0, 0, 0, 0, 3, 0, 456, APP_ERROR_WRITE_FAILED,
     APP_ERRORVALUE_INVALID_QRP},
    // Milliseconds of the time tags that go on the wire.
    {"TimedCommandLastMillisecond", Call::Operate, C_SC_TA_1, 100, 1, 1, 1, 0, 0, 999, 0, 0,
     "3A 01 06 07 00 64 00 00 01 17 79 14 0A 0F 03 18"},
    {"TimedCommandMillisecondsBeyond", Call::Operate, C_SC_TA_1, 100, 1, 1, 1, 0, 0, 1000, APP_ERROR_OPERATE_FAILED,
     kTime},
    {"ClockSyncMillisecondsBeyond", Call::Write, C_CS_NA_1, 0, 0, 0, 0, 0, 0, 1000, APP_ERROR_WRITE_FAILED, kTime},
    {"TestCommandMillisecondsBeyond", Call::Write, C_TS_TA_1, 0, 0, 0, 0, 0, 0, 0xFFFF, APP_ERROR_WRITE_FAILED,
     kTime},
    // Years and days of the time tags that go on the wire: the year octet
    // carries 2000..2099.
    {"TimedCommandYear1999", Call::Operate, C_SC_TA_1, 100, 1, 1, 1, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kTime,
     nullptr, kCa, 1999},
    {"TimedCommandLastYear", Call::Operate, C_SC_TA_1, 100, 1, 1, 1, 0, 0, 456, 0, 0,
     "3A 01 06 07 00 64 00 00 01 F8 76 14 0A 1F 0C 63", kCa, 2099, 12, 31},
    {"ClockSyncYear2100", Call::Write, C_CS_NA_1, 0, 0, 0, 0, 0, 0, 456, APP_ERROR_WRITE_FAILED, kTime, nullptr,
     kCa, 2100},
    {"TestCommandYear1900", Call::Write, C_TS_TA_1, 0, 0, 0, 0, 0, 0, 456, APP_ERROR_WRITE_FAILED, kTime, nullptr,
     kCa, 1900},
    {"TimedSetPoint31February", Call::Select, C_SE_TB_1, 100, 6, 2, 5, 0, 0, 456, APP_ERROR_SELECT_FAILED, kTime,
     nullptr, kCa, 2024, 2, 31},
    {"ClockSync29FebruaryOfACommonYear", Call::Write, C_CS_NA_1, 0, 0, 0, 0, 0, 0, 456, APP_ERROR_WRITE_FAILED,
     kTime, nullptr, kCa, 2027, 2, 29},
    {"ClockSync29FebruaryOfALeapYear", Call::Write, C_CS_NA_1, 0, 0, 0, 0, 0, 0, 456, 0, 0,
     "67 01 06 07 00 00 00 00 F8 76 14 0A 1D 02 1C", kCa, 2028, 2, 29},
    // Common addresses: 0 names no station, and only the station commands
    // that every station answers go to all of them.
    {"OperateEveryStation", Call::Operate, C_SC_NA_1, 100, 1, 1, 1, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kStation,
     nullptr, kEvery},
    {"SelectEveryStation", Call::Select, C_SE_NA_1, 100, 6, 2, 5, 0, 0, 456, APP_ERROR_SELECT_FAILED, kStation,
     nullptr, kEvery},
    {"CancelNoStation", Call::CancelOperate, C_DC_NA_1, 100, 2, 1, 1, 0, 0, 456, APP_ERROR_CANCEL_FAILED, kStation,
     nullptr, 0},
    {"OperateNoStation", Call::Operate, C_SC_NA_1, 100, 1, 1, 1, 0, 0, 456, APP_ERROR_OPERATE_FAILED, kStation,
     nullptr, 0},
    {"ReadEveryStation", Call::Read, M_SP_NA_1, 5, 0, 0, 0, 0, 0, 456, APP_ERROR_READ_FAILED, kStation, nullptr,
     kEvery},
    {"ReadNoStation", Call::Read, M_SP_NA_1, 5, 0, 0, 0, 0, 0, 456, APP_ERROR_READ_FAILED, kStation, nullptr, 0},
    {"ParameterEveryStation", Call::Parameter, P_ME_NA_1, 100, 6, 2, 5, 1, 0, 456, APP_ERROR_PARAMETERACT_FAILED,
     kStation, nullptr, kEvery},
    {"ActivationNoStation", Call::Activation, P_AC_NA_1, 0, 0, 0, 0, PARAMETER_ACT_LOADED_PARAMETERS, 0, 456,
     APP_ERROR_PARAMETERACT_FAILED, kStation, nullptr, 0},
    {"InterrogationNoStation", Call::Write, C_IC_NA_1, 0, 0, 0, 0, INROGEN, 0, 456, APP_ERROR_WRITE_FAILED, kStation,
     nullptr, 0},
    {"TestCommandEveryStation", Call::Write, C_TS_TA_1, 0, 0, 0, 0, 0, 0, 456, APP_ERROR_WRITE_FAILED, kStation,
     nullptr, kEvery},
};

i16 Send(KalvorObject *h, uint16_t port, const Row &r, i16 *value) {
    PointAddress a = Address(port, r.type, r.ca, r.ioa);
    Value v(r.dataType, r.size ? r.size : 1, &r.bits);
    v.pv.u32DataSize = r.size;
    v.pv.sTime.u16MilliSeconds = r.ms;
    v.pv.sTime.u16Year = r.year;
    v.pv.sTime.u8Month = r.month;
    v.pv.sTime.u8Day = r.day;
    CommandParams cp{};
    cp.u32Qualifier = r.qualifier;
    ParameterActParams pp{};
    pp.u8Qualifier = static_cast<u8>(r.qualifier);
    switch (r.call) {
    case Call::Select: return KalvorSelect(h, &a, &v.pv, &cp, value);
    case Call::Operate: return KalvorOperate(h, &a, &v.pv, &cp, value);
    case Call::CancelOperate: return KalvorCancel(OPERATION_OPERATE, h, &a, &v.pv, &cp, value);
    case Call::Parameter:
    case Call::Activation: return KalvorParameterAct(h, &a, &v.pv, &pp, value);
    case Call::Write: {
        WriteParams wp{};
        wp.u32Qualifier = r.qualifier;
        wp.u8ResetQualifier = static_cast<u8>(r.qualifier);
        return KalvorWrite(h, r.freeze, &a, &v.pv, &wp, value);
    }
    case Call::Read: {
        PointValue out{};
        return KalvorRead(h, &a, &out, value);
    }
    case Call::GetFile: return KalvorGetFile(h, &a, 5, value);
    }
    return -1;
}

// An I-frame of the client to any station but the link's own (whose
// start-up requests are passed over): one of the test's requests.
std::optional<ktest::Apdu> NextRequest(Linked &l) {
    const u16 own = l.setup.commonAddress;
    return l.ExpectAsdu([own](const Bytes &a) { return a.size() > 5 && (a[4] | a[5] << 8) != own; });
}

// One session, the rows in order: each request that fits is the next frame
// of the test on the wire, so nothing went out for a refused one before it;
// a last request closes the table the same way.
TEST(RequestFields, SentAsAskedOrRefused) {
    Linked l;
    ClientSetup setup;
    ASSERT_TRUE(l.Bring(setup));
    KalvorObject *h = l.client.Handle();
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        i16 value = kUntouched;
        if (r.code != 0) {
            EXPECT_EQ(Send(h, l.Port(), r, &value), r.code);
            EXPECT_EQ(value, r.value);
            continue;
        }
        Async call([&] { return Send(h, l.Port(), r, &value); });
        auto frame = NextRequest(l);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(ktest::ToHex(frame->asdu), ktest::ToHex(WithOriginator(ktest::Hex(r.asdu), setup.originator)));
        ASSERT_TRUE(l.peer.SendI(ktest::ActCon(frame->asdu)));
        EXPECT_EQ(call.Join(), 0);
        EXPECT_EQ(value, kUntouched);
    }
    const Row last{"Last", Call::Operate, C_SC_NA_1, 1, 1, 1, 0, 0, 0, 456, 0, 0, "2D 01 06 07 00 01 00 00 00"};
    i16 value = kUntouched;
    Async call([&] { return Send(h, l.Port(), last, &value); });
    auto frame = NextRequest(l);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(ktest::ToHex(frame->asdu), ktest::ToHex(WithOriginator(ktest::Hex(last.asdu), setup.originator)));
    ASSERT_TRUE(l.peer.SendI(ktest::ActCon(frame->asdu)));
    EXPECT_EQ(call.Join(), 0);
}

}  // namespace
}  // namespace cmdtest
