// What the server engine does until its control-direction decoder, command
// mirrors, file transfer and timer task exist: received ASDUs are taken
// without an answer, queued answers are consumed without a frame, and no
// timer task runs.
#include "server/data/transmit.h"
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerDecodeAsdu(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *) { return EC_NONE; }

i16 eServerBuildMirrorAsdu(SCLServerParameters *, u16, u8, const ServerDecodedAsdu *, u16, i16 *) { return EC_NONE; }

i16 eServerBuildDirectory(SCLServerParameters *, u16, const ServerEventGroup *, const ServerDecodedAsdu *, u16,
                          i16 *) {
    return EC_NONE;
}

i16 eServerBuildFileAsdu(SCLServerParameters *, u16, const ServerDecodedAsdu *, u16, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStart(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStop(SCLServerParameters *, i16 *) { return EC_NONE; }
