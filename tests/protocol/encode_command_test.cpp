// Control-direction encoders against golden frames, with one- and
// two-octet cause.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/encode_command.h"
#include "codec_support.h"

namespace {

using namespace codec_test;
using namespace kalvor;

// An I frame around an ASDU, as the link layer sends it.
std::vector<u8> IFrame(const std::vector<u8> &asdu, u16 vs, u16 vr) {
    // The length octet counts the four control octets plus the ASDU, so a 7-octet ASDU gives 0x0B;
    // the six header octets are start, length and four control octets, and the ASDU follows them
    // unchanged.
    std::vector<u8> f(6 + asdu.size());
    f[0] = 0x68;
    f[1] = static_cast<u8>(asdu.size() + 4);
    f[2] = static_cast<u8>(vs << 1);
    f[3] = static_cast<u8>(vs >> 7);
    f[4] = static_cast<u8>(vr << 1);
    f[5] = static_cast<u8>(vr >> 7);
    for (std::size_t i = 0; i < asdu.size(); ++i) f[6 + i] = asdu[i];
    return f;
}

// 23:59:59.999 on 31 December 2099, a Thursday in summer time: neither the
// day of week nor the summer flag is sent.
SETTime EndOf2099() {
    SETTime t = Time(2099, 12, 31, 5, 23, 59, 59, 999);
    // The summer flag and the microseconds are set on top of the calendar fields so that an
    // encoder that wrote either would no longer match kEndOf2099.
    t.i8DSTTime = 1;
    t.u16MicroSeconds = 999;
    return t;
}
// The seven tag octets appended to every time-tagged command frame and to the clock
// synchronisation and test command frames below.
const char *kEndOf2099 = "5F EA 3B 17 1F 0C 63";

// Builds a command with common address 1, which is why every golden command frame carries 01 00
// right after the cause; the value is given as hex and copied into the first entry's value octets.
ClientCommandRequest Request(u32 type, u8 select, u32 cause, u32 ioa, u32 qualifier, const std::string &value) {
    ClientCommandRequest r{};
    r.u32TypeId = type;
    r.u16CA = 1;
    r.u8Select = select;
    r.u32COT = cause;
    r.sTime = EndOf2099();
    ClientCommandEntry *e = ClientCommandEntryOf(r);
    // With no entry the request keeps only its header fields and the value is not set.
    if (e) {
        e->u32IOA = ioa;
        e->u32Qualifier = qualifier;
        const std::vector<u8> v = Hex(value);
        std::memcpy(e->au8Value, v.data(), v.size());
    }
    return r;
}

using Encoder = std::function<std::size_t(const ClientCotSettings &, u8 *, std::size_t)>;

// The request is captured by value, so the encoder stays usable after the temporary from Request
// is gone and each call encodes the same request.
Encoder Command(ClientCommandRequest r) {
    return [r](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeCommand(r, c, o, n); };
}

// One golden case: a name for the trace, a callable taking cause settings, an output buffer and
// its capacity, and the expected frame.
struct Case {
    const char *name;
    Encoder encode;
    // The two-octet variant is derived from this frame by WithOriginator rather than listed
    // separately.
    std::string frame;  // with a one-octet cause, V(S) 0, V(R) 0
};

// The table is a function-local static, so it is built once on first call and both tests walk the
// same cases in the same order.
const std::vector<Case> &Cases() {
    const std::string t = kEndOf2099;
    static const std::vector<Case> cases = {
        {"select single command ON", Command(Request(45, 1, 6, 100, 0, "01")), "68 0D 00 00 00 00 2D 01 06 01 00 64 00 00 81"},
        {"execute single command ON", Command(Request(45, 0, 6, 100, 0, "01")), "68 0D 00 00 00 00 2D 01 06 01 00 64 00 00 01"},
        {"cancel the select", Command(Request(45, 1, 8, 100, 0, "01")), "68 0D 00 00 00 00 2D 01 08 01 00 64 00 00 81"},
        {"single command OFF, short pulse", Command(Request(45, 0, 6, 100, 1, "00")), "68 0D 00 00 00 00 2D 01 06 01 00 64 00 00 04"},
        {"single command state 2 is OFF, persistent", Command(Request(45, 0, 6, 100, 3, "02")), "68 0D 00 00 00 00 2D 01 06 01 00 64 00 00 0C"},
        {"select double command 2", Command(Request(46, 1, 6, 100, 0, "02")), "68 0D 00 00 00 00 2E 01 06 01 00 64 00 00 82"},
        {"double command 5 sends 1, long pulse", Command(Request(46, 0, 6, 100, 2, "05")), "68 0D 00 00 00 00 2E 01 06 01 00 64 00 00 09"},
        {"select regulating step lower", Command(Request(47, 1, 6, 0x123456, 3, "01")), "68 0D 00 00 00 00 2F 01 06 01 00 56 34 12 8D"},
        {"select normalised set point", Command(Request(48, 1, 6, 100, 0, "00 40")), "68 0F 00 00 00 00 30 01 06 01 00 64 00 00 00 40 80"},
        {"scaled set point -1, QL 5", Command(Request(49, 0, 6, 100, 5, "FF FF")), "68 0F 00 00 00 00 31 01 06 01 00 64 00 00 FF FF 05"},
        {"float set point 12.5", Command(Request(50, 0, 6, 100, 0, "00 00 48 41")), "68 11 00 00 00 00 32 01 06 01 00 64 00 00 00 00 48 41 00"},
        {"bitstring", Command(Request(51, 0, 6, 100, 0, "78 56 34 12")), "68 10 00 00 00 00 33 01 06 01 00 64 00 00 78 56 34 12"},
        {"time-tagged single command", Command(Request(58, 1, 6, 100, 0, "01")), "68 14 00 00 00 00 3A 01 06 01 00 64 00 00 81 " + t},
        {"time-tagged double command", Command(Request(59, 0, 6, 100, 0, "01")), "68 14 00 00 00 00 3B 01 06 01 00 64 00 00 01 " + t},
        {"time-tagged regulating step", Command(Request(60, 0, 8, 100, 1, "02")), "68 14 00 00 00 00 3C 01 08 01 00 64 00 00 06 " + t},
        {"time-tagged normalised set point", Command(Request(61, 0, 6, 100, 0, "FF 7F")), "68 16 00 00 00 00 3D 01 06 01 00 64 00 00 FF 7F 00 " + t},
        {"time-tagged scaled set point", Command(Request(62, 1, 6, 100, 0, "E8 03")), "68 16 00 00 00 00 3E 01 06 01 00 64 00 00 E8 03 80 " + t},
        {"time-tagged float set point", Command(Request(63, 0, 6, 100, 0, "00 00 80 BF")), "68 18 00 00 00 00 3F 01 06 01 00 64 00 00 00 00 80 BF 00 " + t},
        {"time-tagged bitstring", Command(Request(64, 0, 6, 100, 0, "01 00 00 80")), "68 17 00 00 00 00 40 01 06 01 00 64 00 00 01 00 00 80 " + t},
        {"normalised parameter, threshold", Command(Request(110, 0, 6, 100, 1, "E8 03")), "68 0F 00 00 00 00 6E 01 06 01 00 64 00 00 E8 03 01"},
        {"scaled parameter, high limit", Command(Request(111, 0, 6, 100, 4, "10 00")), "68 0F 00 00 00 00 6F 01 06 01 00 64 00 00 10 00 04"},
        {"float parameter, smoothing", Command(Request(112, 0, 6, 100, 2, "00 00 80 3F")), "68 11 00 00 00 00 70 01 06 01 00 64 00 00 00 00 80 3F 02"},
        {"general interrogation, broadcast",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeInterrogation(20, 0xFFFF, c, o, n); },
         "68 0D 00 00 00 00 64 01 06 FF FF 00 00 00 14"},
        {"interrogation of group 16",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeInterrogation(36, 1, c, o, n); },
         "68 0D 00 00 00 00 64 01 06 01 00 00 00 00 24"},
        {"QOI 19 goes as 20",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeInterrogation(19, 1, c, o, n); },
         "68 0D 00 00 00 00 64 01 06 01 00 00 00 00 14"},
        {"QOI 37 goes as 20",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeInterrogation(37, 1, c, o, n); },
         "68 0D 00 00 00 00 64 01 06 01 00 00 00 00 14"},
        {"counter interrogation, general request, read",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeCounterInterrogation(0, 37, 1, c, o, n); },
         "68 0D 00 00 00 00 65 01 06 01 00 00 00 00 05"},
        {"counter group 1, freeze without reset",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeCounterInterrogation(1, 38, 1, c, o, n); },
         "68 0D 00 00 00 00 65 01 06 01 00 00 00 00 41"},
        {"counter group 4, counter reset",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeCounterInterrogation(3, 41, 1, c, o, n); },
         "68 0D 00 00 00 00 65 01 06 01 00 00 00 00 C4"},
        {"counter request 42 and freeze 4 go as general request, read",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeCounterInterrogation(4, 42, 1, c, o, n); },
         "68 0D 00 00 00 00 65 01 06 01 00 00 00 00 05"},
        {"read",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeRead(300, 1, c, o, n); },
         "68 0C 00 00 00 00 66 01 05 01 00 2C 01 00"},
        {"clock synchronisation",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeClockSync(EndOf2099(), 1, c, o, n); },
         "68 13 00 00 00 00 67 01 06 01 00 00 00 00 " + t},
        {"reset process",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeResetProcess(1, 1, c, o, n); },
         "68 0D 00 00 00 00 69 01 06 01 00 00 00 00 01"},
        {"reset of pending events",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeResetProcess(2, 0xFFFF, c, o, n); },
         "68 0D 00 00 00 00 69 01 06 FF FF 00 00 00 02"},
        {"test command",
         [](const ClientCotSettings &c, u8 *o, std::size_t n) { return ClientEncodeTestCommand(EndOf2099(), 1, c, o, n); },
         "68 15 00 00 00 00 6B 01 06 01 00 00 00 00 AA 55 " + t},
    };
    return cases;
}

