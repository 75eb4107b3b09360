// Defaults for the engine operations that the link layer calls but that are
// built with other parts of the client engine (ASDU decoding, automatic
// requests, the client database). They are weak: the real definitions
// replace them as they are added.
#include "client/link.h"

__attribute__((weak)) i16 eClientDecodeAsdu(SCLClientParameters *, u16, i16 *) { return 0; }
__attribute__((weak)) i16 eClientDataBaseUpdateCallbackTaskStart(SCLClientParameters *, i16 *) { return 0; }
__attribute__((weak)) i16 eClientDataBaseUpdateCallbackTaskStop(SCLClientParameters *, i16 *) { return 0; }
