// What the server puts on the wire for every monitored type family: golden
// ASDUs with SQ = 0 and SQ = 1 and with both cause sizes, received by a
// scripted client over loopback, and the same frames decoded by tshark
// (type, cause, address, value, quality, time tag equal to what was sent).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "protocol/asdu_time.h"
#include "protocol/codec_support.h"
#include "server/data/monitor_services.h"
#include "support/capture.h"
#include "support/tshark_check.h"
#include "transmit_fixture.h"

namespace {

using namespace srvtx;
using codec_test::ToHex;
using ktest::Hex;

// Time tags of Sunday() and of one millisecond later.
#define TAG1 "52 1C 05 8E E3 03 18"
// The two tags differ only in their first octet, because T2 moves the second point one millisecond
// later while every other field of Sunday() stays the same.
#define TAG2 "53 1C 05 8E E3 03 18"

// One case per monitored type family: two points to send in one update, and the ASDU the client
// must receive in each mode.
struct Row {
    std::vector<Pt> points;  // two of one type at consecutive addresses
    const char *sq0;         // the ASDU, two-octet cause
    const char *sq1;         // the ASDU when sequences are asked for; null: never a sequence
};

// Gives the second point of a time-tagged row its own millisecond, so the golden frame proves each
// object carries its own tag (TAG2) rather than a copy of the first.
Pt T2(Pt p) {
    p.time = Sunday(251);
    return p;
}

// Built once and kept in a function static. Row order is the order of updates in the test, so
// frames arrive and are checked in this order. In the sequence form the variable structure
// qualifier has its top bit set (0x82 instead of 0x02) and only the first address is written; the
// second object follows it without an address. Time-tagged types 30..40 have no sequence form and
// keep sq0.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {{{1, 100, 1}, {1, 101, 0, 0x1}},
         "01 02 03 00 01 00  64 00 00 01  65 00 00 80",
         "01 82 03 00 01 00  64 00 00 01 80"},
        {{{3, 120, 2}, {3, 121, 1, 0x8}},
         "03 02 03 00 01 00  78 00 00 02  79 00 00 11",
         "03 82 03 00 01 00  78 00 00 02 11"},
        {{{5, 130, 0xFB}, {5, 131, 0x3F, 0x10}},
         "05 02 03 00 01 00  82 00 00 7B 00  83 00 00 3F 01",
         "05 82 03 00 01 00  82 00 00 7B 00 3F 01"},
        {{{7, 140, 0x12345678}, {7, 141, 0xFFFFFFFF, 0x2}},
         "07 02 03 00 01 00  8C 00 00 78 56 34 12 00  8D 00 00 FF FF FF FF 40",
         "07 82 03 00 01 00  8C 00 00 78 56 34 12 00 FF FF FF FF 40"},
        {{{9, 150, 0x4000}, {9, 151, 0x8000, 0x1}},
         "09 02 03 00 01 00  96 00 00 00 40 00  97 00 00 00 80 80",
         "09 82 03 00 01 00  96 00 00 00 40 00 00 80 80"},
        {{{11, 160, 1234}, {11, 161, 0xFB2E, 0x10}},
         "0B 02 03 00 01 00  A0 00 00 D2 04 00  A1 00 00 2E FB 01",
         "0B 82 03 00 01 00  A0 00 00 D2 04 00 2E FB 01"},
        {{{13, 170, 0x41480000}, {13, 171, 0xBE800000, 0x4}},
         "0D 02 03 00 01 00  AA 00 00 00 00 48 41 00  AB 00 00 00 00 80 BE 20",
         "0D 82 03 00 01 00  AA 00 00 00 00 48 41 00 00 00 80 BE 20"},
        {{{15, 180, 100000}, {15, 181, 0xFFFFFFFF, 0x181}},
         "0F 02 03 00 01 00  B4 00 00 A0 86 01 00 00  B5 00 00 FF FF FF FF E0",
         "0F 82 03 00 01 00  B4 00 00 A0 86 01 00 00 FF FF FF FF E0"},
        {{{21, 190, 0x1234}, {21, 191, 0x8001}},
         "15 02 03 00 01 00  BE 00 00 34 12  BF 00 00 01 80",
         "15 82 03 00 01 00  BE 00 00 34 12 01 80"},
        {{{30, 300, 1}, T2({30, 301, 1, 0x1})},
         "1E 02 03 00 01 00  2C 01 00 01 " TAG1 "  2D 01 00 81 " TAG2, nullptr},
        {{{31, 310, 2}, T2({31, 311, 3, 0x4})},
         "1F 02 03 00 01 00  36 01 00 02 " TAG1 "  37 01 00 23 " TAG2, nullptr},
        {{{32, 320, 5}, T2({32, 321, 0xC0})},
         "20 02 03 00 01 00  40 01 00 05 00 " TAG1 "  41 01 00 40 00 " TAG2, nullptr},
        {{{33, 330, 0x80000001}, T2({33, 331, 1, 0x10})},
         "21 02 03 00 01 00  4A 01 00 01 00 00 80 00 " TAG1 "  4B 01 00 01 00 00 00 01 " TAG2, nullptr},
        {{{34, 340, 0x7FFF}, T2({34, 341, 1, 0x8})},
         "22 02 03 00 01 00  54 01 00 FF 7F 00 " TAG1 "  55 01 00 01 00 10 " TAG2, nullptr},
        {{{35, 350, 0xFFFF}, T2({35, 351, 100})},
         "23 02 03 00 01 00  5E 01 00 FF FF 00 " TAG1 "  5F 01 00 64 00 00 " TAG2, nullptr},
        {{{36, 360, 0x3FC00000}, T2({36, 361, 0xC0000000, 0x1})},
         "24 02 03 00 01 00  68 01 00 00 00 C0 3F 00 " TAG1 "  69 01 00 00 00 00 C0 80 " TAG2, nullptr},
        {{{37, 370, 7}, T2({37, 371, 0x80000000, 0x100})},
         "25 02 03 00 01 00  72 01 00 07 00 00 00 00 " TAG1 "  73 01 00 00 00 00 80 20 " TAG2, nullptr},
        {{{38, 380, 2, 0x20, 1000}, T2({38, 381, 1})},
         "26 02 03 00 01 00  7C 01 00 0A E8 03 " TAG1 "  7D 01 00 01 00 00 " TAG2, nullptr},
        {{{39, 390, 0x3F, 0x1, 500}, T2({39, 391, 1})},
         "27 02 03 00 01 00  86 01 00 3F 80 F4 01 " TAG1 "  87 01 00 01 00 00 00 " TAG2, nullptr},
        {{{40, 400, 0x0F, 0x8, 59999}, T2({40, 401, 1})},
         "28 02 03 00 01 00  90 01 00 0F 10 5F EA " TAG1 "  91 01 00 01 00 00 00 " TAG2, nullptr},
    };
    return rows;
}

