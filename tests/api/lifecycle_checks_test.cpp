// The argument checks of the life-cycle exports, in their order, and the
// exports that need no state: data type and size, library texts.
#include <cstring>
#include <map>
#include <utility>

#include "api/lifecycle_fixture.h"
#include "platform/core/seams.h"

namespace {

using lifecycle::kUntouched;

// Accepts any arguments and returns 0. Assigning it to a callback slot deduces that slot's
// signature, so this one name can fill every slot.
template <typename... A>
i16 Stub(A...) { return 0; }

using LifecycleChecks = lifecycle::ScriptedEngines;

// Each row sets one role and some callback slots, then expects either a refusal with its value or
// an accepted create.
TEST_F(LifecycleChecks, CreateRefusals) {
    // Fills one callback slot of a create record.
    using Set = void (*)(StackCreateParams &);
    struct Row {
        const char *name;
        u32 role;
        Set set;
        i16 value;  // 0: accepted
    };
    // The row with select and operate expects the select refusal, so select is checked before
    // operate, whatever order the slots are set in.
    const Row rows[] = {
        {"application flag 0", 0, nullptr, APP_ERRORVALUE_INVALID_APPFLAG},
        {"application flag 3", 3, nullptr, APP_ERRORVALUE_INVALID_APPFLAG},
        {"server with update", APP_SERVER, [](StackCreateParams &p) { p.pfnUpdateCallback = Stub; },
         APP_ERRORVALUE_UPDATECALLBACK_CLIENTONLY},
        {"server with directory", APP_SERVER,
         [](StackCreateParams &p) { p.pfnDirectoryCallback = Stub; },
         APP_ERRORVALUE_DIRECTORYCALLBACK_CLIENTONLY},
        {"server with client status", APP_SERVER,
         [](StackCreateParams &p) { p.pfnClientStatusCallback = Stub; },
         APP_ERRORVALUE_INVALID_STATUSCALLBACK},
        {"client with select", APP_CLIENT, [](StackCreateParams &p) { p.pfnSelectCallback = Stub; },
         APP_ERRORVALUE_SELECTCALLBACK_SERVERONLY},
        {"client with operate", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnOperateCallback = Stub; },
         APP_ERRORVALUE_OPERATECALLBACK_SERVERONLY},
        {"client with cancel", APP_CLIENT, [](StackCreateParams &p) { p.pfnCancelCallback = Stub; },
         APP_ERRORVALUE_CANCELCALLBACK_SERVERONLY},
        {"client with read", APP_CLIENT, [](StackCreateParams &p) { p.pfnReadCallback = Stub; },
         APP_ERRORVALUE_READCALLBACK_SERVERONLY},
        {"client with activation termination", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnActTermCallback = Stub; },
         APP_ERRORVALUE_ACTTERMCALLBACK_SERVERONLY},
        {"client with server status", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnServerStatusCallback = Stub; },
         APP_ERRORVALUE_INVALID_STATUSCALLBACK},
        {"client with select and operate: the first wins", APP_CLIENT,
         [](StackCreateParams &p) {
             // The assignment order here does not decide the result; the expected value shows
             // which check runs first.
             p.pfnOperateCallback = Stub;
             p.pfnSelectCallback = Stub;
         },
         APP_ERRORVALUE_SELECTCALLBACK_SERVERONLY},
        {"client with its own callbacks", APP_CLIENT,
         [](StackCreateParams &p) {
             p.pfnUpdateCallback = Stub;
             p.pfnDebugCallback = Stub;
             p.pfnDirectoryCallback = Stub;
             p.pfnClientStatusCallback = Stub;
         },
         0},
        {"client with clock synchronisation, not looked at", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnClockSyncCallback = Stub; }, 0},
        {"client with counter interrogation, not looked at", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnCounterInterrogationCallback = Stub; }, 0},
        {"client with parameter act, not looked at", APP_CLIENT,
         [](StackCreateParams &p) { p.pfnParameterActCallback = Stub; }, 0},
        {"client with the untested server slots", APP_CLIENT,
         [](StackCreateParams &p) {
             // These slots are not checked for a client, so setting all three is still accepted.
             p.pfnClockSyncCallback = Stub;
             p.pfnCounterInterrogationCallback = Stub;
             p.pfnParameterActCallback = Stub;
         },
         0},
        {"server with its own callbacks", APP_SERVER,
         [](StackCreateParams &p) {
             p.pfnReadCallback = Stub;
             p.pfnSelectCallback = Stub;
             p.pfnServerStatusCallback = Stub;
             p.pfnDebugCallback = Stub;
         },
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StackCreateParams params{};
        params.u32AppFlag = row.role;
        params.u16ObjectId = 33;
        if (row.set) row.set(params);
        // kUntouched is preset so the test can tell which outputs were written.
        i16 code = kUntouched, value = kUntouched;
        KalvorObject *object = KalvorCreate(&params, &code, &value);
        if (row.value) {
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(code, APP_ERROR_CREATE_FAILED);
            EXPECT_EQ(value, row.value);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(value, 0);
        // The object keeps its own copy of the record.
        EXPECT_EQ(std::memcmp(&object->sStackCreateParams, &params, sizeof params), 0);
        Free(object);
    }
}

