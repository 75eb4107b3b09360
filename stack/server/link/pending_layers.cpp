// What the server engine does until its file transfer exists: queued
// directory and file answers are consumed without a frame.
#include "server/data/transmit.h"
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerBuildDirectory(SCLServerParameters *, u16, const ServerEventGroup *, const ServerDecodedAsdu *, u16,
                          i16 *) {
    return EC_NONE;
}

i16 eServerBuildFileAsdu(SCLServerParameters *, u16, const ServerDecodedAsdu *, u16, i16 *) { return EC_NONE; }
