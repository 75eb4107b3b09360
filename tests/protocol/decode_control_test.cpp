// Control-direction requests as a controlled station reads them, and their
// mirrors: one golden request per served type with both cause sizes, every
// truncation and a trailing octet refused, and the mirror of each request
// being the request again under its new cause.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec_support.h"
#include "protocol/decode_control.h"

namespace {

using namespace codec_test;
using namespace kalvor;

constexpr const char *kTime = "10 27 05 0A 21 03 12";  // 1 March 2018 10:05:10.000, IEC Monday

struct Case {
    const char *name;
    std::string elements;  // octets after the address (first object), time tag included
    std::function<void(const ControlAsdu &)> check;
};

std::vector<u8> Request(u8 type, u32 cotSize, const std::string &elements, u8 vsq = 0x01, u8 cause = 0x06) {
    std::vector<u8> a = {type, vsq, cause};
    if (cotSize == 2) a.push_back(0x2A);  // originator
    a.insert(a.end(), {0x01, 0x00, 0x34, 0x12, 0x00});  // common address 1, address 0x1234
    const std::vector<u8> e = Hex(elements);
    a.insert(a.end(), e.begin(), e.end());
    return a;
}

const std::vector<std::pair<u8, Case>> &Cases() {
    static const std::vector<std::pair<u8, Case>> cases = {
        {45, {"C_SC_NA_1", "81", [](const ControlAsdu &r) { EXPECT_EQ(r.u8Sco, 0x81); }}},
        {46, {"C_DC_NA_1", "82", [](const ControlAsdu &r) { EXPECT_EQ(r.u8DcoRco, 0x82); }}},
        {47, {"C_RC_NA_1", "02", [](const ControlAsdu &r) { EXPECT_EQ(r.u8DcoRco, 0x02); }}},
        {48, {"C_SE_NA_1", "00 80 81", [](const ControlAsdu &r) {
                  EXPECT_EQ(r.i16Nva, -32768);
                  EXPECT_EQ(r.u8QosQpm, 0x81);
              }}},
        {49, {"C_SE_NB_1", "FF 7F 00", [](const ControlAsdu &r) { EXPECT_EQ(r.i16Sva, 32767); }}},
        {50, {"C_SE_NC_1", "00 00 80 BF 05", [](const ControlAsdu &r) {
                  EXPECT_EQ(r.f32R32, -1.0f);
                  EXPECT_EQ(r.u8QosQpm, 0x05);
              }}},
        {51, {"C_BO_NA_1", "78 56 34 12", [](const ControlAsdu &r) { EXPECT_EQ(r.u32Bsi, 0x12345678u); }}},
        {58, {"C_SC_TA_1", std::string("01 ") + kTime, [](const ControlAsdu &r) {
                  EXPECT_EQ(r.u8Sco, 0x01);
                  EXPECT_EQ(ToHex(r.au8Time, 7), kTime);
              }}},
        {59, {"C_DC_TA_1", std::string("02 ") + kTime, [](const ControlAsdu &r) { EXPECT_EQ(r.u8DcoRco, 2); }}},
        {60, {"C_RC_TA_1", std::string("81 ") + kTime, [](const ControlAsdu &r) { EXPECT_EQ(r.u8DcoRco, 0x81); }}},
        {61, {"C_SE_TA_1", std::string("34 12 00 ") + kTime, [](const ControlAsdu &r) { EXPECT_EQ(r.i16Nva, 0x1234); }}},
        {62, {"C_SE_TB_1", std::string("9C FF 80 ") + kTime, [](const ControlAsdu &r) {
                  EXPECT_EQ(r.i16Sva, -100);
                  EXPECT_EQ(r.u8QosQpm, 0x80);
              }}},
        {63, {"C_SE_TC_1", std::string("00 00 00 4F 00 ") + kTime,
              [](const ControlAsdu &r) { EXPECT_EQ(r.f32R32, 2147483648.0f); }}},
        {64, {"C_BO_TA_1", std::string("01 00 00 80 ") + kTime, [](const ControlAsdu &r) { EXPECT_EQ(r.u32Bsi, 0x80000001u); }}},
        {100, {"C_IC_NA_1", "14", [](const ControlAsdu &r) { EXPECT_EQ(r.u8Qoi, 20); }}},
        {101, {"C_CI_NA_1", "C1", [](const ControlAsdu &r) { EXPECT_EQ(r.u8Qcc, 0xC1); }}},
        {102, {"C_RD_NA_1", "", [](const ControlAsdu &) {}}},
        {103, {"C_CS_NA_1", kTime, [](const ControlAsdu &r) { EXPECT_EQ(ToHex(r.au8Time, 7), kTime); }}},
        {105, {"C_RP_NA_1", "01", [](const ControlAsdu &r) { EXPECT_EQ(r.u8Qrp, 1); }}},
        {107, {"C_TS_TA_1", std::string("CD AB ") + kTime, [](const ControlAsdu &r) {
                   EXPECT_EQ(r.u16Tsc, 0xABCD);
                   EXPECT_EQ(ToHex(r.au8Time, 7), kTime);
               }}},
        {110, {"P_ME_NA_1", "38 FF 01", [](const ControlAsdu &r) {
                   EXPECT_EQ(r.i16Nva, -200);
                   EXPECT_EQ(r.u8QosQpm, 1);
               }}},
        {111, {"P_ME_NB_1", "2C 01 41", [](const ControlAsdu &r) { EXPECT_EQ(r.i16Sva, 300); }}},
        {112, {"P_ME_NC_1", "00 00 80 7F 02", [](const ControlAsdu &r) { EXPECT_TRUE(std::isinf(r.f32R32)); }}},
        {122, {"F_SC_NA_1", "05 00 02 01", [](const ControlAsdu &r) {
                   EXPECT_EQ(r.u16Nof, 5);
                   EXPECT_EQ(r.u8Nos, 2);
                   EXPECT_EQ(r.u8Scq, 1);
               }}},
        {124, {"F_AF_NA_1", "05 00 00 03", [](const ControlAsdu &r) {
                   EXPECT_EQ(r.u16Nof, 5);
                   EXPECT_EQ(r.u8Afq, 3);
               }}},
    };
    return cases;
}

TEST(DecodeControl, EveryServedTypeWithBothCauseSizes) {
    for (const auto &[type, c] : Cases()) {
        for (u32 cotSize : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + " cause size " + std::to_string(cotSize));
            const std::vector<u8> a = Request(type, cotSize, c.elements);
            ControlAsdu r;
            ASSERT_EQ(DecodeControlAsdu(a.data(), a.size(), cotSize, true, &r), ControlDecode::Decoded);
            EXPECT_EQ(r.u32TypeId, type);
            EXPECT_EQ(r.u8CotOctet, 0x06);
            EXPECT_EQ(r.u8Originator, cotSize == 2 ? 0x2A : 0);
            EXPECT_EQ(r.u16CA, 1);
            EXPECT_EQ(r.u32IOA, 0x1234u);
            c.check(r);

            // Its mirror is the request again under the new cause.
            std::vector<u8> mirror(kMaxAsduSize);
            const std::size_t n = EncodeControlMirror(r, 0x47, 1, cotSize, mirror.data(), mirror.size());
            mirror.resize(n);
            std::vector<u8> expected = a;
            expected[2] = 0x47;
            EXPECT_EQ(ToHex(mirror), ToHex(expected));
        }
    }
}

