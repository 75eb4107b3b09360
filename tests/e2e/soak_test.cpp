// The soak's short form: the full shape (10 servers of 5 connections, 50
// clients, 1,000 updates per second per connection, a command per second
// per client) for a few seconds. The minute-long run is bench/soak_bench,
// or this test with KALVOR_SOAK_SECONDS=60 in a sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "soak_run.h"

namespace {

TEST(Soak, EveryUpdateArrivesInOrderAndNothingGrows) {
    soak::Settings settings;
    settings.seconds = 4;
    settings.baselineSecond = 2;
    // The full minute under a sanitizer build: KALVOR_SOAK_SECONDS=60.
    if (const char *seconds = std::getenv("KALVOR_SOAK_SECONDS")) {
        settings.seconds = std::max(4, std::atoi(seconds));
        settings.baselineSecond = std::min(10u, settings.seconds / 3 + 1);
    }
    settings.address = "127.0.0.1";
    const soak::Result r = soak::Run(settings);
    std::fputs(soak::Report(settings, r).c_str(), stdout);
    ASSERT_EQ(r.error, "");
    EXPECT_GT(r.updatesSent, 0u);
    EXPECT_EQ(r.updatesDelivered, r.updatesSent);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.updateFailures, 0u);
    EXPECT_EQ(r.linkDrops, 0u);
    EXPECT_EQ(r.commandFailures, 0u);
    EXPECT_EQ(r.last.descriptors, r.baseline.descriptors);
    EXPECT_EQ(r.last.threads, r.baseline.threads);
}

}  // namespace
