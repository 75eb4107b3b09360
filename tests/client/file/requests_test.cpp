// The checks KalvorGetFile and KalvorListDirectory make before anything is
// sent, and the directory call that gets no answer.
#include "filetransfer_fixture.h"

namespace ft_test {
namespace {

TEST(FileTransferRequests, DirectoryWithoutAnswerTimesOut) {
    LinkOptions options;
    options.commandTimeoutMs = 3000;  // the engine's floor
    ClientLink link(options);
    ASSERT_TRUE(link.Ready());
    const auto started = std::chrono::steady_clock::now();
    auto call = link.ListDirectoryAsync();
    ASSERT_TRUE(NextFileCommand(link.Peer()));
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    const auto outcome = call.get();
    EXPECT_EQ(outcome.code, APP_ERROR_LIST_DIRECTORY_FAILED);
    EXPECT_EQ(outcome.value, APP_ERRORVALUE_COMMAND_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
}

// With the k window full a file request waits for it as a command does:
// nothing leaves until the outstation acknowledges, then the request goes
// and is answered; a window that stays full ends the call at the command
// time-out with nothing sent.
TEST(FileTransferRequests, RequestsWaitForTheWindow) {
    LinkOptions options;
    options.k = 1;
    options.peerAckMs = 10;  // lets the start-up requests through one by one
    ClientLink link(options);
    ASSERT_TRUE(link.Ready());
    ktest::PeerOptions quiet = link.Peer().Conn().Options();
    quiet.ack_after_ms = 0;
    quiet.ack_after_w = 0;
    link.Peer().Conn().SetOptions(quiet);
    ASSERT_TRUE(link.Peer().SendS());  // from here on only the test acknowledges

    // A directory call left unanswered fills the window of one frame.
    auto first = link.ListDirectoryAsync();
    auto call = NextFileCommand(link.Peer());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cause, ktest::cot::REQ);

    // A file request finds the window full for its whole time-out: it
    // leaves unsent (the directory call times out beside it).
    auto blocked = link.GetFileAsync(7);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    const auto blockedOutcome = blocked.get();
    EXPECT_EQ(blockedOutcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(blockedOutcome.value, APP_ERRORVALUE_COMMAND_TIMEOUT);
    EXPECT_FALSE(NextFileCommand(link.Peer(), 100ms)) << "sent with the window full";
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().value, APP_ERRORVALUE_COMMAND_TIMEOUT);

    // The next one waits for the window and goes once it opens.
    auto file = link.GetFileAsync(7);
    EXPECT_FALSE(NextFileCommand(link.Peer(), 300ms)) << "sent with the window full";
    ASSERT_TRUE(link.Peer().SendS());
    auto select = NextFileCommand(link.Peer());
    ASSERT_TRUE(select);
    EXPECT_EQ(select->name, 7);
    EXPECT_EQ(select->qualifier, 1);
    ASSERT_TRUE(link.Peer().SendI(FileReady(7, 0, 0x80)));  // not ready
    ASSERT_EQ(file.wait_for(10s), std::future_status::ready);
    const auto fileOutcome = file.get();
    EXPECT_EQ(fileOutcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(fileOutcome.value, APP_ERRORVALUE_FILE_NOT_READY);
}

TEST(FileTransferRequests, DisabledRefusesAndSendsNothing) {
    LinkOptions options;
    options.fileTransfer = 0;
    ClientLink link(options);
    ASSERT_TRUE(link.Ready());
    // Start-up requests may still be leaving: count file-transfer frames only.
    auto fileFrames = [&link] {
        std::size_t n = 0;
        for (const ktest::FrameRecord &r : link.Peer().Records()) {
            const ktest::Apdu a = ktest::ParseApdu(r.bytes);
            if (r.dir == ktest::Direction::Received && a.IsI() && !a.asdu.empty() && a.asdu[0] >= 120 &&
                a.asdu[0] <= 127)
                ++n;
        }
        return n;
    };
    const PointAddress a = link.Address();
    i16 value = 0;
    EXPECT_EQ(KalvorGetFile(link.Object(), &a, 7, &value), APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_FILETRANSFER_DISABLED);
    value = 0;
    EXPECT_EQ(KalvorListDirectory(link.Object(), &a, &value), APP_ERROR_LIST_DIRECTORY_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_FILETRANSFER_DISABLED);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fileFrames(), 0u);
    EXPECT_TRUE(link.Dir().Names().empty());
}

TEST(FileTransferRequests, RequestChecks) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    PointAddress good = link.Address();
    PointAddress otherPort = good;
    otherPort.u16PortNumber = static_cast<u16>(good.u16PortNumber + 1);
    PointAddress otherIp = good;
    std::strcpy(otherIp.ai8IPAddress, "127.0.0.1 ");
    KalvorObject *object = link.Object();

    struct Case {
        const char *name;
        KalvorObject *object;
        const PointAddress *address;
        i16 value;
    };
    const Case cases[] = {
        {"no handle", nullptr, &good, APP_ERRORVALUE_INVALID_KALVOROBJECT},
        {"foreign handle", reinterpret_cast<KalvorObject *>(&good), &good, APP_ERRORVALUE_INVALID_KALVOROBJECT},
        {"no address", object, nullptr, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"unknown port", object, &otherPort, APP_ERRORVALUE_INVALID_CA},
        {"unknown address text", object, &otherIp, APP_ERRORVALUE_INVALID_CA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        i16 value = 0;
        EXPECT_EQ(KalvorGetFile(c.object, c.address, 7, &value), APP_ERROR_FILE_TRANSFER_FAILED);
        EXPECT_EQ(value, c.value);
        value = 0;
        EXPECT_EQ(KalvorListDirectory(c.object, c.address, &value), APP_ERROR_LIST_DIRECTORY_FAILED);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(KalvorGetFile(object, &good, 7, nullptr), APP_ERROR_ERRORVALUE_IS_NULL);
    EXPECT_EQ(KalvorListDirectory(object, &good, nullptr), APP_ERROR_ERRORVALUE_IS_NULL);
    EXPECT_FALSE(NextFileCommand(link.Peer(), 100ms));
}

TEST(FileTransferRequests, RefusedUnlessRunningWithTheLinkUp) {
    struct Case {
        const char *name;
        bool start;
        i16 value;
    };
    const Case cases[] = {
        {"loaded, not started", false, APP_ERRORVALUE_INVALID_STATE},
        {"running, no data transfer", true, APP_ERRORVALUE_CLIENT_NOTCONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkOptions options;
        options.start = c.start;
        options.accept = false;
        ClientLink link(options);
        ASSERT_TRUE(link.Ready());
        const PointAddress a = link.Address();
        i16 value = 0;
        EXPECT_EQ(KalvorGetFile(link.Object(), &a, 7, &value), APP_ERROR_FILE_TRANSFER_FAILED);
        EXPECT_EQ(value, c.value);
        value = 0;
        EXPECT_EQ(KalvorListDirectory(link.Object(), &a, &value), APP_ERROR_LIST_DIRECTORY_FAILED);
        EXPECT_EQ(value, c.value);
    }
}

TEST(FileTransferRequests, ServerObjectIsRefused) {
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    ASSERT_NE(server, nullptr) << code << " " << value;
    PointAddress a{};
    a.u16PortNumber = 2404;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    EXPECT_EQ(KalvorGetFile(server, &a, 7, &value), APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_APPFLAG);
    EXPECT_EQ(KalvorListDirectory(server, &a, &value), APP_ERROR_LIST_DIRECTORY_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_APPFLAG);
    EXPECT_EQ(KalvorFree(server, &value), 0);
}

}  // namespace
}  // namespace ft_test
