/*
 * Checks the calendar-time conversions and the get and set time calls against a table of dates and
 * a few fixed instants. A global test environment replaces the system clock setter with a recorder
 * before any test runs. Each set call therefore lands in gClockSets, with its result taken from
 * gClockSetResult, and tests that count set calls clear the vector first. Reading time goes
 * through a replaceable real time source, which a test points at a fixed timespec and clears again
 * afterwards. The table kDates drives both conversion directions and the refusal cases of
 * TgtSetTime.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"

namespace {

// The real clock is never set by a test: this whole program runs with a
// recorder in place of the system call.
std::vector<struct timespec> gClockSets;
// Result the recorder hands back for each set. 0 stands for success, and a test that stores an
// errno value here must put 0 back so later sets succeed.
int gClockSetResult = 0;

// Environment whose SetUp installs the recorder; as a global environment its SetUp runs once
// before the first test.
class RecordClockSets : public ::testing::Environment {
public:
    void SetUp() override {
        tgt::SetClockSetter([](const struct timespec &when) {
            gClockSets.push_back(when);
            return gClockSetResult;
        });
    }
};
// Registration runs during static initialisation, before main starts the tests, and gtest takes
// ownership of the environment object.
const auto *const kRecorder = ::testing::AddGlobalTestEnvironment(new RecordClockSets);

// Builds a SETTime from plain numbers with every other field zeroed. Values are cast straight to
// the field widths, so a millisecond of 1000 fits a u16 and reaches the code under test unchanged.
SETTime Make(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
             unsigned second = 0, unsigned ms = 0, unsigned us = 0) {
    SETTime t{};
    t.u16Year = static_cast<u16>(year);
    t.u8Month = static_cast<u8>(month);
    t.u8Day = static_cast<u8>(day);
    t.u8Hour = static_cast<u8>(hour);
    t.u8Minute = static_cast<u8>(minute);
    t.u8Seconds = static_cast<u8>(second);
    t.u16MilliSeconds = static_cast<u16>(ms);
    t.u16MicroSeconds = static_cast<u16>(us);
    return t;
}

// One row of kDates: valid says whether TgtSETTimeToEpoch accepts the time, and seconds is the
// expected u32 result only in that case.
struct DateCase {
    const char *name;
    SETTime time;
    bool valid;
    u32 seconds;  // when valid
    bool settable = valid;  // a clock can be set to it (it is a calendar time)
};

// Accepted rows run from the epoch up to 2106-02-07 06:28:15, which is 4294967295, the largest
// u32; one second later is refused. Milliseconds are dropped (00:01:00.999 gives 60) and
// microseconds do not count (00:00:01 plus 999 us gives 1), but either field at 1000 is refused.
// 2100 is no leap year, so its 29 February is out while that of 2000 is in.
const DateCase kDates[] = {
    {"epoch", Make(1970, 1, 1), true, 0},
    {"milliseconds dropped", Make(1970, 1, 1, 0, 1, 0, 999), true, 60},
    {"microseconds ignored", Make(1970, 1, 1, 0, 0, 1, 0, 999), true, 1},
    {"last second of 1999", Make(1999, 12, 31, 23, 59, 59), true, 946684799},
    {"29 February of a leap year", Make(2000, 2, 29), true, 951782400},
    {"29 February 2024 noon", Make(2024, 2, 29, 12), true, 1709208000},
    {"31 December", Make(2023, 12, 31, 23, 59, 59), true, 1704067199},
    {"last second of i32", Make(2038, 1, 19, 3, 14, 7), true, 2147483647u},
    {"first second past i32", Make(2038, 1, 19, 3, 14, 8), true, 2147483648u},
    {"last second of u32", Make(2106, 2, 7, 6, 28, 15), true, 4294967295u},
    {"past u32", Make(2106, 2, 7, 6, 28, 16), false, 0, true},
    {"year 9999", Make(9999, 12, 31), false, 0, true},
    {"year 1969", Make(1969, 12, 31, 23, 59, 59), false, 0},
    {"year 0", Make(0, 1, 1), false, 0},
    {"month 0", Make(2020, 0, 1), false, 0},
    {"month 13", Make(2020, 13, 1), false, 0},
    {"day 0", Make(2020, 1, 0), false, 0},
    {"day 32", Make(2020, 1, 32), false, 0},
    {"31 April", Make(2021, 4, 31), false, 0},
    {"31 June", Make(2021, 6, 31), false, 0},
    {"29 February of a common year", Make(2023, 2, 29), false, 0},
    {"29 February 2100", Make(2100, 2, 29), false, 0},
    {"30 February of a leap year", Make(2024, 2, 30), false, 0},
    {"hour 24", Make(2020, 5, 5, 24), false, 0},
    {"minute 60", Make(2020, 5, 5, 0, 60), false, 0},
    {"second 60", Make(2020, 5, 5, 0, 0, 60), false, 0},
    {"millisecond 1000", Make(2020, 5, 5, 0, 0, 0, 1000), false, 0},
    {"microsecond 1000", Make(2020, 5, 5, 0, 0, 0, 0, 1000), false, 0},
};

TEST(CoreTime, SETTimeToEpochRows) {
    for (const DateCase &c : kDates) {
        SCOPED_TRACE(c.name);
        // The sentinels 12345 and 99 show that a refusal writes the value code but leaves the
        // seconds as they were.
        u32 seconds = 12345;
        i16 value = 99;
        const i16 code = TgtSETTimeToEpoch(&c.time, &seconds, &value);
        if (c.valid) {
            EXPECT_EQ(code, EC_NONE);
            EXPECT_EQ(value, EV_NONE);
            EXPECT_EQ(seconds, c.seconds);
        } else {
            EXPECT_EQ(code, EC_PARAMETER);
            EXPECT_EQ(value, EV_OUT_OF_RANGE);
            EXPECT_EQ(seconds, 12345u) << "output untouched";
        }
    }
}

// Converts each accepted row back from its seconds and expects the same calendar fields.
TEST(CoreTime, EpochToSETTimeRoundTripsEveryValidDate) {
    for (const DateCase &c : kDates) {
        // TgtEpochToSETTime takes an i32 and refuses 0, so rows at 0 or above INT32_MAX are
        // skipped: the epoch, 2038-01-19 03:14:08 and the u32 rows.
        if (!c.valid || c.seconds == 0 || c.seconds > static_cast<u32>(INT32_MAX)) continue;
        SCOPED_TRACE(c.name);
        SETTime back{};
        // Weekday, microseconds and the summer flag start at odd values to prove the conversion
        // writes only year through milliseconds, with milliseconds set to 0.
        back.u8Weekday = 5;
        back.u16MicroSeconds = 321;
        back.i8DSTTime = 1;
        i16 value = 99;
        ASSERT_EQ(TgtEpochToSETTime(static_cast<i32>(c.seconds), &back, &value), EC_NONE);
        EXPECT_EQ(value, EV_NONE);
        EXPECT_EQ(back.u16Year, c.time.u16Year);
        EXPECT_EQ(back.u8Month, c.time.u8Month);
        EXPECT_EQ(back.u8Day, c.time.u8Day);
        EXPECT_EQ(back.u8Hour, c.time.u8Hour);
        EXPECT_EQ(back.u8Minute, c.time.u8Minute);
        EXPECT_EQ(back.u8Seconds, c.time.u8Seconds);
        EXPECT_EQ(back.u16MilliSeconds, 0);
        EXPECT_EQ(back.u8Weekday, 5) << "weekday left as it was";
        EXPECT_EQ(back.u16MicroSeconds, 321) << "microsecond left as it was";
        EXPECT_EQ(back.i8DSTTime, 1) << "summer flag left as it was";
    }
}

// Zero is refused as an invalid value and negatives as out of range; either way the SETTime keeps
// its year 2001.
TEST(CoreTime, EpochToSETTimeRefusals) {
    struct Case {
        i32 seconds;
        i16 value;
    } cases[] = {{0, EV_INVALID_VALUE}, {-1, EV_OUT_OF_RANGE}, {INT32_MIN, EV_OUT_OF_RANGE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        SETTime t = Make(2001, 2, 3);
        i16 value = 0;
        EXPECT_EQ(TgtEpochToSETTime(c.seconds, &t, &value), EC_PARAMETER);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(t.u16Year, 2001) << "output untouched";
    }
}

// There are two kinds of refusal. A null value pointer gives EC_ERROR_VALUE_NULL with nothing
// written, while a null time or seconds pointer gives EC_PARAMETER with EV_PARAM_NULL in value.
TEST(CoreTime, NullPointers) {
    SETTime t = Make(2020, 1, 1);
    u32 seconds = 0;
    i16 value = 7;
    EXPECT_EQ(TgtGetTime(TGT_TIME_UTC, &t, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtSetTime(TGT_TIME_UTC, &t, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtSETTimeToEpoch(&t, &seconds, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtEpochToSETTime(60, &t, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(t.u16Year, 2020) << "nothing done";
    EXPECT_EQ(seconds, 0u);

    EXPECT_EQ(TgtGetTime(TGT_TIME_UTC, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtSetTime(TGT_TIME_UTC, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtSETTimeToEpoch(nullptr, &seconds, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtSETTimeToEpoch(&t, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtEpochToSETTime(60, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    // TgtSetTime with a null time or null value pointer must not reach the recorder.
    EXPECT_TRUE(gClockSets.empty());
}

// Builds the timespec returned by the injected time sources.
struct timespec At(time_t seconds, long nanoseconds) {
    struct timespec t;
    t.tv_sec = seconds;
    t.tv_nsec = nanoseconds;
    return t;
}

TEST(CoreTime, GetTimeFields) {
    struct Case {
        const char *name;
        time_t seconds;
        long nanoseconds;
        SETTime expected;  // weekday filled below
        u8 weekday;
    } cases[] = {
        {"Sunday", 1709424000, 0, Make(2024, 3, 3), 1},                              // 2024-03-03
        {"Saturday", 1710028799, 999999999, Make(2024, 3, 9, 23, 59, 59, 999), 7},  // 2024-03-09
        {"Thursday epoch", 0, 5000000, Make(1970, 1, 1, 0, 0, 0, 5), 5},
    };
    // Nanoseconds are cut to whole milliseconds: 999999999 gives 999 and 5000000 gives 5. The
    // weekday counts Sunday as 1, so Thursday 1970-01-01 is 5 and a Saturday is 7.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures c by reference, which is sound because it is called within this
        // iteration.
        tgt::SetRealTimeSource([&] { return At(c.seconds, c.nanoseconds); });
        SETTime t{};
        // Microseconds and summer flag start non-zero, and a UTC read must write both as 0.
        t.u16MicroSeconds = 77;
        t.i8DSTTime = 1;
        i16 value = 9;
        ASSERT_EQ(TgtGetTime(TGT_TIME_UTC, &t, &value), EC_NONE);
        EXPECT_EQ(value, EV_NONE);
        EXPECT_EQ(t.u16Year, c.expected.u16Year);
        EXPECT_EQ(t.u8Month, c.expected.u8Month);
        EXPECT_EQ(t.u8Day, c.expected.u8Day);
        EXPECT_EQ(t.u8Hour, c.expected.u8Hour);
        EXPECT_EQ(t.u8Minute, c.expected.u8Minute);
        EXPECT_EQ(t.u8Seconds, c.expected.u8Seconds);
        EXPECT_EQ(t.u16MilliSeconds, c.expected.u16MilliSeconds);
        EXPECT_EQ(t.u8Weekday, c.weekday);
        EXPECT_EQ(t.u16MicroSeconds, 0);
        EXPECT_EQ(t.i8DSTTime, 0);
    }

    // Local time follows the machine's zone for the same instant.
    const time_t instant = 1700000000;
    // Local fields are compared with localtime_r of the same instant, so the check holds in
    // whatever zone the machine uses; the weekday is tm_wday plus 1.
    tgt::SetRealTimeSource([&] { return At(instant, 0); });
    struct tm local;
    ASSERT_NE(localtime_r(&instant, &local), nullptr);
    SETTime t{};
    i16 value = 0;
    ASSERT_EQ(TgtGetTime(TGT_TIME_LOCAL, &t, &value), EC_NONE);
    EXPECT_EQ(t.u16Year, local.tm_year + 1900);
    EXPECT_EQ(t.u8Day, local.tm_mday);
    EXPECT_EQ(t.u8Hour, local.tm_hour);
    EXPECT_EQ(t.u8Weekday, local.tm_wday + 1);

    // Zone 2 is neither TGT_TIME_LOCAL nor TGT_TIME_UTC and is refused with EV_OUT_OF_RANGE.
    EXPECT_EQ(TgtGetTime(2, &t, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);
    // Clearing the source sends the next read to the real clock.
    tgt::SetRealTimeSource(nullptr);

    // The real clock is after the library was written.
    ASSERT_EQ(TgtGetTime(TGT_TIME_UTC, &t, &value), EC_NONE);
    EXPECT_GE(t.u16Year, 2024);
}

// Every unsettable row, in both zones, and zone 2 with a good date must be refused before the
// recorder is called.
TEST(CoreTime, SetTimeRefusalsNeverReachTheClock) {
    gClockSets.clear();
    for (const DateCase &c : kDates) {
        // The rows past u32 and year 9999 are settable and skipped here; the other invalid rows
        // are not calendar times.
        if (c.settable) continue;
        SCOPED_TRACE(c.name);
        for (u32 zone : {TGT_TIME_LOCAL, TGT_TIME_UTC}) {
            i16 value = 0;
            EXPECT_EQ(TgtSetTime(zone, &c.time, &value), EC_PARAMETER);
            EXPECT_EQ(value, EV_OUT_OF_RANGE);
        }
    }
    const SETTime good = Make(2020, 1, 1);
    i16 value = 0;
    EXPECT_EQ(TgtSetTime(2, &good, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);
    EXPECT_TRUE(gClockSets.empty());
}

TEST(CoreTime, SetTimeHandsTheInstantToTheClock) {
    gClockSets.clear();
    i16 value = 0;
    SETTime utc = Make(2024, 2, 29, 12, 0, 0, 250, 999);
    // 2024-02-29 12:00:00.250 gives tv_sec 1709208000, as in kDates, and tv_nsec 250000000 from
    // the milliseconds; the 999 microseconds are not added.
    ASSERT_EQ(TgtSetTime(TGT_TIME_UTC, &utc, &value), EC_NONE);
    ASSERT_EQ(gClockSets.size(), 1u);
    EXPECT_EQ(gClockSets[0].tv_sec, 1709208000);
    EXPECT_EQ(gClockSets[0].tv_nsec, 250000000L);

    // Beyond 2106 is fine for the clock itself.
    SETTime far = Make(9999, 12, 31, 23, 59, 59);
    // TgtSETTimeToEpoch refuses this row, yet the set accepts it and hands 253402300799 seconds,
    // far above u32, to the clock.
    ASSERT_EQ(TgtSetTime(TGT_TIME_UTC, &far, &value), EC_NONE);
    ASSERT_EQ(gClockSets.size(), 2u);
    EXPECT_EQ(gClockSets[1].tv_sec, 253402300799LL);

    SETTime local = Make(2023, 7, 14, 10, 30, 15);
    struct tm fields = {};
    fields.tm_year = 123;
    fields.tm_mon = 6;
    fields.tm_mday = 14;
    fields.tm_hour = 10;
    fields.tm_min = 30;
    fields.tm_sec = 15;
    fields.tm_isdst = -1;
    // The expected instant comes from mktime with tm_isdst -1, which lets the C library pick
    // summer time for 2023-07-14 10:30:15 in the machine's zone. Here tm_year 123 is 2023 and
    // tm_mon 6 is July.
    const time_t expected = mktime(&fields);
    ASSERT_EQ(TgtSetTime(TGT_TIME_LOCAL, &local, &value), EC_NONE);
    ASSERT_EQ(gClockSets.size(), 3u);
    EXPECT_EQ(gClockSets[2].tv_sec, expected);

    // The system's refusal comes back with its errno.
    gClockSetResult = EPERM;
    // With the recorder returning EPERM, the call gives EC_SET_TIME and passes that number on as
    // value.
    EXPECT_EQ(TgtSetTime(TGT_TIME_UTC, &utc, &value), EC_SET_TIME);
    EXPECT_EQ(value, EPERM);
    // Reset so that later sets in the run succeed.
    gClockSetResult = 0;
}

// A local time that a summer-time change skips does not exist and is refused;
// the doubled hour in autumn is a real time and is set.
TEST(CoreTime, SetTimeRefusesASkippedLocalTime) {
    // The test needs the Europe/Berlin zone file and skips without it.
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no zone data";
    const char *old = getenv("TZ");
    // TZ is saved so it can be restored or unset at the end, and tzset makes the C library re-read
    // it after each change.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    gClockSets.clear();
    i16 value = 0;
    // On 2021-03-28 Berlin clocks went from 02:00 straight to 03:00, so 02:30 did not occur.
    const SETTime skipped = Make(2021, 3, 28, 2, 30);
    EXPECT_EQ(TgtSetTime(TGT_TIME_LOCAL, &skipped, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);
    // 02:30 on 2021-10-31 occurred twice; it is accepted, and the recorder holds just this one
    // set, since the refused time added none.
    const SETTime doubled = Make(2021, 10, 31, 2, 30);
    EXPECT_EQ(TgtSetTime(TGT_TIME_LOCAL, &doubled, &value), EC_NONE);
    EXPECT_EQ(gClockSets.size(), 1u);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
