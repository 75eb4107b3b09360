// The server's file transfer step by step against a scripted client: what
// each request gets, including the requests this library's client never
// sends (a section asked for twice, requests with nothing selected, other
// qualifiers, requests out of order or naming another file, two stations
// behind one link).
#include "steps_fixture.h"

namespace {

using namespace srvfile;
using namespace kalvor::file;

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
         answer(F_LS_NA_1).U16(3).U8(4).U8(kLsqFileAborted).U8(0).Build()},
        {"file asked for before any select", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, kScqRequestFile),
         answer(F_SR_NA_1).U16(3).U8(0).U24(0).U8(kNotReadyBit).Build()},
        {"negative acknowledgement of a file never selected", Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, 0, 0x22),
         answer(F_FR_NA_1).U16(3).U24(0).U8(kNotReadyBit).Build()},
        {"delete is refused and deletes nothing", Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, 0, 4),
         answer(F_FR_NA_1).U16(3).U24(0).U8(kNotReadyBit).Build()},
        {"another cause: the unknown-cause mirror", Command(F_SC_NA_1, COT_SPONTANEOUS, 3, 0, kScqSelectFile),
         ktest::AsduBuilder(F_SC_NA_1, COT_UNKNOWN_CAUSE, 1, 2, 3).Negative().Ioa(0).U16(3).U8(0).U8(kScqSelectFile).Build()},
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

// Only what is carried out is confirmed: a delete (or any qualifier the
// server does not serve) is refused and leaves the file and its transfer as
// they were; a deactivate ends the transfer it names and is confirmed, one
// that names no open transfer is refused.
TEST_F(Steps, DeleteIsRefusedAndDeactivateEndsOnlyTheTransferItNames) {
    const auto sc = [](u16 nof, u8 nos, u8 scq) { return Command(F_SC_NA_1, COT_FILE_TRANSFER, nof, nos, scq); };
    Play({
        {"select", sc(3, 0, kScqSelectFile), FileReady(1, 3, 6000, true)},
        {"delete", sc(3, 0, 4), FileReady(1, 3, 0, false)},
        {"select section", sc(3, 1, 5), FileReady(1, 3, 0, false)},
        {"deactivate section", sc(3, 1, 7), FileReady(1, 3, 0, false)},
        {"no qualifier", sc(3, 0, 0), FileReady(1, 3, 0, false)},
        {"select with an error cause", sc(3, 0, 0x11), FileReady(1, 3, 0, false)},
        {"deactivate of a file not open", sc(9, 0, 3), FileReady(1, 9, 0, false)},
        {"the transfer is as it was", sc(3, 0, kScqRequestFile), SectionReady(1, 3, 1, 5000, true)},
        {"its section", sc(3, 1, kScqRequestSection), LastSection(1, 3, 1, kLsqSectionEnd, Sum(content_.substr(0, 5000))),
         22},
        {"deactivate of the open file", sc(3, 0, 3), FileReady(1, 3, 6000, true)},
        {"its section after the deactivate", sc(3, 1, kScqRequestSection), LastSection(1, 3, 1, kLsqFileAborted, 0)},
        {"its acknowledgement after the deactivate", Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, 1, kAfqSectionPositive),
         SectionReady(1, 3, 1, 0, false)},
        {"deactivate again", sc(3, 0, 3), FileReady(1, 3, 0, false)},
    });
    EXPECT_EQ(ReadAll(served_.At("3")), content_);
}

