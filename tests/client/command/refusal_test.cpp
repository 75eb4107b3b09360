// The order in which every request export refuses: error-value pointer,
// handle, records, special arguments, role, state, then the back-end's
// checks. Each export has its faults in checking order; the row of fault i
// applies fault i and every later one, so the result proves that fault i is
// checked before all that follow it.
#include "command_support.h"
#include "kalvor/tgt_core.h"

namespace cmdtest {
namespace {

constexpr u16 kCa = 1;
constexpr uint16_t kNoSuchPort = 1;

// A running client with a point list on three connections, plus objects in
// other roles and states.
//   A: data transfer, DATA_MODE;
//   B: data transfer, switched to TEST_MODE (its STOPDT act is not confirmed);
//   C: configured in TEST_MODE and never in data transfer.
struct World {
    ktest::Iec104Peer peerA{PeerAcking()};
    ktest::Iec104Peer peerB{[] {
        ktest::PeerOptions o = PeerAcking();
        o.auto_stopdt = false;
        return o;
    }()};
    ktest::Iec104Peer peerC;  // listens and never accepts
    Client running, loaded, created, server;

    uint16_t A() const { return peerA.Port(); }
    uint16_t B() const { return peerB.Port(); }
    uint16_t C() const { return peerC.Port(); }

    static std::vector<ObjectConfig> Points() {
        return {Point(C_SC_NA_1, 100, kCa, SELECT_BEFORE_OPERATE, 5000), Point(C_SC_NA_1, 200, kCa, DIRECT_OPERATE),
                Point(P_ME_NA_1, 300, kCa, STATUS_ONLY, 0, PARAMETER_THRESHOLDVALUE), Point(M_SP_NA_1, 400, kCa)};
    }