// Parameters of common address 2, answered to a station interrogation.
const std::vector<Pt> kParameters = {{110, 500, 500, 0, 0, 0, Sunday(), 2},
                                     {111, 510, 0xFFFF, 0, 0, 0, Sunday(), 2},
                                     {112, 520, 0x3F000000, 0, 0, 0, Sunday(), 2}};
// One single-object ASDU per parameter, each with cause 0x14 and common address 2, in the order of
// kParameters.
const std::vector<const char *> kParameterAsdus = {
    "6E 01 14 00 02 00  F4 01 00 F4 01 01",
    "6F 01 14 00 02 00  FE 01 00 FF FF 01",
    "70 01 14 00 02 00  08 02 00 00 00 00 3F 01",
};

// Configures every row's type from its first point and each parameter on its own, under common
// addresses 1 and 2. The server therefore sends one end of initialisation for each address before
// any data.
srvcfg::Config AllFamilies(u32 cotSize) {
    std::vector<ObjectConfig> objects;
    for (const Row &r : Rows()) objects.push_back(srvcfg::Entry(r.points[0].type, r.points[0].ioa, 2));
    for (const Pt &p : kParameters) objects.push_back(srvcfg::Entry(p.type, p.ioa, 1, 2));
    srvcfg::Config c = Points(objects, {1, 2});
    c.server.u32COTSize = cotSize;
    return c;
}

