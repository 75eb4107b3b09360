// Life-cycle calls made from inside a callback: a stop, free or reload of
// the object whose callback runs would wait for the engine's own tasks (the
// one running the callback among them), so it is refused at once with its
// own code and APP_ERRORVALUE_INVALID_STATE, whatever thread the callback
// runs on, and the object goes on as it was. A callback may still stop,
// reload and start another object.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "client/link/link.h"
#include "kalvor/kalvor_api.h"
#include "server/link/server_link_fixture.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace {

using namespace std::chrono_literals;
namespace tid = ktest::tid;
namespace cot = ktest::cot;

// The one common address used everywhere in this file: in the client's settings, in each point
// address, and in every ASDU the peer sends.
constexpr u16 kCa = 1;

// Which callback is to make the call; Probe keeps it as an int in armed, so -1 can mean that no
// callback is armed.
enum class Kind { kUpdate, kStatus, kDebug, kDirectory };
// The life-cycle export a callback makes; Make maps each value to its export, and CodeOf maps it
// to the code a refusal is expected to carry.
enum class Call { kStop, kFree, kLoad, kStart };

// Text for SCOPED_TRACE messages; "?" is returned only for a value outside the enumerators.
const char *Name(Kind kind) {
    switch (kind) {
    case Kind::kUpdate: return "update";
    case Kind::kStatus: return "status";
    case Kind::kDebug: return "debug";
    case Kind::kDirectory: return "directory";
    }
    return "?";
}

const char *Name(Call call) {
    switch (call) {
    case Call::kStop: return "stop";
    case Call::kFree: return "free";
    case Call::kLoad: return "load";
    case Call::kStart: return "start";
    }
    return "?";
}

// The failure code each export reports when it refuses; for example, kLoad expects
// APP_ERROR_LOADCONFIG_FAILED and kStart expects APP_ERROR_START_FAILED.
i16 CodeOf(Call call) {
    switch (call) {
    case Call::kStop: return APP_ERROR_STOP_FAILED;
    case Call::kFree: return APP_ERROR_FREE_FAILED;
    case Call::kLoad: return APP_ERROR_LOADCONFIG_FAILED;
    case Call::kStart: return APP_ERROR_START_FAILED;
    }
    return 0;
}

// Makes the export named by call on object and returns that export's code, with the error value
// written through value; only kLoad uses config.
i16 Make(Call call, KalvorObject *object, const StackConfig *config, i16 *value) {
    switch (call) {
    case Call::kStop: return KalvorStop(object, value);
    case Call::kFree: return KalvorFree(object, value);
    case Call::kLoad: return KalvorLoadConfiguration(object, config, value);
    case Call::kStart: return KalvorStart(object, value);
    }
    return 0;
}

// Uses EXPECT rather than ASSERT because an ASSERT cannot be used in a function returning u32; if
// the status read fails, the result is 0. It is called from callbacks on library threads as well
// as from the test thread.
u32 StateOf(KalvorObject *object) {
    u32 state = 0;
    i16 value = 0;
    EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    return state;
}

// The callback that is to make the call (armed), the call, and what it got.
struct Probe {
    // Guards call, object and config as set by Arm, and the results written by Act; WaitDone waits
    // on changed under this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    // Act claims this with a compare-exchange back to -1, so each Arm leads to at most one call,
    // even when several threads run callbacks at the same time.
    std::atomic<int> armed{-1};  // a Kind, or -1
    Call call = Call::kStop;
    KalvorObject *object = nullptr;
    const StackConfig *config = nullptr;
    bool done = false;  // the rest under the mutex
    i16 code = 0, value = 0;
    u32 state = 0;  // the object's state right after the call
    // The id of the thread that ran the acting callback; the failed-send case compares it with the
    // test thread.
    std::thread::id thread;
    // Counts every update callback, whether or not one is armed; AnUpdateComes waits for this
    // count to grow.
    std::atomic<u64> updates{0};
    std::atomic<int> up{0};  // last status reported

