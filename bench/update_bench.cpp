// Throughput of the client's receive path.
//
//  1. decode: information objects per second through the ASDU dispatch
//     alone (one thread, the records go to a sink that only counts);
//  2. decode + queue + delivery: the same ASDUs through the engine's
//     dispatch into the update queue and out through the update task's
//     delivery to an update callback that only counts (one thread);
//  3. end to end: a running client object in auto-generate mode, dialling a
//     sender on 127.0.0.1 that streams I-frames of 30 floats as fast as its
//     window allows; updates per second reaching the callback, how many
//     were lost or out of order (must be 0), and the CPU the library's
//     threads spent per delivered update, read from their thread CPU clocks
//     (the bench's own threads left out). Each figure is the median of
//     several runs. With each frame written on its own, every run of the
//     engine is paired with runs of bare receivers with no engine against
//     the same sender, each waiting for a frame its own way; the cheapest
//     receiver's median is the floor, what any receiver pays here for
//     handling each frame as it arrives, and the engine's CPU is also given
//     as a multiple of it, which holds from machine to machine where the
//     absolute figures do not.
//
// Usage: update_bench [frames for the end-to-end runs, default 200000]
//        [sender's k] [client's w] [g: the sender writes its window at once,
//        e: each frame on its own] [runs, default 5]; without k and w,
//        k 12 / w 8 and k 32 / w 16 run with the sender writing each frame
//        on its own and then with it writing all the frames its window
//        allows at once.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "protocol/client_dispatch.h"
#include "client/data/decode_dispatch.h"
#include "client/config/engine_block.h"
#include "client/data/update_task.h"
#include "kalvor/kalvor_api.h"
#include "figure.h"
#include "float_frames.h"
#include "loopback.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kObjectsPerFrame = 30;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

using bench::FloatAsdu;
using bench::IFrame;
using bench::WriteAll;

std::atomic<u64> gDelivered{0};