    bool Bring() {
        if (!peerA.Listen() || !peerB.Listen() || !peerC.Listen()) return false;
        ClientSetup s;
        s.autoGenerate = 0;
        s.commonAddress = kCa;
        s.connections = {{A(), DATA_MODE, Points()}, {B(), DATA_MODE, Points()}, {C(), TEST_MODE, Points()}};
        if (!running.Create() || !running.Load(s) || !running.Start()) return false;
        if (!peerA.Accept(5s) || !peerB.Accept(5s)) return false;
        if (!running.WaitLinkUp(A(), kCa, 5s) || !running.WaitLinkUp(B(), kCa, 5s)) return false;
        PointAddress b = Address(B(), 0, 0, 0);
        i16 value = 0;
        if (KalvorClientChangeState(running.Handle(), &b, TEST_MODE, &value) != 0) return false;
        if (!peerB.ExpectU(ktest::STOPDT_ACT, 5s)) return false;
        return loaded.Create() && loaded.Load(s) && created.Create() && server.Create(APP_SERVER);
    }
};

World *gWorld = nullptr;

// The arguments of one call, as a fault leaves them.
struct Call {
    KalvorObject *handle = nullptr;
    PointAddress pa{};
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
    CommandParams cp{};
    WriteParams wp{};
    ParameterActParams pp{};
    u32 operation = OPERATION_SELECT;
    u32 mode = DATA_MODE;
    u32 status = 99;
    bool nullErrorValue = false;
    bool nullRecord = false;
    bool nullStatus = false;
};

using Apply = void (*)(Call &);
struct Fault {
    const char *name;
    Apply apply;
    i16 value;  // the error value this fault gives, when it is the first one checked
};

struct Export {
    const char *name;
    i16 code;
    void (*base)(Call &);
    i16 (*call)(Call &, i16 *);
    std::vector<Fault> faults;
};

// Faults shared by many exports.
const Fault kValuePointer{"ValuePointer", [](Call &c) { c.nullErrorValue = true; }, 0};
const Fault kHandle{"Handle", [](Call &c) { c.handle = nullptr; }, APP_ERRORVALUE_INVALID_KALVOROBJECT};
const Fault kRecord{"Record", [](Call &c) { c.nullRecord = true; }, APP_ERRORVALUE_INVALID_INPUTPARAMETERS};
const Fault kRole{"Role", [](Call &c) { c.handle = gWorld->server.Handle(); }, APP_ERRORVALUE_INVALID_APPFLAG};
const Fault kStateLoaded{"State", [](Call &c) { c.handle = gWorld->loaded.Handle(); }, APP_ERRORVALUE_INVALID_STATE};
const Fault kValueBuffer{"ValueBuffer", [](Call &c) { c.v.pv.pvValue = nullptr; }, APP_ERRORVALUE_INVALID_DATAPOINTER};
const Fault kTime{"Time", [](Call &c) { c.v.pv.sTime.u8Day = 0; }, APP_ERRORVALUE_INVALID_DATETIME_STRUCT};
const Fault kQualifier{"Qualifier", [](Call &c) { c.cp.u32Qualifier = 4; }, APP_ERRORVALUE_INVALID_QUALIFIER};
const Fault kNoConnection{"Connection", [](Call &c) { c.pa.u16PortNumber = kNoSuchPort; }, APP_ERRORVALUE_INVALID_CA};
const Fault kNoPoint{"Point", [](Call &c) { c.pa.u32IOA = 999; }, APP_ERRORVALUE_INVALID_IOA};
const Fault kSize{"Size", [](Call &c) { c.v.pv.u32DataSize = 2; }, APP_ERRORVALUE_INVALID_DATASIZE};
const Fault kDataType{"DataType", [](Call &c) { c.v.pv.u32DataType = DOUBLE_POINT_DATA; },
                      APP_ERRORVALUE_INVALID_DATATYPE};
const Fault kNotConnected{"NotConnected", [](Call &c) { c.pa.u16PortNumber = gWorld->C(); },
                          APP_ERRORVALUE_CLIENT_NOTCONNECTED};
const Fault kTestMode{"TestMode", [](Call &c) { c.pa.u16PortNumber = gWorld->B(); },
                      APP_ERRORVALUE_INVALID_CONNECTION_MODE};

void CommandBase(Call &c) {
    c.handle = gWorld->running.Handle();
    c.pa = Address(gWorld->A(), C_SC_NA_1, kCa, 100);
}

const CommandParams *Cp(Call &c) { return c.nullRecord ? nullptr : &c.cp; }
i16 *Ev(i16 *value, const Call &c) { return c.nullErrorValue ? nullptr : value; }

const std::vector<Export> &Exports() {
    static const std::vector<Export> exports = {
        {"Select", APP_ERROR_SELECT_FAILED, CommandBase,
         [](Call &c, i16 *v) { return KalvorSelect(c.handle, &c.pa, &c.v.pv, Cp(c), Ev(v, c)); },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded, kValueBuffer, kTime, kQualifier, kNoConnection,
          kNoPoint, kSize, kDataType,
          {"ControlModel", [](Call &c) { c.pa.u32IOA = 200; }, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
          kNotConnected, kTestMode}},
        {"Operate", APP_ERROR_OPERATE_FAILED, CommandBase,
         [](Call &c, i16 *v) { return KalvorOperate(c.handle, &c.pa, &c.v.pv, Cp(c), Ev(v, c)); },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded, kValueBuffer, kTime, kQualifier, kNoConnection,
          kNoPoint, kSize, kDataType, kNotConnected, kTestMode}},
        {"Cancel", APP_ERROR_CANCEL_FAILED, CommandBase,
         [](Call &c, i16 *v) { return KalvorCancel(c.operation, c.handle, &c.pa, &c.v.pv, Cp(c), Ev(v, c)); },
         {kValuePointer, kHandle, kRecord,
          {"Operation", [](Call &c) { c.operation = 3; }, APP_ERRORVALUE_INVALID_OPERATION_FLAG}, kRole,
          kStateLoaded, kValueBuffer, kTime, kQualifier, kNoConnection, kNoPoint, kSize, kDataType, kNotConnected,
          kTestMode}},
        {"Write", APP_ERROR_WRITE_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), C_IC_NA_1, kCa, 0);
             c.wp.u32Qualifier = INROGEN;
         },
         [](Call &c, i16 *v) {
             return KalvorWrite(c.handle, 0, &c.pa, &c.v.pv, c.nullRecord ? nullptr : &c.wp, Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded,
          {"CommonAddress", [](Call &c) { c.pa.u16CommonAddress = 9; }, APP_ERRORVALUE_INVALID_COMMONADDRESS},
          {"Connection", [](Call &c) { c.pa.u16PortNumber = kNoSuchPort; }, APP_ERRORVALUE_INVALID_COMMONADDRESS},
          kNotConnected, kTestMode, kTime,
          {"Type", [](Call &c) { c.pa.u32TypeId = 104; }, APP_ERRORVALUE_INVALID_TYPEID},
          {"Qualifier", [](Call &c) { c.wp.u32Qualifier = 19; }, APP_ERRORVALUE_INVALID_COT}}},
        {"Read", APP_ERROR_READ_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), M_SP_NA_1, kCa, 400);
         },
         [](Call &c, i16 *v) {
             PointValue out{};
             return KalvorRead(c.handle, &c.pa, c.nullRecord ? nullptr : &out, Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded,
          {"Type", [](Call &c) { c.pa.u32TypeId = C_SC_NA_1; }, APP_ERRORVALUE_INVALID_TYPEID}, kNoConnection,
          kNoPoint}},
        {"ParameterOfMeasuredValue", APP_ERROR_PARAMETERACT_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), P_ME_NA_1, kCa, 300);
             c.v = Value::Of<i16>(SIGNED_WORD_DATA, 100);
             c.pp.u8Qualifier = PARAMETER_THRESHOLDVALUE;
         },
         [](Call &c, i16 *v) {
             return KalvorParameterAct(c.handle, &c.pa, &c.v.pv, c.nullRecord ? nullptr : &c.pp, Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded,
          {"Type", [](Call &c) { c.pa.u32TypeId = 109; }, APP_ERRORVALUE_INVALID_TYPEID}, kValueBuffer, kTime,
          {"KindOfParameter", [](Call &c) { c.pp.u8Qualifier = 5; }, APP_ERRORVALUE_INVALID_QUALIFIER}, kNoConnection,
          kNoPoint, {"Size", [](Call &c) { c.v.pv.u32DataSize = 4; }, APP_ERRORVALUE_INVALID_DATASIZE},
          {"DataType", [](Call &c) { c.v.pv.u32DataType = FLOAT32_DATA; }, APP_ERRORVALUE_INVALID_DATATYPE},
          kNotConnected, kTestMode}},
        {"ParameterActivation", APP_ERROR_PARAMETERACT_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), P_AC_NA_1, kCa, 0);
             c.pp.u8Qualifier = PARAMETER_ACT_LOADED_PARAMETERS;
         },
         [](Call &c, i16 *v) {
             return KalvorParameterAct(c.handle, &c.pa, &c.v.pv, c.nullRecord ? nullptr : &c.pp, Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord, kRole, kStateLoaded,
          {"Qualifier", [](Call &c) { c.pp.u8Qualifier = 4; }, APP_ERRORVALUE_INVALID_QUALIFIER},
          {"AddressOfLoaded", [](Call &c) { c.pa.u32IOA = 5; }, APP_ERRORVALUE_INVALID_IOA}, kNoConnection,
          kNotConnected, kTestMode}},
        {"ClientChangeState", APP_ERROR_CLIENT_CHANGESTATE_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), 0, 0, 0);
             c.mode = DATA_MODE;
         },
         [](Call &c, i16 *v) {
             return KalvorClientChangeState(c.handle, c.nullRecord ? nullptr : &c.pa, c.mode, Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord,
          {"Port0", [](Call &c) { c.pa.u16PortNumber = 0; }, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
          {"Mode", [](Call &c) { c.mode = 2; }, APP_ERRORVALUE_INVALID_INPUTPARAMETERS}, kRole,
          {"State", [](Call &c) { c.handle = gWorld->created.Handle(); }, APP_ERRORVALUE_INVALID_STATE},
          kNoConnection}},
        {"ClientStatus", APP_ERROR_CLIENTSTATUS_FAILED,
         [](Call &c) {
             c.handle = gWorld->running.Handle();
             c.pa = Address(gWorld->A(), C_IC_NA_1, kCa, 0);
         },
         [](Call &c, i16 *v) {
             return KalvorClientStatus(c.handle, c.nullRecord ? nullptr : &c.pa, c.nullStatus ? nullptr : &c.status,
                                       Ev(v, c));
         },
         {kValuePointer, kHandle, kRecord,
          {"Port0", [](Call &c) { c.pa.u16PortNumber = 0; }, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
          {"StatusPointer", [](Call &c) { c.nullStatus = true; }, APP_ERRORVALUE_INVALID_INPUTPARAMETERS}, kRole,
          kStateLoaded,
          {"CommonAddress", [](Call &c) { c.pa.u16CommonAddress = 9; }, APP_ERRORVALUE_INVALID_COMMONADDRESS},
          kNoConnection, kNotConnected}},
    };
    return exports;
}

