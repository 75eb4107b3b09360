/*
 * Checks TgtSleep and TgtDelay against rows of count, unit and expected outcome: the time each
 * call takes, and the code and value it writes into the error record. The record starts with the
 * sentinels 55 and 66, so every row shows both fields are overwritten, even on success. With a
 * null record, TgtSleep counts in milliseconds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kalvor/tgt_core.h"

namespace {

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The count, whether a record is passed, the record's unit, the expected code and value, and the
// least time in milliseconds the call must take.
struct SleepCase {
    const char *name;
    u32 count;
    bool withRecord;
    u32 unit;
    i16 code;
    i16 value;
    long atLeastMs;
};

TEST(CoreSleep, SleepRows) {
    const SleepCase cases[] = {
        {"milliseconds without record", 30, false, 0, EC_NONE, EV_NONE, 30},
        {"milliseconds", 30, true, TGT_UNIT_MILLISECONDS, EC_NONE, EV_NONE, 30},
        {"1500 us is 1 ms", 1500, true, TGT_UNIT_MICROSECONDS, EC_NONE, EV_NONE, 1},
        {"30000 us is 30 ms", 30000, true, TGT_UNIT_MICROSECONDS, EC_NONE, EV_NONE, 30},
        {"500 us only yields", 500, true, TGT_UNIT_MICROSECONDS, EC_NONE, EV_NONE, 0},
        {"zero only yields", 0, true, TGT_UNIT_MILLISECONDS, EC_NONE, EV_NONE, 0},
        // A refused unit must not sleep: 10 s would stand out.
        {"unit 2 refused", 10000, true, 2, EC_PARAMETER, EV_OUT_OF_RANGE, 0},
        {"unit max refused", 10000, true, 0xFFFFFFFFu, EC_PARAMETER, EV_OUT_OF_RANGE, 0},
    };
    for (const SleepCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit comes first. 55 and 66 are sentinels that both expected fields must replace.
        TgtErrorRecord record{c.unit, 55, 66};
        const auto start = Clock::now();
        TgtSleep(c.count, c.withRecord ? &record : nullptr);
        const long elapsed = MillisecondsSince(start);
        EXPECT_GE(elapsed, c.atLeastMs);
        // Refused rows ask for 10000 or more units, so the 5 s bound shows they return without
        // sleeping.
        EXPECT_LT(elapsed, 5000);
        if (c.withRecord) {
            EXPECT_EQ(record.i16ErrorCode, c.code);
            EXPECT_EQ(record.i16ErrorValue, c.value);
            EXPECT_EQ(record.u32Unit, c.unit) << "input left alone";
        }
    }
}

// Delay rows check only the result and a 5 s bound, not a least time. A zero count is refused when
// a record is passed, but passes silently without one.
TEST(CoreSleep, DelayRows) {
    const SleepCase cases[] = {
        {"units", 50, true, TGT_UNIT_MILLISECONDS, EC_NONE, EV_NONE, 0},
        {"microsecond units", 50000, true, TGT_UNIT_MICROSECONDS, EC_NONE, EV_NONE, 0},
        {"units without record", 50, false, 0, EC_NONE, EV_NONE, 0},
        {"zero without record", 0, false, 0, EC_NONE, EV_NONE, 0},
        {"zero refused", 0, true, TGT_UNIT_MILLISECONDS, EC_PARAMETER, EV_INVALID_VALUE, 0},
        // A refused unit must not spin: 4e9 units would never end.
        {"unit 2 refused", 0xFFFFFFFFu, true, 2, EC_PARAMETER, EV_OUT_OF_RANGE, 0},
    };
    for (const SleepCase &c : cases) {
        SCOPED_TRACE(c.name);
        TgtErrorRecord record{c.unit, 55, 66};
        const auto start = Clock::now();
        TgtDelay(c.count, c.withRecord ? &record : nullptr);
        EXPECT_LT(MillisecondsSince(start), 5000);
        if (c.withRecord) {
            EXPECT_EQ(record.i16ErrorCode, c.code);
            EXPECT_EQ(record.i16ErrorValue, c.value);
        }
    }
}

}  // namespace
