// What the command callbacks are told of a command's time, sent by a scripted
// client over loopback: a time-tagged command (58..64) hands over its tag as
// a tag that came with it, marked invalid when its IV bit is set or it names
// no moment; a command without a tag hands over no time. Either way the
// command is carried out as the application answers.
#include <gtest/gtest.h>

#include <string>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;

constexpr u32 kSelectPoint = 600;  // 58, select before operate
constexpr u32 kTimed = 601;        // 58..64 at 601..607, direct
constexpr u32 kUntimed = 611;      // 45..51 at 611..617, direct
constexpr u32 kPulsed = 620;       // 58, direct, for pulses

srvcfg::Config TimeTagConfig() {
    ObjectConfig select = srvcfg::Entry(C_SC_TA_1, kSelectPoint);
    select.u32ControlModel = SELECT_BEFORE_OPERATE;
    select.u32SBOTimeout = kLongSboMs;
    std::vector<ObjectConfig> o = {select, srvcfg::Entry(C_SC_TA_1, kPulsed)};
    for (u32 i = 0; i < 7; ++i) {
        o.push_back(srvcfg::Entry(C_SC_TA_1 + i, kTimed + i));
        o.push_back(srvcfg::Entry(C_SC_NA_1 + i, kUntimed + i));
    }
    srvcfg::Config c = srvtx::Points(o, {1});
    c.server.u32COTSize = 2;
    c.server.u16ShortPulseTime = kShortPulseMs;
    c.server.u16LongPulseTime = kLongPulseMs;
    return c;
}

// An ASDU of one object: type, cause, address (3 octets, low first), then
// the elements and tag as hex.
std::string Request(u32 type, u8 cause, u32 ioa, const std::string &rest) {
    char head[64];
    std::snprintf(head, sizeof head, "%02X 01 %02X 2A 01 00 %02X %02X %02X ", static_cast<unsigned>(type),
                  static_cast<unsigned>(cause), static_cast<unsigned>(ioa & 0xFF),
                  static_cast<unsigned>((ioa >> 8) & 0xFF), static_cast<unsigned>(ioa >> 16));
    return head + rest;
}

// The answer's cause octet, the P/N bit included.
u8 CauseOf(const Answers &answers) {
    return answers.size() == 1 ? codec_test::Hex(answers[0]).at(2) : 0xFF;
}

class TimeTags : public srvtx::InOwnDirectory {};

// 3 March 2024 14:05:07.250 with the tag's own bits varied: IV, SU, the day
// of week, and fields that name no moment.
struct Tag {
    const char *name;
    const char *octets;
    u8 invalid;
};
constexpr Tag kTags[] = {
    {"valid", "52 1C 05 0E 03 03 18", 0},
    {"summer time and a day of week", "52 1C 05 8E E3 03 18", 0},
    {"29 February of a leap year", "52 1C 05 0E 1D 02 18", 0},
    {"IV set", "52 1C 85 0E 03 03 18", 1},
    {"minute 60", "52 1C 3C 0E 03 03 18", 1},
    {"month 0", "52 1C 05 0E 03 00 18", 1},
    {"month 13", "52 1C 05 0E 03 0D 18", 1},
    {"day 0", "52 1C 05 0E 00 03 18", 1},
    {"30 February", "52 1C 05 0E 1E 02 18", 1},
    {"29 February of 2023", "52 1C 05 0E 1D 02 17", 1},
    {"hour 24", "52 1C 05 18 03 03 18", 1},
    {"hour 31", "52 1C 05 1F 03 03 18", 1},
    {"milliseconds 60000", "60 EA 05 0E 03 03 18", 1},
    {"milliseconds 65535", "FF FF 05 0E 03 03 18", 1},
};

void ExpectTagged(const std::optional<Seen> &seen, const Tag &tag) {
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->timeTagPresent, 1u);
    EXPECT_EQ(seen->timeTagInvalid, tag.invalid);
    if (tag.invalid == 0) {
        EXPECT_EQ(seen->time.u16Year, 2024);
        EXPECT_EQ(seen->time.u8Minute, 5);
        EXPECT_EQ(seen->time.u8Seconds, 7);
        EXPECT_EQ(seen->time.u16MilliSeconds, 250);
    }
}