// The same frame with a two-octet cause: the originator follows the cause.
std::vector<u8> WithOriginator(std::vector<u8> frame, u8 originator) {
    // The first nine octets are start, length, four control octets, type, qualifier and cause; the
    // originator goes right after them and the length octet grows by one, so 0x0D becomes 0x0E as
    // in the two-octet frame of SequenceNumbersAndTwoOctetCauseFrame.
    std::vector<u8> out(frame.begin(), frame.begin() + 9);
    out.push_back(originator);
    for (std::size_t i = 9; i < frame.size(); ++i) out.push_back(frame[i]);
    out[1] = static_cast<u8>(out[1] + 1);
    return out;
}

TEST(CodecEncode, GoldenFramesWithEitherCauseSize) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> one = Hex(c.frame);
        for (u32 cotSize : {1u, 2u}) {
            const ClientCotSettings cot{cotSize, 3};
            u8 out[249];
            // The 0xEE fill lets the check below see whether the encoder wrote anything past the
            // length it returned.
            std::memset(out, 0xEE, sizeof out);
            const std::size_t n = c.encode(cot, out, sizeof out);
            // The originator 3 set in the cause settings is what WithOriginator inserts, so only
            // the cause size separates the two expectations.
            const std::vector<u8> want = cotSize == 2 ? WithOriginator(one, 3) : one;
            EXPECT_EQ(ToHex(IFrame({out, out + n}, 0, 0)), ToHex(want)) << "cause size " << cotSize;
            EXPECT_EQ(out[n], 0xEE) << "nothing written past the ASDU";
        }
    }
}

