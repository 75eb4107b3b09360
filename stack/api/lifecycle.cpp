// The object life cycle: create, load, start, stop, free and the object's
// status and debug options.
//
// Threads: the exports run on the caller's thread. Life-cycle calls of one
// object are serialised by its life-cycle lock (a second one at the same
// time is refused with the call's code and APP_ERRORVALUE_INVALID_STATE);
// stop, reload and free end the waits of the calls in flight and wait for
// them before they change anything (see object_registry.h). The engines'
// callbacks may run on the engine's tasks, and the client status callback
// on this thread, while a stop, reload or free runs. Start, stop, reload
// and free made from inside one of the object's own callbacks are refused
// the same way, at once, whatever thread the callback runs on.
#include <cstring>

#include "api/engine_ops.h"
#include "api/export_net.h"
#include "api/object_registry.h"
#include "kalvor/kalvor_api.h"
#include "kalvor/tgt_core.h"

using kalvor::api::BeginTeardown;
using kalvor::api::EndTeardown;
using kalvor::api::EngineOps;
using kalvor::api::EngineOpsFor;
using kalvor::api::FindObject;
using kalvor::api::LifecycleLock;
using kalvor::api::LoadState;
using kalvor::api::ObjectRef;
using kalvor::api::StoreState;
using kalvor::api::UnderNet;

namespace {

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

// A callback slot of the other role that is set, with its error value.
i16 ForeignCallback(const StackCreateParams &p) {
    if (p.u32AppFlag == APP_SERVER) {
        if (p.pfnUpdateCallback) return APP_ERRORVALUE_UPDATECALLBACK_CLIENTONLY;
        if (p.pfnDirectoryCallback) return APP_ERRORVALUE_DIRECTORYCALLBACK_CLIENTONLY;
        if (p.pfnClientStatusCallback) return APP_ERRORVALUE_INVALID_STATUSCALLBACK;
        return 0;
    }
    if (p.pfnSelectCallback) return APP_ERRORVALUE_SELECTCALLBACK_SERVERONLY;
    if (p.pfnOperateCallback) return APP_ERRORVALUE_OPERATECALLBACK_SERVERONLY;
    if (p.pfnCancelCallback) return APP_ERRORVALUE_CANCELCALLBACK_SERVERONLY;
    if (p.pfnReadCallback) return APP_ERRORVALUE_READCALLBACK_SERVERONLY;
    if (p.pfnActTermCallback) return APP_ERRORVALUE_ACTTERMCALLBACK_SERVERONLY;
    if (p.pfnServerStatusCallback) return APP_ERRORVALUE_INVALID_STATUSCALLBACK;
    return 0;
}

const EngineOps &OpsOf(const KalvorObject *object) {
    return EngineOpsFor(object->sStackCreateParams.u32AppFlag);
}

// From inside one of the object's callbacks, a start, stop, reload or free
// would wait for the engine's own tasks (perhaps for the very task the
// callback runs on): refused at once, before anything changes. Asked with
// the life-cycle lock held, so no other life-cycle call changes the tables
// under the question.
bool FromOwnCallback(const EngineOps &ops, const KalvorObject *object) {
    return ops.inOwnCallback && ops.inOwnCallback(object);
}

// Ends the waits of the calls in flight and waits for them; undone by the
// destructor on every path.
class Teardown {
public:
    Teardown(const ObjectRef &ref, const EngineOps &ops)
        : ref_(ref), ops_(ops), begun_(BeginTeardown(ref, ops.endWaits, ops.resumeWaits)) {}
    ~Teardown() {
        if (begun_) EndTeardown(ref_, ops_.resumeWaits);
    }
    Teardown(const Teardown &) = delete;
    Teardown &operator=(const Teardown &) = delete;
    explicit operator bool() const { return begun_; }

private:
    const ObjectRef &ref_;
    const EngineOps &ops_;
    bool begun_;
};

// Hides the object's engine block from the calls that name it by the block,
// for a free; shown again on every path but the one that keeps it hidden
// (the block released).
class BlockHidden {
public:
    explicit BlockHidden(const ObjectRef &ref) : ref_(ref) { kalvor::api::ForgetClientBlock(ref); }
    ~BlockHidden() {
        if (!kept_) kalvor::api::RememberClientBlock(ref_);
    }
    BlockHidden(const BlockHidden &) = delete;
    BlockHidden &operator=(const BlockHidden &) = delete;
    void Keep() { kept_ = true; }

private:
    const ObjectRef &ref_;
    bool kept_ = false;
};

// The engine's stop failed within a stop, reload or free: the call fails
// with its own code. A task that did not end in time (held in a callback
// of the application, on one of the engine's tasks) leaves the object
// running, in a state that cannot stop yet: that is the reason given, as
// for a stop made from inside a callback; any other failure keeps the
// engine's reason.
i16 StopFailed(i16 code, i16 engineCode, i16 *value) {
    if (engineCode == EC_TASK_DELETE) *value = APP_ERRORVALUE_INVALID_STATE;
    return code;
}

// Frees the loaded configuration and loads the new one (states 2 and 4).
i16 Reload(KalvorObject *object, const EngineOps &ops, const StackConfig *config, i16 *value) {
    i16 code = ops.freeConfiguration(object, value);
    if (code) return code;
    code = ops.load(object, config, value);
    if (code) return code;
    StoreState(object, OBJECT_STATE_LOADED);
    return EC_NONE;
}

KalvorObject *Create(const StackCreateParams *psCreateParams, i16 *pi16ErrorCode, i16 *pi16ErrorValue) {
    if (!pi16ErrorCode) {
        if (pi16ErrorValue) *pi16ErrorValue = APP_ERRORVALUE_ERRORCODE_IS_NULL;
        return nullptr;
    }
    *pi16ErrorCode = APP_ERROR_CREATE_FAILED;
    if (!pi16ErrorValue) return nullptr;
    if (!psCreateParams) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_KALVORPARAMETERS;
        return nullptr;
    }
    const u32 role = psCreateParams->u32AppFlag;
    if (role != APP_SERVER && role != APP_CLIENT) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_APPFLAG;
        return nullptr;
    }
    *pi16ErrorValue = 0;
    if (const i16 foreign = ForeignCallback(*psCreateParams)) {
        *pi16ErrorValue = foreign;
        return nullptr;
    }
    auto *object = static_cast<KalvorObject *>(TgtAllocMem(1, sizeof(KalvorObject), nullptr));
    if (!object) {
        *pi16ErrorValue = APP_ERRORVALUE_NO_MEMORY;
        return nullptr;
    }
    object->sStackCreateParams = *psCreateParams;
    const EngineOps &ops = EngineOpsFor(role);
    const i16 code = ops.create(object, pi16ErrorValue);
    if (code) {
        TgtFreeMem(object, nullptr);
        // The call's own code; the engine's block wants memory as the
        // object does, and says so the same way.
        if (code == EC_MEMORY) *pi16ErrorValue = APP_ERRORVALUE_NO_MEMORY;
        return nullptr;
    }
    StoreState(object, OBJECT_STATE_CREATED);
    if (!kalvor::api::RegisterObject(object)) {
        i16 ignored = 0;
        ops.freeBlock(object, &ignored);
        TgtFreeMem(object, nullptr);
        *pi16ErrorValue = APP_ERRORVALUE_NO_MEMORY;
        return nullptr;
    }
    *pi16ErrorCode = EC_NONE;
    return object;
}

