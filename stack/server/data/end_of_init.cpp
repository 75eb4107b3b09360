// The end of initialisation (M_EI_NA_1) of one common address, with its
// cause of initialisation from the address's reset marker.
#include "protocol/asdu_header.h"
#include "server/data/reset_marker.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u8 kCoiLocalPowerOn = 0;
constexpr u8 kCoiRemoteReset = 2;

}  // namespace

i16 eServerSendEndOfInit(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16CommonAddress,
                         i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    const u16 c = u16Connection;
    const bool reset = ServerResetMarkerOwed(u16CommonAddress);
    FrameArea &f = Frames(b, c);
    u8 *asdu = f.au8TransmitFrame + kalvor::kApciSize;
    kalvor::AsduHeader h{};
    h.u32TypeId = M_EI_NA_1;
    h.u8ObjectCount = 1;
    h.u32COT = COT_INITIALISED;
    h.u16CA = u16CommonAddress;
    std::size_t at = kalvor::AsduEncodeHeader(h, Config(b).u32COTSize, asdu, kalvor::kMaxAsduSize);
    kalvor::AsduWriteIoa(asdu + at, 0);
    at += 3;
    asdu[at++] = reset ? kCoiRemoteReset : kCoiLocalPowerOn;
    const u16 length = apci::FrameI(f.au8TransmitFrame, at);
    f.u16TransmitLength = length;
    const i16 code = eServerSendApdu(b, c, length, f.au8TransmitFrame, pi16ErrorValue);
    // The marker is cleared once the reset has been reported, not before:
    // a frame that never left leaves it for the next end of initialisation.
    if (code == EC_NONE && reset) ServerResetMarkerReported(u16CommonAddress);
    return code;
}
