// The records a point command's callbacks get, the point lookup and the
// pulse slots. Threads: see command_handlers.h.
#include "server/command/command_records.h"

#include <cstring>

#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/link/link_hooks.h"
#include "server/data/point_database.h"
#include "server/link/link_access.h"

using namespace slink;

namespace {

// How a command type hands its value to the application.
struct CommandValue {
    u32 u32First;  // the type without time tag; the tagged twin is +13
    u32 u32DataType;
    u32 u32Size;
};

constexpr CommandValue kCommandValues[] = {
    {C_SC_NA_1, SINGLE_POINT_DATA, 1}, {C_DC_NA_1, DOUBLE_POINT_DATA, 1},
    {C_RC_NA_1, DOUBLE_POINT_DATA, 1}, {C_SE_NA_1, SIGNED_WORD_DATA, 2},
    {C_SE_NB_1, SIGNED_WORD_DATA, 2},     {C_SE_NC_1, FLOAT32_DATA, 4},
    {C_BO_NA_1, UNSIGNED_DWORD_DATA, 4},
};

constexpr u32 kTimeTagOffset = C_SC_TA_1 - C_SC_NA_1;

// The type without time tag of a command type, or 0.
u32 Untagged(u32 type) {
    if (type >= C_SC_NA_1 && type <= C_BO_NA_1) return type;
    if (type >= C_SC_TA_1 && type <= C_BO_TA_1) return type - kTimeTagOffset;
    return 0;
}

const CommandValue *ValueOf(u32 type) {
    const u32 untagged = Untagged(type);
    for (const CommandValue &v : kCommandValues)
        if (v.u32First == untagged) return &v;
    return nullptr;
}

bool SameCommand(const ServerDecodedAsdu &a, const ServerDecodedAsdu *r) {
    return a.u32TypeId == r->u32TypeId && a.u32IOA == r->u32IOA && a.u16CommonAddress == r->u16CommonAddress;
}

}  // namespace

u8 ServerCommandQualifier(const ServerDecodedAsdu *r) {
    switch (Untagged(r->u32TypeId)) {
        case C_SC_NA_1: return static_cast<u8>((r->u8Sco >> 2) & 0x1F);
        case C_DC_NA_1:
        case C_RC_NA_1: return static_cast<u8>((r->u8DcoRco >> 2) & 0x1F);
        case C_SE_NA_1:
        case C_SE_NB_1:
        case C_SE_NC_1: return static_cast<u8>(r->u8QosQpm & 0x7F);
        default: return 0;
    }
}

void ServerBuildCommandRecords(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *r, ServerCommandRecords *out) {
    PointAddress where{};
    ServerCallbackAddress(b, c, &where);
    ServerBuildCommandRecordsAt(b, where.u16PortNumber, where.ai8IPAddress, r, out);
}

void ServerBuildCommandRecordsAt(SCLServerParameters *b, u16 port, const char *ip, const ServerDecodedAsdu *r,
                                 ServerCommandRecords *out) {
    std::memset(out, 0, sizeof *out);
    out->sAddress.u16PortNumber = port;
    std::memcpy(out->sAddress.ai8IPAddress, ip, sizeof out->sAddress.ai8IPAddress);
    out->sAddress.ai8IPAddress[sizeof out->sAddress.ai8IPAddress - 1] = '\0';
    out->sAddress.u16CommonAddress = r->u16CommonAddress;
    out->sAddress.u32IOA = r->u32IOA;
    out->sAddress.u32TypeId = r->u32TypeId;
    out->sValue.pvValue = out->au8Value;
    if (const CommandValue *how = ValueOf(r->u32TypeId)) {
        out->sValue.u32DataType = how->u32DataType;
        out->sValue.u32DataSize = how->u32Size;
        switch (how->u32First) {
            case C_SC_NA_1: out->au8Value[0] = static_cast<u8>(r->u8Sco & 0x01); break;
            case C_DC_NA_1:
            case C_RC_NA_1: out->au8Value[0] = static_cast<u8>(r->u8DcoRco & 0x03); break;
            case C_SE_NA_1: std::memcpy(out->au8Value, &r->i16Nva, 2); break;
            case C_SE_NB_1: std::memcpy(out->au8Value, &r->i16Sva, 2); break;
            case C_SE_NC_1: std::memcpy(out->au8Value, &r->f32R32, 4); break;
            case C_BO_NA_1: std::memcpy(out->au8Value, &r->u32Bsi, 4); break;
            default: break;
        }
    }
    if (r->u32TypeId >= C_SC_TA_1 && r->u32TypeId <= C_BO_TA_1) {
        // The time came with the command; one the client marked invalid, or
        // that names no moment (minute 60, 30 February ...), is handed on
        // marked so. Whether to act on such a command is the callback's call.
        out->sValue.u32TimeTagPresent = 1;
        out->sValue.u8TimeTagInvalid = ServerDecodeCp56Time2a(r->au8TimeTag, &out->sValue.sTime) != 0 ? 1 : 0;
    }
    out->sParams.u8OriginatorAddress = r->u8Originator;
    const u8 qualifier = ServerCommandQualifier(r);
    out->sParams.u32Qualifier = qualifier;
    const ServerConfig &config = Config(b);
    if (qualifier == SHORTPULSE) out->sParams.u32PulseDuration = config.u16ShortPulseTime;
    else if (qualifier == LONGPULSE) out->sParams.u32PulseDuration = config.u16LongPulseTime;
}

