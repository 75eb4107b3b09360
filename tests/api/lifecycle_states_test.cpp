// Every life-cycle export in every object state, for both roles: code,
// value and the state reached.
#include "api/lifecycle_fixture.h"

namespace {

using lifecycle::kUntouched;

// Marks rows whose call frees the handle. The test then checks that the handle is refused, instead
// of reading a state.
constexpr u32 kGone = 100;  // the handle was freed by the call
// Row state for a handle that was created, loaded and freed before the call.
constexpr u32 kFreed = 5;   // a row for a handle freed before the call

enum class Call { Load, Start, Stop, Free, Status, SetDebug, DataType, Update };

// Used only in trace messages; "?" is not reached for the listed calls.
const char *Name(Call c) {
    switch (c) {
    case Call::Load: return "KalvorLoadConfiguration";
    case Call::Start: return "KalvorStart";
    case Call::Stop: return "KalvorStop";
    case Call::Free: return "KalvorFree";
    case Call::Status: return "GetKalvorObjectStatus";
    case Call::SetDebug: return "KalvorSetDebugOptions";
    case Call::DataType: return "KalvorGetDataTypeAndSize";
    case Call::Update: return "KalvorUpdate";
    }
    return "?";
}

// The expected result of one export on one object state.
struct Row {
    u32 role;
    u32 state;  // 1..4, or kFreed
    Call call;
    i16 code;
    i16 value;  // kUntouched: the call leaves the value as it was
    u32 after;  // state after the call, kGone when freed by it
};

// Short aliases keep each table row on one line.
constexpr u32 C = APP_CLIENT, S = APP_SERVER;
constexpr i16 U = kUntouched;

// Codes of the calls.
constexpr i16 LOAD = APP_ERROR_LOADCONFIG_FAILED, START = APP_ERROR_START_FAILED, STOP = APP_ERROR_STOP_FAILED,
              FREE = APP_ERROR_FREE_FAILED, STATUS = APP_ERROR_GET_OBJECTSTATUS_FAILED,
              DEBUG = APP_ERROR_SETDEBUGOPTIONS_FAILED, TYPE = APP_ERROR_GETDATATYPEANDSIZE_FAILED,
              UPDATE = APP_ERROR_UPDATE_FAILED;
constexpr i16 BAD_STATE = APP_ERRORVALUE_INVALID_STATE, BAD_OBJECT = APP_ERRORVALUE_INVALID_KALVOROBJECT,
              BAD_ROLE = APP_ERRORVALUE_INVALID_APPFLAG;

// Per role, 28 rows cover seven calls in the four states and 8 rows cover every call on a freed
// handle. The update rows added below bring the total to 80. Example: a load in stopped (4) ends
// loaded (2), while a load in running (3) ends running because the reload restarts the object.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (u32 role : {C, S}) {
        const std::vector<Row> own = {
            // created
            {role, 1, Call::Load, 0, 0, 2},
            {role, 1, Call::Start, START, BAD_STATE, 1},
            {role, 1, Call::Stop, STOP, BAD_STATE, 1},
            {role, 1, Call::Free, 0, U, kGone},
            {role, 1, Call::Status, 0, U, 1},
            {role, 1, Call::SetDebug, DEBUG, BAD_STATE, 1},
            {role, 1, Call::DataType, 0, U, 1},
            // loaded
            {role, 2, Call::Load, 0, 0, 2},
            {role, 2, Call::Start, 0, 0, 3},
            {role, 2, Call::Stop, STOP, BAD_STATE, 2},
            {role, 2, Call::Free, 0, U, kGone},
            {role, 2, Call::Status, 0, U, 2},
            {role, 2, Call::SetDebug, 0, U, 2},
            {role, 2, Call::DataType, 0, U, 2},
            // running
            {role, 3, Call::Load, 0, 0, 3},
            {role, 3, Call::Start, START, BAD_STATE, 3},
            {role, 3, Call::Stop, 0, U, 4},
            {role, 3, Call::Free, 0, U, kGone},
            {role, 3, Call::Status, 0, U, 3},
            {role, 3, Call::SetDebug, 0, U, 3},
            {role, 3, Call::DataType, 0, U, 3},
            // stopped
            {role, 4, Call::Load, 0, 0, 2},
            {role, 4, Call::Start, 0, 0, 3},
            {role, 4, Call::Stop, STOP, BAD_STATE, 4},
            {role, 4, Call::Free, 0, U, kGone},
            {role, 4, Call::Status, 0, U, 4},
            {role, 4, Call::SetDebug, 0, U, 4},
            {role, 4, Call::DataType, 0, U, 4},
            // freed: the handle is refused by every call
            {role, kFreed, Call::Load, LOAD, BAD_OBJECT, kGone},
            {role, kFreed, Call::Start, START, BAD_OBJECT, kGone},
            {role, kFreed, Call::Stop, STOP, BAD_OBJECT, kGone},
            {role, kFreed, Call::Free, FREE, BAD_OBJECT, kGone},
            {role, kFreed, Call::Status, STATUS, BAD_OBJECT, kGone},
            {role, kFreed, Call::SetDebug, DEBUG, BAD_OBJECT, kGone},
            {role, kFreed, Call::DataType, TYPE, BAD_OBJECT, kGone},
            {role, kFreed, Call::Update, UPDATE, BAD_OBJECT, kGone},
        };
        // Appends this role's 36 rows.
        rows.insert(rows.end(), own.begin(), own.end());
    }
    // The database update belongs to the server role.
    for (u32 state = 1; state <= 4; ++state) rows.push_back({C, state, Call::Update, UPDATE, BAD_ROLE, state});
    // A server in the created state has no configuration, so update is refused as an invalid
    // state; the loaded, running and stopped states accept it.
    rows.push_back({S, 1, Call::Update, UPDATE, BAD_STATE, 1});
    for (u32 state = 2; state <= 4; ++state) rows.push_back({S, state, Call::Update, 0, U, state});
    return rows;
}

