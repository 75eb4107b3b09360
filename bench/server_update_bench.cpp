// Server monitor-data throughput over loopback: the application thread calls
// KalvorUpdate with 30 short floats at a time (M_ME_NC_1, every value
// changed, so every entry is a spontaneous event); the server's link task
// groups them 30 to an ASDU and sends them to this library's client engine
// in the same process, whose update callback counts them. Figures, for
// k 12 / w 8 and k 32 / w 16 on both sides:
//   - events per second from the first KalvorUpdate to the last callback,
//     and how many were lost (must be 0); target at least 3 million/s;
//   - server CPU per event from thread CPU clocks: KalvorUpdate on the
//     application's thread (measured over the same calls made back to back
//     once the run is over, so the bench's own waiting is not counted) plus
//     the server link task's whole CPU time over the run; target at most
//     0.15 us. The application thread's CPU during the run, waits included,
//     is printed beside it.
// The producer keeps at most kInFlight events between KalvorUpdate and the
// callback, so the server's event ring (points + 100 entries) never drops
// one; it then sleeps until half of them have arrived.
//
// Usage: server_update_bench [events per run, default 6000000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor.h"
#include "own_directory.h"
#include "server/link/link_hooks.h"
#include "figure.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kPerCall = 30;
constexpr u32 kPoints = 3000;    // 100 blocks of 30
constexpr u64 kInFlight = 2400;  // below the ring's kPoints + 100

std::atomic<u64> gDelivered{0};
std::atomic<int> gUp{0};
// The producer sleeps here while kInFlight events are on their way, until
// half of them have arrived.
std::mutex gWaitMutex;
std::condition_variable gWait;
std::atomic<u64> gWakeAt{~0ull};
std::atomic<clockid_t> gLinkClock{0};
std::atomic<bool> gLinkClockSet{false};

i16 CountUpdate(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
    const u64 delivered = gDelivered.fetch_add(1, std::memory_order_relaxed) + 1;
    if (delivered == gWakeAt.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(gWaitMutex);
        gWait.notify_one();
    }
    return 0;
}

// Blocks until at most kInFlight / 2 of the produced events are undelivered.
void WaitForRoom(u64 produced) {
    const u64 target = produced - kInFlight / 2;
    std::unique_lock<std::mutex> lock(gWaitMutex);
    gWakeAt.store(target);
    gWait.wait_for(lock, std::chrono::seconds(5), [&] { return gDelivered.load() >= target; });
    gWakeAt.store(~0ull);
}

i16 OnClientStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    gUp.fetch_add(*status == 1 ? 1 : -1);
    return 0;
}

// The engine's transmit step; the first call notes the link task's CPU clock.
i16 Transmit(SCLServerParameters *b, u16 c, i16 *value) {
    if (!gLinkClockSet.load(std::memory_order_relaxed)) {
        clockid_t id;
        pthread_getcpuclockid(pthread_self(), &id);
        gLinkClock.store(id);
        gLinkClockSet.store(true);
    }
    return eServerSendQueuedEvents(b, c, value);
}
const ServerLinkHooks kHooks{Transmit, nullptr, nullptr};

double CpuSeconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

u16 FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

KalvorObject *MakeServer(u16 port, u16 k, u16 w) {
    static ServerConnectionSettings connection;
    connection = ServerConnectionSettings{};
    connection.u16KValue = k;
    connection.u16WValue = w;
    connection.u8T0 = 30;
    connection.u8T1 = 15;
    connection.u8T2 = 10;
    connection.u16T3 = 20;
    connection.u16EventBufferSize = 100;
    connection.u16PortNumber = port;
    std::snprintf(connection.ai8ServerIPAddress, sizeof connection.ai8ServerIPAddress, "127.0.0.1");
    std::snprintf(connection.ai8ClientIPAddress, sizeof connection.ai8ClientIPAddress, "0.0.0.0");
    static ObjectConfig objects[kPoints / 1000];
    for (u32 i = 0; i < kPoints / 1000; ++i) {
        objects[i] = ObjectConfig{};
        objects[i].u32TypeId = M_ME_NC_1;
        objects[i].u32IOA = 1 + 1000 * i;
        objects[i].u16Range = 1000;
        objects[i].u16CommonAddress = 1;
        objects[i].u32InterrogationGroup = INROGEN;
    }
    StackConfig config{};
    ServerConfig &s = config.sServerConfig;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16ShortPulseTime = 100;
    s.u16LongPulseTime = 1000;
    s.u32COTSize = COT_TWO_BYTE;
    s.u8MeasuredValueEvents = 1;
    s.u8MeasuredValueInInterrogation = 1;
    s.u16NoofConnection = 1;
    s.psServerConnectionSettings = &connection;
    s.u16NoofObject = kPoints / 1000;
    s.psObjectConfig = objects;
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = 1;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    if (!server || KalvorLoadConfiguration(server, &config, &value) != 0 || KalvorStart(server, &value) != 0) {
        std::fprintf(stderr, "server failed to start: %d\n", value);
        std::exit(1);
    }
    return server;
}

KalvorObject *MakeClient(u16 port, u16 k, u16 w) {
    static ClientServerSettings s;
    s = ClientServerSettings{};
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = k;
    s.u16WValue = w;
    s.u8T0 = 5;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 3000;
    s.u32FileTransferTimeout = 60000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "127.0.0.1");
    StackConfig config{};
    config.sClientConfig.u8AutoGenerate = 1;
    config.sClientConfig.u8TimeBase = 1;
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.psClientServerSettings = &s;
    std::snprintf(config.sClientConfig.ai8LocalIPAddress, 16, "127.0.0.1");
    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = 2;
    create.pfnUpdateCallback = CountUpdate;
    create.pfnClientStatusCallback = OnClientStatus;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&create, &code, &value);
    if (!client || KalvorLoadConfiguration(client, &config, &value) != 0 || KalvorStart(client, &value) != 0) {
        std::fprintf(stderr, "client failed to start: %d\n", value);
        std::exit(1);
    }
    return client;
}