// A refusal says the transfer ended (LSQ 2) only when it did: a section
// asked for once the file's end has gone, with its acknowledgement still
// due, is refused as a section (LSQ 4) and the transfer goes on. A transfer
// the server itself ended (the file shrank) is over: its deactivate is
// refused.
TEST_F(Steps, ARefusalSaysTheTransferEndedOnlyWhenItDid) {
    const auto sc = [](u8 nos, u8 scq) { return Command(F_SC_NA_1, COT_FILE_TRANSFER, 3, nos, scq); };
    const auto af = [](u8 nos, u8 afq) { return Command(F_AF_NA_1, COT_FILE_TRANSFER, 3, nos, afq); };
    const u8 first = Sum(content_.substr(0, 5000));
    Play({
        {"select", sc(0, kScqSelectFile), FileReady(1, 3, 6000, true)},
        {"its file", sc(0, kScqRequestFile), SectionReady(1, 3, 1, 5000, true)},
        {"section 1", sc(1, kScqRequestSection), LastSection(1, 3, 1, kLsqSectionEnd, first), 22},
        {"section 1 acknowledged", af(1, kAfqSectionPositive), SectionReady(1, 3, 2, 1000, true)},
        {"section 2", sc(2, kScqRequestSection), LastSection(1, 3, 2, kLsqSectionEnd, Sum(content_.substr(5000))),
         5},
        {"section 2 acknowledged", af(2, kAfqSectionPositive), LastSection(1, 3, 0, kLsqFileEnd, Sum(content_))},
        {"section 2 asked for after the file's end", sc(2, kScqRequestSection),
         LastSection(1, 3, 2, kLsqSectionAborted, 0)},
        {"the file acknowledged: the transfer is over", af(0, kAfqFilePositive), {}},
        {"section 2 asked for after the transfer", sc(2, kScqRequestSection), LastSection(1, 3, 2, kLsqFileAborted, 0)},
    });
    // A file whose second section lies beyond what the first one's reads
    // hold buffered.
    const std::string twelve = Pattern(12000, 12);
    std::ofstream(served_.At("4"), std::ios::binary) << twelve;
    const auto sc4 = [](u8 nos, u8 scq) { return Command(F_SC_NA_1, COT_FILE_TRANSFER, 4, nos, scq); };
    Play({
        {"select", sc4(0, kScqSelectFile), FileReady(1, 4, 12000, true)},
        {"its file", sc4(0, kScqRequestFile), SectionReady(1, 4, 1, 5000, true)},
        {"section 1", sc4(1, kScqRequestSection),
         LastSection(1, 4, 1, kLsqSectionEnd, Sum(twelve.substr(0, 5000))), 22},
        {"section 1 acknowledged", Command(F_AF_NA_1, COT_FILE_TRANSFER, 4, 1, kAfqSectionPositive),
         SectionReady(1, 4, 2, 5000, true)},
    });
    std::filesystem::resize_file(served_.At("4"), 3000);
    // What was read before the read failed may have gone out as segments;
    // the section's end says the transfer ended.
    const std::vector<Bytes> shrunk = Ask(sc4(2, kScqRequestSection));
    ASSERT_FALSE(shrunk.empty());
    EXPECT_EQ(shrunk.back(), LastSection(1, 4, 2, kLsqFileAborted, 0));
    Play({
        {"deactivate of the ended transfer", sc4(0, kScqDeactivateFile), FileReady(1, 4, 0, false)},
        {"section 2 asked for again", sc4(2, kScqRequestSection), LastSection(1, 4, 2, kLsqFileAborted, 0)},
    });
}

// A request or acknowledgement under a cause not its own (or with its test
// or P/N bit) gets the unknown-cause mirror and never acts on the transfer:
// the section goes on as if it had not come.
TEST_F(Steps, ARequestUnderACauseNotItsOwnActsOnNothing) {
    const auto sc = [](u16 nof, u8 nos, u8 scq) { return Command(F_SC_NA_1, COT_FILE_TRANSFER, nof, nos, scq); };
    const auto af = [](u16 nof, u8 nos, u8 afq) { return Command(F_AF_NA_1, COT_FILE_TRANSFER, nof, nos, afq); };
    const auto under = [](Bytes command, u8 causeOctet) {
        command[2] = causeOctet;
        return command;
    };
    const auto unknownCause = [&](const Bytes &command) { return under(command, 0x40 | COT_UNKNOWN_CAUSE); };
    const Bytes early = under(af(3, 1, kAfqSectionPositive), COT_ACTIVATION);
    const Bytes tested = under(af(3, 1, kAfqSectionPositive), 0x80 | COT_FILE_TRANSFER);
    const Bytes ended = under(af(3, 0, kAfqFileNegative), COT_DEACTIVATION);
    const Bytes reselect = under(sc(3, 0, kScqSelectFile), COT_ACTIVATION);
    const Bytes negative = under(sc(3, 0, kScqDeactivateFile), 0x40 | COT_FILE_TRANSFER);
    Play({
        {"select", sc(3, 0, kScqSelectFile), FileReady(1, 3, 6000, true)},
        {"its file", sc(3, 0, kScqRequestFile), SectionReady(1, 3, 1, 5000, true)},
        {"its section", sc(3, 1, kScqRequestSection), LastSection(1, 3, 1, kLsqSectionEnd, Sum(content_.substr(0, 5000))),
         22},
        {"acknowledged with cause 6", early, unknownCause(early)},
        {"acknowledged with the test bit", tested, unknownCause(tested)},
        {"ended with cause 8", ended, unknownCause(ended)},
        {"selected again with cause 6", reselect, unknownCause(reselect)},
        {"deactivated with the P/N bit", negative, unknownCause(negative)},
        {"acknowledged as it should be", af(3, 1, kAfqSectionPositive), SectionReady(1, 3, 2, 1000, true)},
    });
}

