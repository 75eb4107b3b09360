// Select, execute and cancel of point commands, the reset of process and
// the parameters of measured values, as they stand until their handling
// through the application's callbacks is built: every request is answered
// as it is when the application installed no callback for it (an unknown
// address with cause 47, else a negative confirmation). Threads: see
// command_handlers.h.
#include <mutex>

#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/config/server_block.h"
#include "server/data/point_database.h"

namespace {

// A point of the request's family (with or without time tag) at its address
// and common address; for parameters also the kind of parameter.
bool PointExists(SCLServerParameters *b, const ServerDecodedAsdu *r, bool parameter) {
    const ServerPointDatabase *db = b->psPointDatabase;
    if (!db) return false;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (u32 i = 0; i < db->u16PointCount; ++i) {
        const ServerObject &p = db->psServerObject[i];
        if (p.u32IOA != r->u32IOA || p.u16CommonAddress != r->u16CommonAddress) continue;
        if (parameter ? (p.u32TypeId == r->u32TypeId && p.u8KPA == r->u8QosQpm)
                      : kalvor::IecSameFamily(p.u32TypeId, r->u32TypeId))
            return true;
    }
    return false;
}

i16 Refuse(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, bool parameter, ServerRequestHandler negative,
           i16 *value) {
    if (!PointExists(b, r, parameter)) return eServerRespondUnknownIoa(b, c, r, value);
    return negative(b, c, r, value);
}

}  // namespace

i16 eServerSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return Refuse(b, c, r, false, eServerRespondActConNegative, value);
}

i16 eServerOperate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return Refuse(b, c, r, false, eServerRespondActConNegative, value);
}

i16 eServerCancel(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return Refuse(b, c, r, false, eServerRespondDeactConNegative, value);
}

i16 eServerParameterMeasuredValue(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    return Refuse(b, c, r, true, eServerRespondActConNegative, value);
}

// A reset of pending information (2) is only confirmed; the general reset
// (1) is refused until the reset itself is carried out here.
i16 eServerResetProcess(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    if (r->u8Qrp == 2) return eServerRespondActCon(b, c, r, value);
    return eServerRespondActConNegative(b, c, r, value);
}
