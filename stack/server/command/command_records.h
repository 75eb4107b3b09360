// What a point command's callbacks get: the address, value and command
// records built from a request, and the lookups the select, execute and
// cancel handlers and the timer task share. Threads: see command_handlers.h.
#pragma once

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"

struct SCLServerParameters;
struct ServerObject;

// The records of one callback, owned by the caller; the value points into
// au8Value, so the set must not be copied while a callback uses it.
struct ServerCommandRecords {
    PointAddress sAddress;
    PointValue sValue;
    CommandParams sParams;
    u8 au8Value[4];
};

// Fills the records for a command received on connection c: its address
// (the connection's port and IP, the request's common address, address and
// type), its value by type, quality 0, the time tag of 58..64 (with its
// present flag, and its invalid flag when IV is set or a field lies out of
// range; 45..51 get no time and neither flag), the originator, the
// qualifier (QU or QL) and the pulse duration that QU/QL 1 or 2 asks for.
void ServerBuildCommandRecords(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                               const ServerDecodedAsdu *psRequest, ServerCommandRecords *psRecords);
// The same with the port and IP given (a 16-octet text field): those of a
// pulse's connection as its command came, for the timer task, which never
// reads a link record the accept or connect task may be filling for the
// next client.
void ServerBuildCommandRecordsAt(SCLServerParameters *psSCLServerParameters, u16 u16PortNumber,
                                 const char *pi8IPAddress, const ServerDecodedAsdu *psRequest,
                                 ServerCommandRecords *psRecords);

// The qualifier field of a command: QU for single, double and step
// commands, QL for set points, 0 for bitstrings and anything else.
u8 ServerCommandQualifier(const ServerDecodedAsdu *psRequest);

// The point of the request's family (with or without time tag) at its
// address and common address, or null. Under the database mutex.
ServerObject *ServerFindCommandPoint(SCLServerParameters *psSCLServerParameters, const ServerDecodedAsdu *psRequest);

// A pulse command of this type, address and common address is scheduled or
// running. Under the database mutex.
bool ServerPulseActive(const SCLServerParameters *psSCLServerParameters, const ServerDecodedAsdu *psRequest);

// Pulse scheduling in two steps, under the database mutex: a slot of the
// pending ring is reserved before the positive confirmation is queued (a
// full ring refuses the command instead), then armed with its due tick once
// the confirmation is queued, or released when it could not be. The timer
// task moves nothing past an unarmed slot, so a termination never overtakes
// its confirmation. The reserved command keeps the connection's session, so
// its termination reaches that session only, and the connection's address
// for the termination's callback. Reserve (on the connection's link task)
// returns the slot, or -1 when every slot of the two tables holds a waiting
// command.
int ServerReservePulse(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                       const ServerDecodedAsdu *psRequest);
void ServerArmPulse(SCLServerParameters *psSCLServerParameters, int iSlot, u8 u8Qualifier);
void ServerReleasePulse(SCLServerParameters *psSCLServerParameters, int iSlot);
