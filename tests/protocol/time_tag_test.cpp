// The short time tags: CP24Time2a (milliseconds of the minute, minute, IV)
// and CP16Time2a (elapsed milliseconds), read and written back.
#include <gtest/gtest.h>

#include <vector>

#include "codec_support.h"
#include "protocol/asdu_time.h"

namespace {

using namespace codec_test;
using namespace kalvor;

// Each tag is read into a time already holding other values, so the test also shows which fields
// the decoder leaves alone. The tag is then written back from the decoded time.
TEST(TimeTag, Cp24Time2aReadsAndWritesBack) {
    const struct {
        const char *hex;
        unsigned minute, second, ms;
        u8 flags;
    } cases[] = {
        {"52 1C 05", 5, 7, 250, 0},
        {"5F EA 3B", 59, 59, 999, 0},
        {"00 00 00", 0, 0, 0, 0},
        {"10 27 81", 1, 10, 0, CP56_INVALID},
        {"60 EA 00", 0, 60, 0, CP56_OUT_OF_RANGE},   // 60000 ms
        {"00 00 3C", 60, 0, 0, CP56_OUT_OF_RANGE},
        {"00 00 C0", 0, 0, 0, CP56_INVALID},          // RES1 dropped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        const std::vector<u8> octets = Hex(c.hex);
        // Preset with an hour of 7 and a day of 6 that no tag carries, and both are checked after
        // decoding.
        SETTime t = Time(2024, 5, 6, 2, 7, 8, 9, 123);
        EXPECT_EQ(AsduDecodeCp24Time2a(octets.data(), &t), c.flags);
        EXPECT_EQ(t.u8Minute, c.minute);
        EXPECT_EQ(t.u8Seconds, c.second);
        EXPECT_EQ(t.u16MilliSeconds, c.ms);
        EXPECT_EQ(t.u8Hour, 7) << "the hour and the date stay the receiver's";
        EXPECT_EQ(t.u8Day, 6);
        // Out-of-range tags are only read, never written back.
        if (c.flags & CP56_OUT_OF_RANGE) continue;
        u8 out[kCp24Size] = {};
        // The invalid flag read back is passed on, so the written tag must carry it again.
        AsduEncodeCp24Time2a(t, (c.flags & CP56_INVALID) != 0, out);
        std::vector<u8> expected = octets;
        expected[2] &= 0xBF;  // no RES1 on the way out
        EXPECT_EQ(ToHex(out, sizeof out), ToHex(expected));
    }
}

// Each value is written as two octets, low octet first, then read back unchanged, including both
// ends of the u16 range.
TEST(TimeTag, Cp16Time2aIsLittleEndianMilliseconds) {
    for (const u16 ms : {u16{0}, u16{1}, u16{256}, u16{59999}, u16{65535}}) {
        u8 out[kCp16Size] = {};
        AsduWriteCp16Time2a(out, ms);
        EXPECT_EQ(out[0], ms & 0xFF);
        EXPECT_EQ(out[1], ms >> 8);
        EXPECT_EQ(AsduReadCp16Time2a(out), ms);
    }
}

}  // namespace
