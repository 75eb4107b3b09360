// A stop, reload or free never waits for an update callback that the
// application holds: it returns with the object stopped (or reloaded, or
// gone) while the callback is still inside, the update in progress counts
// as delivered, and everything else the client acknowledged reaches the
// application once and in order after the callback has returned, never
// while it is still inside. Two objects may stop each other from their
// update callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/data/update_task.h"
#include "database_fixture.h"
#include "flood.h"
#include "kalvor/kalvor_api.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;

namespace {

// The application: notes the counters each object (id 1 or 2) is given, in
// order, holds one call of an object until the test lets it return, and
// counts a call that begins while another call of the same object is
// still inside.
class App {
public:
    static App &Of() {
        static App app;
        return app;
    }

    static i16 OnUpdate(u16 id, PointAddress *, PointValue *value, UpdateInfo *, i16 *) {
        App &app = Of();
        std::size_t call = 0;
        std::function<void(u16, std::size_t)> act;
        {
            std::unique_lock<std::mutex> lock(app.mutex_);
            if (id >= kObjects) return 0;
            if (app.inside_[id]++ != 0) ++app.overlaps_;
            u32 counter = 0;
            if (value->pvValue && value->u32DataSize == sizeof counter) std::memcpy(&counter, value->pvValue, 4);
            app.values_[id].push_back(counter);
            call = app.values_[id].size();
            act = app.act_;
            if (call == app.holdAt_[id]) {
                app.holding_[id] = true;
                app.changed_.notify_all();
                app.changed_.wait_for(lock, 90s, [&] { return app.released_[id]; });
                app.holding_[id] = false;
            }
        }
        if (act) act(id, call);
        std::lock_guard<std::mutex> lock(app.mutex_);
        --app.inside_[id];
        app.changed_.notify_all();
        return 0;
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (u16 id = 0; id < kObjects; ++id) {
            values_[id].clear();
            holdAt_[id] = 0;
            holding_[id] = false;
            released_[id] = false;
            inside_[id] = 0;
        }
        overlaps_ = 0;
        act_ = nullptr;
    }
    // Holds the call with this number (1: the first) of the object.
    void HoldAt(u16 id, std::size_t call) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAt_[id] = call;
    }
    void Release(u16 id) {
        std::lock_guard<std::mutex> lock(mutex_);
        released_[id] = true;
        changed_.notify_all();
    }
    bool WaitHeld(u16 id) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return holding_[id]; });
    }
    bool Holding(u16 id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_[id];
    }
    bool WaitCount(u16 id, std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return values_[id].size() >= n; });
    }
    std::vector<u32> Values(u16 id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_[id];
    }
    int Overlaps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlaps_;
    }
    // Runs in every call of every object, outside the hold.
    void Act(std::function<void(u16 id, std::size_t call)> act) {
        std::lock_guard<std::mutex> lock(mutex_);
        act_ = std::move(act);
    }

private:
    static constexpr u16 kObjects = 3;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<u32> values_[kObjects];
    std::size_t holdAt_[kObjects] = {};
    bool holding_[kObjects] = {};
    bool released_[kObjects] = {};
    int inside_[kObjects] = {};
    int overlaps_ = 0;
    std::function<void(u16, std::size_t)> act_;
};

// Counts the update tasks that were let go inside a callback and have left.
class LetGoEnds {
public:
    LetGoEnds() {
        ClientSetUpdateStepHookForTest([this](SCLClientParameters *, ClientUpdateStep step) {
            if (step != ClientUpdateStep::kLetGoEnded) return;
            std::lock_guard<std::mutex> lock(mutex_);
            ++ended_;
            changed_.notify_all();
        });
    }
    ~LetGoEnds() { ClientSetUpdateStepHookForTest(nullptr); }
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return ended_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
};

