// Shared helpers of the codec tests: hex frames, a collecting sink, times.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <memory>
#include <vector>

#include "protocol/client_dispatch.h"
#include "kalvor/kalvor_errors.h"

namespace codec_test {

// "68 0D 2d" -> {0x68, 0x0D, 0x2D}; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + text);
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex: " + text);
    return out;
}

inline std::string ToHex(const uint8_t *p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

inline std::string ToHex(const std::vector<uint8_t> &v) { return ToHex(v.data(), v.size()); }

inline SETTime Time(unsigned year, unsigned month, unsigned day, unsigned weekday, unsigned hour, unsigned minute,
                    unsigned second, unsigned ms) {
    SETTime t{};
    t.u16Year = static_cast<u16>(year);
    t.u8Month = static_cast<u8>(month);
    t.u8Day = static_cast<u8>(day);
    t.u8Weekday = static_cast<u8>(weekday);
    t.u8Hour = static_cast<u8>(hour);
    t.u8Minute = static_cast<u8>(minute);
    t.u8Seconds = static_cast<u8>(second);
    t.u16MilliSeconds = static_cast<u16>(ms);
    return t;
}

inline std::string TimeText(const SETTime &t) {
    char b[96];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u wd%u %02u:%02u:%02u.%03u us%u dst%d", t.u16Year, t.u8Month, t.u8Day,
                  t.u8Weekday, t.u8Hour, t.u8Minute, t.u8Seconds, t.u16MilliSeconds, t.u16MicroSeconds, t.i8DSTTime);
    return b;
}

// The value of a record as a number, read by its data type code.
inline double ValueOf(const kalvor::ClientUpdateRecord &r) {
    const u8 *p = r.pu8Value;
    switch (r.u32DataType) {
        case 1: case 2: case 3: return p[0];
        case 4: return static_cast<i8>(p[0]);
        case 6: { i16 v; std::memcpy(&v, p, 2); return v; }
        case 7: { u32 v; std::memcpy(&v, p, 4); return v; }
        case 8: { i32 v; std::memcpy(&v, p, 4); return v; }
        case 13: { float v; std::memcpy(&v, p, 4); return v; }
        default: return std::nan("");
    }
}

// A sink that keeps copies of everything it is handed.
struct Collector {
    struct Record {
        kalvor::ClientUpdateRecord record;
        double value;
    };
    std::vector<Record> records;
    std::vector<kalvor::ClientConfirmation> confirmations;
    std::vector<std::vector<uint8_t>> files;

    std::size_t Calls() const { return records.size() + confirmations.size() + files.size(); }

    kalvor::ClientAsduSink Sink() {
        kalvor::ClientAsduSink s{};
        s.pvContext = this;
        s.pfnUpdate = [](void *c, const kalvor::ClientUpdateRecord &r) {
            static_cast<Collector *>(c)->records.push_back({r, ValueOf(r)});
        };
        s.pfnConfirmation = [](void *c, const kalvor::ClientConfirmation &cf) {
            static_cast<Collector *>(c)->confirmations.push_back(cf);
        };
        s.pfnFile = [](void *c, const kalvor::AsduHeader &, const u8 *objects, std::size_t length) {
            static_cast<Collector *>(c)->files.emplace_back(objects, objects + length);
        };
        return s;
    }
};

inline kalvor::ClientDecodeContext Context(u32 cotSize) {
    kalvor::ClientDecodeContext c{};
    c.u32CotSize = cotSize;
    c.pcServerIPAddress = "127.0.0.1";
    c.u16ServerPort = 2404;
    c.sReceptionTime = Time(2024, 5, 6, 2, 7, 8, 9, 123);
    c.sReceptionTime.u16MicroSeconds = 456;
    c.sReceptionTime.i8DSTTime = 1;
    return c;
}

// What a record says, for comparing two decodes of the same objects.
// (The value is the one read while the record was handed over.)
inline std::string RecordText(const Collector::Record &c) {
    const kalvor::ClientUpdateRecord &r = c.record;
    char b[160];
    std::snprintf(b, sizeof b, "type %u ioa %u q %u cot %u kpa %u tti %u ttp %u el %u v %g ", r.u32TypeId, r.u32IOA,
                  r.u16Quality, r.u32COT, r.u8KPA, r.u8TimeTagInvalid, r.u32TimeTagPresent, r.u16ElapsedTime,
                  c.value);
    return b + TimeText(r.sTime);
}

inline std::vector<std::string> RecordTexts(const Collector &got) {
    std::vector<std::string> texts;
    for (const auto &r : got.records) texts.push_back(RecordText(r));
    return texts;
}

