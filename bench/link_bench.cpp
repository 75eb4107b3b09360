// Link-layer figures of the client engine over loopback:
//  1. one client object with 50 connections to 50 servers, in data transfer
//     and idle for 10 s;
//  2. 50 client objects of one connection each (as the program makes them,
//     one object per client), in data transfer and idle for 10 s;
//  3. one connection whose server sends I-frames of 30 short floats as fast
//     as k and w allow: I-frames received per second;
//  4. start-up: 50 objects of one connection each started in one go against
//     one outstation that accepts at once, its listener's backlog 2 or the
//     system's default: the time until all 50 are in data transfer (their
//     status callbacks say so), median and worst of 5 runs.
// Idle figures are the library threads' CPU per second of wall time, read
// from their thread CPU clocks (the bench's own threads left out), and the
// whole process's CPU beside it. The servers live in this process on their
// own threads and block while idle.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor.h"
#include "figure.h"
#include "loopback.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One server connection: answers STARTDT and TESTFR; with flood set, sends
// I-frames while fewer than k are unacknowledged and counts acknowledged ones.
struct BenchServer {
    int listenFd = -1;
    u16 port = 0;
    u16 k = 12;
    bool flood = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<u64> acked{0};
    std::atomic<pid_t> tid{0};
    std::thread thread;

