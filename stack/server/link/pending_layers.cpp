// What the server engine does until its control-direction decoder, command
// mirrors and timer task exist: received ASDUs other than the file commands
// are taken without an answer, queued mirrors are consumed without a frame,
// and no timer task runs.
#include "server/data/transmit.h"
#include "server/file/file_service.h"
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerDecodeAsdu(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    return eServerFileDecodeRequest(b, c, request, value);
}

i16 eServerBuildMirrorAsdu(SCLServerParameters *, u16, u8, const ServerDecodedAsdu *, u16, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStart(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStop(SCLServerParameters *, i16 *) { return EC_NONE; }