// A one-octet cause has no originator octet.
Bytes ForCause(const char *hex, u32 cotSize) {
    // The header is type, qualifier, cause, originator, then the common address, so index 3 is the
    // originator octet. For example "01 02 03 00 01 00" becomes "01 02 03 01 00".
    Bytes b = Hex(hex);
    if (cotSize != 2) b.erase(b.begin() + 3);
    return b;
}

// What tshark shows as the value of an object, from what was sent.
double Shown(u32 type, u32 raw) {
    // Turns the raw number back into what tshark prints. Type 5 keeps seven bits as a signed
    // value: 0xFB shifts to 0xF6, reads as -10 and halves to -5, dropping the transient bit.
    // Normalised values divide by 32768, so 0x4000 gives 0.5 and 0x8000 gives -1. Scaled 0xFB2E
    // gives -1234, and counter 0xFFFFFFFF gives -1. Types without a value field return NaN and are
    // never compared.
    switch (type) {
        case 1: case 30: return raw & 1;
        case 3: case 31: return raw & 3;
        case 5: case 32: return static_cast<i8>(static_cast<u8>(raw << 1)) >> 1;
        case 7: case 33: return __builtin_bswap32(raw);  // this tshark shows the bitstring most significant first
        case 9: case 34: case 21: case 110: return static_cast<i16>(raw) / 32768.0;
        case 11: case 35: case 111: return static_cast<i16>(raw);
        case 13: case 36: case 112: return kalvor::AsduR32Value(raw);
        case 15: case 37: return static_cast<i32>(raw);
        default: return std::nan("");
    }
}

// Gives the tshark field that carries a type's value. Null skips every value, quality and time
// check for that type.
const char *ValueField(u32 type) {
    switch (type) {
        case 1: case 30: return "iec60870_asdu.siq.spi";
        case 3: case 31: return "iec60870_asdu.diq.dpi";
        case 5: case 32: return "iec60870_asdu.vti.v";
        case 7: case 33: return "iec60870_asdu.bitstring";
        case 9: case 34: case 21: case 110: return "iec60870_asdu.normval";
        case 11: case 35: case 111: return "iec60870_asdu.scalval";
        case 13: case 36: case 112: return "iec60870_asdu.float";
        case 15: case 37: return "iec60870_asdu.bcr.count";
        default: return nullptr;  // protection events are shown as raw octets
    }
}

// Order matters: row[0], row[1] and row[2] are read by position as type, cause and common address.
// Every other field is found by name through column().
const std::vector<std::string> kFields = {
    "iec60870_asdu.typeid",       "iec60870_asdu.causetx",        "iec60870_asdu.addr",
    "iec60870_asdu.ioa",          "iec60870_asdu.siq.iv",         "iec60870_asdu.diq.iv",
    "iec60870_asdu.qds.iv",       "iec60870_asdu.bcr.iv",         "iec60870_asdu.cp56time.ms",
    "iec60870_asdu.cp56time.min", "iec60870_asdu.cp56time.hour",  "iec60870_asdu.cp56time.day",
    "iec60870_asdu.cp56time.dow", "iec60870_asdu.cp56time.month", "iec60870_asdu.cp56time.year",
    "iec60870_asdu.cp56time.su",  "iec60870_asdu.siq.spi",        "iec60870_asdu.diq.dpi",
    "iec60870_asdu.vti.v",        "iec60870_asdu.bitstring",      "iec60870_asdu.normval",
    "iec60870_asdu.scalval",      "iec60870_asdu.float",          "iec60870_asdu.bcr.count",
};

