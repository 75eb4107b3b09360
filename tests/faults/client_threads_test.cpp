// A client start whose threads cannot be made, each in turn: the start
// fails with EC_TASK_CREATE and the system's reason, takes down what it made
// and has made no connection.
#include <cerrno>

#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// Each of the three threads a start makes (the database task, the update
// task, then the connect task) failing in turn: the start fails with
// EC_TASK_CREATE and the system's EAGAIN, takes down what it made and has
// made no connection (the connections come last), so the status callback
// heard of none.
TEST(ClientUnderFailingThreads, AStartFailsWithItsCodeAndMakesNoConnection) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ThreeServers servers(peer.Port());
    Client client(servers.Config());
    ASSERT_NE(client.Object(), nullptr);
    const int threads = ThreadBaseline();
    // Three rounds: a connection made before a later step failed would be
    // a race with that step.
    for (long i = 0; i < 9; ++i) {
        const long n = 1 + i % 3;
        SCOPED_TRACE(n);
        i16 code = 0, value = 0;
        bool fired = false;
        {
            faults::FailThreadCreation fail(n);
            code = KalvorStart(client.Object(), &value);
            fired = fail.Fired();
        }
        EXPECT_TRUE(fired);
        EXPECT_EQ(code, EC_TASK_CREATE);
        EXPECT_EQ(value, EAGAIN);
        EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_LOADED));
        EXPECT_EQ(ThreadsSettleAt(threads), threads);
        EXPECT_FALSE(peer.Accept(100ms)) << "a failed start made a connection";
        EXPECT_EQ(Log().reports.load(), 0u);
    }
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    EXPECT_TRUE(LinkUp(peer));
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

}  // namespace
