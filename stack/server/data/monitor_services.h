// The server's services on the monitored points of its database: the
// update from the application (eServerUpdate, declared in server_engine.h),
// the answers to station, group and counter interrogation, and the counter
// reset of a counter-interrogation command. Everything they send goes in
// ring 1's order to the transmit scheduler: events on ring 1 itself, the
// answers as long answers (answer_queue.h) whose objects are read from the
// database as their frames are built. An object therefore carries the
// point's value, quality and time as they stand when its frame is built (a
// change after the request may show in the answer already; its spontaneous
// event, queued behind the answer, follows it). A counter reset of the same
// connection never does: the link takes it only once the counter reads
// before it are whole. One from another connection may: what a read sees of
// a reset another client asked for meanwhile is the race the two clients
// make, each counter as it stood when its frame was built.
//
// Threads: eServerUpdate runs on the application's thread, the answers and
// the reset on the link task of the connection that received the command.
// Each holds the database mutex while it reads or writes points (and
// eServerUpdate while it queues their events, lock order database -> ring),
// so a point's value, quality and time are always read together, and the
// events of one point reach a ring in the order its values were stored.
#pragma once

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"

struct SCLServerParameters;
struct ServerAnswer;
struct ServerEvent;
struct ServerEventGroup;
struct ServerObject;

// What the monitor services do with a type identification: one row per
// type a point may be updated as.
struct ServerMonitorTypeRow {
    u8 u8TypeId;
    bool bInterrogation;  // answered in station and group interrogation
    bool bCounter;        // answered in counter interrogation
    bool bMeasured;       // a measured value (the two measured-value switches)
    bool bEvents;         // a change queues a spontaneous event
};

// The row of a type, or null for a type eServerUpdate refuses.
const ServerMonitorTypeRow *ServerMonitorType(u32 u32TypeId);

// The read callback's refresh of a point, on the link task of the reading
// connection, under the database mutex (the caller queues the read's reply
// in the same hold, with the point as it then stands): the point's value,
// quality, time, time-tag invalid flag and elapsed time with each field the
// callback changed laid over them, the others as the point now holds them
// (so an update stored while the callback ran is not undone). Checked as
// KalvorUpdate checks an entry (the time only when the callback changed it;
// value, quality and time fields against what the point's type carries,
// protocol/element_limits.h) and stored as an update with generate events
// is, but a changed time is kept whole, a new date alone too. A change's
// events (two at most, kServerRefreshEvents) go to every connection but the
// reader's as spontaneous events, and come back in psEvents (*pu32Events of
// them) for the reader's ring, where the caller queues them behind the
// read's reply, which carries them to the reader (eServerQueueReply): so the
// last value every connection is sent of the point is the one the server
// holds, the reader's next client's too when the reply does not reach the
// reader. A refused refresh changes nothing and makes no event:
// APP_ERROR_UPDATE_FAILED with the value of the check that refused it.
inline constexpr u32 kServerRefreshEvents = 2;
i16 eServerRefreshPoint(SCLServerParameters *psSCLServerParameters, u16 u16Reader, ServerObject *psPoint,
                        const PointValue *psValue, bool bTimeChanged, ServerEvent *psEvents, u32 *pu32Events,
                        i16 *pi16ErrorValue);

// Day 1..31, month 1..12, year 1900..2100, hour 0..23, minute and second
// 0..59; the rest of the record is not looked at.
// APP_ERROR_TIMESTRUCT_INVALID / APP_ERRORVALUE_INVALID_DATETIME_STRUCT.
i16 eServerCheckTimeStruct(const SETTime *psTime, i16 *pi16ErrorValue);

// For a spontaneous event of a type 30..36: appends its untagged twin to the
// events at *pu32Count (1 added); other types add nothing.
void eServerDoubleTransmission(const ServerEvent &sEvent, ServerEvent *psEvents, u32 *pu32Count);

// The rest of the answer of a served interrogation (QOI 20..36) or counter
// interrogation that reads (FRZ 0, RQT 1..5), whose handler has confirmed
// it on ring 0: every selected object and the termination (once per
// configured common address for a request to 65535), queued as one long
// answer in ring 1's order. The handler has checked the qualifier. A
// connection that holds kServerAnswerSlots answers refuses it
// (APP_ERROR_INITIALIZE / EV_MAX_LIMIT, nothing queued).
i16 eServerQueueInterrogation(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                              const ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);

