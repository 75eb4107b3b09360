// The decode dispatch's door to the file transfer: each file-transfer ASDU
// goes to its receive handler on the connection's link task.
#include "client/data/decode_dispatch.h"
#include "client/file/file_transfer.h"

using kalvor::AsduHeader;

// Dispatches one file-transfer ASDU to its receive handler by type. The four transfer types and
// F_SC_NA_1 count as Handled whatever their handler made of them, while a directory counts only
// when it was passed on.
ClientFileDecodeResult eClientFileTransferDecode(SCLClientParameters *b, u16 c, const AsduHeader &h,
                                                 const u8 *objects, std::size_t length) {
    // Without a block or its file-transfer records no handler can run, so the ASDU is reported
    // Ignored.
    if (!b || !b->psFileTransfer) return ClientFileDecodeResult::Ignored;
    switch (h.u32TypeId) {
    case F_FR_NA_1: ClientFileReadyReceived(b, c, h, objects, length); break;
    case F_SR_NA_1: ClientSectionReadyReceived(b, c, h, objects, length); break;
    case F_SG_NA_1: ClientSegmentReceived(b, c, h, objects, length); break;
    case F_LS_NA_1: ClientLastSectionReceived(b, c, h, objects, length); break;
    case F_SC_NA_1: ClientFileCallAnswered(b, c, h, objects, length); break;
    // A malformed directory, or one that came as a refusal, is reported Ignored.
    case F_DR_TA_1:
        return ClientFileDirectoryReceived(b, c, h, objects, length) ? ClientFileDecodeResult::Handled
                                                                      : ClientFileDecodeResult::Ignored;
    default: return ClientFileDecodeResult::Ignored;
    }
    return ClientFileDecodeResult::Handled;
}
