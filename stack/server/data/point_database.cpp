// The point database's values: data type, size and value buffer of every
// point, the quality a point starts with, and the release of the database.
#include "server/data/point_database.h"

#include "protocol/iec_types.h"
#include "kalvor/tgt_core.h"
#include "server/config/config_check.h"
#include "server/config/server_block.h"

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

i16 eServerAllocObjectValues(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue) {
    ServerPointDatabase *db = psSCLServerParameters->psPointDatabase;
    if (!db || db->u16PointCount == 0) return EC_NONE;
    TgtErrorRecord error{};
    db->pu8ValueStore = static_cast<u8 *>(TgtAllocMem(db->u16PointCount, kServerValueOctets, &error));
    if (!db->pu8ValueStore) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    for (u16 i = 0; i < db->u16PointCount; ++i) {
        ServerObject &point = db->psServerObject[i];
        const ServerPointKind kind = ServerPointKindOf(point.u32TypeId);
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(point.u32TypeId);
        if (kind == ServerPointKind::None || !info || info->u8DataType == 0) {
            *pi16ErrorValue = APP_ERRORVALUE_INVALID_TYPEID;
            return APP_ERROR_CHECKALLOCLOGICNODE;
        }
        point.u32DataType = info->u8DataType;
        point.u32DataSize = info->u8DataSize;
        // Commands keep no value: the command carries it.
        point.pu8Value = kind == ServerPointKind::Command ? nullptr : db->pu8ValueStore + i * kServerValueOctets;
        point.u16ElapsedTime = 0;
    }
    return EC_NONE;
}

void ServerFreePointDatabase(SCLServerParameters *psSCLServerParameters) {
    ServerPointDatabase *db = psSCLServerParameters->psPointDatabase;
    if (!db) return;
    if (db->pu8ValueStore) TgtFreeMem(db->pu8ValueStore, nullptr);
    if (db->psServerObject) TgtFreeMem(db->psServerObject, nullptr);
    TgtFreeMem(db, nullptr);
    psSCLServerParameters->psPointDatabase = nullptr;
}
