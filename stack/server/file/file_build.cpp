// The file-transfer ASDUs on the wire, built in the connection's transmit
// frame from the queued answer when the scheduler reaches it. Threads: see
// file_service.h.
#include <cstring>

#include "protocol/asdu_header.h"
#include "protocol/server_file_codec.h"
#include "server/data/transmit.h"
#include "server/file/file_service.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace kalvor::file;
using namespace slink;

namespace {

// The data unit identifier and the request's address; returns the octets
// of the ASDU written.
std::size_t WriteHeader(SCLServerParameters *b, u8 *asdu, u32 type, u8 sq, u8 count, u32 cause, u8 originator,
                        u16 ca, u32 ioa) {
    kalvor::AsduHeader h{};
    h.u32TypeId = type;
    h.u8SQ = sq;
    h.u8ObjectCount = count;
    h.u32COT = cause;
    h.u8Originator = originator;
    h.u16CA = ca;
    // The header length depends on the configured cause-of-transmission size. The address is
    // written straight after it, and the function returns the header plus the address octets.
    std::size_t at = kalvor::AsduEncodeHeader(h, Config(b).u32COTSize, asdu, kalvor::kMaxAsduSize);
    kalvor::AsduWriteIoa(asdu + at, ioa);
    return at + kIoaSize;
}

i16 Send(SCLServerParameters *b, u16 c, std::size_t asduLength, i16 *value) {
    FrameArea &f = Frames(b, c);
    // FrameI fills the APCI in front of the ASDU and returns the whole frame length. That length
    // is stored in the frame area along with the frame.
    const u16 length = apci::FrameI(f.au8TransmitFrame, asduLength);
    f.u16TransmitLength = length;
    return eServerSendApdu(b, c, length, f.au8TransmitFrame, value);
}

}  // namespace

i16 eServerBuildFileAsdu(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *request, u16 ca, i16 *value) {
    FrameArea &f = Frames(b, c);
    // Zeroing the frame first means any octet an encoder does not write goes out as 0.
    std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
    // The ASDU starts after the APCI space, which Send fills once the ASDU length is known.
    u8 *asdu = f.au8TransmitFrame + kalvor::kApciSize;
    // One object, whatever count the request announced: the answer holds one.
    std::size_t at = WriteHeader(b, asdu, request->u32TypeId, 0, 1, COT_FILE_TRANSFER, request->u8Originator, ca,
                                 request->u32IOA);
    // The ready flag is taken from the request and handed to each encoder that carries it.
    const bool ready = request->u8FileReady != 0;
    switch (request->u32TypeId) {
    case F_FR_NA_1:
        at += EncodeFileReady(asdu + at, request->u16Nof, request->u32FileLength, ready);
        break;
    case F_SR_NA_1:
        at += EncodeSectionReady(asdu + at, request->u16Nof, request->u8Nos, request->u32FileLength, ready);
        break;
    case F_LS_NA_1:
        // The qualifier combines the last-section mark with the ready flag.
        at += EncodeLastSection(asdu + at, request->u16Nof, request->u8Nos,
                                LastSectionQualifier(request->u8FileLast != 0, ready), request->u8FileChecksum);
        break;
    case F_SG_NA_1: {
        // The copy is capped at kMaxSegmentLength octets, whatever raw length the request holds.
        const u8 length = request->u8RawLength > kMaxSegmentLength ? kMaxSegmentLength : request->u8RawLength;
        at += EncodeSegment(asdu + at, request->u16Nof, request->u8Nos, request->au8Raw, length);
        break;
    }
    // Any other type goes out with its header and address only.
    default:
        break;
    }
    return Send(b, c, at, value);
}

i16 eServerBuildDirectory(SCLServerParameters *b, u16 c, const ServerEventGroup *group,
                          const ServerDecodedAsdu *request, u16 ca, i16 *value) {
    FrameArea &f = Frames(b, c);
    std::memset(f.au8TransmitFrame, 0, sizeof f.au8TransmitFrame);
    u8 *asdu = f.au8TransmitFrame + kalvor::kApciSize;
    // The empty directory: SQ = 1 and no entry after the address.
    const bool empty = request->u8FileReady != 0;
    // An empty answer announces 0 objects. Otherwise the group's count is used, and a count of 0
    // becomes 1.
    const u8 count = empty ? 0 : static_cast<u8>(group->u16Count ? group->u16Count : 1);
    std::size_t at = WriteHeader(b, asdu, group->u32Type, 1, count, group->u32Cause, group->u8Originator, ca,
                                 request->u32IOA);
    // The entry is taken from the request's file name, length, last mark and time tag.
    if (!empty)
        at += EncodeDirectoryEntry(asdu + at, request->u16Nof, request->u32FileLength, request->u8FileLast != 0,
                                   request->au8TimeTag);
    return Send(b, c, at, value);
}
