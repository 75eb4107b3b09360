// The last net under the exports: an engine step that throws (memory, or a
// thread that cannot be made) never ends the process; the export returns
// its own code with the documented value, and the object is left so that
// later calls work.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <system_error>

#include "api/export_net.h"
#include "api/lifecycle_fixture.h"

namespace {

using lifecycle::ScriptedEngines;

// Which step throws, and what.
enum class Throw { None, Memory, Thread };

// Throws from an engine step according to kind: std::bad_alloc for Memory, std::system_error with
// EAGAIN for Thread, and nothing for None.
struct Thrower {
    Throw kind = Throw::None;
    void Now() const {
        if (kind == Throw::Memory) throw std::bad_alloc();
        if (kind == Throw::Thread) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
};

// Global because the engine hooks are captureless lambdas and plain functions. SetUp and TearDown
// reset it to None.
Thrower gThrower;
KalvorObject *gCreated = nullptr;  // the object a throwing create was given

// Every client request hook goes through here: it throws when armed and otherwise succeeds with 0.
i16 OkRequest(KalvorObject *, i16 *) {
    gThrower.Now();
    return 0;
}

// A request table whose ready always answers yes, so each request reaches its hook and can throw
// there.
kalvor::api::ClientRequestOps ThrowingRequests() {
    kalvor::api::ClientRequestOps r{};
    r.ready = [](const KalvorObject *) { return true; };
    r.write = [](KalvorObject *o, u32, const PointAddress *, const PointValue *, const WriteParams *,
                 i16 *v) -> i16 { return OkRequest(o, v); };
    r.select = [](KalvorObject *o, const PointAddress *, const PointValue *, const CommandParams *,
                  i16 *v) -> i16 { return OkRequest(o, v); };
    r.operate = [](KalvorObject *o, const PointAddress *, const PointValue *, const CommandParams *,
                   i16 *v) -> i16 { return OkRequest(o, v); };
    r.cancel = [](KalvorObject *o, u32, const PointAddress *, const PointValue *, const CommandParams *,
                  i16 *v) -> i16 { return OkRequest(o, v); };
    r.read = [](KalvorObject *o, const PointAddress *, PointValue *, i16 *v) -> i16 { return OkRequest(o, v); };
    r.parameterActivation = [](KalvorObject *o, const PointAddress *, const ParameterActParams *, i16 *v) -> i16 {
        return OkRequest(o, v);
    };
    r.parameterMeasuredValue = [](KalvorObject *o, const PointAddress *, const PointValue *,
                                  const ParameterActParams *, i16 *v) -> i16 { return OkRequest(o, v); };
    r.changeState = [](KalvorObject *o, bool, const PointAddress *, u32, i16 *v) -> i16 { return OkRequest(o, v); };
    // The state is written before the throw check, so it is set even when the call throws.
    r.status = [](KalvorObject *o, const PointAddress *, u32 *s, i16 *v) -> i16 {
        *s = 1;
        return OkRequest(o, v);
    };
    r.getFile = [](KalvorObject *o, const PointAddress *, u16, i16 *v) -> i16 { return OkRequest(o, v); };
    r.listDirectory = [](KalvorObject *o, const PointAddress *, i16 *v) -> i16 { return OkRequest(o, v); };
    return r;
}

// Static storage, because client_.clientRequests keeps a pointer to this table for the whole test.
const kalvor::api::ClientRequestOps kThrowingRequests = ThrowingRequests();

// The scripted engines with every step able to throw where it stands.
class ExportNet : public ScriptedEngines {
protected:
    // The base SetUp runs first, and its scripted hooks are then wrapped. Create, start and stop
    // are replaced before the tables are copied. Load, freeBlock, setDebugOptions and update are
    // replaced after, so Base(o) still holds their scripted, non-throwing versions.
    void SetUp() override {
        ScriptedEngines::SetUp();
        gThrower.kind = Throw::None;
        gCreated = nullptr;
        for (kalvor::api::EngineOps *ops : {&client_, &server_}) {
            // A client's create runs the library's real client engine, while a server's runs the
            // scripted one.
            ops->create = ops == &client_ ? CreateClient : CreateServer;
            ops->start = [](KalvorObject *o, i16 *v) -> i16 {
                gThrower.Now();
                return lifecycle::ScriptedStart(o, v);
            };
            ops->stop = [](KalvorObject *o, i16 *v) -> i16 {
                gThrower.Now();
                return lifecycle::ScriptedStop(o, v);
            };
        }
        // The scripted load and free of each role, behind a throw.
        baseClient_ = client_;
        // Copied before the wrappers below are installed. A copy taken after them would make each
        // wrapper call itself.
        baseServer_ = server_;
        client_.load = [](KalvorObject *o, const StackConfig *c, i16 *v) -> i16 {
            gThrower.Now();
            return Base(o).load(o, c, v);
        };
        // The lambda has no capture, so one function serves both roles, and Base picks the
        // previous hook by the object's role.
        server_.load = client_.load;
        client_.freeBlock = [](KalvorObject *o, i16 *v) -> i16 {
            gThrower.Now();
            return Base(o).freeBlock(o, v);
        };
        server_.freeBlock = client_.freeBlock;
        // setDebugOptions and update are wrapped for the server only.
        server_.setDebugOptions = [](KalvorObject *o, u32 *options, i16 *v) -> i16 {
            gThrower.Now();
            return Base(o).setDebugOptions(o, options, v);
        };
        server_.update = [](KalvorObject *o, u8 e, const PointAddress *a, const PointValue *p, u16 n,
                            i16 *v) -> i16 {
            gThrower.Now();
            return Base(o).update(o, e, a, p, n, v);
        };
        client_.clientRequests = &kThrowingRequests;
        // Base is static and the hooks carry no capture, so they reach the fixture through self_;
        // it is cleared again in TearDown.
        self_ = this;
        catchesBefore_ = kalvor::api::ExportNetCatches();
    }
    void TearDown() override {
        // Disarmed before the base teardown, so the frees it makes do not throw.
        gThrower.kind = Throw::None;
        self_ = nullptr;
        ScriptedEngines::TearDown();
    }

