// Calls in flight while an object is stopped, reloaded or freed, callbacks
// that call back into the API, and exports racing on one object.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "api/lifecycle_fixture.h"

namespace {

using namespace std::chrono_literals;
using kalvor::api::FindObject;
using kalvor::api::ObjectRef;
using lifecycle::TheScript;

using LifecycleThreads = lifecycle::ScriptedEngines;

// Plays a command that waits for its confirmation on connection 0.
struct WaitingCall {
    // Enters the engine and blocks in a wait on connection 0's command response.
    std::thread thread;
    // Set only after the thread holds a reference, is inside the engine and has cleared the
    // response. The constructor spins on it, so the step under test begins with a call already
    // waiting.
    std::atomic<bool> inside{false};
    // Set only after the post-wait sleep and table read. Finding it true when the step returns
    // shows the step waited for the call to leave.
    std::atomic<bool> left{false};
    // Stays -1 until the wait returns.
    std::atomic<int> result{-1};

    explicit WaitingCall(KalvorObject *object) {
        thread = std::thread([this, object] {
            ObjectRef ref = FindObject(object);
            if (!ref || !ref.EnterEngine()) return;
            SCLClientParameters *block = object->psSCLClientParameters;
            ClientCommandResponse *response = &block->psCommandResponseList->psCommandResponse[0];
            // Marker of the response's current content; the wait takes it so that only later posts
            // count.
            u64 seen = ClientCommandResponseClear(response);
            inside = true;
            ClientCommandAnswer answer{};
            // The 60 s timeout is far beyond the test's 5 s limit, so only the end of waits can
            // make this return in time.
            result = static_cast<int>(ClientCommandResponseWait(block, response, &seen, 60000, &answer));
            std::this_thread::sleep_for(20ms);  // finishing its work on the tables
            (void)block->psClientConfig->u16NoofServer;
            left = true;
        });
        while (!inside) std::this_thread::sleep_for(1ms);
    }
    ~WaitingCall() { thread.join(); }
};

// For each of stop, reload and free: the step must end the wait (result Ended), wait for the call
// to leave, succeed and finish well inside 5 s.
TEST_F(LifecycleThreads, StopReloadAndFreeEndWaitsAndWaitForTheCalls) {
    enum Step { Stop, Reload, Free };
    for (Step step : {Stop, Reload, Free}) {
        KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
        WaitingCall call(object);
        const auto start = std::chrono::steady_clock::now();
        i16 value = 0;
        i16 code = step == Stop     ? KalvorStop(object, &value)
                   : step == Reload ? KalvorLoadConfiguration(object, config_.Build(), &value)
                                    : KalvorFree(object, &value);
        EXPECT_EQ(code, 0) << step;
        EXPECT_TRUE(call.left) << "the call had left before the step went on";
        EXPECT_EQ(call.result.load(), static_cast<int>(ClientWaitResult::Ended));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // After Free the object is gone, so only the other steps are inspected and freed here.
        if (step != Free) {
            // Waits work again afterwards.
            EXPECT_EQ(object->psSCLClientParameters->u32WaitsEnded, 0u);
            this->Free(object);
        }
    }
}

TEST_F(LifecycleThreads, AConfirmationReachesTheWaiter) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    SCLClientParameters *block = object->psSCLClientParameters;
    ClientCommandResponse *response = &block->psCommandResponseList->psCommandResponse[0];
    // The marker is taken before the poster starts, so the post made 10 ms later counts as new.
    u64 seen = ClientCommandResponseClear(response);
    std::thread poster([response] {
        std::this_thread::sleep_for(10ms);
        kalvor::ClientConfirmation answer{};
        answer.u32TypeId = C_SC_NA_1;
        answer.u32IOA = 200;
        answer.u32COT = COT_ACTIVATION_CON;
        answer.u8Negative = 1;
        ClientCommandResponsePost(response, answer);
    });
    ClientCommandAnswer answer{};
    EXPECT_EQ(ClientCommandResponseWait(block, response, &seen, 5000, &answer), ClientWaitResult::Answer);
    poster.join();
    EXPECT_EQ(answer.u32TypeId, static_cast<u32>(C_SC_NA_1));
    EXPECT_EQ(answer.u32IOA, 200u);
    EXPECT_EQ(answer.u32COT, static_cast<u32>(COT_ACTIVATION_CON));
    EXPECT_EQ(answer.u8Negative, 1);
    // Nothing new: the next wait times out after its time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ClientCommandResponseWait(block, response, &seen, 50, &answer), ClientWaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    Free(object);
}

TEST_F(LifecycleThreads, ACallThatDoesNotLeaveMakesTheStopFailWithinItsBound) {
    // Shortens how long a stop waits for calls to leave the engine to 100 ms; TearDown resets it.
    kalvor::api::SetEngineDrainTimeoutForTest(100);
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    std::atomic<bool> entered{false}, release{false};
    std::thread stuck([&] {
        ObjectRef ref = FindObject(object);
        // A failing ASSERT here only returns from the thread's lambda.
        ASSERT_TRUE(ref.EnterEngine());
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);  // ignores the end of waits
    });
    while (!entered) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    i16 value = 0;
    // The stuck call never leaves, so the stop gives up after about 100 ms. It refuses as an
    // invalid state, keeps the object running and never reaches the engine's stop (stops stays 0).
    EXPECT_EQ(KalvorStop(object, &value), APP_ERROR_STOP_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_RUNNING));
    EXPECT_EQ(TheScript().stops.load(), 0);
    // Letting the thread leave the engine allows Free to drain and release the object.
    release = true;
    stuck.join();
    Free(object);
}

