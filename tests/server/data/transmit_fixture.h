// Shared pieces of the transmit tests: a working directory of the test's own
// (reset markers live in the working directory), updates through the
// exported KalvorUpdate, and the server's I frames as a scripted client
// reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_temp_dir.h"
#include "protocol/iec_types.h"
#include "server/link/server_link_fixture.h"

namespace srvtx {

using namespace std::chrono_literals;
using ktest::Bytes;

// Sunday 3 March 2024, 14:05:07.250, summer time.
inline SETTime Sunday(u16 ms = 250) {
    SETTime t{};
    t.u16Year = 2024;
    t.u8Month = 3;
    t.u8Day = 3;
    t.u8Weekday = 1;
    t.u8Hour = 14;
    t.u8Minute = 5;
    t.u8Seconds = 7;
    t.u16MilliSeconds = ms;
    t.i8DSTTime = 1;
    return t;
}

// One point of an update: its address, value octets (as a number in the
// data type's native layout), quality, time and the extras of 30..40.
struct Pt {
    u32 type;
    u32 ioa;
    u32 raw;
    u16 quality = 0;
    u16 elapsed = 0;
    u8 invalid = 0;
    SETTime time = Sunday();
    u16 ca = 1;
};

// KalvorUpdate with the points, generating events.
inline i16 Update(KalvorObject *object, const std::vector<Pt> &points, i16 *value, u8 generate = 1) {
    std::vector<PointAddress> a(points.size());
    std::vector<PointValue> v(points.size());
    std::vector<u32> raws(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Pt &p = points[i];
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(p.type);
        a[i].u32TypeId = p.type;
        a[i].u32IOA = p.ioa;
        a[i].u16CommonAddress = p.ca;
        raws[i] = p.raw;
        v[i].pvValue = &raws[i];
        v[i].u32DataType = info ? info->u8DataType : 0;
        v[i].u32DataSize = info ? info->u8DataSize : 0;
        v[i].u16Quality = p.quality;
        v[i].sTime = p.time;
        v[i].u16ElapsedTime = p.elapsed;
        v[i].u8TimeTagInvalid = p.invalid;
    }
    return KalvorUpdate(object, generate, a.data(), v.data(), static_cast<u16>(points.size()), value);
}

// Each test runs in a fresh working directory, where the server keeps its
// reset markers; the directory and the old working directory come back.
class InOwnDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::current_path(dir_.path());
    }
    TempDir dir_;
    CwdGuard cwd_;
};

// The next I frame's ASDU, or empty after the time-out.
inline Bytes NextAsdu(ktest::Iec104Peer &peer, std::chrono::milliseconds timeout = 5000ms) {
    const std::optional<ktest::Apdu> a = peer.ExpectI(timeout);
    return a ? a->asdu : Bytes{};
}

// The end of initialisation of a common address as the ASDU goes.
inline Bytes EndOfInit(u16 ca, u8 coi, u32 cotSize = 2) {
    return ktest::AsduBuilder(70, 4, ca, static_cast<int>(cotSize)).Ioa(0).U8(coi).Build();
}

// A listening server with these common addresses and points, cause size 2.
inline srvcfg::Config Points(std::vector<ObjectConfig> objects, std::vector<u16> cas = {1}) {
    srvcfg::Config c = srvlink::LinkConfig();
    c.server.u8CommonAddressCount = static_cast<u8>(cas.size());
    for (std::size_t i = 0; i < cas.size(); ++i) c.server.au16CommonAddress[i] = cas[i];
    c.objects = std::move(objects);
    return c;
}

}  // namespace srvtx
