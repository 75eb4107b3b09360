// Threads of the soak: one updater per server object (KalvorUpdate at the
// set rate for every connection of that server), a few commanders (each a
// share of the clients, one command per client per second), and the caller's
// thread, which samples descriptors, threads and memory once a second. The
// library's own threads deliver the updates to the clients' callbacks, which
// check that every point's values arrive one after the other.
//
// Values: every server point is a 32-bit bitstring (M_BO_NA_1) whose value
// counts its changes from 1, so a client sees at once an update lost,
// repeated or out of order.
#include "soak_run.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "kalvor/kalvor.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Points use addresses 1..kPoints, so ClientState::last has kPoints + 1 entries and is indexed by
// address, with entry 0 unused.
constexpr u32 kPoints = 100;          // bitstring points of each server, addresses 1..100
constexpr u32 kCommandAddress = 500;  // the single command of each server
// Client i gets object id kFirstClientId + i, and ClientFor maps a callback's id back to
// gClients[i].
constexpr u16 kFirstClientId = 100;   // client object ids: 100 + client index
// With 100 ticks a second, each updater writes updatesPerSecond / 100 points per tick.
constexpr auto kTick = 10ms;          // the updaters write this often

// ---- resources ----------------------------------------------------------

long StatusField(const char *name) {
    // Returns the number after "name:" in the process status file, or -1 if no line matches.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Counts open descriptors by listing the process's fd directory and skipping the entries that
// start with a dot; returns -1 if the directory cannot be opened.
long DescriptorCount() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    long n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    // The descriptor opendir holds shows up in its own listing, so one is subtracted.
    return n - 1;  // the directory's own descriptor
}

Resources Sample(unsigned second) {
    const struct mallinfo2 m = mallinfo2();
    // A sanitizer's allocator reports nothing here.
    const long heap = m.arena || m.hblkhd ? static_cast<long>((m.uordblks + m.hblkhd) / 1024) : -1;
    return Resources{second, DescriptorCount(), StatusField("Threads"), StatusField("VmRSS"), heap};
}

u16 FreePort(const std::string &ip) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// ---- clients ------------------------------------------------------------

// What one client's callbacks saw. The update callback runs on the client's
// update task; the test thread reads the counters while it runs.
struct ClientState {
    // Guards last only; the counters beside it are atomics that the test thread reads without this
    // lock.
    std::mutex mutex;
    // Starting at 0 matches the updaters, whose first value for each point is 1.
    std::vector<u32> last = std::vector<u32>(kPoints + 1, 0);  // last value of each address
    // Counts every spontaneous bitstring update, in order or not; the release store pairs with the
    // acquire load in Run's delivered sum.
    std::atomic<u64> delivered{0};
    // Counts values that are not last + 1, and addresses outside 1..kPoints.
    std::atomic<u64> outOfOrder{0};
    std::atomic<int> up{0};
    // Counts down reports that arrive only while running is set.
    std::atomic<u64> drops{0};
    std::atomic<bool> running{false};  // the soak is on: a drop counts
};

// Guards gClients: ClientFor takes it on every callback, and Run takes it while filling, counting
// and summing.
std::mutex gClientsMutex;
std::vector<std::unique_ptr<ClientState>> gClients;

// Returns null for ids outside the client range: the subtraction is done in size_t, so an id below
// kFirstClientId wraps to a huge index and the bounds check rejects it.
ClientState *ClientFor(u16 id) {
    std::lock_guard<std::mutex> lock(gClientsMutex);
    const std::size_t i = id - kFirstClientId;
    return id >= kFirstClientId && i < gClients.size() ? gClients[i].get() : nullptr;
}

std::mutex gUpMutex;
std::condition_variable gUpChanged;

