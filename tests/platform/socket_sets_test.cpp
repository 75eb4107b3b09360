// The process-wide socket sets: waits for new connections and for data,
// the ready tests, the limit of 64 sockets per set, and many threads opening,
// connecting, waiting and closing at once.
#include <cerrno>
#include <thread>

#include "platform/socket_helpers.h"

using namespace sockettest;
using tgt::sock::SetId;
using tgt::sock::SetSize;

namespace {

// The check calls take the handle by pointer; these wrappers let the tests pass it by value.
i16 CheckAccept(u32 handle, i16 *v) { return TgtCheckAcceptReadySocket(&handle, v); }
i16 CheckRead(u32 handle, i16 *v) { return TgtCheckReadReadySocket(&handle, v); }

TEST(SocketSets, WaitForNewConnectionReportsTheListenerWithAConnection) {
    // Both listeners are non-blocking and share the process-wide listening set, so the wait below
    // covers both.
    TgtSocketRecord idle = OpenListener(1);
    TgtSocketRecord busy = OpenListener(1);
    i16 v = 1;
    // No client yet: the wait ends by its time-out, reported as a select error with the time-out
    // value.
    EXPECT_EQ(TgtSocketWaitForNewConnection(1, &v), EC_SOCKET_SELECT);
    EXPECT_EQ(v, EV_SOCKET_SELECT_TIMEOUT);

    TgtSocketRecord client = ClientFor(PortOf(busy.u32Socket), 0, 0, 2);
    ASSERT_EQ(TgtSocketConnect(&client, &v), 0);
    EXPECT_EQ(TgtSocketWaitForNewConnection(2, &v), 0);
    EXPECT_EQ(CheckAccept(busy.u32Socket, &v), 0);
    // The checks reflect the last wait: only the listener with a pending connection was reported
    // ready.
    EXPECT_EQ(CheckAccept(idle.u32Socket, &v), EC_SOCKET_READ_READY);
    EXPECT_EQ(v, EV_SOCKET_READ_NOT_READY);
    ASSERT_EQ(TgtAcceptSocket(&busy, &v), 0);
    u32 accepted = busy.sTCPparameters.u32AcceptedSocket;

    EXPECT_EQ(TgtSocketWaitForNewConnection(1, &v), EC_SOCKET_SELECT) << "nothing waits any more";
    EXPECT_EQ(CheckAccept(busy.u32Socket, &v), EC_SOCKET_READ_READY);
    CloseHandle(accepted);
    Close(client);
    Close(idle);
    Close(busy);
}

TEST(SocketSets, WaitOnAnEmptySetFailsAtOnce) {
    struct Case {
        const char *name;
        i16 (*wait)(u32, i16 *);
    } cases[] = {{"new connection", TgtSocketWaitForNewConnection}, {"read activity", TgtWaitForReadActivity}};
    for (const Case &c : cases) {
        i16 v = 0;
        Stopwatch w;
        // Time-out 0 here; with nothing in the set the wait must fail with EINVAL rather than
        // block, and the stopwatch bounds it at 5 s.
        EXPECT_EQ(c.wait(0, &v), EC_SOCKET_SELECT) << c.name;
        EXPECT_EQ(v, EINVAL) << c.name;
        EXPECT_LT(w.Ms(), 5000) << c.name;
    }
}

TEST(SocketSets, WaitForReadActivityReportsDataAndClosedPeers) {
    Pair quiet(0, 1000), talking(0, 1000);
    i16 v = 1;
    EXPECT_EQ(TgtWaitForReadActivity(1, &v), EC_SOCKET_SELECT);
    EXPECT_EQ(v, EV_SOCKET_SELECT_TIMEOUT);

    const u8 frame[6] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
    ASSERT_EQ(Send(talking.client.u32Socket, frame, 6).code, 0);
    EXPECT_EQ(TgtWaitForReadActivity(2, &v), 0);
    EXPECT_EQ(CheckRead(talking.server, &v), 0);
    EXPECT_EQ(CheckRead(quiet.server, &v), EC_SOCKET_READ_READY);
    EXPECT_EQ(v, EV_SOCKET_READ_NOT_READY);

    Close(quiet.client);
    // Closing quiet's client makes quiet's server readable with no data, which counts as activity.
    EXPECT_EQ(TgtWaitForReadActivity(2, &v), 0);
    EXPECT_EQ(CheckRead(quiet.server, &v), 0) << "a closed peer is activity too";
    u8 in[6];
    EXPECT_EQ(Receive(quiet.server, in, 6).value, EV_SOCKET_CONNECTION_CLOSED);
    // The talking pair's frame is still waiting and is read whole after the other pair's loss.
    EXPECT_EQ(Receive(talking.server, in, 6).code, 0);
}

TEST(SocketSets, CloseOfAListenerEndsAWaitWithoutTimeout) {
    TgtSocketRecord listener = OpenListener(1);
    i16 code = 1, value = 1;
    // Time-out 0 means the waiter blocks until something happens; the 100 ms sleep gives it time
    // to start, but the close may still come first, which the final check allows.
    std::thread waiter([&] { code = TgtSocketWaitForNewConnection(0, &value); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Stopwatch w;
    Close(listener);
    waiter.join();
    EXPECT_LT(w.Ms(), 5000);
    // Woken with the closed listener reported, or (closed before the wait
    // began) nothing left to wait on.
    EXPECT_TRUE(code == 0 || (code == EC_SOCKET_SELECT && value == EINVAL)) << code << " " << value;
}

TEST(SocketSets, AFullListeningSetRefusesTheListener) {
    std::vector<TgtSocketRecord> listeners;
    for (std::size_t i = 0; i < tgt::sock::kSetCapacity; ++i) listeners.push_back(OpenListener(1));
    EXPECT_EQ(SetSize(SetId::Listening), tgt::sock::kSetCapacity);

    TgtSocketRecord extra = TcpRecord(TGT_SOCKET_ROLE_SERVER, 1);
    TgtSocketTransfer o = Options(0);
    i16 v = 0;
    // One listener over capacity fails at the listen step with EV_MAX_LIMIT, yet keeps its
    // descriptor.
    EXPECT_EQ(TgtOpenSocket(&extra, &o, &v), EC_SOCKET_LISTEN);
    EXPECT_EQ(v, EV_MAX_LIMIT);
    EXPECT_NE(FdOf(extra.u32Socket), -1) << "left open in the record for the caller to close";
    Close(extra);

    Close(listeners.back());
    listeners.pop_back();
    // Closing one listener frees its place, so a new open fills the set again.
    TgtSocketRecord again = OpenListener(1);
    EXPECT_EQ(SetSize(SetId::Listening), tgt::sock::kSetCapacity) << "a closed listener frees its place";
    Close(again);
    for (auto &l : listeners) Close(l);
    EXPECT_EQ(SetSize(SetId::Listening), 0u);
}

TEST(SocketSets, AFullAcceptedSetRefusesTheConnection) {
    TgtSocketRecord listener = OpenListener(0, 5, 0);
    std::vector<TgtSocketRecord> clients;
    std::vector<u32> accepted;
    i16 v = 0;
    // One connection more than the accepted set holds: the first kSetCapacity are accepted and the
    // last is refused.
    for (std::size_t i = 0; i <= tgt::sock::kSetCapacity; ++i) {
        clients.push_back(ClientFor(PortOf(listener.u32Socket), 0, 1000, 2));
        ASSERT_EQ(TgtSocketConnect(&clients.back(), &v), 0);
        // Cleared before each accept so the refused one can be seen to leave the field at 0.
        listener.sTCPparameters.u32AcceptedSocket = 0;
        i16 code = TgtAcceptSocket(&listener, &v);
        if (i < tgt::sock::kSetCapacity) {
            ASSERT_EQ(code, 0) << i;
            accepted.push_back(listener.sTCPparameters.u32AcceptedSocket);
        } else {
            EXPECT_EQ(code, EC_SOCKET_ACCEPT);
            EXPECT_EQ(v, EV_MAX_LIMIT);
            EXPECT_EQ(listener.sTCPparameters.u32AcceptedSocket, 0u);
        }
    }
    EXPECT_EQ(SetSize(SetId::Accepted), tgt::sock::kSetCapacity);
    u8 in[1];
    // The refused connection is closed by the accept call, so its client's receive reports a
    // closed connection.
    EXPECT_EQ(Receive(clients.back().u32Socket, in, 1).value, EV_SOCKET_CONNECTION_CLOSED)
        << "the refused peer is told";
    for (u32 h : accepted) CloseHandle(h);
    for (auto &c : clients) Close(c);
    Close(listener);
    EXPECT_EQ(SetSize(SetId::Accepted), 0u);
}

TEST(SocketSets, ConnectInProgressIsReportedWhenItCompletes) {
    // A full accept queue holds the connect back past its time-out.
    TgtSocketRecord listener = OpenListener(0, 0);
    // queued fills the backlog-0 queue, so pending's non-blocking connect times out after its
    // connect time-out of 1 and stays in progress.
    TgtSocketRecord queued = ClientFor(PortOf(listener.u32Socket), 0, 0, 2);
    i16 v = 0;
    ASSERT_EQ(TgtSocketConnect(&queued, &v), 0);
    TgtSocketRecord pending = ClientFor(PortOf(listener.u32Socket), 1, 0, 1);
    ASSERT_EQ(TgtSocketConnect(&pending, &v), EC_SOCKET_SELECT);
    ASSERT_EQ(v, EV_SOCKET_SELECT_TIMEOUT);

    ASSERT_EQ(TgtAcceptSocket(&listener, &v), 0);
    u32 first = listener.sTCPparameters.u32AcceptedSocket;
    // The retried request now gets in: the wait reports the finished connect
    // (and the listener, once it has the connection queued).
    bool done = false;
    // At most 20 waits with time-out 1; pending counts as ready only once its connect has
    // finished.
    for (int i = 0; i < 20 && !done; ++i) {
        if (TgtSocketWaitForNewConnection(1, &v) == 0) done = CheckAccept(pending.u32Socket, &v) == 0;
    }
    EXPECT_TRUE(done);
    // A second connect call on the in-progress socket reports the finished connect.
    EXPECT_EQ(TgtSocketConnect(&pending, &v), 0) << "value " << v;
    EXPECT_EQ(CheckAccept(pending.u32Socket, &v), 0);
    // The in-progress connect held a place in the listening set and leaves it once made.
    EXPECT_EQ(SetSize(SetId::Listening), 1u) << "only the listener is left";
    CloseHandle(first);
    Close(pending);
    Close(queued);
    Close(listener);
}

TEST(SocketSets, ManyThreadsOpenConnectWaitAndClose) {
    constexpr int kThreads = 6, kRounds = 25;
    // Threads count failures in an atomic instead of asserting, and the main thread checks the
    // total.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < kRounds; ++round) {
                TgtSocketRecord listener = OpenListener(1);
                TgtSocketRecord client = ClientFor(PortOf(listener.u32Socket), 1, 0, 2);
                i16 v = 0;
                if (TgtSocketConnect(&client, &v) != 0) ++failures;
                // The results of these waits and checks are ignored: the sets are shared with the
                // other threads' sockets, so the calls run to exercise concurrent use, not to be
                // checked.
                TgtSocketWaitForNewConnection(1, &v);
                u32 server = 0;
                for (int i = 0; i < 1000 && server == 0; ++i) {
                    if (TgtAcceptSocket(&listener, &v) == 0) server = listener.sTCPparameters.u32AcceptedSocket;
                    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (server == 0) ++failures;
                // The last two bytes are the thread and the round, so every frame differs, e.g.
                // thread 2 in round 5 ends with 2 then 5.
                const u8 frame[4] = {0x68, 0x02, static_cast<u8>(t), static_cast<u8>(round)};
                if (Send(client.u32Socket, frame, 4).code != 0) ++failures;
                TgtWaitForReadActivity(1, &v);
                CheckRead(server, &v);
                u8 in[4] = {};
                Result r{};
                // The non-blocking receive is retried every millisecond while it fails with
                // EAGAIN, up to 1000 tries.
                for (int i = 0; i < 1000; ++i) {
                    r = Receive(server, in, 4);
                    if (r.code == 0 || r.value != EAGAIN) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (r.code != 0 || std::memcmp(in, frame, 4) != 0) ++failures;
                CloseHandle(server);
                Close(client);
                Close(listener);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // Every thread closed all it opened, so both sets must be empty again.
    EXPECT_EQ(SetSize(SetId::Listening), 0u);
    EXPECT_EQ(SetSize(SetId::Accepted), 0u);
}

}  // namespace
