// The server's file-transfer elements: names of served files, and answers
// that the client's readers take back field for field.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/server_file_codec.h"

namespace {

using namespace kalvor::file;

// One name to parse: whether it is served, and the number it must yield when it is.
struct NameRow {
    const char *name;
    bool served;
    u16 value;
};

// Accepted names are plain decimal digits, at most 65535 so the number fits a u16. They may not
// have a leading zero (only "0" itself may start with 0), a sign, a space, a separator or a hex
// prefix.
TEST(ServedFileName, OnlyCanonicalDecimalNamesUpTo65535) {
    const std::vector<NameRow> rows = {
        {"0", true, 0},       {"7", true, 7},        {"12", true, 12},      {"65535", true, 65535},
        {"65536", false, 0},  {"99999", false, 0},   {"123456", false, 0},  {"00003", false, 0},
        {"012", false, 0},    {"", false, 0},        {"abc", false, 0},     {"5.dat", false, 0},
        {"-1", false, 0},     {"+1", false, 0},      {" 1", false, 0},      {"1 ", false, 0},
        {"../x", false, 0},   {"1/2", false, 0},     {"0x10", false, 0},
    };
    for (const NameRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Preset so a successful parse is seen to write the value; after a refusal the value is
        // not checked.
        u16 value = 0xBEEF;
        EXPECT_EQ(ParseServedFileName(row.name, &value), row.served);
        if (row.served) {
            EXPECT_EQ(value, row.value);
        }
    }
    u16 ignored = 0;
    EXPECT_FALSE(ParseServedFileName(nullptr, &ignored));
}

TEST(ServerFileAnswers, ReadBackByTheClientReaders) {
    // Room for a three-octet address, a four-octet segment head and 233 data octets, the largest
    // segment encoded below. Every encoder writes after the address, and every decoder reads from
    // the buffer start.
    u8 buffer[3 + 4 + 233] = {};
    const u32 ioa = 0x0A0B0C;
    kalvor::AsduWriteIoa(buffer, ioa);
    u8 *p = buffer + 3;

    FileReadyObject fr{};
    // The encoders take no address; the one written by AsduWriteIoa stays in front of the object
    // and must come back in fr.u32IOA.
    EncodeFileReady(p, 513, 0xFFFFFF, false);
    ASSERT_TRUE(DecodeFileReady(buffer, 3 + kFileReadySize, &fr));
    EXPECT_EQ(fr.u32IOA, ioa);
    EXPECT_EQ(fr.u16FileName, 513);
    EXPECT_EQ(fr.u32FileLength, 0xFFFFFFu);
    EXPECT_FALSE(fr.Ready());

    SectionReadyObject sr{};
    EncodeSectionReady(p, 2, 3, 5000, true);
    ASSERT_TRUE(DecodeSectionReady(buffer, 3 + kSectionReadySize, &sr));
    EXPECT_EQ(sr.u16FileName, 2);
    EXPECT_EQ(sr.u8SectionName, 3);
    EXPECT_EQ(sr.u32SectionLength, 5000u);
    EXPECT_TRUE(sr.Ready());

    // Each of the four combinations of the two flags must give its own qualifier, checked after a
    // round trip through the client reader.
    const struct { bool last, ready; u8 lsq; } lsq[] = {
        {true, true, kLsqFileEnd}, {true, false, kLsqFileAborted},
        {false, true, kLsqSectionEnd}, {false, false, kLsqSectionAborted}};
    for (const auto &row : lsq) {
        LastSectionObject ls{};
        EncodeLastSection(p, 9, 1, LastSectionQualifier(row.last, row.ready), 0xA5);
        ASSERT_TRUE(DecodeLastSection(buffer, 3 + kLastSectionSize, &ls));
        EXPECT_EQ(ls.u8Lsq, row.lsq);
        EXPECT_EQ(ls.u8Checksum, 0xA5);
    }

    std::vector<u8> data(233);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    SegmentObject sg{};
    // EncodeSegment returns the octets it wrote, the four-octet head plus the data, and that count
    // is what the decoder is then given.
    const std::size_t n = EncodeSegment(p, 9, 2, data.data(), 233);
    EXPECT_EQ(n, 4u + 233u);
    ASSERT_TRUE(DecodeSegment(buffer, 3 + n, &sg));
    EXPECT_EQ(sg.u8Length, 233);
    EXPECT_EQ(std::vector<u8>(sg.pu8Data, sg.pu8Data + 233), data);
    // One octet short of the length the head states must be refused.
    EXPECT_FALSE(DecodeSegment(buffer, 3 + n - 1, &sg));

    FileCommandObject command{};
    // A command object without a header: three address octets, two name octets, then section and
    // qualifier, seven in all. The expectations show the multi-octet fields are read least
    // significant octet first.
    const u8 select[] = {0x01, 0x02, 0x03, 0x34, 0x12, 0x05, 0x06};
    ASSERT_TRUE(DecodeFileCommand(select, sizeof select, &command));
    EXPECT_EQ(command.u32IOA, 0x030201u);
    EXPECT_EQ(command.u16FileName, 0x1234);
    EXPECT_EQ(command.u8SectionName, 5);
    EXPECT_EQ(command.u8Qualifier, 6);
    // Without its qualifier octet, the object must be refused.
    EXPECT_FALSE(DecodeFileCommand(select, sizeof select - 1, &command));
}

}  // namespace