i16 CountUpdate(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
    gDelivered.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The streaming sender's addresses run 1 .. kStreamPoints over and over; the
// end-to-end callback counts and notes any address out of that order.
constexpr u32 kStreamAsdus = 64;
constexpr u32 kStreamPoints = kStreamAsdus * 30;
// The counts are the update task's own; the bench's thread, which polls
// them, sees them published every so often (and at the last update), so its
// polling does not pull the counter away from the update task on every call.
u32 gNextIoa = 1;          // update task only
u64 gCounted = 0;          // update task only
u64 gOutOfOrderCounted = 0;
u64 gExpected = 0;         // set before the run
std::atomic<u64> gOutOfOrder{0};

i16 CountInOrder(u16, PointAddress *address, PointValue *, UpdateInfo *, i16 *) {
    if (address->u32IOA != gNextIoa) ++gOutOfOrderCounted;
    gNextIoa = address->u32IOA % kStreamPoints + 1;
    if ((++gCounted & 1023) == 0 || gCounted >= gExpected) {
        gOutOfOrder.store(gOutOfOrderCounted, std::memory_order_relaxed);
        gDelivered.store(gCounted, std::memory_order_release);
    }
    return 0;
}

// A client configuration of one server connection in auto-generate mode.
struct Config {
    ClientServerSettings server{};
    StackConfig stack{};
    explicit Config(u16 port, u16 k = 12, u16 w = 8) {
        bench::LoopbackSettings(&server, port, k, w);
        stack.sClientConfig.u8AutoGenerate = 1;
        stack.sClientConfig.u16NoofServer = 1;
        stack.sClientConfig.psClientServerSettings = &server;
        std::strcpy(stack.sClientConfig.ai8LocalIPAddress, "0.0.0.0");
    }
};

double ThreadSeconds(pid_t tid) {
    timespec t{};
    clock_gettime(bench::ThreadCpuClock(tid), &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BenchDecode() {
    const std::vector<u8> asdu = FloatAsdu(1, 0.5f);
    kalvor::ClientDecodeContext context{};
    context.u32CotSize = COT_TWO_BYTE;
    context.pcServerIPAddress = "127.0.0.1";
    context.u16ServerPort = 2404;
    u64 records = 0;
    kalvor::ClientAsduSink sink{};
    sink.pvContext = &records;
    sink.pfnUpdate = [](void *c, const kalvor::ClientUpdateRecord &r) {
        *static_cast<u64 *>(c) += r.u32DataSize != 0;
    };
    const int rounds = 2000000;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        i16 value = 0;
        kalvor::ClientDispatchAsdu(asdu.data(), asdu.size(), context, sink, nullptr, &value);
    }
    const double s = Seconds(start, Clock::now());
    std::printf("decode:                 %.1f million objects/s (%llu objects in %.2f s)\n", records / s / 1e6,
                static_cast<unsigned long long>(records), s);
}

void BenchDecodeAndDeliver() {
    Config config(2404);
    KalvorObject object{};
    object.u32State = OBJECT_STATE_CREATED;
    object.sStackCreateParams.u32AppFlag = APP_CLIENT;
    object.sStackCreateParams.pfnUpdateCallback = CountUpdate;
    i16 value = 0;
    if (eClientCreate(&object, &value) != 0 ||
        eClientLoadConfiguration(object.psSCLClientParameters, &config.stack, &value) != 0) {
        std::printf("decode + delivery:      could not load a client\n");
        return;
    }
    SCLClientParameters *b = object.psSCLClientParameters;
    ClientUpdateDelivery delivery;
    ClientUpdateDeliveryPrepare(b, &delivery);
    const std::vector<u8> frame = IFrame(FloatAsdu(1, 0.5f), 0, 0);
    gDelivered = 0;
    const int rounds = 500000;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        ClientDecodeApdu(b, 0, frame.data(), static_cast<u16>(frame.size()), &value);
        // Deliver every few frames, well inside the ring.
        if (i % 16 == 15) ClientUpdateDeliverPass(b, &delivery, 0);
    }
    while (ClientUpdateDeliverPass(b, &delivery, 0) != 0) {
    }
    const double s = Seconds(start, Clock::now());
    const u64 n = gDelivered.load();
    std::printf("decode + delivery:      %.1f million objects/s (%llu of %llu delivered in %.2f s)\n", n / s / 1e6,
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(u64{rounds} * kObjectsPerFrame), s);
    eClientFree(&object, &value);
}

// Streams `frames` I-frames of 30 floats to the client that connects,
// keeping at most `window` of them unacknowledged, like an outstation with
// that k. Reads and answers what the client sends (STARTDT, TESTFR, S and
// I frames) on the same thread.
struct Sender {
    int listener = -1;
    u16 port = 0;
    u16 window = 12;
    bool gather = false;  // write what the window allows at once
    u64 frames = 0;
    Clock::time_point firstFrame{};
    std::atomic<bool> failed{false};

    bool Listen() {
        listener = bench::ListenLoopback(&port);
        return listener >= 0;
    }

    void Run() {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return Fail();
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return Fail();
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<u8> in, out;
        u8 buffer[65536];
        u16 vs = 0, vr = 0, acked = 0;
        bool started = false;
        u64 sent = 0;
        std::vector<std::vector<u8>> asdus;
        for (u32 i = 0; i < kStreamAsdus; ++i) asdus.push_back(FloatAsdu(static_cast<u32>(i * kObjectsPerFrame + 1), 0.25f * i));
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (sent < frames || static_cast<u16>((vs - acked) & 0x7FFF) != 0) {
            if (Clock::now() > deadline) break;
            // Send while the window allows: one write per frame, or all the
            // frames the window allows in one write.
            out.clear();
            while (started && sent < frames && static_cast<u16>((vs - acked) & 0x7FFF) < window) {
                if (sent == 0) StartClock();
                const std::vector<u8> f = IFrame(asdus[sent % asdus.size()], vs, vr);
                if (gather) {
                    out.insert(out.end(), f.begin(), f.end());
                } else if (!WriteAll(fd, f.data(), f.size())) {
                    return Close(fd);
                }
                vs = static_cast<u16>((vs + 1) & 0x7FFF);
                ++sent;
            }
            if (!out.empty() && !WriteAll(fd, out.data(), out.size())) return Close(fd);
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 1000) <= 0) continue;
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) return Close(fd);
            in.insert(in.end(), buffer, buffer + r);
            std::size_t at = 0;
            while (in.size() - at >= 6 && in[at] == 0x68 && in.size() - at >= in[at + 1] + 2u) {
                const u8 *f = &in[at];
                const u8 c1 = f[2];
                if ((c1 & 1) == 0) {  // I: count it, acknowledge now and then
                    vr = static_cast<u16>((vr + 1) & 0x7FFF);
                    acked = static_cast<u16>(((f[4] | (f[5] << 8)) >> 1) & 0x7FFF);
                    const u8 s[6] = {0x68, 4, 1, 0, static_cast<u8>(vr << 1), static_cast<u8>(vr >> 7)};
                    WriteAll(fd, s, sizeof s);
                } else if ((c1 & 3) == 1) {  // S
                    acked = static_cast<u16>(((f[4] | (f[5] << 8)) >> 1) & 0x7FFF);
                } else if (c1 == 0x07) {  // STARTDT act
                    const u8 con[6] = {0x68, 4, 0x0B, 0, 0, 0};
                    WriteAll(fd, con, sizeof con);
                    started = true;
                } else if (c1 == 0x43) {  // TESTFR act
                    const u8 con[6] = {0x68, 4, 0x83, 0, 0, 0};
                    WriteAll(fd, con, sizeof con);
                }
                at += f[1] + 2u;
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
        }
        Close(fd);
    }
    void StartClock() { firstFrame = Clock::now(); }
    void Fail() { failed = true; }
    void Close(int fd) {
        // Leave the connection open until the client has drained: closing
        // would mark nothing (auto-generate) but ends the run early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(fd);
    }
};

