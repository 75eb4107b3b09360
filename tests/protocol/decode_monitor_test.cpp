// Monitor-direction decoding: every type family, with and without
// CP56Time2a, SQ = 0 and SQ = 1, one- and two-octet cause.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "protocol/asdu_time.h"
#include "protocol/client_dispatch.h"
#include "codec_support.h"
#include "kalvor/kalvor_errors.h"

namespace {

using namespace codec_test;
using namespace kalvor;

// The reception time of Context() as a record carries it: to the second.
const SETTime kReceived = Time(2024, 5, 6, 2, 7, 8, 9, 0);
// "52 1C 05 0E E3 03 18": Sunday 3 March 2024, 14:05:07.250.
const char *kTagA = "52 1C 05 0E E3 03 18";
// Weekday 1 is Sunday in SETTime numbering, matching the tag's comment.
const SETTime kTimeA = Time(2024, 3, 3, 1, 14, 5, 7, 250);
// "5F EA 3B 17 1F 0C 18": 31 December 2024, 23:59:59.999, day of week unused.
const char *kTagB = "5F EA 3B 17 1F 0C 18";
// Weekday 0 because this tag carries no day of week. The decoder passes 0 through rather than
// computing one.
const SETTime kTimeB = Time(2024, 12, 31, 0, 23, 59, 59, 999);
// "10 27 81 00 01 01 00": IV set; 1 January 2000, 00:01:10.000.
const char *kTagInvalid = "10 27 81 00 01 01 00";
// The time the tag's fields give even though its IV bit is set. The date is still decoded, and
// only the invalid flag reports the problem.
const SETTime kTimeInvalid = Time(2000, 1, 1, 0, 0, 1, 10, 0);

// One expected monitor record: its address, its decoded value as a double, its quality, and the
// time fields the record must carry.
struct Obj {
    u32 ioa;
    // Compared against the value the Collector stores beside each record, so integers, step
    // positions and floats are all expressed as doubles.
    double value;
    u16 quality;
    SETTime time;
    // Expected u32TimeTagPresent: 1 for tagged types, 0 when the record is stamped with the
    // reception time.
    u32 present;
    // Set when the record's own tag had its invalid bit set or a field out of range.
    u8 invalid;
    // Elapsed or operating time carried by protection events. It is 0 for other types.
    u16 elapsed;
    // Expected u8KPA of parameter records. It comes from the low bits of the qualifier octet, so
    // 0x41 gives 1 and 0x84 gives 4.
    u8 kpa;
};
// Builds an untagged expectation: the time is kReceived, present is 0, and nothing is invalid.
Obj Rx(u32 ioa, double value, u16 quality = 0, u8 kpa = 0) { return {ioa, value, quality, kReceived, 0, 0, 0, kpa}; }
// Builds a tagged expectation, with present set to 1 and the tag's decoded time. It never carries
// a kpa.
Obj Tag(u32 ioa, double value, u16 quality, const SETTime &t, u8 invalid = 0, u16 elapsed = 0) {
    return {ioa, value, quality, t, 1, invalid, elapsed, 0};
}

// One monitor ASDU with its cause width, the type and cause every record must show, and the
// ordered records it must yield.
struct Case {
    const char *name;
    u32 cotSize;
    std::string hex;
    u32 type;
    u32 cause;
    u16 ca;
    // Must list records in sink order. An empty list means the ASDU is read but yields nothing.
    std::vector<Obj> objects;
    // Expected result.u8ClockInvalid. It follows the tag's IV bit only: the out-of-range row marks
    // its record invalid but expects 0 here.
    u8 clockInvalid;
};

// Double infinity, for the short-float row whose octets are the single-precision infinity pattern.
const double kInf = std::numeric_limits<double>::infinity();

// Built once and returned by reference to both monitor tests. Several rows declare more objects
// than arrive, or run past address 0xFFFFFF. The sequence from 0xFFFFFE declaring 5 yields only 2
// records, and the M_ME_TF_1 sequence starting at 0xFFFFFF yields 1 even though a second element
// follows.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"single points", 1, "01 02 03 01 00  0A 00 00 01  0B 00 00 F0", 1, 3, 1, {Rx(10, 1), Rx(11, 0, 0xF)}, 0},
        {"single points as a sequence, two-octet cause", 2, "01 83 14 07 01 00  E8 03 00  01 00 81", 1, 20, 1,
         {Rx(1000, 1), Rx(1001, 0), Rx(1002, 1, 0x1)}, 0},
        {"M_SP_TB_1", 1, std::string("1E 01 03 05 00  64 00 00 81 ") + kTagA, 30, 3, 5, {Tag(100, 1, 0x1, kTimeA)}, 0},
        {"M_SP_TB_1 as a sequence, each element with its time tag", 1,
         std::string("1E 82 03 05 00  64 00 00  01 ") + kTagA + "  80 " + kTagB, 30, 3, 5,
         {Tag(100, 1, 0, kTimeA), Tag(101, 0, 0x1, kTimeB)}, 0},
        {"M_SP_TB_1 declaring 30 as a sequence, one element present", 1,
         std::string("1E 9E 03 05 00  64 00 00  01 ") + kTagA, 30, 3, 5, {Tag(100, 1, 0, kTimeA)}, 0},
        {"single points as a sequence over the top address", 1, "01 85 03 01 00  FE FF FF  01 00 01 00 01", 1, 3, 1,
         {Rx(0xFFFFFE, 1), Rx(0xFFFFFF, 0)}, 0},
        {"M_ME_TF_1 declaring 4 as a sequence, one element present", 1,
         std::string("24 84 03 01 00  06 00 00  00 00 48 41 00 ") + kTagB, 36, 3, 1, {Tag(6, 12.5, 0, kTimeB)}, 0},
        {"M_ME_TF_1 as a sequence at the top address", 1,
         std::string("24 83 03 01 00  FF FF FF  00 00 48 41 00 ") + kTagB + "  00 00 80 3F 00 " + kTagA, 36, 3, 1,
         {Tag(0xFFFFFF, 12.5, 0, kTimeB)}, 0},
        {"double points", 1, "03 02 03 01 00  01 00 00 02  02 00 00 83", 3, 3, 1, {Rx(1, 2), Rx(2, 3, 0x1)}, 0},
        {"M_DP_TB_1", 1, std::string("1F 01 03 01 00  05 00 00 01 ") + kTagB, 31, 3, 1, {Tag(5, 1, 0, kTimeB)}, 0},
        {"step positions", 1, "05 04 03 01 00  01 00 00 7F 00  02 00 00 FF 00  03 00 00 3F 01  04 00 00 40 80", 5, 3,
         1, {Rx(1, -1), Rx(2, -1, 0x40), Rx(3, 63, 0x10), Rx(4, -64, 0x1)}, 0},
        {"M_ST_TB_1 passes the transient bit on in the quality", 1,
         std::string("20 01 03 01 00  09 00 00 85 80 ") + kTagA, 32, 3, 1, {Tag(9, 5, 0x41, kTimeA)}, 0},
        {"bitstring", 1, "07 01 03 01 00  10 00 00 78 56 34 12 80", 7, 3, 1, {Rx(16, 0x12345678, 0x1)}, 0},
        {"M_BO_TB_1", 1, std::string("21 01 03 01 00  10 00 00 FF FF FF FF 00 ") + kTagB, 33, 3, 1,
         {Tag(16, 4294967295.0, 0, kTimeB)}, 0},
        {"normalised values", 1, "09 02 03 01 00  01 02 03 FF 7F 00  02 02 03 00 80 10", 9, 3, 1,
         {Rx(0x030201, 32767), Rx(0x030202, -32768, 0x8)}, 0},
        {"normalised values as a sequence", 1, "09 83 05 01 00  E8 03 00  01 00 00  02 00 01  03 00 00", 9, 5, 1,
         {Rx(1000, 1), Rx(1001, 2, 0x10), Rx(1002, 3)}, 0},
        {"M_ME_TD_1 with an invalid time tag", 1, std::string("22 01 03 01 00  07 00 00 00 C0 40 ") + kTagInvalid, 34,
         3, 1, {Tag(7, -16384, 0x2, kTimeInvalid, 1)}, 1},
        {"scaled value", 1, "0B 01 14 01 00  20 00 00 34 12 00", 11, 20, 1, {Rx(32, 4660)}, 0},
        {"M_ME_TE_1", 1, std::string("23 01 03 01 00  20 00 00 CC ED 20 ") + kTagA, 35, 3, 1,
         {Tag(32, -4660, 0x4, kTimeA)}, 0},
        {"short floats",
         1,
         "0D 05 03 01 00  01 00 00 00 00 00 00 00  02 00 00 00 00 80 3F 00  03 00 00 00 00 00 C0 00"
         "  04 00 00 00 00 00 4F 00  05 00 00 00 00 80 7F 01",
         13,
         3,
         1,
         {Rx(1, 0.0), Rx(2, 1.0), Rx(3, -2.0), Rx(4, 2147483648.0), Rx(5, kInf, 0x10)},
         0},
        {"M_ME_TF_1", 1, std::string("24 01 03 01 00  06 00 00 00 00 48 41 00 ") + kTagB, 36, 3, 1,
         {Tag(6, 12.5, 0, kTimeB)}, 0},
        {"integrated totals", 1, "0F 02 25 01 00  01 00 00 FF FF FF FF E0  02 00 00 10 27 00 00 1F", 15, 37, 1,
         {Rx(1, -1, 0x181), Rx(2, 10000)}, 0},
        {"M_IT_TB_1 as a sequence, each element with its time tag", 1,
         std::string("25 82 25 01 00  01 00 00  01 00 00 00 00 ") + kTagA + "  02 00 00 00 40 " + kTagInvalid, 37, 37,
         1, {Tag(1, 1, 0, kTimeA), Tag(2, 2, 0x80, kTimeInvalid, 1)}, 1},
        {"M_IT_TB_1", 1, std::string("25 01 03 01 00  03 00 00 64 00 00 00 20 ") + kTagA, 37, 3, 1,
         {Tag(3, 100, 0x100, kTimeA)}, 0},
        {"normalised without quality", 1, "15 03 03 01 00  01 00 00 10 00  02 00 00 20 00  03 00 00 FF FF", 21, 3, 1,
         {Rx(1, 16), Rx(2, 32), Rx(3, -1)}, 0},
        {"normalised without quality as a sequence", 1, "15 82 14 01 00  0A 00 00  01 00  02 00", 21, 20, 1,
         {Rx(10, 1), Rx(11, 2)}, 0},
        {"protection event", 1, std::string("26 01 03 01 00  01 00 00 0A E8 03 ") + kTagA, 38, 3, 1,
         {Tag(1, 2, 0x20, kTimeA, 0, 1000)}, 0},
        {"packed start events", 1, std::string("27 01 03 01 00  01 00 00 21 88 FA 00 ") + kTagA, 39, 3, 1,
         {Tag(1, 0x21, 0x21, kTimeA, 0, 250)}, 0},
        {"packed output circuits", 1, std::string("28 01 03 01 00  01 00 00 0F 00 10 27 ") + kTagB, 40, 3, 1,
         {Tag(1, 15, 0, kTimeB, 0, 10000)}, 0},
        {"protection events as a sequence are consumed", 1, "26 82 03 01 00  01 00 00  0A E8 03  0A E8 03", 38, 3, 1,
         {}, 0},
        {"scaled parameter answering an interrogation", 1, "6F 01 15 01 00  64 00 00 F4 01 41", 111, 21, 1,
         {Rx(100, 500, 0, 1)}, 0},
        {"scaled parameter with an activation cause", 1, "6F 01 07 01 00  64 00 00 F4 01 41", 111, 7, 1, {}, 0},
        {"normalised parameter", 1, "6E 01 14 01 00  64 00 00 00 40 02", 110, 20, 1, {Rx(100, 16384, 0, 2)}, 0},
        {"float parameter", 1, "70 01 24 01 00  64 00 00 00 00 20 C1 84", 112, 36, 1, {Rx(100, -10.0, 0, 4)}, 0},
        {"test and negative bits, originator ignored", 2, "0D 01 C3 2A 34 12  01 00 00 00 00 80 BF 00", 13, 3, 0x1234,
         {Rx(1, -1.0)}, 0},
        {"time tag out of range", 1, "1E 01 03 01 00  01 00 00 01  00 00 3C 00 01 01 18", 30, 3, 1,
         {Tag(1, 1, 0, Time(2024, 1, 1, 0, 0, 60, 0, 0), 1)}, 0},
    };
    // The same vector is returned on every call.
    return cases;
}

