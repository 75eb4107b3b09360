// A started server serving one temporary directory (file 3: 6000 octets)
// and a scripted client in data transfer with it, for the file-transfer
// steps: the requests go over loopback, each answer is read as it comes.
#pragma once

#include "file_fixture.h"
#include "protocol/server_file_codec.h"

namespace srvfile {

using namespace kalvor::file;

// Octets of the answers (cause size 2): type, VSQ, cause, originator, CA
// (2), IOA (3), then the elements from octet 9.
inline constexpr std::size_t kElements = 9;

inline Bytes Command(u8 type, u8 cause, u16 nof, u8 nos, u8 qualifier, u32 ioa = 0, u16 ca = 1) {
    return ktest::AsduBuilder(type, cause, ca, 2, 3).Ioa(ioa).U16(nof).U8(nos).U8(qualifier).Build();
}

// The answers as the server sends them (address 0, originator 3).
inline ktest::AsduBuilder Answer(u8 type, u16 ca = 1) { return ktest::AsduBuilder(type, COT_FILE_TRANSFER, ca, 2, 3).Ioa(0); }
inline Bytes FileReady(u16 ca, u16 nof, u32 lof, bool ready) {
    return Answer(F_FR_NA_1, ca).U16(nof).U24(lof).U8(ready ? 0 : kNotReadyBit).Build();
}
inline Bytes SectionReady(u16 ca, u16 nof, u8 nos, u32 lof, bool ready) {
    return Answer(F_SR_NA_1, ca).U16(nof).U8(nos).U24(lof).U8(ready ? 0 : kNotReadyBit).Build();
}
inline Bytes LastSection(u16 ca, u16 nof, u8 nos, u8 lsq, u8 checksum) {
    return Answer(F_LS_NA_1, ca).U16(nof).U8(nos).U8(lsq).U8(checksum).Build();
}

// A command and the answer it gets: `last` after `segments` segments, or
// nothing at all when `last` is empty.
struct Exchange {
    const char *what;
    Bytes command;
    Bytes last;
    std::size_t segments = 0;
};

class Steps : public srvtx::InOwnDirectory {
protected:
    // The common addresses the server answers to.
    virtual std::vector<u16> Stations() const { return {1}; }

    void SetUp() override {
        srvtx::InOwnDirectory::SetUp();
        content_ = Pattern(6000);
        std::ofstream(served_.At("3"), std::ios::binary) << content_;
        srvcfg::Config config = srvtx::Points({srvcfg::Entry(M_SP_NA_1, 100)}, Stations());
        config.server.u8FileTransferEnable = 1;
        config.server.u16MaxFilesInDirectory = 25;
        std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                      served_.path().c_str());
        server_ = std::make_unique<srvlink::Server>(config);
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        ASSERT_EQ(server_->Start(), 0);
        peer_ = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
        ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
        for (u16 ca : Stations()) ASSERT_EQ(srvtx::NextAsdu(*peer_), srvtx::EndOfInit(ca, 0));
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
    // Each command in turn; each answer is the next frame, so a command
    // answered when it should not be (or not when it should) shows as the
    // next row's answer being wrong. Nothing is owed after the last row.
    void Play(const std::vector<Exchange> &rows) {
        for (const Exchange &row : rows) {
            SCOPED_TRACE(row.what);
            if (row.last.empty()) {
                ASSERT_TRUE(peer_->SendI(row.command));
                continue;
            }
            const std::vector<Bytes> answers = Ask(row.command);
            ASSERT_FALSE(answers.empty());
            EXPECT_EQ(answers.size() - 1, row.segments);
            EXPECT_EQ(answers.back(), row.last);
        }
        EXPECT_TRUE(srvtx::NextAsdu(*peer_, 200ms).empty());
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

}  // namespace srvfile