i16 Load(KalvorObject *psObject, const StackConfig *psStackConfig, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_LOADCONFIG_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    if (!psStackConfig) return Fail(kCode, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, pi16ErrorValue);
    *pi16ErrorValue = 0;
    LifecycleLock lock(ref);
    if (!lock) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    KalvorObject *object = ref.object();
    const EngineOps &ops = OpsOf(object);
    const u32 state = LoadState(object);
    if (state < OBJECT_STATE_CREATED || state > OBJECT_STATE_STOPPED || FromOwnCallback(ops, object))
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);

    // The whole new configuration is checked before anything of the old
    // one is stopped or released.
    i16 code = ops.check(psStackConfig, pi16ErrorValue);
    if (code) return code;
    if (state == OBJECT_STATE_CREATED) {
        code = ops.load(object, psStackConfig, pi16ErrorValue);
        if (code) return code;
        StoreState(object, OBJECT_STATE_LOADED);
        return EC_NONE;
    }

    Teardown teardown(ref, ops);
    if (!teardown) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    if (state != OBJECT_STATE_RUNNING) return Reload(object, ops, psStackConfig, pi16ErrorValue);

    code = ops.stop(object, pi16ErrorValue);
    if (code) return StopFailed(kCode, code, pi16ErrorValue);
    StoreState(object, OBJECT_STATE_STOPPED);
    code = Reload(object, ops, psStackConfig, pi16ErrorValue);
    if (code) return code;
    code = ops.start(object, pi16ErrorValue);
    if (code) return code;
    StoreState(object, OBJECT_STATE_RUNNING);
    return EC_NONE;
}

i16 Start(KalvorObject *psObject, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_START_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    *pi16ErrorValue = 0;
    LifecycleLock lock(ref);
    if (!lock) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    KalvorObject *object = ref.object();
    const EngineOps &ops = OpsOf(object);
    const u32 state = LoadState(object);
    // A reload that failed half-way leaves the state loaded or stopped
    // without tables: nothing to start then.
    if ((state != OBJECT_STATE_LOADED && state != OBJECT_STATE_STOPPED) || !ops.hasConfiguration(object) ||
        FromOwnCallback(ops, object))
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    const i16 code = ops.start(object, pi16ErrorValue);
    if (code) return code;
    StoreState(object, OBJECT_STATE_RUNNING);
    return EC_NONE;
}

