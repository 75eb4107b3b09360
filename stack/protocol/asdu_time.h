// Time and number elements of the ASDU: CP56Time2a, CP16Time2a and R32.
#pragma once

#include <cstring>

#include "kalvor/kalvor_types.h"

namespace kalvor {

constexpr std::size_t kCp56Size = 7;

// Day of week: IEC counts 1 = Monday .. 7 = Sunday (0 = not used); SETTime
// counts 1 = Sunday .. 7 = Saturday. 0 and anything out of range give 0.
constexpr u8 IecDayOfWeekToSetTime(u8 iec) { return (iec >= 1 && iec <= 7) ? static_cast<u8>(iec % 7 + 1) : 0; }
constexpr u8 SetTimeWeekdayToIec(u8 weekday) {
    return (weekday >= 1 && weekday <= 7) ? static_cast<u8>((weekday + 5) % 7 + 1) : 0;
}

// What a decoded CP56Time2a says beyond its fields.
enum : u8 {
    CP56_INVALID = 0x1,       // the IV bit of the tag is set
    CP56_OUT_OF_RANGE = 0x2,  // a field lies outside its range (minute 60, day 0, 30 February ...)
};

// Reads 7 octets into the millisecond, second, minute, hour, day, weekday
// (mapped to the SETTime count), month and year (plus 2000) of the time;
// microsecond and summer flag are left as the caller had them, the RES and
// SU bits are not passed on. Returns CP56_* flags; 0 = a valid time.
u8 AsduDecodeCp56Time2a(const u8 *p, SETTime *time);

struct Cp56EncodeOptions {
    bool bWeekday;  // send the day of week (mapped from SETTime); else 0
    bool bInvalid;  // set IV
    bool bSummer;   // set SU
};

// Writes 7 octets from a time: milliseconds of the minute (second x 1000 +
// millisecond, kept to 16 bits), then minute, hour, day, month and year
// modulo 100, each kept to the bits of its field.
void AsduEncodeCp56Time2a(const SETTime &time, const Cp56EncodeOptions &options, u8 *out);

// R32: the bit pattern of an IEEE 754 single, first octet least significant.
inline float AsduR32Value(u32 pattern) {
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}
inline u32 AsduR32Pattern(float value) {
    u32 pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

}  // namespace kalvor
