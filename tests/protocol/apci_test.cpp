// Frame layer: control-field checks, sequence arithmetic and the receiver
// that cuts a byte stream into whole APDUs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "protocol/apci.h"

namespace {

// Reads pairs of hex digits, skipping blanks, e.g. "68 0E" gives 0x68, 0x0E. A trailing single
// digit is never pushed.
std::vector<u8> Hex(const std::string &text) {
    std::vector<u8> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ') continue;
        value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<u8>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// A U frame's first control octet is one function bit ORed with 0x03. An S frame carries the
// receive number shifted left one bit in octets 4 and 5, low octet first: 200 becomes 400 =
// 0x0190, written "90 01", and 32767 becomes 0xFFFE, written "FE FF".
TEST(ApciFrames, BuildersWriteTheStandardOctets) {
    u8 frame[apci::kMaxApdu] = {};
    struct Case {
        u8 bit;
        const char *hex;
    } cases[] = {
        {apci::kStartDtAct, "68 04 07 00 00 00"}, {apci::kStartDtCon, "68 04 0B 00 00 00"},
        {apci::kStopDtAct, "68 04 13 00 00 00"},  {apci::kStopDtCon, "68 04 23 00 00 00"},
        {apci::kTestFrAct, "68 04 43 00 00 00"},  {apci::kTestFrCon, "68 04 83 00 00 00"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(apci::BuildU(frame, c.bit), 6);
        EXPECT_EQ(std::vector<u8>(frame, frame + 6), Hex(c.hex)) << c.hex;
    }
    struct SCase {
        u16 vr;
        const char *hex;
    } sCases[] = {{0, "68 04 01 00 00 00"}, {1, "68 04 01 00 02 00"}, {200, "68 04 01 00 90 01"},
                  {32767, "68 04 01 00 FE FF"}};
    for (const SCase &c : sCases) {
        ASSERT_EQ(apci::BuildS(frame, c.vr), 6);
        EXPECT_EQ(std::vector<u8>(frame, frame + 6), Hex(c.hex)) << c.hex;
    }
    // The 0xEE octets are overwritten by FrameI, which for two ASDU octets writes start 0x68 and
    // length 4 + 2 = 6, and returns the total of 8.
    u8 iframe[8] = {0xEE, 0xEE, 0, 0, 0, 0, 0x64, 0x01};
    ASSERT_EQ(apci::FrameI(iframe, 2), 8);
    // Send number 32767 becomes FE FF; receive number 129 becomes 258 = 0x0102, written "02 01".
    apci::StampI(iframe, 32767, 129);
    EXPECT_EQ(std::vector<u8>(iframe, iframe + 8), Hex("68 06 FE FF 02 01 64 01"));
    EXPECT_EQ(apci::ReadSequence(iframe + 2), 32767);
    EXPECT_EQ(apci::ReadSequence(iframe + 4), 129);
}

TEST(ApciFrames, ControlFieldChecks) {
    struct Case {
        const char *hex;
        apci::ControlFault fault;
        u8 format;
        u8 bit;
    } cases[] = {
        {"68 04 07 00 00 00", apci::ControlFault::kNone, apci::kFormatU, apci::kStartDtAct},
        {"68 04 83 00 00 00", apci::ControlFault::kNone, apci::kFormatU, apci::kTestFrCon},
        {"68 04 0F 00 00 00", apci::ControlFault::kUFormat, apci::kFormatU, 0},  // two functions
        {"68 04 03 00 00 00", apci::ControlFault::kUFormat, apci::kFormatU, 0},  // none
        {"68 04 43 00 01 00", apci::ControlFault::kUFormat, apci::kFormatU, 0},  // octet 3 set
        {"68 04 43 01 00 00", apci::ControlFault::kUFormat, apci::kFormatU, 0},
        {"68 04 43 00 00 80", apci::ControlFault::kUFormat, apci::kFormatU, 0},
        {"68 04 01 00 06 00", apci::ControlFault::kNone, apci::kFormatS, 0},
        {"68 04 05 00 06 00", apci::ControlFault::kSFormat, apci::kFormatS, 0},
        {"68 04 01 01 06 00", apci::ControlFault::kSFormat, apci::kFormatS, 0},
        {"68 0E 02 00 04 00 64 01 06 00 01 00 00 00 00 14", apci::ControlFault::kNone, apci::kFormatI, 0},
        {"68 0E 02 00 05 00 64 01 06 00 01 00 00 00 00 14", apci::ControlFault::kIFormat, apci::kFormatI, 0},
    };
    // The format must be set even when the check faults. The function bit is compared only for
    // frames that pass, since a faulty U frame carries no single function.
    for (const Case &c : cases) {
        std::vector<u8> frame = Hex(c.hex);
        apci::ApciFormatRecord record{};
        EXPECT_EQ(apci::ClassifyControl(frame.data(), &record), c.fault) << c.hex;
        EXPECT_EQ(record.u8Format, c.format) << c.hex;
        if (c.fault == apci::ControlFault::kNone) {
            EXPECT_EQ(record.u8FunctionBit, c.bit) << c.hex;
        }
    }
}

// Sequence numbers run modulo 32768, so SeqDiff(2, 32766) counts 32767, 0, 1, 2 and gives 4.
TEST(ApciFrames, SequenceArithmeticWraps) {
    EXPECT_EQ(apci::SeqNext(32767), 0);
    EXPECT_EQ(apci::SeqNext(5), 6);
    EXPECT_EQ(apci::SeqDiff(2, 32766), 4);
    struct Case {
        u16 nr, lastAck, vs;
        bool ok;
    } cases[] = {
        {0, 0, 0, true},         {1, 0, 0, false},         {5, 3, 7, true},
        {2, 3, 7, false},        {8, 3, 7, false},         {32767, 32765, 2, true},
        {0, 32765, 2, true},     {2, 32765, 2, true},      {3, 32765, 2, false},
        {32764, 32765, 2, false},
    };
    // nr must lie from lastAck through vs, counted modulo 32768. With lastAck 32765 and vs 2,
    // values 32765 through 2 pass, while 3 and 32764 fail. With nothing outstanding (0, 0, 0),
    // only 0 passes.
    for (const Case &c : cases)
        EXPECT_EQ(apci::AckInWindow(c.nr, c.lastAck, c.vs), c.ok) << c.nr << " " << c.lastAck << " " << c.vs;
}

TEST(ApciFrames, LengthOctetRules) {
    for (int l = 0; l < 256; ++l) {
        const bool inRange = l >= 4 && l <= 253;
        EXPECT_EQ(apci::LengthValid(static_cast<u8>(l), 0x00), inRange) << l;  // I
        EXPECT_EQ(apci::LengthValid(static_cast<u8>(l), 0x01), l == 4) << l;   // S
        EXPECT_EQ(apci::LengthValid(static_cast<u8>(l), 0x43), l == 4) << l;   // U
    }
}

// Feeds octets in chunks of the given size and collects what comes out.
struct Feed {
    // The APDUs taken out, in order, and the result of the last call to Next.
    std::vector<std::vector<u8>> apdus;
    apci::ApduReceiver::Result last = apci::ApduReceiver::Result::kNone;
};

// n is clipped to WriteSpace again after WritePtr, so the copy never exceeds the space the
// receiver reports once its pointer is taken.
Feed FeedInChunks(apci::ApduReceiver &rx, const std::vector<u8> &stream, std::size_t chunk) {
    Feed feed;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t n = std::min(chunk, stream.size() - at);
        n = std::min(n, rx.WriteSpace());
        u8 *dst = rx.WritePtr();
        n = std::min(n, rx.WriteSpace());
        std::copy(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n), dst);
        rx.Commit(n);
        at += n;
        // Drains every whole APDU after each commit and stops at the first result that is not
        // kApdu.
        for (;;) {
            u8 out[apci::kMaxApdu];
            u16 len = 0;
            feed.last = rx.Next(out, &len);
            if (feed.last != apci::ApduReceiver::Result::kApdu) break;
            feed.apdus.emplace_back(out, out + len);
        }
        // A refused length ends the feed; no further octets are written.
        if (feed.last == apci::ApduReceiver::Result::kBadLength) break;
    }
    return feed;
}

TEST(ApciReceiver, CompletesApdusThatArriveInFragments) {
    std::vector<u8> stream;
    std::vector<std::vector<u8>> expected;
    for (int i = 0; i < 300; ++i) {
        std::vector<u8> apdu;
        if (i % 3 == 0) {
            apdu = Hex("68 04 01 00 02 00");
        } else {
            const u8 asdu = static_cast<u8>(i % 250);  // 0..249 octets of ASDU
            apdu = {0x68, static_cast<u8>(4 + asdu), 0, 0, 0, 0};
            for (int j = 0; j < asdu; ++j) apdu.push_back(static_cast<u8>(j));
        }
        expected.push_back(apdu);
        stream.insert(stream.end(), apdu.begin(), apdu.end());
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{254}, std::size_t{4096}}) {
        apci::ApduReceiver rx(1024);
        ASSERT_TRUE(rx.Valid());
        Feed feed = FeedInChunks(rx, stream, chunk);
        EXPECT_EQ(feed.apdus, expected) << "chunk " << chunk;
        EXPECT_EQ(feed.last, apci::ApduReceiver::Result::kNone);
        EXPECT_EQ(rx.Dropped(), 0u);
    }
}

