// File-transfer ASDUs: the commands the client builds, octet for octet, and
// the objects it reads, never past what was received.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/file_transfer_codec.h"
#include "support/asdu_builder.h"

using namespace kalvor;
using namespace kalvor::file;

namespace {

// Builds the whole APDU for one command into a frame buffer and renders only the `length` octets
// BuildFileCommandApdu reports as hex. Each expectation therefore covers the APCI start and length
// octets as well as the ASDU, and a wrong length shows up as a missing or extra octet.
std::string FrameHex(const FileCommand &command, u32 cotSize, u8 originator) {
    // Sized to apci::kMaxApdu so any single command fits; octets past `length` are never read.
    u8 frame[apci::kMaxApdu];
    const u16 length = BuildFileCommandApdu(command, cotSize, originator, frame);
    return ktest::ToHex(ktest::Bytes(frame, frame + length));
}

// Each row fixes a command, a cause size and an originator and compares the complete frame. The
// two select-file rows differ only in cause size: the one-octet frame lacks the originator octet,
// and the octet after 68 is one lower, because it counts the octets after the first two (19 − 2 =
// 17 = 11 hex, 18 − 2 = 16 = 10 hex).
TEST(FileTransferCodec, CommandsAreBuiltOctetForOctet) {
    struct Case {
        const char *name;
        FileCommand command;
        u32 cotSize;
        u8 originator;
        const char *hex;
    };
    const Case cases[] = {
        {"select file, two-octet cause", {F_SC_NA_1, 13, 1, 0x030201, 7, 0, kScqSelectFile}, 2, 0x11,
         "68 11 00 00 00 00 7A 01 0D 11 01 00 01 02 03 07 00 00 01"},
        {"select file, one-octet cause", {F_SC_NA_1, 13, 1, 0x030201, 7, 0, kScqSelectFile}, 1, 0x11,
         "68 10 00 00 00 00 7A 01 0D 01 00 01 02 03 07 00 00 01"},
        {"call directory", {F_SC_NA_1, 5, 0x1234, 0, 0, 0, kScqSelectFile}, 2, 0,
         "68 11 00 00 00 00 7A 01 05 00 34 12 00 00 00 00 00 00 01"},
        {"request section", {F_SC_NA_1, 13, 1, 9, 0x0102, 3, kScqRequestSection}, 2, 0,
         "68 11 00 00 00 00 7A 01 0D 00 01 00 09 00 00 02 01 03 06"},
        {"negative section acknowledgement", {F_AF_NA_1, 13, 2, 9, 7, 3, kAfqSectionChecksumFailed}, 2, 0,
         "68 11 00 00 00 00 7C 01 0D 00 02 00 09 00 00 07 00 03 24"},
        {"positive file acknowledgement", {F_AF_NA_1, 13, 2, 9, 7, 0, kAfqFilePositive}, 2, 0,
         "68 11 00 00 00 00 7C 01 0D 00 02 00 09 00 00 07 00 00 01"},
    };
    // The case name streamed into the failure message identifies which row produced a mismatch.
    for (const Case &c : cases) EXPECT_EQ(FrameHex(c.command, c.cotSize, c.originator), c.hex) << c.name;
}

// Each object goes to its decoder whole and then with `cut` octets taken off the end. A decoder
// must succeed only on the whole object, and its fields are checked only when it succeeds.
TEST(FileTransferCodec, ObjectsAreReadOnlyWhenWhollyReceived) {
    // Each object with its address; `cut` octets are taken off the end.
    const ktest::Bytes fileReady = ktest::Hex("0A 00 00 07 00 70 17 00 80");
    const ktest::Bytes sectionReady = ktest::Hex("0A 00 00 07 00 02 88 13 00 00");
    const ktest::Bytes lastSection = ktest::Hex("0A 00 00 07 00 02 03 5A");
    // The segment carries a length octet of 3 followed by exactly three data octets, as the
    // assertions below confirm. Cutting 1 leaves the data short, cutting 3 leaves the head with no
    // data, and cutting 4 removes the length octet as well.
    const ktest::Bytes segment = ktest::Hex("0A 00 00 07 00 02 03 AA BB CC");
    struct Case {
        const char *name;
        const ktest::Bytes *octets;
        // Every row keeps this no larger than its object, so the subtraction below cannot wrap.
        std::size_t cut;
        bool ok;
    };
    const Case cases[] = {
        {"file ready", &fileReady, 0, true},          {"file ready short", &fileReady, 1, false},
        {"section ready", &sectionReady, 0, true},    {"section ready short", &sectionReady, 1, false},
        {"last section", &lastSection, 0, true},      {"last section short", &lastSection, 1, false},
        {"segment", &segment, 0, true},               {"segment data short", &segment, 1, false},
        {"segment head only", &segment, 3, false},    {"segment head short", &segment, 4, false},
    };
    for (const Case &c : cases) {
        const std::size_t n = c.octets->size() - c.cut;
        const u8 *p = c.octets->data();
        bool ok = false;
        // Cases are routed by the address of the Bytes object they point to, not by name, so each
        // row reaches the decoder for its own object.
        if (c.octets == &fileReady) {
            FileReadyObject o{};
            ok = DecodeFileReady(p, n, &o);
            if (ok) {
                EXPECT_EQ(o.u32IOA, 10u);
                EXPECT_EQ(o.u16FileName, 7u);
                EXPECT_EQ(o.u32FileLength, 6000u);
                // The file-ready object ends in 80 and reads as not ready, while the section-ready
                // object below ends in 00 and reads as ready.
                EXPECT_FALSE(o.Ready());
            }
        } else if (c.octets == &sectionReady) {
            SectionReadyObject o{};
            ok = DecodeSectionReady(p, n, &o);
            if (ok) {
                EXPECT_EQ(o.u8SectionName, 2u);
                EXPECT_EQ(o.u32SectionLength, 5000u);
                EXPECT_TRUE(o.Ready());
            }
        } else if (c.octets == &lastSection) {
            LastSectionObject o{};
            ok = DecodeLastSection(p, n, &o);
            if (ok) {
                EXPECT_EQ(o.u8Lsq, kLsqSectionEnd);
                EXPECT_EQ(o.u8Checksum, 0x5A);
            }
        } else {
            SegmentObject o{};
            ok = DecodeSegment(p, n, &o);
            if (ok) {
                // ASSERT rather than EXPECT, so a wrong length stops the case before memcmp reads
                // three octets through the data pointer.
                ASSERT_EQ(o.u8Length, 3u);
                EXPECT_EQ(std::memcmp(o.pu8Data, "\xAA\xBB\xCC", 3), 0);
            }
        }
        // Checked after the per-type block, so a wrongly accepted short object and a wrongly
        // rejected whole one both fail here with the case name.
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

// DecodeDirectory gets the header, the octets after it and room for two entries, and returns how
// many entries the octets hold in full. Both layouts are tried: with SQ 1, one address is followed
// by consecutive entries; with SQ 0, an address precedes each entry.
TEST(FileTransferCodec, DirectoryEntriesWithinTheReceivedOctets) {
    // Two entries: file 3 of 0x010203 octets, file 4 (last) of 16 octets,
    // both stamped 2024-05-17 13:45:12.345 (a Friday).
    const ktest::Bytes time = ktest::Hex("39 30 2D 0D B1 05 18");
    const ktest::Bytes first = ktest::Hex("03 00 03 02 01 00");
    const ktest::Bytes second = ktest::Hex("04 00 10 00 00 20");
    // Appends the shared seven-octet time to a six-octet head, giving the 13-octet entry that the
    // whole-ASDU test below also counts with.
    auto entry = [&](const ktest::Bytes &head) {
        ktest::Bytes e = head;
        e.insert(e.end(), time.begin(), time.end());
        return e;
    };
    // One three-octet address followed by both entries: 3 + 2 × 13 = 29 octets.
    ktest::Bytes sequence = ktest::Hex("05 00 00");
    for (const auto *head : {&first, &second}) {
        const auto e = entry(*head);
        sequence.insert(sequence.end(), e.begin(), e.end());
    }
    // An address before each entry: 2 × (3 + 13) = 32 octets.
    ktest::Bytes separate;
    for (const auto *head : {&first, &second}) {
        const auto e = entry(*head);
        separate.insert(separate.end(), {0x05, 0x00, 0x00});
        separate.insert(separate.end(), e.begin(), e.end());
    }
    struct Case {
        const char *name;
        u8 sq;
        const ktest::Bytes *octets;
        // Cutting 1 from the sequence leaves the second entry at 12 of its 13 octets. Cutting 13
        // from the separate layout leaves the first address and entry plus the second address
        // alone, 19 octets. Either way exactly one entry is valid.
        std::size_t cut;
        u16 valid;
    };
    const Case cases[] = {
        {"sequence", 1, &sequence, 0, 2},
        {"sequence, second entry cut", 1, &sequence, 1, 1},
        {"separate addresses", 0, &separate, 0, 2},
        {"separate, second address only", 0, &separate, 13, 1},
        {"address alone", 1, &sequence, sequence.size() - 3, 0},
        {"nothing", 1, &sequence, sequence.size(), 0},
    };
    for (const Case &c : cases) {
        AsduHeader h{};
        h.u32TypeId = F_DR_TA_1;
        h.u8SQ = c.sq;
        // The header promises two entries in every case, so `valid` shows how many of the promised
        // entries the received octets could supply.
        h.u8ObjectCount = 2;
        DirectoryEntry entries[2];
        // Zeroing first means an entry the decoder did not fill still has u8Valid 0, which the
        // checks below rely on.
        std::memset(entries, 0, sizeof entries);
        // Preset to a value no case yields, so the check below proves the decoder writes the
        // address. It must be 5 whenever the three address octets arrived and 0 when they did not.
        u32 ioa = 99;
        const u16 valid = DecodeDirectory(h, c.octets->data(), c.octets->size() - c.cut, entries, &ioa);
        ASSERT_EQ(valid, c.valid) << c.name;
        EXPECT_EQ(ioa, c.octets->size() - c.cut >= 3 ? 5u : 0u) << c.name;
        // The second entry may be marked valid only when both entries were decoded, so a partly
        // received entry is never flagged as usable.
        EXPECT_EQ(entries[1].u8Valid, valid == 2 ? 1 : 0) << c.name;
        // With no valid entry, only the valid flags are checked.
        if (valid == 0) {
            EXPECT_EQ(entries[0].u8Valid, 0) << c.name;
            continue;
        }
        EXPECT_EQ(entries[0].u16FileName, 3u) << c.name;
        EXPECT_EQ(entries[0].u32FileLength, 0x010203u) << c.name;
        // The first head marks a file that is not the last, and the second head one that is, as
        // checked at the end of the loop.
        EXPECT_EQ(entries[0].u8LastFile, 0) << c.name;
        const SETTime &t = entries[0].sCreationTime;
        EXPECT_EQ(t.u16Year, 2024) << c.name;
        EXPECT_EQ(t.u8Month, 5) << c.name;
        EXPECT_EQ(t.u8Day, 17) << c.name;
        EXPECT_EQ(t.u8Hour, 13) << c.name;
        EXPECT_EQ(t.u8Minute, 45) << c.name;
        EXPECT_EQ(t.u8Seconds, 12) << c.name;
        EXPECT_EQ(t.u16MilliSeconds, 345) << c.name;
        EXPECT_EQ(t.u8Weekday, 6) << c.name;  // Friday, counted from Sunday = 1
        if (valid == 2) {
            EXPECT_EQ(entries[1].u16FileName, 4u) << c.name;
            EXPECT_EQ(entries[1].u32FileLength, 16u) << c.name;
            EXPECT_EQ(entries[1].u8LastFile, 1) << c.name;
        }
    }
}

// A file-transfer object is taken only when it comes alone and whole, and a
// directory only with exactly the entries it says it carries.
TEST(FileTransferCodec, OnlyWholeAsdusAreTaken) {
    // These are the same two objects as above. Here the question is whether the header and the
    // octets after it form exactly one object, not whether a decoder can read them.
    const ktest::Bytes lastSection = ktest::Hex("0A 00 00 07 00 02 03 5A");
    const ktest::Bytes segment = ktest::Hex("0A 00 00 07 00 02 03 AA BB CC");
    struct ObjectCase {
        const char *name;
        u32 type;
        u8 sq;
        u8 count;
        ktest::Bytes octets;
        bool whole;
    };
    // A negative `by` drops octets from the end, and a positive one appends that many 0x55 filler
    // octets, so both too-short and too-long inputs come from one whole object.
    auto extended = [](ktest::Bytes b, int by) {
        if (by < 0) b.resize(b.size() + by);
        else b.insert(b.end(), static_cast<std::size_t>(by), 0x55);
        return b;
    };
    // A file object counts as whole only with SQ 0, an object count of 1, one of the file object
    // types, and an octet count exactly equal to that object's size. The directory type is refused
    // here and checked through DirectoryWhole below.
    const ObjectCase objects[] = {
        {"last section", F_LS_NA_1, 0, 1, lastSection, true},
        {"last section, an octet short", F_LS_NA_1, 0, 1, extended(lastSection, -1), false},
        {"last section, an octet over", F_LS_NA_1, 0, 1, extended(lastSection, 1), false},
        {"last section said twice", F_LS_NA_1, 0, 2, lastSection, false},
        {"last section as a sequence", F_LS_NA_1, 1, 1, lastSection, false},
        {"segment", F_SG_NA_1, 0, 1, segment, true},
        {"segment, data short of its length", F_SG_NA_1, 0, 1, extended(segment, -1), false},
        {"segment, data past its length", F_SG_NA_1, 0, 1, extended(segment, 1), false},
        {"segment head only", F_SG_NA_1, 0, 1, extended(segment, -4), false},
        {"file ready", F_FR_NA_1, 0, 1, ktest::Hex("0A 00 00 07 00 70 17 00 80"), true},
        {"section ready", F_SR_NA_1, 0, 1, ktest::Hex("0A 00 00 07 00 02 88 13 00 00"), true},
        {"call mirrored back", F_SC_NA_1, 0, 1, ktest::Hex("0A 00 00 07 00 00 01"), true},
        {"call mirrored back, an octet over", F_SC_NA_1, 0, 1, ktest::Hex("0A 00 00 07 00 00 01 00"), false},
        {"not a file object", F_DR_TA_1, 0, 1, lastSection, false},
    };
    for (const ObjectCase &c : objects) {
        AsduHeader h{};
        h.u32TypeId = c.type;
        h.u8SQ = c.sq;
        h.u8ObjectCount = c.count;
        // FileObjectWhole receives the header and only the octets that follow it.
        EXPECT_EQ(FileObjectWhole(h, c.octets.data(), c.octets.size()), c.whole) << c.name;
    }

    struct DirectoryCase {
        const char *name;
        u8 sq;
        u8 count;
        std::size_t length;
        bool whole;
    };
    // DirectoryWhole sees only the header and the octet count. With SQ 1 the count must be 3 +
    // count × 13, e.g. 3 + 3 × 13 = 42 for three entries; with SQ 0 it must be count × 16. An
    // empty directory is taken with 0 or 3 octets but not with 1.
    const DirectoryCase directories[] = {
        {"three entries in a sequence", 1, 3, 3 + 3 * 13, true},
        {"says three, carries one", 1, 3, 3 + 13, false},
        {"says two, carries one and part of another", 1, 2, 3 + 13 + 6, false},
        {"says one, carries two", 1, 1, 3 + 2 * 13, false},
        {"two entries with their addresses", 0, 2, 2 * 16, true},
        {"two entries with one address", 0, 2, 3 + 2 * 13, false},
        {"empty with its address", 1, 0, 3, true},
        {"empty without", 1, 0, 0, true},
        {"empty with an octet", 1, 0, 1, false},
    };
    for (const DirectoryCase &c : directories) {
        AsduHeader h{};
        h.u32TypeId = F_DR_TA_1;
        h.u8SQ = c.sq;
        h.u8ObjectCount = c.count;
        EXPECT_EQ(DirectoryWhole(h, c.length), c.whole) << c.name;
    }
}

}  // namespace