KalvorObject *Client(u16 id, StackConfig *config, KalvorUpdateCallback update = &App::OnUpdate) {
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    params.u16ObjectId = id;
    params.pfnUpdateCallback = update;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&params, &code, &value);
    EXPECT_NE(client, nullptr) << code << "/" << value;
    if (!client) return nullptr;
    EXPECT_EQ(KalvorLoadConfiguration(client, config, &value), 0) << value;
    EXPECT_EQ(KalvorStart(client, &value), 0) << value;
    return client;
}

u32 StateOf(KalvorObject *object) {
    u32 state = 0;
    i16 value = 0;
    EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0) << value;
    return state;
}

// Eight frames of ten counters on the peer's connection, numbered on from
// *next; true once the client acknowledged them all (its w is 8).
bool SendAcknowledged(ktest::Iec104Peer &peer, u32 *next) {
    for (int i = 0; i < 8; ++i) {
        if (!peer.SendI(dbtest::Counters(*next))) return false;
        *next += dbtest::kCountersPerAsdu;
    }
    const u16 sent = peer.Conn().SendSequence();
    return peer.Conn()
        .WaitFor([sent](const ktest::Apdu &a) { return (a.IsS() || a.IsI()) && a.nr == sent; }, 10s)
        .has_value();
}

std::vector<u32> OneTo(u32 n) {
    std::vector<u32> v;
    for (u32 i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// The 25th update blocks until the test lets it return, after the stop, the
// reload or the free has returned. A stop or reload is followed by a start
// (the reload makes its own) while the callback still holds its update,
// and then by eight more acknowledged frames.
TEST(CallbackStop, AStopDoesNotWaitForAHeldCallbackAndNothingIsLostOrDoubled) {
    enum class Then { kStopAndStart, kReload, kFree };
    const struct {
        const char *what;
        Then then;
    } cases[] = {
        {"stopped, then started", Then::kStopAndStart},
        {"reloaded", Then::kReload},
        {"freed", Then::kFree},
    };
    constexpr std::size_t kHeld = 25;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        App &app = App::Of();
        app.Reset();
        app.HoldAt(1, kHeld);
        LetGoEnds letGo;
        ktest::Iec104Peer peer;
        ASSERT_TRUE(peer.Listen());
        ConfigBuilder builder(/*autoGenerate=*/true);
        builder.Server("127.0.0.1", peer.Port());
        KalvorObject *client = Client(1, builder.Build());
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        u32 next = 1;
        ASSERT_TRUE(SendAcknowledged(peer, &next));
        ASSERT_TRUE(app.WaitHeld(1));

        i16 value = 0;
        if (c.then == Then::kFree) {
            EXPECT_EQ(KalvorFree(client, &value), 0) << value;
            u32 state = 0;
            EXPECT_EQ(GetKalvorObjectStatus(client, &state, &value), APP_ERROR_GET_OBJECTSTATUS_FAILED);
            EXPECT_TRUE(app.Holding(1)) << "the free returned while the callback was still inside";
            app.Release(1);
            EXPECT_TRUE(letGo.WaitFor(1)) << "the update task left once its callback returned";
            EXPECT_EQ(app.Values(1), OneTo(kHeld)) << "nothing reaches the application after the free";
            continue;
        }
        if (c.then == Then::kStopAndStart) {
            EXPECT_EQ(KalvorStop(client, &value), 0) << value;
            EXPECT_EQ(StateOf(client), u32{OBJECT_STATE_STOPPED});
            EXPECT_TRUE(app.Holding(1)) << "the stop returned while the callback was still inside";
            EXPECT_EQ(KalvorStart(client, &value), 0) << value;
        } else {
            EXPECT_EQ(KalvorLoadConfiguration(client, builder.Build(), &value), 0) << value;
        }
        EXPECT_EQ(StateOf(client), u32{OBJECT_STATE_RUNNING});
        EXPECT_TRUE(app.Holding(1)) << "the call returned while the callback was still inside";
        EXPECT_TRUE(peer.WaitClosed(5s));
        ASSERT_TRUE(peer.Accept(10s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(SendAcknowledged(peer, &next));
        EXPECT_EQ(app.Values(1).size(), kHeld) << "nothing more while the held call is inside";

        app.Release(1);
        EXPECT_TRUE(letGo.WaitFor(1));
        const u32 total = next - 1;
        EXPECT_TRUE(app.WaitCount(1, total));
        EXPECT_EQ(KalvorFree(client, &value), 0) << value;
        EXPECT_EQ(app.Values(1), OneTo(total)) << "every acknowledged counter once, in order";
        EXPECT_EQ(app.Overlaps(), 0);
    }
}

// A callback let go by a stop and free runs on while another object is
// created, which may lie where the freed one lay: a stop of that object
// from the callback is a call on another object, and works.
TEST(CallbackStop, ACallbackLetGoByAFreeStopsTheObjectCreatedAfterIt) {
    constexpr std::size_t kHeld = 25;
    App &app = App::Of();
    app.Reset();
    app.HoldAt(1, kHeld);
    LetGoEnds letGo;
    struct Later {
        std::mutex mutex;
        std::condition_variable changed;
        KalvorObject *object = nullptr;
        bool done = false;
        i16 code = -1, value = 0;
    } later;
    app.Act([&](u16 id, std::size_t call) {
        if (id != 1 || call != kHeld) return;
        std::lock_guard<std::mutex> lock(later.mutex);
        if (later.object) later.code = KalvorStop(later.object, &later.value);
        later.done = true;
        later.changed.notify_all();
    });
    ktest::Iec104Peer peers[2];
    ConfigBuilder builders[2] = {ConfigBuilder(true), ConfigBuilder(true)};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].Listen());
        builders[i].Server("127.0.0.1", peers[i].Port());
    }
    KalvorObject *first = Client(1, builders[0].Build());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(peers[0].Accept(5s));
    ASSERT_TRUE(peers[0].ExpectU(ktest::STARTDT_ACT, 5s));
    u32 next = 1;
    ASSERT_TRUE(SendAcknowledged(peers[0], &next));
    ASSERT_TRUE(app.WaitHeld(1));
    i16 value = 0;
    ASSERT_EQ(KalvorStop(first, &value), 0) << value;
    StackConfig *config = builders[1].Build();
    ASSERT_EQ(KalvorFree(first, &value), 0) << value;
    KalvorObject *second = Client(2, config);
    ASSERT_NE(second, nullptr);
    {
        std::lock_guard<std::mutex> lock(later.mutex);
        later.object = second;
    }
    app.Release(1);
    {
        std::unique_lock<std::mutex> lock(later.mutex);
        ASSERT_TRUE(later.changed.wait_for(lock, 20s, [&] { return later.done; }));
        EXPECT_EQ(later.code, 0) << later.value;
    }
    EXPECT_TRUE(letGo.WaitFor(1));
    EXPECT_EQ(StateOf(second), u32{OBJECT_STATE_STOPPED});
    app.Act(nullptr);
    EXPECT_EQ(KalvorFree(second, &value), 0) << value;
}