// With code null, the refusal goes to value. With value null, it goes to code. With the params
// null, both are set. With both pointers null, the only result is the null return.
TEST_F(LifecycleChecks, CreateWithMissingPointers) {
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    i16 code = kUntouched, value = kUntouched;
    EXPECT_EQ(KalvorCreate(&params, nullptr, &value), nullptr);
    EXPECT_EQ(value, APP_ERRORVALUE_ERRORCODE_IS_NULL);
    EXPECT_EQ(KalvorCreate(&params, &code, nullptr), nullptr);
    EXPECT_EQ(code, APP_ERROR_CREATE_FAILED);
    EXPECT_EQ(KalvorCreate(nullptr, &code, &value), nullptr);
    EXPECT_EQ(code, APP_ERROR_CREATE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVORPARAMETERS);
    EXPECT_EQ(KalvorCreate(&params, nullptr, nullptr), nullptr);
}

// Each row calls an export with a null or bad argument and expects that export's own failure code
// and value.
TEST_F(LifecycleChecks, NullRecordsAndBadArguments) {
    KalvorObject *client = InState(APP_CLIENT, OBJECT_STATE_CREATED);
    KalvorObject *server = InState(APP_SERVER, OBJECT_STATE_LOADED);
    PointAddress address{};
    PointValue point{};
    // 16 is refused as a debug option, while 0, 1, 5 and 15 are accepted in the next test.
    u32 options = 16;
    struct Row {
        const char *name;
        std::function<i16(i16 *)> call;
        i16 code;
        i16 value;
    };
    const Row rows[] = {
        {"load without configuration", [&](i16 *v) { return KalvorLoadConfiguration(client, nullptr, v); },
         APP_ERROR_LOADCONFIG_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"status without state pointer", [&](i16 *v) { return GetKalvorObjectStatus(client, nullptr, v); },
         APP_ERROR_GET_OBJECTSTATUS_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"debug options without pointer", [&](i16 *v) { return KalvorSetDebugOptions(server, nullptr, v); },
         APP_ERROR_SETDEBUGOPTIONS_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"debug options 16", [&](i16 *v) { return KalvorSetDebugOptions(server, &options, v); },
         APP_ERROR_SETDEBUGOPTIONS_FAILED, APP_ERRORVALUE_INVALID_DEBUG_OPTION},
        // The options are checked before the state.
        {"debug options 16 when created", [&](i16 *v) { return KalvorSetDebugOptions(client, &options, v); },
         APP_ERROR_SETDEBUGOPTIONS_FAILED, APP_ERRORVALUE_INVALID_DEBUG_OPTION},
        {"data type without address", [&](i16 *v) { return KalvorGetDataTypeAndSize(client, nullptr, &point, v); },
         APP_ERROR_GETDATATYPEANDSIZE_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"data type without value", [&](i16 *v) { return KalvorGetDataTypeAndSize(client, &address, nullptr, v); },
         APP_ERROR_GETDATATYPEANDSIZE_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"update without addresses", [&](i16 *v) { return KalvorUpdate(server, 1, nullptr, &point, 1, v); },
         APP_ERROR_UPDATE_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"update without values", [&](i16 *v) { return KalvorUpdate(server, 1, &address, nullptr, 1, v); },
         APP_ERROR_UPDATE_FAILED, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"update of nothing", [&](i16 *v) { return KalvorUpdate(server, 1, &address, &point, 0, v); },
         APP_ERROR_UPDATE_FAILED, APP_ERRORVALUE_INVALIDUPDATE_COUNT},
        // The role is checked before the count.
        {"update of nothing on a client", [&](i16 *v) { return KalvorUpdate(client, 1, &address, &point, 0, v); },
         APP_ERROR_UPDATE_FAILED, APP_ERRORVALUE_INVALID_APPFLAG},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        i16 value = kUntouched;
        EXPECT_EQ(row.call(&value), row.code);
        EXPECT_EQ(value, row.value);
    }
    // None of the refused updates reached the scripted engine, and the refused debug options left
    // the engine block's options at 0.
    EXPECT_EQ(lifecycle::TheScript().updates.load(), 0);
    EXPECT_EQ(lifecycle::FakeBlock(server)->debugOptions, 0u);
    Free(client);
    Free(server);
}

