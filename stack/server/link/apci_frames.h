// The controlled station's side of the APCI: what the server does with each
// received APDU, and the U- and S-frame senders. Link task only; the frame
// handled is the one in the connection's receive frame.
#pragma once

#include "kalvor/kalvor_types.h"

struct SCLServerParameters;

// By the two low bits of control octet 1: I, S or U frame.
i16 eServerReceiveFrame(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);

i16 eServerConfirmStartDt(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerConfirmStopDt(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerConfirmTestFrame(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
// A STOPDT act taken in data transfer waits until every answer owed to the
// requests taken before it has gone and the client has acknowledged every
// I frame sent; then this drops (acknowledged, never carried out) the
// requests that still wait for room, sends the con and stops data transfer.
// Does nothing while no stop waits, answers are owed or frames are
// unacknowledged.
i16 ServerStopDtStep(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);

// Takes the I frames that wait (requests that found no room for their
// answers, and those after them), in order, while the room check lets each
// one in: each is taken as it would have been when it came (V(R), w, t2,
// decoder). None is taken once a STOPDT act has come. Called after each
// transmit cycle, when answers leaving may have made room. Returns the first
// failure (the connection closes).
i16 ServerTakeDeferred(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);

// S frame acknowledging everything taken (N(R) = V(R)).
i16 eServerSendSFrame(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerSendTestFrameAct(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);

// The session ends: every whole frame the client sent before it (those in
// the receive buffer, and those the socket still holds, read without
// waiting) has its N(R) taken, so nothing the client acknowledged is given
// back for the next client. Only the acknowledgements are taken: no request
// is carried out, nothing is sent. Stops at the first frame the link would
// have refused (a malformed one, an N(S) out of turn, an N(R) outside the
// window); an I frame without an ASDU or with its N(S) out of turn still
// has its N(R) taken when that lies within the window, as the link takes
// it before it closes.
void ServerTakeReceivedAcks(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// The t2 rule: an I frame received and unacknowledged for longer than t2 is
// acknowledged with an S frame now.
i16 ServerT2Rule(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