// Compares times through TimeText, so a failure prints both dates in readable form and names the
// object.
void ExpectTime(const SETTime &got, const SETTime &want, const std::string &where) {
    EXPECT_EQ(TimeText(got), TimeText(want)) << where;
}

// Every row must decode with return 0. The result's record count must match what the sink
// received, and each record must match its expectation field by field.
TEST(CodecMonitor, DecodesEveryFamily) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> asdu = Hex(c.hex);
        Collector got;
        ClientAsduResult result{};
        i16 value = 0;
        ASSERT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(c.cotSize), got.Sink(), &result, &value), 0);
        // u16Records counts what the sink actually received, which can be fewer than the qualifier
        // declares.
        EXPECT_EQ(result.u16Records, got.records.size());
        EXPECT_EQ(result.u8ClockInvalid, c.clockInvalid);
        // ASSERT protects the indexed loop below from reading past either vector.
        ASSERT_EQ(got.records.size(), c.objects.size());
        // Each record's data type and size must match the type table's entry for the row's type.
        const IecTypeInfo *info = IecTypeLookup(c.type);
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            const ClientUpdateRecord &r = got.records[i].record;
            const Obj &want = c.objects[i];
            const std::string where = "object " + std::to_string(i);
            // Every record carries the peer address and port of the dispatch context.
            EXPECT_STREQ(r.ai8ServerIPAddress, "127.0.0.1");
            EXPECT_EQ(r.u16ServerPort, 2404);
            EXPECT_EQ(r.u32TypeId, c.type) << where;
            EXPECT_EQ(r.u32COT, c.cause) << where;
            EXPECT_EQ(r.u16CA, c.ca) << where;
            EXPECT_EQ(r.u32IOA, want.ioa) << where;
            EXPECT_EQ(r.u32DataType, info->u8DataType) << where;
            EXPECT_EQ(r.u32DataSize, info->u8DataSize) << where;
            // The value stored beside each record by the Collector, compared exactly. This works
            // because every expected value is exactly representable as a double.
            EXPECT_EQ(got.records[i].value, want.value) << where;
            EXPECT_EQ(r.u16Quality, want.quality) << where;
            EXPECT_EQ(r.u32TimeTagPresent, want.present) << where;
            EXPECT_EQ(r.u8TimeTagInvalid, want.invalid) << where;
            EXPECT_EQ(r.u16ElapsedTime, want.elapsed) << where;
            EXPECT_EQ(r.u8KPA, want.kpa) << where;
            // Untagged records must carry kReceived, which is the reception time cut to the
            // second.
            ExpectTime(r.sTime, want.time, where);
        }
    }
}