// What one end-to-end run measured.
struct Run {
    double cpuUs = 0;  // CPU per delivered update (us)
    double mups = 0;   // million updates per second
    u64 lost = 0;      // updates lost or out of order
};

// The ways of waiting for the next frame that the floor tries: each handles
// a frame the moment it arrives; the cheapest of them in a run is the floor.
enum class Wait { PollThenRecv, BlockingRecv, RecvThenPoll };
struct Receiver {
    Wait wait;
    const char *name;
};
constexpr Receiver kReceivers[] = {
    {Wait::PollThenRecv, "poll, then recv"},
    {Wait::BlockingRecv, "blocking recv"},
    {Wait::RecvThenPoll, "recv, poll only when empty"},
};

// Reads what has arrived, waiting for it as `wait` says, at most about a
// second. -1 with errno EAGAIN: nothing yet.
ssize_t ReceiveSome(int fd, Wait wait, u8 *to, std::size_t n) {
    pollfd p{fd, POLLIN, 0};
    switch (wait) {
    case Wait::PollThenRecv:
        if (::poll(&p, 1, 1000) <= 0) break;
        return ::recv(fd, to, n, MSG_DONTWAIT);
    case Wait::BlockingRecv:
        return ::recv(fd, to, n, 0);  // bounded by the socket's receive time-out
    case Wait::RecvThenPoll: {
        const ssize_t r = ::recv(fd, to, n, MSG_DONTWAIT);
        if (r >= 0 || errno != EAGAIN || ::poll(&p, 1, 1000) <= 0) return r;
        return ::recv(fd, to, n, MSG_DONTWAIT);
    }
    }
    errno = EAGAIN;
    return -1;
}

