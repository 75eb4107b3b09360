// Server TCP transport: frame buffers and socket tables, the listeners and
// the accept task of listen mode, the dial-out socket and connect task, the
// receive and send of a connection's octets, and the loss of a peer.
// Threads and locks: see link_task.cpp. All operations return an i16 code
// and write the error value through their last argument.
#pragma once

#include "kalvor/kalvor_records.h"

struct SCLServerParameters;

// Listen mode (eServerPhyInit and eServerPhyFree: server/server_engine.h).
i16 eServerPhyOpen(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyStartTask(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Stops taking clients (the connected sockets stay with their link tasks).
i16 eServerPhyClose(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Wakes and joins the accept task, then closes the listeners.
i16 eServerPhyStopTask(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
void ServerAcceptTask(void *pvBlock);

// Dial-out mode.
i16 eServerPhyClientInit(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyClientOpen(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyClientStartTask(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyClientClose(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyClientStopTask(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyClientFree(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
void ServerConnectTask(void *pvBlock);
// The four octets the server sends first on a connection it dialled.
i16 eServerSendGreeting(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
inline constexpr u8 kServerGreeting[4] = {'K', '1', '0', '4'};

// Both modes.
i16 eServerPhyClearBuffer(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);

// Link task: reads what the connection's socket holds (at most *pu16Count
// octets) into the destination, waiting at most u32WaitMs for the first
// octet or a wake-up; *pu16Count becomes the number read (0: nothing yet).
// Any failure of the socket is the loss of the peer: it is handled (events
// put back, record reset, socket closed, link reported down) and
// EC_SOCKET_RECEIVE comes back with EV_SOCKET_CONNECTION_CLOSED.
i16 eServerReceive(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 *pu16Count,
                   u8 *pu8Destination, u32 u32WaitMs, i16 *pi16ErrorValue);

// Sends one whole APDU (6 to 255 octets, built anywhere: the connection's
// transmit frame or the caller's). N(S) and N(R) of an I frame and N(R) of an
// S frame are written from V(S) and V(R) as it leaves. An I frame is refused
// with nothing sent (EC_SOCKET_SEND / EV_SOCKET_NOT_READY) while data transfer
// is stopped or k frames are unacknowledged; a sent I frame advances V(S),
// lowers the credit and starts t1 when it is the only one unacknowledged. A
// failed send is the loss of the peer (part of the frame may be on the wire):
// EC_SOCKET_SEND with EV_SOCKET_CONNECTION_CLOSED. Sent frames are reported
// to the debug callback when the option asks for it.
i16 eServerSendApdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16Length,
                    const u8 *pu8Frame, i16 *pi16ErrorValue);

// Link task: from ServerSendBatchBegin on, every I frame the link task
// sends through eServerSendApdu is checked, stamped and counted at once but
// kept back; ServerSendBatchFlush writes them all in one send (and reports
// them to the debug callback). Any other frame sent meanwhile flushes the
// batch first, so the order on the wire is the order of the sends. A batch
// that cannot be written is the loss of the peer, as for a single frame.
void ServerSendBatchBegin(SCLServerParameters *psSCLServerParameters, u16 u16Connection);
i16 ServerSendBatchFlush(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
// Frames a batch holds at most.
inline constexpr u16 kServerBatchFrames = 16;

// The loss of the peer, or the close of a connection by the link task: the
// acknowledgements of the frames the client sent before it are taken,
// unacknowledged monitor events go back into ring 1, the answers still
// queued for this client are dropped and its selects end, the record is
// reset, the socket closed and "down" reported once. A second call before
// the hand-back does nothing. Link task only.
void ServerLinkShutdown(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u32 u32NextLinkState,
                        bool bReport);
// After each step of the link task: a connection shut down during the step
// is free for the next client from now on (the accept or connect task may
// fill its records). Link task only.
void ServerLinkHandBack(SCLServerParameters *psSCLServerParameters, u16 u16Connection);