// Each encoder must return 0 both when the buffer is one octet short of the ASDU and when the
// buffer pointer is null despite a large capacity.
TEST(CodecEncode, ShortBufferGivesNothing) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        for (u32 cotSize : {1u, 2u}) {
            // The ASDU size is the golden frame minus its six header octets, plus the originator
            // octet when the cause takes two octets.
            const std::size_t need = Hex(c.frame).size() - 6 + (cotSize == 2 ? 1 : 0);
            // An exact allocation, so a write past the capacity shows under asan.
            std::unique_ptr<u8[]> out(new u8[need - 1]);
            // The originator is 0 here because only the length matters for this test.
            EXPECT_EQ(c.encode(ClientCotSettings{cotSize, 0}, out.get(), need - 1), 0u);
            EXPECT_EQ(c.encode(ClientCotSettings{cotSize, 0}, nullptr, 249), 0u);
        }
    }
}

// A time tag carries the time as it is or not at all: a year its octet
// does not hold as it reads it back (2000..2099) or a day its month does
// not have gives no ASDU, never another time on the wire.
TEST(CodecEncode, TimesTheTagDoesNotCarryGiveNothing) {
    // Each row gives a date and whether an ASDU carrying it as a time tag should be produced; the
    // leap-day rows check that 2028 accepts 29 February while 2027 does not.
    const struct {
        const char *name;
        u16 year;
        u8 month, day;
        bool sent;
    } times[] = {
        {"1999", 1999, 12, 31, false}, {"2100", 2100, 1, 1, false},      {"1900", 1900, 6, 1, false},
        {"31 February", 2024, 2, 31, false}, {"29 February 2027", 2027, 2, 29, false},
        {"29 February 2028", 2028, 2, 29, true}, {"1 January 2000", 2000, 1, 1, true},
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.name);
        // The weekday is 0 and the time is noon, so only year, month and day decide the outcome.
        SETTime time = Time(t.year, t.month, t.day, 0, 12, 0, 0, 0);
        ClientCommandRequest timed = Request(58, 0, 6, 1, 0, "01");
        timed.sTime = time;
        u8 out[249];
        const ClientCotSettings cot{2, 0};
        // Clock synchronisation, test command and a time-tagged single command must agree on
        // whether the time can be sent.
        EXPECT_EQ(ClientEncodeClockSync(time, 1, cot, out, sizeof out) != 0, t.sent);
        EXPECT_EQ(ClientEncodeTestCommand(time, 1, cot, out, sizeof out) != 0, t.sent);
        EXPECT_EQ(ClientEncodeCommand(timed, cot, out, sizeof out) != 0, t.sent);
    }
}

