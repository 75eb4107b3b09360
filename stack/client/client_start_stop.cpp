// Start and stop of the client engine: transport, link records, connect task,
// then the database tasks; stopped in reverse. A start that fails part-way
// takes down again what it had started, so no task outlives a failed start.
#include "client/link.h"
#include "client/link_access.h"
#include "client/transport_socket.h"

using namespace clink;

namespace {

// Releases what a dial-out start built; safe on a partial start.
void ReleaseDialOut(SCLClientParameters *b) {
    i16 ignored = 0;
    if (b->sClEthernet.psConnectionSocket) eClientPhyClose(b, &ignored);
    eClientPhyStopTask(b, &ignored);
    eClientDataLinkFree(b, &ignored);
    eClientPhyFree(b, &ignored);
}

}  // namespace

i16 eClientStart(KalvorObject *object, i16 *value) {
    SCLClientParameters *b = object->psSCLClientParameters;
    if (ListenMode(b)) {
        // Listen mode is built separately.
        *value = EV_NOT_SUPPORTED;
        return APP_ERROR_START_FAILED;
    }
    i16 code = eClientPhyInit(b, value);
    if (code == 0) code = eClientPhyOpen(b, value);
    if (code == 0) code = eClientDataLinkAlloc(b, value);
    if (code == 0) code = eClientPhyStartTask(b, value);
    if (code == 0) code = eClientDataBaseTaskStart(b, value);
    if (code == 0) code = eClientDataBaseUpdateCallbackTaskStart(b, value);
    if (code != 0) {
        i16 ignored = 0;
        eClientDataBaseUpdateCallbackTaskStop(b, &ignored);
        eClientDataBaseTaskStop(b, &ignored);
        ReleaseDialOut(b);
    }
    return code;
}

i16 eClientStop(KalvorObject *object, i16 *value) {
    SCLClientParameters *b = object->psSCLClientParameters;
    i16 code = eClientDataBaseUpdateCallbackTaskStop(b, value);
    if (code == 0) code = eClientDataBaseTaskStop(b, value);
    if (code != 0) return code;
    if (ListenMode(b)) return 0;
    code = eClientPhyClose(b, value);
    const i16 stop = eClientPhyStopTask(b, value);
    if (stop != 0) return stop;
    const i16 links = eClientDataLinkFree(b, value);
    if (links != 0 && code == 0) code = links;
    if (b->psClientDataLink) return links;  // a link task did not end
    const i16 phy = eClientPhyFree(b, value);
    return code != 0 ? code : phy;
}

void eClientFreeStartTables(SCLClientParameters *b) {
    if (b->psClientDataLink || b->psFrameBuffer || b->sClEthernet.psConnectionSocket) ReleaseDialOut(b);
}