TEST_F(LifecycleThreads, CallbacksDuringAStopMayCallTheApi) {
    KalvorObject *object = InState(APP_SERVER, OBJECT_STATE_RUNNING);
    std::atomic<int> checks{0};
    // The hook runs inside the engine's stop step, while the API's stop is still in progress on
    // this thread.
    TheScript().onStop = [&](KalvorObject *o) {
        i16 value = 0;
        u32 state = 0;
        // Status works; a second life-cycle call is refused, not blocked;
        // requests find the object closing.
        EXPECT_EQ(GetKalvorObjectStatus(o, &state, &value), 0);
        EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_RUNNING));
        EXPECT_EQ(KalvorStop(o, &value), APP_ERROR_STOP_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
        EXPECT_EQ(KalvorFree(o, &value), APP_ERROR_FREE_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
        PointAddress address{};
        PointValue point{};
        EXPECT_EQ(KalvorUpdate(o, 0, &address, &point, 1, &value), APP_ERROR_UPDATE_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
        ++checks;
    };
    i16 value = 0;
    EXPECT_EQ(KalvorStop(object, &value), 0);
    // The hook ran exactly once, and the refused update did not reach the engine.
    EXPECT_EQ(checks.load(), 1);
    TheScript().onStop = nullptr;
    EXPECT_EQ(TheScript().updates.load(), 0);
    Free(object);
}

TEST_F(LifecycleThreads, StatusPollingWhileTheObjectCyclesAndGoes) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_LOADED);
    std::atomic<bool> gone{false};
    std::atomic<int> refused{0};
    // Reads gone before each call. It leaves only on a refusal that began after Free returned; any
    // success must report a state from 2 to 5.
    std::thread poller([&] {
        for (;;) {
            u32 state = 0;
            i16 value = 0;
            const bool wasGone = gone;
            const i16 code = GetKalvorObjectStatus(object, &state, &value);
            if (code) {
                EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
                ++refused;
                if (wasGone) break;
            } else {
                EXPECT_GE(state, 2u);
                EXPECT_LE(state, 5u);
            }
        }
    });
    i16 value = 0;
    // Each cycle starts the object (to 3), reloads it while running (stays 3) and stops it (to 4),
    // so the poller sees changing states.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(KalvorStart(object, &value), 0);
        ASSERT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), 0);
        ASSERT_EQ(KalvorStop(object, &value), 0);
    }
    Free(object);
    gone = true;
    poller.join();
    // At least the refusal after the free is counted.
    EXPECT_GE(refused.load(), 1);
}

// The two exports that name a client by its engine block, called over and
// over while the object is freed: each call is either served or refused as
// a foreign block, and finding the block never reads the object that the
// free is clearing (the thread sanitizer run watches for that).
TEST_F(LifecycleThreads, CallsByEngineBlockWhileTheObjectIsFreed) {
    enum Call { Change, Status };
    for (const Call call : {Change, Status}) {
        for (int round = 0; round < 20; ++round) {
            KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
            // Taken before the free; the calls keep passing this block afterwards, so only the
            // lookup by block decides whether a call is served.
            SCLClientParameters *block = object->psSCLClientParameters;
            const i16 failure = call == Change ? APP_ERROR_CLIENT_CHANGESTATE_FAILED : APP_ERROR_CLIENTSTATUS_FAILED;
            std::atomic<bool> freed{false};
            std::atomic<int> refusedAfterFree{0};
            std::thread caller([&] {
                PointAddress address{};
                address.u16PortNumber = 2404;
                std::snprintf(address.ai8IPAddress, sizeof address.ai8IPAddress, "%s", "127.0.0.1");
                // Runs until three calls that began after the free have been refused.
                while (refusedAfterFree < 3) {
                    // Read before the call. A call begun before the free may still be refused, but
                    // it must use the export's failure code.
                    const bool after = freed;
                    u32 status = 0;
                    i16 value = 0;
                    const i16 code = call == Change ? eChangeClientstate(block, &address, DATA_MODE, &value)
                                                    : eCheckClientstatus(block, &address, &status, &value);
                    if (code == 0) {
                        EXPECT_FALSE(after) << "served after the free";
                        continue;
                    }
                    EXPECT_EQ(code, failure);
                    if (after) {
                        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
                        ++refusedAfterFree;
                    }
                }
            });
            // Gives the caller time to make calls before the free begins.
            std::this_thread::sleep_for(1ms);
            Free(object);
            freed = true;
            caller.join();
        }
    }
}

// Three threads free the same object, alternating roles between rounds. Exactly one free succeeds;
// the others must fail with the free's code, as an unknown handle or as an invalid state.
TEST_F(LifecycleThreads, ConcurrentFreesReleaseEachObjectOnce) {
    for (int round = 0; round < 50; ++round) {
        KalvorObject *object = InState(round % 2 ? APP_SERVER : APP_CLIENT, OBJECT_STATE_RUNNING);
        std::atomic<int> freed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                i16 value = 0;
                const i16 code = KalvorFree(object, &value);
                if (code == 0) {
                    ++freed;
                } else {
                    EXPECT_EQ(code, APP_ERROR_FREE_FAILED);
                    EXPECT_TRUE(value == APP_ERRORVALUE_INVALID_KALVOROBJECT || value == APP_ERRORVALUE_INVALID_STATE)
                        << value;
                }
            });
        }
        for (auto &t : threads) t.join();
        EXPECT_EQ(freed.load(), 1);
    }
}

}  // namespace