TEST(DecodeControl, EveryTruncationAndATrailingOctetAreRefused) {
    for (const auto &[type, c] : Cases()) {
        for (u32 cotSize : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + " cause size " + std::to_string(cotSize));
            const std::vector<u8> a = Request(type, cotSize, c.elements);
            const std::size_t header = cotSize == 2 ? 9 : 8;  // identifier and address
            for (std::size_t n = 0; n < a.size(); ++n) {
                // Exactly as long as the cut: anything read past it is an
                // error the address sanitizer reports.
                std::vector<u8> cut(a.begin(), a.begin() + static_cast<long>(n));
                ControlAsdu r;
                EXPECT_EQ(DecodeControlAsdu(cut.data(), cut.size(), cotSize, true, &r),
                          n < header ? ControlDecode::ShortHeader : ControlDecode::BadLength)
                    << n << " octets";
            }
            std::vector<u8> longer = a;
            longer.push_back(0x00);
            ControlAsdu r;
            EXPECT_EQ(DecodeControlAsdu(longer.data(), longer.size(), cotSize, true, &r), ControlDecode::BadLength);
        }
    }
}

TEST(DecodeControl, TheQualifierMustAnnounceTheOneObjectTheOctetsCarry) {
    ControlAsdu r;
    // One object there, announced as none, several, or a sequence: refused,
    // the header read (for the report).
    for (const u8 vsq : {0x00, 0x02, 0x03, 0x7F, 0x80, 0x81, 0x83, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(vsq));
        const std::vector<u8> a = Request(45, 2, "81", vsq);
        ASSERT_EQ(DecodeControlAsdu(a.data(), a.size(), 2, false, &r), ControlDecode::BadQualifier);
        EXPECT_EQ(r.u32TypeId, 45u);
        EXPECT_EQ(r.u8Vsq, vsq);
    }
    // A second object, or a sequence of two set points: octets left over.
    std::vector<u8> a = Request(45, 2, "81 35 12 00 00", 0x02);
    EXPECT_EQ(DecodeControlAsdu(a.data(), a.size(), 2, false, &r), ControlDecode::BadLength);
    a = Request(48, 1, "01 00 00 02 00 00", 0x82);
    EXPECT_EQ(DecodeControlAsdu(a.data(), a.size(), 1, false, &r), ControlDecode::BadLength);
}

