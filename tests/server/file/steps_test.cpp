// The server's file transfer step by step against a scripted client: what
// each request gets, including the requests this library's client never
// sends (a section asked for twice, requests with nothing selected, other
// qualifiers, a command announcing several objects).
#include "file_fixture.h"
#include "protocol/server_file_codec.h"

namespace {

using namespace srvfile;
using namespace kalvor::file;

// Octets of the answers (cause size 2): type, VSQ, cause, originator, CA
// (2), IOA (3), then the elements from octet 9.
constexpr std::size_t kElements = 9;

Bytes Command(u8 type, u8 cause, u16 nof, u8 nos, u8 qualifier, u32 ioa = 0) {
    return ktest::AsduBuilder(type, cause, 1, 2, 3).Ioa(ioa).U16(nof).U8(nos).U8(qualifier).Build();
}

class Steps : public srvtx::InOwnDirectory {
protected:
    void SetUp() override {
        srvtx::InOwnDirectory::SetUp();
        content_ = Pattern(6000);
        std::ofstream(served_.At("3"), std::ios::binary) << content_;
        srvcfg::Config config = srvtx::Points({srvcfg::Entry(M_SP_NA_1, 100)});
        config.server.u8FileTransferEnable = 1;
        config.server.u16MaxFilesInDirectory = 25;
        std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                      served_.path().c_str());
        server_ = std::make_unique<srvlink::Server>(config);
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        ASSERT_EQ(server_->Start(), 0);
        peer_ = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
        ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
        ASSERT_EQ(srvtx::NextAsdu(*peer_), srvtx::EndOfInit(1, 0));
    }
    void TearDown() override {
        peer_.reset();
        server_.reset();
    }

    // Sends a command and returns the answers up to and including the first
    // F_LS_NA_1, F_FR_NA_1 or F_SR_NA_1.
    std::vector<Bytes> Ask(const Bytes &command) {
        EXPECT_TRUE(peer_->SendI(command));
        std::vector<Bytes> answers;
        for (;;) {
            Bytes a = srvtx::NextAsdu(*peer_);
            if (a.empty()) return answers;
            answers.push_back(a);
            if (a[0] != F_SG_NA_1) return answers;
        }
    }
    // The octets of the segments of a section and its F_LS_NA_1.
    static std::string Data(const std::vector<Bytes> &answers) {
        std::string data;
        for (const Bytes &a : answers)
            if (a[0] == F_SG_NA_1) data.append(a.begin() + kElements + 4, a.end());
        return data;
    }
    static u8 Sum(const std::string &s) {
        u8 sum = 0;
        for (char c : s) sum = static_cast<u8>(sum + static_cast<u8>(c));
        return sum;
    }

    TempDir served_;
    std::string content_;
    std::unique_ptr<srvlink::Server> server_;
    std::unique_ptr<ktest::Iec104Peer> peer_;
};

TEST_F(Steps, ASectionAskedForAgainGoesAgainAndTheFileChecksumStaysRight) {
    std::vector<Bytes> a = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, kScqSelectFile, 77));
    ASSERT_EQ(a.size(), 1u);
    // Every answer echoes the address and the originator of the command.
    EXPECT_EQ(a[0], ktest::AsduBuilder(F_FR_NA_1, COT_FILE_TRANSFER, 1, 2, 3).Ioa(77).U16(3).U24(6000).U8(0).Build());
    a = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, kScqRequestFile, 77));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], ktest::AsduBuilder(F_SR_NA_1, COT_FILE_TRANSFER, 1, 2, 3).Ioa(77).U16(3).U8(1).U24(5000).U8(0).Build());
    const std::vector<Bytes> first = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 1, kScqRequestSection, 77));
    const std::vector<Bytes> again = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 1, kScqRequestSection, 77));
    ASSERT_EQ(first.size(), 23u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(Data(first), content_.substr(0, 5000));
    EXPECT_EQ(first.back(), ktest::AsduBuilder(F_LS_NA_1, COT_FILE_TRANSFER, 1, 2, 3)
                                .Ioa(77).U16(3).U8(1).U8(kLsqSectionEnd).U8(Sum(content_.substr(0, 5000))).Build());
    a = Ask(Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, 1, kAfqSectionPositive, 77));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][kElements + 2], 2);  // NOS 2
    const std::vector<Bytes> second = Ask(Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 2, kScqRequestSection, 77));
    EXPECT_EQ(Data(second), content_.substr(5000));
    a = Ask(Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, 2, kAfqSectionPositive, 77));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], ktest::AsduBuilder(F_LS_NA_1, COT_FILE_TRANSFER, 1, 2, 3)
                        .Ioa(77).U16(3).U8(0).U8(kLsqFileEnd).U8(Sum(content_)).Build());
}

struct StepRow {
    const char *what;
    Bytes command;
    Bytes answer;  // the next frame the server sends
};

// One after the other on one connection; each answer is the next frame, so
// a command left unanswered shows as the next row's answer coming first.
TEST_F(Steps, EachRequestGetsItsAnswer) {
    const auto answer = [](u8 type) { return ktest::AsduBuilder(type, COT_FILE_TRANSFER, 1, 2, 3).Ioa(0); };
    const std::vector<StepRow> rows = {
        {"section asked for before any select", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 4, kScqRequestSection),
         answer(F_LS_NA_1).U16(0).U8(4).U8(kLsqFileAborted).U8(0).Build()},
        {"file asked for before any select", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, kScqRequestFile),
         answer(F_SR_NA_1).U16(3).U8(0).U24(0).U8(kNotReadyBit).Build()},
        {"negative acknowledgement of the file: no answer", Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, 0, 0x22), {}},
        {"delete selects the file again and deletes nothing", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, 4),
         answer(F_FR_NA_1).U16(3).U24(6000).U8(0).Build()},
        {"a command announcing three objects: one answer of one object",
         ktest::AsduBuilder(F_SC_NA_1, COT_FILE_TRANSFER, 1, 2, 3).Count(3).Ioa(0).U16(3).U8(0).U8(1).Build(),
         answer(F_FR_NA_1).U16(3).U24(6000).U8(0).Build()},
        {"another cause: no answer", Command(F_SC_NA_1, COT_SPONTANEOUS, 3, 0, kScqSelectFile), {}},
        {"select of a missing file", Command(F_SC_NA_1, COT_FILE_TRANSFER, 9, 0, kScqSelectFile),
         answer(F_FR_NA_1).U16(9).U24(0).U8(kNotReadyBit).Build()},
        {"section after a failed select", Command(F_SC_NA_1, COT_FILE_TRANSFER, 9, 1, kScqRequestSection),
         answer(F_LS_NA_1).U16(9).U8(1).U8(kLsqFileAborted).U8(0).Build()},
    };
    for (const StepRow &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(peer_->SendI(row.command));
        if (row.answer.empty()) continue;
        EXPECT_EQ(srvtx::NextAsdu(*peer_), row.answer);
    }
    EXPECT_TRUE(std::filesystem::exists(served_.At("3")));
    // Nothing is owed after the last answer.
    EXPECT_TRUE(srvtx::NextAsdu(*peer_, 200ms).empty());
}

}  // namespace
