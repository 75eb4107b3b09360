// Select, execute and cancel of point commands (single, double, step, set
// points, bitstrings) through the application's callbacks. Threads: see
// command_handlers.h. The select mark, select tick, the select's connection
// and pulse slots of a point are read and written under the database mutex,
// never across a callback.
//
// A select belongs to the session that made it (a connection from its
// STARTDT to its loss or STOPDT): an execute or a deactivation of the point
// from any other connection or session is refused and leaves the select as
// it is, nobody else can select the point while the select is in force, and
// the select ends with its session. A connection's redundant listener is no
// exception: each TCP connection is one connection, whichever listener took
// it.
//
// The select is claimed before its callback runs, in the same step as the
// check that nobody else holds it: two connections selecting one point at
// once cannot both pass the check, and the loser's callback never runs. While
// a callback of the owner runs on the point (select, execute, cancel) the
// mark is held: it does not run out, so no other connection takes it
// meanwhile. A select the callback refuses is given up, and with it a select
// the same session made earlier: the application's latest word on the point
// is no, so nothing of it may be executed.
#include <mutex>

#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/command/command_records.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/file/file_service.h"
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

// Who holds or claims a select: a connection in one of its sessions. Read
// on the connection's link task, where the session cannot change.
struct SelectOwner {
    u16 u16Connection;
    u32 u32Session;
};

SelectOwner OwnerOf(SCLServerParameters *b, u16 c) { return {c, ServerEventSession(b, c)}; }

// Under the database mutex.
bool OwnedBy(const ServerObject &p, const SelectOwner &o) {
    return p.u16SelectConnection == o.u16Connection && p.u32SelectSession == o.u32Session;
}
bool SelectedByAnother(const ServerObject &p, const SelectOwner &o) { return p.u32Selected == 1 && !OwnedBy(p, o); }

// Selected, and no more than the SBO time-out ago, or held by a callback of
// its owner. The select's stamp and this reading are both taken under the
// database mutex, so in order: the plain span holds for any age below the
// 49-day wrap.
bool SelectInForce(const ServerObject &p) {
    return p.u32Selected == 1 &&
           (p.u8SelectHeld != 0 || static_cast<u32>(Now() - p.u32SelectTick) <= p.u32SBOTimeout);
}

// Under the database mutex: the point is selected by o and held while its
// select callback runs.
void Claim(ServerObject *p, const SelectOwner &o) {
    p->u32Selected = 1;
    p->u16SelectConnection = o.u16Connection;
    p->u32SelectSession = o.u32Session;
    p->u8SelectHeld = 1;
}

// Ends a claim of o: kept as a select in force from now on, or given up
// (anyone else's select had run out, or the claim could not have been made;
// one o made earlier ends with the refusal).
void EndClaim(SCLServerParameters *b, ServerObject *p, const SelectOwner &o, bool keep) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    if (!OwnedBy(*p, o) || p->u8SelectHeld == 0) return;
    p->u8SelectHeld = 0;
    p->u32Selected = keep ? 1 : 0;
    if (keep) p->u32SelectTick = Now();
}

// Under the database mutex: holds o's own select while o's callback runs.
bool Hold(ServerObject *p, const SelectOwner &o) {
    if (p->u32Selected != 1 || !OwnedBy(*p, o)) return false;
    p->u8SelectHeld = 1;
    return true;
}

// Lets o's select go on as it was (held or not), or ends it. Never touches
// a select anyone else made.
void Release(SCLServerParameters *b, ServerObject *p, const SelectOwner &o, bool deselect) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    if (!OwnedBy(*p, o)) return;
    p->u8SelectHeld = 0;
    if (deselect) p->u32Selected = 0;
}

}  // namespace

