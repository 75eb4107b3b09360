// KalvorGetFile and KalvorListDirectory: the argument, role and state checks
// of a client request, then the client engine's file-transfer back-ends. The
// call holds the object as an engine user for its whole wait, so a stop,
// reload or free ends the wait first and frees nothing under it.
#include "api/object_registry.h"
#include "client/file/file_transfer.h"
#include "kalvor/kalvor_api.h"

namespace {

i16 Fail(i16 code, i16 value, i16 *out) {
    *out = value;
    return code;
}

// The checks every client request export makes, in order. Returns the
// engine block, or null with *value set.
SCLClientParameters *EnterClientRequest(kalvor::api::ObjectRef &ref, const PointAddress *pa, i16 *value) {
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
    if (!ref.EnterEngine() || kalvor::api::LoadState(object) != OBJECT_STATE_RUNNING ||
        !object->psSCLClientParameters) {
        *value = APP_ERRORVALUE_INVALID_STATE;
        return nullptr;
    }
    return object->psSCLClientParameters;
}

}  // namespace

i16 KalvorGetFile(KalvorObject *psObject, const PointAddress *psPointAddress, u16 u16FileName,
                  i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_FILE_TRANSFER_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    i16 value = 0;
    SCLClientParameters *block = EnterClientRequest(ref, psPointAddress, &value);
    if (!block) return Fail(kCode, value, pi16ErrorValue);
    return eClientGetFile(block, psPointAddress, u16FileName, pi16ErrorValue);
}

i16 KalvorListDirectory(KalvorObject *psObject, const PointAddress *psPointAddress, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_LIST_DIRECTORY_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    i16 value = 0;
    SCLClientParameters *block = EnterClientRequest(ref, psPointAddress, &value);
    if (!block) return Fail(kCode, value, pi16ErrorValue);
    return eClientListDirectory(block, psPointAddress, pi16ErrorValue);
}
