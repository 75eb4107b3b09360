// Cost of the server's point database and event rings.
//
//  1. load: check + load + free of the largest configuration a server takes
//     (5 connections, 100 entries, 65435 points, rings of 65535), CPU time
//     per cycle on the calling thread;
//  2. queue + take, one thread: CPU time per event put into ring 1 and taken
//     out again in groups, as the transmit scheduler will;
//  3. 4 producers and 1 consumer on one connection's rings: events per
//     second and CPU time per event summed over the five threads.
//
// Usage: server_db_bench [events per producer, default 1000000]
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "figure.h"
#include "kalvor/kalvor_api.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/server_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads only the calling thread's CPU clock, so time spent sleeping or yielding and other threads'
// work are not counted.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `stack` points into `connections` and `objects` of this same object. It stays valid only while
// this Configuration is alive and its vectors are not changed.
struct Configuration {
    ServerConfig server{};
    std::vector<ServerConnectionSettings> connections;
    std::vector<ObjectConfig> objects;
    StackConfig stack{};

    // The largest form has 5 connections on ports 2404 to 2408 and 100 point entries. The other
    // form has one connection and no points, leaving psObjectConfig null.
    explicit Configuration(bool largest) {
        server.u8CommonAddressCount = 1;
        server.au16CommonAddress[0] = 1;
        server.u16ShortPulseTime = 100;
        server.u16LongPulseTime = 1000;
        server.u32COTSize = COT_TWO_BYTE;
        for (u16 c = 0; c < (largest ? 5 : 1); ++c) {
            ServerConnectionSettings s{};
            s.u16KValue = 12;
            s.u16WValue = 8;
            s.u8T1 = 15;
            s.u8T2 = 10;
            s.u16T3 = 20;
            // Each connection gets a ring of 65535 events.
            s.u16EventBufferSize = 65535;
            s.u16PortNumber = static_cast<u16>(2404 + c);
            std::strcpy(s.ai8ServerIPAddress, "127.0.0.1");
            std::strcpy(s.ai8ClientIPAddress, "0.0.0.0");
            connections.push_back(s);
        }
        if (largest) {
            // 65 ranges of 1000 floats, 34 of 12 single points and one of 27
            // (65435).
            for (u32 i = 0; i < 100; ++i) {
                ObjectConfig e{};
                e.u32TypeId = i < 65 ? M_ME_NC_1 : M_SP_NA_1;
                // Entry i starts at IOA 1 + i × 1000 and no range exceeds 1000, so entries never
                // overlap. Entry 64 covers 64001 to 65000, and entry 65 starts at 65001.
                e.u32IOA = 1 + i * 1000;
                // The total is 65 × 1000 + 34 × 12 + 27 = 65435 points.
                e.u16Range = i < 65 ? 1000 : i < 99 ? 12 : 27;
                e.u16CommonAddress = 1;
                e.u32InterrogationGroup = INROGEN;
                objects.push_back(e);
            }
        }
        // The common settings are copied first, then the counts and pointers are set on the copy
        // inside `stack`.
        stack.sServerConfig = server;
        stack.sServerConfig.u16NoofConnection = static_cast<u16>(connections.size());
        stack.sServerConfig.psServerConnectionSettings = connections.data();
        stack.sServerConfig.u16NoofObject = static_cast<u16>(objects.size());
        stack.sServerConfig.psObjectConfig = objects.empty() ? nullptr : objects.data();
    }
};

// A server block made by calling the engine directly rather than through KalvorCreate. The object
// state is set by hand before each engine call, since nothing else advances it here.
struct Block {
    KalvorObject object{};
    Block() {
        object.sStackCreateParams.u32AppFlag = APP_SERVER;
        object.u32State = OBJECT_STATE_CREATED;
        i16 value = 0;
        eServerCreate(&object, &value);
    }
    ~Block() {
        i16 value = 0;
        object.u32State = OBJECT_STATE_LOADED;
        eServerFree(&object, &value);
    }
    SCLServerParameters *get() const { return object.psSCLServerParameters; }
};

// Puts one float event with spontaneous cause into connection 0's data ring. It returns true when
// the engine reports 0.
bool Queue(SCLServerParameters *b, u32 ioa, float reading) {
    PointAddress a{};
    a.u32TypeId = M_ME_NC_1;
    a.u32IOA = ioa;
    PointValue v{};
    v.u32DataType = FLOAT32_DATA;
    v.u32DataSize = 4;
    v.pvValue = &reading;
    i16 value = 0;
    return eServerQueueEvent(b, SERVER_SOURCE_POINT, 0, SERVER_RING_DATA, COT_SPONTANEOUS, &a, &v, nullptr, 0, 0, 1,
                             &value) == 0;
}

