// The file service's entry from the control-direction decoder, as it stands
// until files are served: a file request is answered as a station without
// file transfer answers it, with the cause-44 mirror of the request.
#include "server/command/command_handlers.h"

i16 eServerFileRequest(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return eServerRespondUnknownType(b, c, r, value);
}
