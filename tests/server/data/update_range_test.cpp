// KalvorUpdate against what the elements of each point's type carry, seen by
// a scripted client over loopback: a value, quality flag, elapsed time or
// time-tag flag the type cannot carry is refused with
// APP_ERRORVALUE_INVALID_UPDATE_VALUE, the entry before it applied and sent,
// nothing of the refused one stored or sent; the limits themselves go on the
// wire as they are, and the types whose objects carry no quality ignore the
// quality given.
#include <gtest/gtest.h>

#include <mutex>

#include "protocol/codec_support.h"
#include "support/capture.h"
#include "server/data/point_database.h"
#include "transmit_fixture.h"

namespace {

using namespace srvtx;
using codec_test::ToHex;

// Every type the server serves, one point each at 1000 + type; the single
// point 1 is the entry before each refused one.
constexpr u32 kServed[] = {1, 3, 5, 7, 9, 11, 13, 15, 21, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 110, 111, 112};
constexpr u32 kBefore = 1;

u32 At(u32 type) { return 1000 + type; }

srvcfg::Config RangeConfig() {
    std::vector<ObjectConfig> objects = {srvcfg::Entry(M_SP_NA_1, kBefore)};
    for (u32 type : kServed) objects.push_back(srvcfg::Entry(type, At(type)));
    return Points(objects);
}

// QualityFlags by name.
constexpr u16 IV = IEC_INVALID_FLAG, NT = IEC_NONTOPICAL_FLAG, SB = IEC_SUBSTITUTED_FLAG, BL = IEC_BLOCKED_FLAG,
              OV = IEC_OVERFLOW_FLAG, EI = IEC_ELAPSED_TIME_INVALID_FLAG, TR = IEC_TRANSIENT_FLAG,
              CA = IEC_COUNTER_ADJUSTED_FLAG, CY = IEC_CARRY_FLAG, BEYOND = 0x200, TOP = 0x8000;

struct Refused {
    const char *what;
    Pt entry;  // at At(type)
};

// Each value its type's elements cannot carry, and each quality flag
// without a place in its type's quality octet.
std::vector<Refused> RefusedRows() {
    std::vector<Refused> rows = {
        {"single 2", {1, At(1), 2}},
        {"single 255", {1, At(1), 255}},
        {"tagged single 2", {30, At(30), 2}},
        {"double 4", {3, At(3), 4}},
        {"double 255", {3, At(3), 255}},
        {"tagged double 4", {31, At(31), 4}},
        {"step 64", {5, At(5), 64}},
        {"step 127", {5, At(5), 127}},
        {"step -65", {5, At(5), 0xBF}},
        {"step -128", {5, At(5), 0x80}},
        {"tagged step 64", {32, At(32), 64}},
        {"tagged step -65", {32, At(32), 0xBF}},
        {"protection event 4", {38, At(38), 4}},
        {"start events 64", {39, At(39), 64}},
        {"output circuits 16", {40, At(40), 16}},
        {"protection event elapsed 60000 ms", {38, At(38), 1, 0, 60000}},
        {"start events elapsed 65535 ms", {39, At(39), 1, 0, 65535}},
        {"output circuits elapsed 60000 ms", {40, At(40), 1, 0, 60000}},
    };
    // The flags each type's quality octet has no place for.
    struct Places {
        u32 type;
        u16 places;
    };
    const Places places[] = {
        {1, IV | NT | SB | BL},       {3, IV | NT | SB | BL},  {5, IV | NT | SB | BL | OV | TR},
        {7, IV | NT | SB | BL | OV},  {9, IV | NT | SB | BL | OV},  {11, IV | NT | SB | BL | OV},
        {13, IV | NT | SB | BL | OV}, {15, IV | CA | CY},     {30, IV | NT | SB | BL},
        {31, IV | NT | SB | BL},      {32, IV | NT | SB | BL | OV | TR}, {33, IV | NT | SB | BL | OV},
        {34, IV | NT | SB | BL | OV}, {35, IV | NT | SB | BL | OV}, {36, IV | NT | SB | BL | OV},
        {37, IV | CA | CY},           {38, IV | NT | SB | BL | EI}, {39, IV | NT | SB | BL | EI},
        {40, IV | NT | SB | BL | EI},
    };
    static std::vector<std::string> names;
    names.reserve(400);
    for (const Places &p : places) {
        for (u16 flag : {IV, NT, SB, BL, OV, EI, TR, CA, CY, BEYOND, TOP}) {
            if (p.places & flag) continue;
            names.push_back("type " + std::to_string(p.type) + " quality " + std::to_string(flag));
            rows.push_back({names.back().c_str(), {p.type, At(p.type), 0, flag}});
        }
    }
    // The time tag's IV flag is one bit.
    for (u32 type = 30; type <= 40; ++type) {
        names.push_back("type " + std::to_string(type) + " time tag invalid 2");
        rows.push_back({names.back().c_str(), {type, At(type), 0, 0, 0, 2}});
    }
    return rows;
}

// The point as the database holds it: value octets, quality, elapsed time
// and time-tag flag.
struct Held {
    u32 raw = 0;
    u16 quality = 0;
    u16 elapsed = 0;
    u8 invalid = 0;
    bool operator==(const Held &) const = default;
};

Held HeldOf(KalvorObject *server, u32 type, u32 ioa) {
    SCLServerParameters *b = server->psSCLServerParameters;
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    const ServerObject *p = ServerFindPoint(b->psPointDatabase, type, ioa, 1);
    Held h;
    if (!p) return h;
    std::memcpy(&h.raw, p->pu8Value, p->u32DataSize);
    h.quality = p->u16Quality;
    h.elapsed = p->u16ElapsedTime;
    h.invalid = p->u8TimeTagInvalid;
    return h;
}

class UpdateRange : public InOwnDirectory {
protected:
    void SetUp() override {
        InOwnDirectory::SetUp();
        server_ = std::make_unique<srvlink::Server>(RangeConfig(), 3);
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        ASSERT_EQ(server_->Start(), 0);
        ASSERT_TRUE(srvlink::DialAndStart(peer_, server_->Port()));
        ASSERT_EQ(NextAsdu(peer_), EndOfInit(1, 0));
    }
    void TearDown() override { server_.reset(); }

