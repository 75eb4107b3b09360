// Start and stop of the client engine's layers, until the transport and link
// layer take them over: a started object only changes its state.
#include "client/engine_block.h"

i16 eClientStart(KalvorObject *, i16 *) { return EC_NONE; }

i16 eClientStop(KalvorObject *, i16 *) { return EC_NONE; }

void eClientFreeStartTables(SCLClientParameters *) {}
