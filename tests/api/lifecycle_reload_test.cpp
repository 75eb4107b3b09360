// Reloads and multi-step calls: what a refused configuration leaves alone,
// and the state each failing step leaves behind.
#include "api/lifecycle_fixture.h"

namespace {

using lifecycle::kScriptedValue;
using lifecycle::Script;
using lifecycle::TheScript;

using LifecycleReload = lifecycle::ScriptedEngines;

// Reads the first server's command timeout from the loaded client tables; it needs psClientConfig
// to be non-null.
u32 CommandTimeout(KalvorObject *object) {
    return object->psSCLClientParameters->psClientConfig->psClientServerSettings[0].u32CommandTimeout;
}

// A K value of 0 is refused by the check, which happens before any stop. The running object is
// therefore not stopped (stops stays 0), keeps the very same tables pointer and still has timeout
// 4000.
TEST_F(LifecycleReload, RefusedConfigurationLeavesARunningObjectRunning) {
    config_.servers[0].u32CommandTimeout = 4000;
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    // The pointer is kept so the test can show the same tables are still installed, not just equal
    // values.
    const ClientConfig *tables = object->psSCLClientParameters->psClientConfig;

    testcfg::Config bad = testcfg::Config::Default();
    bad.servers[0].u16KValue = 0;
    i16 value = 0;
    EXPECT_EQ(KalvorLoadConfiguration(object, bad.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_K_VALUE);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_RUNNING));
    EXPECT_EQ(TheScript().stops.load(), 0);
    EXPECT_EQ(object->psSCLClientParameters->psClientConfig, tables);
    EXPECT_EQ(CommandTimeout(object), 4000u);
    Free(object);
}

TEST_F(LifecycleReload, ReloadOfARunningObjectStopsLoadsAndStarts) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    testcfg::Config next = testcfg::Config::Default();
    next.servers[0].u32CommandTimeout = 9000;
    // Preset to 77 so the test can see that a successful reload writes 0.
    i16 value = 77;
    EXPECT_EQ(KalvorLoadConfiguration(object, next.Build(), &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_RUNNING));
    // One stop for the reload. Starts is 2: one from InState and one restarting the object after
    // the new load. The timeout 9000 shows the new tables are in place.
    EXPECT_EQ(TheScript().stops.load(), 1);
    EXPECT_EQ(TheScript().starts.load(), 2);
    EXPECT_EQ(CommandTimeout(object), 9000u);
    Free(object);
}

TEST_F(LifecycleReload, FailingStepsLeaveTheStateTheyReached) {
    struct Row {
        const char *name;
        u32 from;
        // Pointer-to-member that selects which Script switch the row turns on.
        std::atomic<i16> Script::*failure;
        i16 code;
        u32 after;
        bool tables;  // a configuration is loaded afterwards
        i16 returned;  // the call's code
    };
    const Row rows[] = {
        {"check, running", 3, &Script::failCheck, -1, 3, true, -1},
        // A stop that fails is the reload's failure.
        {"stop, running", 3, &Script::failStop, -2, 3, true, APP_ERROR_LOADCONFIG_FAILED},
        {"load, running", 3, &Script::failLoad, -3, 4, false, -3},
        {"start after the reload", 3, &Script::failStart, -4, 2, true, -4},
        {"load, loaded", 2, &Script::failLoad, -5, 2, false, -5},
        {"load, stopped", 4, &Script::failLoad, -6, 4, false, -6},
        {"load, created", 1, &Script::failLoad, -7, 1, false, -7},
    };
    // Each row starts from a fresh object and fails one step. For example, "load, running" has
    // already stopped the object, so it ends stopped (4) without tables. "Start after the reload"
    // ends loaded (2) with tables. A failing stop returns the load's own code, and the state stays
    // running.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KalvorObject *object = InState(APP_CLIENT, row.from);
        (TheScript().*row.failure) = row.code;
        i16 value = 0;
        EXPECT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), row.returned);
        // Every row expects the engine's reason in value, even where the call's code is replaced.
        EXPECT_EQ(value, kScriptedValue);
        (TheScript().*row.failure) = 0;
        EXPECT_EQ(State(object), row.after);
        EXPECT_EQ(object->psSCLClientParameters->psClientConfig != nullptr, row.tables);
        // Whatever was left, a good load brings the object back, and free
        // releases it.
        ASSERT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), 0);
        Free(object);
    }
}

// A stopped object whose reload fails at the load step is left without tables. Start and debug
// options then refuse with an invalid state, and starts stays at the single start from InState.
TEST_F(LifecycleReload, WithoutTablesAnObjectRefusesStartAndDebugOptions) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_STOPPED);
    TheScript().failLoad = -9;
    i16 value = 0;
    ASSERT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), -9);
    TheScript().failLoad = 0;
    u32 options = 1;
    EXPECT_EQ(KalvorStart(object, &value), APP_ERROR_START_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    EXPECT_EQ(KalvorSetDebugOptions(object, &options, &value), APP_ERROR_SETDEBUGOPTIONS_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    EXPECT_EQ(TheScript().starts.load(), 1);
    Free(object);
}

// Server role. A failed start keeps the object loaded. A failed stop returns the stop's own code
// with the engine's reason and keeps it running. Free stops first, so it fails too and keeps the
// running object.
TEST_F(LifecycleReload, FailedStartAndStopChangeNothing) {
    KalvorObject *object = InState(APP_SERVER, OBJECT_STATE_LOADED);
    i16 value = 0;
    TheScript().failStart = -11;
    EXPECT_EQ(KalvorStart(object, &value), -11);
    EXPECT_EQ(value, kScriptedValue);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_LOADED));
    TheScript().failStart = 0;
    ASSERT_EQ(KalvorStart(object, &value), 0);
    // A stop that fails: the call's own code, with the engine's reason.
    TheScript().failStop = -12;
    EXPECT_EQ(KalvorStop(object, &value), APP_ERROR_STOP_FAILED);
    EXPECT_EQ(value, kScriptedValue);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_RUNNING));
    // Free stops first: a failing stop keeps the object, running.
    value = 0;
    EXPECT_EQ(KalvorFree(object, &value), APP_ERROR_FREE_FAILED);
    EXPECT_EQ(value, kScriptedValue);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_RUNNING));
    TheScript().failStop = 0;
    Free(object);
}

// The stop inside free succeeds before freeBlock fails, so the object is left stopped and
// registered. The second Free therefore succeeds, and TearDown's count matches.
TEST_F(LifecycleReload, FailedFreeKeepsTheObject) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    TheScript().failFree = -13;
    i16 value = 0;
    EXPECT_EQ(KalvorFree(object, &value), -13);
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_STOPPED));  // stopped on the way
    TheScript().failFree = 0;
    Free(object);
}

}  // namespace
