// The link task of a server connection and its states, and the start and
// stop of all link tasks. Threads and locks: see link_task.cpp.
#pragma once

#include "kalvor/kalvor_types.h"

struct SCLServerParameters;

// For each connection: link state idle, end of initialisation owed, the
// reset of its record, then its task. The first failure ends the loop.
i16 eServerDataLinkStartTasks(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerDataLinkCreateTask(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
// For each connection: stops its task (bounded wait, then the thread is
// joined) and reports the link down if it was up, on this thread.
i16 eServerDataLinkStopTasks(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Entry of a link task; the argument is the connection's link record.
void ServerDataLinkTask(void *pvLink);

// The states of the link (each returns a failure that closes the connection).
i16 eServerLinkReceive(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerReadApdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerLinkTest(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerLinkTransmit(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerLinkClose(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
