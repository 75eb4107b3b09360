// What a reload carries over from the queue before it: it counts against
// the new queue's places until the application has it, so reloads under a
// flood never let the backlog grow past what a running client holds; each
// update is acted on for the new configuration's connection to its own
// server; and what a server that the reload removed sent is not handed on,
// whatever the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "client/data/update_queue.h"
#include "client/data/update_task.h"
#include "database_fixture.h"
#include "flood.h"
#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::Flood;
using dbtest::UpdateLog;
namespace tid = ktest::tid;
namespace cot = ktest::cot;

namespace {

KalvorObject *RunningClient(StackConfig *config) {
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.pfnUpdateCallback = &UpdateLog::OnUpdate;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&params, &code, &value);
    EXPECT_NE(client, nullptr) << code << "/" << value;
    if (!client) return nullptr;
    EXPECT_EQ(KalvorLoadConfiguration(client, config, &value), 0) << value;
    EXPECT_EQ(KalvorStart(client, &value), 0) << value;
    return client;
}

// A flood into a slow callback, the running client given a configuration
// of the same server twenty times: after each reload what the client
// acknowledged and the application has not had yet stays within what a
// running client holds without reloads (its places, and a batch as large in
// the callback's hands), however many reloads came before.
TEST(ReloadCarry, ReloadsUnderAFloodKeepTheBacklogWithinTheQueue) {
    UpdateLog::Instance().Clear();
    ktest::PeerOptions options;
    options.k = 12;
    options.io_timeout = 1000ms;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Listen());
    ConfigBuilder builder(/*autoGenerate=*/true), other(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    other.Server("127.0.0.1", peer.Port());
    other.LastServer().u16WValue = 5;
    KalvorObject *client = RunningClient(builder.Build());
    ASSERT_NE(client, nullptr);
    UpdateLog::Instance().SetDelay(200us);
    const std::size_t capacity = ClientUpdateQueueCapacityFor(0, /*bAutoGenerate=*/true);

    std::mt19937 random(2404);
    u32 next = 1;
    std::vector<u32> acknowledged;
    std::size_t largest = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(peer.Accept(10s));
        Flood flood(peer.Conn(), &next);
        // The queue is full by then, and the link waits for room.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 20));
        i16 value = 0;
        EXPECT_EQ(KalvorLoadConfiguration(client, round % 2 ? builder.Build() : other.Build(), &value), 0) << value;
        const std::vector<u32> acked = flood.Acknowledged();
        acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
        const std::size_t delivered = UpdateLog::Instance().Count();
        if (acknowledged.size() > delivered) largest = std::max(largest, acknowledged.size() - delivered);
    }
    EXPECT_LE(largest, 2 * capacity) << "acknowledged and not yet handed on, at most, after a reload";

    UpdateLog::Instance().SetDelay(0us);
    EXPECT_TRUE(UpdateLog::Instance().WaitFor(acknowledged.size(), 60s))
        << UpdateLog::Instance().Count() << " of " << acknowledged.size();
    UpdateLog::Instance().Settle(300ms);
    i16 value = 0;
    EXPECT_EQ(KalvorFree(client, &value), 0) << value;
    std::vector<u32> delivered;
    for (const dbtest::Update &u : UpdateLog::Instance().Take()) delivered.push_back(u.As<u32>());
    // Frames the client took after its last acknowledgement of a connection
    // are handed on too.
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end()) << "none twice";
    std::size_t lost = 0;
    for (const u32 counter : acknowledged) lost += !std::binary_search(delivered.begin(), delivered.end(), counter);
    EXPECT_EQ(lost, 0u) << "of " << acknowledged.size() << " acknowledged counters";
}

