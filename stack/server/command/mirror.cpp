// Command mirrors: a queued copy of a request leaves as the same ASDU under
// the answer's cause. Runs in the transmit cycle of the connection's link
// task (transmit.h), which is the only writer of its transmit frame.
#include "protocol/apci.h"
#include "protocol/decode_control.h"
#include "server/command/command_handlers.h"
#include "server/data/transmit.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u8 kNegative = 0x40;

// The cause octet of a member: causes 7, 9 and 10 by the request's
// positive flag, the unknown-this-or-that causes always negative. The test
// bit is never set.
u8 CauseOctet(u8 cause, const ServerDecodedAsdu &r) {
    switch (cause) {
        case COT_ACTIVATION_CON:
        case COT_DEACTIVATION_CON:
        case COT_ACTIVATION_TERM: return static_cast<u8>(cause | (r.u8Positive ? 0 : kNegative));
        default: return static_cast<u8>(cause | kNegative);
    }
}

}  // namespace

i16 eServerBuildMirrorAsdu(SCLServerParameters *b, u16 c, u8 u8Cause, const ServerDecodedAsdu *psRequest,
                           u16 u16CommonAddress, i16 *pi16ErrorValue) {
    FrameArea &f = Frames(b, c);
    kalvor::ControlAsdu request;
    ServerToControlAsdu(*psRequest, &request);
    const std::size_t length =
        kalvor::EncodeControlMirror(request, CauseOctet(u8Cause, *psRequest), u16CommonAddress, Config(b).u32COTSize,
                                    f.au8TransmitFrame + kalvor::kApciSize, kalvor::kMaxAsduSize);
    if (length == 0) return EC_NONE;  // cannot happen for a request that fitted its own frame
    const u16 total = apci::FrameI(f.au8TransmitFrame, length);
    f.u16TransmitLength = total;
    return eServerSendApdu(b, c, total, f.au8TransmitFrame, pi16ErrorValue);
}
