// The transmit scheduler: one ASDU per transmit cycle, ring 0 (answers)
// before ring 1 (data), like events grouped, time-tagged types mapped by
// cause, each group handed to its builder. Threads: see transmit.h.
#include "server/data/transmit.h"

#include "protocol/iec_types.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"

using namespace slink;

i16 eServerSendQueuedEvents(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    if (!b->psServerDataLink || u16Connection >= ConnectionCount(b)) return EC_NONE;
    const ServerKalvorDataLink &l = Link(b, u16Connection);
    if (!l.u8DataTransferStarted.load() || l.i16SendCredit <= 0) return EC_NONE;
    // Answers first: ring 1 goes only while ring 0 is empty.
    const u8 ring = ServerEventCount(b, u16Connection, SERVER_RING_RESPONSES) ? SERVER_RING_RESPONSES : SERVER_RING_DATA;
    return eServerSendFromRing(b, u16Connection, ring, pi16ErrorValue);
}

i16 eServerSendFromRing(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                        i16 *pi16ErrorValue) {
    // One group per cycle, built on this task's stack.
    ServerEventGroup group;
    const i16 code = eServerBuildEventGroup(psSCLServerParameters, u16Connection, u8Ring, &group, pi16ErrorValue);
    if (code != EC_NONE || group.u16Count == 0) return code;
    // Something left: the idle period starts again.
    Link(psSCLServerParameters, u16Connection).u8IdleHold = 0;
    return EC_NONE;
}

i16 eServerBuildEventGroup(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                           ServerEventGroup *psGroup, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    ServerKalvorDataLink &l = Link(b, u16Connection);
    // Each entry taken keeps the V(S) of the frame that carries it, so a
    // lost connection can put back what the client did not acknowledge.
    i16 code = eServerEventTakeGroup(b, u16Connection, u8Ring, l.u16SendSequenceNo, psGroup, pi16ErrorValue);
    if (code != EC_NONE || psGroup->u16Count == 0) return code;
    l.u8MaxObjects = psGroup->u32Kind == SERVER_EVENT_POINT ? kalvor::IecMaxObjectsPerAsdu(psGroup->u32Type) : 1;
    eServerMapUntaggedType(psGroup);
    return eServerDispatchAsdu(b, u16Connection, u8Ring, psGroup, pi16ErrorValue);
}

void eServerMapUntaggedType(ServerEventGroup *psGroup) {
    if (psGroup->u32Kind != SERVER_EVENT_POINT) return;
    if (psGroup->u32Cause == COT_PERIODIC || psGroup->u32Cause == COT_SPONTANEOUS) return;
    if (psGroup->u32Type < M_SP_TB_1 || psGroup->u32Type > M_IT_TB_1) return;
    psGroup->u32Type = kalvor::IecTypeLookup(psGroup->u32Type)->u8Untagged;
}

i16 eServerDispatchAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u8 u8Ring,
                        ServerEventGroup *psGroup, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    const u16 c = u16Connection;
    if (psGroup->u32Kind == SERVER_EVENT_POINT) return eServerBuildMonitorAsdu(b, c, u8Ring, psGroup, pi16ErrorValue);
    if (psGroup->u32Kind != SERVER_EVENT_ASDU) return EC_NONE;
    const ServerDecodedAsdu *request = &psGroup->sAsdu;
    const u16 ca = psGroup->u16CommonAddress;
    switch (psGroup->u32Cause) {
        case COT_REQUEST:
            return eServerBuildDirectory(b, c, psGroup, request, ca, pi16ErrorValue);
        case COT_FILE_TRANSFER:
            return eServerBuildFileAsdu(b, c, request, ca, pi16ErrorValue);
        case COT_ACTIVATION_CON:
        case COT_DEACTIVATION_CON:
        case COT_ACTIVATION_TERM:
        case COT_UNKNOWN_TYPE:
        case COT_UNKNOWN_CAUSE:
        case COT_UNKNOWN_COMMON_ADDRESS:
        case COT_UNKNOWN_OBJECT_ADDRESS:
            return eServerBuildMirrorAsdu(b, c, static_cast<u8>(psGroup->u32Cause), request, ca, pi16ErrorValue);
        default:
            // No builder takes it: consumed without a frame.
            return EC_NONE;
    }
}