// The next group of an answer's objects, read under the database mutex from
// its cursor on: the next selected point and the selected points after it
// of the same type and common address, up to the type's objects per ASDU.
// Returns the objects filled (0: none left). Link task, no ring mutex held.
u16 ServerAnswerPoints(SCLServerParameters *psSCLServerParameters, ServerAnswer *psAnswer,
                       ServerEventGroup *psGroup);

// The objects of an interrogation alone, queued as a long answer of the
// connection that received the request: station interrogation (every
// point of the interrogation set, whatever its group), group interrogation
// (points of the group whose interrogation cause is u8GroupCause, 21..36),
// both with the request's QOI as cause; counter interrogation (types 15 and
// 37, whatever their group) and counter group (those with group u8Cause,
// 38..41) with the cause given. The ...All forms answer for every common
// address. The measured values are left out of station and group answers
// when the configuration says so. Refused like eServerQueueInterrogation.
i16 eServerInterrogationResponse(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                 const ServerDecodedAsdu *psRequest, u16 u16CommonAddress, i16 *pi16ErrorValue);
i16 eServerInterrogationResponseAll(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                    const ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
i16 eServerGroupInterrogationResponse(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                      const ServerDecodedAsdu *psRequest, u8 u8GroupCause, u16 u16CommonAddress,
                                      i16 *pi16ErrorValue);
i16 eServerGroupInterrogationResponseAll(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                         const ServerDecodedAsdu *psRequest, u8 u8GroupCause, i16 *pi16ErrorValue);
i16 eServerCounterInterrogationResponse(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                        const ServerDecodedAsdu *psRequest, u16 u16CommonAddress, u8 u8Cause,
                                        i16 *pi16ErrorValue);
i16 eServerCounterInterrogationResponseAll(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                           const ServerDecodedAsdu *psRequest, u8 u8Cause, i16 *pi16ErrorValue);
i16 eServerCounterGroupResponse(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                const ServerDecodedAsdu *psRequest, u8 u8Cause, u16 u16CommonAddress,
                                i16 *pi16ErrorValue);
i16 eServerCounterGroupResponseAll(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                                   const ServerDecodedAsdu *psRequest, u8 u8Cause, i16 *pi16ErrorValue);

// Counter reset of a counter-interrogation command (freeze with reset): by
// the request qualifier (QCC AND 0x3F) and the request's common address,
// every counter (5) or every point of a counter group (1..4) gets value 0
// and the counter-adjusted bit. Queues nothing; always 0.
i16 eServerResetCounters(SCLServerParameters *psSCLServerParameters, u16 u16Connection,
                         const ServerDecodedAsdu *psRequest, i16 *pi16ErrorValue);
// Every store the application made counts as before a request taken now.
inline constexpr u64 kServerEveryStore = ~u64{0};
// The same for a request taken when the database's store count
// (ServerPointDatabase::u64Stores) was u64Taken: a counter the application
// stored since keeps what it stored.
i16 eServerResetCountersTaken(SCLServerParameters *psSCLServerParameters, const ServerDecodedAsdu *psRequest,
                              u64 u64Taken, i16 *pi16ErrorValue);
// Its steps, each resetting the counters stored at or before u64Taken.
i16 eServerResetCounterGeneral(SCLServerParameters *psSCLServerParameters, u16 u16CommonAddress,
                               i16 *pi16ErrorValue, u64 u64Taken = kServerEveryStore);
i16 eServerResetCounterGeneralAll(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue,
                                  u64 u64Taken = kServerEveryStore);
i16 eServerResetCounterGroup(SCLServerParameters *psSCLServerParameters, u8 u8Cause, u16 u16CommonAddress,
                             i16 *pi16ErrorValue, u64 u64Taken = kServerEveryStore);
i16 eServerResetCounterGroupAll(SCLServerParameters *psSCLServerParameters, u8 u8Cause, i16 *pi16ErrorValue,
                                u64 u64Taken = kServerEveryStore);