void Run(u16 k, u16 w, u64 events) {
    gDelivered = 0;
    gUp = 0;
    gLinkClockSet = false;
    const u16 port = FreePort();
    KalvorObject *server = MakeServer(port, k, w);
    KalvorObject *client = MakeClient(port, k, w);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (gUp.load() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (gUp.load() < 1) {
        std::fprintf(stderr, "client did not connect\n");
        std::exit(1);
    }
    // Let the end of initialisation pass, then start from nothing delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gDelivered = 0;

    PointAddress addresses[kPerCall];
    PointValue values[kPerCall];
    float numbers[kPerCall];
    SETTime now{};
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_UTC, &now, &ignored);
    for (u32 i = 0; i < kPerCall; ++i) {
        addresses[i] = PointAddress{};
        addresses[i].u32TypeId = M_ME_NC_1;
        addresses[i].u16CommonAddress = 1;
        values[i] = PointValue{};
        values[i].u32DataType = FLOAT32_DATA;
        values[i].u32DataSize = 4;
        values[i].sTime = now;
        values[i].pvValue = &numbers[i];
    }

    const clockid_t self = [] {
        clockid_t id;
        pthread_getcpuclockid(pthread_self(), &id);
        return id;
    }();
    u64 calls = 0;
    // The next 30 points with new values.
    auto next = [&] {
        const u32 block = static_cast<u32>(calls % (kPoints / kPerCall));
        const float base = static_cast<float>(calls / (kPoints / kPerCall) + 1);
        for (u32 i = 0; i < kPerCall; ++i) {
            addresses[i].u32IOA = 1 + block * kPerCall + i;
            numbers[i] = base + static_cast<float>(i) * 0.5f;
        }
        ++calls;
    };
    auto update = [&] {
        i16 value = 0;
        const i16 code = KalvorUpdate(server, 1, addresses, values, kPerCall, &value);
        if (code != 0) {
            std::fprintf(stderr, "KalvorUpdate failed: %d %d\n", code, value);
            std::exit(1);
        }
    };
    const double appStart = CpuSeconds(self);
    const double linkStart = CpuSeconds(gLinkClock.load());
    const Clock::time_point start = Clock::now();
    u64 produced = 0;
    while (produced < events) {
        if (produced - gDelivered.load(std::memory_order_relaxed) + kPerCall > kInFlight) WaitForRoom(produced);
        next();
        update();
        produced += kPerCall;
    }
    const double appCpu = CpuSeconds(self) - appStart;
    const Clock::time_point drainDeadline = Clock::now() + std::chrono::seconds(30);
    while (gDelivered.load() < produced && Clock::now() < drainDeadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    const Clock::time_point end = Clock::now();
    const double linkCpu = CpuSeconds(gLinkClock.load()) - linkStart;
    const double wall = std::chrono::duration<double>(end - start).count();
    // Nothing more may arrive: the count stays where it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const u64 delivered = gDelivered.load();

    // KalvorUpdate alone, without the waits of the run: the same calls
    // while the client is gone (the ring then drops its oldest events).
    i16 value = 0;
    KalvorStop(client, &value);
    const u64 alone = events / 4;
    const double aloneStart = CpuSeconds(self);
    for (u64 n = 0; n < alone; n += kPerCall) {
        next();
        update();
    }
    const double updateCpu = (CpuSeconds(self) - aloneStart) / alone;

    std::printf("k %2u / w %2u: %llu events in %.3f s: %.2f million events/s (target >= 3); "
                "delivered %llu, lost %lld%s\n",
                k, w, static_cast<unsigned long long>(produced), wall, produced / wall / 1e6,
                static_cast<unsigned long long>(delivered), static_cast<long long>(produced) - static_cast<long long>(delivered),
                delivered > produced ? " (more than sent!)" : "");
    std::printf("             server CPU per event %.3f us (target <= 0.15): KalvorUpdate %.3f us + link task %.3f us "
                "(link task busy %.0f %% of the run; application thread with the bench's waits %.3f us)\n",
                (updateCpu + linkCpu / produced) * 1e6, updateCpu * 1e6, linkCpu / produced * 1e6,
                100.0 * linkCpu / wall, appCpu / produced * 1e6);
    char key[64];
    std::snprintf(key, sizeof key, "server_update.k%uw%u.meps", k, w);
    bench::Figure(key, produced / wall / 1e6);
    std::snprintf(key, sizeof key, "server_update.k%uw%u.lost", k, w);
    bench::Figure(key, static_cast<double>(static_cast<long long>(produced) - static_cast<long long>(delivered)));
    std::snprintf(key, sizeof key, "server_update.k%uw%u.cpu_us", k, w);
    bench::Figure(key, (updateCpu + linkCpu / produced) * 1e6);
    KalvorFree(client, &value);
    KalvorFree(server, &value);
}

}  // namespace

int main(int argc, char **argv) {
    const u64 events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 6000000;
    const bench::OwnWorkingDirectory work("server_update_bench");
    ServerSetLinkHooksForTest(&kHooks);
    Run(12, 8, events);
    Run(32, 16, events);
    ServerSetLinkHooksForTest(nullptr);
    return 0;
}
