// The database task of a client object: raises the periodic requests of
// every connection and the clock synchronisation that follows an invalid
// time tag.
#pragma once

#include "client/config/engine_block.h"

i16 eClientDataBaseTaskStart(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientDataBaseTaskStop(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
void ClientDataBaseTask(void *pvArgument);

// Makes the database task look again at once instead of at its next
// deadline: a link came up, or (tests) the tick count was moved. Safe from
// any thread at any time while the block exists.
void eClientDataBaseTaskWake(SCLClientParameters *psBlock);
