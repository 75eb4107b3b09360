// Received-APDU handlers and the U- and S-frame senders of the client.
#pragma once

#include "protocol/apci.h"
#include "client/link/transport.h"

i16 eClientReceiveApdu(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientReceiveUFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientReceiveIFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientReceiveSFrame(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record, i16 *value);
i16 eClientSendStartDtAct(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendStopDtAct(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendTestFrameAct(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendSFrame(SCLClientParameters *block, u16 connection, i16 *value);
i16 eClientSendUFrameConfirm(SCLClientParameters *block, u16 connection, apci::ApciFormatRecord *record,
                             i16 *value);

// The t2 acknowledgement check: when an I-frame received more than t2 ago is
// still unacknowledged, sends an S-frame. Senders of I-frames call it before
// they build a frame.
i16 eClientT2Check(SCLClientParameters *block, u16 connection, i16 *value);
