// Time and number elements of the ASDU: CP56Time2a, CP24Time2a, CP16Time2a
// and R32, read and written alike by both engines.
#pragma once

#include <cstddef>
#include <cstring>

#include "kalvor/kalvor_types.h"

namespace kalvor {

constexpr std::size_t kCp56Size = 7;
constexpr std::size_t kCp24Size = 3;
constexpr std::size_t kCp16Size = 2;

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

// True when the 7 octets carry the time as it is, so that their reading
// (AsduDecodeCp56Time2a) gives it back: a year of 2000..2099, a day its
// month has, hour, minute and second in range and milliseconds below 1000.
bool AsduCp56Carries(const SETTime &time);

// CP24Time2a: milliseconds of the minute and the minute, with IV. Reads
// into the millisecond, second and minute of the time (the rest is left as
// the caller had it) and returns CP56_* flags; writes those fields.
u8 AsduDecodeCp24Time2a(const u8 *p, SETTime *time);
void AsduEncodeCp24Time2a(const SETTime &time, bool invalid, u8 *out);

// CP16Time2a: an elapsed or operating time in milliseconds, 0..59999 by the
// standard's range (passed on as received, as the value it is).
inline u16 AsduReadCp16Time2a(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline void AsduWriteCp16Time2a(u8 *p, u16 ms) {
    p[0] = static_cast<u8>(ms);
    p[1] = static_cast<u8>(ms >> 8);
}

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
