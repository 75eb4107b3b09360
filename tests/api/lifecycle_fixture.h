// Engines for life-cycle tests: the real client engine with a scripted
// start and stop (so no test here depends on sockets), and a scripted
// server engine that accepts every configuration. Failures are switched on
// per step; hooks run inside a step to play a callback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "api/engine_ops.h"
#include "api/object_registry.h"
#include "client/config/config_fixture.h"
#include "client/config/engine_block.h"
#include "kalvor/kalvor_api.h"
#include "kalvor/tgt_core.h"

namespace lifecycle {

// Sentinel that tests put into the value out-parameter before a call; finding it unchanged
// afterwards shows that the call did not write the value.
constexpr i16 kUntouched = 0x5A5A;
// Value that every scripted failure writes, so a test can tell that the engine's own reason
// reached the caller, even when the API returns a code of its own.
constexpr i16 kScriptedValue = -4444;

// Switches and counters shared by all scripted steps of both roles. A non-zero fail field makes
// that step return that code. The fields are atomic because the thread tests read and change them
// from worker threads.
struct Script {
    std::atomic<i16> failCheck{0};
    std::atomic<i16> failLoad{0};
    std::atomic<i16> failStart{0};
    std::atomic<i16> failStop{0};
    std::atomic<i16> failFree{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> updates{0};
    std::function<void(KalvorObject *)> onStop;  // runs inside the stop step
};

// A function-local static gives one Script for the whole test binary, so it survives from test to
// test; ScriptedEngines::SetUp resets it.
inline Script &TheScript() {
    static Script script;
    return script;
}

// Returns the switch's code. Only a non-zero code writes kScriptedValue; otherwise *value is left
// alone. Example: failLoad = -3 returns -3 with *value = -4444.
inline i16 Scripted(std::atomic<i16> &failure, i16 *value) {
    const i16 code = failure.load();
    if (code) *value = kScriptedValue;
    return code;
}

// The scripted server block: enough to tell a loaded object.
struct FakeServerBlock {
    // Set by load, cleared by freeConfiguration and read by hasConfiguration; it is the only
    // configuration state the scripted server has.
    bool loaded;
    u32 debugOptions;
};

// The server parameter slot holds the FakeServerBlock allocated by create, not a real server
// block, so this is valid only between create and freeBlock.
inline FakeServerBlock *FakeBlock(const KalvorObject *o) {
    return reinterpret_cast<FakeServerBlock *>(o->psSCLServerParameters);
}

// Only a successful start is counted, so the starts count equals the number of starts that went
// through.
inline i16 ScriptedStart(KalvorObject *, i16 *value) {
    if (const i16 code = Scripted(TheScript().failStart, value)) return code;
    ++TheScript().starts;
    return 0;
}

// The hook runs before the failure switch is checked, so it also plays on a stop that is scripted
// to fail.
inline i16 ScriptedStop(KalvorObject *object, i16 *value) {
    if (TheScript().onStop) TheScript().onStop(object);
    if (const i16 code = Scripted(TheScript().failStop, value)) return code;
    ++TheScript().stops;
    return 0;
}

// Starts from the real client steps and puts a failure switch in front of check, load and
// freeBlock before handing on to the real step. Start and stop are replaced outright, so no socket
// work happens. Every other entry stays real.
inline kalvor::api::EngineOps ScriptedClientOps() {
    kalvor::api::EngineOps ops = kalvor::api::ClientEngineOps();
    ops.check = [](const StackConfig *c, i16 *v) -> i16 {
        if (const i16 code = Scripted(TheScript().failCheck, v)) return code;
        // The lambdas capture nothing, so each one reaches the real step by calling
        // ClientEngineOps() again.
        return kalvor::api::ClientEngineOps().check(c, v);
    };
    ops.load = [](KalvorObject *o, const StackConfig *c, i16 *v) -> i16 {
        if (const i16 code = Scripted(TheScript().failLoad, v)) return code;
        return kalvor::api::ClientEngineOps().load(o, c, v);
    };
    ops.freeBlock = [](KalvorObject *o, i16 *v) -> i16 {
        if (const i16 code = Scripted(TheScript().failFree, v)) return code;
        return kalvor::api::ClientEngineOps().freeBlock(o, v);
    };
    ops.start = ScriptedStart;
    ops.stop = ScriptedStop;
    return ops;
}

// Built from value-initialized ops, so every entry the server role uses has to be set here. No
// real server engine runs.
inline kalvor::api::EngineOps ScriptedServerOps() {
    kalvor::api::EngineOps ops{};
    ops.create = [](KalvorObject *o, i16 *) -> i16 {
        o->psSCLServerParameters = static_cast<SCLServerParameters *>(TgtAllocMem(1, sizeof(FakeServerBlock), nullptr));
        return 0;
    };
    // A scripted failure keeps the block and its pointer, so the object still owns its memory for
    // a later, successful free.
    ops.freeBlock = [](KalvorObject *o, i16 *v) -> i16 {
        if (const i16 code = Scripted(TheScript().failFree, v)) return code;
        TgtFreeMem(o->psSCLServerParameters, nullptr);
        o->psSCLServerParameters = nullptr;
        return 0;
    };
    // Accepts every configuration unless failCheck is set.
    ops.check = [](const StackConfig *, i16 *v) -> i16 { return Scripted(TheScript().failCheck, v); };
    ops.load = [](KalvorObject *o, const StackConfig *, i16 *v) -> i16 {
        if (const i16 code = Scripted(TheScript().failLoad, v)) return code;
        FakeBlock(o)->loaded = true;
        return 0;
    };
    // Only clears the flag; the block itself lives until freeBlock.
    ops.freeConfiguration = [](KalvorObject *o, i16 *) -> i16 {
        FakeBlock(o)->loaded = false;
        return 0;
    };
    ops.hasConfiguration = [](const KalvorObject *o) { return FakeBlock(o)->loaded; };
    ops.start = ScriptedStart;
    ops.stop = ScriptedStop;
    ops.setDebugOptions = [](KalvorObject *o, u32 *options, i16 *) -> i16 {
        FakeBlock(o)->debugOptions = *options;
        return 0;
    };
    // Only counts calls; tests read the counter to prove that a refused update never reached the
    // engine.
    ops.update = [](KalvorObject *, u8, const PointAddress *, const PointValue *, u16, i16 *) -> i16 {
        ++TheScript().updates;
        return 0;
    };
    ops.endWaits = [](KalvorObject *) {};
    ops.resumeWaits = [](KalvorObject *) {};
    return ops;
}

// Installs the scripted engines for a test and resets the script.
class ScriptedEngines : public ::testing::Test {
protected:
    // Script is static, so every switch, counter and the hook must be reset before each test. The
    // ops are built into fixture members because their addresses are handed to the registry and
    // must stay valid for the whole test.
    void SetUp() override {
        Script &s = TheScript();
        s.failCheck = s.failLoad = s.failStart = s.failStop = s.failFree = 0;
        s.starts = s.stops = s.updates = 0;
        s.onStop = nullptr;
        client_ = ScriptedClientOps();
        server_ = ScriptedServerOps();
        kalvor::api::SetEngineOpsForTest(APP_CLIENT, &client_);
        kalvor::api::SetEngineOpsForTest(APP_SERVER, &server_);
        // TearDown compares against this count to catch objects a test left alive.
        liveBefore_ = kalvor::api::LiveObjectCount();
    }
    // Uninstalls both scripted engines and resets the drain timeout that a test may have
    // shortened, then checks that no object created during the test is still registered.
    void TearDown() override {
        TheScript().onStop = nullptr;
        kalvor::api::SetEngineOpsForTest(APP_CLIENT, nullptr);
        kalvor::api::SetEngineOpsForTest(APP_SERVER, nullptr);
        kalvor::api::SetEngineDrainTimeoutForTest(0);
        EXPECT_EQ(kalvor::api::LiveObjectCount(), liveBefore_) << "objects left alive";
    }

