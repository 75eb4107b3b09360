// The client point database: the point list built at load, compared with
// every received object and reported through the update callback, marked
// invalid when a connection is lost, and read by the API's back-ends.
//
// Threads and locks: the update task is the only writer of the point list
// (values, quality, time, cause). API threads read it through
// ClientDatabaseReadPoint; a read of a connection reported lost, or whose
// loss's marks the update queue still owes (ClientUpdateQueueOwesEvent),
// adds the loss's bits itself (ClientDatabaseLossBits). Each client object has one database lock, taken
// to compare-and-store or to copy one point and never held across a
// callback. The configured fields of a point (address, type, data type and
// size, control model) do not change from load to free and need no lock.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "client/config/engine_block.h"
#include "protocol/update_record.h"

struct ClientUpdateRun;

// True when an object received with this type updates a point configured
// with that type: the same family of the type table (M_SP_TB_1 updates an
// M_SP_NA_1 point and vice versa), for received monitor and parameter types
// only.
bool ClientDatabaseTypeMatches(u32 u32ReceivedType, u32 u32ConfiguredType);

// Finds the first point of the list, in list order, that a received record
// updates: same common address, port, server address text, matching type,
// address and, for parameters, kind of parameter. Built once per run of the
// update task (the point list does not change while the engine runs).
class ClientPointIndex {
public:
    // False, the index left empty, when there was no memory for it: the
    // task then searches the list itself (ClientDatabaseFindMatch).
    bool Build(const ClientObjectList *psList);
    void Clear();
    // Index of the point, or -1.
    long Find(const ClientObjectList *psList, const kalvor::ClientUpdateRecord &record) const;

private:
    std::unordered_map<u64, u32> first_;  // key -> first point with the key
    std::vector<u32> next_;               // point -> next point with the same key
};

// The same search without an index (linear, list order).
long ClientDatabaseFindMatch(const ClientObjectList *psList, const kalvor::ClientUpdateRecord &record);

// Handles one received object: in auto-generate mode reports it as it came;
// with a point list compares it with its point, stores what changed and
// reports the point when it changed. `psIndex` may be null. On the update
// task (`psRun` its run) the report is a callback a stop may let the task
// go from: false then, and nothing of the object may be touched any more.
bool ClientDatabaseCompareAndNotify(SCLClientParameters *psSCLClientParameters,
                                    const kalvor::ClientUpdateRecord *psRecord, u16 u16Connection,
                                    const ClientPointIndex *psIndex = nullptr, ClientUpdateRun *psRun = nullptr);

// The quality bits a connection's loss sets on a point configured with
// this type: IV and NT on monitor and parameter points (integrated totals
// IV only), none on the others.
u16 ClientDatabaseLossBits(u32 u32TypeId);

// Handles a lost connection: every configured monitor and parameter point of
// that server gets its loss bits (ClientDatabaseLossBits) and is reported
// when a bit was newly set; a point already marked is not reported again.
// False when a stop of the update task cut it short (points are left) or
// let the task go from a report (as above).
bool ClientDatabaseMarkConnectionInvalid(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                         ClientUpdateRun *psRun = nullptr);

// Exact lookup for the request back-ends: the first point whose common
// address, port, server address text, configured type and address equal the
// request's. -1 when there is none (or no point list).
long ClientDatabaseFindPoint(const SCLClientParameters *psSCLClientParameters, const PointAddress *psAddress);

// One point as it stands, copied under the database lock.
struct ClientPointSnapshot {
    u32 u32TypeId;          // configured
    u32 u32IOA;
    u16 u16CA;
    u16 u16ServerPort;
    char ai8ServerIPAddress[16];
    u8 u8KPA;
    u16 u16Quality;
    SETTime sTime;
    u32 u32DataType;
    u32 u32DataSize;
    u32 u32LastCOT;
    u32 u32TimeTagPresent;
    u8 u8TimeTagInvalid;
    u16 u16ElapsedTime;
    u32 u32ControlModel;
    u8 au8Value[4];         // u32DataSize octets are valid
};

// Copies point `lIndex` of the list; false when there is no such point.
bool ClientDatabaseReadPoint(SCLClientParameters *psSCLClientParameters, long lIndex,
                             ClientPointSnapshot *psSnapshot);
