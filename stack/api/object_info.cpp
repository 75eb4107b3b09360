// Exports that work in any object state: library texts, the data type of a
// type identification, and the server's database update.
#include <cstring>

#include "api/engine_ops.h"
#include "api/export_net.h"
#include "protocol/iec_types.h"
#include "api/object_registry.h"
#include "kalvor/kalvor_api.h"

namespace {

// The program refuses a library whose version text differs from its own.
constexpr char kLibraryVersion[] = "21.04.008";
constexpr char kLibraryBuildTime[] = "Aug  2 2018 20:26:20";

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

}  // namespace

const char *KalvorGetLibraryVersion(void) { return kLibraryVersion; }

const char *KalvorGetLibraryBuildTime(void) { return kLibraryBuildTime; }

namespace {

i16 DataTypeAndSize(KalvorObject *psObject, const PointAddress *psPointAddress, PointValue *psPointValue,
                    i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_GETDATATYPEANDSIZE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    if (!psPointAddress || !psPointValue) return Fail(kCode, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, pi16ErrorValue);
    std::memset(&psPointValue->sTime, 0, sizeof psPointValue->sTime);
    psPointValue->u16Quality = 0;
    psPointValue->pvValue = nullptr;
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(psPointAddress->u32TypeId);
    if (!info || !info->bApiDataType) return Fail(kCode, APP_ERRORVALUE_INVALID_TYPEID, pi16ErrorValue);
    psPointValue->u32DataType = info->u8DataType;
    psPointValue->u32DataSize = info->u8DataSize;
    return EC_NONE;
}

i16 Update(KalvorObject *psObject, u8 u8GenerateEvents, const PointAddress *psPointAddress,
           const PointValue *psPointValue, u16 u16Count, i16 *pi16ErrorValue) {
    constexpr i16 kCode = APP_ERROR_UPDATE_FAILED;
    if (!pi16ErrorValue) return APP_ERROR_ERRORVALUE_IS_NULL;
    kalvor::api::ObjectRef ref = kalvor::api::FindObject(psObject);
    if (!ref) return Fail(kCode, APP_ERRORVALUE_INVALID_KALVOROBJECT, pi16ErrorValue);
    if (!psPointAddress || !psPointValue) return Fail(kCode, APP_ERRORVALUE_INVALID_INPUTPARAMETERS, pi16ErrorValue);
    KalvorObject *object = ref.object();
    if (object->sStackCreateParams.u32AppFlag != APP_SERVER)
        return Fail(kCode, APP_ERRORVALUE_INVALID_APPFLAG, pi16ErrorValue);
    if (u16Count == 0) return Fail(kCode, APP_ERRORVALUE_INVALIDUPDATE_COUNT, pi16ErrorValue);
    // Entered first, so the state read next cannot change under the call; a
    // stop, reload or free in progress counts as a state without a database.
    // Except for a callback on one of the server's own tasks (a pulse ended
    // by the stop): the stop waits for that task, so the tables stay until
    // the callback returns, and the application records its output at rest.
    const kalvor::api::EngineOps &ops = kalvor::api::EngineOpsFor(APP_SERVER);
    const bool entered = ref.EnterEngine() || (ops.inOwnCallback && ops.inOwnCallback(object));
    const u32 state = kalvor::api::LoadState(object);
    if (!entered || state < OBJECT_STATE_LOADED || state > OBJECT_STATE_STOPPED)
        return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    if (!ops.update || !ops.hasConfiguration(object)) return Fail(kCode, APP_ERRORVALUE_INVALID_STATE, pi16ErrorValue);
    return ops.update(object, u8GenerateEvents, psPointAddress, psPointValue, u16Count, pi16ErrorValue);
}

}  // namespace

// The exports, each under the net (api/export_net.h).

i16 KalvorGetDataTypeAndSize(KalvorObject *psObject, const PointAddress *psPointAddress,
                             PointValue *psPointValue, i16 *pi16ErrorValue) {
    return kalvor::api::UnderNet(APP_ERROR_GETDATATYPEANDSIZE_FAILED, pi16ErrorValue, [&] {
        return DataTypeAndSize(psObject, psPointAddress, psPointValue, pi16ErrorValue);
    });
}

i16 KalvorUpdate(KalvorObject *psObject, u8 u8GenerateEvents, const PointAddress *psPointAddress,
                 const PointValue *psPointValue, u16 u16Count, i16 *pi16ErrorValue) {
    return kalvor::api::UnderNet(APP_ERROR_UPDATE_FAILED, pi16ErrorValue, [&] {
        return Update(psObject, u8GenerateEvents, psPointAddress, psPointValue, u16Count, pi16ErrorValue);
    });
}
