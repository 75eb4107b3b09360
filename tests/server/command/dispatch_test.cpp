// Control-direction requests sent by a scripted client over loopback, and
// the answers the server puts on the wire: the dispatch by type, cause and
// address, the negative mirrors, and what a malformed request gets. Every
// answer is also decoded by tshark.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/tshark_check.h"

namespace {

using namespace srvcmd;
using codec_test::Hex;
using codec_test::ToHex;

// With cause size 2 and originator 0x2A; addresses as the fixture's
// configuration has them.
struct Row {
    const char *name;
    const char *request;                 // the ASDU
    std::vector<const char *> answers;   // ASDUs, in wire order
};

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        // Point commands: the application has no command callbacks here.
        {"single command executed, no callback", "2D 01 06 2A 01 00 C8 00 00 01", {"2D 01 47 2A 01 00 C8 00 00 01"}},
        {"single command selected, no callback", "2D 01 06 2A 01 00 C8 00 00 81", {"2D 01 47 2A 01 00 C8 00 00 81"}},
        {"single command with the test bit", "2D 01 86 2A 01 00 C8 00 00 01", {"2D 01 6D 2A 01 00 C8 00 00 01"}},
        {"single command with the P/N bit", "2D 01 46 2A 01 00 C8 00 00 01", {"2D 01 6D 2A 01 00 C8 00 00 01"}},
        {"single command with cause 3", "2D 01 03 2A 01 00 C8 00 00 01", {"2D 01 6D 2A 01 00 C8 00 00 01"}},
        {"single command to 65535", "2D 01 06 2A FF FF C8 00 00 01", {"2D 01 6E 2A FF FF C8 00 00 01"}},
        {"single command to an unknown address", "2D 01 06 2A 01 00 E7 03 00 01", {"2D 01 6F 2A 01 00 E7 03 00 01"}},
        {"single command deactivated, no callback", "2D 01 08 2A 01 00 C8 00 00 81", {"2D 01 49 2A 01 00 C8 00 00 81"}},
        {"float set point with time, answered negative", "3F 01 06 2A 01 00 E7 03 00 00 00 80 BF 05 10 27 05 0A 21 03 12",
         {"3F 01 6F 2A 01 00 E7 03 00 00 00 80 BF 05 10 27 05 0A 21 03 12"}},
        {"parameter to an unknown common address", "6E 01 06 2A 09 00 90 01 00 38 FF 01",
         {"6E 01 6E 2A 09 00 90 01 00 38 FF 01"}},
        // Types the server does not serve.
        {"parameter activation", "71 01 06 2A 01 00 90 01 00 01", {"71 01 6C 2A 01 00 90 01 00 01"}},
        {"unknown type at an unknown common address", "71 01 06 2A 09 00 90 01 00 01", {"71 01 6C 2A 09 00 90 01 00 01"}},
        {"file call with file transfer off", "7A 01 0D 2A 01 00 00 00 00 05 00 01 01",
         {"7A 01 6C 2A 01 00 00 00 00 05 00 01 01"}},
        {"test command without time tag", "68 01 06 2A 01 00 00 00 00 AA 55", {"68 01 6C 2A 01 00 00 00 00 AA 55"}},
        {"unknown type, header only", "C8 01 06 2A 01 00 00 00 00", {"C8 01 6C 2A 01 00 00 00 00"}},
        // Objects this side cannot count go back under the qualifier that
        // counts them.
        {"unknown type, two objects", "68 02 06 2A 01 00 00 00 00 AA 55 01 00 00 AA 55",
         {"68 02 6C 2A 01 00 00 00 00 AA 55 01 00 00 AA 55"}},
        {"unknown type, a sequence of five", "68 85 06 2A 01 00 0A 00 00 AA 55 AA 55 AA 55 AA 55 AA 55",
         {"68 85 6C 2A 01 00 0A 00 00 AA 55 AA 55 AA 55 AA 55 AA 55"}},
        {"parameter activation, three objects", "71 03 06 2A 01 00 90 01 00 01 91 01 00 02 92 01 00 03",
         {"71 03 6C 2A 01 00 90 01 00 01 91 01 00 02 92 01 00 03"}},
        {"parameter activation said to be three, one object", "71 03 06 2A 01 00 90 01 00 01",
         {"71 01 6C 2A 01 00 90 01 00 01"}},
        {"no such type, said to be two", "C8 02 06 2A 01 00 00 00 00 01 02 03", {"C8 02 6C 2A 01 00 00 00 00 01 02 03"}},
        // Station commands.
        {"interrogation at address 5", "64 01 06 2A 01 00 05 00 00 14", {"64 01 6F 2A 01 00 05 00 00 14"}},
        {"interrogation deactivated", "64 01 08 2A 01 00 00 00 00 14", {"64 01 09 2A 01 00 00 00 00 14"}},
        {"interrogation with cause 5", "64 01 05 2A 01 00 00 00 00 14", {"64 01 6D 2A 01 00 00 00 00 14"}},
        {"interrogation with QOI 0, not served", "64 01 06 2A 01 00 00 00 00 00", {"64 01 47 2A 01 00 00 00 00 00"}},
        {"interrogation with QOI 37, not served", "64 01 06 2A 01 00 00 00 00 25", {"64 01 47 2A 01 00 00 00 00 25"}},
        {"group 2 interrogation, no point in the group", "64 01 06 2A 01 00 00 00 00 16",
         {"64 01 07 2A 01 00 00 00 00 16", "64 01 0A 2A 01 00 00 00 00 16"}},
        {"counter interrogation deactivated", "65 01 08 2A 02 00 00 00 00 05", {"65 01 09 2A 02 00 00 00 00 05"}},
        {"counter interrogation at address 1", "65 01 06 2A 01 00 01 00 00 05", {"65 01 6F 2A 01 00 01 00 00 05"}},
        {"test command", "6B 01 06 2A 01 00 00 00 00 CD AB 10 27 05 0A 21 03 12",
         {"6B 01 07 2A 01 00 00 00 00 CD AB 10 27 05 0A 21 03 12"}},
        {"test command deactivated", "6B 01 08 2A 01 00 00 00 00 CD AB 10 27 05 0A 21 03 12",
         {"6B 01 6D 2A 01 00 00 00 00 CD AB 10 27 05 0A 21 03 12"}},
        {"test command at address 1", "6B 01 06 2A 01 00 01 00 00 CD AB 10 27 05 0A 21 03 12",
         {"6B 01 6F 2A 01 00 01 00 00 CD AB 10 27 05 0A 21 03 12"}},
        {"clock synchronisation at address 1", "67 01 06 2A 01 00 01 00 00 10 27 05 0A 21 03 12",
         {"67 01 6F 2A 01 00 01 00 00 10 27 05 0A 21 03 12"}},
        {"clock synchronisation deactivated", "67 01 08 2A 01 00 00 00 00 10 27 05 0A 21 03 12",
         {"67 01 6D 2A 01 00 00 00 00 10 27 05 0A 21 03 12"}},
        {"read of an integrated total", "66 01 05 2A 01 00 2C 01 00", {"66 01 6F 2A 01 00 2C 01 00"}},
        {"read of a command point", "66 01 05 2A 01 00 C8 00 00", {"66 01 6F 2A 01 00 C8 00 00"}},
        {"read with cause 6", "66 01 06 2A 01 00 64 00 00", {"66 01 6D 2A 01 00 64 00 00"}},
        {"read to 65535", "66 01 05 2A FF FF 64 00 00", {"66 01 6E 2A FF FF 64 00 00"}},
        {"reset of pending information", "69 01 06 2A 01 00 00 00 00 02", {"69 01 07 2A 01 00 00 00 00 02"}},
        {"reset with qualifier 0", "69 01 06 2A 01 00 00 00 00 00", {"69 01 47 2A 01 00 00 00 00 00"}},
        {"reset at address 1", "69 01 06 2A 01 00 01 00 00 02", {"69 01 6F 2A 01 00 01 00 00 02"}},
        {"reset with cause 8", "69 01 08 2A 01 00 00 00 00 02", {"69 01 6D 2A 01 00 00 00 00 02"}},
    };
    return rows;
}

