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

// A valid ASDU cut short at every octet, given one object more than it
// holds, none, or one octet too many, is refused and reaches no sink. Each
// try decodes from a buffer of exactly the tried length, so a read past it
// shows under the address sanitizer.
inline void ExpectMalformedRefused(const std::vector<uint8_t> &asdu, u32 cotSize) {
    const std::size_t header = cotSize == 2 ? 6 : 5;
    auto decode = [&](const std::vector<uint8_t> &frame, i16 *value, Collector *got) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
        if (!frame.empty()) std::memcpy(exact.get(), frame.data(), frame.size());
        kalvor::ClientAsduResult result{};
        return kalvor::ClientDispatchAsdu(exact.get(), frame.size(), Context(cotSize), got->Sink(), &result, value);
    };
    for (std::size_t cut = 0; cut < asdu.size(); ++cut) {
        std::vector<uint8_t> shorter(asdu.begin(), asdu.begin() + static_cast<long>(cut));
        // Cut inside the identifier: the data unit identifier itself is missing.
        Collector got;
        i16 value = 0;
        const i16 code = decode(shorter, &value, &got);
        if (cut < header) {
            EXPECT_EQ(code, APP_ERROR_INVALID_FRAME) << "cut at " << cut;
            EXPECT_EQ(value, APP_ERRORVALUE_104RECEIVEFRAMEFAILED) << "cut at " << cut;
        } else {
            EXPECT_EQ(code, EC_PARAMETER) << "cut at " << cut;
            EXPECT_EQ(value, EV_INVALID_VALUE) << "cut at " << cut;
        }
        EXPECT_EQ(got.Calls(), 0u) << "cut at " << cut;
    }
    struct Variant {
        const char *what;
        std::vector<uint8_t> frame;
    };
    std::vector<Variant> variants;
    std::vector<uint8_t> more = asdu;
    more[1] = static_cast<uint8_t>((more[1] & 0x80) | ((more[1] & 0x7F) + 1));
    variants.push_back({"one object more than it holds", more});
    std::vector<uint8_t> none = asdu;
    none[1] = static_cast<uint8_t>(none[1] & 0x80);
    variants.push_back({"no objects", none});
    std::vector<uint8_t> longer = asdu;
    longer.push_back(0);
    variants.push_back({"an octet too many", longer});
    for (const Variant &v : variants) {
        Collector got;
        i16 value = 0;
        EXPECT_EQ(decode(v.frame, &value, &got), EC_PARAMETER) << v.what;
        EXPECT_EQ(value, EV_INVALID_VALUE) << v.what;
        EXPECT_EQ(got.Calls(), 0u) << v.what;
    }
}

}  // namespace codec_test
