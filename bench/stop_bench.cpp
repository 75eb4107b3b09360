// How long KalvorStop takes on a client object whatever its outstation or
// its application does, worst of a few runs each:
//  1. stop.idle_ms: an outstation in data transfer that sends nothing;
//  2. stop.no_stopdt_con_ms: the connection switched to TEST_MODE, its
//     STOPDT act never confirmed;
//  3. stop.flood_slow_callback_ms: an outstation flooding I frames (up to
//     100,000, 30 short floats each) at a client whose update callback
//     sleeps 1 ms per update, stopped once the update queue is full and the
//     link task waits for room;
//  4. stop.flood_slow_callback_short_ms: the same, stopped 50 ms into the
//     flood.
//  5. stop.idle_open_ms: as 1, with an outstation that keeps its side of
//     the connection open after the client's FIN (the others close it once
//     they have read it, as an outstation does): the client waits for that
//     close, at most 50 ms, before it closes.
// The outstation runs in this process on its own threads.
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "figure.h"
#include "kalvor/kalvor.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr u16 kCa = 1;
constexpr u32 kObjectsPerAsdu = 30;
constexpr u64 kFloodFrames = 100000;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

bool WriteAll(int fd, const u8 *p, std::size_t n, const std::atomic<bool> &stop) {
    while (n > 0) {
        pollfd w{fd, POLLOUT, 0};
        if (poll(&w, 1, 50) <= 0) {
            if (stop) return false;
            continue;
        }
        const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The outstation: answers STARTDT and TESTFR, never STOPDT; with flood set
// it sends I frames as fast as the connection takes them.
struct Outstation {
    int listenFd = -1;
    int fd = -1;
    u16 port = 0;
    bool flood = false;
    bool closeAtEnd = true;  // closes its side once it has read the client's FIN
    std::atomic<bool> stop{false};
    std::atomic<bool> startDt{false};
    std::atomic<bool> stopDtAct{false};
    std::atomic<u16> clientFrames{0};  // I frames from the client: our N(R)
    std::atomic<u64> sent{0};
    std::thread reader, sender;

    Outstation() {
        listenFd = bench::ListenLoopback(&port);
    }
    ~Outstation() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (sender.joinable()) sender.join();
        if (fd >= 0) close(fd);
        close(listenFd);
    }

    bool Accept() {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        fd = accept(listenFd, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        reader = std::thread([this] { Read(); });
        return fd >= 0;
    }

    void Read() {
        std::vector<u8> in;
        u8 chunk[4096];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                if (n == 0 && closeAtEnd) shutdown(fd, SHUT_WR);
                return;
            }
            in.insert(in.end(), chunk, chunk + n);
            while (in.size() >= 2 && in.size() >= static_cast<std::size_t>(in[1]) + 2u) {
                const u8 control = in[2];
                if ((control & 1) == 0) {
                    clientFrames = static_cast<u16>((clientFrames + 1) & 0x7FFF);
                } else if (control == 0x07) {
                    const u8 con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
                    WriteControl(con);
                    startDt = true;
                    if (flood && !sender.joinable()) sender = std::thread([this] { Flood(); });
                } else if (control == 0x43) {
                    const u8 con[] = {0x68, 0x04, 0x83, 0x00, 0x00, 0x00};
                    WriteControl(con);
                } else if (control == 0x13) {
                    stopDtAct = true;  // never confirmed
                }
                in.erase(in.begin(), in.begin() + in[1] + 2);
            }
        }
    }

    // The flood's frames and the answers share the socket: one writer at a
    // time.
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    void WriteControl(const u8 *frame) {
        while (writing.test_and_set()) std::this_thread::yield();
        WriteAll(fd, frame, 6, stop);
        writing.clear();
    }

    void Flood() {
        std::vector<u8> asdu = {M_ME_NC_1, static_cast<u8>(kObjectsPerAsdu), 3, 0, kCa, 0};
        for (u32 i = 0; i < kObjectsPerAsdu; ++i) {
            const u32 ioa = 1 + i;
            float f = static_cast<float>(i);
            u8 octets[4];
            std::memcpy(octets, &f, 4);
            asdu.insert(asdu.end(), {static_cast<u8>(ioa), static_cast<u8>(ioa >> 8), static_cast<u8>(ioa >> 16)});
            asdu.insert(asdu.end(), octets, octets + 4);
            asdu.push_back(0);
        }
        std::vector<u8> frame(6 + asdu.size());
        frame[0] = 0x68;
        frame[1] = static_cast<u8>(4 + asdu.size());
        std::memcpy(frame.data() + 6, asdu.data(), asdu.size());
        u16 vs = 0;
        while (!stop && sent < kFloodFrames) {
            const u16 vr = clientFrames;
            frame[2] = static_cast<u8>(vs << 1);
            frame[3] = static_cast<u8>(vs >> 7);
            frame[4] = static_cast<u8>(vr << 1);
            frame[5] = static_cast<u8>(vr >> 7);
            while (writing.test_and_set()) std::this_thread::yield();
            const bool ok = WriteAll(fd, frame.data(), frame.size(), stop);
            writing.clear();
            if (!ok) return;
            vs = static_cast<u16>((vs + 1) & 0x7FFF);
            ++sent;
        }
    }
};

