// The client's socket calls failing with errors that say nothing of the
// connection (a signal, nothing there yet, the system short of memory or
// buffers for the moment): a flood keeps its link and delivers each value
// once and in order, and a listening client waits out an accept it cannot
// make without looping on it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "client/data/flood.h"
#include "faults/client_fixture.h"
#include "platform/core/seams.h"
#include "support/e2e_client.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// One socket call in kEvery fails, with each of the four errors in turn;
// accepts fail with ENOBUFS while gRefuseAccepts is set. Only the library's
// streams ask: the scripted outstation's calls are its own.
constexpr u32 kEvery = 10;
std::atomic<bool> gFailing{false};
std::atomic<u32> gCalls{0};
std::atomic<u32> gFaked{0};
std::atomic<bool> gRefuseAccepts{false};
std::atomic<u32> gAccepts{0};

int Transient(tgt::SocketCall call) {
    if (call == tgt::SocketCall::kAccept) {
        gAccepts.fetch_add(1);
        if (gRefuseAccepts.load()) return ENOBUFS;
    }
    if (!gFailing.load() || gCalls.fetch_add(1) % kEvery != kEvery - 1) return 0;
    static constexpr int kErrors[] = {EINTR, EAGAIN, ENOMEM, ENOBUFS};
    return kErrors[gFaked.fetch_add(1) % 4];
}

struct TransientErrors {
    TransientErrors() { tgt::SetSocketCallFailureHook(&Transient); }
    ~TransientErrors() {
        tgt::SetSocketCallFailureHook(nullptr);
        gFailing = false;
        gRefuseAccepts = false;
    }
};

TEST(ClientSocketErrors, AFloodKeepsItsLinkAndEveryValueWhileOneCallInTenFails) {
    ktest::PeerOptions options;
    options.k = 12;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Listen());
    dbtest::ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    Client client(builder.Build());
    ASSERT_NE(client.Object(), nullptr);
    TransientErrors errors;
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    ASSERT_TRUE(peer.Accept(10s));
    ASSERT_TRUE(Log().WaitReport(1, 10s));

    u32 next = 1;
    std::vector<u32> acknowledged;
    {
        dbtest::Flood flood(peer.Conn(), &next);
        gFaked = 0;
        gFailing = true;
        EXPECT_TRUE(Log().WaitValues(20000, 60s)) << Log().values.load();
        // Large reads make few calls: the flood goes on until enough failed.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (gFaked.load() <= 100u && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        gFailing = false;
        EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
        acknowledged = flood.Acknowledged();
    }
    EXPECT_GT(gFaked.load(), 100u) << "the calls failed";
    const u32 reports = Log().reports.load();
    EXPECT_EQ(reports, 2u) << "up once, down at the stop: no drop between";
    EXPECT_EQ(Log().report[0], 1u);
    EXPECT_EQ(peer.ConnectionCount(), 1u);
    // What the stop left queued goes to the application after a start.
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    Log().Settle(500ms);
    ASSERT_EQ(KalvorStop(client.Object(), &value), 0) << value;

    const AppLog::Delivery delivery = Log().Against(acknowledged);
    EXPECT_EQ(delivery.duplicates, 0u);
    EXPECT_EQ(delivery.backwards, 0u);
    EXPECT_GE(acknowledged.size(), 20000u);
    EXPECT_EQ(delivery.lost, 0u) << "of " << acknowledged.size() << " acknowledged";
}

// A server waits on the listening client's listener while every accept
// fails for want of buffers: the accept task tries again at its pace (a
// loop would make thousands of tries meanwhile) and takes the server once
// the system can.
TEST(ClientSocketErrors, AListeningClientWaitsOutAnAcceptItCannotMake) {
    const u16 port = e2e::FreePort("127.0.0.1");
    dbtest::ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", port);
    StackConfig *config = builder.Build();
    config->sClientConfig.u8Direction = 1;
    Client client(config);
    ASSERT_NE(client.Object(), nullptr);
    TransientErrors errors;
    gRefuseAccepts = true;
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Dial(port, 5s));
    gAccepts = 0;
    std::this_thread::sleep_for(500ms);
    const u32 tries = gAccepts.load();
    EXPECT_GE(tries, 1u);
    EXPECT_LT(tries, 50u) << "the accept task loops";
    gRefuseAccepts = false;
    EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 10s)) << "the server is taken";
    EXPECT_TRUE(Log().WaitReport(1, 10s));
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

}  // namespace