i16 eServerSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorSelectCallback callback = b->sStackCreateParams.pfnSelectCallback;
    const SelectOwner owner = OwnerOf(b, c);
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (p->u32ControlModel != SELECT_BEFORE_OPERATE || !callback || ServerPulseActive(b, r) ||
            (SelectedByAnother(*p, owner) && SelectInForce(*p)))
            return eServerRespondActConNegative(b, c, r, value);
        Claim(p, owner);
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    i16 ignored = 0;
    if (callback(ObjectId(b), &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0) {
        EndClaim(b, p, owner, false);
        return eServerRespondActConNegative(b, c, r, value);
    }
    // The select counts once its confirmation is queued; its time-out runs
    // from then.
    const i16 code = eServerRespondActCon(b, c, r, value);
    EndClaim(b, p, owner, code == EC_NONE);
    return code;
}

i16 eServerOperate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorOperateCallback callback = b->sStackCreateParams.pfnOperateCallback;
    if (!callback) return eServerRespondActConNegative(b, c, r, value);
    const u8 qualifier = ServerCommandQualifier(r);
    const bool pulse = !Bitstring(r->u32TypeId) && (qualifier == SHORTPULSE || qualifier == LONGPULSE);
    const SelectOwner owner = OwnerOf(b, c);
    int slot = -1;
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (p->u32ControlModel == SELECT_BEFORE_OPERATE) {
            if (SelectedByAnother(*p, owner)) return eServerRespondActConNegative(b, c, r, value);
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
        if (p->u32ControlModel == SELECT_BEFORE_OPERATE) held = Hold(p, owner);
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    i16 ignored = 0;
    if (callback(ObjectId(b), &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0) {
        if (slot >= 0) {
            std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
            ServerReleasePulse(b, slot);
        }
        // Refused: the select stays, to run out from its own stamp.
        if (held) Release(b, p, owner, false);
        return eServerRespondActConNegative(b, c, r, value);
    }
    i16 code = eServerRespondActCon(b, c, r, value);
    if (slot >= 0) {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (code == EC_NONE) ServerArmPulse(b, slot, qualifier);
        else ServerReleasePulse(b, slot);
    }
    if (code == EC_NONE && !pulse && Settings(b, c).u8ActTermAfterExecute == 1) code = eServerRespondActTerm(b, c, r, value);
    Release(b, p, owner, code == EC_NONE);
    return code;
}

i16 eServerCancel(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    ServerObject *p = nullptr;
    if (Lookup(b, r, &p) == Found::None) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorCancelCallback callback = b->sStackCreateParams.pfnCancelCallback;
    if (!callback) return eServerRespondDeactConNegative(b, c, r, value);
    const SelectOwner owner = OwnerOf(b, c);
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (SelectedByAnother(*p, owner)) return eServerRespondDeactConNegative(b, c, r, value);
        held = Hold(p, owner);
    }
    ServerCommandRecords records;
    ServerBuildCommandRecords(b, c, r, &records);
    const u32 operation = SelectBit(r) ? OPERATION_SELECT : OPERATION_OPERATE;
    i16 ignored = 0;
    if (callback(ObjectId(b), operation, &records.sAddress, &records.sValue, &records.sParams, &ignored) != 0) {
        if (held) Release(b, p, owner, false);
        return eServerRespondDeactConNegative(b, c, r, value);
    }
    const i16 code = eServerRespondDeactCon(b, c, r, value);
    // A select the application agreed to withdraw is withdrawn here too: an
    // execute after it needs a new select.
    Release(b, p, owner, code == EC_NONE);
    return code;
}

void ServerEndSelects(SCLServerParameters *b, u16 c) {
    ServerPointDatabase *db = b->psPointDatabase;
    if (!db) return;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (u32 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &p = db->psServerObject[i];
        if (p.u32Selected && p.u16SelectConnection == c) {
            p.u32Selected = 0;
            p.u8SelectHeld = 0;
        }
    }
}

void ServerEndSession(SCLServerParameters *b, u16 c) {
    ServerEndSelects(b, c);
    ServerEndFileTransfers(b, c);
}
