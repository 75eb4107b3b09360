// What the server engine does until its transport, link layer and monitor
// data services exist: a loaded server keeps its tables, but it cannot be
// started and its points cannot be written yet. The transport's and link
// records' steps of a load and a free have nothing to build or release.
#include "server/server_engine.h"

namespace {

i16 NotSupported(i16 code, i16 *pi16ErrorValue) {
    *pi16ErrorValue = EV_NOT_SUPPORTED;
    return code;
}

}  // namespace

i16 eServerPhyInit(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerPhyFree(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerDataLinkAllocate(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerDataLinkFree(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerLayersStart(KalvorObject *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_START_FAILED, pi16ErrorValue);
}

i16 eServerLayersStop(KalvorObject *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_STOP_FAILED, pi16ErrorValue);
}

i16 eServerUpdate(SCLServerParameters *, u8, const PointAddress *, const PointValue *, u16,
                  i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_UPDATE_FAILED, pi16ErrorValue);
}
