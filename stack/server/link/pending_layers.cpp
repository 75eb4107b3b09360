// What the server engine does until its timer task exists: no timer task
// runs.
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

i16 eServerTimerTaskStart(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerTimerTaskStop(SCLServerParameters *, i16 *) { return EC_NONE; }
