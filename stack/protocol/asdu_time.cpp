// CP56Time2a and CP24Time2a read and write.
#include "protocol/asdu_time.h"

#include "protocol/asdu_header.h"

namespace kalvor {

namespace {

bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned month, unsigned year) {
    static constexpr u8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && LeapYear(year)) return 29;
    // The month must lie in 1..12 before the table is indexed. Both callers test the month earlier
    // in a short-circuit chain.
    return kDays[month - 1];
}

}  // namespace

// The first two octets count the milliseconds of the minute. For example, 10000 gives 10 s and 0
// ms. The value 60000 gives 60 s and is flagged. The year field holds 7 bits, so 100..127 is
// possible and is flagged too. The summer bit of octet 3 is not read.
u8 AsduDecodeCp56Time2a(const u8 *p, SETTime *time) {
    const unsigned ms = AsduReadU16(p);
    const unsigned minute = p[2] & 0x3F;
    const unsigned hour = p[3] & 0x1F;
    const unsigned day = p[4] & 0x1F;
    const unsigned month = p[5] & 0x0F;
    const unsigned year = p[6] & 0x7F;

    time->u16MilliSeconds = static_cast<u16>(ms % 1000);
    time->u8Seconds = static_cast<u8>(ms / 1000);
    time->u8Minute = static_cast<u8>(minute);
    time->u8Hour = static_cast<u8>(hour);
    time->u8Day = static_cast<u8>(day);
    time->u8Weekday = IecDayOfWeekToSetTime(static_cast<u8>(p[4] >> 5));
    time->u8Month = static_cast<u8>(month);
    time->u16Year = static_cast<u16>(year + 2000);

    // IV and an out-of-range field are flagged independently, so both flags can be set at once.
    u8 flags = (p[2] & 0x80) ? CP56_INVALID : 0;
    // A field outside its range is never passed on as a valid time.
    if (ms > 59999 || minute > 59 || hour > 23 || year > 99 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(month, year + 2000))
        flags |= CP56_OUT_OF_RANGE;
    return flags;
}

void AsduEncodeCp56Time2a(const SETTime &time, const Cp56EncodeOptions &options, u8 *out) {
    AsduWriteU16(out, static_cast<u16>(time.u8Seconds * 1000u + time.u16MilliSeconds));
    out[2] = static_cast<u8>((time.u8Minute & 0x3F) | (options.bInvalid ? 0x80 : 0));
    out[3] = static_cast<u8>((time.u8Hour & 0x1F) | (options.bSummer ? 0x80 : 0));
    // When bWeekday is off, or the weekday is out of range, the field is sent as 0.
    const u8 weekday = options.bWeekday ? SetTimeWeekdayToIec(time.u8Weekday) : 0;
    out[4] = static_cast<u8>((weekday << 5) | (time.u8Day & 0x1F));
    out[5] = static_cast<u8>(time.u8Month & 0x0F);
    // Only the year modulo 100 is sent, so 2024 becomes 24. Decoding adds 2000, so only the years
    // 2000..2099 come back unchanged.
    out[6] = static_cast<u8>(time.u16Year % 100);
}

bool AsduCp56Carries(const SETTime &t) {
    return t.u16Year >= 2000 && t.u16Year <= 2099 && t.u8Month >= 1 && t.u8Month <= 12 && t.u8Day >= 1 &&
           t.u8Day <= DaysInMonth(t.u8Month, t.u16Year) && t.u8Hour <= 23 && t.u8Minute <= 59 && t.u8Seconds <= 59 &&
           t.u16MilliSeconds <= 999;
}

u8 AsduDecodeCp24Time2a(const u8 *p, SETTime *time) {
    const unsigned ms = AsduReadU16(p);
    const unsigned minute = p[2] & 0x3F;
    time->u16MilliSeconds = static_cast<u16>(ms % 1000);
    time->u8Seconds = static_cast<u8>(ms / 1000);
    time->u8Minute = static_cast<u8>(minute);
    u8 flags = (p[2] & 0x80) ? CP56_INVALID : 0;
    // This uses the same rule as CP56Time2a. The hour, day, month and year of the time are left as
    // they were.
    if (ms > 59999 || minute > 59) flags |= CP56_OUT_OF_RANGE;
    return flags;
}

void AsduEncodeCp24Time2a(const SETTime &time, bool invalid, u8 *out) {
    AsduWriteU16(out, static_cast<u16>(time.u8Seconds * 1000u + time.u16MilliSeconds));
    out[2] = static_cast<u8>((time.u8Minute & 0x3F) | (invalid ? 0x80 : 0));
}

}  // namespace kalvor