    // Object id 7 is fixed and the role goes in u32AppFlag. EXPECT_NE does not stop the test, so a
    // failed create returns null to the caller.
    static KalvorObject *Create(u32 role) {
        StackCreateParams params{};
        params.u32AppFlag = role;
        params.u16ObjectId = 7;
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&params, &code, &value);
        EXPECT_NE(object, nullptr) << code << "/" << value;
        return object;
    }

    // An object of the role brought to the state (1..4).
    KalvorObject *InState(u32 role, u32 state) {
        // The thresholds rely on created 1, loaded 2, running 3 and stopped 4. Stopped (4) runs
        // load, start and stop; loaded (2) runs only the load.
        KalvorObject *object = Create(role);
        i16 value = 0;
        if (state >= OBJECT_STATE_LOADED) {
            // Builds from config_ at call time, so edits a test makes to config_ before InState
            // take effect.
            EXPECT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), 0);
        }
        if (state >= OBJECT_STATE_RUNNING) {
            EXPECT_EQ(KalvorStart(object, &value), 0);
        }
        if (state >= OBJECT_STATE_STOPPED) {
            EXPECT_EQ(KalvorStop(object, &value), 0);
        }
        return object;
    }

    static u32 State(KalvorObject *object) {
        // 99 is not a state, so a failing status call shows up as 99 as well as through the
        // EXPECT.
        u32 state = 99;
        i16 value = 0;
        EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
        return state;
    }

    static void Free(KalvorObject *object) {
        i16 value = 0;
        EXPECT_EQ(KalvorFree(object, &value), 0) << value;
    }

    // Default configuration, fresh for each test; tests edit it before building objects.
    testcfg::Config config_ = testcfg::Config::Default();
    kalvor::api::EngineOps client_{};
    kalvor::api::EngineOps server_{};
    std::size_t liveBefore_ = 0;
};

}  // namespace lifecycle
