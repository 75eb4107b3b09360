// The client request exports: station commands, point commands, read,
// parameters, the connection mode and status.
//
// Each export checks, in this order, the error-value pointer, the handle,
// its required records, its special arguments, the object's role and its
// state, then hands the request to the client engine's back-end (through
// the engine's request table) on the caller's thread. The back-end may wait (a command up to its connection's
// command time-out).
//
// Threads: every call holds a reference to the object for its whole run and
// enters the engine as a user, so a stop, reload or free first ends the
// call's wait and then waits (bounded) for the call to leave before it
// releases anything. The state is read again once inside: a call that got in
// while a stop finished sees the new state and is refused.
#include "api/engine_ops.h"
#include "api/export_net.h"
#include "api/object_registry.h"
#include "kalvor/kalvor_api.h"

using kalvor::api::UnderNet;

namespace {

using kalvor::api::ClientRequestOps;
using kalvor::api::ObjectRef;

constexpr u32 StateBit(u32 state) { return 1u << state; }
constexpr u32 kRunning = StateBit(OBJECT_STATE_RUNNING);
constexpr u32 kLoadedRunningStopped =
    StateBit(OBJECT_STATE_LOADED) | StateBit(OBJECT_STATE_RUNNING) | StateBit(OBJECT_STATE_STOPPED);

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

bool InStates(u32 state, u32 mask) { return state < 32 && (mask & StateBit(state)) != 0; }

// A client object admitted to its engine for one call.
struct Admission {
    ObjectRef ref;
    KalvorObject *object = nullptr;
    const ClientRequestOps *engine = nullptr;
    u32 state = 0;
};

// The checks every export makes after the value pointer: handle, records,
// special argument (its error value, 0 if none), role, state.
i16 Admit(const ObjectRef &found, i16 code, bool recordsPresent, i16 special, u32 states, i16 *value) {
    if (!found) return Fail(code, APP_ERRORVALUE_INVALID_KALVOROBJECT, value);
    if (!recordsPresent) return Fail(code, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, value);
    if (special != 0) return Fail(code, special, value);
    KalvorObject *object = found.object();
    if (object->sStackCreateParams.u32AppFlag != APP_CLIENT) return Fail(code, APP_ERRORVALUE_INVALID_APPFLAG, value);
    if (!InStates(kalvor::api::LoadState(object), states)) return Fail(code, APP_ERRORVALUE_INVALID_STATE, value);
    return 0;
}

// Enters the engine and reads the state again: a stop may have finished
// between the first look and the entry.
i16 Enter(ObjectRef &&found, i16 code, u32 states, Admission *a, i16 *value) {
    a->ref = std::move(found);
    KalvorObject *object = a->ref.object();
    // A stop, reload or free under way counts as a state without an engine.
    if (!a->ref.EnterEngine()) return Fail(code, APP_ERRORVALUE_INVALID_STATE, value);
    a->state = kalvor::api::LoadState(object);
    a->object = object;
    a->engine = kalvor::api::EngineOpsFor(APP_CLIENT).clientRequests;
    if (!InStates(a->state, states) || !a->engine || !a->engine->ready(object))
        return Fail(code, APP_ERRORVALUE_INVALID_STATE, value);
    return 0;
}

// The whole gate of one export.
i16 Gate(const KalvorObject *handle, i16 code, bool recordsPresent, i16 special, u32 states, Admission *a,
         i16 *value) {
    ObjectRef found = kalvor::api::FindObject(handle);
    if (const i16 refused = Admit(found, code, recordsPresent, special, states, value)) return refused;
    return Enter(std::move(found), code, states, a, value);
}

i16 Write(KalvorObject *psObject, u32 u32Freeze, const PointAddress *psPointAddress, const PointValue *psPointValue,
          const WriteParams *psWriteParams, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_WRITE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue && psWriteParams;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->write(a.object, u32Freeze, psPointAddress, psPointValue, psWriteParams, pi16ErrorValue);
}

i16 Select(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
           const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_SELECT_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue && psCommandParams;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->select(a.object, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
}

i16 Operate(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
            const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_OPERATE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue && psCommandParams;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->operate(a.object, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
}

i16 Cancel(u32 u32Operation, KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
           const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_CANCEL_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue && psCommandParams;
    const i16 operation = u32Operation == OPERATION_SELECT || u32Operation == OPERATION_OPERATE
                              ? 0
                              : static_cast<i16>(APP_ERRORVALUE_INVALID_OPERATION_FLAG);
    if (Gate(psObject, kCode, records, operation, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->cancel(a.object, u32Operation, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
}

i16 Read(KalvorObject *psObject, const PointAddress *psPointAddress, PointValue *psPointValue, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_READ_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->read(a.object, psPointAddress, psPointValue, pi16ErrorValue);
}

i16 ParameterAct(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
                 const ParameterActParams *psParameterActParams, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_PARAMETERACT_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records = psPointAddress && psPointValue && psParameterActParams;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    switch (psPointAddress->u32TypeId) {
    case P_AC_NA_1:
        return a.engine->parameterActivation(a.object, psPointAddress, psParameterActParams, pi16ErrorValue);
    case P_ME_NA_1:
    case P_ME_NB_1:
    case P_ME_NC_1:
        return a.engine->parameterMeasuredValue(a.object, psPointAddress, psPointValue, psParameterActParams,
                                                pi16ErrorValue);
    default:
        return Fail(kCode, APP_ERRORVALUE_INVALID_TYPEID, pi16ErrorValue);
    }
}

i16 ChangeState(KalvorObject *psObject, const PointAddress *psPointAddress, u32 u32Mode, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_CLIENT_CHANGESTATE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records =
        psPointAddress && psPointAddress->u16PortNumber != 0 && (u32Mode == DATA_MODE || u32Mode == TEST_MODE);
    if (Gate(psObject, kCode, records, 0, kLoadedRunningStopped, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->changeState(a.object, a.state == OBJECT_STATE_RUNNING, psPointAddress, u32Mode,
                                 pi16ErrorValue);
}

i16 Status(KalvorObject *psObject, const PointAddress *psPointAddress, u32 *pu32Status, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_CLIENTSTATUS_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    // Any failure reads as not in data transfer, also to a caller that
    // looks at the status only.
    if (pu32Status) *pu32Status = 0;
    Admission a;
    const bool records = psPointAddress && psPointAddress->u16PortNumber != 0 && pu32Status;
    if (Gate(psObject, kCode, records, 0, kRunning, &a, pi16ErrorValue) != 0) return kCode;
    return a.engine->status(a.object, psPointAddress, pu32Status, pi16ErrorValue);
}

// The same two calls for an application that holds the engine block. The
// block is taken only when it is the block of a live client object: any
// other pointer is refused as an invalid object, never dereferenced.
i16 ChangeStateByBlock(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress, u32 u32Mode,
                       i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_CLIENT_CHANGESTATE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    Admission a;
    const bool records =
        psPointAddress && psPointAddress->u16PortNumber != 0 && (u32Mode == DATA_MODE || u32Mode == TEST_MODE);
    ObjectRef found = kalvor::api::FindObjectByClientBlock(psSCLClientParameters);
    if (Admit(found, kCode, records, 0, kLoadedRunningStopped, pi16ErrorValue) != 0 ||
        Enter(std::move(found), kCode, kLoadedRunningStopped, &a, pi16ErrorValue) != 0)
        return kCode;
    return a.engine->changeState(a.object, a.state == OBJECT_STATE_RUNNING, psPointAddress, u32Mode,
                                 pi16ErrorValue);
}

i16 StatusByBlock(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress, u32 *pu32Status,
                  i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_CLIENTSTATUS_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    // Any failure reads as not in data transfer, also to a caller that
    // looks at the status only.
    if (pu32Status) *pu32Status = 0;
    Admission a;
    const bool records = psPointAddress && psPointAddress->u16PortNumber != 0 && pu32Status;
    ObjectRef found = kalvor::api::FindObjectByClientBlock(psSCLClientParameters);
    if (Admit(found, kCode, records, 0, kRunning, pi16ErrorValue) != 0 ||
        Enter(std::move(found), kCode, kRunning, &a, pi16ErrorValue) != 0)
        return kCode;
    return a.engine->status(a.object, psPointAddress, pu32Status, pi16ErrorValue);
}

}  // namespace

// The exports, each under the net (api/export_net.h).

i16 KalvorWrite(KalvorObject *psObject, u32 u32Freeze, const PointAddress *psPointAddress,
                const PointValue *psPointValue, const WriteParams *psWriteParams, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_WRITE_FAILED, pi16ErrorValue, [&] {
        return Write(psObject, u32Freeze, psPointAddress, psPointValue, psWriteParams, pi16ErrorValue);
    });
}

i16 KalvorSelect(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
                 const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_SELECT_FAILED, pi16ErrorValue, [&] {
        return Select(psObject, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
    });
}

i16 KalvorOperate(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
                  const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_OPERATE_FAILED, pi16ErrorValue, [&] {
        return Operate(psObject, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
    });
}

i16 KalvorCancel(u32 u32Operation, KalvorObject *psObject, const PointAddress *psPointAddress,
                 const PointValue *psPointValue, const CommandParams *psCommandParams, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_CANCEL_FAILED, pi16ErrorValue, [&] {
        return Cancel(u32Operation, psObject, psPointAddress, psPointValue, psCommandParams, pi16ErrorValue);
    });
}

i16 KalvorRead(KalvorObject *psObject, const PointAddress *psPointAddress, PointValue *psPointValue,
               i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_READ_FAILED, pi16ErrorValue, [&] {
        return Read(psObject, psPointAddress, psPointValue, pi16ErrorValue);
    });
}

i16 KalvorParameterAct(KalvorObject *psObject, const PointAddress *psPointAddress, const PointValue *psPointValue,
                       const ParameterActParams *psParameterActParams, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_PARAMETERACT_FAILED, pi16ErrorValue, [&] {
        return ParameterAct(psObject, psPointAddress, psPointValue, psParameterActParams, pi16ErrorValue);
    });
}

i16 KalvorClientChangeState(KalvorObject *psObject, const PointAddress *psPointAddress, u32 u32Mode,
                            i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_CLIENT_CHANGESTATE_FAILED, pi16ErrorValue, [&] {
        return ChangeState(psObject, psPointAddress, u32Mode, pi16ErrorValue);
    });
}

i16 KalvorClientStatus(KalvorObject *psObject, const PointAddress *psPointAddress, u32 *pu32Status,
                       i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_CLIENTSTATUS_FAILED, pi16ErrorValue, [&] {
        return Status(psObject, psPointAddress, pu32Status, pi16ErrorValue);
    });
}

i16 eChangeClientstate(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress, u32 u32Mode,
                       i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_CLIENT_CHANGESTATE_FAILED, pi16ErrorValue, [&] {
        return ChangeStateByBlock(psSCLClientParameters, psPointAddress, u32Mode, pi16ErrorValue);
    });
}

i16 eCheckClientstatus(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                       u32 *pu32Status, i16 *pi16ErrorValue) {
    return UnderNet(APP_ERROR_CLIENTSTATUS_FAILED, pi16ErrorValue, [&] {
        return StatusByBlock(psSCLClientParameters, psPointAddress, pu32Status, pi16ErrorValue);
    });
}