class Dispatch : public srvtx::InOwnDirectory {};

TEST_F(Dispatch, AnswersByTypeCauseAndAddress) {
    CommandServer server;
    std::vector<kalvor_test::TsharkSegment> wire;
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        const Bytes request = Hex(row.request);
        const std::vector<std::string> got = server.Ask(request, row.answers.size());
        std::vector<std::string> expected;
        for (const char *a : row.answers) expected.push_back(ToHex(Hex(a)));
        EXPECT_EQ(got, expected);
        for (const std::string &a : got) wire.push_back({kalvor_test::TsharkIFrame(Hex(a), 0, 0), true});
    }
    EXPECT_TRUE(server.Debug().empty());
    if (!kalvor_test::TsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    kalvor_test::TsharkTempDir dir;
    const std::string path = dir.File("answers.pcap");
    ASSERT_TRUE(kalvor_test::WriteIec104Pcap(path, wire, 2404));
    std::string error;
    EXPECT_EQ(kalvor_test::TsharkProblemCount(path, 2404, &error), 0) << error;
}

// A mirror of a type this side does not serve carries every object the
// request did, and its qualifier counts them: tshark reads each object (of
// the monitor types a client may send by mistake, which it can decode).
TEST_F(Dispatch, AnUnknownTypesMirrorCountsTheObjectsItCarries) {
    CommandServer server;
    struct Case {
        const char *name;
        const char *request;
        const char *count;  // the qualifier's number of objects, as tshark reads it
        const char *sq;
        const char *addresses;
    } cases[] = {
        {"one single point", "01 01 06 2A 01 00 0A 00 00 01", "1", "0", "10"},
        {"two single points", "01 02 06 2A 01 00 0A 00 00 01 14 00 00 00", "2", "0", "10|20"},
        {"a sequence of three single points", "01 83 06 2A 01 00 0A 00 00 01 00 01", "3", "1", "10|11|12"},
        {"two normalised values", "09 02 06 2A 01 00 0A 00 00 64 00 00 14 0B 00 C8 FF 10", "2", "0", "10|2836"},
        {"two single points said to be five", "01 05 06 2A 01 00 0A 00 00 01 14 00 00 00", "2", "0", "10|20"},
    };
    std::vector<kalvor_test::TsharkSegment> wire;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = server.Ask(Hex(c.request), 1);
        ASSERT_EQ(got.size(), 1u);
        wire.push_back({kalvor_test::TsharkIFrame(Hex(got[0]), 0, 0), true});
    }
    if (!kalvor_test::TsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const kalvor_test::TsharkRows rows = kalvor_test::TsharkDecode(
        wire, 2404, {"iec60870_asdu.causetx", "iec60870_asdu.numix", "iec60870_asdu.sq", "iec60870_asdu.ioa"});
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows.rows[i], (std::vector<std::string>{"44", cases[i].count, cases[i].sq, cases[i].addresses}));
    }
}