class LifecycleStates : public lifecycle::ScriptedEngines {
protected:
    // Runs one export with fixed arguments. Only Status writes statusOut. Update sends a single
    // point, and DataType asks about an M_ME_NC_1 address with a zeroed point. The final return is
    // not reached for the listed calls.
    i16 Invoke(Call call, KalvorObject *object, i16 *value, u32 *statusOut) {
        PointAddress address{};
        PointValue point{};
        u32 options = 15;
        switch (call) {
        case Call::Load: return KalvorLoadConfiguration(object, config_.Build(), value);
        case Call::Start: return KalvorStart(object, value);
        case Call::Stop: return KalvorStop(object, value);
        case Call::Free: return KalvorFree(object, value);
        case Call::Status: return GetKalvorObjectStatus(object, statusOut, value);
        case Call::SetDebug: return KalvorSetDebugOptions(object, &options, value);
        case Call::DataType:
            address.u32TypeId = M_ME_NC_1;
            return KalvorGetDataTypeAndSize(object, &address, &point, value);
        case Call::Update:
            address.u32TypeId = M_SP_NA_1;
            return KalvorUpdate(object, 1, &address, &point, 1, value);
        }
        return 0;
    }
};

TEST_F(LifecycleStates, EveryExportInEveryState) {
    for (const Row &row : Rows()) {
        SCOPED_TRACE(::testing::Message() << Name(row.call) << (row.role == C ? " client" : " server")
                                          << " in state " << row.state);
        KalvorObject *object = nullptr;
        // A freed row builds a loaded object and frees it, so the call gets a stale handle.
        if (row.state == kFreed) {
            object = InState(row.role, OBJECT_STATE_LOADED);
            Free(object);
        } else {
            object = InState(row.role, row.state);
        }
        // Preset so rows marked U can show that the call did not write the value.
        i16 value = kUntouched;
        u32 status = 99;
        EXPECT_EQ(Invoke(row.call, object, &value, &status), row.code);
        EXPECT_EQ(value, row.value);
        // A successful status must report the state the object was brought to.
        if (row.call == Call::Status && row.code == 0) {
            EXPECT_EQ(status, row.state);
        }
        // Freed handles cannot be read by State, whose EXPECT wants success, so the test instead
        // checks that status refuses them.
        if (row.after != kGone) {
            EXPECT_EQ(State(object), row.after);
            Free(object);
        } else {
            i16 v = 0;
            u32 s = 0;
            EXPECT_EQ(GetKalvorObjectStatus(object, &s, &v), STATUS);
        }
    }
}

