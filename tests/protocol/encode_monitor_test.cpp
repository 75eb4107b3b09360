// Monitor-direction encoders: the octets of every encodable type (value,
// quality bits, time tag, elapsed time, kind of parameter), and the client's
// decoders reading back what the encoders wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "protocol/asdu_time.h"
#include "protocol/decode_monitor.h"
#include "protocol/encode_monitor.h"
#include "kalvor/kalvor_records.h"

namespace {

using namespace codec_test;
using namespace kalvor;

// Sunday 3 March 2024, 14:05:07.250, summer time. The day of week goes in
// the standard's count (7 = Sunday).
SETTime Summer() {
    // The weekday argument is 1 while the comment names Sunday as 7, so the tag shows how the
    // encoder maps this weekday value.
    SETTime t = Time(2024, 3, 3, 1, 14, 5, 7, 250);
    t.i8DSTTime = 1;
    return t;
}
// The seven octets every time-tagged case and the first TimeTagFields row expect after the value.
const char *kSummerTag = "52 1C 05 8E E3 03 18";

// Copies the low n octets of v in the machine's byte order, which the golden strings below take as
// low octet first.
std::vector<u8> Octets(u32 v, std::size_t n) {
    std::vector<u8> o(n);
    std::memcpy(o.data(), &v, n);
    return o;
}
// Reinterprets the float's bits as a 32-bit word so its octets come out in the same order as
// Octets.
std::vector<u8> Float(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return Octets(v, 4);
}

// One object to encode: the type, its value in the data type's own octets, the quality, elapsed
// time, kind of parameter and time-tag-invalid flag to hand the encoder, and the expected octets.
struct Case {
    const char *what;
    u32 type;
    std::vector<u8> value;  // native octets of the data type
    u16 quality;
    u16 elapsed;
    u8 kpa;
    u8 invalid;
    std::string hex;  // address 0x030201, elements, time tag
};

std::vector<Case> Cases() {
    const std::string tag = kSummerTag;
    return {
        {"single point, IV and BL", 1, {1}, 0x9, 0, 0, 0, "01 02 03 91"},
        {"single point keeps only its bit, NT and SB", 1, {0xFE}, 0x6, 0, 0, 0, "01 02 03 60"},
        {"double point, intermediate", 3, {0}, 0, 0, 0, 0, "01 02 03 00"},
        {"double point keeps two bits", 3, {0xFF}, 0x1, 0, 0, 0, "01 02 03 83"},
        {"step position -5 in seven bits", 5, {0xFB}, 0, 0, 0, 0, "01 02 03 7B 00"},
        {"step position in transition", 5, {0xFB}, 0x41, 0, 0, 0, "01 02 03 FB 80"},
        {"step position above 63 with a quality bit sets OV", 5, {100}, 0x2, 0, 0, 0, "01 02 03 64 41"},
        {"step position above 63 without quality", 5, {100}, 0, 0, 0, 0, "01 02 03 64 00"},
        {"step position 63, IV", 5, {63}, 0x1, 0, 0, 0, "01 02 03 3F 80"},
        {"bitstring low octet first, OV", 7, Octets(0x12345678, 4), 0x10, 0, 0, 0, "01 02 03 78 56 34 12 01"},
        {"normalised -2, IV", 9, Octets(0xFFFE, 2), 0x1, 0, 0, 0, "01 02 03 FE FF 80"},
        {"scaled 1234, all of IV NT SB BL OV", 11, Octets(1234, 2), 0x1F, 0, 0, 0, "01 02 03 D2 04 F1"},
        {"short float 12.5, IV", 13, Float(12.5f), 0x1, 0, 0, 0, "01 02 03 00 00 48 41 80"},
        {"counter with IV, CA and CY", 15, Octets(100000, 4), 0x181, 0, 0, 0, "01 02 03 A0 86 01 00 E0"},
        {"counter ignores the point-quality bits", 15, Octets(0xFFFFFFFF, 4), 0x1E, 0, 0, 0,
         "01 02 03 FF FF FF FF 00"},
        {"normalised without quality", 21, Octets(0x1234, 2), 0x1, 0, 0, 0, "01 02 03 34 12"},
        {"M_SP_TB_1", 30, {1}, 0, 0, 0, 0, "01 02 03 01 " + tag},
        {"M_SP_TB_1 with an invalid time tag", 30, {0}, 0, 0, 0, 1, "01 02 03 00 52 1C 85 8E E3 03 18"},
        {"M_DP_TB_1", 31, {2}, 0x8, 0, 0, 0, "01 02 03 12 " + tag},
        {"M_ST_TB_1", 32, {7}, 0, 0, 0, 0, "01 02 03 07 00 " + tag},
        {"M_BO_TB_1", 33, Octets(0x80000001, 4), 0, 0, 0, 0, "01 02 03 01 00 00 80 00 " + tag},
        {"M_ME_TD_1", 34, Octets(0x4000, 2), 0x4, 0, 0, 0, "01 02 03 00 40 20 " + tag},
        {"M_ME_TE_1", 35, Octets(0x8000, 2), 0, 0, 0, 0, "01 02 03 00 80 00 " + tag},
        {"M_ME_TF_1", 36, Float(-1.0f), 0x10, 0, 0, 0, "01 02 03 00 00 80 BF 01 " + tag},
        {"M_IT_TB_1", 37, Octets(7, 4), 0x100, 0, 0, 0, "01 02 03 07 00 00 00 20 " + tag},
        {"M_EP_TD_1: state, EI, elapsed time", 38, {2}, 0x20, 1000, 0, 0, "01 02 03 0A E8 03 " + tag},
        {"M_EP_TD_1 keeps two bits of state", 38, {0xFF}, 0x1, 0, 0, 0, "01 02 03 83 00 00 " + tag},
        {"M_EP_TE_1: start events in six bits", 39, {0xFF}, 0x21, 500, 0, 0, "01 02 03 3F 88 F4 01 " + tag},
        {"M_EP_TF_1: output circuits in four bits", 40, {0xFF}, 0x8, 59999, 0, 0, "01 02 03 0F 10 5F EA " + tag},
        {"P_ME_NA_1: QPM is the kind of parameter", 110, Octets(500, 2), 0x1, 0, 0xC1, 0, "01 02 03 F4 01 01"},
        {"P_ME_NB_1", 111, Octets(0xFFFF, 2), 0, 0, 4, 0, "01 02 03 FF FF 04"},
        {"P_ME_NC_1", 112, Float(0.5f), 0, 0, 2, 0, "01 02 03 00 00 00 3F 02"},
    };
}

// The object points into the case's value and at the caller's time, so both must outlive every use
// of the returned object.
MonitorObjectData Object(const Case &c, const SETTime &time) {
    MonitorObjectData o{};
    o.u32IOA = 0x030201;
    o.pu8Value = c.value.data();
    o.u16Quality = c.quality;
    o.u8KPA = c.kpa;
    o.u16ElapsedTime = c.elapsed;
    o.psTime = &time;
    o.u8TimeTagInvalid = c.invalid;
    return o;
}

TEST(EncodeMonitor, ObjectsOfEveryEncodableType) {
    const SETTime time = Summer();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        // The value length must match the type's data size before encoding, since the encoder
        // reads the value through a bare pointer.
        const IecTypeInfo &info = *IecTypeLookup(c.type);
        ASSERT_EQ(c.value.size(), info.u8DataSize);
        u8 out[32] = {};
        const std::size_t n = MonitorEncodeObject(info, Object(c, time), true, false, out);
        EXPECT_EQ(ToHex(out, n), ToHex(Hex(c.hex)));
        EXPECT_EQ(n, IecObjectSize(info, true));
        // Inside a sequence the address is left out.
        u8 bare[32] = {};
        // Without the address the encoder writes three octets fewer, and those octets equal the
        // addressed form after its three address octets.
        EXPECT_EQ(MonitorEncodeObject(info, Object(c, time), false, false, bare), n - 3);
        EXPECT_EQ(ToHex(bare, n - 3), ToHex(out + 3, n - 3));
    }
}