// Runs 20 cycles and reports the mean CPU per cycle. On the first failure it prints the code and
// returns without recording a figure.
void LoadCycles() {
    Configuration config(true);
    constexpr int kCycles = 20;
    Block block;
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kCycles; ++i) {
        i16 value = 0;
        if (eServerCheckConfiguration(&config.stack, &value) ||
            eServerLoadConfiguration(block.get(), &config.stack, &value)) {
            std::printf("load failed: %d\n", value);
            return;
        }
        // Freeing and resetting before the next load makes each cycle load into an emptied block.
        eServerFreeDatabase(block.get(), &value);
        eServerResetTables(block.get());
    }
    const double cpu = (ThreadCpuSeconds() - start) / kCycles;
    std::printf("load: 65435 points, 5 connections, rings of 65535: %.1f ms CPU per check + load + free\n",
                cpu * 1e3);
    bench::Figure("server_db.load_ms", cpu * 1e3);
}

// Events go in batches of 1000, so `events` is effectively rounded up to a multiple of 1000. For
// example, 4000000 gives 4000 batches.
void OneThread(u32 events) {
    Configuration config(false);
    Block block;
    i16 value = 0;
    // Results are not checked here. A failed load shows up as events not being taken.
    eServerCheckConfiguration(&config.stack, &value);
    eServerLoadConfiguration(block.get(), &config.stack, &value);
    static ServerEventGroup group;
    const double start = ThreadCpuSeconds();
    u32 taken = 0;
    for (u32 i = 0; i < events; i += 1000) {
        for (u32 k = 0; k < 1000; ++k) Queue(block.get(), i + k, static_cast<float>(k));
        // Takes groups until an empty one comes back, so the ring is drained before the next
        // batch.
        do {
            eServerEventTakeGroup(block.get(), 0, SERVER_RING_DATA, 0, &group, &value);
            taken += group.u16Count;
        } while (group.u16Count);
    }
    const double cpu = ThreadCpuSeconds() - start;
    std::printf("queue + take, one thread: %u events, %.0f ns CPU per event\n", taken, cpu * 1e9 / taken);
    bench::Figure("server_db.queue_take_ns", cpu * 1e9 / taken);
}

// IOAs are p × 10000000 + i, which keeps each producer's addresses apart while `each` stays below
// 10000000. The calling thread is the consumer.
void ProducersAndConsumer(u32 each) {
    constexpr u32 kProducers = 4;
    Configuration config(false);
    Block block;
    i16 value = 0;
    eServerCheckConfiguration(&config.stack, &value);
    eServerLoadConfiguration(block.get(), &config.stack, &value);
    SCLServerParameters *b = block.get();
    std::atomic<u32> done{0};
    std::atomic<double> cpu{0};
    const auto begin = Clock::now();
    std::vector<std::thread> producers;
    for (u32 p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            const double start = ThreadCpuSeconds();
            for (u32 i = 0; i < each; ++i) {
                // Stay below the ring's capacity, so every event is counted.
                while (ServerEventCount(b, 0, SERVER_RING_DATA) > 60000) std::this_thread::yield();
                // Each producer checks the count and then queues once. With 4 producers the ring
                // holds at most 60000 + 4 events, below its 65535.
                Queue(b, p * 10000000 + i, static_cast<float>(i));
            }
            cpu.fetch_add(ThreadCpuSeconds() - start);
            ++done;
        });
    }
    static ServerEventGroup group;
    u64 taken = 0;
    const double start = ThreadCpuSeconds();
    // The loop ends only once every queued event has been taken, which depends on no event being
    // dropped.
    while (taken < u64{kProducers} * each) {
        eServerEventTakeGroup(b, 0, SERVER_RING_DATA, 0, &group, &value);
        taken += group.u16Count;
        // Yields when the ring is empty so the producers get the CPU.
        if (!group.u16Count) std::this_thread::yield();
    }
    const double consumer = ThreadCpuSeconds() - start;
    for (std::thread &t : producers) t.join();
    // Wall time runs from before the producers start until all of them are joined.
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    // CPU per event adds the four producers' summed CPU to the consumer's.
    std::printf("4 producers + 1 consumer: %llu events in %.2f s, %.2f million events/s, %.0f ns CPU per event\n",
                static_cast<unsigned long long>(taken), wall, static_cast<double>(taken) / wall / 1e6,
                (cpu.load() + consumer) * 1e9 / static_cast<double>(taken));
    bench::Figure("server_db.contended_meps", static_cast<double>(taken) / wall / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
    // Defaults to 1000000 per producer. The one-thread test gets 4 × each, so both tests handle
    // the same number of events.
    const u32 each = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    LoadCycles();
    OneThread(each * 4);
    ProducersAndConsumer(each);
    return 0;
}
