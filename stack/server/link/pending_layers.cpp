// What the server engine does until its file transfer and timer task exist:
// queued directory and file answers are consumed without a frame, and no
// timer task runs.
#include "server/data/transmit.h"
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerBuildDirectory(SCLServerParameters *, u16, const ServerEventGroup *, const ServerDecodedAsdu *, u16,
                          i16 *) {
    return EC_NONE;
}

i16 eServerBuildFileAsdu(SCLServerParameters *, u16, const ServerDecodedAsdu *, u16, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStart(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStop(SCLServerParameters *, i16 *) { return EC_NONE; }
