// The database task of a client object: raises the periodic requests of
// every connection (interrogations, counter interrogations, clock
// synchronisation) when they fall due, and the clock synchronisation that an
// invalid time tag asks for. Its requests are sent by the link tasks.
//
// Threads: one database task per client object; its state word is written
// by its starter and stopper and by the task as its last act.
#pragma once

#include "client/engine_block.h"

// Body of the database task; the argument is the engine block.
void ClientDataBaseTask(void *pvBlock);

i16 eClientDataBaseTaskStart(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
i16 eClientDataBaseTaskStop(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue);