TEST(ApciReceiver, HoldsABegunApduUntilItIsWhole) {
    apci::ApduReceiver rx(512);
    const std::vector<u8> apdu = Hex("68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
    // The APDU is split after each of its first 1 to 15 octets. The front part must wait as
    // kPartial, and the rest must complete it. Clear empties the receiver between splits.
    for (std::size_t cut = 1; cut < apdu.size(); ++cut) {
        rx.Clear();
        u8 *dst = rx.WritePtr();
        std::copy(apdu.begin(), apdu.begin() + static_cast<long>(cut), dst);
        rx.Commit(cut);
        u8 out[apci::kMaxApdu];
        u16 len = 0;
        EXPECT_EQ(rx.Next(out, &len), apci::ApduReceiver::Result::kPartial) << cut;
        dst = rx.WritePtr();
        std::copy(apdu.begin() + static_cast<long>(cut), apdu.end(), dst);
        rx.Commit(apdu.size() - cut);
        ASSERT_EQ(rx.Next(out, &len), apci::ApduReceiver::Result::kApdu) << cut;
        EXPECT_EQ(std::vector<u8>(out, out + len), apdu);
    }
}

TEST(ApciReceiver, RefusesBadLengthOctets) {
    struct Case {
        const char *hex;
        apci::ApduReceiver::Result result;
    } cases[] = {
        {"68 00", apci::ApduReceiver::Result::kBadLength},
        {"68 01 00", apci::ApduReceiver::Result::kBadLength},
        {"68 02", apci::ApduReceiver::Result::kBadLength},
        {"68 03 43 00 00", apci::ApduReceiver::Result::kBadLength},
        {"68 FE 00 00 00 00", apci::ApduReceiver::Result::kBadLength},
        {"68 FF", apci::ApduReceiver::Result::kBadLength},
        {"68 05 43 00 00 00 00", apci::ApduReceiver::Result::kBadLength},   // U with L 5
        {"68 06 01 00 00 00 00 00", apci::ApduReceiver::Result::kBadLength}, // S with L 6
        {"68 FD 00", apci::ApduReceiver::Result::kPartial},                 // I, 253: waits
        {"68 04", apci::ApduReceiver::Result::kPartial},
        {"00 11 68 04 43 00 00 00", apci::ApduReceiver::Result::kApdu},     // noise dropped
    };
    for (const Case &c : cases) {
        // A fresh receiver for each case, so one refusal cannot affect the next.
        apci::ApduReceiver rx(512);
        std::vector<u8> bytes = Hex(c.hex);
        std::copy(bytes.begin(), bytes.end(), rx.WritePtr());
        rx.Commit(bytes.size());
        u8 out[apci::kMaxApdu];
        u16 len = 0;
        EXPECT_EQ(rx.Next(out, &len), c.result) << c.hex;
    }
}

}  // namespace
