// What the link task hands to the layers above it, and what it starts with
// the engine. The link task calls:
//   - eServerSendQueuedEvents once per transmit cycle while data transfer is
//     started and no TESTFR act is outstanding: it sends at most one ASDU,
//     built in the connection's transmit frame (headed by apci::FrameI) and
//     sent with eServerSendApdu, which writes the sequence numbers and
//     refuses I frames beyond the k window;
//   - eServerSendEndOfInit once per configured common address, in
//     configuration order, after the first STARTDT con of a start;
//   - ServerRequestRoom before it takes a request (room and turn): while
//     it says no, the I frame waits unacknowledged (with every one after
//     it) and is asked about again after each transmit cycle;
//   - eServerDecodeAsdu with every I frame taken in data transfer: the
//     APDU is in the connection's receive frame (u16ReceivedLength octets
//     from the start octet); the record comes zeroed but for the frame
//     format. A failure closes the connection.
// All of them run on the connection's link task. Whoever queues an event for a
// connection wakes its link task through the event ring (eServerQueueEvent
// does it), so nothing else is needed to have it sent.
#pragma once

#include <functional>

#include "kalvor/kalvor_types.h"
#include "server/command/decoded_asdu.h"

struct SCLServerParameters;

i16 eServerSendQueuedEvents(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 eServerSendEndOfInit(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16CommonAddress,
                         i16 *pi16ErrorValue);
i16 eServerDecodeAsdu(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                      ServerDecodedAsdu *psDecodedAsdu, i16 *pi16ErrorValue);
// True while the request in the APDU (pu8Apdu from its start octet,
// u16Length octets) can be taken: the connection has room for every answer
// of it (ring 0's room for one request's answers, and a free slot in the
// answer queue its type uses), and it is its turn: a counter freeze or reset
// waits until the counter reads before it are whole, a general reset of
// process (which closes the connection) until every answer before it has
// gone. An answer is never dropped to make room nor changed or cut by a
// later request, so a request without room or turn waits.
bool ServerRequestRoom(SCLServerParameters *psSCLServerParameters, u16 u16Connection, const u8 *pu8Apdu,
                       u16 u16Length);

// The timer task (pulse terminations, cyclic and background scans, the
// clock-synchronisation watchdog), started after the transport's task and
// stopped after the link tasks; its stop ends every pulse still running,
// termination callback included. Like every task of the server it marks
// its thread with ServerSetTaskBlock while it runs.
i16 eServerTimerTaskStart(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerTimerTaskStop(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Wakes the timer task (safe from any thread, whether it runs or not); with
// bScanNow its next pass walks the periodic points at once.
void eServerTimerTaskWake(SCLServerParameters *psSCLServerParameters, bool bScanNow);
// A clock synchronisation came on the connection: its time tags are valid
// again and its watchdog starts over (any thread; wakes the timer task).
void eServerClockSynchronised(SCLServerParameters *psSCLServerParameters, u16 u16Connection);

// Test seams of the timer task. The longest it sleeps without a due time
// (1 s; 0 restores it). The clock-sync hook runs on the link task between
// the two stores of a clock synchronisation (the watchdog's new due tick and
// the clock's mark); it may hold the task there. Empty removes it.
void ServerSetTimerWaitBoundForTest(u32 u32Ms);
using ServerClockSyncHook = std::function<void(u16 u16Connection)>;
void ServerSetClockSyncHookForTest(ServerClockSyncHook hook);

// Tests drive the link with steps of their own in place of the transmit, end
// of initialisation and decoder calls above (a null step keeps the engine's).
// Null restores the engine's.
struct ServerLinkHooks {
    i16 (*pfTransmit)(SCLServerParameters *, u16, i16 *);
    i16 (*pfEndOfInit)(SCLServerParameters *, u16, u16, i16 *);
    i16 (*pfDecode)(SCLServerParameters *, u16, ServerDecodedAsdu *, i16 *);
};
void ServerSetLinkHooksForTest(const ServerLinkHooks *psHooks);

// The room for a request's answers as a test decides it (null restores the
// engine's ServerRequestRoom). A test that gives room again wakes the link
// task (eServerLinkWake), which asks again in its next transmit cycle.
using ServerRoomHook = bool (*)(SCLServerParameters *, u16, const u8 *, u16);
void ServerSetRoomHookForTest(ServerRoomHook pfHook);

// What the link task calls: the test's step if one is set, else the engine's.
i16 ServerTransmitStep(SCLServerParameters *psSCLServerParameters, u16 u16Connection, i16 *pi16ErrorValue);
i16 ServerEndOfInitStep(SCLServerParameters *psSCLServerParameters, u16 u16Connection, u16 u16CommonAddress,
                        i16 *pi16ErrorValue);
i16 ServerDecodeStep(SCLServerParameters *psSCLServerParameters, u16 u16Connection, ServerDecodedAsdu *psDecodedAsdu,
                     i16 *pi16ErrorValue);
bool ServerRoomStep(SCLServerParameters *psSCLServerParameters, u16 u16Connection, const u8 *pu8Apdu,
                    u16 u16Length);
