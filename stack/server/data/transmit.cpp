// The transmit scheduler: one ASDU per transmit cycle, ring 0 (answers)
// before ring 1 (data), each ring's long answers in their place among its
// entries, like events grouped, time-tagged types mapped by cause, each
// group handed to its builder. Threads: see transmit.h.
#include "server/data/transmit.h"

#include "protocol/iec_types.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/transport.h"

using namespace slink;

i16 eServerSendQueuedEvents(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    const u16 c = u16Connection;
    if (!b->psServerDataLink || c >= ConnectionCount(b)) return EC_NONE;
    const ServerKalvorDataLink &l = Link(b, c);
    // A cycle sends what the window lets go, each ASDU as the next cycle
    // would have sent it, and writes them to the socket together: one
    // system call for many frames. The link task looks at what the client
    // sent between cycles.
    ServerSendBatchBegin(b, c);
    i16 code = EC_NONE;
    for (u16 sent = 0; sent < kServerBatchFrames && code == EC_NONE;) {
        if (!l.u8DataTransferStarted.load() || l.i16SendCredit <= 0) break;
        u16 taken = 0;
        const u16 room = static_cast<u16>(kServerBatchFrames - sent);
        code = eServerSendFromRing(b, c, l.i16SendCredit < room ? static_cast<u16>(l.i16SendCredit) : room, &taken,
                                   pi16ErrorValue);
        if (taken == 0) break;
        sent = static_cast<u16>(sent + taken);
    }
    i16 flushValue = 0;
    const i16 flushed = ServerSendBatchFlush(b, c, &flushValue);
    if (code == EC_NONE && flushed != EC_NONE) {
        code = flushed;
        *pi16ErrorValue = flushValue;
    }
    return code;
}

i16 eServerSendFromRing(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16MaxGroups,
                        u16 *pu16Taken, i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    ServerKalvorDataLink &l = Link(b, u16Connection);
    // Each entry taken keeps the V(S) of the frame that carries it, so a
    // lost connection can put back what the client did not acknowledge.
    // After a STOPDT act or a general reset the rings offer only answers
    // (ServerEventAnswersOnly): the monitor data wait for the next session.
    i16 code = eServerEventTakeGroups(b, u16Connection, l.u16SendSequenceNo, l.psTransmitGroups, u16MaxGroups,
                                      pu16Taken, pi16ErrorValue);
    for (u16 i = 0; i < *pu16Taken && code == EC_NONE; ++i)
        code = eServerBuildEventGroup(b, u16Connection, &l.psTransmitGroups[i], pi16ErrorValue);
    // Something left: the idle period starts again.
    if (*pu16Taken) l.u8IdleHold = 0;
    return code;
}

i16 eServerBuildEventGroup(SCLServerParameters *psSCLServerParameters, u16 u16Connection, ServerEventGroup *psGroup,
                           i16 *pi16ErrorValue) {
    ServerKalvorDataLink &l = Link(psSCLServerParameters, u16Connection);
    l.u8MaxObjects = psGroup->u32Kind == SERVER_EVENT_POINT ? kalvor::IecMaxObjectsPerAsdu(psGroup->u32Type) : 1;
    eServerMapUntaggedType(psGroup);
    return eServerDispatchAsdu(psSCLServerParameters, u16Connection, psGroup->u8Ring, psGroup, pi16ErrorValue);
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
