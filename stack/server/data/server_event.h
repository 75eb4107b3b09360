// One entry of the server's event rings (event_ring.h): point data or a
// prebuilt answer, as a producer queues it and the transmit scheduler takes
// it; a read's reply is kept as one in its long answer (answer_queue.h).
#pragma once

#include <cstring>

#include "kalvor/kalvor_records.h"
#include "server/command/decoded_asdu.h"
#include "server/data/point_database.h"

// Kind of a queued entry.
enum ServerEventKind : u32 {
    SERVER_EVENT_ASDU = 0,
    SERVER_EVENT_POINT = 1,
};

struct ServerEvent {
    u32 u32Kind;               // ServerEventKind
    u32 u32TypeId;
    u16 u16Quality;
    u8 u8Cause;                // as the producer gave it
    u8 u8Answer;               // 1: answers a request; dropped when the session ends
    u32 u32IOA;                // point data
    SETTime sTime;             // point data
    u32 u32DataType;           // DataTypeCode
    u32 u32DataSize;           // at most 4
    u8 au8Value[4];            // the entry's own value octets
    ServerDecodedAsdu *psAsdu; // owned copy of a prebuilt answer, else null
    u16 u16SentSequenceNo;     // N(S) of the I frame that carried the entry
    u8 u8Originator;
    u8 u8KPA;                  // of a parameter point (110..112), else 0
    u16 u16CommonAddress;
    u8 u8TimeTagInvalid;
    u16 u16ElapsedTime;        // ms, 38..40
    u32 u32SentSession;        // session of the connection that sent it; 0 = not sent
};

// A point's value as an entry of the type and cause given (its own type or
// a scan's); what a request adds (originator, clock mark) is the caller's.
inline ServerEvent ServerPointEvent(const ServerObject &sPoint, u32 u32TypeId, u8 u8Cause) {
    ServerEvent e{};
    e.u32Kind = SERVER_EVENT_POINT;
    e.u32TypeId = u32TypeId;
    e.u8Cause = u8Cause;
    e.u32IOA = sPoint.u32IOA;
    e.u16Quality = sPoint.u16Quality;
    e.sTime = sPoint.sTime;
    e.u32DataType = sPoint.u32DataType;
    e.u32DataSize = sPoint.u32DataSize;
    std::memcpy(e.au8Value, sPoint.pu8Value, sPoint.u32DataSize <= sizeof e.au8Value ? sPoint.u32DataSize : 0);
    e.u8KPA = sPoint.u8KPA;
    e.u16CommonAddress = sPoint.u16CommonAddress;
    return e;
}
