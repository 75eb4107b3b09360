// The control direction of the server: the decoder of received requests
// (eServerDecodeAsdu, link/link_hooks.h), the handlers it dispatches to, the
// responders that queue their answers, and the mirror builder that turns a
// queued answer into its frame.
//
// Threads: everything here runs on the link task of the connection that
// received the request (the mirror builder inside that task's transmit
// cycle). Application callbacks are called on that task with no lock held;
// points are read and written under the block's database mutex, answers
// queued through the connection's rings (event_ring.h). Every function
// returns an i16 code (0 = its answers were queued) and writes the error
// value through its last argument on failure.
#pragma once

#include "kalvor/kalvor_records.h"
#include "protocol/decode_control.h"
#include "server/command/decoded_asdu.h"

struct SCLServerParameters;

// A handler of one kind of request.
using ServerRequestHandler = i16 (*)(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);

// The decoded request as the handlers keep it, and back for its mirror.
void ServerFromControlAsdu(const kalvor::ControlAsdu &sRequest, ServerDecodedAsdu *psDecoded);
void ServerToControlAsdu(const ServerDecodedAsdu &sDecoded, kalvor::ControlAsdu *psRequest);

// Short float from its four octets (first octet in the low byte): the
// IEEE 754 value exactly, for every bit pattern. Always 0.
i16 ServerDecodeR32(u32 u32Octets, float *pf32Value, i16 *pi16ErrorValue);

// CP56Time2a octets into a time (the day of week mapped to the SETTime
// count; microseconds and the summer flag left as they were). Returns the
// CP56_* flags of the time (0 = a valid time).
u8 ServerDecodeCp56Time2a(const u8 *pu8TimeTag, SETTime *psTime);

// The connection's port and IP text for a callback's PointAddress: the
// listener that accepted (listen mode) or the configured client (dial-out).
void ServerCallbackAddress(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                           PointAddress *psPointAddress);

// Responders: each queues a copy of the request with its cause (and sets the
// positive flag where it says), once per configured common address when the
// request went to 65535 where the table says so ("each"); stops at the first
// queueing that fails and returns its code.
i16 eServerRespondActCon(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);          // 7, positive, each
i16 eServerRespondActConNegative(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);  // 7, negative, each
i16 eServerRespondDeactCon(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);        // 9, positive, each
i16 eServerRespondDeactConNegative(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);  // 9, negative, each
i16 eServerRespondActTerm(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);         // 10, positive, each
i16 eServerRespondActTermNegative(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *); // 10, negative, once
i16 eServerRespondUnknownCot(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);      // 45, each
i16 eServerRespondUnknownIoa(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);      // 47, each
i16 eServerRespondUnknownType(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);     // 44, once
i16 eServerRespondUnknownCa(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);       // 46, once

// Station commands (station_commands.cpp).
i16 eServerInterrogationCommand(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerInterrogationDeactivate(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerCounterInterrogationCommand(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerCounterInterrogationDeactivate(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerClockSyncCommand(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerTestCommand(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
// Its reply goes in ring 1's order, as a long answer (answer_queue.h).
i16 eServerReadCommand(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);

// Point commands, reset of process and parameters (point_commands.cpp).
i16 eServerSelect(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerOperate(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerCancel(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
// The connection's session ended: the selects it made end. Takes the
// database mutex.
void ServerEndSelects(SCLServerParameters *psSCLServerParameters, u16 u16Connection);
// The connection's session ended (loss, close, STOPDT, a stop), on its link
// task: the selects it made and its file transfers end with it, so a later
// session on the connection inherits none of them.
void ServerEndSession(SCLServerParameters *psSCLServerParameters, u16 u16Connection);
i16 eServerResetProcess(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
i16 eServerParameterMeasuredValue(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);

// File requests (F_SC_NA_1 with cause 5 or 13, F_AF_NA_1 with cause 13,
// with file transfer on): the one entry of the file service (server/file/).
i16 eServerFileRequest(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
