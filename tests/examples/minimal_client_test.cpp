// The README's minimal client, started as a program against the example
// outstation: it reports updates and its single command's confirmation, and
// the outstation prints the command it carried out.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "examples/example_outstation.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

class MinimalClient : public extest::Outstation {};

TEST_F(MinimalClient, GetsUpdatesAndItsCommandConfirmedByTheExampleOutstation) {
    ktest::ChildProcess outstation;
    Launch(outstation);

    ktest::ChildProcess client;
    ASSERT_TRUE(client.Start(MINIMAL_CLIENT_PROGRAM, {ip_, std::to_string(port_)}));
    EXPECT_EQ(client.Wait(60s), 0) << client.Errors();
    ASSERT_TRUE(client.WaitForLine(" updates", 1s)) << "its last line";
    int updates = 0;
    bool confirmed = false;
    for (const std::string &line : client.Lines()) {
        updates += line.rfind("update: type ", 0) == 0;
        confirmed = confirmed || line == "command confirmed";
    }
    EXPECT_GE(updates, 1);
    EXPECT_TRUE(confirmed) << client.Errors();
    EXPECT_EQ(client.Lines().back(), std::to_string(updates) + " updates");

    std::string line;
    EXPECT_TRUE(outstation.WaitForLine("operate C_SC_NA_1 ", 10s, &line));
    EXPECT_EQ(line, "operate C_SC_NA_1 ca 1 ioa 10000 value 1 qualifier 0 pulse 0 ms");
    outstation.Signal(SIGTERM);
    EXPECT_EQ(outstation.Wait(20s), 0) << outstation.Errors();
}

}  // namespace
