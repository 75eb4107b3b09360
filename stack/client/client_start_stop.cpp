// Start and stop of the client engine: transport, link records, the database
// tasks, then the connect (or accept) task; a stop ends the database tasks
// first, then the connections. A start that fails part-way takes down again
// what it had started, so no task outlives a failed start.
#include "client/link/link.h"
#include "client/link/link_access.h"
#include "client/link/listen.h"
#include "client/link/transport_socket.h"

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

// Releases what a listen-mode start built; safe on a partial start.
void ReleaseListen(SCLClientParameters *b) {
    i16 ignored = 0;
    if (b->sClEthernet.psConnectionSocket) eClientPhyServerClose(b, &ignored);
    eClientPhyServerStopTask(b, &ignored);
    eClientDataLinkFree(b, &ignored);
    eClientPhyServerFree(b, &ignored);
}

// Told apart by the listening record, not by the configuration copy, which
// a configuration free may already have released.
void Release(SCLClientParameters *b) {
    if (b->sClEthernet.psTCPServerSockParm) {
        ReleaseListen(b);
    } else {
        ReleaseDialOut(b);
    }
}

}  // namespace

i16 eClientStart(KalvorObject *object, i16 *value) {
    SCLClientParameters *b = object->psSCLClientParameters;
    const bool listen = ListenMode(b);
    i16 code = listen ? eClientPhyServerInit(b, value) : eClientPhyInit(b, value);
    if (code == 0) code = listen ? eClientPhyServerOpen(b, value) : eClientPhyOpen(b, value);
    if (code == 0) code = eClientDataLinkAlloc(b, value);
    if (code == 0) code = eClientDataBaseTaskStart(b, value);
    if (code == 0) code = eClientDataBaseUpdateCallbackTaskStart(b, value);
    // Connections last: a start that fails has made none, so no link came
    // up (nor down) and nothing was received before it was undone.
    if (code == 0) code = listen ? eClientPhyServerStartTask(b, value) : eClientPhyStartTask(b, value);
    if (code != 0) {
        i16 ignored = 0;
        eClientDataBaseUpdateCallbackTaskStop(b, &ignored);
        eClientDataBaseTaskStop(b, &ignored);
        Release(b);
    }
    return code;
}

// The links go down here with their reports to the status callback; what
// the callback answers to them is its own affair and fails nothing: only a
// task that does not end (or a resource that cannot be released) fails the
// stop, which leaves the object running.
i16 eClientStop(KalvorObject *object, i16 *value) {
    SCLClientParameters *b = object->psSCLClientParameters;
    i16 code = eClientDataBaseUpdateCallbackTaskStop(b, value);
    if (code == 0) code = eClientDataBaseTaskStop(b, value);
    if (code != 0) return code;
    const bool listen = ListenMode(b);
    code = listen ? eClientPhyServerClose(b, value) : eClientPhyClose(b, value);
    if (code == 0) code = listen ? eClientPhyServerStopTask(b, value) : eClientPhyStopTask(b, value);
    if (code == 0) code = eClientDataLinkFree(b, value);
    if (code != 0) return code;  // a task that did not end keeps what it uses
    return listen ? eClientPhyServerFree(b, value) : eClientPhyFree(b, value);
}

void eClientFreeStartTables(SCLClientParameters *b) {
    if (b->psClientDataLink || b->psFrameBuffer || b->sClEthernet.psConnectionSocket ||
        b->sClEthernet.psTCPServerSockParm)
        Release(b);
}
