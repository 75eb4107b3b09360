// KalvorListDirectory: the listing reaches the directory callback whole, the
// first answer of the call's station decides the call, and file-transfer
// objects nobody asked for write nothing.
#include "filetransfer_fixture.h"

namespace ft_test {
namespace {

struct Listed {
    u16 name;
    u32 length;
    bool last;
    ktest::Cp56 time;
};

// `count`: the number of entries the ASDU says it carries, when not theirs.
Bytes Directory(const std::vector<Listed> &files, u8 cause = ktest::cot::REQ, int count = -1, u16 ca = kCa,
                bool negative = false) {
    ktest::AsduBuilder b(ktest::tid::F_DR_TA_1, cause, ca);
    b.Negative(negative).Sequence().Count(static_cast<u8>(count < 0 ? files.size() : count)).Ioa(0);
    for (const Listed &f : files) b.U16(f.name).U24(f.length).U8(f.last ? 0x20 : 0).Raw(ktest::EncodeCp56(f.time));
    return b.Build();
}

TEST(FileTransferDirectory, ListingReachesTheCallback) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    auto call = link.ListDirectoryAsync();
    auto command = NextFileCommand(peer);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type, ktest::tid::F_SC_NA_1);
    EXPECT_EQ(command->cause, ktest::cot::REQ);
    EXPECT_EQ(command->ca, kCa);
    EXPECT_EQ(command->ioa, 0u);
    EXPECT_EQ(command->name, 0u);
    EXPECT_EQ(command->qualifier, 1u);

    // Monday 2023-01-02 08:09:10.011, Sunday 2023-01-08 23:59:59.999.
    const std::vector<Listed> files = {
        {1, 100, false, {10011, 9, 8, 2, 1, 1, 23}},
        {2, 0x123456, false, {59999, 59, 23, 8, 7, 1, 23}},
        {65535, 0, true, {0, 0, 0, 1, 0, 1, 0}},
    };
    peer.SendI(Directory(files));
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    const auto outcome = call.get();
    EXPECT_EQ(outcome.code, 0) << outcome.value;

    std::lock_guard<std::mutex> lock(link.Seen().mutex);
    ASSERT_EQ(link.Seen().directories.size(), 1u);
    const DirectoryCall &seen = link.Seen().directories[0];
    EXPECT_EQ(seen.sAddress.u32TypeId, 126u);
    EXPECT_EQ(seen.sAddress.u16CommonAddress, kCa);
    EXPECT_EQ(seen.sAddress.u16PortNumber, peer.Port());
    EXPECT_STREQ(seen.sAddress.ai8IPAddress, "127.0.0.1");
    ASSERT_EQ(seen.entries.size(), files.size());
    struct Want {
        u8 weekday;  // Sunday = 1
        u16 year;
        u16 ms;
        u8 second;
    };
    const Want want[] = {{2, 2023, 11, 10}, {1, 2023, 999, 59}, {0, 2000, 0, 0}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const DirectoryEntry &e = seen.entries[i];
        EXPECT_EQ(e.u8Valid, 1);
        EXPECT_EQ(e.u16FileName, files[i].name);
        EXPECT_EQ(e.u32FileLength, files[i].length);
        EXPECT_EQ(e.u8LastFile, files[i].last ? 1 : 0);
        EXPECT_EQ(e.sCreationTime.u8Day, files[i].time.day);
        EXPECT_EQ(e.sCreationTime.u8Month, files[i].time.month);
        EXPECT_EQ(e.sCreationTime.u8Hour, files[i].time.hour);
        EXPECT_EQ(e.sCreationTime.u8Minute, files[i].time.minute);
        EXPECT_EQ(e.sCreationTime.u8Seconds, want[i].second);
        EXPECT_EQ(e.sCreationTime.u16MilliSeconds, want[i].ms);
        EXPECT_EQ(e.sCreationTime.u16Year, want[i].year);
        EXPECT_EQ(e.sCreationTime.u8Weekday, want[i].weekday);
    }
}