// Runs the truncation check over every monitor row, with the row's cause width.
TEST(CodecMonitor, ShortAndLongAsdusYieldOnlyWholeObjects) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectWholeObjectsOnly(Hex(c.hex), c.cotSize);
    }
}

// Each row gives seven tag octets, the time their fields must produce, and the flags
// AsduDecodeCp56Time2a must return. Out-of-range fields are still stored as read: minute 60 stays
// 60 and month 13 stays 13.
TEST(CodecMonitor, Cp56Time2aFields) {
    const struct {
        const char *hex;
        SETTime time;
        u8 flags;
    } cases[] = {
        {kTagA, kTimeA, 0},
        {kTagB, kTimeB, 0},
        {"5F EA 3B 17 1F 0C 63", Time(2099, 12, 31, 0, 23, 59, 59, 999), 0},
        {"00 00 00 00 21 01 18", Time(2024, 1, 1, 2, 0, 0, 0, 0), 0},    // Monday
        {"00 00 00 00 C6 01 18", Time(2024, 1, 6, 7, 0, 0, 0, 0), 0},    // Saturday
        {"00 00 00 00 1D 02 18", Time(2024, 2, 29, 0, 0, 0, 0, 0), 0},   // leap day
        {"00 00 C0 80 01 F1 98", Time(2024, 1, 1, 0, 0, 0, 0, 0), CP56_INVALID},  // IV; RES and SU bits dropped
        {kTagInvalid, kTimeInvalid, CP56_INVALID},
        {"60 EA 00 00 01 01 18", Time(2024, 1, 1, 0, 0, 0, 60, 0), CP56_OUT_OF_RANGE},
        {"00 00 3C 00 01 01 18", Time(2024, 1, 1, 0, 0, 60, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 18 01 01 18", Time(2024, 1, 1, 0, 24, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 00 01 18", Time(2024, 1, 0, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 01 00 18", Time(2024, 0, 1, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 01 0D 18", Time(2024, 13, 1, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 1D 02 17", Time(2023, 2, 29, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 1F 04 18", Time(2024, 4, 31, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"00 00 00 00 01 01 64", Time(2100, 1, 1, 0, 0, 0, 0, 0), CP56_OUT_OF_RANGE},
        {"FF FF BF 1F 1F 0F 7F", Time(2127, 15, 31, 0, 31, 63, 65, 535), CP56_INVALID | CP56_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        const std::vector<u8> octets = Hex(c.hex);
        SETTime t{};
        // Seeded with 77 and expected back as 77, so the decoder must never write the microsecond
        // field.
        t.u16MicroSeconds = 77;  // left as the caller had it
        // The return value is a flag set. The all-ones row must report both CP56_INVALID and
        // CP56_OUT_OF_RANGE.
        EXPECT_EQ(AsduDecodeCp56Time2a(octets.data(), &t), c.flags) << c.hex;
        SETTime want = c.time;
        want.u16MicroSeconds = 77;
        ExpectTime(t, want, c.hex);
    }
}

// Checks the weekday conversion in both directions between IEC and SETTime numbering.
TEST(CodecMonitor, DayOfWeekMapping) {
    // IEC 1 = Monday .. 7 = Sunday; SETTime 1 = Sunday .. 7 = Saturday.
    const u8 toSetTime[9] = {0, 2, 3, 4, 5, 6, 7, 1, 0};
    for (u8 iec = 0; iec <= 8; ++iec) {
        EXPECT_EQ(IecDayOfWeekToSetTime(iec), toSetTime[iec]) << int(iec);
        // Only real weekdays must round-trip back to their IEC number.
        if (toSetTime[iec]) {
            EXPECT_EQ(SetTimeWeekdayToIec(toSetTime[iec]), iec) << int(iec);
        }
    }
    // SETTime weekdays outside 1 to 7 convert to 0 rather than to a wrapped day.
    EXPECT_EQ(SetTimeWeekdayToIec(0), 0);
    EXPECT_EQ(SetTimeWeekdayToIec(8), 0);
    EXPECT_EQ(SetTimeWeekdayToIec(255), 0);
}

// AsduR32Value turns a 32-bit pattern into a float bit for bit, so negative zero keeps its sign
// and the smallest denormal survives.
TEST(CodecMonitor, R32PatternsDecodeExactly) {
    EXPECT_EQ(AsduR32Value(0x00000000u), 0.0f);
    EXPECT_TRUE(std::signbit(AsduR32Value(0x80000000u)));
    EXPECT_EQ(AsduR32Value(0x00000001u), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(AsduR32Value(0xFF800000u), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(AsduR32Value(0x7FC00000u)));
    // Round trip: AsduR32Pattern followed by AsduR32Value must return each sample float unchanged,
    // including -0.1f, which has no exact binary value.
    for (float f : {1.0f, -2.0f, 2147483648.0f, 12.5f, -0.1f}) EXPECT_EQ(AsduR32Value(AsduR32Pattern(f)), f);
}

}  // namespace
