// Reading and setting the clock, and SETTime <-> seconds since 1970.
//
// Conversions refuse any field combination that is not a real calendar time
// (hour 24, 31 April, 29 February of a common year) and any result the
// output cannot hold, instead of rolling it over into another date.
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/core/calendar.h"
#include "platform/core/no_destructor.h"
#include "platform/core/report.h"
#include "platform/core/seam_slot.h"
#include "platform/core/seams.h"

namespace tgt {
namespace {

constexpr unsigned kFirstYear = 1970;
constexpr unsigned kLastYear = 9999;

SeamSlot<ClockSetter> &ClockSetterSlot() {
    static NoDestructor<SeamSlot<ClockSetter>> slot;
    return *slot;
}

SeamSlot<RealTimeSource> &RealTimeSlot() {
    static NoDestructor<SeamSlot<RealTimeSource>> slot;
    return *slot;
}

// A source installed through SetRealTimeSource replaces CLOCK_REALTIME, which lets tests fix the
// time TgtGetTime reads.
struct timespec ReadWallClock() {
    RealTimeSource source = RealTimeSlot().Get();
    if (source) return source();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// The result is 0 or an errno. An installed setter's return value is passed on as it is, and the
// real clock is then not touched.
int SetWallClock(const struct timespec &when) {
    ClockSetter setter = ClockSetterSlot().Get();
    if (setter) return setter(when);
    return clock_settime(CLOCK_REALTIME, &when) == 0 ? 0 : errno;
}

// The day limit comes from DaysInMonth, so 29 February is accepted for 2024 but refused for 2023.
// The sub-second fields must each stay below 1000. Weekday and i8DSTTime are not checked.
bool IsCalendarTime(const SETTime &t) {
    return t.u16MicroSeconds < 1000 && t.u16MilliSeconds < 1000 && t.u8Seconds <= 59 && t.u8Minute <= 59 &&
           t.u8Hour <= 23 && t.u16Year >= kFirstYear && t.u16Year <= kLastYear && t.u8Month >= 1 &&
           t.u8Month <= 12 && t.u8Day >= 1 && t.u8Day <= DaysInMonth(t.u16Year, t.u8Month);
}

// Seconds since 1970-01-01 00:00:00 of the fields, taken as UTC.
std::int64_t SecondsOf(const SETTime &t) {
    // Day count times 86400 plus the time of day. For example, day 1 at 01:02:03 gives 86400 +
    // 3600 + 120 + 3 = 90123.
    return DaysFromCivil(t.u16Year, t.u8Month, t.u8Day) * 86400 + t.u8Hour * 3600 + t.u8Minute * 60 +
           t.u8Seconds;
}

}  // namespace

void SetClockSetter(ClockSetter setter) { ClockSetterSlot().Set(std::move(setter)); }

void SetRealTimeSource(RealTimeSource source) { RealTimeSlot().Set(std::move(source)); }

}  // namespace tgt

using tgt::Fail;

i16 TgtGetTime(u32 u32Zone, SETTime *psTime, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psTime) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (u32Zone != TGT_TIME_LOCAL && u32Zone != TGT_TIME_UTC)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    const struct timespec now = tgt::ReadWallClock();
    struct tm fields;
    const time_t seconds = now.tv_sec;
    const bool converted =
        u32Zone == TGT_TIME_UTC ? gmtime_r(&seconds, &fields) != nullptr : localtime_r(&seconds, &fields) != nullptr;
    const long year = static_cast<long>(fields.tm_year) + 1900;
    // A year outside the u16 range of SETTime is reported as EOVERFLOW under EC_GET_TIME instead
    // of being cut.
    if (!converted || year < 0 || year > 65535) return Fail(pi16ErrorValue, EC_GET_TIME, EOVERFLOW);

    psTime->u8Day = static_cast<u8>(fields.tm_mday);
    psTime->u8Month = static_cast<u8>(fields.tm_mon + 1);
    psTime->u16Year = static_cast<u16>(year);
    // tm_wday counts Sunday as 0, so Sunday becomes 1 and Saturday becomes 7.
    psTime->u8Weekday = static_cast<u8>(fields.tm_wday + 1);
    psTime->u8Hour = static_cast<u8>(fields.tm_hour);
    psTime->u8Minute = static_cast<u8>(fields.tm_min);
    // A leap second (60) is shown as the last second of its minute.
    psTime->u8Seconds = static_cast<u8>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    // Nanoseconds are cut down to whole milliseconds, so 123456789 ns gives 123. Microseconds and
    // the summer-time flag are always written as 0.
    psTime->u16MilliSeconds = static_cast<u16>(now.tv_nsec / 1000000L);
    psTime->u16MicroSeconds = 0;
    psTime->i8DSTTime = 0;
    return EC_NONE;
}

