// What the server engine does until its transmit scheduler, control-direction
// decoder, timer task and monitor data services exist: the link runs (STARTDT,
// STOPDT, TESTFR, acknowledgements, supervision), nothing is sent from the
// event rings, received ASDUs are taken without an answer, and points cannot
// be written yet.
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerSendQueuedEvents(SCLServerParameters *, u16, i16 *) { return EC_NONE; }

i16 eServerSendEndOfInit(SCLServerParameters *, u16, u16, i16 *) { return EC_NONE; }

i16 eServerDecodeAsdu(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStart(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStop(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerUpdate(SCLServerParameters *, u8, const PointAddress *, const PointValue *, u16, i16 *pi16ErrorValue) {
    *pi16ErrorValue = EV_NOT_SUPPORTED;
    return APP_ERROR_UPDATE_FAILED;
}