// A bare receiver: no engine, one thread that waits for the next frame as
// `wait` says, reads what has arrived, counts whole frames and acknowledges
// every one as the engine does (an S frame every w, and one for the rest
// when the stream ends, where the engine's t2 would send it), against the
// same sender as the engine. Its CPU per update is what any receiver pays
// here for handling each frame as it arrives.
Run BareReceiver(Wait wait, u64 frames, u16 window, u16 w) {
    Sender sender;
    sender.frames = frames;
    sender.window = window;
    if (!sender.Listen()) return {};
    std::thread peer([&] { sender.Run(); });
    const int fd = bench::DialLoopback(sender.port);
    u64 counted = 0;
    double cpu = 0, seconds = 0;
    if (fd >= 0) {
        const timeval second{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        const u8 startDt[6] = {0x68, 4, 0x07, 0, 0, 0};
        WriteAll(fd, startDt, sizeof startDt);
        std::vector<u8> in(65536 + 256);
        std::size_t have = 0;
        u16 vr = 0, sinceAck = 0;
        const double before = ThreadSeconds(bench::BenchThreadId());
        const auto start = Clock::now();
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (counted < frames && Clock::now() < deadline) {
            const ssize_t r = ReceiveSome(fd, wait, in.data() + have, 65536);
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
            std::size_t at = 0;
            while (have - at >= 2 && have - at >= in[at + 1] + 2u) {
                if ((in[at + 2] & 1) == 0) {
                    ++counted;
                    vr = static_cast<u16>((vr + 1) & 0x7FFF);
                    if (++sinceAck >= w || counted == frames) {
                        const u8 ack[6] = {0x68, 4, 1, 0, static_cast<u8>(vr << 1), static_cast<u8>(vr >> 7)};
                        WriteAll(fd, ack, sizeof ack);
                        sinceAck = 0;
                    }
                }
                at += in[at + 1] + 2u;
            }
            std::memmove(in.data(), in.data() + at, have - at);
            have -= at;
        }
        cpu = ThreadSeconds(bench::BenchThreadId()) - before;
        seconds = Seconds(start, Clock::now());
    }
    peer.join();
    if (fd >= 0) ::close(fd);
    const double updates = static_cast<double>(counted * kObjectsPerFrame);
    Run run;
    run.cpuUs = counted ? cpu * 1e6 / updates : 0.0;
    run.mups = seconds > 0 ? updates / seconds / 1e6 : 0.0;
    run.lost = frames > counted ? (frames - counted) * kObjectsPerFrame : 0;
    return run;
}

// One run of a client object against the sender; prints one line.
Run EngineRun(u64 frames, u16 window, u16 w, bool gather) {
    Sender sender;
    sender.frames = frames;
    sender.window = window;
    sender.gather = gather;
    if (!sender.Listen()) {
        std::printf("    engine: no listener\n");
        return {};
    }
    Config config(sender.port, window, w);
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.pfnUpdateCallback = CountInOrder;
    i16 code = 0, value = 0;
    gDelivered = 0;
    gOutOfOrder = 0;
    gNextIoa = 1;
    gCounted = 0;
    gOutOfOrderCounted = 0;
    gExpected = frames * kObjectsPerFrame;
    std::vector<pid_t> benchThreads{bench::BenchThreadId()};
    std::atomic<pid_t> peerThread{0};
    KalvorObject *object = KalvorCreate(&params, &code, &value);
    if (!object || KalvorLoadConfiguration(object, &config.stack, &value) != 0) {
        std::printf("    engine: client not loaded (%d %d)\n", code, value);
        return {};
    }
    std::thread peer([&] {
        peerThread = bench::BenchThreadId();
        sender.Run();
    });
    while (peerThread.load() == 0) std::this_thread::yield();
    benchThreads.push_back(peerThread.load());
    const auto cpuBefore = bench::SampleThreadCpu(benchThreads);
    const auto switchesBefore = bench::SampleThreadSwitches(benchThreads);
    // The sender's own CPU, for scale: a single thread that only writes
    // whole frames and reads the acknowledgements, in the same run.
    const double senderBefore = ThreadSeconds(peerThread.load());
    if (KalvorStart(object, &value) != 0) {
        std::printf("    engine: client not started (%d)\n", value);
        peer.join();
        KalvorFree(object, &value);
        return {};
    }
    const u64 expected = frames * kObjectsPerFrame;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    u64 last = 0;
    auto lastChange = Clock::now();
    Clock::time_point done{};
    while (Clock::now() < deadline) {
        const u64 n = gDelivered.load();
        if (n >= expected) {
            done = Clock::now();
            break;
        }
        if (n != last) {
            last = n;
            lastChange = Clock::now();
        } else if (Clock::now() - lastChange > std::chrono::seconds(3) && n > 0) {
            done = lastChange;
            break;  // nothing more arrives: the rest was lost
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The library's threads, sampled while they still run.
    const auto cpuAfter = bench::SampleThreadCpu(benchThreads);
    const auto switchesAfter = bench::SampleThreadSwitches(benchThreads);
    const long long switches = bench::CountBetween(switchesBefore, switchesAfter);
    const double senderCpu = ThreadSeconds(peerThread.load()) - senderBefore;
    const double cpu = bench::CpuSecondsBetween(cpuBefore, cpuAfter);
    const std::vector<double> perThread = bench::CpuSecondsPerThread(cpuBefore, cpuAfter);
    peer.join();
    const double s = Seconds(sender.firstFrame, done == Clock::time_point{} ? Clock::now() : done);
    // The update task's own counts, read once it has ended.
    KalvorStop(object, &value);
    KalvorFree(object, &value);
    const u64 n = gCounted;
    const double perUpdate = n ? 1e6 / static_cast<double>(n) : 0.0;
    Run run;
    run.cpuUs = cpu * perUpdate;
    run.mups = n / s / 1e6;
    run.lost = (expected > n ? expected - n : 0) + gOutOfOrderCounted;
    // The link task first, then the update task (the others are near zero).
    std::printf("    engine: %.3f us per update (threads:", run.cpuUs);
    for (std::size_t i = 0; i < perThread.size() && i < 2; ++i) std::printf(" %.3f", perThread[i] * perUpdate);
    std::printf("; the sender %.3f), %.2f million updates/s, %.0f I-frames/s, %.2f switches per 1000, "
                "%llu lost, %llu out of order\n",
                senderCpu * perUpdate, run.mups, n / s / kObjectsPerFrame,
                static_cast<double>(switches) * 1000.0 * perUpdate / 1e6,
                static_cast<unsigned long long>(expected > n ? expected - n : 0),
                static_cast<unsigned long long>(gOutOfOrderCounted));
    return run;
}

// `runs` end-to-end runs of the engine; with each frame on its own, each
// paired with a run of every bare receiver, in alternating order. The
// figures are the medians (the losses the sum): with each frame on its
// own, the engine's CPU per update is judged against the floor, the
// cheapest receiver's median, measured beside it in the same process.
void BenchEndToEnd(u64 frames, u16 window, u16 w, bool gather, int runs) {
    std::printf("end to end, k %u, w %u, %s, %llu frames of 30 floats, %d runs:\n", window, w,
                gather ? "the sender writes its window at once" : "the sender writes each frame on its own",
                static_cast<unsigned long long>(frames), runs);
    constexpr std::size_t kReceiverCount = sizeof kReceivers / sizeof kReceivers[0];
    std::vector<double> engineCpu, engineMups, floorCpu[kReceiverCount];
    u64 lost = 0;
    for (int i = 0; i < runs; ++i) {
        auto engine = [&] {
            const Run run = EngineRun(frames, window, w, gather);
            engineCpu.push_back(run.cpuUs);
            engineMups.push_back(run.mups);
            lost += run.lost;
        };
        auto receivers = [&] {
            if (gather) return;
            std::printf("    bare receivers:");
            for (std::size_t r = 0; r < kReceiverCount; ++r) {
                const Run run = BareReceiver(kReceivers[r].wait, frames, window, w);
                // A receiver that did not get every frame measured nothing.
                floorCpu[r].push_back(run.lost ? std::numeric_limits<double>::infinity() : run.cpuUs);
                std::printf("%s %s %.3f us", r ? "," : "", kReceivers[r].name, run.cpuUs);
            }
            std::printf("\n");
        };
        if (i % 2 == 0) {
            engine();
            receivers();
        } else {
            receivers();
            engine();
        }
    }
    const double cpu = bench::Median(engineCpu);
    const double mups = bench::Median(engineMups);
    std::printf("  engine, median of %d: %.3f us per update, %.2f million updates/s, %llu lost\n", runs, cpu, mups,
                static_cast<unsigned long long>(lost));
    char key[64];
    const char *layout = gather ? "window" : "each";
    std::snprintf(key, sizeof key, "update.k%uw%u_%s.cpu_us", window, w, layout);
    bench::Figure(key, cpu);
    std::snprintf(key, sizeof key, "update.k%uw%u_%s.mups", window, w, layout);
    bench::Figure(key, mups);
    std::snprintf(key, sizeof key, "update.k%uw%u_%s.lost", window, w, layout);
    bench::Figure(key, static_cast<double>(lost));
    if (gather) return;
    std::size_t cheapest = 0;
    std::printf("  bare receivers, median of %d:", runs);
    for (std::size_t r = 0; r < kReceiverCount; ++r) {
        std::printf("%s %s %.3f us", r ? "," : "", kReceivers[r].name, bench::Median(floorCpu[r]));
        if (bench::Median(floorCpu[r]) < bench::Median(floorCpu[cheapest])) cheapest = r;
    }
    const double floor = bench::Median(floorCpu[cheapest]);
    const double ratio = std::isfinite(floor) && floor > 0 ? cpu / floor : 99.0;
    std::printf("\n  the floor (%s): %.3f us per update; engine / floor %.2f\n", kReceivers[cheapest].name, floor,
                ratio);
    std::snprintf(key, sizeof key, "update.k%uw%u_each.floor_cpu_us", window, w);
    bench::Figure(key, floor);
    std::snprintf(key, sizeof key, "update.k%uw%u_each.cpu_ratio", window, w);
    bench::Figure(key, ratio);
}

}  // namespace

int main(int argc, char **argv) {
    const u64 frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    BenchDecode();
    BenchDecodeAndDeliver();
    if (argc > 3) {
        BenchEndToEnd(frames, static_cast<u16>(std::strtoul(argv[2], nullptr, 10)),
                      static_cast<u16>(std::strtoul(argv[3], nullptr, 10)), argc > 4 && argv[4][0] == 'g', runs);
    } else {
        for (const bool gather : {false, true}) {
            BenchEndToEnd(frames, 12, 8, gather, runs);
            BenchEndToEnd(frames, 32, 16, gather, runs);
        }
    }
    return 0;
}
