// The server's point database: one ServerObject per information object
// address, built by the configuration load in point-list order.
//
// Guarded by the block's database mutex while the engine runs (values,
// quality, time tags, select marks, due ticks); built and released only by
// life-cycle calls while no engine task runs.
#pragma once

#include "kalvor/kalvor_records.h"

namespace kalvor {
struct IecTypeInfo;
}

struct ServerObject {
    u32 u32TypeId;
    u32 u32IOA;                // 1..16777215
    u32 u32Group;              // interrogation cause: 20..36, 37..41, or 0
    u16 u16Quality;            // QualityFlags
    SETTime sTime;             // time of the last value
    u32 u32DataType;           // DataTypeCode
    u32 u32DataSize;           // 1, 2 or 4
    u8 *pu8Value;              // u32DataSize octets; null for commands
    u32 u32ControlModel;       // ControlModel
    u32 u32SBOTimeout;         // ms between select and execute
    u32 u32Selected;           // 1 while a select is in force
    u32 u32SelectTick;         // tick (ms) of that select
    // Session of u16SelectConnection that made the select (the count of its
    // event rings): a later session on the same connection is someone else.
    u32 u32SelectSession;
    u16 u16SelectConnection;   // connection that made it; the select ends with its session
    u16 u16CommonAddress;
    u8 u8KPA;                  // kind of parameter of 110..112, else 0
    // 1 while a callback of the select's own session runs on the point (its
    // select, execute or cancel): the select is in force meanwhile, whatever
    // its age, so nobody else takes the point.
    u8 u8SelectHeld;
    u32 u32CyclicPeriod;       // s, 0 = none
    u32 u32BackgroundPeriod;   // s, 0 = none
    u32 u32NextCyclicDue;      // tick (ms)
    u32 u32NextBackgroundDue;  // tick (ms)
    u8 u8TimeTagInvalid;       // IV of the last time tag (30..40)
    u16 u16ElapsedTime;        // ms, protection events 38..40
    // The database's store count at the application's last store into the
    // point: a counter reset taken before it leaves what was stored.
    u64 u64Stored;
    // The type's row of the type table, so an update looks up none.
    const kalvor::IecTypeInfo *psTypeInfo;
};

struct ServerPointDatabase {
    u16 u16PointCount;
    ServerObject *psServerObject;  // u16PointCount points
    // Backing of every point's value: 4 octets per point, one block, so a
    // database of many points costs one allocation.
    u8 *pu8ValueStore;
    // Finds a point by type, address and common address without walking the
    // list: open addressing, each slot the point's index + 1 (0 = empty).
    // Built at load and read-only afterwards, so lookups take no lock.
    u16 *pu16Index;
    u32 u32IndexMask;  // slots - 1 (a power of two)
    u64 u64Stores;     // the application's stores so far (never wraps)
};

// The most points a database holds: the count is 16-bit and every event
// ring holds the points and 100 more.
inline constexpr u32 kServerMaxPoints = 65535 - 100;

// Octets reserved for one value (the largest data type).
inline constexpr u32 kServerValueOctets = 4;

struct SCLServerParameters;

// Quality bits a point gets at load, by type and the initial-quality setting.
u16 ServerInitialQuality(u32 u32TypeId, u8 u8InitialQuality);

// Sets data type code, size and value buffer of every point.
i16 eServerAllocObjectValues(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);

// Builds the lookup of every point (type, address, common address are
// unique by the configuration check).
i16 eServerBuildPointIndex(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);

// The point with that type, information object address and common address,
// or null.
ServerObject *ServerFindPoint(const ServerPointDatabase *psDatabase, u32 u32TypeId, u32 u32IOA,
                              u16 u16CommonAddress);

// Releases the value store, the points and the database header.
void ServerFreePointDatabase(SCLServerParameters *psSCLServerParameters);