i16 OnUpdate(u16 id, PointAddress *a, PointValue *v, UpdateInfo *info, i16 *) {
    ClientState *c = ClientFor(id);
    // Only spontaneous M_BO_NA_1 updates are checked and counted; interrogation replies, other
    // types and a null info pass through and still return 0.
    if (!c || !info || info->u32COT != COT_SPONTANEOUS || a->u32TypeId != M_BO_NA_1) return 0;
    u32 value = 0;
    // A value of any other size stays 0, which differs from last + 1, so it counts as out of
    // order.
    if (v->pvValue && v->u32DataSize == 4) std::memcpy(&value, v->pvValue, 4);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        // Example: last[7] is 41; value 42 is in order, while value 43 counts once as out of order
        // and still sets last[7] to 43, so one gap is not counted again on every later update.
        if (a->u32IOA == 0 || a->u32IOA > kPoints || value != c->last[a->u32IOA] + 1)
            c->outOfOrder.fetch_add(1, std::memory_order_relaxed);
        // Out-of-range addresses are counted above but never stored, so last is never indexed past
        // its kPoints + 1 entries.
        if (a->u32IOA >= 1 && a->u32IOA <= kPoints) c->last[a->u32IOA] = value;
    }
    c->delivered.fetch_add(1, std::memory_order_release);
    return 0;
}

// Keeps the client's up flag; a down report counts as a drop only while running is set, so
// start-up and teardown do not count.
i16 OnClientStatus(u16 id, ConnectionStatus *, u32 *status, i16 *) {
    ClientState *c = ClientFor(id);
    if (!c) return 0;
    if (*status == CONNECTION_STATUS_UP) {
        c->up.store(1);
    } else {
        c->up.store(0);
        if (c->running.load()) c->drops.fetch_add(1);
    }
    // Notifies under gUpMutex, the mutex Run's wait holds while it checks upCount, so no change
    // can slip between that check and its sleep.
    std::lock_guard<std::mutex> lock(gUpMutex);
    gUpChanged.notify_all();
    return 0;
}

// ---- servers ------------------------------------------------------------

std::atomic<u64> gOperates{0};

// Confirms every operate by returning 0 and counts it.
i16 OnOperate(u16, PointAddress *, PointValue *, CommandParams *, i16 *) {
    gOperates.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Holds the arrays the server configuration points into next to the object, so they live as long
// as the object does; the servers vector is never resized once the servers start.
struct Server {
    KalvorObject *object = nullptr;
    std::vector<ServerConnectionSettings> connections;
    std::vector<ObjectConfig> objects;
    StackConfig config{};
};

ServerConnectionSettings ServerConnection(const std::string &ip, u16 port) {
    ServerConnectionSettings s{};
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 30;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    // Room for five seconds of updates should a link task fall behind under
    // a sanitizer (a full ring would drop events), and small enough that
    // every ring has gone round once by the baseline second: a ring's memory
    // becomes resident as it is first written.
    s.u16EventBufferSize = 5000;
    s.u16PortNumber = port;
    // "%s" copies the address and truncates it to the field's size.
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", ip.c_str());
    std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "0.0.0.0");
    return s;
}

// A failed load or start returns false with s.object still set; StartServer or Run's teardown
// frees it.
bool StartServerOnce(Server &s, u16 id, const Settings &settings, std::string *error) {
    // Cleared so a retry uses a fresh set of ports instead of adding to the ones that failed.
    s.connections.clear();
    for (unsigned c = 0; c < settings.connectionsPerServer; ++c)
        s.connections.push_back(ServerConnection(settings.address, FreePort(settings.address)));
    ObjectConfig points{};
    points.u32TypeId = M_BO_NA_1;
    points.u32IOA = 1;
    points.u16Range = kPoints;
    points.u16CommonAddress = 1;
    points.u32InterrogationGroup = INROGEN;
    ObjectConfig command{};
    command.u32TypeId = C_SC_NA_1;
    command.u32IOA = kCommandAddress;
    command.u16Range = 1;
    command.u16CommonAddress = 1;
    command.u32ControlModel = DIRECT_OPERATE;
    // Two objects on common address 1: the bitstring points at 1..kPoints and one direct-operate
    // single command at kCommandAddress.
    s.objects = {points, command};
    ServerConfig &c = s.config.sServerConfig;
    c.u8CommonAddressCount = 1;
    c.au16CommonAddress[0] = 1;
    c.u16ShortPulseTime = 100;
    c.u16LongPulseTime = 1000;
    c.u32COTSize = COT_TWO_BYTE;
    c.u8TimeBase = 1;
    c.u16NoofConnection = static_cast<u16>(s.connections.size());
    c.psServerConnectionSettings = s.connections.data();
    c.u16NoofObject = static_cast<u16>(s.objects.size());
    c.psObjectConfig = s.objects.data();
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = id;
    create.pfnOperateCallback = OnOperate;
    i16 code = 0, value = 0;
    s.object = KalvorCreate(&create, &code, &value);
    if (!s.object) {
        *error = "server KalvorCreate: " + std::to_string(code) + " / " + std::to_string(value);
        return false;
    }
    // code keeps the failing step's return value for the message; start runs only if the load
    // succeeded.
    if ((code = KalvorLoadConfiguration(s.object, &s.config, &value)) != 0 ||
        (code = KalvorStart(s.object, &value)) != 0) {
        *error = "server load or start: " + std::to_string(code) + " / " + std::to_string(value);
        return false;
    }
    return true;
}

