// Cross-check with tshark: what our decoders read from monitor frames, and
// what our encoders put into command frames, is what an independent
// decoder reads. Two-octet cause only (tshark assumes it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "protocol/asdu_time.h"
#include "protocol/encode_command.h"
#include "codec_support.h"
#include "support/tshark_check.h"

namespace {

using namespace codec_test;
using namespace kalvor;
using kalvor_test::TsharkSegment;
using kalvor_test::TsharkSplit;

constexpr uint16_t kPort = 24041;  // decoded as IEC 104; nothing listens

// One seven-octet time tag is appended to every time-tagged monitor ASDU below, so its fields
// compare the same way for each type.
const char *kTag = "52 1C 05 0E E3 03 18";

// Monitor ASDUs with a two-octet cause, one per family and layout.
const std::vector<std::string> kMonitorAsdus = {
    "01 02 03 07 01 00  0A 00 00 01  0B 00 00 F0",
    "01 83 14 00 01 00  E8 03 00  01 00 81",
    "03 02 03 00 01 00  01 00 00 02  02 00 00 83",
    "05 03 03 00 01 00  01 00 00 7F 00  02 00 00 3F 01  03 00 00 40 80",
    "07 01 03 00 01 00  10 00 00 78 56 34 12 80",
    "09 02 03 00 02 00  01 00 00 FF 7F 00  02 00 00 00 80 81",
    "09 83 05 00 01 00  E8 03 00  00 40 00  00 C0 00  01 00 00",
    "0B 01 14 00 01 00  20 00 00 CC ED 00",
    "0D 03 03 00 01 00  01 00 00 00 00 80 3F 00  02 00 00 00 00 00 C0 01  03 00 00 00 00 48 41 80",
    "0F 02 25 00 01 00  01 00 00 FF FF FF FF E0  02 00 00 10 27 00 00 1F",
    "15 02 03 00 01 00  01 00 00 10 00  02 00 00 FF FF",
    std::string("1E 01 03 00 01 00  64 00 00 81 ") + kTag,
    std::string("1F 01 03 00 01 00  05 00 00 02 ") + kTag,
    std::string("20 01 03 00 01 00  09 00 00 05 00 ") + kTag,
    std::string("21 01 03 00 01 00  10 00 00 FF FF FF FF 00 ") + kTag,
    std::string("22 01 03 00 01 00  07 00 00 00 C0 80 ") + kTag,
    std::string("23 01 03 00 01 00  20 00 00 34 12 00 ") + kTag,
    std::string("24 01 03 00 01 00  06 00 00 00 00 48 41 00 ") + kTag,
    std::string("25 01 03 00 01 00  03 00 00 64 00 00 00 20 ") + kTag,
    std::string("26 01 03 00 01 00  01 00 00 0A E8 03 ") + kTag,
    std::string("27 01 03 00 01 00  01 00 00 21 88 FA 00 ") + kTag,
    std::string("28 01 03 00 01 00  01 00 00 0F 00 10 27 ") + kTag,
    "6F 01 14 00 01 00  64 00 00 F4 01 01",
};

// This tshark reads a 32-bit bitstring most significant octet first; the
// octets on the wire are least significant first.
double Swapped32(double v) { return __builtin_bswap32(static_cast<u32>(v)); }
// The default view, for values tshark shows as ours holds them.
double Same(double v) { return v; }

// The tshark field that carries the value of a family, and how ours maps to it.
struct ValueField {
    const char *field;
    double scale;  // tshark shows a normalised value as a fraction
    // Applied to our value before scaling; only the bitstring family swaps its octets.
    double (*view)(double) = Same;
};
// Families missing from this map have no value column compared; each family present is compared
// one value per object.
std::map<IecFamily, ValueField> ValueFields() {
    return {
        {IecFamily::SinglePoint, {"iec60870_asdu.siq.spi", 1}},
        {IecFamily::DoublePoint, {"iec60870_asdu.diq.dpi", 1}},
        {IecFamily::StepPosition, {"iec60870_asdu.vti.v", 1}},
        {IecFamily::Bitstring, {"iec60870_asdu.bitstring", 1, Swapped32}},
        {IecFamily::MeasuredNormalized, {"iec60870_asdu.normval", 32768}},
        {IecFamily::MeasuredNormalizedNoQuality, {"iec60870_asdu.normval", 32768}},
        {IecFamily::MeasuredScaled, {"iec60870_asdu.scalval", 1}},
        {IecFamily::MeasuredFloat, {"iec60870_asdu.float", 1}},
        {IecFamily::IntegratedTotals, {"iec60870_asdu.bcr.count", 1}},
        {IecFamily::ParameterScaled, {"iec60870_asdu.scalval", 1}},
    };
}

// Order matters: the monitor test reads the first three columns by index as type, cause and common
// address.
const std::vector<std::string> kMonitorFields = {
    "iec60870_asdu.typeid",        "iec60870_asdu.causetx",       "iec60870_asdu.addr",
    "iec60870_asdu.ioa",           "iec60870_asdu.siq.iv",        "iec60870_asdu.diq.iv",
    "iec60870_asdu.qds.iv",        "iec60870_asdu.qds.ov",        "iec60870_asdu.bcr.iv",
    "iec60870_asdu.bcr.ca",        "iec60870_asdu.bcr.cy",        "iec60870_asdu.cp56time.ms",
    "iec60870_asdu.cp56time.min",  "iec60870_asdu.cp56time.hour", "iec60870_asdu.cp56time.day",
    "iec60870_asdu.cp56time.dow",  "iec60870_asdu.cp56time.month", "iec60870_asdu.cp56time.year",
    "iec60870_asdu.siq.spi",       "iec60870_asdu.diq.dpi",       "iec60870_asdu.vti.v",
    "iec60870_asdu.bitstring",     "iec60870_asdu.normval",       "iec60870_asdu.scalval",
    "iec60870_asdu.float",         "iec60870_asdu.bcr.count",
};

// A linear search for a column. An unknown name records a failure and returns 0, so the comparison
// that follows uses the type id column instead of aborting.
std::size_t Column(const std::vector<std::string> &fields, const std::string &name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// The k-th part of a cell, or a marker that fails any comparison.
std::string At(const std::vector<std::string> &parts, std::size_t k) {
    return k < parts.size() ? parts[k] : "<missing>";
}

// Our numbers as decimal strings, to match the split tshark cells element by element.
std::vector<std::string> Numbers(const std::vector<u32> &values) {
    std::vector<std::string> s;
    for (u32 v : values) s.push_back(std::to_string(v));
    return s;
}

class CodecTshark : public ::testing::Test {
protected:
    // Without tshark installed, the tests are skipped rather than failed.
    void SetUp() override {
        if (!kalvor_test::TsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    }
};

// Each monitor ASDU is first decoded by our dispatcher and its records kept. All ASDUs are then
// wrapped as I-frames into one capture, which tshark decodes into one row per frame with the
// columns of kMonitorFields. Each row is compared with the records of the same frame.
TEST_F(CodecTshark, MonitorFramesDecodeAlike) {
    std::vector<TsharkSegment> segments;
    std::vector<std::vector<Collector::Record>> ours;
    // The send sequence number, one higher for each frame.
    uint16_t vs = 0;
    for (const std::string &hex : kMonitorAsdus) {
        const std::vector<u8> asdu = Hex(hex);
        Collector got;
        // Dispatch must return 0 for every ASDU; the records it hands to the collector are what
        // gets compared.
        ASSERT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(2), got.Sink(), nullptr, nullptr), 0) << hex;
        ours.push_back(got.records);
        segments.push_back({kalvor_test::TsharkIFrame(asdu, vs++, 0), true});
    }
    kalvor_test::TsharkTempDir dir;
    const std::string pcap = dir.File("monitor.pcap");
    ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, segments, kPort));
    // tshark must report no problems in the capture, so a frame it treats as malformed fails here
    // even when the fields match.
    EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, kPort), 0);
    const kalvor_test::TsharkRows rows = kalvor_test::TsharkFields(pcap, kPort, kMonitorFields);
    ASSERT_TRUE(rows.ok) << rows.error;
    // One row per frame, in the order the frames were written, so rows[i] belongs to
    // kMonitorAsdus[i] and ours[i].
    ASSERT_EQ(rows.rows.size(), kMonitorAsdus.size());

    const auto values = ValueFields();
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        SCOPED_TRACE(kMonitorAsdus[i]);
        const std::vector<std::string> &row = rows.rows[i];
        ASSERT_EQ(row.size(), kMonitorFields.size());
        const std::vector<Collector::Record> &records = ours[i];
        ASSERT_FALSE(records.empty());
        const ClientUpdateRecord &first = records[0].record;
        // A cell holds one value per information object of the frame, and TsharkSplit turns it
        // into a list.
        auto cell = [&](const char *name) { return TsharkSplit(row[Column(kMonitorFields, name)]); };
        EXPECT_EQ(row[0], std::to_string(first.u32TypeId));
        EXPECT_EQ(row[1], std::to_string(first.u32COT));
        EXPECT_EQ(row[2], std::to_string(first.u16CA));
        std::vector<u32> ioas;
        for (const auto &r : records) ioas.push_back(r.record.u32IOA);
        // Every record's address must appear, in order, so the object counts of both sides have to
        // agree too.
        EXPECT_EQ(cell("iec60870_asdu.ioa"), Numbers(ioas));

        // The first record's type id decides which value column applies and whether the time
        // columns are read.
        const IecTypeInfo &info = *IecTypeLookup(first.u32TypeId);
        const auto value = values.find(info.eFamily);
        if (value != values.end()) {
            const std::vector<std::string> theirs = cell(value->second.field);
            ASSERT_EQ(theirs.size(), records.size()) << value->second.field;
            // Our value passes through the view and is divided by the scale, then compared within
            // 1e-4. A normalized value of 16384, for example, must show as 0.5, and a bitstring of
            // 0x12345678 is compared as 0x78563412.
            for (std::size_t k = 0; k < records.size(); ++k)
                EXPECT_NEAR(std::strtod(theirs[k].c_str(), nullptr), value->second.view(records[k].value) / value->second.scale,
                            1e-4)
                    << value->second.field << " " << k;
        }
        // The invalid and overflow bits, wherever the type keeps them.
        std::vector<std::string> iv = cell("iec60870_asdu.siq.iv");
        // Each type keeps its invalid bit in one of four element fields, so the cells of all four
        // are joined. Whatever comes back must give one bit per record, matched against quality
        // bit 0x1.
        for (const char *f : {"iec60870_asdu.diq.iv", "iec60870_asdu.qds.iv", "iec60870_asdu.bcr.iv"})
            for (const std::string &s : cell(f)) iv.push_back(s);
        if (!iv.empty()) {
            ASSERT_EQ(iv.size(), records.size());
            for (std::size_t k = 0; k < records.size(); ++k)
                EXPECT_EQ(iv[k], (records[k].record.u16Quality & 0x1) ? "1" : "0") << k;
        }
        // Overflow is compared with quality bit 0x10, only for as many objects as both sides have.
        const std::vector<std::string> ov = cell("iec60870_asdu.qds.ov");
        for (std::size_t k = 0; k < ov.size() && k < records.size(); ++k)
            EXPECT_EQ(At(ov, k), (records[k].record.u16Quality & 0x10) ? "1" : "0") << k;
        if (info.eFamily == IecFamily::IntegratedTotals) {
            for (std::size_t k = 0; k < records.size(); ++k) {
                // For integrated totals, quality bit 0x80 must match tshark's bcr.ca field and bit
                // 0x100 its bcr.cy field, object by object.
                EXPECT_EQ(At(cell("iec60870_asdu.bcr.ca"), k), (records[k].record.u16Quality & 0x80) ? "1" : "0");
                EXPECT_EQ(At(cell("iec60870_asdu.bcr.cy"), k), (records[k].record.u16Quality & 0x100) ? "1" : "0");
            }
        }
        // This tshark shows the protection events' elements as raw octets.
        const bool raw = info.eElement == IecElement::SepCp16 || info.eElement == IecElement::SpeQdpCp16 ||
                         info.eElement == IecElement::OciQdpCp16;
        // Only the first record's time is compared, against the first value of each time column.
        if (first.u32TimeTagPresent && !raw) {
            const SETTime &t = first.sTime;
            // tshark shows seconds and milliseconds as one millisecond count: 7 s and 250 ms give
            // 7250.
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.ms"), 0), std::to_string(t.u8Seconds * 1000 + t.u16MilliSeconds));
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.min"), 0), std::to_string(t.u8Minute));
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.hour"), 0), std::to_string(t.u8Hour));
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.day"), 0), std::to_string(t.u8Day));
            // Our weekday goes through SetTimeWeekdayToIec before comparison.
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.dow"), 0), std::to_string(SetTimeWeekdayToIec(t.u8Weekday)));
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.month"), 0), std::to_string(t.u8Month));
            // The year is compared as its offset from 2000.
            EXPECT_EQ(At(cell("iec60870_asdu.cp56time.year"), 0), std::to_string(t.u16Year - 2000));
        }
    }
}