i16 TgtSetTime(u32 u32Zone, const SETTime *psTime, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psTime) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    // The zone and every field are checked before any conversion, so a refused time never reaches
    // the clock.
    if ((u32Zone != TGT_TIME_LOCAL && u32Zone != TGT_TIME_UTC) || !tgt::IsCalendarTime(*psTime))
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    struct timespec when;
    // Only milliseconds carry into tv_nsec; u16MicroSeconds is dropped.
    when.tv_nsec = static_cast<long>(psTime->u16MilliSeconds) * 1000000L;
    if (u32Zone == TGT_TIME_UTC) {
        // UTC fields are converted directly, without the process's time zone.
        when.tv_sec = static_cast<time_t>(tgt::SecondsOf(*psTime));
    } else {
        struct tm fields = {};
        fields.tm_year = psTime->u16Year - 1900;
        fields.tm_mon = psTime->u8Month - 1;
        fields.tm_mday = psTime->u8Day;
        fields.tm_hour = psTime->u8Hour;
        fields.tm_min = psTime->u8Minute;
        fields.tm_sec = psTime->u8Seconds;
        // With -1, mktime decides for itself whether summer time applies at that moment.
        fields.tm_isdst = -1;
        const time_t seconds = mktime(&fields);
        // A local time skipped by a summer-time change does not exist; mktime
        // would move it, so compare what comes back.
        struct tm back;
        // The result is converted back and every field compared. A local time skipped by a
        // summer-time change comes back with a different hour or minute, so it is refused rather
        // than moved.
        if (seconds == static_cast<time_t>(-1) || !localtime_r(&seconds, &back) ||
            back.tm_year != psTime->u16Year - 1900 || back.tm_mon != psTime->u8Month - 1 ||
            back.tm_mday != psTime->u8Day || back.tm_hour != psTime->u8Hour || back.tm_min != psTime->u8Minute ||
            back.tm_sec != psTime->u8Seconds)
            return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
        when.tv_sec = seconds;
    }
    const int err = tgt::SetWallClock(when);
    if (err != 0) return Fail(pi16ErrorValue, EC_SET_TIME, tgt::ErrnoValue(err));
    return EC_NONE;
}

i16 TgtSETTimeToEpoch(const SETTime *psTime, u32 *pu32Seconds, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psTime || !pu32Seconds) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (!tgt::IsCalendarTime(*psTime)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    const std::int64_t seconds = tgt::SecondsOf(*psTime);
    // Any time past UINT32_MAX seconds, which falls in early 2106, cannot be held in u32 and is
    // refused.
    if (seconds > static_cast<std::int64_t>(UINT32_MAX)) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);
    *pu32Seconds = static_cast<u32>(seconds);
    return EC_NONE;
}

i16 TgtEpochToSETTime(i32 i32Seconds, SETTime *psTime, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psTime) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    // Zero is refused as EV_INVALID_VALUE and negative values as EV_OUT_OF_RANGE, so callers can
    // tell the two apart.
    if (i32Seconds == 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (i32Seconds < 0) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    // For example, 90061 seconds splits into day 1 and 3661 seconds of rest, which gives hour 1,
    // minute 1 and second 1.
    const std::int64_t days = i32Seconds / 86400;
    const std::int64_t rest = i32Seconds % 86400;
    const tgt::CivilDate date = tgt::CivilFromDays(days);
    // Weekday, microsecond and summer flag stay as the caller had them.
    psTime->u8Day = static_cast<u8>(date.day);
    psTime->u8Month = static_cast<u8>(date.month);
    psTime->u16Year = static_cast<u16>(date.year);
    psTime->u8Hour = static_cast<u8>(rest / 3600);
    psTime->u8Minute = static_cast<u8>(rest / 60 % 60);
    psTime->u8Seconds = static_cast<u8>(rest % 60);
    // Whole seconds carry no fraction, so milliseconds are cleared while the other untouched
    // fields keep the caller's values.
    psTime->u16MilliSeconds = 0;
    return EC_NONE;
}