// The encoder returns only the ASDU; the sequence numbers come from IFrame, so changing them must
// not touch the ASDU part.
TEST(CodecEncode, SequenceNumbersAndTwoOctetCauseFrame) {
    // The select of a single command with cause size 2 and originator 3.
    u8 out[249];
    const std::size_t n = ClientEncodeSingleCommand(Request(45, 1, 6, 100, 0, "01"), ClientCotSettings{2, 3}, out, 249);
    EXPECT_EQ(ToHex(IFrame({out, out + n}, 0, 0)), "68 0E 00 00 00 00 2D 01 06 03 01 00 64 00 00 81");
    // The first six octets in hex take 6 * 3 - 1 = 17 characters; V(S) 32767 gives FE FF and V(R)
    // 5 gives 5 << 1 = 0x0A then 00.
    EXPECT_EQ(ToHex(IFrame({out, out + n}, 32767, 5)).substr(0, 17), "68 0E FE FF 0A 00");
}

// Each family encoder must accept its own type and its time-tagged type and give 0 for a type from
// another family; the parameter families list their own type twice because they have no
// time-tagged form.
TEST(CodecEncode, FamilyEncodersRefuseOtherTypes) {
    using Fn = std::size_t (*)(const ClientCommandRequest &, const ClientCotSettings &, u8 *, std::size_t);
    const struct {
        Fn encode;
        u32 own, tagged, other;
    } families[] = {
        {ClientEncodeSingleCommand, 45, 58, 46},       {ClientEncodeDoubleCommand, 46, 59, 45},
        {ClientEncodeRegulatingStep, 47, 60, 46},      {ClientEncodeSetpointNormalized, 48, 61, 110},
        {ClientEncodeSetpointScaled, 49, 62, 111},     {ClientEncodeSetpointFloat, 50, 63, 112},
        {ClientEncodeBitstring, 51, 64, 7},            {ClientEncodeParameterNormalized, 110, 110, 48},
        {ClientEncodeParameterScaled, 111, 111, 49},   {ClientEncodeParameterFloat, 112, 112, 50},
    };
    u8 out[249];
    for (const auto &f : families) {
        EXPECT_GT(f.encode(Request(f.own, 0, 6, 1, 0, "00"), ClientCotSettings{1, 0}, out, 249), 0u) << f.own;
        EXPECT_GT(f.encode(Request(f.tagged, 0, 6, 1, 0, "00"), ClientCotSettings{1, 0}, out, 249), 0u) << f.tagged;
        EXPECT_EQ(f.encode(Request(f.other, 0, 6, 1, 0, "00"), ClientCotSettings{1, 0}, out, 249), 0u) << f.other;
    }
    // The general command encoder gives 0 for each of these types, none of which has an entry in
    // the golden table.
    for (u32 type : {0u, 1u, 13u, 100u, 113u, 122u, 255u, 1000u})
        EXPECT_EQ(ClientEncodeCommand(Request(type, 0, 6, 1, 0, "00"), ClientCotSettings{1, 0}, out, 249), 0u) << type;
}

}  // namespace