struct Row {
    std::size_t exportIndex;
    std::size_t faultIndex;
};

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (std::size_t e = 0; e < Exports().size(); ++e)
        for (std::size_t f = 0; f < Exports()[e].faults.size(); ++f) rows.push_back({e, f});
    return rows;
}

// The world is built once per test program run (ctest runs each case in
// a program of its own).
class WorldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gWorld = new World;
        if (!gWorld->Bring()) {
            delete gWorld;
            gWorld = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gWorld;
        gWorld = nullptr;
    }
    void SetUp() override { ASSERT_NE(gWorld, nullptr) << "the client and its peers did not come up"; }
};

class RefusalOrder : public WorldTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RefusalOrder, FirstFaultCheckedWins) {
    const Export &e = Exports()[GetParam().exportIndex];
    const std::size_t first = GetParam().faultIndex;
    Call c;
    e.base(c);
    for (std::size_t f = e.faults.size(); f-- > first;) e.faults[f].apply(c);
    i16 value = kUntouched;
    const i16 code = e.call(c, &value);
    if (c.nullErrorValue) {
        EXPECT_EQ(code, APP_ERROR_ERRORVALUE_IS_NULL);
        return;
    }
    EXPECT_EQ(code, e.code);
    EXPECT_EQ(value, e.faults[first].value);
    if (std::string(e.name) == "ClientStatus" && !c.nullStatus) {
        EXPECT_EQ(c.status, 0u) << "every failure reads as not in data transfer";
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, RefusalOrder, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             const Export &e = Exports()[info.param.exportIndex];
                             return std::string(e.name) + "_" + e.faults[info.param.faultIndex].name;
                         });

