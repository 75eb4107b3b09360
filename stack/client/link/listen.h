// Listen mode of the client: instead of dialling its servers, the client
// listens on one socket (the address and port of connection 0) and places
// each server that connects into the first free connection slot, which from
// then on runs like a dial-out connection. The slot's server address and
// port become those of the server that connected.
#pragma once

#include "client/link/transport.h"

i16 eClientPhyServerInit(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientPhyServerOpen(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientPhyServerStartTask(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientPhyServerStopTask(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientPhyServerClose(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
i16 eClientPhyServerFree(SCLClientParameters *psBlock, i16 *pi16ErrorValue);
void ClientAcceptTask(void *pvBlock);

namespace listen_socket {

// Opens the listening socket on the record's address and port (non-blocking,
// address reuse, backlog 1).
i16 Open(ConnectionSocket *psListener, i16 *pi16ErrorValue);
void Close(ConnectionSocket *psListener);
// Any thread: ends the accept task's waits on the listener; the task closes it.
void Shutdown(const ConnectionSocket *psListener);

// Waits at most waitMs for a server on the listener or a wake-up; with
// bAccept false only the wake-up (or the time) ends the wait.
void Wait(const ConnectionSocket *psListener, int iWakeFd, bool bAccept, u32 u32WaitMs);

// Takes one waiting server: its descriptor (non-blocking, keep-alive, no
// delay), address text and source port; -1 when none was taken, with the
// system's reason in *piError (EAGAIN: none is waiting).
int Accept(const ConnectionSocket *psListener, char *pi8Address16, u16 *pu16Port, int *piError);
void CloseAccepted(int iSocket);

}  // namespace listen_socket