// A stack object dressed as a loaded server. Every export must refuse it and null without acting
// on it: value is BAD_OBJECT, status is unwritten and the stored state is unchanged. Only a
// non-zero code is checked because each export returns its own code.
TEST_F(LifecycleStates, ForeignAndNullHandlesAreRefusedByEveryExport) {
    // Looks like a loaded object but never came from KalvorCreate.
    KalvorObject foreign{};
    foreign.u32State = OBJECT_STATE_LOADED;
    foreign.sStackCreateParams.u32AppFlag = APP_SERVER;
    for (KalvorObject *handle : {static_cast<KalvorObject *>(nullptr), &foreign}) {
        for (Call call : {Call::Load, Call::Start, Call::Stop, Call::Free, Call::Status, Call::SetDebug,
                          Call::DataType, Call::Update}) {
            SCOPED_TRACE(Name(call));
            i16 value = kUntouched;
            u32 status = 99;
            const i16 code = Invoke(call, handle, &value, &status);
            EXPECT_NE(code, 0);
            EXPECT_EQ(value, BAD_OBJECT);
            EXPECT_EQ(status, 99u);
        }
    }
    EXPECT_EQ(foreign.u32State, static_cast<u32>(OBJECT_STATE_LOADED));
}

// With no value pointer, every export returns APP_ERROR_ERRORVALUE_IS_NULL and does nothing.
// Status stays unwritten, the object stays loaded, and update never reaches the engine. Free is
// refused too, so the closing Free releases the object.
TEST_F(LifecycleStates, NullValuePointerChangesNothing) {
    for (Call call : {Call::Load, Call::Start, Call::Stop, Call::Free, Call::Status, Call::SetDebug, Call::DataType,
                      Call::Update}) {
        SCOPED_TRACE(Name(call));
        KalvorObject *object = InState(S, OBJECT_STATE_LOADED);
        u32 status = 99;
        EXPECT_EQ(Invoke(call, object, nullptr, &status), APP_ERROR_ERRORVALUE_IS_NULL);
        EXPECT_EQ(status, 99u);
        EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_LOADED));
        EXPECT_EQ(lifecycle::TheScript().updates.load(), 0);
        Free(object);
    }
}

// Stored state 9 is reported as 0 with success and an unwritten value. The state is restored to
// created before Free.
TEST_F(LifecycleStates, AStoredStateOutsideTheListIsReportedAsUndefined) {
    KalvorObject *object = Create(C);
    object->u32State = 9;
    i16 value = kUntouched;
    u32 state = 99;
    EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(value, kUntouched);
    object->u32State = OBJECT_STATE_CREATED;
    Free(object);
}

// Free of the running object stops it first, so stops reaches 2 against the 2 starts.
TEST_F(LifecycleStates, StatusFollowsTheLifeCycle) {
    KalvorObject *object = Create(C);
    i16 value = 0;
    EXPECT_EQ(State(object), 1u);
    ASSERT_EQ(KalvorLoadConfiguration(object, config_.Build(), &value), 0);
    EXPECT_EQ(State(object), 2u);
    ASSERT_EQ(KalvorStart(object, &value), 0);
    EXPECT_EQ(State(object), 3u);
    ASSERT_EQ(KalvorStop(object, &value), 0);
    EXPECT_EQ(State(object), 4u);
    ASSERT_EQ(KalvorStart(object, &value), 0);
    ASSERT_EQ(KalvorFree(object, &value), 0);
    EXPECT_EQ(lifecycle::TheScript().starts.load(), 2);
    EXPECT_EQ(lifecycle::TheScript().stops.load(), 2);  // free stops a running object first
}

}  // namespace
