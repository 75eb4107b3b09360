// Files served by the server engine and fetched by this library's client
// over loopback: whole files byte for byte with the sections, segments and
// checksums on the wire; files changed during a transfer; names that do not
// name a served file.
#include <unistd.h>

#include "file_fixture.h"
#include "protocol/server_file_codec.h"

namespace {

using namespace srvfile;

class Transfer : public FileSession {};

struct SizeRow {
    std::size_t size;
    std::size_t sections;
    std::size_t segments;  // F_SG_NA_1 frames in all
};

// The whole transfer of one file: every octet arrives as it was served,
// each section as segments of at most 233 octets closed by F_LS_NA_1 with
// its checksum, the file closed by its own; the object address the client
// gave is echoed in every answer; tshark decodes every frame cleanly.
TEST_F(Transfer, FilesArriveWholeWithTheirSectionsAndChecksums) {
    const std::vector<SizeRow> rows = {
        {10000, 2, 44},   // two sections of 5000: 21 x 233 + 107 each
        {12345, 3, 22 + 22 + 11},
        {1, 1, 1},
        {0, 1, 0},
    };
    const u32 ioa = 0x01A2B3;
    u16 name = 40;
    for (const SizeRow &row : rows) {
        const std::string content = Pattern(row.size, static_cast<unsigned>(row.size));
        std::ofstream(Served(std::to_string(++name)), std::ios::binary) << content;
    }
    Start();
    name = 40;
    for (const SizeRow &row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " octets");
        server_->Rec().Clear();
        const std::string content = Pattern(row.size, static_cast<unsigned>(row.size));
        ++name;
        i16 value = 0;
        ASSERT_EQ(GetFile(name, ioa, &value), 0) << value;
        EXPECT_EQ(ReadAll(Received(std::to_string(name))), content);

        u8 fileSum = 0;
        for (char ch : content) fileSum = static_cast<u8>(fileSum + static_cast<u8>(ch));
        // Cause size 2: type, VSQ, cause, originator, CA (2), IOA (3).
        const std::vector<Bytes> ready = SentAsdus(F_FR_NA_1);
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0], ktest::AsduBuilder(F_FR_NA_1, COT_FILE_TRANSFER, 1)
                                .Ioa(ioa)
                                .U16(name)
                                .U24(static_cast<u32>(row.size))
                                .U8(0)
                                .Build());
        EXPECT_EQ(SentAsdus(F_SR_NA_1).size(), row.sections);
        const std::vector<Bytes> segments = SentAsdus(F_SG_NA_1);
        EXPECT_EQ(segments.size(), row.segments);
        for (const Bytes &s : segments) {
            EXPECT_LE(s[12], 233);
            EXPECT_EQ(s.size(), 13u + s[12]);
            EXPECT_EQ(kalvor::AsduReadIoa(&s[6]), ioa);
        }
        // A last segment (LSQ 3) per section, then the file's end (LSQ 1)
        // with NOS 0 and the sum of every octet.
        const std::vector<Bytes> last = WaitSent(F_LS_NA_1, row.sections + 1);
        ASSERT_EQ(last.size(), row.sections + 1);
        for (std::size_t i = 0; i < row.sections; ++i) EXPECT_EQ(last[i][12], kalvor::file::kLsqSectionEnd);
        EXPECT_EQ(last.back()[11], 0);
        EXPECT_EQ(last.back()[12], kalvor::file::kLsqFileEnd);
        EXPECT_EQ(last.back()[13], fileSum);

        if (row.size == 10000 && kalvor_test::TsharkAvailable()) {
            kalvor_test::TsharkTempDir dir;
            const std::string pcap = dir.File("transfer.pcap");
            std::string error;
            ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, Frames(), server_->Port(), &error)) << error;
            EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, server_->Port(), &error), 0) << error;
        }
    }
}

// With a one-octet cause the answers carry no originator and still arrive.
TEST_F(Transfer, OneOctetCauseCarriesNoOriginator) {
    const std::string content = Pattern(6000);
    std::ofstream(Served("7"), std::ios::binary) << content;
    Start(COT_ONE_BYTE);
    i16 value = 0;
    ASSERT_EQ(GetFile(7, 0, &value), 0) << value;
    EXPECT_EQ(ReadAll(Received("7")), content);
    const std::vector<Bytes> ready = SentAsdus(F_FR_NA_1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], ktest::AsduBuilder(F_FR_NA_1, COT_FILE_TRANSFER, 1, 1)
                            .Ioa(0)
                            .U16(7)
                            .U24(6000)
                            .U8(0)
                            .Build());
}