TEST_F(LifecycleChecks, DebugOptionsReachTheEnginesCopy) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_RUNNING);
    // Each accepted value leaves value untouched and shows up in the engine's copy.
    for (u32 options : {0u, 1u, 5u, 15u}) {
        i16 value = kUntouched;
        EXPECT_EQ(KalvorSetDebugOptions(object, &options, &value), 0);
        EXPECT_EQ(value, kUntouched);
        EXPECT_EQ(ClientDebugOptions(object->psSCLClientParameters), options);
    }
    // A reload brings the configuration's own options.
    config_.client.u32DebugOptions = 8;
    i16 value = 0;
    ASSERT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), 0);
    EXPECT_EQ(ClientDebugOptions(object->psSCLClientParameters), 8u);
    Free(object);
}

// The data types an application learns before it fills a PointValue.
TEST_F(LifecycleChecks, DataTypeAndSizeOfEveryTypeIdentification) {
    // Maps each type id to the data type code and size it should give; any id not listed here must
    // be refused with INVALID_TYPEID.
    std::map<u32, std::pair<u32, u32>> expected;
    auto add = [&](std::initializer_list<u32> types, u32 code, u32 size) {
        for (u32 t : types) expected[t] = {code, size};
    };
    add({1, 30, 45, 58}, 1, 1);
    add({3, 31, 46, 47, 59, 60}, 2, 1);
    add({5, 32}, 4, 1);
    add({7, 33, 51, 64}, 7, 4);
    add({9, 11, 34, 35, 48, 49, 61, 62, 110, 111}, 6, 2);
    add({13, 36, 50, 63, 112}, 13, 4);
    add({15, 37}, 8, 4);

    KalvorObject *object = InState(APP_SERVER, OBJECT_STATE_CREATED);
    u8 buffer[4];
    // Scans every id from 0 to 300, which covers all the listed ids and many ids that are not
    // listed.
    for (u32 type = 0; type <= 300; ++type) {
        SCOPED_TRACE(type);
        PointAddress address{};
        address.u32TypeId = type;
        PointValue point;
        // The 0xA5 fill shows which fields the call wrote. Time, quality and pvValue are cleared
        // in every case, and pvValue points at buffer first so that its clearing can be seen.
        // u32DataType keeps the fill when the call refuses.
        std::memset(&point, 0xA5, sizeof point);
        point.pvValue = buffer;
        i16 value = kUntouched;
        const i16 code = KalvorGetDataTypeAndSize(object, &address, &point, &value);
        // Cleared whatever the outcome.
        const SETTime zero{};
        EXPECT_EQ(std::memcmp(&point.sTime, &zero, sizeof zero), 0);
        EXPECT_EQ(point.u16Quality, 0);
        EXPECT_EQ(point.pvValue, nullptr);
        auto it = expected.find(type);
        if (it == expected.end()) {
            EXPECT_EQ(code, APP_ERROR_GETDATATYPEANDSIZE_FAILED);
            EXPECT_EQ(value, APP_ERRORVALUE_INVALID_TYPEID);
            EXPECT_EQ(point.u32DataType, 0xA5A5A5A5u);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(value, kUntouched);
            EXPECT_EQ(point.u32DataType, it->second.first);
            EXPECT_EQ(point.u32DataSize, it->second.second);
        }
    }
    Free(object);
}

