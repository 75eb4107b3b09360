// Select marks and pulses belong to the session that made them, seen by
// scripted clients over loopback on one connection: a select ends with its
// session (the client leaving, or STOPDT), and a pulse of an earlier
// session, ending later, leaves the select a later session made on the same
// connection as it was.
#include <gtest/gtest.h>

#include <memory>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;
using codec_test::Hex;

const std::string kSelect = "2D 01 06 00 01 00 D2 00 00 81";
const std::string kSelected = "2D 01 07 00 01 00 D2 00 00 81";
const std::string kExecute = "2D 01 06 00 01 00 D2 00 00 01";
const std::string kExecuted = "2D 01 07 00 01 00 D2 00 00 01";
const std::string kExecuteRefused = "2D 01 47 00 01 00 D2 00 00 01";

enum class Next { kNewClient, kStopStart };

struct SessionRow {
    const char *name;
    Next next;
};

const SessionRow kRows[] = {
    {"the client leaves and the next one comes", Next::kNewClient},
    {"STOPDT, then STARTDT on the same connection", Next::kStopStart},
};

// Ends the session of `client` on connection 0 and starts the next one:
// returns the client of the new session.
std::unique_ptr<ktest::Iec104Peer> NextSession(std::unique_ptr<ktest::Iec104Peer> client, Next next, u16 port) {
    if (next == Next::kStopStart) {
        EXPECT_TRUE(client->SendS());
        EXPECT_TRUE(client->SendU(ktest::STOPDT_ACT));
        EXPECT_TRUE(client->ExpectU(ktest::STOPDT_CON, 5s));
        EXPECT_TRUE(client->SendU(ktest::STARTDT_ACT));
        EXPECT_TRUE(client->ExpectU(ktest::STARTDT_CON, 5s));
        return client;
    }
    client->Close();
    auto later = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
    EXPECT_TRUE(Join(*later, port, false));
    return later;
}

class SessionMarks : public srvtx::InOwnDirectory {};

// A select made in one session cannot be executed in the next.
TEST_F(SessionMarks, ASelectEndsWithItsSession) {
    for (const SessionRow &row : kRows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(1));
        auto client = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
        ASSERT_TRUE(Join(*client, server.Port(0), true));
        EXPECT_EQ(Ask(*client, kSelect, 1), Answers{kSelected});
        client = NextSession(std::move(client), row.next, server.Port(0));
        EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), 0u);
        EXPECT_EQ(Ask(*client, kExecute, 1), Answers{kExecuteRefused});
        // A select of its own is executed.
        EXPECT_EQ(Ask(*client, kSelect, 1), Answers{kSelected});
        EXPECT_EQ(Ask(*client, kExecute, 1), Answers{kExecuted});
        EXPECT_TRUE(Quiet(*client));
    }
}

// A session pulses the point under its time-tagged type (the pulse holds
// that type only) and ends; the next session on the same connection selects
// the point. The pulse's end leaves that select alone: it is executed. The
// termination goes to the connection that sent the pulse: to the session
// after a STOPDT, never to the next client.
TEST_F(SessionMarks, APulseOfAnEarlierSessionLeavesALaterSessionsSelect) {
    for (const SessionRow &row : kRows) {
        SCOPED_TRACE(row.name);
        srvcfg::Config config = BoundConfig(1);
        for (ObjectConfig &o : config.objects)
            if (o.u32IOA == kSelectPoint) o.u32SBOTimeout = 3 * kPulseMs;  // no select runs out across the pulse
        Outstation server(config);
        auto client = std::make_unique<ktest::Iec104Peer>(Acknowledging(1));
        ASSERT_TRUE(Join(*client, server.Port(0), true));
        const std::string time = " 00 00 00 00 01 01 18";  // 1 January 2024, 00:00:00.000
        EXPECT_EQ(Ask(*client, "3A 01 06 00 01 00 D2 00 00 81" + time, 1),
                  Answers{"3A 01 07 00 01 00 D2 00 00 81" + time});
        EXPECT_EQ(Ask(*client, "3A 01 06 00 01 00 D2 00 00 05" + time, 1),
                  Answers{"3A 01 07 00 01 00 D2 00 00 05" + time});
        client = NextSession(std::move(client), row.next, server.Port(0));
        EXPECT_EQ(Ask(*client, kSelect, 1), Answers{kSelected});
        Recorded().Take();
        AdvanceTicks(server.Object(), *client, kPulseMs);
        ASSERT_TRUE(Recorded().Wait("term"));
        ASSERT_TRUE(WaitNoPulseRunning(server.Object()));
        EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kSelectPoint), 1u);
        if (row.next == Next::kStopStart) {
            EXPECT_EQ(Read(*client, 1), Answers{"3A 01 0A 00 01 00 D2 00 00 05" + time});
        }
        EXPECT_EQ(Ask(*client, kExecute, 1), Answers{kExecuted});
        EXPECT_TRUE(Quiet(*client));
    }
}

}  // namespace