// Single cases beyond the order: what passes, what the engine refuses by
// its own rules, and the exports that take the engine block.
class RequestCases : public WorldTest {};

TEST_F(RequestCases, BroadcastOnlyForStationTypes) {
    i16 value = kUntouched;
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
    WriteParams wp{};
    PointAddress test = Address(gWorld->A(), C_TS_TA_1, 65535, 0);
    EXPECT_EQ(KalvorWrite(gWorld->running.Handle(), 0, &test, &v.pv, &wp, &value), APP_ERROR_WRITE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_COMMONADDRESS);
    // A broadcast interrogation passes the address check and goes out.
    PointAddress gi = Address(gWorld->A(), C_IC_NA_1, 65535, 0);
    wp.u32Qualifier = INROGEN;
    value = kUntouched;
    Async call([&] { return KalvorWrite(gWorld->running.Handle(), 0, &gi, &v.pv, &wp, &value); });
    auto frame = gWorld->peerA.WaitFor(
        [](const ktest::Apdu &a) { return a.IsI() && a.asdu.size() > 5 && a.asdu[4] == 0xFF && a.asdu[5] == 0xFF; },
        5s);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(gWorld->peerA.SendI(ktest::ActCon(frame->asdu)));
    EXPECT_EQ(call.Join(), 0);
}

TEST_F(RequestCases, StationQualifiersOutOfRange) {
    struct Q {
        u32 type;
        u32 qualifier;
        u8 qrp;
        i16 value;
    };
    const Q rows[] = {{C_IC_NA_1, 37, 0, APP_ERRORVALUE_INVALID_COT},
                      {C_CI_NA_1, 36, 0, APP_ERRORVALUE_INVALID_COT},
                      {C_CI_NA_1, 42, 0, APP_ERRORVALUE_INVALID_COT},
                      {C_RP_NA_1, 0, 0, APP_ERRORVALUE_INVALID_QRP},
                      {C_RP_NA_1, 0, 3, APP_ERRORVALUE_INVALID_QRP}};
    for (const Q &q : rows) {
        Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
        WriteParams wp{};
        wp.u32Qualifier = q.qualifier;
        wp.u8ResetQualifier = q.qrp;
        PointAddress a = Address(gWorld->A(), q.type, kCa, 0);
        i16 value = kUntouched;
        EXPECT_EQ(KalvorWrite(gWorld->running.Handle(), 0, &a, &v.pv, &wp, &value), APP_ERROR_WRITE_FAILED)
            << q.type << "/" << q.qualifier;
        EXPECT_EQ(value, q.value) << q.type << "/" << q.qualifier;
    }
}

TEST_F(RequestCases, OperateOnMonitorPointRefusedByBuilder) {
    PointAddress a = Address(gWorld->A(), M_SP_NA_1, kCa, 400);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 1);
    CommandParams cp{};
    i16 value = kUntouched;
    EXPECT_EQ(KalvorOperate(gWorld->running.Handle(), &a, &v.pv, &cp, &value), APP_ERROR_OPERATE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_TYPEID);
}

