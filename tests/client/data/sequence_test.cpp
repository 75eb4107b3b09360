// Monitor objects sent as a sequence (SQ = 1), end to end: a client that
// generates its points takes them from a scripted outstation over
// loopback. A time-tagged type's elements each carry their time tag after
// them, and no octet is ever delivered as a field it is not: an element
// that did not come whole, or whose address would pass the top of the
// three octets' range, is not delivered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::Update;
using dbtest::UpdateLog;
namespace tid = ktest::tid;
namespace cot = ktest::cot;

namespace {

// The common address of every case's ASDU and of the marker.
constexpr u16 kCa = 1;
// The marker's address lies below every address the cases use (the lowest is 100), so an update
// with this address can only be the marker.
constexpr u32 kMarkerIoa = 7;

// Only the time of day varies between tags. The milliseconds field also holds the seconds: 59999
// is 59 s and 999 ms. The date is fixed, and year 26 is compared as 2026.
ktest::Cp56 Tag(u8 hour, u8 minute, u16 milliseconds) {
    ktest::Cp56 t{};
    t.milliseconds = milliseconds;
    t.minute = minute;
    t.hour = hour;
    t.day = 14;
    t.weekday = 1;
    t.month = 12;
    t.year = 26;
    return t;
}

// What an update should say.
struct Want {
    u32 type;
    u32 ioa;
    double value;
    // Expected quality flags, such as IEC_INVALID_FLAG for an element sent with IV.
    u16 quality;
    bool tagged;  // time tag from the wire (else the reception time)
    // Read only when tagged is true.
    ktest::Cp56 tag;
};

// Reads the update's value bytes in its own data type. The fallback reads the first byte, which is
// the single-point state in these cases.
double ValueOf(const Update &u) {
    switch (u.sValue.u32DataType) {
    case FLOAT32_DATA: return u.As<float>();
    case SIGNED_DWORD_DATA: return u.As<i32>();
    case SIGNED_WORD_DATA: return u.As<i16>();
    default: return u.au8Value[0];
    }
}

// Renders every compared field, including the reception date of untagged updates, so a failed
// comparison shows the whole update.
std::string Text(const Update &u) {
    const SETTime &t = u.sValue.sTime;
    return "type " + std::to_string(u.sAddress.u32TypeId) + " ioa " + std::to_string(u.sAddress.u32IOA) + " value " +
           std::to_string(ValueOf(u)) + " q " + std::to_string(u.sValue.u16Quality) + " tagged " +
           std::to_string(u.sValue.u32TimeTagPresent) + " " + std::to_string(t.u8Hour) + ":" +
           std::to_string(t.u8Minute) + ":" + std::to_string(t.u8Seconds) + "." + std::to_string(t.u16MilliSeconds) +
           " " + std::to_string(t.u8Day) + "/" + std::to_string(t.u8Month) + "/" + std::to_string(t.u16Year);
}

std::string Text(const Want &w, const Update &received) {
    // Starting from the received update makes the fields a Want leaves unstated match by
    // construction, such as the data type and the reception time of an untagged element. Only the
    // fields that Want states can differ.
    Update u = received;  // the reception time as the update has it
    u.sAddress.u32TypeId = w.type;
    u.sAddress.u32IOA = w.ioa;
    u.sValue.u16Quality = w.quality;
    u.sValue.u32TimeTagPresent = w.tagged;
    if (w.tagged) {
        SETTime &t = u.sValue.sTime;
        t.u8Hour = w.tag.hour;
        t.u8Minute = w.tag.minute;
        // The combined field is split the way the update stores it: 59999 gives 59 seconds and 999
        // milliseconds.
        t.u8Seconds = static_cast<u8>(w.tag.milliseconds / 1000);
        t.u16MilliSeconds = static_cast<u16>(w.tag.milliseconds % 1000);
        t.u8Day = w.tag.day;
        t.u8Month = w.tag.month;
        t.u16Year = static_cast<u16>(2000 + w.tag.year);
    }
    // The expected value is written in the received update's data type: float bytes for
    // FLOAT32_DATA, otherwise an i32 that ValueOf reads back from the start of the zeroed buffer.
    const float f = static_cast<float>(w.value);
    const i32 i = static_cast<i32>(w.value);
    std::memset(u.au8Value, 0, sizeof u.au8Value);
    if (u.sValue.u32DataType == FLOAT32_DATA) {
        std::memcpy(u.au8Value, &f, sizeof f);
    } else {
        std::memcpy(u.au8Value, &i, sizeof i);
    }
    return Text(u);
}

TEST(MonitorSequences, DeliverEachElementWithItsOwnTagAndNothingPastTheFrameOrTheTopAddress) {
    const ktest::Cp56 a = Tag(8, 7, 12345), b = Tag(23, 59, 59999), c = Tag(0, 1, 10000);
    struct Case {
        const char *what;
        ktest::Bytes asdu;
        std::vector<Want> updates;
    };
    // Declared counts above what is present deliver only the whole elements. An element cut short
    // is dropped. From address 0xFFFFFE only two of five elements fit under 0xFFFFFF, and from
    // 0xFFFFFF only the first of two fits.
    const std::vector<Case> cases = {
        {"M_SP_TB_1, two whole elements",
         ktest::AsduBuilder(tid::M_SP_TB_1, cot::SPONT, kCa)
             .Sequence()
             .Ioa(100)
             .Siq(true)
             .Time56(a)
             .Siq(false, ktest::q::IV)
             .Time56(b)
             .Build(),
         {{M_SP_TB_1, 100, 1, 0, true, a}, {M_SP_TB_1, 101, 0, IEC_INVALID_FLAG, true, b}}},
        {"M_SP_TB_1 declaring 30, one element present",
         ktest::AsduBuilder(tid::M_SP_TB_1, cot::SPONT, kCa).Sequence().Count(30).Ioa(200).Siq(true).Time56(c).Build(),
         {{M_SP_TB_1, 200, 1, 0, true, c}}},
        {"M_ME_TF_1 declaring 4, one element present",
         ktest::AsduBuilder(tid::M_ME_TF_1, cot::SPONT, kCa).Sequence().Count(4).Ioa(300).R32(12.5f).Time56(a).Build(),
         {{M_ME_TF_1, 300, 12.5, 0, true, a}}},
        {"M_ME_TF_1, the second element cut short",
         ktest::AsduBuilder(tid::M_ME_TF_1, cot::SPONT, kCa)
             .Sequence()
             .Ioa(310)
             .R32(1.5f)
             .Time56(b)
             .R32(2.5f)
             .Raw({0x00, 0x00, 0x00})
             .Build(),
         {{M_ME_TF_1, 310, 1.5, 0, true, b}}},
        {"M_IT_TB_1, two whole elements",
         ktest::AsduBuilder(tid::M_IT_TB_1, cot::SPONT, kCa)
             .Sequence()
             .Ioa(400)
             .Bcr(1000)
             .Time56(b)
             .Bcr(-2)
             .Time56(c)
             .Build(),
         {{M_IT_TB_1, 400, 1000, 0, true, b}, {M_IT_TB_1, 401, -2, 0, true, c}}},
        {"M_SP_NA_1 of five from address 16,777,214",
         ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, kCa)
             .Sequence()
             .Ioa(0xFFFFFE)
             .Siq(true)
             .Siq(false)
             .Siq(true)
             .Siq(true)
             .Siq(true)
             .Build(),
         {{M_SP_NA_1, 0xFFFFFE, 1, 0, false, {}}, {M_SP_NA_1, 0xFFFFFF, 0, 0, false, {}}}},
        {"M_ME_TF_1 of two from the top address",
         ktest::AsduBuilder(tid::M_ME_TF_1, cot::SPONT, kCa)
             .Sequence()
             .Ioa(0xFFFFFF)
             .R32(-4.0f)
             .Time56(c)
             .R32(8.0f)
             .Time56(a)
             .Build(),
         {{M_ME_TF_1, 0xFFFFFF, -4.0, 0, true, c}}},
    };