TEST_F(Dispatch, OneOctetCauseHasNoOriginator) {
    CommandServer server(CommandServer::Options{.cotSize = 1});
    EXPECT_EQ(server.Ask(Hex("64 01 06 01 00 00 00 00 00"), 1), (std::vector<std::string>{"64 01 47 01 00 00 00 00 00"}));
    EXPECT_EQ(server.Ask(Hex("2D 01 06 01 00 E7 03 00 01"), 1), (std::vector<std::string>{"2D 01 6F 01 00 E7 03 00 01"}));
}

TEST_F(Dispatch, FileRequestsReachTheFileServiceWhenFileTransferIsOn) {
    CommandServer server(CommandServer::Options{.fileTransfer = 1});
    // The file service answers; an unknown common address is still the
    // decoder's cause 46, with the request's octets.
    EXPECT_EQ(server.Ask(Hex("7A 01 0D 2A 09 00 00 00 00 05 00 01 01"), 1),
              (std::vector<std::string>{"7A 01 6E 2A 09 00 00 00 00 05 00 01 01"}));
    EXPECT_EQ(server.Ask(Hex("7A 01 0D 2A 01 00 00 00 00 05 00 01 01"), 1).size(), 1u);
    // Cut short, it is refused like any other served type.
    EXPECT_TRUE(server.Peer().SendI(Hex("7A 01 0D 2A 01 00 00 00 00 05 00 01")));
    EXPECT_TRUE(server.Peer().WaitClosed(5s));
}

