// A directory that arrives while the client's tasks have no memory still
// reaches the directory callback and decides the call waiting for it: a
// listing the link task could not allocate was dropped, and the call waited
// out its time-out on a link that was up.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "client/data/database_fixture.h"
#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// What the directory callback saw, in fixed room: the callback runs on the
// link task, which has no memory here.
struct Seen {
    std::atomic<int> listings{0};
    u16 entries = 0;
    u16 names[8] = {};
    u32 lengths[8] = {};
} gSeen;

i16 OnDirectory(u16, PointAddress *, DirectoryListing *listing, i16 *) {
    gSeen.entries = listing->u16NoofEntries;
    for (u16 i = 0; i < listing->u16NoofEntries && i < 8; ++i) {
        gSeen.names[i] = listing->psDirectoryEntry[i].u16FileName;
        gSeen.lengths[i] = listing->psDirectoryEntry[i].u32FileLength;
    }
    gSeen.listings.fetch_add(1);
    return 0;
}

TEST(ClientTasksWithoutMemory, ADirectoryReachesItsCallbackAndAnswersTheCall) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    char folder[] = "/tmp/kalvor-dir-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dbtest::ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    builder.LastServer().u8FileTransferEnable = 1;
    builder.LastServer().u32FileTransferTimeout = 5000;
    std::strcpy(builder.LastServer().ai8FileDirectory, folder);

    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = 70;
    create.pfnUpdateCallback = &OnUpdate;
    create.pfnClientStatusCallback = &OnStatus;
    create.pfnDirectoryCallback = &OnDirectory;
    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&create, &code, &value);
    ASSERT_NE(object, nullptr) << code << "/" << value;
    ASSERT_EQ(KalvorLoadConfiguration(object, builder.Build(), &value), 0) << value;
    ASSERT_EQ(KalvorStart(object, &value), 0) << value;
    ASSERT_TRUE(peer.Accept(10s));
    ASSERT_TRUE(Log().WaitReport(1, 10s));

    {
        faults::FailLibraryAllocations fail;
        PointAddress address = At(peer.Port(), F_DR_TA_1);
        auto call = std::async(std::launch::async, [&] {
            i16 v = 0;
            const i16 c = KalvorListDirectory(object, &address, &v);
            return std::make_pair(c, v);
        });
        const auto request = peer.WaitFor(
            [](const ktest::Apdu &a) { return a.IsI() && !a.asdu.empty() && a.asdu[0] == F_SC_NA_1; }, 5s);
        ASSERT_TRUE(request) << "the directory is asked for";
        ktest::AsduBuilder b(ktest::tid::F_DR_TA_1, ktest::cot::REQ, 1);
        b.Sequence().Count(2).Ioa(0);
        b.U16(7).U24(100).U8(0).Raw(ktest::EncodeCp56({10011, 9, 8, 2, 1, 1, 23}));
        b.U16(8).U24(2000).U8(0x20).Raw(ktest::EncodeCp56({0, 0, 0, 1, 0, 1, 0}));
        ASSERT_TRUE(peer.SendI(b.Build()));
        const auto outcome = call.get();
        EXPECT_EQ(outcome.first, 0) << outcome.second;
    }
    EXPECT_EQ(gSeen.listings.load(), 1);
    EXPECT_EQ(gSeen.entries, 2u);
    EXPECT_EQ(gSeen.names[0], 7u);
    EXPECT_EQ(gSeen.lengths[1], 2000u);
    EXPECT_EQ(Log().LastReport(), 1u) << "the link stayed up";
    EXPECT_EQ(KalvorFree(object, &value), 0) << value;
    rmdir(folder);
}

}  // namespace