    // Clears updates left by earlier tests, so every count and take below sees only this test's
    // updates.
    UpdateLog::Instance().Clear();
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.pfnUpdateCallback = &UpdateLog::OnUpdate;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&params, &code, &value);
    ASSERT_NE(client, nullptr) << code << "/" << value;
    ASSERT_EQ(KalvorLoadConfiguration(client, builder.Build(), &value), 0) << value;
    ASSERT_EQ(KalvorStart(client, &value), 0) << value;
    ASSERT_TRUE(peer.Accept(5s));
    // Nothing is sent until the client's STARTDT activation has arrived.
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));

    // Each ASDU is followed by a marker object: what came before the
    // marker is the ASDU's.
    const ktest::Bytes marker = ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, kCa).Ioa(kMarkerIoa).Siq(true).Build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case and its marker go out together, so updates from different cases cannot
        // interleave.
        ASSERT_TRUE(peer.SendIs({c.asdu, marker}));
        // Waits for the expected updates plus the marker. Settle then gives any surplus the time
        // to arrive, so extra elements show up in the take rather than in the next case.
        ASSERT_TRUE(UpdateLog::Instance().WaitFor(c.updates.size() + 1, 5s));
        UpdateLog::Instance().Settle(100ms);
        std::vector<Update> got = UpdateLog::Instance().Take();
        ASSERT_FALSE(got.empty());
        // A marker that is not last means something arrived after it, or that this case's updates
        // came out of order.
        EXPECT_EQ(got.back().sAddress.u32IOA, kMarkerIoa);
        got.pop_back();
        std::vector<std::string> gotTexts, wantTexts;
        for (const Update &u : got) gotTexts.push_back(Text(u));
        // Bounded by both sizes, so a count mismatch still compares the shared prefix field by
        // field. The size check below reports the mismatch itself.
        for (std::size_t i = 0; i < c.updates.size() && i < got.size(); ++i)
            wantTexts.push_back(Text(c.updates[i], got[i]));
        EXPECT_EQ(got.size(), c.updates.size());
        EXPECT_EQ(gotTexts, wantTexts);
    }
    // A single connection means no truncated or out-of-range ASDU made the client drop the link
    // and reconnect.
    EXPECT_EQ(peer.ConnectionCount(), 1u) << "no ASDU broke the link";
    EXPECT_EQ(KalvorStop(client, &value), 0) << value;
    EXPECT_EQ(KalvorFree(client, &value), 0) << value;
}

}  // namespace
