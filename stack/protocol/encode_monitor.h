// Monitor-direction encoders: the information objects a controlled station
// sends (the counterpart of decode_monitor.h), driven by the element layout
// of the type table. Pure: no allocation, no state, no engine.
#pragma once

#include <cstddef>

#include "protocol/iec_types.h"

namespace kalvor {

// One object to send. The value octets are laid out as the type's data type
// (u8, i8, i16, u32, i32 or float, native order) and hold the table's size.
struct MonitorObjectData {
    u32 u32IOA;
    const u8 *pu8Value;
    u16 u16Quality;         // QualityFlags
    u8 u8KPA;               // kind of parameter (110..112)
    u16 u16ElapsedTime;     // ms, protection events (38..40)
    const SETTime *psTime;  // time tag of the CP56Time2a types; null sends zeros
    u8 u8TimeTagInvalid;    // 1: the time tag goes with IV
};

// True for the types with a monitor encoder: 1, 3, 5, 7, 9, 11, 13, 15, 21,
// 30..40 and 110..112.
bool MonitorHasEncoder(u32 typeId);

// Quality octets from the QualityFlags of an entry: IV, NT, SB and BL in
// bits 8..5 of SIQ, DIQ, QDS, QDP and SEP; OV (bit 1) of QDS; EI (bit 4) of
// QDP and SEP; IV, CA and CY of the counter's status octet (sequence 0).
u8 MonitorStatusBits(u16 quality);
u8 MonitorQds(u16 quality);
u8 MonitorQdp(u16 quality);
u8 MonitorBcrStatus(u16 quality);

// Writes the elements of one object (after its address, before its time
// tag) and returns their octets (the table's element size); 0 for a type
// without an encoder.
std::size_t MonitorEncodeElements(const IecTypeInfo &info, const MonitorObjectData &object, u8 *out);

// Writes one object: its address (unless it follows the first object of a
// sequence), its elements and, for the CP56Time2a types, the time tag with
// IV when the object's flag or `clockInvalid` asks for it, SU from the
// summer flag, and the day of week in the standard's count. Returns the
// octets written; 0 for a type without an encoder.
std::size_t MonitorEncodeObject(const IecTypeInfo &info, const MonitorObjectData &object, bool withAddress,
                                bool clockInvalid, u8 *out);

}  // namespace kalvor
