// Proleptic Gregorian calendar arithmetic on plain numbers, free of time
// zones, so conversions never depend on the machine's settings.
#pragma once

#include <cstdint>

namespace tgt {

// Divisible by 4 except centuries, unless divisible by 400: 1900 is not leap, 2000 is; C++
// remainder of a negative multiple is 0, so negative years work too.
constexpr bool IsLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 gives 0 days rather than an index out of range.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a valid date.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months 11 and 12 of the previous year, so the leap day falls
    // last and doy never depends on leap years.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years, so yoe stays within 0..399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example 2000-03-01: era 5, yoe 0, doy 0, so 5*146097 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
    unsigned weekday;  // 0 = Sunday
};

constexpr CivilDate CivilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March: 0..9 are March to December, 10 and 11 January and February.
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // 1970-01-01 was a Thursday.
    const std::int64_t wd = (days % 7 + 7 + 4) % 7;
    // Adding 7 keeps a negative remainder in range: day -1 gives (-1+7+4)%7 = 3, a Wednesday.
    return CivilDate{year, month, day, static_cast<unsigned>(wd)};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2000, 3, 1) == 11017);
static_assert(CivilFromDays(11017).month == 3 && CivilFromDays(11017).day == 1);
static_assert(CivilFromDays(0).weekday == 4);

}  // namespace tgt