    void Run() {
        tid = bench::BenchThreadId();
        pollfd lp{listenFd, POLLIN, 0};
        while (!stop && poll(&lp, 1, 100) <= 0) {
        }
        if (stop) return;
        const int fd = accept(listenFd, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<u8> in;
        u8 chunk[65536];
        u16 vs = 0, lastAck = 0;
        // 30 short floats, SQ=0, cause 3, two-octet cause, common address 1.
        u8 frame[256];
        frame[0] = 0x68;
        frame[1] = 250;
        u8 *asdu = frame + 6;
        asdu[0] = 13;
        asdu[1] = 30;
        asdu[2] = 3;
        asdu[3] = 0;
        asdu[4] = 1;
        asdu[5] = 0;
        for (int i = 0; i < 30; ++i) {
            u8 *o = asdu + 6 + i * 8;
            o[0] = static_cast<u8>(i + 1);
            o[1] = o[2] = 0;
            const float v = 1.5f * static_cast<float>(i);
            std::memcpy(o + 3, &v, 4);
            o[7] = 0;
        }
        std::vector<u8> out;
        while (!stop) {
            out.clear();
            while (flood && started && static_cast<u16>((vs - lastAck) & 0x7FFF) < k) {
                frame[2] = static_cast<u8>((vs << 1) & 0xFF);
                frame[3] = static_cast<u8>((vs >> 7) & 0xFF);
                frame[4] = frame[5] = 0;
                out.insert(out.end(), frame, frame + 252);
                vs = static_cast<u16>((vs + 1) & 0x7FFF);
            }
            std::size_t at = 0;
            while (at < out.size()) {
                const ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.insert(in.end(), chunk, chunk + n);
            std::size_t pos = 0;
            while (in.size() - pos >= 6 && in.size() - pos >= static_cast<std::size_t>(in[pos + 1]) + 2) {
                const u8 *a = in.data() + pos;
                if (a[2] == 0x07) {
                    const u8 con[6] = {0x68, 4, 0x0B, 0, 0, 0};
                    send(fd, con, 6, MSG_NOSIGNAL);
                    started = true;
                } else if (a[2] == 0x43) {
                    const u8 con[6] = {0x68, 4, 0x83, 0, 0, 0};
                    send(fd, con, 6, MSG_NOSIGNAL);
                } else if ((a[2] & 3) == 1 || (a[2] & 1) == 0) {
                    const u16 nr = static_cast<u16>((a[4] | (a[5] << 8)) >> 1);
                    acked += static_cast<u16>((nr - lastAck) & 0x7FFF);
                    lastAck = nr;
                }
                pos += static_cast<std::size_t>(a[1]) + 2;
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(pos));
        }
        close(fd);
    }
};

// Servers, their settings and the client objects: `objects` objects sharing
// the connections out evenly (1 object with 50 connections, or 50 with one).
struct Setup {
    std::vector<BenchServer> servers;
    std::vector<ClientServerSettings> settings;
    std::vector<KalvorObject *> objects;

    Setup(std::size_t count, bool flood, std::size_t objectCount = 1) : servers(count), settings(count) {
        for (std::size_t i = 0; i < count; ++i) {
            BenchServer &s = servers[i];
            s.listenFd = bench::ListenLoopback(&s.port);
            s.flood = flood;
            bench::LoopbackSettings(&settings[i], s.port, s.k);
        }
        for (auto &s : servers) s.thread = std::thread([&s] { s.Run(); });
        const std::size_t each = count / objectCount;
        for (std::size_t o = 0; o < objectCount; ++o) {
            StackCreateParams create{};
            create.u32AppFlag = APP_CLIENT;
            create.u16ObjectId = static_cast<u16>(o);
            i16 code = 0, value = 0;
            KalvorObject *object = KalvorCreate(&create, &code, &value);
            objects.push_back(object);
            StackConfig config{};
            config.sClientConfig.u8AutoGenerate = 1;
            config.sClientConfig.u16NoofServer = static_cast<u16>(each);
            config.sClientConfig.psClientServerSettings = settings.data() + o * each;
            std::strcpy(config.sClientConfig.ai8LocalIPAddress, "0.0.0.0");
            if (!object || KalvorLoadConfiguration(object, &config, &value) != 0 || KalvorStart(object, &value) != 0)
                std::fprintf(stderr, "start failed: %d\n", value);
        }
    }
    // The bench's own threads: this one and the servers'.
    std::vector<pid_t> BenchThreads() const {
        std::vector<pid_t> ids{bench::BenchThreadId()};
        for (const auto &s : servers) ids.push_back(s.tid.load());
        return ids;
    }
    bool WaitStarted(int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            bool all = true;
            for (auto &s : servers) all = all && s.started;
            if (all) return true;
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Setup() {
        i16 value = 0;
        for (KalvorObject *object : objects) KalvorFree(object, &value);
        for (auto &s : servers) s.stop = true;
        for (auto &s : servers) {
            s.thread.join();
            close(s.listenFd);
        }
    }
};

// 50 connections in data transfer, idle for 10 s, shared out over `objects`
// client objects.
void Idle(std::size_t objects, const char *layout, const char *key) {
    Setup idle(50, false, objects);
    if (!idle.WaitStarted(10)) std::fprintf(stderr, "not every connection started\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<pid_t> benchThreads = idle.BenchThreads();
    const auto threads0 = bench::SampleThreadCpu(benchThreads);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double library = bench::CpuSecondsBetween(threads0, bench::SampleThreadCpu(benchThreads));
    const double cpu = CpuSeconds() - cpu0;
    std::printf("idle: %s, %.1f s: library threads %.2f %% of one core (whole process %.2f %%)\n", layout, wall,
                100.0 * library / wall, 100.0 * cpu / wall);
    bench::Figure(key, 100.0 * library / wall);
}

// One listener for every client, accepting the moment a connection waits;
// answers STARTDT and TESTFR acts on all of them from one thread.
struct SharedOutstation {
    int listenFd = -1;
    u16 port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit SharedOutstation(int backlog) {
        listenFd = bench::ListenLoopback(&port, backlog, SOCK_NONBLOCK);
        thread = std::thread([this] { Run(); });
    }
    ~SharedOutstation() {
        stop = true;
        thread.join();
        close(listenFd);
    }
    void Run() {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        std::vector<std::vector<u8>> pending(1);
        u8 chunk[4096];
        while (!stop) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                for (int fd; (fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    int on = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    fds.push_back({fd, POLLIN, 0});
                    pending.emplace_back();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || fds[i].fd < 0) continue;
                const ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                std::vector<u8> &in = pending[i];
                in.insert(in.end(), chunk, chunk + n);
                std::size_t pos = 0;
                while (in.size() - pos >= 6 && in.size() - pos >= static_cast<std::size_t>(in[pos + 1]) + 2) {
                    const u8 c1 = in[pos + 2];
                    if (c1 == 0x07 || c1 == 0x43) {
                        const u8 con[6] = {0x68, 4, static_cast<u8>(c1 == 0x07 ? 0x0B : 0x83), 0, 0, 0};
                        send(fds[i].fd, con, 6, MSG_NOSIGNAL);
                    }
                    pos += static_cast<std::size_t>(in[pos + 1]) + 2;
                }
                in.erase(in.begin(), in.begin() + static_cast<long>(pos));
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd >= 0) close(fds[i].fd);
    }
};

std::atomic<int> gUp{0};

i16 CountUp(u16, ConnectionStatus *, u32 *status, i16 *) {
    if (*status == 1) gUp.fetch_add(1);
    return 0;
}

// Seconds from the first KalvorStart until all `count` objects report their
// connection up (negative: not all within 20 s).
double StartUp(int backlog, int count) {
    SharedOutstation outstation(backlog);
    std::vector<ClientServerSettings> settings(static_cast<std::size_t>(count));
    std::vector<KalvorObject *> objects;
    gUp = 0;
    for (int o = 0; o < count; ++o) {
        ClientServerSettings &c = settings[static_cast<std::size_t>(o)];
        bench::LoopbackSettings(&c, outstation.port);
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = static_cast<u16>(o);
        create.pfnClientStatusCallback = CountUp;
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&create, &code, &value);
        StackConfig config{};
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &c;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "0.0.0.0");
        if (!object || KalvorLoadConfiguration(object, &config, &value) != 0) std::fprintf(stderr, "load failed\n");
        objects.push_back(object);
    }
    const auto t0 = Clock::now();
    for (KalvorObject *object : objects) {
        i16 value = 0;
        if (KalvorStart(object, &value) != 0) std::fprintf(stderr, "start failed: %d\n", value);
    }
    const auto until = t0 + std::chrono::seconds(20);
    while (gUp.load() < count && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = gUp.load() >= count ? std::chrono::duration<double>(Clock::now() - t0).count() : -1.0;
    for (KalvorObject *object : objects) {
        i16 value = 0;
        KalvorFree(object, &value);
    }
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    // "startup" runs the start-up figure alone.
    const bool startupOnly = argc > 1 && std::strcmp(argv[1], "startup") == 0;
    for (const int backlog : {2, SOMAXCONN}) {
        std::vector<double> runs;
        std::printf("start-up: 50 objects of 1 connection, listener backlog %d:", backlog);
        for (int run = 0; run < 5; ++run) {
            const double s = StartUp(backlog, 50);
            std::printf(" %.3f", s);
            runs.push_back(s < 0 ? 99.0 : s);  // not all up within 20 s
        }
        const double worst = *std::max_element(runs.begin(), runs.end());
        const double median = bench::Median(runs);
        std::printf(" s; median %.3f s, worst %.3f s\n", median, worst);
        // With backlog 2 a full accept queue now and then drops a SYN,
        // which the kernel sends again a second later: the median says
        // what the engine does, the worst what that costs.
        bench::Figure(backlog == 2 ? "link.startup_backlog2_worst_s" : "link.startup_default_worst_s", worst);
        if (backlog == 2) bench::Figure("link.startup_backlog2_median_s", median);
    }
    if (startupOnly) return 0;
    Idle(1, "1 object with 50 connections", "link.idle_1x50_percent");
    Idle(50, "50 objects of 1 connection", "link.idle_50x1_percent");
    {
        Setup flood(1, true);
        if (!flood.WaitStarted(10)) std::fprintf(stderr, "connection did not start\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const u64 a0 = flood.servers[0].acked;
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const u64 frames = flood.servers[0].acked - a0;
        std::printf("throughput: one connection, k 12, w 8, 30 floats per I-frame: %.0f I-frames/s\n",
                    static_cast<double>(frames) / wall);
        bench::Figure("link.throughput_fps", static_cast<double>(frames) / wall);
    }
    return 0;
}
