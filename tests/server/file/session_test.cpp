// A file transfer belongs to the session that selected it, seen by scripted
// clients over loopback: however the session ends (the client closes or
// resets, STOPDT, the server stops and starts again), its transfer ends
// with it and its file is closed; the next session finds none, so nothing
// of the old one can be acknowledged or asked for without a select of its
// own.
#include <unistd.h>

#include "steps_fixture.h"

namespace {

using namespace srvfile;
using namespace kalvor::file;

// Descriptors of this process open on the file at path.
int OpenOn(const std::string &path) {
    const std::filesystem::path file = std::filesystem::canonical(path);
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(e.path(), error);
        if (!error && target == file) ++n;
    }
    return n;
}

class TransferSession : public Steps {
protected:
    // A new client in data transfer in place of the last one.
    void NextClient(bool endOfInit) {
        peer_ = std::make_unique<ktest::Iec104Peer>(srvlink::ClientPeer());
        ASSERT_TRUE(srvlink::DialAndStart(*peer_, server_->Port()));
        if (endOfInit) {
            ASSERT_EQ(srvtx::NextAsdu(*peer_), srvtx::EndOfInit(1, 0));
        }
    }
};

TEST_F(TransferSession, ATransferEndsWithItsSessionAndTheNextFindsNone) {
    enum class End { kClose, kReset, kStopDt, kStopStart };
    const struct {
        const char *what;
        End end;
    } rows[] = {
        {"the client closes", End::kClose},
        {"the client resets", End::kReset},
        {"STOPDT, then STARTDT on the same connection", End::kStopDt},
        {"the server stops and starts again", End::kStopStart},
    };
    const auto sc = [](u8 nos, u8 scq) { return Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, nos, scq); };
    const auto af = [](u8 nos, u8 afq) { return Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, nos, afq); };
    const u8 first = Sum(content_.substr(0, 5000));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The first section has gone out; its acknowledgement is due.
        Play({
            {"select", sc(0, kScqSelectFile), FileReady(1, 3, 6000, true)},
            {"its file", sc(0, kScqRequestFile), SectionReady(1, 3, 1, 5000, true)},
            {"its section", sc(1, kScqRequestSection), LastSection(1, 3, 1, kLsqSectionEnd, first), 22},
        });
        EXPECT_EQ(OpenOn(served_.At("3")), 1);
        switch (row.end) {
        case End::kClose:
            peer_->Close();
            NextClient(false);
            break;
        case End::kReset:
            peer_->Reset();
            NextClient(false);
            break;
        case End::kStopDt:
            ASSERT_TRUE(peer_->SendS());
            ASSERT_TRUE(peer_->SendU(ktest::STOPDT_ACT));
            ASSERT_TRUE(peer_->ExpectU(ktest::STOPDT_CON, 5s));
            ASSERT_TRUE(peer_->SendU(ktest::STARTDT_ACT));
            ASSERT_TRUE(peer_->ExpectU(ktest::STARTDT_CON, 5s));
            break;
        case End::kStopStart:
            ASSERT_EQ(server_->Stop(), 0);
            ASSERT_EQ(server_->Start(), 0);
            NextClient(true);
            break;
        }
        // The session ended: its file is closed, and its transfer can be
        // neither acknowledged nor asked for again.
        EXPECT_EQ(OpenOn(served_.At("3")), 0);
        Play({
            {"the old section acknowledged", af(1, kAfqSectionPositive), SectionReady(1, 3, 1, 0, false)},
            {"the old section asked for", sc(1, kScqRequestSection), LastSection(1, 3, 1, kLsqFileAborted, 0)},
            {"the old file asked for", sc(0, kScqRequestFile), SectionReady(1, 3, 0, 0, false)},
            {"the old transfer deactivated", sc(0, kScqDeactivateFile), FileReady(1, 3, 0, false)},
            {"a select of its own", sc(0, kScqSelectFile), FileReady(1, 3, 6000, true)},
            {"deactivated again", sc(0, kScqDeactivateFile), FileReady(1, 3, 6000, true)},
        });
        EXPECT_EQ(OpenOn(served_.At("3")), 0);
    }
}

}  // namespace