// Encodes a single point with a time tag and compares only the tag octets, to check how each time
// field and the clock-invalid flag reach the wire.
TEST(EncodeMonitor, TimeTagFields) {
    const IecTypeInfo &info = *IecTypeLookup(M_SP_TB_1);
    struct Row {
        const char *what;
        SETTime time;
        u8 invalid;
        bool clockInvalid;
        const char *tag;
    } rows[] = {
        {"summer time, Sunday", Summer(), 0, false, kSummerTag},
        {"winter, Monday, last millisecond of the minute", Time(2025, 12, 29, 2, 23, 59, 59, 999), 0, false,
         "5F EA 3B 17 3D 0C 19"},
        {"the link's clock invalid marks the tag IV", Time(2000, 1, 1, 7, 0, 0, 0, 0), 0, true, "00 00 80 00 C1 01 00"},
        {"a weekday out of range goes as unused", Time(2024, 3, 3, 9, 14, 5, 7, 250), 0, false,
         "52 1C 05 0E 03 03 18"},
        {"microseconds are not sent", [] { SETTime t = Time(2024, 3, 3, 0, 14, 5, 7, 250); t.u16MicroSeconds = 999; return t; }(),
         0, false, "52 1C 05 0E 03 03 18"},
    };
    const u8 on = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MonitorObjectData o{};
        o.pu8Value = &on;
        o.psTime = &r.time;
        o.u8TimeTagInvalid = r.invalid;
        u8 out[16] = {};
        // Eleven octets: three address octets, one value-and-quality octet, then the seven-octet
        // tag that starts at out + 4.
        ASSERT_EQ(MonitorEncodeObject(info, o, true, r.clockInvalid, out), 11u);
        EXPECT_EQ(ToHex(out + 4, 7), r.tag);
    }
}

