// Received-APDU handlers and the U- and S-frame senders of the client.
#pragma once

#include "protocol/apci.h"
#include "client/link/transport.h"

i16 eClientReceiveApdu(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientReceiveUFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientReceiveIFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientReceiveSFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientSendTestFrameAct(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendSFrame(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendUFrameConfirm(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record,
                             i16 *value);

// The t2 acknowledgement check: when an I-frame received more than t2 ago is
// still unacknowledged, sends an S-frame. Senders of I-frames call it before
// they build a frame.
i16 eClientT2Check(SCLClientParameters *block, u16 connection, i16 *value);

// STARTDT act and STOPDT act sent with the connection's send mutex held, in
// the same hold as the decision to send them: ClientSendActLocked sends
// (STOPDT act after an S frame for what came before it, so an outstation
// that confirms a stop only once its frames are acknowledged answers at
// once); ClientSendActFinish, called once the mutex is let go, does what
// follows the sends (debug records, a lost connection), which may call the
// application, and returns their result.
struct ClientActSend {
    ClientSendOutcome sAck;
    ClientSendOutcome sAct;
    i16 i16Code = 0;
    i16 i16Value = 0;
};
i16 ClientSendActLocked(SCLClientParameters *block, u16 connection, u8 function, ClientActSend *send);
i16 ClientSendActFinish(SCLClientParameters *block, u16 connection, const ClientActSend &send, i16 *value);
// The sends failed because the connection is lost: its reset follows, and
// the link's next start sends what its mode then asks for.
inline bool ClientActLost(const ClientActSend &send) {
    return send.i16Code != 0 &&
           (send.sAck.bClosed || send.sAct.bClosed || send.i16Value == EV_SOCKET_CONNECTION_CLOSED);
}

// With the send mutex held: raises the start-up requests (clock
// synchronisation, station and counter interrogation), notes STARTDT act as
// on its way and sends it (finish with ClientSendActFinish). The sequence
// numbers run on: they belong to the TCP connection.
void ClientRaiseStartupRequests(KalvorDataLink &link);
i16 ClientStartDataTransferLocked(SCLClientParameters *block, u16 connection, ClientActSend *send);

// A close this side makes (a stop, reload or free, or the link task ending
// a link it no longer trusts) first acknowledges every I frame accepted
// and not yet acknowledged, as a switch to TEST_MODE does before its act:
// an outstation that sends its unacknowledged frames again on the next
// connection would otherwise deliver them twice. Only on a stream whose
// sends have all gone whole, and only what the socket takes at once (a
// peer that takes nothing must not hold the close). Then the socket's
// writing side is shut, and the link task lingers until the outstation's
// TCP holds what we sent before it closes the socket
// (ClientLingerAndLockForClose); a stream that can no longer be trusted is
// shut wholly. With the send mutex held, in the same hold as what ends the
// link's reception; then, with it let go, the finish reports the frame to
// the debug callback (nothing else: the close follows whatever became of
// the send).
void ClientBeginOwnCloseLocked(SCLClientParameters *block, u16 connection, ClientSendOutcome *out);
void ClientBeginOwnCloseFinish(SCLClientParameters *block, u16 connection, const ClientSendOutcome &out);
