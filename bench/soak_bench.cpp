// The soak of both engines for a minute: 10 server objects of 5 connections
// each, 50 client objects of one connection each, 1,000 updates per second
// per connection and one command per second per client, all over loopback
// in this process. Prints the figures; build it with the tsan preset's
// flags to run it under the thread sanitizer (see README).
//
// Usage: soak_bench [seconds, default 60] [updates per second per connection, default 1000]
//                   [commands: 1 on (default), 0 off]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "figure.h"
#include "own_directory.h"
#include "soak_run.h"

int main(int argc, char **argv) {
    const bench::OwnWorkingDirectory work("soak_bench");
    soak::Settings settings;
    if (argc > 1) settings.seconds = static_cast<unsigned>(std::atoi(argv[1]));
    if (argc > 2) settings.updatesPerSecond = static_cast<unsigned>(std::atoi(argv[2]));
    const char *commands = argc > 3 ? argv[3] : "1";
    settings.commands = commands[0] == '1';
    if (settings.seconds == 0 || settings.updatesPerSecond == 0 || (commands[0] != '0' && commands[0] != '1') ||
        commands[1] != '\0') {
        std::fprintf(stderr, "usage: soak_bench [seconds] [updates per second per connection] [commands 1|0]\n");
        return 2;
    }
    if (settings.baselineSecond >= settings.seconds) settings.baselineSecond = settings.seconds / 3 + 1;
    const soak::Result result = soak::Run(settings);
    std::fputs(soak::Report(settings, result).c_str(), stdout);
    if (result.error.empty()) {
        bench::Figure("soak.missing", static_cast<double>(result.updatesSent - std::min(result.updatesSent, result.updatesDelivered)) +
                                          static_cast<double>(result.outOfOrder + result.updateFailures));
        bench::Figure("soak.command_failures", static_cast<double>(result.commandFailures));
        bench::Figure("soak.link_drops", static_cast<double>(result.linkDrops));
        bench::Figure("soak.thread_growth", static_cast<double>(result.last.threads - result.baseline.threads));
        bench::Figure("soak.descriptor_growth", static_cast<double>(result.last.descriptors - result.baseline.descriptors));
    }
    const bool clean = result.error.empty() && result.updatesDelivered == result.updatesSent && !result.outOfOrder &&
                       !result.updateFailures && !result.commandFailures && !result.linkDrops;
    return clean ? 0 : 1;
}
