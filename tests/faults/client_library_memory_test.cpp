// The client's own tasks without memory while data flows: the outstation
// ends the connection meanwhile, so the client must make a new link (a
// task, its tables) while every allocation of its tasks fails. The process
// lives, the client retries at its pace and the link comes back once memory
// is there again; every value the client acknowledged reaches the
// application once and in order.
#include <algorithm>
#include <vector>

#include "client/data/flood.h"
#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// The next connection the client makes that starts data transfer; the
// ones it gave up on (accepted by the system, then closed) are passed
// over. False after `tries` connections without one.
bool AcceptLiveLink(ktest::Iec104Peer &peer, int tries, int *passedOver) {
    for (int i = 0; i < tries; ++i) {
        if (!peer.Accept(10s)) return false;
        if (peer.ExpectU(ktest::STARTDT_ACT, 3s)) return true;
        ++*passedOver;
    }
    return false;
}

TEST(ClientTasksWithoutMemory, ALinkLostMeanwhileComesBackAndNoAcknowledgedValueIsLostOrRepeated) {
    ktest::PeerOptions options;
    options.k = 12;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Listen());
    dbtest::ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    builder.LastServer().u8T0 = 2;
    Client client(builder.Build());
    ASSERT_NE(client.Object(), nullptr);
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;

    u32 next = 1;
    std::vector<u32> acknowledged;
    long refused = 0;
    ASSERT_TRUE(peer.Accept(10s));
    {
        dbtest::Flood flood(peer.Conn(), &next);
        ASSERT_TRUE(Log().WaitValues(2000, 30s));
        faults::FailLibraryAllocations fail;
        // Values still flow into the application, then the outstation
        // closes: the client's link ends and its connect task dials again.
        const u32 before = Log().values.load();
        EXPECT_TRUE(Log().WaitValues(before + 1000, 30s)) << "values flow while the tasks have no memory";
        acknowledged = flood.CloseAndAcknowledged();
        EXPECT_TRUE(Log().WaitReport(0, 10s)) << "the loss is reported";
        // Long enough for a dial or two that cannot make its link's task.
        std::this_thread::sleep_for(1500ms);
        refused = fail.Refused();
    }
    EXPECT_GT(refused, 0) << "the tasks met allocations that failed";
    int passedOver = 0;
    ASSERT_TRUE(AcceptLiveLink(peer, 20, &passedOver)) << "the link comes back once memory is there";
    EXPECT_LT(passedOver, 20) << "no dialling in a loop";
    {
        dbtest::Flood flood(peer.Conn(), &next);
        const u32 before = Log().values.load();
        EXPECT_TRUE(Log().WaitValues(before + 2000, 30s));
        EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
        const std::vector<u32> acked = flood.Acknowledged();
        acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
    }
    // What the stop left queued goes to the application after a start.
    const u32 reports = Log().reports.load();
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    Log().Settle(500ms);
    ASSERT_EQ(KalvorStop(client.Object(), &value), 0) << value;
    ASSERT_GE(reports, 3u);
    EXPECT_EQ(Log().report[0], 1u);
    EXPECT_EQ(Log().report[1], 0u);
    EXPECT_EQ(Log().report[2], 1u);

    // Every value delivered came once and in order; every one acknowledged
    // was delivered.
    const AppLog::Delivery delivery = Log().Against(acknowledged);
    EXPECT_EQ(delivery.duplicates, 0u);
    EXPECT_EQ(delivery.backwards, 0u);
    EXPECT_FALSE(acknowledged.empty());
    EXPECT_EQ(delivery.lost, 0u) << "of " << acknowledged.size() << " acknowledged";
}

}  // namespace