// Every frame decodes cleanly in tshark, as the type, cause, addresses,
// values, invalid bits and time tags of the points sent.
void ExpectTsharkReads(const std::vector<Bytes> &frames, const std::vector<std::vector<Pt>> &sent, u8 cause0,
                       std::size_t spontaneous) {
    std::vector<kalvor_test::TsharkSegment> segments;
    for (const Bytes &f : frames) segments.push_back({f, true});
    constexpr uint16_t kPort = 24043;
    const kalvor_test::TsharkRows rows = kalvor_test::TsharkDecode(segments, kPort, kFields);
    ASSERT_TRUE(rows.ok) << rows.error;
    // Exactly one decoded row is expected per frame, so frames and sent must stay parallel.
    ASSERT_EQ(rows.rows.size(), sent.size());
    // Finds a field's index in kFields. A name not in the list yields column 0, the type id.
    auto column = [](const std::string &name) {
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (kFields[i] == name) return i;
        return std::size_t{0};
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::vector<Pt> &points = sent[i];
        const u32 type = points[0].type;
        SCOPED_TRACE(testing::Message() << "type " << type);
        const std::vector<std::string> &row = rows.rows[i];
        // A cell holds one entry per object of the frame, which is why its size is compared with
        // the number of points.
        auto cell = [&](const std::string &name) { return kalvor_test::TsharkSplit(row[column(name)]); };
        EXPECT_EQ(row[0], std::to_string(type));
        // The first `spontaneous` frames come from row updates and carry cause 3; the rest are
        // interrogation answers.
        EXPECT_EQ(row[1], std::to_string(i < spontaneous ? u32{COT_SPONTANEOUS} : u32{cause0}));
        EXPECT_EQ(row[2], std::to_string(points[0].ca));
        std::vector<std::string> ioas;
        for (const Pt &p : points) ioas.push_back(std::to_string(p.ioa));
        const char *field = ValueField(type);
        // This tshark shows the elements of a protection event as raw
        // octets, and only its first object.
        if (!field) ioas.resize(1);
        EXPECT_EQ(cell("iec60870_asdu.ioa"), ioas);
        if (field) {
            const std::vector<std::string> values = cell(field);
            ASSERT_EQ(values.size(), points.size()) << field;
            for (std::size_t k = 0; k < points.size(); ++k)
                EXPECT_NEAR(std::strtod(values[k].c_str(), nullptr), Shown(type, points[k].raw), 1e-6) << field;
            std::vector<std::string> iv;
            // Only the qualifier field of the frame's type yields entries. Type 21 has none, so iv
            // stays empty and its invalid-bit check is skipped.
            for (const char *f : {"iec60870_asdu.siq.iv", "iec60870_asdu.diq.iv", "iec60870_asdu.qds.iv",
                                  "iec60870_asdu.bcr.iv"})
                for (const std::string &s : cell(f)) iv.push_back(s);
            if (!iv.empty()) {
                ASSERT_EQ(iv.size(), points.size());
                for (std::size_t k = 0; k < points.size(); ++k)
                    EXPECT_EQ(iv[k], (points[k].quality & 1) ? "1" : "0") << k;
            }
            // Only CP56 time-tagged types are checked here; the lookup is assumed to know every
            // type sent.
            if (kalvor::IecTypeLookup(type)->u8TimeTag == kalvor::IEC_TIME_CP56) {
                const std::vector<std::string> ms = cell("iec60870_asdu.cp56time.ms");
                ASSERT_EQ(ms.size(), points.size());
                for (std::size_t k = 0; k < points.size(); ++k)
                    EXPECT_EQ(ms[k], std::to_string(7000 + points[k].time.u16MilliSeconds));
                // The remaining time fields are the same for both objects, so only the first
                // object's values are compared.
                EXPECT_EQ(cell("iec60870_asdu.cp56time.min")[0], "5");
                EXPECT_EQ(cell("iec60870_asdu.cp56time.hour")[0], "14");
                EXPECT_EQ(cell("iec60870_asdu.cp56time.day")[0], "3");
                // Sunday() sets weekday 1, yet tshark must report 7 for the encoded tag.
                EXPECT_EQ(cell("iec60870_asdu.cp56time.dow")[0], "7");  // Sunday
                EXPECT_EQ(cell("iec60870_asdu.cp56time.month")[0], "3");
                // Year 2024 is shown as 24.
                EXPECT_EQ(cell("iec60870_asdu.cp56time.year")[0], "24");
                EXPECT_EQ(cell("iec60870_asdu.cp56time.su")[0], "1");
            }
        }
    }
}

