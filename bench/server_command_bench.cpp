// Command round trip against this library's server: KalvorOperate of this
// library's client, direct execute of a single command, to a server on
// loopback whose operate callback accepts at once. Prints the median and
// percentiles of the time from the call to its return, and the server's
// CPU per command (its threads' CPU clocks) beside the client's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"
#include "figure.h"
#include "operate_latency.h"
#include "own_directory.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

// Operate callback of the server. It returns 0 for every command without looking at its arguments,
// so each round trip times the two engines and the loopback alone.
i16 AcceptAtOnce(u16, PointAddress *, PointValue *, CommandParams *, i16 *) { return 0; }

}  // namespace

// Optional arguments are the number of timed commands (default 20000) and the port (default
// 24104). A non-numeric argument becomes 0 through atoi.
int main(int argc, char **argv) {
    // Held until main returns, on every return path, so the server's reset markers land in a
    // temporary directory that is removed afterwards.
    const bench::OwnWorkingDirectory work("server_command_bench");
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const u16 port = static_cast<u16>(argc > 2 ? std::atoi(argv[2]) : 24104);

    StackCreateParams serverCreate{};
    serverCreate.u32AppFlag = APP_SERVER;
    serverCreate.u16ObjectId = 1;
    serverCreate.pfnOperateCallback = AcceptAtOnce;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&serverCreate, &code, &value);
    // The server side of the link uses k 12 and w 8, the same as the client below. The event
    // buffer of 100 is small because this bench queues no monitoring events.
    ServerConnectionSettings cs{};
    cs.u16KValue = 12;
    cs.u16WValue = 8;
    cs.u8T0 = 10;
    cs.u8T1 = 15;
    cs.u8T2 = 10;
    cs.u16T3 = 20;
    cs.u16EventBufferSize = 100;
    cs.u16PortNumber = port;
    std::strcpy(cs.ai8ServerIPAddress, "127.0.0.1");
    std::strcpy(cs.ai8ClientIPAddress, "0.0.0.0");
    // The only point is the one TimeDirectOperate commands: a single command at IOA 100, common
    // address 1, range 1, direct operate.
    ObjectConfig point{};
    point.u32TypeId = C_SC_NA_1;
    point.u32IOA = 100;
    point.u16Range = 1;
    point.u16CommonAddress = 1;
    point.u32ControlModel = DIRECT_OPERATE;
    StackConfig sc{};
    ServerConfig &server_config = sc.sServerConfig;
    server_config.u16NoofConnection = 1;
    server_config.psServerConnectionSettings = &cs;
    server_config.u8CommonAddressCount = 1;
    server_config.au16CommonAddress[0] = 1;
    server_config.u32COTSize = COT_TWO_BYTE;
    server_config.u16ShortPulseTime = 100;
    server_config.u16LongPulseTime = 1000;
    server_config.u16NoofObject = 1;
    server_config.psObjectConfig = &point;
    // The checks short-circuit, so `value` holds the code of whichever step failed first.
    if (!server || KalvorLoadConfiguration(server, &sc, &value) != 0 || KalvorStart(server, &value) != 0) {
        std::fprintf(stderr, "server did not start (%d)\n", value);
        return 1;
    }

    StackCreateParams clientCreate{};
    clientCreate.u32AppFlag = APP_CLIENT;
    clientCreate.u16ObjectId = 2;
    KalvorObject *client = KalvorCreate(&clientCreate, &code, &value);
    ClientServerSettings s{};
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 10;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 3000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    std::strcpy(s.ai8ServerIPAddress, "127.0.0.1");
    StackConfig config{};
    // The client configuration generates its points automatically, so its configuration names no
    // points.
    config.sClientConfig.u8AutoGenerate = 1;
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.psClientServerSettings = &s;
    std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
    if (!client || KalvorLoadConfiguration(client, &config, &value) != 0 || KalvorStart(client, &value) != 0) {
        std::fprintf(stderr, "client did not start (%d)\n", value);
        return 1;
    }
    // The list holds the threads left out of the sample, here only this one. The CPU measured is
    // therefore that of the library's threads of both engines.
    const std::vector<pid_t> mine = {bench::BenchThreadId()};
    const auto cpuBefore = bench::SampleThreadCpu(mine);
    // The CPU window also covers TimeDirectOperate's 500 warm-up commands, which is why the CPU
    // per command below divides by count + 500.
    const bench::OperateTimes t = bench::TimeDirectOperate(client, port, count);
    const double cpu = bench::CpuSecondsBetween(cpuBefore, bench::SampleThreadCpu(mine));
    const int failures = t.failures;
    // At takes index share × (size − 1), truncated. For count 20000, p99 is element 19799 of the
    // sorted times.
    std::printf("KalvorOperate direct execute against this server, operate callback accepting at once: %d commands, "
                "median %.1f us (target < 70), p90 %.1f us, p99 %.1f us (target < 200), p99.9 %.1f us, max %.1f us, "
                "failures %d; the library's threads (both engines) %.1f us CPU per command\n",
                count, t.At(0.5), t.At(0.9), t.At(0.99), t.At(0.999), t.micros.back(), failures, cpu * 1e6 / (count + 500));
    bench::Figure("server_command.median_us", t.At(0.5));
    bench::Figure("server_command.p99_us", t.At(0.99));
    bench::Figure("server_command.failures", failures);
    // The client is freed before the server, so its connection is closed from its own side first.
    KalvorFree(client, &value);
    KalvorFree(server, &value);
    // Exit code 2 means commands failed, 1 means an engine did not start.
    return failures == 0 ? 0 : 2;
}
