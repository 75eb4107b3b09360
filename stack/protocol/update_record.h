// One decoded monitor object, as the monitor decoders hand it to the
// client's update queue.
#pragma once

#include "kalvor/kalvor_types.h"

namespace kalvor {

struct ClientUpdateRecord {
    char ai8ServerIPAddress[16];  // remote address of the connection
    u16 u16CA;                    // common address of the ASDU
    u16 u16ServerPort;            // remote port of the connection
    u32 u32TypeId;                // type identification of the ASDU
    u32 u32IOA;                   // information object address
    u16 u16Quality;               // QualityFlags
    u32 u32COT;                   // cause, 0..63, without T and P/N
    u8 u8KPA;                     // kind of parameter (110..112), else 0
    u8 u8TimeTagInvalid;          // 1: the object's time tag is not a valid time (IV, or a field out of range)
    u32 u32TimeTagPresent;        // 1: the time came with the object; 0: reception time
    SETTime sTime;                // time of the object
    u32 u32DataType;              // DataTypeCode of the value
    u32 u32DataSize;              // octets of the value: 1, 2 or 4
    u8 *pu8Value;                 // the value octets, native layout of the data type; valid during the hand-over only
    u16 u16ElapsedTime;           // CP16Time2a in ms (38..40), else 0
};

}  // namespace kalvor