// Parameters are the cause size (2 or 1) and the server options. Nonzero options are the case
// where sequence ASDUs are expected.
class TransmitFrames : public InOwnDirectory, public ::testing::WithParamInterface<std::tuple<u32, u32>> {};

TEST_P(TransmitFrames, EveryFamilyGoesAsItsGoldenAsdu) {
    const auto [cotSize, options] = GetParam();
    srvlink::Server server(AllFamilies(cotSize), 1, options);
    ASSERT_EQ(server.LoadCode(), 0) << server.LoadValue();
    ASSERT_EQ(server.Start(), 0);
    ktest::Iec104Peer peer(srvlink::ClientPeer());
    ASSERT_TRUE(srvlink::DialAndStart(peer, server.Port()));
    EXPECT_EQ(ToHex(NextAsdu(peer)), ToHex(EndOfInit(1, 0, cotSize)));
    EXPECT_EQ(ToHex(NextAsdu(peer)), ToHex(EndOfInit(2, 0, cotSize)));

    std::vector<Bytes> frames;
    std::vector<std::vector<Pt>> sent;
    for (const Row &r : Rows()) {
        SCOPED_TRACE(testing::Message() << "type " << r.points[0].type);
        i16 value = 0;
        // Uses the default generate = 1, so each update must produce one spontaneous frame. value
        // carries the detail when the call fails.
        ASSERT_EQ(Update(server.Object(), r.points, &value), 0) << value;
        const std::optional<ktest::Apdu> frame = peer.ExpectI(5s);
        ASSERT_TRUE(frame);
        // Rows without a sequence form fall back to sq0 even when sequences are on.
        const char *golden = options && r.sq1 ? r.sq1 : r.sq0;
        EXPECT_EQ(ToHex(frame->asdu), ToHex(ForCause(golden, cotSize)));
        // The whole raw APDU is kept for tshark; the golden comparison uses only the ASDU.
        frames.push_back(frame->raw);
        sent.push_back(r.points);
    }
    // Parameters are stored without an event and go out as interrogation
    // answers, one per ASDU.
    i16 value = 0;
    ASSERT_EQ(Update(server.Object(), kParameters, &value), 0);
    ServerDecodedAsdu request{};
    request.u8Qoi = INROGEN;
    // Sends the answer to a general interrogation (INROGEN). Only the parameters are checked
    // afterwards, one frame each, in kParameters order.
    ASSERT_EQ(eServerInterrogationResponse(server.Block(), 0, &request, 2, &value), 0);
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
        const std::optional<ktest::Apdu> frame = peer.ExpectI(5s);
        ASSERT_TRUE(frame);
        EXPECT_EQ(ToHex(frame->asdu), ToHex(ForCause(kParameterAsdus[i], cotSize)));
        frames.push_back(frame->raw);
        sent.push_back({kParameters[i]});
    }
    // The connection is closed before its recorded traffic is checked below.
    peer.Close();

    // tshark reads only the two-octet cause.
    if (cotSize != 2) return;
    if (!kalvor_test::TsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    // The capture check must run and report no lines.
    const ktest::TsharkResult check = ktest::CheckCapture(peer.Records());
    ASSERT_TRUE(check.ran) << check.errors;
    EXPECT_EQ(check.lines, 0u) << check.output;
    // Rows().size() marks where the spontaneous frames end. The answers after them are expected
    // with cause INROGEN, as their golden 0x14 shows.
    ExpectTsharkReads(frames, sent, INROGEN, Rows().size());
}

// Four instances, cause size 2 or 1 with sequences off or on, named for example "Cause1Sequences".
INSTANTIATE_TEST_SUITE_P(CauseSizeAndSequences, TransmitFrames,
                         ::testing::Combine(::testing::Values(2u, 1u), ::testing::Values(0u, 1u)),
                         [](const auto &info) {
                             return "Cause" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Sequences" : "Objects");
                         });

}  // namespace