    // Nothing more is sent: a TESTFR round trip brings no I frame before
    // its con.
    bool Quiet() {
        if (!peer_.SendU(ktest::TESTFR_ACT)) return false;
        for (;;) {
            const std::optional<ktest::Apdu> a = peer_.ReadApdu(5s);
            if (!a) return false;
            if (a->IsU(ktest::TESTFR_CON)) return true;
            if (a->IsI()) ADD_FAILURE() << "unexpected I frame " << ToHex(a->asdu);
        }
    }

    std::unique_ptr<srvlink::Server> server_;
    ktest::Iec104Peer peer_{srvlink::ClientPeer()};
};

TEST_F(UpdateRange, WhatAPointsTypeCannotCarryIsRefusedAndNeitherStoredNorSent) {
    u32 before = 0;
    for (const Refused &row : RefusedRows()) {
        SCOPED_TRACE(row.what);
        const Held held = HeldOf(server_->Object(), row.entry.type, row.entry.ioa);
        before ^= 1;
        i16 value = 0;
        EXPECT_EQ(Update(server_->Object(), {{M_SP_NA_1, kBefore, before}, row.entry}, &value), APP_ERROR_UPDATE_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_UPDATE_VALUE);
        // The entry before it was applied and sent, alone.
        const Bytes event = ktest::AsduBuilder(M_SP_NA_1, 3, 1).Ioa(kBefore).Siq(before != 0).Build();
        EXPECT_EQ(ToHex(NextAsdu(peer_)), ToHex(event));
        EXPECT_EQ(HeldOf(server_->Object(), row.entry.type, row.entry.ioa), held);
    }
    EXPECT_TRUE(Quiet());
}

// The limits of each bounded element go on the wire as they are; a type
// whose objects carry no quality takes any quality given and keeps none.
TEST_F(UpdateRange, TheLimitsGoAsTheyAreAndTypesWithoutQualityIgnoreIt) {
    struct Row {
        const char *what;
        Pt entry;
        const char *sent;  // the event's ASDU; null: none
    } rows[] = {
        {"single 1", {1, At(1), 1, IV | NT | SB | BL}, "01 01 03 00 01 00 E9 03 00 F1"},
        {"double 3", {3, At(3), 3, IV | NT | SB | BL}, "03 01 03 00 01 00 EB 03 00 F3"},
        {"step 63", {5, At(5), 63, IV | NT | SB | BL | OV}, "05 01 03 00 01 00 ED 03 00 3F F1"},
        {"step -64 in transition", {5, At(5), 0xC0, TR}, "05 01 03 00 01 00 ED 03 00 C0 00"},
        {"counter with every flag of its own", {15, At(15), 0xFFFFFFFF, IV | CA | CY},
         "0F 01 03 00 01 00 F7 03 00 FF FF FF FF E0"},
        {"output circuits 15 after 59999 ms", {40, At(40), 15, IV | NT | SB | BL | EI, 59999, 1},
         "28 01 03 00 01 00 10 04 00 0F F8 5F EA 52 1C 85 8E E3 03 18"},
        {"normalised value without quality, every flag given", {21, At(21), 0, 0xFFFF}, nullptr},
        {"parameter, every flag given", {110, At(110), 0, 0xFFFF}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        i16 value = 0;
        ASSERT_EQ(Update(server_->Object(), {row.entry}, &value), 0) << value;
        if (row.sent) {
            EXPECT_EQ(ToHex(NextAsdu(peer_)), row.sent);
        }
        EXPECT_TRUE(Quiet());
    }
    EXPECT_EQ(HeldOf(server_->Object(), 21, At(21)), Held{});
    EXPECT_EQ(HeldOf(server_->Object(), 110, At(110)), Held{});
    // tshark reads every frame of the session cleanly.
    peer_.Close();
    const ktest::TsharkResult check = ktest::CheckCapture(peer_.Records());
    EXPECT_TRUE(check.ran) << check.errors;
    EXPECT_EQ(check.lines, 0u) << check.output;
}

}  // namespace
