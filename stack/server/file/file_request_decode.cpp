// Until the control-direction decoder exists: the two file commands read
// from the received APDU and handed to the file transfer; everything else
// is taken without an answer. Threads: the connection's link task.
#include "protocol/asdu_header.h"
#include "protocol/server_file_codec.h"
#include "server/file/file_service.h"
#include "server/link/link_access.h"
#include "server/link/transport.h"

using namespace slink;

// Reads a file command from connection c's last received frame into request, and returns EC_NONE
// without any answer when the frame is not one.
i16 eServerFileDecodeRequest(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (!b->psServerConfig || !b->psFrameBuffer || c >= ConnectionCount(b)) return EC_NONE;
    const ServerConfig &config = Config(b);
    const FrameArea &f = Frames(b, c);
    // A frame shorter than the APCI carries no ASDU to read.
    if (f.u16ReceivedLength < kalvor::kApciSize) return EC_NONE;
    const u8 *asdu = f.au8ReceiveFrame + kalvor::kApciSize;
    const std::size_t length = f.u16ReceivedLength - kalvor::kApciSize;
    kalvor::AsduHeader h{};
    // The cause field's width comes from the configuration, so the header length varies with it.
    if (!kalvor::AsduDecodeHeader(asdu, length, config.u32COTSize, &h)) return EC_NONE;
    if (h.u32TypeId != F_SC_NA_1 && h.u32TypeId != F_AF_NA_1) return EC_NONE;
    if (!config.u8FileTransferEnable) return EC_NONE;
    bool known = false;
    // At most five configured common addresses are compared, whatever count the configuration
    // gives.
    for (u8 i = 0; i < config.u8CommonAddressCount && i < 5; ++i) known |= config.au16CommonAddress[i] == h.u16CA;
    if (!known) return EC_NONE;
    kalvor::file::FileCommandObject o{};
    // The file object starts right after the header the decoder measured.
    if (!kalvor::file::DecodeFileCommand(asdu + h.u8HeaderSize, length - h.u8HeaderSize, &o)) return EC_NONE;
    request->u32TypeId = h.u32TypeId;
    request->u8Vsq = asdu[1];
    // Only the cause's first octet is kept; the originator comes from the decoded header.
    request->u32Cot = asdu[2];
    request->u8Originator = h.u8Originator;
    request->u16CommonAddress = h.u16CA;
    request->u32IOA = o.u32IOA;
    request->u16Nof = o.u16FileName;
    request->u8Nos = o.u8SectionName;
    // One qualifier field is filled, chosen by the type.
    if (h.u32TypeId == F_SC_NA_1) request->u32Scq = o.u8Qualifier;
    else request->u8Afq = o.u8Qualifier;
    return eServerFileRequest(b, c, request, value);
}