TEST_F(TimeTags, EveryCallbackOfATimedCommandIsToldItsTagCameWithItAndWhetherItIsValid) {
    Outstation server(TimeTagConfig());
    ktest::Iec104Peer peer(Acknowledging(1));
    ASSERT_TRUE(Join(peer, server.Port(0), true));
    for (const Tag &tag : kTags) {
        SCOPED_TRACE(tag.name);
        const std::string t = tag.octets;
        // Select, its deactivation, select again and execute.
        EXPECT_EQ(CauseOf(Ask(peer, Request(C_SC_TA_1, 6, kSelectPoint, "81 " + t), 1)), 0x07);
        ExpectTagged(Recorded().Wait("select", 0ms), tag);
        EXPECT_EQ(CauseOf(Ask(peer, Request(C_SC_TA_1, 8, kSelectPoint, "81 " + t), 1)), 0x09);
        ExpectTagged(Recorded().Wait("cancel", 0ms), tag);
        EXPECT_EQ(CauseOf(Ask(peer, Request(C_SC_TA_1, 6, kSelectPoint, "81 " + t), 1)), 0x07);
        ExpectTagged(Recorded().Wait("select", 0ms), tag);
        EXPECT_EQ(CauseOf(Ask(peer, Request(C_SC_TA_1, 6, kSelectPoint, "01 " + t), 1)), 0x07);
        ExpectTagged(Recorded().Wait("operate", 0ms), tag);
        // A short pulse: its termination callback, once the pulse is over.
        EXPECT_EQ(CauseOf(Ask(peer, Request(C_SC_TA_1, 6, kPulsed, "05 " + t), 1)), 0x07);
        ExpectTagged(Recorded().Wait("operate", 0ms), tag);
        AdvanceTicks(server.Object(), peer, kShortPulseMs);
        ExpectTagged(Recorded().Wait("term"), tag);
        EXPECT_EQ(CauseOf(Read(peer, 1)), 0x0A);
        ASSERT_TRUE(WaitNoPulseRunning(server.Object()));
        EXPECT_TRUE(Recorded().Take().empty());
    }
}

TEST_F(TimeTags, EveryCommandTypeHandsOverItsTagOrNoTime) {
    struct Row {
        const char *name;
        u32 type;
        const char *elements;
    } rows[] = {
        {"single command", C_SC_NA_1, "01"},
        {"double command", C_DC_NA_1, "02"},
        {"regulating step command", C_RC_NA_1, "02"},
        {"normalised set point", C_SE_NA_1, "00 40 00"},
        {"scaled set point", C_SE_NB_1, "64 00 00"},
        {"float set point", C_SE_NC_1, "00 00 80 3F 00"},
        {"bitstring", C_BO_NA_1, "01 02 03 04"},
    };
    Outstation server(TimeTagConfig());
    ktest::Iec104Peer peer(Acknowledging(1));
    ASSERT_TRUE(Join(peer, server.Port(0), true));
    const Tag &valid = kTags[0];
    const Tag &impossible = kTags[4];
    ASSERT_EQ(impossible.invalid, 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const u32 offset = row.type - C_SC_NA_1;
        const std::string elements = std::string(row.elements) + " ";
        // Without a tag: no time at all, nothing marked.
        EXPECT_EQ(CauseOf(Ask(peer, Request(row.type, 6, kUntimed + offset, row.elements), 1)), 0x07);
        const std::optional<Seen> plain = Recorded().Wait("operate", 0ms);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->timeTagPresent, 0u);
        EXPECT_EQ(plain->timeTagInvalid, 0);
        EXPECT_EQ(plain->time.u16Year, 0);
        EXPECT_EQ(plain->time.u8Day, 0);
        // With one, valid or naming no moment.
        for (const Tag *tag : {&valid, &impossible}) {
            SCOPED_TRACE(tag->name);
            const u32 tagged = row.type + (C_SC_TA_1 - C_SC_NA_1);
            EXPECT_EQ(CauseOf(Ask(peer, Request(tagged, 6, kTimed + offset, elements + tag->octets), 1)), 0x07);
            ExpectTagged(Recorded().Wait("operate", 0ms), *tag);
        }
    }
}

}  // namespace
