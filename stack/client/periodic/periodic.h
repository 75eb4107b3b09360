// Automatic requests of the client: station and group interrogations,
// general and group counter interrogations and clock synchronisations that
// the engine sends on its own, without waiting for their confirmations.
// Each is noted as owed its answer, so that answer never completes an
// application's request of the same kind sent after it; one that stays
// unanswered is never reported.
//
// They are raised as request flags of a connection's link record by three
// sources: the link start (LINK_INIT), the 23 periodic intervals of the
// connection (database task) and a received time tag with its invalid bit
// set (database task, one second later). The connection's link task sends
// them, one per pass through LINK_DATA_TRANSFER, through the scheduler.
#pragma once

#include "client/config/engine_block.h"

// The 23 periodic requests, in the order of the settings' intervals: what is
// sent for each.
enum class ClientAutoRequest : u8 { kInterrogation, kCounterInterrogation, kClockSync };
struct ClientPeriodicRow {
    ClientAutoRequest eRequest;
    u8 u8Qualifier;  // QOI 20..36 or counter request 37..41; 0 for the clock
};
extern const ClientPeriodicRow kClientPeriodicRows[PERIODIC_REQUEST_COUNT];

// The order in which raised requests leave (and are raised): the clock
// synchronisation, the station interrogation, groups 1..16, the counter
// interrogation and counter groups 1..4.
inline constexpr u32 kClientRequestOrder[PERIODIC_REQUEST_COUNT] = {
    PERIODIC_CLOCK_SYNCHRONISATION, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
    11,                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
};

// The requests every start of data transfer sends first: the station
// interrogation, the counter interrogation and the clock synchronisation.
inline constexpr u32 kClientStartupRows[] = {PERIODIC_STATION_INTERROGATION, PERIODIC_COUNTER_INTERROGATION,
                                             PERIODIC_CLOCK_SYNCHRONISATION};

// A clock synchronisation follows an invalid time tag after this long.
inline constexpr u32 kClockInvalidDelayMs = 1000;

// The database task's clock: the 32-bit tick count extended to 64 bits, so
// intervals of any length compare correctly across the tick's wrap.
struct ClientPeriodicClock {
    u64 u64Now = 0;
    u32 u32LastTick = 0;
    // Per connection: the 23 due times, and the time the current
    // clock-invalid mark fell due (0 = not yet taken over).
    u64 *pu64Due = nullptr;
    u64 *pu64ClockInvalidDue = nullptr;
    // The starts of data transfer seen so far (KalvorDataLink::u32DataTransferStarts).
    u32 *pu32StartsSeen = nullptr;
    u16 u16Connections = 0;
};

// Reads the tick count into the clock (call at least every few weeks; the
// database task calls it at least once a second).
u64 ClientPeriodicAdvance(ClientPeriodicClock *psClock);

// At database task start: every connection's due times := now + interval,
// clock-invalid marks cleared. False when memory runs out.
bool ClientPeriodicStart(SCLClientParameters *psBlock, ClientPeriodicClock *psClock);
void ClientPeriodicRelease(ClientPeriodicClock *psClock);

// Raises the flags of the requests that fell due on every connection whose
// link is up, and the clock synchronisation that follows an invalid time
// tag; wakes the link task of a connection that got a flag. A start of data
// transfer sends the clock synchronisation, station and counter
// interrogation of its own: their periods run from it, and nothing of them
// that fell due before goes after them. Always 0.
i16 eClientCheckPeriodicRequests(SCLClientParameters *psBlock, ClientPeriodicClock *psClock);

// Milliseconds until the next check could raise something, at most capMs.
u32 ClientPeriodicWaitMs(SCLClientParameters *psBlock, const ClientPeriodicClock &sClock, u32 u32CapMs);

// Sends the first raised request of the connection (clock synchronisation,
// station interrogation, groups 1..16, counter interrogation, counter groups
// 1..4); nothing while a command waits for its answer, while data transfer
// is off or without send credit. Returns the code of the request sent, 0
// when nothing was due or sent. Link task only.
i16 eClientScheduleRequests(SCLClientParameters *psBlock, u16 u16Connection, i16 *pi16ErrorValue);

// The three encoders of the automatic requests.
i16 eClientEncodeClockSyncAuto(SCLClientParameters *psBlock, u16 u16Connection, i16 *pi16ErrorValue);
i16 eClientEncodeInterrogationAuto(SCLClientParameters *psBlock, u16 u16Connection, u8 u8Qualifier,
                                   i16 *pi16ErrorValue);
i16 eClientEncodeCounterInterrogationAuto(SCLClientParameters *psBlock, u16 u16Connection, u8 u8Request,
                                          i16 *pi16ErrorValue);
