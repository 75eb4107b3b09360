// Link-layer figure of the server engine over loopback: a server object with
// 5 listening connections, each with a client in data transfer and no data,
// idle for 10 s: process CPU time per second of wall time (target: at most
// 0.5 % of one core). The clients live in this process on their own threads
// and block while idle (t3 is 20 s, so no test frame falls in the window).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "figure.h"
#include "kalvor/kalvor.h"
#include "own_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Number of listening connections and of IdleClient threads; main requires gUp to reach exactly
// this count before it measures.
constexpr int kConnections = 5;
constexpr int kIdleSeconds = 10;

// Connections currently in data transfer: OnStatus changes it from the server's callback and main
// polls it.
std::atomic<int> gUp{0};

// A status of 1 adds one and any other status subtracts one, so a connection that drops and comes
// back leaves the count unchanged.
i16 OnStatus(u16, ServerConnectionStatus *, u32 *status, i16 *) {
    gUp.fetch_add(*status == 1 ? 1 : -1);
    return 0;
}

// Binds a socket to port 0 on loopback, reads back the port the kernel chose, then closes it so
// the server can bind that number itself.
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

// CPU time of the whole process, user plus system, so it covers the server's threads and the
// client threads together.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The microsecond fields are added before dividing: 1 s user, 0 s system, 250000 us and 50000
    // us give 1.3 s.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One client: connects, starts data transfer, then blocks, answering a
// TESTFR act should one come.
struct IdleClient {
    // Port of the server connection this client dials; main sets it before starting the thread.
    u16 port = 0;
    std::atomic<bool> stop{false};
    // Atomic because Stop reads it on the main thread while Run sets it on the client's thread; -1
    // until Run creates the socket.
    std::atomic<int> fd{-1};
    std::thread thread;

    // Ends the blocked wait of Run().
    void Stop() {
        // The flag ends a connect retry loop that has not succeeded yet, and shutdown wakes a recv
        // that is blocked.
        stop = true;
        shutdown(fd.load(), SHUT_RDWR);
    }

    void Run() {
        // One socket is used for every attempt: a failed connect is retried every 10 ms until the
        // server listens or Stop is called.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop && connect(fd.load(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const u8 startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
        // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE;
        // the same holds for the reply below.
        send(fd.load(), startdt, sizeof startdt, MSG_NOSIGNAL);
        u8 buffer[512];
        while (!stop) {
            // Blocks until the server sends something or Stop() shuts it down.
            const ssize_t n = recv(fd.load(), buffer, sizeof buffer, 0);
            // Zero means the peer or Stop shut the connection and a negative value means an error;
            // either one ends the client.
            if (n <= 0) break;
            // The bound i + 5 < n keeps the six bytes starting at i inside the received data; each
            // match anywhere in the buffer is answered with its own reply.
            for (ssize_t i = 0; i + 5 < n; ++i) {
                if (buffer[i] == 0x68 && buffer[i + 1] == 0x04 && buffer[i + 2] == 0x43) {
                    const u8 con[] = {0x68, 0x04, 0x83, 0x00, 0x00, 0x00};
                    send(fd.load(), con, sizeof con, MSG_NOSIGNAL);
                }
            }
        }
        // Runs after the loop ends, so main can join the thread once Stop has been called.
        close(fd.load());
    }
};

}  // namespace

int main() {
    const bench::OwnWorkingDirectory work("server_link_bench");
    // The server configuration keeps a pointer to this vector's data, so it lives until main
    // returns.
    std::vector<ServerConnectionSettings> connections(kConnections);
    for (ServerConnectionSettings &s : connections) {
        s.u16KValue = 12;
        s.u16WValue = 8;
        s.u8T0 = 30;
        s.u8T1 = 15;
        s.u8T2 = 10;
        s.u16T3 = 20;
        s.u16EventBufferSize = 100;
        // Each connection gets its own port, and client i later dials the port of connections[i].
        s.u16PortNumber = FreePort();
        std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "127.0.0.1");
        std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "0.0.0.0");
    }
    std::vector<ObjectConfig> objects(1);
    objects[0].u32TypeId = M_SP_NA_1;
    objects[0].u32IOA = 100;
    objects[0].u16Range = 100;
    objects[0].u16CommonAddress = 1;
    objects[0].u32InterrogationGroup = INROGEN;
    StackConfig config{};
    ServerConfig &server = config.sServerConfig;
    server.u8CommonAddressCount = 1;
    server.au16CommonAddress[0] = 1;
    server.u16ShortPulseTime = 100;
    server.u16LongPulseTime = 1000;
    server.u32COTSize = COT_TWO_BYTE;
    server.u16NoofConnection = kConnections;
    server.psServerConnectionSettings = connections.data();
    server.u16NoofObject = 1;
    server.psObjectConfig = objects.data();

    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.pfnServerStatusCallback = OnStatus;
    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&create, &code, &value);
    // Short-circuit order: the configuration loads only into a created object and start runs only
    // after a successful load; any failure returns 1.
    if (!object || KalvorLoadConfiguration(object, &config, &value) != 0 || KalvorStart(object, &value) != 0) {
        std::printf("server start failed: %d\n", value);
        return 1;
    }
    std::vector<IdleClient> clients(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        clients[i].port = connections[i].u16PortNumber;
        // The reference capture holds because clients is never resized after this; each thread
        // runs Run on its own element.
        clients[i].thread = std::thread([&c = clients[i]] { c.Run(); });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (gUp.load() < kConnections && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Fewer than kConnections up after ten seconds means a client never reached data transfer, so
    // the run ends without measuring.
    if (gUp.load() != kConnections) {
        std::printf("only %d of %d connections in data transfer\n", gUp.load(), kConnections);
        return 1;
    }
    // Let the start-up settle, then measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // CPU and wall start are read together so the ratio covers one span: 25 ms of CPU over 10.0 s
    // prints 0.250 % of one core.
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::printf("server idle, %d connections in data transfer, %.1f s: %.3f %% of one core "
                "(%.1f ms CPU; target <= 0.5 %%)\n",
                kConnections, wall, 100.0 * cpu / wall, cpu * 1000.0);
    bench::Figure("server_link.idle_percent", 100.0 * cpu / wall);

    // Every client is stopped before any join, so their blocked receives end together; the server
    // is stopped only after all clients are gone.
    for (IdleClient &c : clients) c.Stop();
    for (IdleClient &c : clients) c.thread.join();
    KalvorStop(object, &value);
    KalvorFree(object, &value);
    return 0;
}
