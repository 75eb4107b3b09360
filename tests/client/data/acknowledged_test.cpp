// Everything the client acknowledged reaches the application, once and in
// order, however the client is stopped, started or reloaded under a flood:
// a scripted outstation streams numbered counters as fast as its window
// allows into a client whose update callback is slow, and notes the N(R)
// the client sent on each connection; the client is stopped (or reloaded)
// at many moments and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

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

enum class Break { kStopAndStart, kReload };

// The flood goes on while the client is stopped and started (or, running,
// given another configuration) this many times at random moments.
TEST(AcknowledgedUpdates, ReachTheApplicationOnceAndInOrderAcrossStopsAndReloads) {
    const struct {
        const char *what;
        Break how;
        int rounds;
    } cases[] = {
        {"stopped and started", Break::kStopAndStart, 50},
        {"reloaded while running", Break::kReload, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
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
        other.LastServer().u16T3 = 30;
        StackCreateParams params{};
        params.u32AppFlag = APP_CLIENT;
        params.pfnUpdateCallback = &UpdateLog::OnUpdate;
        i16 code = 0, value = 0;
        KalvorObject *client = KalvorCreate(&params, &code, &value);
        ASSERT_NE(client, nullptr) << code << "/" << value;
        ASSERT_EQ(KalvorLoadConfiguration(client, builder.Build(), &value), 0) << value;
        ASSERT_EQ(KalvorStart(client, &value), 0) << value;
        UpdateLog::Instance().SetDelay(200us);

        std::mt19937 random(2404);
        u32 next = 1;
        std::vector<u32> acknowledged;
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(peer.Accept(10s));
            Flood flood(peer.Conn(), &next);
            // Mostly with the queue full and the link waiting for room; now
            // and then once the application has made room and the flood
            // flows again.
            if (round % 5 == 4) UpdateLog::Instance().WaitFor(UpdateLog::Instance().Count() + 1000, 10s);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            if (c.how == Break::kStopAndStart) {
                EXPECT_EQ(KalvorStop(client, &value), 0) << value;
                const std::vector<u32> acked = flood.Acknowledged();
                acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
                EXPECT_EQ(KalvorStart(client, &value), 0) << value;
            } else {
                StackConfig *config = round % 2 ? builder.Build() : other.Build();
                EXPECT_EQ(KalvorLoadConfiguration(client, config, &value), 0) << value;
                const std::vector<u32> acked = flood.Acknowledged();
                acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
            }
        }
        // The last start hands on what the stops left queued (no longer
        // slowly: the stops are over).
        UpdateLog::Instance().SetDelay(0us);
        EXPECT_TRUE(UpdateLog::Instance().WaitFor(acknowledged.size(), 60s))
            << UpdateLog::Instance().Count() << " of " << acknowledged.size();
        UpdateLog::Instance().Settle(500ms);
        EXPECT_EQ(KalvorFree(client, &value), 0) << value;

        std::vector<u32> delivered;
        for (const dbtest::Update &u : UpdateLog::Instance().Take()) {
            ASSERT_EQ(u.sAddress.u32TypeId, static_cast<u32>(M_IT_NA_1));
            delivered.push_back(u.As<u32>());
        }
        ASSERT_FALSE(acknowledged.empty());
        std::size_t duplicates = 0, backwards = 0;
        for (std::size_t i = 1; i < delivered.size(); ++i) {
            duplicates += delivered[i] == delivered[i - 1];
            backwards += delivered[i] < delivered[i - 1];
        }
        EXPECT_EQ(duplicates, 0u);
        EXPECT_EQ(backwards, 0u);
        std::vector<u32> lost;
        std::sort(delivered.begin(), delivered.end());
        for (const u32 counter : acknowledged)
            if (!std::binary_search(delivered.begin(), delivered.end(), counter)) lost.push_back(counter);
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acknowledged.size()
                                  << " acknowledged counters never reached the application, the first "
                                  << lost.front();
    }
}

}  // namespace