// A port found free can be taken by another program's connection before the
// server binds it: start again on other ports rather than fail the soak.
bool StartServer(Server &s, u16 id, const Settings &settings, std::string *error) {
    // Tries up to five times; on the last failure error keeps that attempt's message and the
    // object is left for teardown.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (StartServerOnce(s, id, settings, error)) return true;
        if (attempt == kAttempts) return false;
        // A failed object is freed before the next attempt, because StartServerOnce creates a new
        // one.
        if (s.object) {
            i16 value = 0;
            KalvorFree(s.object, &value);
            s.object = nullptr;
        }
        // Cleared because Run treats any non-empty error as a failed start.
        error->clear();
    }
}

// The configuration points at connection inside the same Client, and the clients vector is never
// resized, so that pointer stays valid.
struct Client {
    KalvorObject *object = nullptr;
    ClientServerSettings connection{};
    StackConfig config{};
};

// Sets up one link to ip:port in data mode; as with servers, a failed load or start leaves
// c.object for teardown to free.
bool StartClient(Client &c, u16 id, const std::string &ip, u16 port, std::string *error) {
    ClientServerSettings &s = c.connection;
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 10;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 5000;
    s.u32FileTransferTimeout = 20000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", ip.c_str());
    ClientConfig &cc = c.config.sClientConfig;
    cc.u8AutoGenerate = 1;
    cc.u8TimeBase = 1;
    cc.u16NoofServer = 1;
    cc.psClientServerSettings = &c.connection;
    std::snprintf(cc.ai8LocalIPAddress, sizeof cc.ai8LocalIPAddress, "0.0.0.0");
    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = id;
    create.pfnUpdateCallback = OnUpdate;
    create.pfnClientStatusCallback = OnClientStatus;
    i16 code = 0, value = 0;
    c.object = KalvorCreate(&create, &code, &value);
    if (!c.object) {
        *error = "client KalvorCreate: " + std::to_string(code) + " / " + std::to_string(value);
        return false;
    }
    if ((code = KalvorLoadConfiguration(c.object, &c.config, &value)) != 0 ||
        (code = KalvorStart(c.object, &value)) != 0) {
        *error = "client load or start: " + std::to_string(code) + " / " + std::to_string(value);
        return false;
    }
    return true;
}

// ---- commands -------------------------------------------------------------

// The commands a client may send, in the order they are tried: the first one
// the servers confirm is the soak's command.
struct CommandKind {
    const char *name;
    // Returns the library's code; 0 means the command was confirmed.
    i16 (*send)(const Client &c, i16 *value);
};

// Commands carry the time of sending (the client checks it, and sends it
// with the time-tagged ones).
SETTime CommandTime() {
    SETTime t{};
    i16 value = 0;
    TgtGetTime(TGT_TIME_UTC, &t, &value);
    return t;
}

// Addresses a command to the client's own server by its port and IP address, on common address 1.
PointAddress CommandAddress(const Client &c, u32 type, u32 ioa) {
    PointAddress a{};
    a.u16PortNumber = c.connection.u16PortNumber;
    a.u16CommonAddress = 1;
    a.u32IOA = ioa;
    a.u32TypeId = type;
    std::memcpy(a.ai8IPAddress, c.connection.ai8ServerIPAddress, sizeof a.ai8IPAddress);
    return a;
}

