// File transfer is not built yet: its ASDUs are accepted and left alone.
#include "client/decode_dispatch.h"

ClientFileDecodeResult eClientFileTransferDecode(SCLClientParameters *, u16, const kalvor::AsduHeader &, const u8 *,
                                                 std::size_t) {
    return ClientFileDecodeResult::Ignored;
}
