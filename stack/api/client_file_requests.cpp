// KalvorGetFile and KalvorListDirectory: the argument, role and state checks
// of a client request, then the client engine's file-transfer back-ends
// through its request table. The call holds the object as an engine user for
// its whole wait, so a stop, reload or free ends the wait first and frees
// nothing under it.
#include "api/engine_ops.h"
#include "api/export_net.h"
#include "api/object_registry.h"
#include "kalvor/kalvor_api.h"
#include "protocol/asdu_header.h"

namespace {

i16 Fail(i16 code, i16 value, i16 *out) {
    *out = value;
    return code;
}

// The checks every client request export makes, in order. Returns the
// client engine's request table, or null with *value set.
const kalvor::api::ClientRequestOps *EnterClientRequest(kalvor::api::ObjectRef &ref, const PointAddress *pa, i16 *value) {
    if (!ref) {
        *value = APP_ERRORVALUE_INVALID_KALVOROBJECT;
        return nullptr;
    }
    if (!pa) {
        *value = APP_ERRORVALUE_INVALID_INPUTPARAMETERS;
        return nullptr;
    }
    KalvorObject *object = ref.object();
    if (object->sStackCreateParams.u32AppFlag != APP_CLIENT) {
        *value = APP_ERRORVALUE_INVALID_APPFLAG;
        return nullptr;
    }
    // Enter before reading the state, so no stop can complete in between; a
    // stop, reload or free in progress counts as not running.
    const kalvor::api::ClientRequestOps *engine = kalvor::api::EngineOpsFor(APP_CLIENT).clientRequests;
    if (!ref.EnterEngine() || kalvor::api::LoadState(object) != OBJECT_STATE_RUNNING ||
        !object->psSCLClientParameters || !engine) {
        *value = APP_ERRORVALUE_INVALID_STATE;
        return nullptr;
    }
    return engine;
}

i16 GetFile(KalvorObject *psObject, const PointAddress *psPointAddress, u16 u16FileName, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_FILE_TRANSFER_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    i16 value = 0;
    const kalvor::api::ClientRequestOps *engine = EnterClientRequest(ref, psPointAddress, &value);
    if (!engine) return Fail(kCode, value, pi16ErrorValue);
    // The file's address goes in three octets: a larger one would name another.
    if (psPointAddress->u32IOA > kalvor::kMaxIoa) return Fail(kCode, APP_ERRORVALUE_INVALID_IOA, pi16ErrorValue);
    return engine->getFile(ref.object(), psPointAddress, u16FileName, pi16ErrorValue);
}

i16 ListDirectory(KalvorObject *psObject, const PointAddress *psPointAddress, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_LIST_DIRECTORY_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    i16 value = 0;
    const kalvor::api::ClientRequestOps *engine = EnterClientRequest(ref, psPointAddress, &value);
    if (!engine) return Fail(kCode, value, pi16ErrorValue);
    return engine->listDirectory(ref.object(), psPointAddress, pi16ErrorValue);
}

}  // namespace

// The exports, each under the net (api/export_net.h).

i16 KalvorGetFile(KalvorObject *psObject, const PointAddress *psPointAddress, u16 u16FileName,
                  i16 *pi16ErrorValue) {
    return kalvor::api::UnderNet(APP_ERROR_FILE_TRANSFER_FAILED, pi16ErrorValue, [&] {
        return GetFile(psObject, psPointAddress, u16FileName, pi16ErrorValue);
    });
}

i16 KalvorListDirectory(KalvorObject *psObject, const PointAddress *psPointAddress, i16 *pi16ErrorValue) {
    return kalvor::api::UnderNet(APP_ERROR_LIST_DIRECTORY_FAILED, pi16ErrorValue, [&] {
        return ListDirectory(psObject, psPointAddress, pi16ErrorValue);
    });
}