// Builds a one-object command with common address 0x0102, which the command test expects as 258,
// and a fixed time. The value octets are copied as given into the entry's value.
ClientCommandRequest Request(u32 type, u8 select, u32 cause, u32 ioa, u32 qualifier, const std::string &value) {
    ClientCommandRequest r{};
    r.u32TypeId = type;
    r.u16CA = 0x0102;
    r.u8Select = select;
    r.u32COT = cause;
    r.sTime = Time(2024, 3, 3, 1, 14, 5, 7, 250);
    ClientCommandEntry *e = ClientCommandEntryOf(r);
    e->u32IOA = ioa;
    e->u32Qualifier = qualifier;
    const std::vector<u8> v = Hex(value);
    std::memcpy(e->au8Value, v.data(), v.size());
    return r;
}

TEST_F(CodecTshark, CommandFramesReadAsSent) {
    // The 3 is the originator address every command frame is then expected to carry.
    const ClientCotSettings cot{2, 3};
    using Fields = std::map<std::string, std::string>;
    struct Case {
        std::vector<u8> asdu;
        Fields want;
    };
    auto command = [&](const ClientCommandRequest &r) {
        // The ASDU is the prefix of the buffer whose length ClientEncodeCommand returns. A zero
        // length gives an empty ASDU, which the check before the capture refuses.
        u8 out[249];
        return std::vector<u8>(out, out + ClientEncodeCommand(r, cot, out, sizeof out));
    };
    // The same for the station commands, each given as a lambda around one encoder call.
    auto station = [&](auto encode) {
        u8 out[249];
        return std::vector<u8>(out, out + encode(out));
    };
    const SETTime now = Time(2024, 3, 3, 1, 14, 5, 7, 250);
    // The fields expected from a time tag of `now`: 7 seconds and 250 milliseconds show as 7250,
    // and 2024 shows as 24.
    const Fields tag = {{"cp56time.ms", "7250"}, {"cp56time.min", "5"},    {"cp56time.hour", "14"},
                        {"cp56time.day", "3"},   {"cp56time.month", "3"}, {"cp56time.year", "24"}};
    // Merges b into a; insert keeps a's value for any key both hold.
    auto with = [](Fields a, const Fields &b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {command(Request(45, 1, 6, 100, 2, "01")),
         {{"typeid", "45"}, {"causetx", "6"}, {"ioa", "100"}, {"sco.on", "1"}, {"sco.qu", "2"}, {"sco.se", "1"}}},
        {command(Request(46, 0, 8, 200, 1, "02")),
         {{"typeid", "46"}, {"causetx", "8"}, {"ioa", "200"}, {"dco.on", "2"}, {"dco.qu", "1"}, {"dco.se", "0"}}},
        {command(Request(47, 1, 6, 300, 0, "01")),
         {{"typeid", "47"}, {"ioa", "300"}, {"rco.up", "1"}, {"rco.se", "1"}}},
        {command(Request(48, 1, 6, 400, 0, "00 40")),
         {{"typeid", "48"}, {"normval", "0.5"}, {"qos.ql", "0"}, {"qos.se", "1"}}},
        {command(Request(49, 0, 6, 500, 5, "CC ED")),
         {{"typeid", "49"}, {"scalval", "-4660"}, {"qos.ql", "5"}, {"qos.se", "0"}}},
        {command(Request(50, 0, 6, 600, 0, "00 00 48 41")), {{"typeid", "50"}, {"float", "12.5"}}},
        {command(Request(51, 0, 6, 700, 0, "78 56 34 12")), {{"typeid", "51"}, {"bitstring", "0x78563412"}}},  // 0x12345678, octets reversed
        {command(Request(58, 0, 6, 100, 0, "01")), with({{"typeid", "58"}, {"sco.on", "1"}}, tag)},
        {command(Request(59, 0, 6, 100, 0, "01")), with({{"typeid", "59"}, {"dco.on", "1"}}, tag)},
        {command(Request(60, 0, 6, 100, 0, "02")), with({{"typeid", "60"}, {"rco.up", "2"}}, tag)},
        {command(Request(61, 0, 6, 100, 0, "00 C0")), with({{"typeid", "61"}, {"normval", "-0.5"}}, tag)},
        {command(Request(62, 0, 6, 100, 0, "10 00")), with({{"typeid", "62"}, {"scalval", "16"}}, tag)},
        {command(Request(63, 0, 6, 100, 0, "00 00 80 BF")), with({{"typeid", "63"}, {"float", "-1"}}, tag)},
        {command(Request(64, 0, 6, 100, 0, "01 00 00 00")), with({{"typeid", "64"}, {"bitstring", "0x01000000"}}, tag)},
        {command(Request(110, 0, 6, 800, 1, "00 20")), {{"typeid", "110"}, {"normval", "0.25"}, {"qpm.kpa", "1"}}},
        {command(Request(111, 0, 6, 800, 3, "E8 03")), {{"typeid", "111"}, {"scalval", "1000"}, {"qpm.kpa", "3"}}},
        {command(Request(112, 0, 6, 800, 4, "00 00 20 41")), {{"typeid", "112"}, {"float", "10"}, {"qpm.kpa", "4"}}},
        {station([&](u8 *o) { return ClientEncodeInterrogation(21, 0x0102, cot, o, 249); }),
         {{"typeid", "100"}, {"causetx", "6"}, {"ioa", "0"}, {"qoi", "21"}}},
        {station([&](u8 *o) { return ClientEncodeCounterInterrogation(2, 39, 0x0102, cot, o, 249); }),
         {{"typeid", "101"}, {"rqt", "2"}, {"frz", "2"}}},
        {station([&](u8 *o) { return ClientEncodeRead(0x010203, 0x0102, cot, o, 249); }),
         {{"typeid", "102"}, {"causetx", "5"}, {"ioa", "66051"}}},
        {station([&](u8 *o) { return ClientEncodeClockSync(now, 0x0102, cot, o, 249); }), with({{"typeid", "103"}}, tag)},
        {station([&](u8 *o) { return ClientEncodeResetProcess(1, 0x0102, cot, o, 249); }),
         {{"typeid", "105"}, {"qrp", "1"}}},
        // This tshark shows no elements of the test command.
        {station([&](u8 *o) { return ClientEncodeTestCommand(now, 0x0102, cot, o, 249); }), {{"typeid", "107"}}},
    };
    // The columns are the union of all wanted field names, in order of first appearance, each
    // requested once; `column` maps a short name to its index.
    std::vector<std::string> fields;
    std::map<std::string, std::size_t> column;
    for (const Case &c : cases)
        for (const auto &[name, value] : c.want)
            if (!column.count(name)) {
                column[name] = fields.size();
                fields.push_back("iec60870_asdu." + name);
            }
    // Fields checked in every frame, whether or not a case names them.
    for (const char *common : {"addr", "oa", "nega", "test", "numix"}) {
        column[common] = fields.size();
        fields.push_back(std::string("iec60870_asdu.") + common);
    }
    std::vector<TsharkSegment> segments;
    uint16_t vs = 0;
    for (const Case &c : cases) {
        ASSERT_FALSE(c.asdu.empty());
        segments.push_back({kalvor_test::TsharkIFrame(c.asdu, vs++, 0), false});
    }
    kalvor_test::TsharkTempDir dir;
    const std::string pcap = dir.File("commands.pcap");
    ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, segments, kPort));
    EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, kPort), 0);
    const kalvor_test::TsharkRows rows = kalvor_test::TsharkFields(pcap, kPort, fields);
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), cases.size());
    // Row i is frame i, since the frames were written in case order.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(ToHex(cases[i].asdu));
        const std::vector<std::string> &row = rows.rows[i];
        ASSERT_EQ(row.size(), fields.size());
        // Only the fields a case names are compared; the row's other columns are ignored for that
        // case.
        for (const auto &[name, value] : cases[i].want) EXPECT_EQ(row[column[name]], value) << name;
        // 258 is 0x0102, the common address every request and station command was built with.
        EXPECT_EQ(row[column["addr"]], "258");
        EXPECT_EQ(row[column["oa"]], "3");
        EXPECT_EQ(row[column["nega"]], "0");
        EXPECT_EQ(row[column["test"]], "0");
        // Each frame carries one information object, and none has the negative or test flag set.
        EXPECT_EQ(row[column["numix"]], "1");
    }
}

}  // namespace