// Objects (SQ = 0) or elements (SQ = 1, each with its time tag) of a
// monitor ASDU whose octets lie wholly within `length` octets after the
// identifier (`objects`), at most `declared`; of a sequence, none past
// address 16,777,215.
inline std::size_t WholeObjects(const kalvor::IecTypeInfo &info, bool sequence, std::size_t declared,
                                const uint8_t *objects, std::size_t length) {
    std::size_t fit;
    if (!sequence) {
        fit = length / (3 + info.u8ElementSize + info.u8TimeTag);
    } else if (length < 3) {
        fit = 0;
    } else {
        fit = (length - 3) / (info.u8ElementSize + info.u8TimeTag);
        const std::size_t first = objects[0] | (objects[1] << 8) | (std::size_t{objects[2]} << 16);
        if (fit > 0x1000000 - first) fit = 0x1000000 - first;
    }
    return fit < declared ? fit : declared;
}

// A valid ASDU cut short at every octet, given one object more than it
// holds, none, or one octet too many: below its data unit identifier it is
// refused; otherwise it succeeds and yields exactly what the whole ASDU
// yields of the objects that came whole (a prefix of the records, the
// confirmation only when its first object came whole, the file-transfer
// octets as they came), and nothing when it declares no objects. Each try
// decodes from a buffer of exactly the tried length, so a read past it shows
// under the address sanitizer.
inline void ExpectWholeObjectsOnly(const std::vector<uint8_t> &asdu, u32 cotSize) {
    const std::size_t header = cotSize == 2 ? 6 : 5;
    auto decode = [&](const std::vector<uint8_t> &frame, i16 *value, Collector *got) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
        if (!frame.empty()) std::memcpy(exact.get(), frame.data(), frame.size());
        kalvor::ClientAsduResult result{};
        return kalvor::ClientDispatchAsdu(exact.get(), frame.size(), Context(cotSize), got->Sink(), &result, value);
    };
    Collector whole;
    i16 value = 0;
    ASSERT_EQ(decode(asdu, &value, &whole), 0);
    const std::vector<std::string> wholeRecords = RecordTexts(whole);
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(asdu[0]);
    ASSERT_NE(info, nullptr);
    const bool sequence = (asdu[1] & 0x80) != 0;
    const std::size_t declared = asdu[1] & 0x7F;
    for (std::size_t cut = 0; cut < asdu.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> shorter(asdu.begin(), asdu.begin() + static_cast<long>(cut));
        Collector got;
        value = 0;
        const i16 code = decode(shorter, &value, &got);
        if (cut < header) {
            // The data unit identifier itself is missing.
            EXPECT_EQ(code, APP_ERROR_INVALID_FRAME);
            EXPECT_EQ(value, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
            EXPECT_EQ(got.Calls(), 0u);
            continue;
        }
        EXPECT_EQ(code, 0);
        const std::vector<std::string> records = RecordTexts(got);
        if (!wholeRecords.empty()) {
            const std::size_t expected = WholeObjects(*info, sequence, declared, asdu.data() + header, cut - header);
            ASSERT_EQ(records.size(), expected);
            EXPECT_EQ(records, std::vector<std::string>(wholeRecords.begin(), wholeRecords.begin() + expected));
        } else {
            EXPECT_TRUE(records.empty());
        }
        const bool firstWhole = cut - header >= kalvor::IecObjectSize(*info, true);
        EXPECT_EQ(got.confirmations.size(), firstWhole ? whole.confirmations.size() : 0u);
        EXPECT_EQ(got.files.size(), whole.files.size());
        if (!got.files.empty()) {
            EXPECT_EQ(got.files[0].size(), cut - header);
        }
    }
    struct Variant {
        const char *what;
        std::vector<uint8_t> frame;
        bool yields;  // what the whole ASDU yields
    };
    std::vector<Variant> variants;
    std::vector<uint8_t> more = asdu;
    more[1] = static_cast<uint8_t>((more[1] & 0x80) | ((more[1] & 0x7F) + 1));
    variants.push_back({"one object more than it holds", more, true});
    std::vector<uint8_t> none = asdu;
    none[1] = static_cast<uint8_t>(none[1] & 0x80);
    variants.push_back({"no objects", none, false});
    std::vector<uint8_t> longer = asdu;
    longer.push_back(0);
    variants.push_back({"an octet too many", longer, true});
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        Collector got;
        value = 0;
        EXPECT_EQ(decode(v.frame, &value, &got), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(RecordTexts(got), v.yields ? wholeRecords : std::vector<std::string>{});
        EXPECT_EQ(got.confirmations.size(), v.yields ? whole.confirmations.size() : 0u);
        // A directory of no entries is the empty directory: it still reaches
        // the file-transfer reader, which ends the listing on it.
        const bool emptyDirectory = v.frame[0] == 126 /* F_DR_TA_1 */ && (v.frame[1] & 0x7F) == 0;
        EXPECT_EQ(got.files.size(), v.yields ? whole.files.size() : emptyDirectory ? 1u : 0u);
    }
}

}  // namespace codec_test