// Each object's update callback waits until the other's is inside too, then
// stops the other object: neither stop waits for the other's callback.
TEST(CallbackStop, TwoObjectsStopEachOtherFromTheirUpdateCallbacks) {
    App &app = App::Of();
    app.Reset();
    LetGoEnds letGo;
    ktest::Iec104Peer peers[2];
    KalvorObject *clients[2] = {};
    ConfigBuilder builders[2] = {ConfigBuilder(true), ConfigBuilder(true)};
    struct Stopped {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0, done = 0;
        i16 code[2] = {-1, -1}, value[2] = {};
    } stopped;
    app.Act([&](u16 id, std::size_t call) {
        if (call != 3) return;
        const int self = id - 1;
        {
            std::unique_lock<std::mutex> lock(stopped.mutex);
            ++stopped.arrived;
            stopped.changed.notify_all();
            stopped.changed.wait_for(lock, 10s, [&] { return stopped.arrived == 2; });
        }
        i16 value = 0;
        const i16 code = KalvorStop(clients[1 - self], &value);
        std::unique_lock<std::mutex> lock(stopped.mutex);
        stopped.code[self] = code;
        stopped.value[self] = value;
        ++stopped.done;
        stopped.changed.notify_all();
        // Still inside until the other's stop is done too, so that each stop
        // finds the other's callback running and lets its task go.
        stopped.changed.wait_for(lock, 10s, [&] { return stopped.done == 2; });
    });
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].Listen());
        builders[i].Server("127.0.0.1", peers[i].Port());
        clients[i] = Client(static_cast<u16>(i + 1), builders[i].Build());
        ASSERT_NE(clients[i], nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].Accept(5s));
        ASSERT_TRUE(peers[i].ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(peers[i].SendI(dbtest::Counters(1)));
    }
    {
        std::unique_lock<std::mutex> lock(stopped.mutex);
        // Long enough for stops that wait for each other until they give up.
        ASSERT_TRUE(stopped.changed.wait_for(lock, 90s, [&] { return stopped.done == 2; }));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stopped.code[i], 0) << stopped.value[i];
        EXPECT_EQ(StateOf(clients[i]), u32{OBJECT_STATE_STOPPED});
    }
    EXPECT_TRUE(letGo.WaitFor(2)) << "both update tasks left once their callbacks returned";
    app.Act(nullptr);
    for (KalvorObject *client : clients) {
        i16 value = 0;
        EXPECT_EQ(KalvorFree(client, &value), 0) << value;
    }
    EXPECT_EQ(app.Overlaps(), 0);
}