// Sends value 1 to kCommandAddress as a direct single command; the command parameters are left
// zeroed.
i16 SendOperate(const Client &c, i16 *value) {
    PointAddress a = CommandAddress(c, C_SC_NA_1, kCommandAddress);
    u8 on = 1;
    PointValue v{};
    v.u32DataType = SINGLE_POINT_DATA;
    v.u32DataSize = 1;
    v.pvValue = &on;
    v.sTime = CommandTime();
    CommandParams p{};
    return KalvorOperate(c.object, &a, &v, &p, value);
}

// Sends a test command to address 0 that carries only the time of sending.
i16 SendTestCommand(const Client &c, i16 *value) {
    PointAddress a = CommandAddress(c, C_TS_TA_1, 0);
    PointValue v{};
    v.sTime = CommandTime();
    WriteParams w{};
    return KalvorWrite(c.object, 0, &a, &v, &w, value);
}

// Run tries these in this order on client 0, and the first that returns 0 is used for the whole
// soak.
constexpr CommandKind kCommandKinds[] = {
    {"single command, direct execute (KalvorOperate C_SC_NA_1)", SendOperate},
    {"test command (KalvorWrite C_TS_TA_1)", SendTestCommand},
};

}  // namespace

Result Run(const Settings &settings) {
    Result r;
    // One client per server connection: 10 servers of 5 connections give 50 clients.
    const unsigned clientCount = settings.servers * settings.connectionsPerServer;
    {
        std::lock_guard<std::mutex> lock(gClientsMutex);
        // Refilled before any client object exists, so every callback finds its slot.
        gClients.clear();
        for (unsigned i = 0; i < clientCount; ++i) gClients.push_back(std::make_unique<ClientState>());
    }
    std::vector<Server> servers(settings.servers);
    std::vector<Client> clients(clientCount);
    // Frees every object that was created, clients before servers; objects left null are skipped.
    auto teardown = [&] {
        i16 value = 0;
        for (Client &c : clients)
            if (c.object) KalvorFree(c.object, &value);
        for (Server &s : servers)
            if (s.object) KalvorFree(s.object, &value);
    };

    // Stops at the first error, which StartServer leaves in r.error.
    for (unsigned s = 0; s < settings.servers && r.error.empty(); ++s)
        StartServer(servers[s], static_cast<u16>(1 + s), settings, &r.error);
    for (unsigned i = 0; i < clientCount && r.error.empty(); ++i) {
        // Client i dials connection i % connectionsPerServer of server i / connectionsPerServer:
        // with 5 per server, client 12 dials server 2's connection 2.
        const Server &s = servers[i / settings.connectionsPerServer];
        const u16 port = s.connections[i % settings.connectionsPerServer].u16PortNumber;
        StartClient(clients[i], static_cast<u16>(kFirstClientId + i), settings.address, port, &r.error);
    }
    // Takes gClientsMutex, so inside the wait it is nested under gUpMutex; OnClientStatus never
    // holds both at once.
    auto upCount = [&] {
        unsigned n = 0;
        std::lock_guard<std::mutex> lock(gClientsMutex);
        for (const auto &c : gClients) n += c->up.load() ? 1 : 0;
        return n;
    };
    if (r.error.empty()) {
        std::unique_lock<std::mutex> lock(gUpMutex);
        // Waits up to 60 s, and the predicate is rechecked each time a status change wakes it.
        gUpChanged.wait_for(lock, 60s, [&] { return upCount() == clientCount; });
    }
    r.clientsUp = upCount();
    if (r.error.empty() && r.clientsUp != clientCount)
        r.error = std::to_string(r.clientsUp) + " of " + std::to_string(clientCount) + " clients reached data transfer";
    // Any start error frees what was started and returns before any thread is created.
    if (!r.error.empty()) {
        teardown();
        return r;
    }

    // The command: the first kind the first client gets confirmed.
    const CommandKind *command = nullptr;
    if (settings.commands) {
        std::string refusals;
        // Each kind is sent once to client 0, and the refusals are collected for the report; when
        // none is confirmed, command stays null and no commanders start.
        for (const CommandKind &kind : kCommandKinds) {
            i16 value = 0;
            const i16 code = kind.send(clients[0], &value);
            if (code == 0) {
                command = &kind;
                break;
            }
            refusals += std::string(refusals.empty() ? "" : "; ") + kind.name + " refused with " +
                        std::to_string(code) + " / " + std::to_string(value);
        }
        r.commandKind = command ? command->name : "none: the servers confirm no command kind (" + refusals + ")";
    } else {
        r.commandKind = "none: switched off";
    }

    // From here on, a lost link counts as a drop.
    for (const auto &c : gClients) c->running.store(true);
    std::atomic<bool> stop{false};
    std::atomic<u64> sent{0}, updateFailures{0}, commandsSent{0}, commandsConfirmed{0}, commandFailures{0};

    // Updaters: points per tick so that each connection gets the set rate.
    const unsigned perTick = std::max(1u, settings.updatesPerSecond / 100);
    std::vector<std::thread> threads;
    // One updater per server; s is captured by value and everything else by reference.
    for (unsigned s = 0; s < settings.servers; ++s) {
        threads.emplace_back([&, s] {
            // The last value each point accepted; a refused call leaves it unchanged, so the next
            // write of those points sends the same numbers again and the client sees no gap.
            std::vector<u32> values(kPoints + 1, 0);
            std::vector<PointAddress> a(perTick);
            std::vector<PointValue> v(perTick);
            std::vector<u32> octets(perTick);
            // Round robin over the points: with perTick 10, the first tick writes 1..10, the next
            // 11..20, and the eleventh tick starts again at 1.
            u32 next = 0;  // point index, round robin
            // due advances by a fixed tick from the start, so a late iteration catches up by not
            // sleeping rather than drifting.
            auto due = Clock::now();
            while (!stop.load()) {
                due += kTick;
                std::this_thread::sleep_until(due);
                for (unsigned i = 0; i < perTick; ++i) {
                    const u32 ioa = 1 + next;
                    next = (next + 1) % kPoints;
                    octets[i] = values[ioa] + 1;
                    a[i] = PointAddress{};
                    a[i].u16CommonAddress = 1;
                    a[i].u32IOA = ioa;
                    a[i].u32TypeId = M_BO_NA_1;
                    v[i] = PointValue{};
                    v[i].u32DataType = UNSIGNED_DWORD_DATA;
                    v[i].u32DataSize = 4;
                    v[i].pvValue = &octets[i];
                    v[i].sTime.u8Day = 1;
                    v[i].sTime.u8Month = 1;
                    v[i].sTime.u16Year = 2026;
                    v[i].sTime.u8Weekday = 5;
                }
                i16 value = 0;
                if (KalvorUpdate(servers[s].object, 1, a.data(), v.data(), static_cast<u16>(perTick), &value) == 0) {
                    for (unsigned i = 0; i < perTick; ++i) values[a[i].u32IOA] = octets[i];
                    // Each point goes to every connection of its server, so 10 points on 5
                    // connections count as 50 updates sent.
                    sent.fetch_add(u64{perTick} * settings.connectionsPerServer);
                } else {
                    updateFailures.fetch_add(1);
                }
            }
        });
    }
    // Commanders: each a share of the clients, one command per client a second.
    const unsigned commanders = command ? std::min(5u, clientCount) : 0;
    // Up to five commanders, and none when no command kind was confirmed.
    for (unsigned t = 0; t < commanders; ++t) {
        threads.emplace_back([&, t] {
            auto due = Clock::now();
            while (!stop.load()) {
                // Commander t takes clients t, t + commanders, and so on: with 5 commanders and 50
                // clients, commander 2 takes 2, 7, ... 47.
                for (unsigned i = t; i < clientCount && !stop.load(); i += commanders) {
                    i16 value = 0;
                    commandsSent.fetch_add(1);
                    if (command->send(clients[i], &value) == 0)
                        commandsConfirmed.fetch_add(1);
                    else
                        commandFailures.fetch_add(1);
                }
                // One round a second, timed from the previous due; the sleep is taken in 50 ms
                // steps so stop is noticed quickly.
                due += 1s;
                while (!stop.load() && Clock::now() < due) std::this_thread::sleep_for(50ms);
            }
        });
    }

    const auto start = Clock::now();
    for (unsigned second = 1; second <= settings.seconds; ++second) {
        // Sleeps to a fixed offset from start, so the samples fall on whole seconds without drift.
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        r.samples.push_back(Sample(second));
        if (second == settings.baselineSecond) r.baseline = r.samples.back();
    }
    // With no samples the last snapshot is taken now and labelled second 0.
    r.last = r.samples.empty() ? Sample(0) : r.samples.back();
    stop.store(true);
    for (std::thread &t : threads) t.join();
    // The measured length includes the time spent joining the threads.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Everything written is on its way: let it arrive.
    auto delivered = [&] {
        u64 n = 0;
        std::lock_guard<std::mutex> lock(gClientsMutex);
        for (const auto &c : gClients) n += c->delivered.load(std::memory_order_acquire);
        return n;
    };
    // Gives deliveries up to 60 s to catch up, but stops after 10 s without any progress.
    const auto drainUntil = Clock::now() + 60s;
    u64 before = delivered();
    auto lastProgress = Clock::now();
    while (delivered() < sent.load() && Clock::now() < drainUntil) {
        std::this_thread::sleep_for(100ms);
        const u64 now = delivered();
        if (now != before) {
            before = now;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > 10s) {
            break;  // nothing more is coming
        }
    }
    // Cleared before teardown, so the down reports caused by freeing the objects do not count as
    // drops.
    for (const auto &c : gClients) c->running.store(false);

    r.updatesSent = sent.load();
    r.updatesDelivered = delivered();
    r.updateFailures = updateFailures.load();
    r.commandsSent = commandsSent.load();
    r.commandsConfirmed = commandsConfirmed.load();
    r.commandFailures = commandFailures.load();
    teardown();
    std::lock_guard<std::mutex> lock(gClientsMutex);
    // The out-of-order and drop counts are read after teardown.
    for (const auto &c : gClients) {
        r.outOfOrder += c->outOfOrder.load();
        r.linkDrops += c->drops.load();
    }
    return r;
}