TEST(DecodeControl, TypesNotServedKeepTheirOctetsForTheMirror) {
    struct Row {
        u8 type;
        bool fileTransfer;
        const char *elements;
        u8 vsq = 0x01;
        u8 mirrored = 0;  // the mirror's qualifier when other than the request's
    } rows[] = {
        {113, true, "01"},             // parameter activation
        {104, true, "AA 55"},          // test command without time
        {122, false, "05 00 02 01"},   // file call with file transfer off
        {1, true, "01"},               // a monitor type
        {200, true, "01 02 03 04 05"}, // no such type
        {107, true, ""},               // ends after its address: nothing to copy
        // Several objects, or a sequence: they go back whole, under the
        // qualifier that counts them.
        {104, true, "AA 55 35 12 00 AA 55", 0x02},
        {104, true, "AA 55 AA 55 AA 55 AA 55 AA 55", 0x85},
        {1, true, "01 35 12 00 00 36 12 00 01", 0x03},
        {122, false, "05 00 02 01 35 12 00 06 00 02 01", 0x02},
        // A qualifier that miscounts objects whose layout the table knows
        // is made to count them; one of octets that cannot be counted
        // stays as it came.
        {113, true, "01", 0x03, 0x01},
        {104, true, "AA 55", 0x00, 0x01},
        {1, true, "01 00 00", 0x82, 0x83},
        {1, true, "01 35 12 00 00", 0x7F, 0x02},
        {104, true, "AA 55 01", 0x05},
        {200, true, "01 02 03 04 05", 0x02},
        // A segment's length is its own: 7 or 14 octets of data are still
        // one object.
        {125, true, "01 00 01 07 11 22 33 44 55 66 77"},
        {125, true, "01 00 01 0E 11 22 33 44 55 66 77 11 22 33 44 55 66 77"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(row.type) << " qualifier " << static_cast<int>(row.vsq));
        const std::vector<u8> a = Request(row.type, 2, row.elements, row.vsq);
        ControlAsdu r;
        if (row.type == 107) {
            // A served type without its elements is refused, not mirrored.
            EXPECT_EQ(DecodeControlAsdu(a.data(), a.size(), 2, row.fileTransfer, &r), ControlDecode::BadLength);
            continue;
        }
        ASSERT_EQ(DecodeControlAsdu(a.data(), a.size(), 2, row.fileTransfer, &r), ControlDecode::NotServed);
        u8 mirror[kMaxAsduSize];
        const std::size_t n = EncodeControlMirror(r, 0x6C, 1, 2, mirror, sizeof mirror);
        std::vector<u8> expected = a;
        expected[2] = 0x6C;
        if (row.mirrored) expected[1] = row.mirrored;
        EXPECT_EQ(ToHex(mirror, n), ToHex(expected));
    }
    // Header only: the mirror is the header only.
    const std::vector<u8> bare = Request(113, 1, "");
    ControlAsdu r;
    ASSERT_EQ(DecodeControlAsdu(bare.data(), bare.size(), 1, true, &r), ControlDecode::NotServed);
    EXPECT_EQ(r.u8RawLength, 0);
}