// Objects are freed while their update task is inside the callback, and
// others created in their place at once. The callback learns of the free
// only through a word read without ordering (as an application's own flag
// might), so nothing orders what the task does after it marked itself
// inside before the free: a task let go reads nothing of the block from
// that mark on, which the thread sanitizer run checks.
TEST(CallbackStop, ObjectsFreedAndCreatedWhileTheirCallbacksAreInside) {
    constexpr u16 kRounds = 6;
    static std::atomic<int> calls[kRounds + 1];
    static std::atomic<bool> freed[kRounds + 1];
    for (u16 i = 0; i <= kRounds; ++i) {
        calls[i].store(0);
        freed[i].store(false);
    }
    struct Application {
        static i16 OnUpdate(u16 id, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
            if (id == 0 || id > kRounds) return 0;
            if (calls[id].fetch_add(1, std::memory_order_relaxed) != 0) return 0;
            while (!freed[id].load(std::memory_order_relaxed)) std::this_thread::sleep_for(1ms);
            return 0;
        }
    };
    LetGoEnds letGo;
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    for (u16 id = 1; id <= kRounds; ++id) {
        SCOPED_TRACE(id);
        KalvorObject *client = Client(id, builder.Build(), &Application::OnUpdate);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(peer.SendI(dbtest::Counters(1)));
        for (int i = 0; i < 10000 && calls[id].load(std::memory_order_relaxed) == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(calls[id].load(std::memory_order_relaxed), 0);
        i16 value = 0;
        EXPECT_EQ(KalvorFree(client, &value), 0) << value;
        // The previous object's callback returns only now, after this
        // object took the place of that one.
        if (id > 1) freed[id - 1].store(true, std::memory_order_relaxed);
    }
    freed[kRounds].store(true, std::memory_order_relaxed);
    EXPECT_TRUE(letGo.WaitFor(kRounds)) << "each free let its update task go inside the callback";
    for (u16 id = 1; id <= kRounds; ++id) EXPECT_EQ(calls[id].load(), 1) << "nothing after the free, object " << id;
}

}  // namespace
