// The monitor ASDU of a group of point events: the sequence decision, the
// data unit identifier, the objects by the shared encoders, and the send.
#include <cstdio>

#include "protocol/asdu_header.h"
#include "protocol/encode_monitor.h"
#include "server/data/transmit.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace slink;

namespace {

constexpr u32 kOptionSequence = 0x1;  // create option bit 0: pack consecutive addresses

}  // namespace

u8 eServerSequenceCheck(const SCLServerParameters *psSCLServerParameters, const ServerEventGroup *psGroup) {
    if (!(psSCLServerParameters->sStackCreateParams.u32Options & kOptionSequence)) return 0;
    if (psGroup->u16Count < 2 || !kalvor::IecSequenceCapable(psGroup->u32Type)) return 0;
    const u32 first = psGroup->asEvent[0].u32IOA;
    for (u16 i = 1; i < psGroup->u16Count; ++i)
        if (psGroup->asEvent[i].u32IOA != first + i) return 0;
    return 1;
}

i16 eServerBuildMonitorAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8,
                            const ServerEventGroup *psGroup, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    const u16 c = u16Connection;
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(psGroup->u32Type);
    const u8 sq = eServerSequenceCheck(b, psGroup);
    const u32 cotSize = Config(b).u32COTSize;
    // The objects per ASDU of the head's type keep every group within the
    // frame; a group that would not fit is refused whole, never cut.
    const std::size_t header = kalvor::AsduHeaderSize(cotSize);
    if (!info || !kalvor::MonitorHasEncoder(psGroup->u32Type) || psGroup->u16Count == 0 ||
        psGroup->u16Count > 127 ||
        header + kalvor::AsduObjectsLength(*info, sq, static_cast<u8>(psGroup->u16Count)) >
            kalvor::kMaxAsduSize) {
        std::printf("\r\n invalid typeid in monitoring information build %u", static_cast<unsigned>(psGroup->u32Type));
        std::fflush(stdout);
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_TYPEID;
        return APP_ERROR_FRAME_ENCODE_FAILED;
    }
    FrameArea &f = Frames(b, c);
    u8 *asdu = f.au8TransmitFrame + kalvor::kApciSize;
    kalvor::AsduHeader h{};
    h.u32TypeId = psGroup->u32Type;
    h.u8SQ = sq;
    h.u8ObjectCount = static_cast<u8>(psGroup->u16Count);
    h.u32COT = psGroup->u32Cause;
    h.u8Originator = psGroup->u8Originator;
    h.u16CA = psGroup->u16CommonAddress;
    std::size_t at = kalvor::AsduEncodeHeader(h, cotSize, asdu, kalvor::kMaxAsduSize);
    const bool clockInvalid = Link(b, c).u8ClockInvalid.load() != 0;
    for (u16 i = 0; i < psGroup->u16Count; ++i) {
        const ServerEvent &e = psGroup->asEvent[i];
        kalvor::MonitorObjectData o{};
        o.u32IOA = e.u32IOA;
        o.pu8Value = e.au8Value;
        o.u16Quality = e.u16Quality;
        o.u8KPA = e.u8KPA;
        o.u16ElapsedTime = e.u16ElapsedTime;
        o.psTime = &e.sTime;
        o.u8TimeTagInvalid = e.u8TimeTagInvalid;
        // A sequence carries the address of its first object only.
        at += kalvor::MonitorEncodeObject(*info, o, sq == 0 || i == 0, clockInvalid, asdu + at);
    }
    const u16 length = apci::FrameI(f.au8TransmitFrame, at);
    f.u16TransmitLength = length;
    return eServerSendApdu(b, c, length, f.au8TransmitFrame, pi16ErrorValue);
}