std::atomic<u32> g_callbackSleepUs{0};

i16 OnUpdate(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
    if (const u32 us = g_callbackSleepUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
    return 0;
}

struct Client {
    KalvorObject *object = nullptr;
    ClientServerSettings settings{};
    StackConfig config{};

    explicit Client(u16 port) {
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = 1;
        create.pfnUpdateCallback = &OnUpdate;
        i16 code = 0, value = 0;
        object = KalvorCreate(&create, &code, &value);
        bench::LoopbackSettings(&settings, port);
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &settings;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        if (object && KalvorLoadConfiguration(object, &config, &value) == 0) KalvorStart(object, &value);
    }
    ~Client() {
        i16 value = 0;
        if (object) KalvorFree(object, &value);
    }
    PointAddress Address() const {
        PointAddress a{};
        a.u16PortNumber = settings.u16PortNumber;
        a.u16CommonAddress = kCa;
        std::strcpy(a.ai8IPAddress, "127.0.0.1");
        return a;
    }
    bool WaitUp() {
        const PointAddress a = Address();
        const auto until = Clock::now() + 5s;
        while (Clock::now() < until) {
            u32 status = 0;
            i16 value = 0;
            if (KalvorClientStatus(object, &a, &status, &value) == 0 && status == 1) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Milliseconds KalvorStop took; negative when it failed.
    double TimedStop() {
        i16 value = 0;
        const auto since = Clock::now();
        const i16 code = KalvorStop(object, &value);
        const double ms = Ms(since);
        if (code != 0) {
            std::printf("  stop failed: %d / %d after %.1f ms\n", code, value, ms);
            return -1;
        }
        return ms;
    }
};

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

double StopIdle(bool closeAtEnd = true) {
    Outstation outstation;
    outstation.closeAtEnd = closeAtEnd;
    Client client(outstation.port);
    if (!outstation.Accept() || !client.WaitUp()) return -1;
    std::this_thread::sleep_for(50ms);
    return client.TimedStop();
}

double StopWithoutStopDtCon() {
    Outstation outstation;
    Client client(outstation.port);
    if (!outstation.Accept() || !client.WaitUp()) return -1;
    const PointAddress a = client.Address();
    i16 value = 0;
    if (KalvorClientChangeState(client.object, &a, TEST_MODE, &value) != 0) return -1;
    if (!WaitFor([&] { return outstation.stopDtAct.load(); }, 5s)) return -1;
    return client.TimedStop();
}

double StopInFlood(std::chrono::milliseconds into, u64 *frames) {
    Outstation outstation;
    outstation.flood = true;
    g_callbackSleepUs = 1000;
    Client client(outstation.port);
    if (!outstation.Accept() || !WaitFor([&] { return outstation.sent.load() > 0; }, 5s)) return -1;
    std::this_thread::sleep_for(into);
    const double ms = client.TimedStop();
    *frames = outstation.sent.load();
    g_callbackSleepUs = 0;
    return ms;
}

// A failed run counts as the worst possible.
double Worse(double worst, double ms) { return ms < 0 ? 1e9 : std::max(worst, ms); }

void Report(const char *key, const char *what, double worst) {
    std::printf("%-60s worst %.1f ms\n", what, worst);
    bench::Figure(key, worst);
}

}  // namespace

int main() {
    constexpr int kRuns = 5;
    double worst = 0;
    for (int i = 0; i < kRuns; ++i) worst = Worse(worst, StopIdle());
    Report("stop.idle_ms", "stop, outstation idle in data transfer", worst);

    worst = 0;
    for (int i = 0; i < kRuns; ++i) worst = Worse(worst, StopIdle(false));
    Report("stop.idle_open_ms", "stop, idle outstation that keeps its side open", worst);

    worst = 0;
    for (int i = 0; i < kRuns; ++i) worst = Worse(worst, StopWithoutStopDtCon());
    Report("stop.no_stopdt_con_ms", "stop, STOPDT act never confirmed", worst);

    worst = 0;
    for (int i = 0; i < 3; ++i) {
        u64 frames = 0;
        const double ms = StopInFlood(1000ms, &frames);
        std::printf("  flood: %llu frames sent before the stop ended, stop %.1f ms\n",
                    static_cast<unsigned long long>(frames), ms);
        worst = Worse(worst, ms);
    }
    Report("stop.flood_slow_callback_ms", "stop, flood into a 1 ms callback, 1 s in", worst);

    worst = 0;
    for (int i = 0; i < 3; ++i) {
        u64 frames = 0;
        const double ms = StopInFlood(50ms, &frames);
        worst = Worse(worst, ms);
    }
    Report("stop.flood_slow_callback_short_ms", "stop, flood into a 1 ms callback, 50 ms in", worst);
    return 0;
}