// A file request or acknowledgement is served under its own causes only (a
// call 5 or 13, an acknowledgement 13, the whole octet): under any other, or
// with its test or P/N bit set, it gets the unknown-cause mirror with its
// octets, like every other type.
TEST_F(Dispatch, FileRequestsUnderACauseNotTheirsGetTheUnknownCauseMirror) {
    CommandServer server(CommandServer::Options{.fileTransfer = 1});
    const std::vector<Row> rows = {
        {"select with cause 6", "7A 01 06 2A 01 00 00 00 00 05 00 00 01", {"7A 01 6D 2A 01 00 00 00 00 05 00 00 01"}},
        {"select with cause 8", "7A 01 08 2A 01 00 00 00 00 05 00 00 01", {"7A 01 6D 2A 01 00 00 00 00 05 00 00 01"}},
        {"select with the test bit", "7A 01 8D 2A 01 00 00 00 00 05 00 00 01",
         {"7A 01 6D 2A 01 00 00 00 00 05 00 00 01"}},
        {"select with the P/N bit", "7A 01 4D 2A 01 00 00 00 00 05 00 00 01",
         {"7A 01 6D 2A 01 00 00 00 00 05 00 00 01"}},
        {"directory with the test bit", "7A 01 85 2A 01 00 00 00 00 00 00 00 00",
         {"7A 01 6D 2A 01 00 00 00 00 00 00 00 00"}},
        {"acknowledgement with cause 6", "7C 01 06 2A 01 00 00 00 00 05 00 01 03",
         {"7C 01 6D 2A 01 00 00 00 00 05 00 01 03"}},
        {"acknowledgement with cause 5", "7C 01 05 2A 01 00 00 00 00 05 00 01 03",
         {"7C 01 6D 2A 01 00 00 00 00 05 00 01 03"}},
        {"acknowledgement with the test bit", "7C 01 8D 2A 01 00 00 00 00 05 00 01 03",
         {"7C 01 6D 2A 01 00 00 00 00 05 00 01 03"}},
        {"negative file acknowledgement with cause 8", "7C 01 08 2A 01 00 00 00 00 05 00 00 02",
         {"7C 01 6D 2A 01 00 00 00 00 05 00 00 02"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> expected;
        for (const char *a : row.answers) expected.push_back(ToHex(Hex(a)));
        EXPECT_EQ(server.Ask(Hex(row.request), row.answers.size()), expected);
    }
    EXPECT_TRUE(server.Debug().empty());
}

// A request cut short or with octets left over is not executed from zero
// fill or guessed at: no answer, a reported error, and the connection is
// closed; the server takes the client again.
TEST_F(Dispatch, MalformedRequestsCloseTheConnectionWithAReportedError) {
    const char *frames[] = {
        "2D 01 06 2A 01 00 C8 00 00",           // single command without its SCO
        "2D 01 06 2A 01 00 C8 00 00 01 00",     // one octet too many
        "67 01 06 2A 01 00 00 00 00 10 27 05",  // clock synchronisation, time cut
        "2D 02 06 2A 01 00 C8 00 00 01 C9 00 00 01",  // a second object
        "64 01 06 2A 01",                       // ends in the common address
        "64",                                   // type only
    };
    CommandServer server;
    for (const char *frame : frames) {
        SCOPED_TRACE(frame);
        srvlink::RecorderFor(CommandServer::kId).Clear();
        ASSERT_TRUE(server.Peer().SendI(Hex(frame)));
        EXPECT_FALSE(server.Peer().ExpectI(1s).has_value());
        EXPECT_TRUE(server.Peer().WaitClosed(5s));
        const std::vector<DebugRecord> debug = server.Debug();
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug[0].i16ErrorCode, APP_ERROR_INVALID_FRAME);
        EXPECT_EQ(debug[0].i16ErrorValue, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
        // Served again on a new connection.
        ASSERT_TRUE(srvlink::DialAndStart(server.Peer(), server.Port()));
        EXPECT_EQ(server.Ask(Hex("64 01 06 2A 01 00 00 00 00 00"), 1).size(), 1u);
    }
}

}  // namespace