// A directory answer that carries another number of entries than it says
// is refused whole: the call fails as a malformed frame at once, and the
// callback gets nothing of it.
TEST(FileTransferDirectory, AnswerOfAnotherCountThanItCarriesIsRefused) {
    const std::vector<Listed> one = {{1, 100, true, {}}};
    const std::vector<Listed> two = {{1, 100, false, {}}, {2, 200, true, {}}};
    Bytes halfEntry = Directory(one, ktest::cot::REQ, 2);
    halfEntry.insert(halfEntry.end(), {0x02, 0x00, 0xC8, 0x00, 0x00, 0x20});
    struct Case {
        const char *name;
        Bytes asdu;
    } cases[] = {
        {"says three, carries one", Directory(one, ktest::cot::REQ, 3)},
        {"says two, carries one and part of another", halfEntry},
        {"says one, carries two", Directory(two, ktest::cot::REQ, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkOptions options;
        options.commandTimeoutMs = 20000;
        ClientLink link(options);
        ASSERT_TRUE(link.Ready());
        auto call = link.ListDirectoryAsync();
        ASSERT_TRUE(NextFileCommand(link.Peer()));
        link.Peer().SendI(c.asdu);
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        const auto outcome = call.get();
        EXPECT_EQ(outcome.code, APP_ERROR_LIST_DIRECTORY_FAILED);
        EXPECT_EQ(outcome.value, APP_ERRORVALUE_INVALID_FRAMEFORMAT);
        std::lock_guard<std::mutex> lock(link.Seen().mutex);
        EXPECT_TRUE(link.Seen().directories.empty());
    }
}

// The first answer of the call's station decides the call, whatever comes
// after it in the same segment: a directory passed to the callback, a
// malformed directory (nothing of it passed on), or a refusal of the call,
// mirrored or as a directory with a negative cause (which lists nothing).
// Another station's directory reaches the callback and answers nothing.
TEST(FileTransferDirectory, TheFirstAnswerOfItsStationDecidesTheCall) {
    const std::vector<Listed> one = {{1, 100, true, {}}};
    const Bytes good = Directory(one);
    const Bytes malformed = Directory(one, ktest::cot::REQ, 3);
    struct Case {
        const char *name;
        std::vector<Bytes> answers;  // in one segment
        i16 code;
        i16 value;
        std::size_t listings;  // passed to the callback by the time the call returns
    } cases[] = {
        {"a directory, then a malformed one", {good, malformed}, 0, 0, 1},
        {"a malformed directory, then a good one", {malformed, good}, APP_ERROR_LIST_DIRECTORY_FAILED,
         APP_ERRORVALUE_INVALID_FRAMEFORMAT, 0},
        {"the call refused for its common address",
         {CallMirror(0, 0, 1, ktest::cot::UNKNOWN_CA, true, 0), good}, APP_ERROR_LIST_DIRECTORY_FAILED,
         APP_ERRORVALUE_INVALID_COMMONADDRESS, 0},
        {"the call refused negatively", {CallMirror(0, 0, 1, ktest::cot::REQ, true, 0)},
         APP_ERROR_LIST_DIRECTORY_FAILED, APP_ERRORVALUE_COMMAND_REFUSED, 0},
        {"a directory refused for its common address", {Directory({}, ktest::cot::UNKNOWN_CA, -1, kCa, true)},
         APP_ERROR_LIST_DIRECTORY_FAILED, APP_ERRORVALUE_INVALID_COMMONADDRESS, 0},
        {"another station's directory only", {Directory(one, ktest::cot::REQ, -1, 2)}, APP_ERROR_LIST_DIRECTORY_FAILED,
         APP_ERRORVALUE_COMMAND_TIMEOUT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientLink link;
        ASSERT_TRUE(link.Ready());
        auto call = link.ListDirectoryAsync();
        ASSERT_TRUE(NextFileCommand(link.Peer()));
        ASSERT_TRUE(link.Peer().SendIs(c.answers));
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        const auto outcome = call.get();
        EXPECT_EQ(outcome.code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(outcome.value, c.value);
        }
        if (c.listings == 0) continue;  // a listing after the first answer may still be on its way
        std::lock_guard<std::mutex> lock(link.Seen().mutex);
        EXPECT_EQ(link.Seen().directories.size(), c.listings);
    }
}

// A request made from inside the directory callback, on the connection's
// own link task, which alone could receive its answer: refused at once, and
// nothing is sent for it.
TEST(FileTransferDirectory, RequestsFromInsideTheCallbackAreRefused) {
    LinkOptions options;
    options.fileTimeoutMs = 20000;
    options.commandTimeoutMs = 20000;
    ClientLink link(options);
    ASSERT_TRUE(link.Ready());
    const PointAddress a = link.Address();
    struct Inside {
        i16 fileCode = 0, fileValue = 0, listCode = 0, listValue = 0;
    } inside;
    {
        std::lock_guard<std::mutex> lock(link.Seen().mutex);
        link.Seen().inDirectoryCallback = [&] {
            inside.fileCode = KalvorGetFile(link.Object(), &a, 7, &inside.fileValue);
            inside.listCode = KalvorListDirectory(link.Object(), &a, &inside.listValue);
        };
    }
    auto call = link.ListDirectoryAsync();
    ASSERT_TRUE(NextFileCommand(link.Peer()));
    link.Peer().SendI(Directory({{7, 100, true, {}}}));
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get().code, 0);
    EXPECT_EQ(inside.fileCode, APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(inside.fileValue, APP_ERRORVALUE_INVALID_STATE);
    EXPECT_EQ(inside.listCode, APP_ERROR_LIST_DIRECTORY_FAILED);
    EXPECT_EQ(inside.listValue, APP_ERRORVALUE_INVALID_STATE);
    EXPECT_FALSE(NextFileCommand(link.Peer(), 100ms));
}

// Common address 0 names no station: a fetch or directory call to it is
// refused at once and nothing is sent.
TEST(FileTransferDirectory, RequestsToCommonAddressZeroAreRefused) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    PointAddress a = link.Address();
    a.u16CommonAddress = 0;
    i16 value = 0;
    EXPECT_EQ(KalvorGetFile(link.Object(), &a, 7, &value), APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_COMMONADDRESS);
    value = 0;
    EXPECT_EQ(KalvorListDirectory(link.Object(), &a, &value), APP_ERROR_LIST_DIRECTORY_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_COMMONADDRESS);
    EXPECT_FALSE(NextFileCommand(link.Peer(), 100ms));
}

TEST(FileTransferDirectory, UnaskedFileObjectsWriteNothing) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    const Bytes data = Pattern(100, 5);
    peer.SendI(FileReady(7, 100));
    peer.SendI(SectionReady(7, 1, 100));
    peer.SendI(Segment(7, 1, data.data(), 100));
    peer.SendI(LastSection(7, 1, 3, Sum(data.data(), data.size())));
    peer.SendI(LastSection(7, 0, 1, Sum(data.data(), data.size())));
    // A directory round trip: everything before it has been handled.
    auto call = link.ListDirectoryAsync();
    ASSERT_TRUE(NextFileCommand(peer));
    peer.SendI(Directory({{7, 100, true, {}}}));
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get().code, 0);
    EXPECT_TRUE(link.Dir().Names().empty());
    // Nothing was answered either.
    EXPECT_FALSE(NextFileCommand(peer, 100ms));
}

}  // namespace
}  // namespace ft_test
