// The point database's values: data type, size and value buffer of every
// point, the quality a point starts with, and the release of the database.
#include "server/data/point_database.h"

#include "protocol/iec_types.h"
#include "kalvor/tgt_core.h"
#include "server/config/config_check.h"
#include "server/config/server_block.h"

// Counters pass an initial quality of 0 or 1 through and turn anything higher into
// IEC_INVALID_FLAG, so 2 starts as invalid. M_ME_ND_1 always starts at 0. Command and unknown
// kinds start at 0.
u16 ServerInitialQuality(u32 u32TypeId, u8 u8InitialQuality) {
    switch (ServerPointKindOf(u32TypeId)) {
    case ServerPointKind::Counter:
        // A counter reading has no NT bit: a not-topical start reads as invalid.
        return u8InitialQuality <= 1 ? u8InitialQuality : static_cast<u16>(IEC_INVALID_FLAG);
    case ServerPointKind::Monitor:
    case ServerPointKind::Protection:
        // Normalised values without quality descriptor carry no quality.
        return u32TypeId == M_ME_ND_1 ? 0 : u8InitialQuality;
    default:
        return 0;
    }
}

// Gives every point its type info, data type and size, and a slice of one shared value block. An
// empty database allocates nothing, and ServerFindPoint then finds no point.
i16 eServerAllocObjectValues(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue) {
    ServerPointDatabase *db = psSCLServerParameters->psPointDatabase;
    if (!db || db->u16PointCount == 0) return EC_NONE;
    TgtErrorRecord error{};
    // Point i's value starts at i * kServerValueOctets in this single block.
    db->pu8ValueStore = static_cast<u8 *>(TgtAllocMem(db->u16PointCount, kServerValueOctets, &error));
    if (!db->pu8ValueStore) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    for (u16 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &point = db->psServerObject[i];
        const ServerPointKind kind = ServerPointKindOf(point.u32TypeId);
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(point.u32TypeId);
        // Stops at the first point with an unusable type. The block stays allocated and the
        // earlier points keep their settings; ServerFreePointDatabase releases the block.
        if (kind == ServerPointKind::None || !info || info->u8DataType == 0) {
            *pi16ErrorValue = APP_ERRORVALUE_INVALID_TYPEID;
            return APP_ERROR_CHECKALLOCLOGICNODE;
        }
        point.psTypeInfo = info;
        point.u32DataType = info->u8DataType;
        point.u32DataSize = info->u8DataSize;
        // Commands keep no value: the command carries it.
        point.pu8Value = kind == ServerPointKind::Command ? nullptr : db->pu8ValueStore + i * kServerValueOctets;
        point.u16ElapsedTime = 0;
    }
    return EC_NONE;
}

namespace {

u32 PointHash(u32 type, u32 ioa, u16 ca) {
    // The three fields are shifted and XORed into one key. Distinct points may share a key, but
    // lookup compares every field.
    const u64 key = (static_cast<u64>(type) << 48) ^ (static_cast<u64>(ca) << 24) ^ ioa;
    // Keeps the high 32 bits of the 64-bit product. The caller masks them down to a slot.
    return static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

i16 eServerBuildPointIndex(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue) {
    ServerPointDatabase *db = psSCLServerParameters->psPointDatabase;
    if (!db || db->u16PointCount == 0) return EC_NONE;
    // At most half full, so a search ends after a few slots.
    u32 slots = 16;
    while (slots < 2u * db->u16PointCount) slots <<= 1;
    TgtErrorRecord error{};
    // The probes treat a slot holding 0 as empty.
    db->pu16Index = static_cast<u16 *>(TgtAllocMem(slots, sizeof(u16), &error));
    if (!db->pu16Index) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    // The slot count is a power of two, so masking replaces a modulo. For 20 points, 16 doubles to
    // 32, then to 64, giving mask 63.
    db->u32IndexMask = slots - 1;
    for (u16 i = 0; i < db->u16PointCount; ++i) {
        const ServerObject &p = db->psServerObject[i];
        u32 slot = PointHash(p.u32TypeId, p.u32IOA, p.u16CommonAddress) & db->u32IndexMask;
        while (db->pu16Index[slot] != 0) slot = (slot + 1) & db->u32IndexMask;
        // Stores index plus 1, so 0 can mark an empty slot.
        db->pu16Index[slot] = static_cast<u16>(i + 1);
    }
    return EC_NONE;
}

ServerObject *ServerFindPoint(const ServerPointDatabase *db, u32 type, u32 ioa, u16 ca) {
    if (!db || !db->pu16Index) return nullptr;
    u32 slot = PointHash(type, ioa, ca) & db->u32IndexMask;
    for (;;) {
        const u16 entry = db->pu16Index[slot];
        // The table is at most half full, so an empty slot exists and each miss ends here.
        if (entry == 0) return nullptr;
        ServerObject &p = db->psServerObject[entry - 1];
        if (p.u32TypeId == type && p.u32IOA == ioa && p.u16CommonAddress == ca) return &p;
        // Linear probing wraps from the last slot to slot 0, matching the insertion in
        // eServerBuildPointIndex.
        slot = (slot + 1) & db->u32IndexMask;
    }
}

void ServerFreePointDatabase(SCLServerParameters *psSCLServerParameters) {
    ServerPointDatabase *db = psSCLServerParameters->psPointDatabase;
    if (!db) return;
    if (db->pu16Index) TgtFreeMem(db->pu16Index, nullptr);
    if (db->pu8ValueStore) TgtFreeMem(db->pu8ValueStore, nullptr);
    if (db->psServerObject) TgtFreeMem(db->psServerObject, nullptr);
    TgtFreeMem(db, nullptr);
    // Cleared so that a second call returns at once.
    psSCLServerParameters->psPointDatabase = nullptr;
}