// Holds the update task before its first wait for entries until a stop is
// asked of it, so what the links put stays queued for the reload to carry
// over; the task of the next start is not held.
class QueueUntilTheReload {
public:
    QueueUntilTheReload() {
        ClientSetUpdateStepHookForTest([this](SCLClientParameters *b, ClientUpdateStep step) {
            if (step == ClientUpdateStep::kStopAsked) asked_ = true;
            if (step != ClientUpdateStep::kBeforeWait) return;
            const auto guard = std::chrono::steady_clock::now() + 30s;
            while (!asked_ && !ClientUpdateTaskStopRequested(b) && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(1ms);
        });
    }
    ~QueueUntilTheReload() { ClientSetUpdateStepHookForTest(nullptr); }

private:
    std::atomic<bool> asked_{false};
};

// A peer that acknowledges the client's own requests (its start-up
// interrogations and clock synchronisations) without answering them.
ktest::PeerOptions Outstation() {
    ktest::PeerOptions options;
    options.ack_after_ms = 100;
    return options;
}

// Eight frames on the current connection; true once all are acknowledged.
bool SendAcknowledged(ktest::Iec104Peer &peer, const ktest::Bytes &asdu) {
    for (int i = 0; i < 8; ++i)
        if (!peer.SendI(asdu)) return false;
    const u16 sent = peer.Conn().SendSequence();
    return peer.Conn()
        .WaitFor([sent](const ktest::Apdu &a) { return (a.IsS() || a.IsI()) && a.nr == sent; }, 10s)
        .has_value();
}

bool IsClockSync(const ktest::Apdu &a) { return a.IsI() && !a.asdu.empty() && a.asdu[0] == tid::C_CS_NA_1; }

// Servers A and B, then B and A: floats whose time tags A marked invalid,
// queued when the reload came, make the client synchronise A's clock (each
// new connection gets one clock synchronisation of its own first), never
// B's.
TEST(ReloadCarry, ACarriedUpdateIsActedOnForItsOwnServer) {
    ktest::Iec104Peer a(Outstation()), b(Outstation());
    ASSERT_TRUE(a.Listen());
    ASSERT_TRUE(b.Listen());
    ConfigBuilder first(/*autoGenerate=*/true), swapped(/*autoGenerate=*/true);
    first.Server("127.0.0.1", a.Port()).Server("127.0.0.1", b.Port());
    swapped.Server("127.0.0.1", b.Port()).Server("127.0.0.1", a.Port());
    UpdateLog::Instance().Clear();
    KalvorObject *client = nullptr;
    {
        QueueUntilTheReload queued;
        client = RunningClient(first.Build());
        ASSERT_NE(client, nullptr);
        for (ktest::Iec104Peer *peer : {&a, &b}) {
            ASSERT_TRUE(peer->Accept(5s));
            ASSERT_TRUE(peer->ExpectU(ktest::STARTDT_ACT, 5s));
        }
        ktest::Cp56 invalid{};
        invalid.year = 26;
        invalid.invalid = true;
        ASSERT_TRUE(SendAcknowledged(
            a, ktest::AsduBuilder(tid::M_ME_TF_1, cot::SPONT, 1).Ioa(7).R32(2.5f, 0).Time56(invalid).Build()));
        i16 value = 0;
        ASSERT_EQ(KalvorLoadConfiguration(client, swapped.Build(), &value), 0) << value;
    }
    for (ktest::Iec104Peer *peer : {&a, &b}) {
        ASSERT_TRUE(peer->Accept(10s));
        ASSERT_TRUE(peer->ExpectU(ktest::STARTDT_ACT, 5s));
    }
    EXPECT_TRUE(UpdateLog::Instance().WaitFor(8, 10s)) << "the carried floats reach the application";
    EXPECT_TRUE(a.WaitFor(IsClockSync, 10s).has_value()) << "A's own start-up synchronisation";
    EXPECT_TRUE(a.WaitFor(IsClockSync, 10s).has_value()) << "the one A's invalid time tags asked for";
    int toB = 0;
    while (b.WaitFor(IsClockSync, 200ms)) ++toB;
    EXPECT_EQ(toB, 1) << "B gets its own start-up synchronisation only";
    i16 value = 0;
    EXPECT_EQ(KalvorFree(client, &value), 0) << value;
}

// Servers A and B, then B alone: what A sent and the application had not
// had yet stays behind, generated points or a point list alike; B's goes on.
TEST(ReloadCarry, WhatARemovedServerSentStaysBehindInBothModes) {
    for (const bool autoGenerate : {true, false}) {
        SCOPED_TRACE(autoGenerate ? "generated points" : "point list");
        ktest::Iec104Peer a(Outstation()), b(Outstation());
        ASSERT_TRUE(a.Listen());
        ASSERT_TRUE(b.Listen());
        ConfigBuilder both(autoGenerate), onlyB(autoGenerate);
        both.Server("127.0.0.1", a.Port()).Points(M_IT_NA_1, 1, 10);
        both.Server("127.0.0.1", b.Port()).Points(M_IT_NA_1, 1, 10);
        onlyB.Server("127.0.0.1", b.Port()).Points(M_IT_NA_1, 1, 10);
        UpdateLog::Instance().Clear();
        KalvorObject *client = nullptr;
        {
            QueueUntilTheReload queued;
            client = RunningClient(both.Build());
            ASSERT_NE(client, nullptr);
            u32 first = 1;
            for (ktest::Iec104Peer *peer : {&a, &b}) {
                ASSERT_TRUE(peer->Accept(5s));
                ASSERT_TRUE(peer->ExpectU(ktest::STARTDT_ACT, 5s));
                ASSERT_TRUE(SendAcknowledged(*peer, dbtest::Counters(first)));
                first += 100;
            }
            i16 value = 0;
            ASSERT_EQ(KalvorLoadConfiguration(client, onlyB.Build(), &value), 0) << value;
        }
        ASSERT_TRUE(b.Accept(10s));
        // B's eight frames of the same counters: with a point list the
        // first of them changes its points, the rest do not, and B's lost
        // connection, queued behind them, then marks them.
        const std::size_t fromB = autoGenerate ? 80 : 20;
        EXPECT_TRUE(UpdateLog::Instance().WaitFor(fromB, 10s));
        UpdateLog::Instance().Settle(300ms);
        const std::vector<dbtest::Update> got = UpdateLog::Instance().Take();
        EXPECT_EQ(got.size(), fromB);
        for (const dbtest::Update &u : got) EXPECT_EQ(u.sAddress.u16PortNumber, b.Port()) << u.As<u32>();
        i16 value = 0;
        EXPECT_EQ(KalvorFree(client, &value), 0) << value;
    }
}

}  // namespace