struct ChangeRow {
    const char *what;
    std::function<void(const std::string &path)> change;
    bool arrives;  // the file arrives whole as selected, else the transfer fails
};

// The served file changes between the first and the second section. A
// removed (or replaced) file is still served whole as it was selected; a
// file that shrank never passes a section as whole: the transfer ends and
// the client keeps nothing.
TEST_F(Transfer, FileChangedDuringTheTransfer) {
    const std::vector<ChangeRow> rows = {
        {"removed", [](const std::string &p) { std::filesystem::remove(p); }, true},
        {"replaced", [](const std::string &p) {
             std::filesystem::remove(p);
             std::ofstream(p, std::ios::binary) << "other";
         }, true},
        {"cut to 3000 octets", [](const std::string &p) { std::filesystem::resize_file(p, 3000); }, false},
        {"cut to 6000 octets", [](const std::string &p) { std::filesystem::resize_file(p, 6000); }, false},
    };
    Start();
    u16 name = 100;
    for (const ChangeRow &row : rows) {
        SCOPED_TRACE(row.what);
        ++name;
        const std::string content = Pattern(12000, name);
        const std::string path = Served(std::to_string(name));
        std::ofstream(path, std::ios::binary) << content;
        BeforeSectionRequest(2, [&] { row.change(path); });
        i16 value = 0;
        const i16 code = GetFile(name, 0, &value);
        if (row.arrives) {
            EXPECT_EQ(code, 0) << value;
            EXPECT_EQ(ReadAll(Received(std::to_string(name))), content);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_FALSE(std::filesystem::exists(Received(std::to_string(name))));
            EXPECT_FALSE(std::filesystem::exists(Received(std::to_string(name) + ".part")));
        }
    }
}

struct NameRow {
    const char *what;
    std::function<void(FileSession &t)> make;
    u16 name;
};

// Only a regular file under its own canonical name in the served directory
// is served; anything else gets a negative file ready, at once, and the
// client stores nothing.
TEST_F(Transfer, NamesThatNameNoServedFileAreRefused) {
    std::ofstream(Outside("secret"), std::ios::binary) << "secret";
    std::ofstream(Outside("4"), std::ios::binary) << "four";
    std::ofstream(Outside("x"), std::ios::binary) << "x";
    const std::vector<NameRow> rows = {
        {"link to a file outside", [](FileSession &t) {
             std::filesystem::create_symlink(t.Outside("secret"), t.Served("5"));
         }, 5},
        {"link to a file inside", [](FileSession &t) {
             std::ofstream(t.Served("real"), std::ios::binary) << "real";
             std::filesystem::create_symlink(t.Served("real"), t.Served("6"));
         }, 6},
        {"relative link to the parent's file", [](FileSession &t) {
             std::filesystem::create_symlink("../x", t.Served("8"));
         }, 8},
        {"directory", [](FileSession &t) { std::filesystem::create_directory(t.Served("9")); }, 9},
        {"FIFO", [](FileSession &t) { ASSERT_EQ(::mkfifo(t.Served("10").c_str(), 0600), 0); }, 10},
        {"only in the parent directory", [](FileSession &) {}, 4},
        {"only under a leading zero", [](FileSession &t) {
             std::ofstream(t.Served("011"), std::ios::binary) << "eleven";
         }, 11},
        {"missing", [](FileSession &) {}, 12},
    };
    for (const NameRow &row : rows) row.make(*this);
    Start();
    for (const NameRow &row : rows) {
        SCOPED_TRACE(row.what);
        server_->Rec().Clear();
        i16 value = 0;
        EXPECT_NE(GetFile(row.name, 0, &value), 0);
        const std::vector<Bytes> ready = WaitSent(F_FR_NA_1, 1);
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].back(), kalvor::file::kNotReadyBit);
        EXPECT_EQ(SentAsdus(F_SG_NA_1).size(), 0u);
    }
    EXPECT_TRUE(ReceivedNames().empty());
}

}  // namespace