    // Chooses the saved table by the role in the object's create parameters.
    static const kalvor::api::EngineOps &Base(const KalvorObject *o) {
        return o->sStackCreateParams.u32AppFlag == APP_SERVER ? self_->baseServer_ : self_->baseClient_;
    }
    // Records the object before throwing, so that the test can free what a failed create left
    // allocated.
    static i16 CreateClient(KalvorObject *o, i16 *v) {
        gCreated = o;
        gThrower.Now();
        return kalvor::api::ClientEngineOps().create(o, v);
    }
    static i16 CreateServer(KalvorObject *o, i16 *v) {
        gCreated = o;
        gThrower.Now();
        return lifecycle::ScriptedServerOps().create(o, v);
    }

    // Catches by the net since SetUp, so catches from earlier tests do not count.
    long Catches() const { return kalvor::api::ExportNetCatches() - catchesBefore_; }

    static ExportNet *self_;
    kalvor::api::EngineOps baseClient_{};
    kalvor::api::EngineOps baseServer_{};
    long catchesBefore_ = 0;
};

ExportNet *ExportNet::self_ = nullptr;

// A create whose engine throws fails as a create without memory; the object
// it had allocated is the net's to lose (the engines never throw there).
TEST_F(ExportNet, CreateThatThrowsFailsWithItsCode) {
    // Two roles times two kinds of throw, each caught once by the net: the four catches expected
    // at the end.
    for (const u32 role : {APP_CLIENT, APP_SERVER}) {
        for (const Throw kind : {Throw::Memory, Throw::Thread}) {
            SCOPED_TRACE(role);
            gThrower.kind = kind;
            StackCreateParams params{};
            params.u32AppFlag = role;
            i16 code = 0, value = 0;
            EXPECT_EQ(KalvorCreate(&params, &code, &value), nullptr);
            EXPECT_EQ(code, APP_ERROR_CREATE_FAILED);
            // bad_alloc becomes APP_ERRORVALUE_NO_MEMORY, and the system_error's EAGAIN is passed
            // through as the value.
            EXPECT_EQ(value, kind == Throw::Memory ? APP_ERRORVALUE_NO_MEMORY : EAGAIN);
            gThrower.kind = Throw::None;
            // Frees the object the failed create left behind, with the throw already disarmed.
            TgtFreeMem(gCreated, nullptr);
            // The next create works.
            KalvorObject *object = Create(role);
            ASSERT_NE(object, nullptr);
            Free(object);
        }
    }
    EXPECT_EQ(Catches(), 4);
}

// One export whose engine step throws: its code and value, then the object
// as the header leaves a call that failed, and a retry that works.
struct NetCase {
    const char *name;
    u32 role;
    // In every row stateAfter equals this state, so a call that threw changes no state.
    u32 state;  // the object's state before the call
    Throw kind;
    // A thread failure in load or start returns EC_TASK_CREATE. In stop and the other exports, the
    // export's own failure code is returned, each with EAGAIN as its value.
    i16 code;
    i16 value;
    u32 stateAfter;
    // Only the load rows use the configuration; the other rows ignore it.
    std::function<i16(KalvorObject *, StackConfig *, i16 *)> call;
};

TEST_F(ExportNet, ExportReturnsItsCodeAndTheObjectGoesOn) {
    PointAddress address{};
    address.u16PortNumber = 2404;
    PointValue point{};
    WriteParams write{};
    CommandParams command{};
    ParameterActParams parameter{};
    u32 status = 0;
    u32 options = 0;
    const NetCase cases[] = {
        {"load", APP_CLIENT, OBJECT_STATE_CREATED, Throw::Memory, APP_ERROR_LOADCONFIG_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_CREATED,
         [](KalvorObject *o, StackConfig *c, i16 *v) { return KalvorLoadConfiguration(o, c, v); }},
        {"load thread", APP_SERVER, OBJECT_STATE_CREATED, Throw::Thread, EC_TASK_CREATE, EAGAIN,
         OBJECT_STATE_CREATED,
         [](KalvorObject *o, StackConfig *c, i16 *v) { return KalvorLoadConfiguration(o, c, v); }},
        {"start", APP_CLIENT, OBJECT_STATE_LOADED, Throw::Memory, APP_ERROR_START_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_LOADED, [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorStart(o, v); }},
        {"start thread", APP_SERVER, OBJECT_STATE_STOPPED, Throw::Thread, EC_TASK_CREATE, EAGAIN,
         OBJECT_STATE_STOPPED, [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorStart(o, v); }},
        {"stop", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_STOP_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING, [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorStop(o, v); }},
        {"stop thread", APP_SERVER, OBJECT_STATE_RUNNING, Throw::Thread, APP_ERROR_STOP_FAILED, EAGAIN,
         OBJECT_STATE_RUNNING, [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorStop(o, v); }},
        {"free", APP_CLIENT, OBJECT_STATE_LOADED, Throw::Memory, APP_ERROR_FREE_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_LOADED, [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorFree(o, v); }},
        {"free running", APP_SERVER, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_FREE_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [](KalvorObject *o, StackConfig *, i16 *v) { return KalvorFree(o, v); }},
        {"debug options", APP_SERVER, OBJECT_STATE_LOADED, Throw::Memory, APP_ERROR_SETDEBUGOPTIONS_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_LOADED,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorSetDebugOptions(o, &options, v); }},
        {"update", APP_SERVER, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_UPDATE_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorUpdate(o, 1, &address, &point, 1, v); }},
        {"write", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorWrite(o, 0, &address, &point, &write, v); }},
        {"select", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_SELECT_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorSelect(o, &address, &point, &command, v); }},
        {"operate", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Thread, APP_ERROR_OPERATE_FAILED, EAGAIN,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorOperate(o, &address, &point, &command, v); }},
        {"cancel", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_CANCEL_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) {
             return KalvorCancel(OPERATION_SELECT, o, &address, &point, &command, v);
         }},
        {"read", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_READ_FAILED, APP_ERRORVALUE_NO_MEMORY,
         OBJECT_STATE_RUNNING, [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorRead(o, &address, &point, v); }},
        {"parameter", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_PARAMETERACT_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) {
             // Copies the shared address so that only this call gets type P_AC_NA_1.
             PointAddress a = address;
             a.u32TypeId = P_AC_NA_1;
             return KalvorParameterAct(o, &a, &point, &parameter, v);
         }},
        {"change state", APP_CLIENT, OBJECT_STATE_STOPPED, Throw::Memory, APP_ERROR_CLIENT_CHANGESTATE_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_STOPPED,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorClientChangeState(o, &address, TEST_MODE, v); }},
        {"status", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_CLIENTSTATUS_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorClientStatus(o, &address, &status, v); }},
        {"change state by block", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory,
         APP_ERROR_CLIENT_CHANGESTATE_FAILED, APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) {
             // Reaches the client through its parameter block rather than the object.
             return eChangeClientstate(o->psSCLClientParameters, &address, DATA_MODE, v);
         }},
        {"status by block", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Thread, APP_ERROR_CLIENTSTATUS_FAILED, EAGAIN,
         OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) {
             return eCheckClientstatus(o->psSCLClientParameters, &address, &status, v);
         }},
        {"get file", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_FILE_TRANSFER_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorGetFile(o, &address, 1, v); }},
        {"list directory", APP_CLIENT, OBJECT_STATE_RUNNING, Throw::Memory, APP_ERROR_LIST_DIRECTORY_FAILED,
         APP_ERRORVALUE_NO_MEMORY, OBJECT_STATE_RUNNING,
         [&](KalvorObject *o, StackConfig *, i16 *v) { return KalvorListDirectory(o, &address, v); }},
    };
    // The lambdas capture point by reference, so this date, set after the table is built, is what
    // each call sends.
    point.sTime.u8Day = 1;
    point.sTime.u8Month = 1;
    point.sTime.u16Year = 2024;
    for (const NetCase &c : cases) {
        SCOPED_TRACE(c.name);
        KalvorObject *object = InState(c.role, c.state);
        ASSERT_NE(object, nullptr);
        const long before = Catches();
        gThrower.kind = c.kind;
        i16 value = 0;
        // A fresh configuration is built for each call.
        EXPECT_EQ(c.call(object, config_.Build(), &value), c.code);
        EXPECT_EQ(value, c.value);
        gThrower.kind = Throw::None;
        // Exactly one catch per failing call; a second would mean a later step threw again.
        EXPECT_EQ(Catches(), before + 1);
        EXPECT_EQ(State(object), c.stateAfter);
        // A client's block is still found by the calls that name it (a free
        // that failed half-way shows it again).
        if (c.role == APP_CLIENT && c.stateAfter != OBJECT_STATE_CREATED) {
            // Must return 0: the block that the failed call may have hidden has to be found again.
            EXPECT_EQ(eChangeClientstate(object->psSCLClientParameters, &address, DATA_MODE, &value), 0) << value;
        }
        // The same call again, nothing throwing: the object took no harm (a
        // lock or a teardown left behind would refuse it).
        value = 0;
        // The retry must succeed with the throw disarmed.
        EXPECT_EQ(c.call(object, config_.Build(), &value), 0) << value;
        u32 state = 0;
        // After a free that succeeded on the retry, the object is gone and its status fails, so
        // the loop moves on. Otherwise the object is freed here.
        if (GetKalvorObjectStatus(object, &state, &value) != 0) continue;  // the free went through
        value = 0;
        EXPECT_EQ(KalvorFree(object, &value), 0) << value;
    }
}

}  // namespace