// Two stations behind one link, each fetching its own file: every request
// and acknowledgement acts on the transfer of the file, common address and
// section it names, in the order the transfer allows; one that names
// another file, or comes out of turn, is refused and changes nothing.
class TwoStations : public Steps {
protected:
    std::vector<u16> Stations() const override { return {1, 2}; }
};

TEST_F(TwoStations, EachRequestActsOnlyOnTheTransferItNames) {
    const std::string seven = Pattern(6000, 70);
    const std::string eight = Pattern(5500, 80);
    std::ofstream(served_.At("7"), std::ios::binary) << seven;
    std::ofstream(served_.At("8"), std::ios::binary) << eight;
    const auto sc = [](u16 ca, u16 nof, u8 nos, u8 scq) {
        return Command(F_SC_NA_1, COT_FILE_TRANSFER, nof, nos, scq, 0, ca);
    };
    const auto af = [](u16 ca, u16 nof, u8 nos, u8 afq) {
        return Command(F_AF_NA_1, COT_FILE_TRANSFER, nof, nos, afq, 0, ca);
    };
    Play({
        {"1 selects 7", sc(1, 7, 0, kScqSelectFile), FileReady(1, 7, 6000, true)},
        {"2 selects 8", sc(2, 8, 0, kScqSelectFile), FileReady(2, 8, 5500, true)},
        {"1 requests 7", sc(1, 7, 0, kScqRequestFile), SectionReady(1, 7, 1, 5000, true)},
        {"1 requests 8, the file of 2", sc(1, 8, 0, kScqRequestFile), SectionReady(1, 8, 0, 0, false)},
        {"2 requests a section of 8 before the file", sc(2, 8, 1, kScqRequestSection),
         LastSection(2, 8, 1, kLsqSectionAborted, 0)},
        {"1 requests section 1 of 7", sc(1, 7, 1, kScqRequestSection),
         LastSection(1, 7, 1, kLsqSectionEnd, Sum(seven.substr(0, 5000))), 22},
        {"1 acknowledges a section of 8", af(1, 8, 1, kAfqSectionPositive), SectionReady(1, 8, 1, 0, false)},
        {"1 acknowledges section 2 of 7, not sent", af(1, 7, 2, kAfqSectionPositive), SectionReady(1, 7, 2, 0, false)},
        {"2 requests 8", sc(2, 8, 0, kScqRequestFile), SectionReady(2, 8, 1, 5000, true)},
        {"1 acknowledges section 1 of 7", af(1, 7, 1, kAfqSectionPositive), SectionReady(1, 7, 2, 1000, true)},
        {"1 acknowledges 7 before its end", af(1, 7, 0, kAfqFilePositive), FileReady(1, 7, 0, false)},
        {"1 requests section 2 of 7", sc(1, 7, 2, kScqRequestSection),
         LastSection(1, 7, 2, kLsqSectionEnd, Sum(seven.substr(5000))), 5},
        {"1 acknowledges section 2 of 7: the file's end", af(1, 7, 2, kAfqSectionPositive),
         LastSection(1, 7, 0, kLsqFileEnd, Sum(seven))},
        {"1 acknowledges 7", af(1, 7, 0, kAfqFilePositive), {}},
        {"1 requests 7 again after its end", sc(1, 7, 0, kScqRequestFile), SectionReady(1, 7, 0, 0, false)},
        {"2 requests section 1 of 8", sc(2, 8, 1, kScqRequestSection),
         LastSection(2, 8, 1, kLsqSectionEnd, Sum(eight.substr(0, 5000))), 22},
        {"2 refuses section 1 of 8", af(2, 8, 1, kAfqSectionChecksumFailed), {}},
        {"2 acknowledges the refused section", af(2, 8, 1, kAfqSectionPositive), SectionReady(2, 8, 1, 0, false)},
        {"2 requests section 1 of 8 again", sc(2, 8, 1, kScqRequestSection),
         LastSection(2, 8, 1, kLsqSectionEnd, Sum(eight.substr(0, 5000))), 22},
        {"2 acknowledges section 1 of 8", af(2, 8, 1, kAfqSectionPositive), SectionReady(2, 8, 2, 500, true)},
    });
}

}  // namespace