// Both library texts must equal these fixed strings.
TEST_F(LifecycleChecks, LibraryTexts) {
    EXPECT_STREQ(KalvorGetLibraryVersion(), "21.04.008");
    EXPECT_STREQ(KalvorGetLibraryBuildTime(), "Aug  2 2018 20:26:20");
}

// Fails each allocation of a create, a first load and a reload in turn:
// every failure is reported, the object stays as it was, and nothing leaks.
TEST_F(LifecycleChecks, FailedAllocationsLeaveNothingBehind) {
    // failing is the index of the allocation to fail, and the hook counts allocations in seen.
    // When failing reaches seen, no allocation was failed. For example, with 3 allocations,
    // failing 0, 1 and 2 each fail one, and at failing 3 the loop ends.
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    for (int failing = 0;; ++failing) {
        int seen = 0;
        i16 code = 0, value = 0;
        KalvorObject *object;
        {
            // The hook is scoped so that it counts only the create's allocations.
            tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == failing; });
            object = KalvorCreate(&params, &code, &value);
        }
        if (failing >= seen) {  // no allocation was failed: done
            ASSERT_NE(object, nullptr);
            Free(object);
            break;
        }
        EXPECT_EQ(object, nullptr);
        // The engine's block as the object itself: the call's code, memory.
        EXPECT_EQ(code, APP_ERROR_CREATE_FAILED) << "allocation " << failing;
        EXPECT_EQ(value, APP_ERRORVALUE_NO_MEMORY) << "allocation " << failing;
    }
    // The same walk over allocations, for a load from each of the states 1, 2 and 4; the object is
    // freed in every iteration before any break.
    for (u32 from : {1u, 2u, 4u}) {
        for (int failing = 0;; ++failing) {
            KalvorObject *object = InState(APP_CLIENT, from);
            int seen = 0;
            i16 value = 0, code;
            {
                tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == failing; });
                // The hook's scope covers Build as well as the load, so allocations made while
                // building the configuration are also failed in turn.
                code = KalvorLoadConfiguration(object, config_.Build(), &value);
            }
            const bool done = failing >= seen;
            if (done) {
                EXPECT_EQ(code, 0);
            } else {
                EXPECT_NE(code, 0);
                // A failed load leaves the object's state as it was.
                EXPECT_EQ(State(object), from) << "allocation " << failing;
                // Either the check failed and the old tables are untouched,
                // or the old ones were released and the new ones not built:
                // then the object cannot start until a load succeeds.
                const bool tables = object->psSCLClientParameters->psClientConfig != nullptr;
                // For example, from 2 with the client tables gone, the start must fail with
                // APP_ERROR_START_FAILED; if the old tables are still there, it must return 0.
                // From 1, no start is tried.
                const i16 expected = from != 1 && !tables ? APP_ERROR_START_FAILED : 0;
                i16 v = 0;
                if (from != 1) {
                    EXPECT_EQ(KalvorStart(object, &v), expected) << "allocation " << failing;
                }
            }
            Free(object);
            if (done) break;
        }
    }
}

}  // namespace