i16 Stop(KalvorObject *psObject, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_STOP_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    LifecycleLock lock(ref);
    if (!lock) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    KalvorObject *object = ref.object();
    const EngineOps &ops = OpsOf(object);
    if (LoadState(object) != OBJECT_STATE_RUNNING || FromOwnCallback(ops, object))
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    Teardown teardown(ref, ops);
    if (!teardown) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    const i16 code = ops.stop(object, pi16ErrorValue);
    if (code) return StopFailed(kCode, code, pi16ErrorValue);
    StoreState(object, OBJECT_STATE_STOPPED);
    return EC_NONE;
}

i16 Free(KalvorObject *psObject, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_FREE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    LifecycleLock lock(ref);
    if (!lock) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    KalvorObject *object = ref.object();
    const EngineOps &ops = OpsOf(object);
    const u32 state = LoadState(object);
    if (state < OBJECT_STATE_CREATED || state > OBJECT_STATE_STOPPED || FromOwnCallback(ops, object))
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    Teardown teardown(ref, ops);
    if (!teardown) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    i16 code = 0;
    if (state == OBJECT_STATE_RUNNING) {
        code = ops.stop(object, pi16ErrorValue);
        if (code) return StopFailed(kCode, code, pi16ErrorValue);
        StoreState(object, OBJECT_STATE_STOPPED);
    }
    // Calls that name the object by its engine block no longer find it
    // from here on, before the block goes.
    BlockHidden hidden(ref);
    code = ops.freeBlock(object, pi16ErrorValue);
    if (code) return code;
    hidden.Keep();
    StoreState(object, OBJECT_STATE_FREED);
    // The memory goes with the last call that still holds the object.
    kalvor::api::UnregisterObject(ref);
    return EC_NONE;
}

i16 ObjectStatus(KalvorObject *psObject, u32 *pu32State, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_GET_OBJECTSTATUS_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    if (!pu32State) return Fail(kCode, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, pi16ErrorValue);
    const u32 state = LoadState(ref.object());
    *pu32State = state <= OBJECT_STATE_FREED ? state : static_cast<u32>(OBJECT_STATE_UNDEFINED);
    return EC_NONE;
}

i16 DebugOptions(KalvorObject *psObject, u32 *pu32Options, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_SETDEBUGOPTIONS_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    ObjectRef ref = FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    if (!pu32Options) return Fail(kCode, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, pi16ErrorValue);
    if (*pu32Options >= DEBUG_OPTION_LIMIT) return Fail(kCode, APP_ERRORVALUE_INVALID_DEBUG_OPTION, pi16ErrorValue);
    LifecycleLock lock(ref);
    if (!lock) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    KalvorObject *object = ref.object();
    const EngineOps &ops = OpsOf(object);
    const u32 state = LoadState(object);
    // The options live in the engine's copy of the configuration: an object
    // without one (created, or a reload that failed) has nowhere to keep them.
    if (state < OBJECT_STATE_LOADED || state > OBJECT_STATE_STOPPED || !ops.hasConfiguration(object))
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    return ops.setDebugOptions(object, pu32Options, pi16ErrorValue);
}

}  // namespace

// The exports, each under the net (api/export_net.h).

KalvorObject *KalvorCreate(const StackCreateParams *psCreateParams, i16 *pi16ErrorCode,
                           i16 *pi16ErrorValue) {
    try {
        return Create(psCreateParams, pi16ErrorCode, pi16ErrorValue);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        const i16 code = kalvor::api::CaughtByNet(APP_ERROR_CREATE_FAILED, 0, pi16ErrorValue);
        if (pi16ErrorCode) *pi16ErrorCode = code;
        return nullptr;
    }
}

i16 KalvorLoadConfiguration(KalvorObject *psObject, const StackConfig *psStackConfig,
                            i16 *pi16ErrorValue) {
    return UnderNet(
        APP_ERROR_LOADCONFIG_FAILED, pi16ErrorValue, [&] { return Load(psObject, psStackConfig, pi16ErrorValue); },
        EC_TASK_CREATE);
}

i16 KalvorStart(KalvorObject *psObject, i16 *pi16ErrorValue) {
    return UnderNet(
        APP_ERROR_START_FAILED, pi16ErrorValue, [&] { return Start(psObject, pi16ErrorValue); }, EC_TASK_CREATE);
}

i16 KalvorStop(KalvorObject *psObject, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_STOP_FAILED, pi16ErrorValue, [&] { return Stop(psObject, pi16ErrorValue); });
}

i16 KalvorFree(KalvorObject *psObject, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_FREE_FAILED, pi16ErrorValue, [&] { return Free(psObject, pi16ErrorValue); });
}

i16 GetKalvorObjectStatus(KalvorObject *psObject, u32 *pu32State, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_GET_OBJECTSTATUS_FAILED, pi16ErrorValue,
                    [&] { return ObjectStatus(psObject, pu32State, pi16ErrorValue); });
}

i16 KalvorSetDebugOptions(KalvorObject *psObject, u32 *pu32Options, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_SETDEBUGOPTIONS_FAILED, pi16ErrorValue,
                    [&] { return DebugOptions(psObject, pu32Options, pi16ErrorValue); });
}