ServerObject *ServerFindCommandPoint(SCLServerParameters *b, const ServerDecodedAsdu *r) {
    const u32 untagged = Untagged(r->u32TypeId);
    if (untagged == 0) return nullptr;
    // The configuration keeps type, address and common address unique; of
    // the two types of a family the one without time tag comes first in a
    // walk only when it was listed first, so both are looked up and the one
    // earlier in the database wins.
    ServerObject *plain = ServerFindPoint(b->psPointDatabase, untagged, r->u32IOA, r->u16CommonAddress);
    ServerObject *tagged = ServerFindPoint(b->psPointDatabase, untagged + kTimeTagOffset, r->u32IOA, r->u16CommonAddress);
    if (!plain) return tagged;
    if (!tagged) return plain;
    return plain < tagged ? plain : tagged;
}

bool ServerPulseActive(const SCLServerParameters *b, const ServerDecodedAsdu *r) {
    for (const ServerDeferredCommand &s : b->asActiveDeferred)
        if (s.u8Used && SameCommand(s.sCommand, r)) return true;
    for (u16 n = 0; n < b->u16PendingCount; ++n) {
        const ServerDeferredCommand &s = b->asPendingDeferred[(b->u16PendingHead + n) % kServerDeferredSlots];
        if (s.u8Used && SameCommand(s.sCommand, r)) return true;
    }
    return false;
}

int ServerReservePulse(SCLServerParameters *b, u16 c, const ServerDecodedAsdu *r) {
    u16 running = 0;
    for (const ServerDeferredCommand &s : b->asActiveDeferred) running = static_cast<u16>(running + (s.u8Used ? 1 : 0));
    // Whatever waits in the ring must find a free slot of the running table
    // when it moves, so the two together hold at most 20.
    if (running + b->u16PendingCount >= kServerDeferredSlots) return -1;
    const u16 slot = b->u16PendingTail;
    ServerDeferredCommand &s = b->asPendingDeferred[slot];
    std::memset(&s, 0, sizeof s);
    s.u8Used = 1;
    s.u8Armed = 0;
    s.u16ConnectionIndex = c;
    s.sCommand = *r;
    // The termination goes to the connection that asked, or nowhere.
    s.sCommand.u32Session = ServerEventSession(b, c);
    s.u32TypeId = r->u32TypeId;
    s.u32Ioa = r->u32IOA;
    s.u16CommonAddress = r->u16CommonAddress;
    PointAddress where{};
    ServerCallbackAddress(b, c, &where);
    s.u16CallbackPort = where.u16PortNumber;
    static_assert(sizeof s.ai8CallbackIPAddress == sizeof where.ai8IPAddress, "one address text");
    std::memcpy(s.ai8CallbackIPAddress, where.ai8IPAddress, sizeof s.ai8CallbackIPAddress);
    b->u16PendingTail = static_cast<u16>((slot + 1) % kServerDeferredSlots);
    ++b->u16PendingCount;
    return slot;
}

void ServerArmPulse(SCLServerParameters *b, int slot, u8 qualifier) {
    ServerDeferredCommand &s = b->asPendingDeferred[slot];
    const ServerConfig &config = Config(b);
    s.u32DueTick = Now() + (qualifier == LONGPULSE ? config.u16LongPulseTime : config.u16ShortPulseTime);
    s.u8Armed = 1;
    eServerTimerTaskWake(b, false);
}

void ServerReleasePulse(SCLServerParameters *b, int slot) {
    ServerDeferredCommand &s = b->asPendingDeferred[slot];
    s.u8Used = 0;
    s.u8Armed = 1;  // the move passes over it
    // Armed commands behind it may move now.
    eServerTimerTaskWake(b, false);
}
