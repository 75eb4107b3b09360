// A client started while every allocation of the library's tasks fails: its
// tasks need no memory of their own to run, and serve the link once it comes.
#include <thread>

#include "client/data/flood.h"
#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// A start while every allocation of the library's tasks fails: the tasks
// it starts run without memory of their own (the connect task on the
// engine's tables, the update task without its point index, looking each
// point up in the list). The outstation is not there yet; once it listens
// (and memory is back) the link comes up and its values reach their points.
TEST(ClientTasksWithoutMemory, TasksStartedWithoutMemoryRunAndServeTheLinkOnceItComes) {
    ktest::PeerOptions options;
    options.k = 12;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Listen());
    const u16 port = peer.Port();
    peer.StopListening();
    ThreeServers servers(port);
    Client client(servers.Config());
    ASSERT_NE(client.Object(), nullptr);
    long refused = 0;
    {
        faults::FailLibraryAllocations fail;
        i16 value = 0;
        ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
        // The connect task dials (in vain) and the update task waits.
        std::this_thread::sleep_for(1500ms);
        refused = fail.Refused();
    }
    EXPECT_GT(refused, 0) << "the tasks met allocations that failed";
    ASSERT_TRUE(peer.Listen(port));
    ASSERT_TRUE(peer.Accept(10s));
    ASSERT_TRUE(Log().WaitReport(1, 10s));
    u32 next = 1;
    {
        dbtest::Flood flood(peer.Conn(), &next);
        EXPECT_TRUE(Log().WaitValues(200, 30s)) << "values reach their points";
    }
    i16 value = 0;
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
    for (u32 i = 1; i < Log().values.load(); ++i) ASSERT_GT(Log().value[i], Log().value[i - 1]) << i;
}

}  // namespace