// An activation of the loaded parameters that passed the checks goes on
// the wire (address 0, QPA 1) and succeeds only once confirmed.
TEST_F(RequestCases, ParameterActivationCheckedSentAndConfirmed) {
    PointAddress a = Address(gWorld->A(), P_AC_NA_1, kCa, 0);
    Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
    ParameterActParams pp{};
    pp.u8Qualifier = PARAMETER_ACT_LOADED_PARAMETERS;
    i16 value = kUntouched;
    gWorld->peerA.Conn().Discard();
    Async call([&] { return KalvorParameterAct(gWorld->running.Handle(), &a, &v.pv, &pp, &value); });
    auto f = gWorld->peerA.WaitFor([](const ktest::Apdu &f) { return f.IsI() && f.asdu[0] == P_AC_NA_1; }, 5s);
    ASSERT_TRUE(f);
    EXPECT_EQ(ktest::ToHex(f->asdu), "71 01 06 03 01 00 00 00 00 01");
    ASSERT_TRUE(gWorld->peerA.SendI(ktest::ActCon(f->asdu)));
    EXPECT_EQ(call.Join(), 0);
    EXPECT_EQ(value, kUntouched);
}

// Read with a point list on a connection without data transfer: the stored
// value at once. A caller's buffer is filled in place, never reallocated,
// and refused when it is too small; without one the library allocates.
TEST_F(RequestCases, ReadStoredValueIntoCallersBuffer) {
    PointAddress a = Address(gWorld->C(), M_SP_NA_1, kCa, 400);
    u8 mine[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    PointValue pv{};
    pv.pvValue = mine;
    pv.u32DataSize = sizeof mine;
    i16 value = kUntouched;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KalvorRead(gWorld->running.Handle(), &a, &pv, &value), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(pv.pvValue, static_cast<void *>(mine));
    EXPECT_EQ(pv.u32DataSize, 1u);
    EXPECT_EQ(pv.u32DataType, u32{SINGLE_POINT_DATA});
    EXPECT_EQ(mine[0], 0);
    EXPECT_EQ(mine[1], 0xEE);

    PointValue small{};
    u8 none[1];
    small.pvValue = none;
    small.u32DataSize = 0;
    EXPECT_EQ(KalvorRead(gWorld->running.Handle(), &a, &small, &value), APP_ERROR_READ_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_DATASIZE);

    PointValue fresh{};
    value = kUntouched;
    ASSERT_EQ(KalvorRead(gWorld->running.Handle(), &a, &fresh, &value), 0);
    ASSERT_NE(fresh.pvValue, nullptr);
    EXPECT_EQ(fresh.u32DataSize, 1u);
    TgtFreeMem(fresh.pvValue, nullptr);
}

TEST_F(RequestCases, ChangeStateAcceptedLoadedAndStored) {
    PointAddress a = Address(gWorld->C(), 0, 0, 0);
    i16 value = kUntouched;
    EXPECT_EQ(KalvorClientChangeState(gWorld->loaded.Handle(), &a, DATA_MODE, &value), 0);
    EXPECT_EQ(KalvorClientChangeState(gWorld->loaded.Handle(), &a, TEST_MODE, &value), 0);
    EXPECT_EQ(value, kUntouched);
}

TEST_F(RequestCases, EngineBlockExportsRefuseForeignBlocks) {
    PointAddress a = Address(gWorld->A(), C_IC_NA_1, kCa, 0);
    u32 status = 0;
    i16 value = kUntouched;
    alignas(16) unsigned char junk[512] = {};
    auto *foreign = reinterpret_cast<SCLClientParameters *>(junk);
    EXPECT_EQ(eCheckClientstatus(foreign, &a, &status, &value), APP_ERROR_CLIENTSTATUS_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
    EXPECT_EQ(eChangeClientstate(nullptr, &a, DATA_MODE, &value), APP_ERROR_CLIENT_CHANGESTATE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
    EXPECT_EQ(eCheckClientstatus(nullptr, &a, &status, nullptr), APP_ERROR_ERRORVALUE_IS_NULL);

    SCLClientParameters *own = gWorld->running.Handle()->psSCLClientParameters;
    value = kUntouched;
    EXPECT_EQ(eCheckClientstatus(own, &a, &status, &value), 0);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(value, kUntouched);
}

}  // namespace
}  // namespace cmdtest