    // armed is stored last, so a callback that claims it through the compare-exchange already sees
    // the call, object and config written here; done is cleared so that WaitDone does not return
    // an older result.
    void Arm(Kind kind, Call c, KalvorObject *o, const StackConfig *cfg) {
        std::lock_guard<std::mutex> lock(mutex);
        call = c;
        object = o;
        config = cfg;
        done = false;
        armed = static_cast<int>(kind);
    }
    // Every callback calls this with its own kind, but only the one matching armed goes on. The
    // call and the state read run outside the mutex, and the results are then published under it.
    // The state is read right after the call so the test can see whether the refused call changed
    // anything.
    void Act(Kind kind) {
        int expected = static_cast<int>(kind);
        if (!armed.compare_exchange_strong(expected, -1)) return;
        i16 v = 0;
        const i16 c = Make(call, object, config, &v);
        const u32 s = StateOf(object);
        std::lock_guard<std::mutex> lock(mutex);
        code = c;
        value = v;
        state = s;
        thread = std::this_thread::get_id();
        done = true;
        changed.notify_all();
    }
    // Returns false if done is not set within 90 seconds.
    bool WaitDone() {
        std::unique_lock<std::mutex> lock(mutex);
        // Long enough for a call that waits for the tasks until it gives up.
        return changed.wait_for(lock, 90s, [this] { return done; });
    }
};

// The callbacks are plain functions with no pointer back to a test, so they reach the probe
// through this global; each test resets up and re-arms it.
Probe g_probe;

// Act runs before the count, so an update whose callback makes the call is counted only after that
// call has returned.
i16 OnUpdate(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
    g_probe.Act(Kind::kUpdate);
    ++g_probe.updates;
    return 0;
}
// The status is stored before Act, so WaitUp sees a 1 even when this report is the one that makes
// the armed call.
i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    g_probe.up = static_cast<int>(*status);
    g_probe.Act(Kind::kStatus);
    return 0;
}
i16 OnDebug(u16, DebugRecord *, i16 *) {
    g_probe.Act(Kind::kDebug);
    return 0;
}
i16 OnDirectory(u16, PointAddress *, DirectoryListing *, i16 *) {
    g_probe.Act(Kind::kDirectory);
    return 0;
}

// One spontaneous M_ME_NC_1 ASDU for the given IOA under kCa; each one sent by the peer leads to
// one OnUpdate call.
ktest::Bytes Floats(u32 ioa) {
    return ktest::AsduBuilder(tid::M_ME_NC_1, cot::SPONT, kCa).Ioa(ioa).R32(1.5f, 0).Build();
}