// Walks every type value 0 to 255; encoder and client decoder must cover the same types, and a
// known type without an encoder must write nothing.
TEST(EncodeMonitor, TypesWithoutAnEncoderWriteNothing) {
    const u8 value[4] = {1, 0, 0, 0};
    for (u32 type = 0; type < 256; ++type) {
        const IecTypeInfo *info = IecTypeLookup(type);
        // Exactly the types the client decodes as monitor data have encoders.
        EXPECT_EQ(MonitorHasEncoder(type), ClientHasMonitorDecoder(type)) << type;
        if (!info || MonitorHasEncoder(type)) continue;
        MonitorObjectData o{};
        o.pu8Value = value;
        u8 out[64] = {};
        EXPECT_EQ(MonitorEncodeObject(*info, o, true, false, out), 0u) << type;
    }
}

// What the encoders write, the client's decoders read back: value, quality,
// time tag, elapsed time and kind of parameter.
TEST(EncodeMonitor, TheClientsDecodersReadBackWhatWasWritten) {
    const SETTime time = Summer();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        const IecTypeInfo &info = *IecTypeLookup(c.type);
        // Parameters reach the client's records as interrogation answers.
        const u8 cause = info.eDirection == IecDirection::Parameter ? 20 : 3;
        // The header is type, one object, the cause, originator 0 and common address 7, laid out
        // with two cause octets as Context(2) expects.
        std::vector<u8> asdu = {static_cast<u8>(c.type), 1, cause, 0, 7, 0};
        u8 object[32] = {};
        const std::size_t n = MonitorEncodeObject(info, Object(c, time), true, false, object);
        asdu.insert(asdu.end(), object, object + n);
        Collector got;
        ASSERT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(2), got.Sink(), nullptr, nullptr), 0);
        ASSERT_EQ(got.records.size(), 1u);
        const ClientUpdateRecord &r = got.records[0].record;
        EXPECT_EQ(r.u32IOA, 0x030201u);
        EXPECT_EQ(r.u32TypeId, c.type);
        // The value as the data type reads it; masked bits are gone.
        std::vector<u8> expected = c.value;
        // The expected value keeps only the bits the element has room for, so 0xFE as a single
        // point reads back as 0 and 0xFF as a double point as 3.
        if (c.type == 1 || c.type == 30) expected[0] &= 0x01;
        if (c.type == 3 || c.type == 31 || c.type == 38) expected[0] &= 0x03;
        if (c.type == 39) expected[0] &= 0x3F;
        if (c.type == 40) expected[0] &= 0x0F;
        // A step position travels as 7 bits with the transient bit beside them.
        if (c.type == 5 || c.type == 32) expected[0] = static_cast<u8>(static_cast<i8>(expected[0] << 1) >> 1);
        // The record's value octets live only during the hand-over: compare
        // the value the collector read from them.
        ClientUpdateRecord want = r;
        // The record's value pointer is replaced with the expected octets so ValueOf reads them
        // with the same type and size the record had.
        want.pu8Value = expected.data();
        EXPECT_EQ(got.records[0].value, ValueOf(want));
        // Quality bits the element has room for.
        u16 room = 0;
        switch (info.eElement) {
            case IecElement::Siq: case IecElement::Diq: room = 0xF; break;
            // The quality room is the mask of bits each element can carry; 0x5F includes bit 0x40
            // because the step position's transient bit travels as a quality bit.
            case IecElement::VtiQds: room = 0x5F; break;  // the transient bit too
            case IecElement::BsiQds: case IecElement::NvaQds: case IecElement::SvaQds:
            case IecElement::R32Qds: room = 0x1F; break;
            case IecElement::Bcr: room = 0x181; break;
            case IecElement::SepCp16: case IecElement::SpeQdpCp16: case IecElement::OciQdpCp16: room = 0x2F; break;
            default: room = 0; break;
        }
        u16 quality = c.quality & room;
        // This mirrors the encoder case where a step position above 63 with any quality bit set
        // gains overflow 0x10, while without quality it gains nothing.
        if ((c.type == 5 || c.type == 32) && c.quality != 0 && static_cast<i8>(c.value[0]) > 63) quality |= 0x10;
        EXPECT_EQ(r.u16Quality, quality);
        EXPECT_EQ(r.u16ElapsedTime, c.elapsed);
        if (info.eDirection == IecDirection::Parameter) {
            // Only the low six bits of the kind of parameter come back, so 0xC1 reads as 0x01.
            EXPECT_EQ(r.u8KPA, c.kpa & 0x3F);
        }
        if (info.u8TimeTag == IEC_TIME_CP56) {
            EXPECT_EQ(r.u32TimeTagPresent, 1u);
            EXPECT_EQ(r.u8TimeTagInvalid, c.invalid);
            SETTime expect = time;
            // The summer flag and microseconds are copied from the record, so the comparison
            // covers the remaining calendar and clock fields.
            expect.i8DSTTime = r.sTime.i8DSTTime;  // the summer bit is not passed on
            expect.u16MicroSeconds = r.sTime.u16MicroSeconds;
            EXPECT_EQ(TimeText(r.sTime), TimeText(expect));
        }
    }
}

}  // namespace