TEST(DecodeControl, MirrorWritesItsCauseCommonAddressAndOneObject) {
    const std::vector<u8> a = Request(100, 2, "14", 0x01, 0xC6);  // test and P/N bits in the cause
    ControlAsdu r;
    ASSERT_EQ(DecodeControlAsdu(a.data(), a.size(), 2, false, &r), ControlDecode::Decoded);
    EXPECT_EQ(r.u8CotOctet, 0xC6);
    r.u8Vsq = 0x81;  // SQ set, as the qualifier of a type not served may say
    u8 mirror[kMaxAsduSize];
    std::size_t n = EncodeControlMirror(r, 0x0A, 0x0203, 2, mirror, sizeof mirror);
    EXPECT_EQ(ToHex(mirror, n), "64 81 0A 2A 03 02 34 12 00 14");
    n = EncodeControlMirror(r, 0x0A, 7, 1, mirror, sizeof mirror);
    EXPECT_EQ(ToHex(mirror, n), "64 81 0A 07 00 34 12 00 14");
    EXPECT_EQ(EncodeControlMirror(r, 0x0A, 7, 1, mirror, 8), 0u);
}

TEST(DecodeControl, ShortFloatKeepsEveryBitPattern) {
    const struct {
        const char *octets;
        float value;
    } rows[] = {{"00 00 00 00", 0.0f}, {"00 00 80 BF", -1.0f}, {"00 00 00 4F", 2147483648.0f},
                {"00 00 80 7F", INFINITY}, {"00 00 00 80", -0.0f}, {"01 00 00 00", 1.4e-45f}};
    for (const auto &row : rows) {
        const std::vector<u8> a = Request(50, 1, std::string(row.octets) + " 00");
        ControlAsdu r;
        ASSERT_EQ(DecodeControlAsdu(a.data(), a.size(), 1, false, &r), ControlDecode::Decoded);
        EXPECT_EQ(r.f32R32, row.value) << row.octets;
        EXPECT_EQ(std::signbit(r.f32R32), std::signbit(row.value)) << row.octets;
    }
    // A NaN goes back bit for bit.
    const std::vector<u8> nan = Request(112, 1, "01 00 C0 7F 01");
    ControlAsdu r;
    ASSERT_EQ(DecodeControlAsdu(nan.data(), nan.size(), 1, false, &r), ControlDecode::Decoded);
    EXPECT_TRUE(std::isnan(r.f32R32));
    u8 mirror[kMaxAsduSize];
    const std::size_t n = EncodeControlMirror(r, 0x07, 1, 1, mirror, sizeof mirror);
    EXPECT_EQ(ToHex(mirror + 8, n - 8), "01 00 C0 7F 01");
}

}  // namespace