// A client object with every client callback, one connection to `port`,
// file transfer on, debug reports of received frames.
class Client {
public:
    // Creates object id 3 with all four client callbacks, describes one server at port, and loads.
    // loaded_ records whether the load succeeded, because a constructor cannot ASSERT. If the
    // create fails, object_ stays null and loaded_ stays false.
    explicit Client(u16 port) {
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = 3;
        create.pfnUpdateCallback = OnUpdate;
        create.pfnClientStatusCallback = OnStatus;
        create.pfnDebugCallback = OnDebug;
        create.pfnDirectoryCallback = OnDirectory;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        settings_.u32ConnectionMode = DATA_MODE;
        settings_.u8CommonAddressCount = 1;
        settings_.au16CommonAddress[0] = kCa;
        settings_.u16KValue = 12;
        settings_.u16WValue = 8;
        settings_.u8T0 = 10;
        settings_.u8T1 = 15;
        settings_.u8T2 = 10;
        settings_.u16T3 = 20;
        settings_.u32CommandTimeout = 3000;
        settings_.u32FileTransferTimeout = 5000;
        // The peer's listening port, so the client connects to the test's own peer on 127.0.0.1.
        settings_.u16PortNumber = port;
        settings_.u8FileTransferEnable = 1;
        settings_.u32COTSize = COT_TWO_BYTE;
        std::strcpy(settings_.ai8ServerIPAddress, "127.0.0.1");
        // snprintf cuts the temp directory path to the size of the field, and the result is always
        // terminated.
        std::snprintf(settings_.ai8FileDirectory, sizeof settings_.ai8FileDirectory, "%s",
                      std::filesystem::temp_directory_path().c_str());
        config_.sClientConfig.u8AutoGenerate = 1;
        config_.sClientConfig.u16NoofServer = 1;
        // The kDebug case depends on this option: a debug report for a received frame is what runs
        // OnDebug.
        config_.sClientConfig.u32DebugOptions = DEBUG_OPTION_RX;
        // config_ keeps a pointer to settings_, so both must live as long as the object; they are
        // members of the same Client.
        config_.sClientConfig.psClientServerSettings = &settings_;
        std::strcpy(config_.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        if (object_) loaded_ = KalvorLoadConfiguration(object_, &config_, &value) == 0;
    }
    // Disarms the probe first, so a callback of this object cannot make a call while it is being
    // freed; the result of the free is checked without stopping the test.
    ~Client() {
        g_probe.armed = -1;
        i16 value = 0;
        if (object_) {
            EXPECT_EQ(KalvorFree(object_, &value), 0) << value;
        }
    }
    bool Loaded() const { return loaded_; }
    KalvorObject *Object() const { return object_; }
    const StackConfig *Config() const { return &config_; }
    // The address of a directory request, with type F_SC_NA_1; the failed-send test changes its
    // type to C_IC_NA_1.
    PointAddress Address() const {
        PointAddress a{};
        a.u16PortNumber = settings_.u16PortNumber;
        a.u16CommonAddress = kCa;
        a.u32TypeId = F_SC_NA_1;
        std::strcpy(a.ai8IPAddress, "127.0.0.1");
        return a;
    }

private:
    KalvorObject *object_ = nullptr;
    ClientServerSettings settings_{};
    StackConfig config_{};
    bool loaded_ = false;
};

// The link is up: the status callback said so.
bool WaitUp() {
    // Polls every millisecond for up to 10 seconds. Each test sets up to 0 before creating its
    // Client, so a 1 left over from an earlier run cannot satisfy this.
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (g_probe.up.load() != 1 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    return g_probe.up.load() == 1;
}

// One more update reaches the application.
bool AnUpdateComes(ktest::Iec104Peer &peer, u32 ioa) {
    // Takes the count before sending, so any increase afterwards counts; returns false if the send
    // fails or no update arrives within 10 seconds.
    const u64 before = g_probe.updates.load();
    if (!peer.SendI(Floats(ioa))) return false;
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (g_probe.updates.load() == before && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(1ms);
    return g_probe.updates.load() != before;
}

// Each kind of callback, on the library thread it runs on (the update task,
// the link task), calls stop, free and reload on its own object.
TEST(CallbackCalls, OwnStopFreeAndReloadAreRefusedAtOnceAndTheObjectGoesOn) {
    // There are 4 kinds times 3 calls, so 12 runs. Each run has a fresh peer and client, so an
    // object harmed by one case cannot affect the next one; the Client destructor frees the object
    // at the end of each run.
    for (const Kind kind : {Kind::kUpdate, Kind::kStatus, Kind::kDebug, Kind::kDirectory}) {
        for (const Call call : {Call::kStop, Call::kFree, Call::kLoad}) {
            SCOPED_TRACE(std::string(Name(call)) + " from the " + Name(kind) + " callback");
            g_probe.up = 0;
            ktest::Iec104Peer peer;
            ASSERT_TRUE(peer.Listen());
            Client client(peer.Port());
            ASSERT_TRUE(client.Loaded());
            KalvorObject *object = client.Object();
            // The link's "up" is reported on its link task.
            if (kind == Kind::kStatus) g_probe.Arm(kind, call, object, client.Config());
            i16 value = 0;
            // The other kinds are armed only after the link is up, so any callbacks from the
            // start-up traffic do not make the call.
            ASSERT_EQ(KalvorStart(object, &value), 0) << value;
            ASSERT_TRUE(peer.Accept(5s));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
            ASSERT_TRUE(WaitUp());
            // Set only in the directory case; valid() later tells whether there is a result to
            // collect.
            std::future<i16> listing;
            if (kind == Kind::kUpdate || kind == Kind::kDebug) {
                g_probe.Arm(kind, call, object, client.Config());
                // A received frame gives a debug report (because of DEBUG_OPTION_RX) as well as an
                // update, so this one frame serves both the update kind and the debug kind.
                ASSERT_TRUE(peer.SendI(Floats(1)));
            } else if (kind == Kind::kDirectory) {
                g_probe.Arm(kind, call, object, client.Config());
                const PointAddress a = client.Address();
                // Runs on its own thread because the listing waits for the server's reply, and the
                // test thread has to send that reply; object and a are captured by copy.
                listing = std::async(std::launch::async, [object, a] {
                    i16 v = 0;
                    return KalvorListDirectory(object, &a, &v);
                });
                // Waits for the client's request, whose first ASDU byte is its type, so the reply
                // answers a request that is still pending.
                ASSERT_TRUE(peer.WaitFor([](const ktest::Apdu &f) { return f.IsI() && f.asdu[0] == F_SC_NA_1; }, 5s));
                // A one-entry F_DR_TA_1 directory reply; receiving it runs OnDirectory.
                ASSERT_TRUE(peer.SendI(ktest::AsduBuilder(tid::F_DR_TA_1, cot::REQ, kCa)
                                           .Sequence()
                                           .Count(1)
                                           .Ioa(0)
                                           .U16(7)
                                           .U24(100)
                                           .U8(0x20)
                                           .Raw(ktest::EncodeCp56({0, 0, 0, 1, 1, 1, 24}))
                                           .Build()));
            }
            ASSERT_TRUE(g_probe.WaitDone()) << "the callback made its call";
            EXPECT_EQ(g_probe.code, CodeOf(call));
            EXPECT_EQ(g_probe.value, APP_ERRORVALUE_INVALID_STATE);
            // The state as Act read it inside the callback, right after the refused call.
            EXPECT_EQ(g_probe.state, u32{OBJECT_STATE_RUNNING}) << "nothing changed";
            if (listing.valid()) {
                // The listing whose callback made the refused call still completes with 0.
                EXPECT_EQ(listing.get(), 0);
            }
            // The object goes on as it was, and stops when asked from outside.
            EXPECT_EQ(StateOf(object), u32{OBJECT_STATE_RUNNING});
            // Act cleared armed, so this update only checks that data still reaches the
            // application.
            EXPECT_TRUE(AnUpdateComes(peer, 2));
            EXPECT_EQ(KalvorStop(object, &value), 0) << value;
            EXPECT_EQ(StateOf(object), u32{OBJECT_STATE_STOPPED});
        }
    }
}

// The callbacks that run on other threads: the report of the link down on
// the thread of a stop (the stop goes on and ends), and on an application
// thread whose send found the link lost (the link task is held meanwhile so
// that the send is the one that finds it).
TEST(CallbackCalls, OwnCallsFromStatusReportsOnOtherThreadsAreRefused) {
    // true gives the link-down report made during a stop; false gives the report made by a send
    // that finds the link lost. Each is crossed with the three refused calls.
    for (const bool stopper : {true, false}) {
        for (const Call call : {Call::kStop, Call::kFree, Call::kLoad}) {
            SCOPED_TRACE(std::string(Name(call)) +
                         (stopper ? " from the report of a stop" : " from the report of a failed send"));
            g_probe.up = 0;
            ktest::Iec104Peer peer;
            ASSERT_TRUE(peer.Listen());
            Client client(peer.Port());
            ASSERT_TRUE(client.Loaded());
            KalvorObject *object = client.Object();
            i16 value = 0;
            ASSERT_EQ(KalvorStart(object, &value), 0) << value;
            ASSERT_TRUE(peer.Accept(5s));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
            ASSERT_TRUE(WaitUp());
            if (stopper) {
                // Armed before the stop, so the link-down report that the stop produces makes the
                // call.
                g_probe.Arm(Kind::kStatus, call, object, client.Config());
                // The stop returns 0 even though the report made during it made a refused nested
                // call.
                EXPECT_EQ(KalvorStop(object, &value), 0) << value;
                ASSERT_TRUE(g_probe.WaitDone());
                EXPECT_EQ(g_probe.code, CodeOf(call));
                EXPECT_EQ(g_probe.value, APP_ERRORVALUE_INVALID_STATE);
                EXPECT_EQ(StateOf(object), u32{OBJECT_STATE_STOPPED}) << "the stop went on alone";
                // The send scenario is skipped; the Client destructor frees the stopped object.
                continue;
            }
            // hold keeps the link task inside the hook, and held tells the test that the task has
            // reached it.
            std::atomic<bool> hold{true}, held{false};
            // Each call of the hook blocks while hold is set, for at most 30 seconds, so the link
            // task cannot notice the lost link before the test's own send does.
            ClientSetLinkStepHookForTest([&](u16, u32) {
                if (!hold) return;
                held = true;
                const auto guard = std::chrono::steady_clock::now() + 30s;
                while (hold && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            });
            // Gives the link task a frame to handle, which brings it round to the hook.
            ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));  // the link task comes round to its hook
            const auto guard = std::chrono::steady_clock::now() + 10s;
            while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(held);
            // Drops the connection while the link task is held, so the first code to touch the
            // socket is the send below.
            peer.Reset();
            std::this_thread::sleep_for(20ms);  // the reset has reached the client's socket
            // Armed only now, so status reports from before the reset do not make the call.
            g_probe.Arm(Kind::kStatus, call, object, client.Config());
            // A station interrogation: its send finds the link lost.
            PointAddress a = client.Address();
            a.u32TypeId = C_IC_NA_1;
            PointValue unused{};
            unused.sTime.u8Day = 1;
            unused.sTime.u8Month = 1;
            unused.sTime.u16Year = 2024;
            WriteParams params{};
            // A station interrogation: type C_IC_NA_1 with the INROGEN qualifier.
            params.u32Qualifier = INROGEN;
            // Expected to fail because the send finds the link lost; the status report that makes
            // the armed call happens inside this call, on this thread.
            EXPECT_NE(KalvorWrite(object, 0, &a, &unused, &params, &value), 0);
            // The result is kept in a local and the hook is released and removed before the
            // ASSERT, so a failed wait cannot leave the link task stuck in the hook.
            const bool done = g_probe.WaitDone();
            hold = false;
            ClientSetLinkStepHookForTest(nullptr);
            ASSERT_TRUE(done);
            EXPECT_EQ(g_probe.thread, std::this_thread::get_id()) << "reported on the sending thread";
            EXPECT_EQ(g_probe.code, CodeOf(call));
            EXPECT_EQ(g_probe.value, APP_ERRORVALUE_INVALID_STATE);
            EXPECT_EQ(g_probe.state, u32{OBJECT_STATE_RUNNING});
            // The link is made again and goes on.
            ASSERT_TRUE(peer.Accept(15s));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
            ASSERT_TRUE(WaitUp());
            EXPECT_TRUE(AnUpdateComes(peer, 3));
            EXPECT_EQ(KalvorStop(object, &value), 0) << value;
        }
    }
}

// The update callback of one object stops, reloads and starts another one.
TEST(CallbackCalls, ACallbackMayStopReloadAndStartAnotherObject) {
    g_probe.up = 0;
    ktest::Iec104Peer peer, other;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(other.Listen());
    Client client(peer.Port());
    Client second(other.Port());
    ASSERT_TRUE(client.Loaded());
    ASSERT_TRUE(second.Loaded());
    i16 value = 0;
    // The second object starts first; the test never accepts on its peer, so only client exchanges
    // frames with the test.
    ASSERT_EQ(KalvorStart(second.Object(), &value), 0) << value;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(WaitUp());
    // The order matters: stop, then load on the stopped object, then start the loaded object. Each
    // state listed is what Act reads right after that row's call.
    const struct {
        Call call;
        u32 state;  // the other object's afterwards
    } rows[] = {
        {Call::kStop, OBJECT_STATE_STOPPED},
        {Call::kLoad, OBJECT_STATE_LOADED},
        {Call::kStart, OBJECT_STATE_RUNNING},
    };
    // Each row sends a new IOA, starting at 1.
    u32 ioa = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(Name(row.call));
        // Armed for client's update callback, but the call targets the second object and its
        // configuration.
        g_probe.Arm(Kind::kUpdate, row.call, second.Object(), second.Config());
        ASSERT_TRUE(peer.SendI(Floats(ioa++)));
        ASSERT_TRUE(g_probe.WaitDone());
        EXPECT_EQ(g_probe.code, 0) << g_probe.value;
        EXPECT_EQ(g_probe.state, row.state);
    }
    // The object whose callback made the three calls is still running afterwards.
    EXPECT_EQ(StateOf(client.Object()), u32{OBJECT_STATE_RUNNING});
}

// The server refuses the same calls from its callbacks, each with its own code.
TEST(CallbackCalls, TheServerRefusesEachCallWithItsOwnCode) {
    // The server callback is a captureless lambda so that it can convert to a function pointer; it
    // therefore reaches the test's state through the static below.
    struct ServerProbe {
        // The first report with status 1 exchanges this to null, so only one report makes the call
        // in each run.
        std::atomic<KalvorObject *> object{nullptr};
        Call call = Call::kStop;
        const StackConfig *config = nullptr;
        // Atomic because the test thread polls it while a library thread sets it.
        std::atomic<bool> done{false};
        i16 code = 0, value = 0;
        u32 state = 0;
    };
    static ServerProbe probe;
    for (const Call call : {Call::kStop, Call::kFree, Call::kLoad}) {
        SCOPED_TRACE(Name(call));
        srvcfg::Config config = srvlink::LinkConfig();
        StackCreateParams create{};
        create.u32AppFlag = APP_SERVER;
        create.pfnServerStatusCallback = [](u16, ServerConnectionStatus *, u32 *status, i16 *) -> i16 {
            // Only a report with status 1 takes the object; any other report returns at once.
            KalvorObject *object = *status == 1 ? probe.object.exchange(nullptr) : nullptr;
            if (!object) return 0;
            probe.code = Make(probe.call, object, probe.config, &probe.value);
            probe.state = StateOf(object);
            probe.done = true;
            return 0;
        };
        i16 code = 0, value = 0;
        KalvorObject *server = KalvorCreate(&create, &code, &value);
        ASSERT_NE(server, nullptr);
        StackConfig *stack = config.Build();
        ASSERT_EQ(KalvorLoadConfiguration(server, stack, &value), 0) << value;
        ASSERT_EQ(KalvorStart(server, &value), 0) << value;
        // Set after the start but before the peer dials in; object is stored last, so the callback
        // that takes it already sees the call and the config.
        probe.call = call;
        probe.config = stack;
        probe.done = false;
        probe.object = server;
        ktest::Iec104Peer peer(srvlink::ClientPeer());
        // Connects the peer to the first configured port and starts data transfer; this leads to
        // the status report that makes the call.
        ASSERT_TRUE(srvlink::DialAndStart(peer, config.connections[0].u16PortNumber));
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (!probe.done && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(probe.done);
        EXPECT_EQ(probe.code, CodeOf(call));
        EXPECT_EQ(probe.value, APP_ERRORVALUE_INVALID_STATE);
        EXPECT_EQ(probe.state, u32{OBJECT_STATE_RUNNING});
        // Still serving.
        ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
        EXPECT_TRUE(peer.ExpectU(ktest::TESTFR_CON, 5s));
        // A free from outside succeeds, and it closes the peer's connection.
        EXPECT_EQ(KalvorFree(server, &value), 0) << value;
        EXPECT_TRUE(peer.WaitClosed(5s));
    }
}

}  // namespace