std::string Report(const Settings &s, const Result &r) {
    std::ostringstream out;
    if (!r.error.empty()) {
        out << "soak: not run: " << r.error << "\n";
        return out.str();
    }
    out << "soak: " << s.servers << " servers x " << s.connectionsPerServer << " connections, " << r.clientsUp
        << " clients, " << s.updatesPerSecond << " updates/s per connection, " << r.seconds << " s\n";
    out << "  updates: " << r.updatesSent << " sent, " << r.updatesDelivered << " delivered, "
        << (r.updatesSent > r.updatesDelivered ? r.updatesSent - r.updatesDelivered : 0) << " missing, "
        << r.outOfOrder << " out of order, " << r.updateFailures << " KalvorUpdate refusals (target: every update "
        << "delivered, none out of order)\n";
    out << "  commands: " << r.commandKind << ": " << r.commandsSent << " sent, " << r.commandsConfirmed
        << " confirmed, " << r.commandFailures << " failed\n";
    out << "  link drops while running: " << r.linkDrops << "\n";
    auto line = [&](const char *what, const Resources &x) {
        out << "  " << what << " (second " << x.second << "): " << x.descriptors << " descriptors, " << x.threads
            << " threads, " << x.residentKiB << " KiB resident, " << x.heapKiB << " KiB allocated\n";
    };
    line("resources at the baseline", r.baseline);
    line("resources at the end", r.last);
    out << "  resident / allocated KiB by second:";
    for (const Resources &x : r.samples)
        if (x.second % 10 == 0 || x.second == r.samples.size()) out << " " << x.second << ": " << x.residentKiB << " / " << x.heapKiB;
    out << "\n";
    long maxRss = 0;
    for (const Resources &x : r.samples) maxRss = std::max(maxRss, x.residentKiB);
    // Differences are signed longs, so a resource that shrank shows as negative growth.
    out << "  growth from the baseline to the end: " << (r.last.descriptors - r.baseline.descriptors)
        << " descriptors, " << (r.last.threads - r.baseline.threads) << " threads, "
        << (r.last.residentKiB - r.baseline.residentKiB) << " KiB resident (largest sample " << maxRss
        << " KiB), " << (r.last.heapKiB - r.baseline.heapKiB) << " KiB allocated (target: no growth)\n";
    return out.str();
}

}  // namespace soak
