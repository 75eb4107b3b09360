// A free that fails leaves the object as it was without needing memory to
// put it back.
#include <gtest/gtest.h>

#include <cstdio>

#include "api/lifecycle_fixture.h"
#include "faults/machine_faults.h"
#include "kalvor/kalvor_api.h"

namespace {

// An engine's free that fails (scripted) after the block was hidden from
// the calls that name it: the block is found again, and nothing of this
// needed memory.
class ApiFreeFailing : public lifecycle::ScriptedEngines {};

TEST_F(ApiFreeFailing, KeepsTheBlockFoundWithoutMemory) {
    KalvorObject *object = InState(APP_CLIENT, OBJECT_STATE_LOADED);
    ASSERT_NE(object, nullptr);
    SCLClientParameters *block = object->psSCLClientParameters;
    lifecycle::TheScript().failFree = EC_MEMORY;
    i16 value = 0;
    i16 code = 0;
    bool fired = false;
    {
        faults::FailNthAllocation fail(1);
        code = KalvorFree(object, &value);
        fired = fail.Fired();
    }
    lifecycle::TheScript().failFree = 0;
    EXPECT_EQ(code, EC_MEMORY);
    EXPECT_FALSE(fired) << "a failed free needed memory";
    PointAddress address{};
    address.u16PortNumber = 2404;
    std::snprintf(address.ai8IPAddress, sizeof address.ai8IPAddress, "127.0.0.1");
    EXPECT_EQ(eChangeClientstate(block, &address, TEST_MODE, &value), 0) << value;
    EXPECT_EQ(State(object), static_cast<u32>(OBJECT_STATE_LOADED));
    Free(object);
}

}  // namespace
