// Select, execute and cancel of point commands (single, double, step, set
// points, bitstrings) through the application's callbacks. Threads: see
// command_handlers.h. The select mark, select tick, the select's connection
// and pulse slots of a point are read and written under the database mutex,
// never across a callback.
//
// A select belongs to the connection that made it: an execute or a
// deactivation of the point from any other connection is refused and leaves
// the select as it is, another connection cannot select the point while the
// select is in force, and the select ends when its connection is lost. A
// connection's redundant listener is no exception: each TCP connection is
// one connection, whichever listener took it.
#include <mutex>

#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/command/command_records.h"
#include "server/config/server_block.h"
#include "server/data/point_database.h"
#include "server/link/link_access.h"

using namespace slink;

namespace {

u16 ObjectId(const SCLServerParameters *b) { return b->sStackCreateParams.u16ObjectId; }

bool Bitstring(u32 type) { return type == C_BO_NA_1 || type == C_BO_TA_1; }

// The S/E bit of the request's qualifier (bitstrings have none).
bool SelectBit(const ServerDecodedAsdu *r) {
    switch (r->u32TypeId) {
        case C_SC_NA_1:
        case C_SC_TA_1: return (r->u8Sco & 0x80) != 0;
        case C_DC_NA_1:
        case C_DC_TA_1:
        case C_RC_NA_1:
        case C_RC_TA_1: return (r->u8DcoRco & 0x80) != 0;
        case C_BO_NA_1:
        case C_BO_TA_1: return false;
        default: return (r->u8QosQpm & 0x80) != 0;
    }
}

enum class Found { None, Point };

Found Lookup(SCLServerParameters *b, const ServerDecodedAsdu *r, ServerObject **point) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    *point = ServerFindCommandPoint(b, r);
    return *point ? Found::Point : Found::None;
}

// Under the database mutex.
bool SelectedByAnother(const ServerObject &p, u16 c) { return p.u32Selected == 1 && p.u16SelectConnection != c; }

// Selected, and no more than the SBO time-out ago. The select's stamp and
// this reading are both taken under the database mutex, so in order: the
// plain span holds for any age below the 49-day wrap.
bool SelectInForce(const ServerObject &p) {
    return p.u32Selected == 1 && static_cast<u32>(Now() - p.u32SelectTick) <= p.u32SBOTimeout;
}

// Ends the connection's own select of the point, never another's made
// while the callback ran.
void Deselect(SCLServerParameters *b, ServerObject *p, u16 c) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    if (p->u16SelectConnection == c) p->u32Selected = 0;
}

}  // namespace

i16 eServerSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorSelectCallback callback = b->sStackCreateParams.pfnSelectCallback;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (p->u32ControlModel != SELECT_BEFORE_OPERATE || !callback || ServerPulseActive(b, r) ||
            (SelectedByAnother(*p, c) && SelectInForce(*p)))
            return eServerRespondActConNegative(b, c, r, value);
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    i16 ignored = 0;
    if (callback(ObjectId(b), &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0)
        return eServerRespondActConNegative(b, c, r, value);
    const i16 code = eServerRespondActCon(b, c, r, value);
    if (code != EC_NONE) return code;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    p->u32Selected = 1;
    p->u32SelectTick = Now();
    p->u16SelectConnection = c;
    return EC_NONE;
}

i16 eServerOperate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorOperateCallback callback = b->sStackCreateParams.pfnOperateCallback;
    if (!callback) return eServerRespondActConNegative(b, c, r, value);
    const u8 qualifier = ServerCommandQualifier(r);
    const bool pulse = !Bitstring(r->u32TypeId) && (qualifier == SHORTPULSE || qualifier == LONGPULSE);
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (p->u32ControlModel == SELECT_BEFORE_OPERATE) {
            if (SelectedByAnother(*p, c)) return eServerRespondActConNegative(b, c, r, value);
            if (!SelectInForce(*p)) {
                p->u32Selected = 0;
                return eServerRespondActConNegative(b, c, r, value);
            }
        }
        if (ServerPulseActive(b, r)) return eServerRespondActConNegative(b, c, r, value);
        // A pulse is taken only when it can be ended: its slot is held
        // before the application acts on it.
        if (pulse) {
            slot = ServerReservePulse(b, c, r);
            if (slot < 0) return eServerRespondActConNegative(b, c, r, value);
        }
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    i16 ignored = 0;
    if (callback(ObjectId(b), &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0) {
        if (slot >= 0) {
            std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
            ServerReleasePulse(b, slot);
        }
        return eServerRespondActConNegative(b, c, r, value);
    }
    i16 code = eServerRespondActCon(b, c, r, value);
    if (slot >= 0) {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (code == EC_NONE) ServerArmPulse(b, slot, qualifier);
        else ServerReleasePulse(b, slot);
    }
    if (code != EC_NONE) return code;
    if (!pulse && Settings(b, c).u8ActTermAfterExecute == 1) {
        code = eServerRespondActTerm(b, c, r, value);
        if (code != EC_NONE) return code;
    }
    Deselect(b, p, c);
    return EC_NONE;
}

i16 eServerCancel(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorCancelCallback callback = b->sStackCreateParams.pfnCancelCallback;
    if (!callback) return eServerRespondDeactConNegative(b, c, r, value);
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (SelectedByAnother(*p, c)) return eServerRespondDeactConNegative(b, c, r, value);
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    const u32 operation = SelectBit(r) ? OPERATION_SELECT : OPERATION_OPERATE;
    i16 ignored = 0;
    if (callback(ObjectId(b), operation, &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0)
        return eServerRespondDeactConNegative(b, c, r, value);
    const i16 code = eServerRespondDeactCon(b, c, r, value);
    if (code != EC_NONE) return code;
    // A select the application agreed to withdraw is withdrawn here too: an
    // execute after it needs a new select.
    Deselect(b, p, c);
    return EC_NONE;
}

void ServerEndSelects(SCLServerParameters *b, u16 c) {
    ServerPointDatabase *db = b->psPointDatabase;
    if (!db) return;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (u32 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &p = db->psServerObject[i];
        if (p.u32Selected && p.u16SelectConnection == c) p.u32Selected = 0;
    }
}
