// Each life-cycle call of a server object, and KalvorUpdate, with its nth
// allocation failing, for every n the call makes: the call answers with a
// code the header names for memory, the object stays as the header says for
// a failed call, nothing is left behind (threads, descriptors), and the same
// call made again works. A stop and a free make no allocation at all.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "faults/server_fault_fixture.h"

namespace {

using namespace srvfault;

// A failure for want of memory, as the header names it: a step's code with
// APP_ERRORVALUE_NO_MEMORY, or the platform's EC_MEMORY / EV_OUT_OF_MEMORY.
::testing::AssertionResult MemoryFailure(i16 code, i16 value) {
    if (code != 0 && (value == APP_ERRORVALUE_NO_MEMORY || (code == EC_MEMORY && value == EV_OUT_OF_MEMORY)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "code " << code << " value " << value << " is no failure for memory";
}

u32 State(KalvorObject *object) {
    u32 state = 0;
    i16 value = 0;
    EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    return state;
}

// An object of the configuration made, loaded and brought to the state
// (1 created .. 4 stopped) with nothing failing.
KalvorObject *Make(srvcfg::Config &config, u32 state) {
    const StackCreateParams create = CreateParams(3);
    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&create, &code, &value);
    EXPECT_NE(object, nullptr) << code << " " << value;
    if (!object || state == OBJECT_STATE_CREATED) return object;
    EXPECT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0) << value;
    if (state == OBJECT_STATE_LOADED) return object;
    EXPECT_EQ(KalvorStart(object, &value), 0) << value;
    if (state == OBJECT_STATE_RUNNING) return object;
    EXPECT_EQ(KalvorStop(object, &value), 0) << value;
    return object;
}

void Free(KalvorObject *object) {
    i16 value = 0;
    EXPECT_EQ(KalvorFree(object, &value), 0) << value;
}

// Runs the call on an object in the state given with its nth allocation
// failing, for n = 1, 2 ... until it runs whole. Each run that met its
// failure must fail for memory and leave the object in the state it was
// in, and then `retry` (the call again, nothing failing) must work; a run
// that met none must succeed. Every object is freed and
// no thread or descriptor outlives the sweep. Returns the runs that met a
// failure.
long Sweep(srvcfg::Config &config, u32 state, const std::function<i16(KalvorObject *, i16 *)> &call,
           const std::function<void(KalvorObject *)> &retry) {
    // Once whole, so that whatever the process makes once exists.
    {
        KalvorObject *object = Make(config, state);
        i16 value = 0;
        EXPECT_EQ(call(object, &value), 0) << value;
        Free(object);
    }
    const std::size_t threads = Threads();
    const std::size_t descriptors = Descriptors();
    const long failed = faults::SweepAllocations([&](long n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        KalvorObject *object = Make(config, state);
        i16 code = 0, value = 0;
        bool fired = false;
        {
            faults::FailNthAllocation fail(n);
            code = call(object, &value);
            fired = fail.Fired();
        }
        if (fired) {
            EXPECT_TRUE(MemoryFailure(code, value));
            EXPECT_EQ(State(object), state);
            retry(object);
        } else {
            EXPECT_EQ(code, 0) << value;
        }
        Free(object);
        return fired;
    }, 400);
    EXPECT_TRUE(SettlesAt(Threads, threads)) << Threads() << " threads, " << threads << " before";
    EXPECT_TRUE(SettlesAt(Descriptors, descriptors)) << Descriptors() << " descriptors, " << descriptors << " before";
    return failed;
}

i16 Load(srvcfg::Config &config, KalvorObject *object, i16 *value) {
    return KalvorLoadConfiguration(object, config.Build(), value);
}

// The retries: the call works once memory is there, and the object serves.
void LoadsAndRuns(srvcfg::Config &config, KalvorObject *object) {
    i16 value = 0;
    ASSERT_EQ(Load(config, object, &value), 0) << value;
    ASSERT_EQ(KalvorStart(object, &value), 0) << value;
    ASSERT_EQ(UpdateBitstring(object, 7, &value), 0) << value;
}

void StartsAndServes(srvcfg::Config &config, KalvorObject *object) {
    i16 value = 0;
    ASSERT_EQ(KalvorStart(object, &value), 0) << value;
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, config.connections[0].u16PortNumber));
    ASSERT_EQ(UpdateBitstring(object, 0x55, &value), 0) << value;
    for (;;) {
        const auto frame = peer.ExpectI(5s);
        ASSERT_TRUE(frame) << "the update never came";
        if (!BitstringsOf(*frame).empty()) break;
    }
}

TEST(ServerAllocationSweep, AnUpdateNeedsNoMemory) {
    const NetsUnreached net;
    srvcfg::Config config = ListenConfig();
    for (u32 state : {OBJECT_STATE_LOADED, OBJECT_STATE_STOPPED}) {
        SCOPED_TRACE(state);
        KalvorObject *object = Make(config, state);
        u32 bits = 1;
        const long failed = faults::SweepAllocations([&](long n) {
            faults::FailNthAllocation fail(n);
            i16 value = 0;
            EXPECT_EQ(UpdateBitstring(object, ++bits, &value), 0) << value;
            return fail.Fired();
        });
        EXPECT_EQ(failed, 0) << "KalvorUpdate allocated";
        Free(object);
    }
}

// A dial-out server builds its transport at the start: its load makes the
// configuration's copies and tables only.
TEST(ServerAllocationSweep, ALoadThatRunsOutOfMemoryLeavesNoConfiguration) {
    const NetsUnreached net;
    srvcfg::Config config = DialOutConfig(FreePort());
    const long failed = Sweep(
        config, OBJECT_STATE_CREATED, [&](KalvorObject *o, i16 *v) { return Load(config, o, v); },
        [&](KalvorObject *o) { LoadsAndRuns(config, o); });
    EXPECT_GT(failed, 5);
}

TEST(ServerAllocationSweep, AListeningServersLoadThatRunsOutOfMemoryLeavesNoConfiguration) {
    const NetsUnreached net;
    srvcfg::Config config = ListenConfig(1);
    // A first load, and a reload (from 2 as from 4), which releases the old
    // configuration first: without memory for the new one the object is
    // left without any (header).
    for (u32 state : {OBJECT_STATE_CREATED, OBJECT_STATE_STOPPED}) {
        SCOPED_TRACE(state);
        const long failed = Sweep(
            config, state, [&](KalvorObject *o, i16 *v) { return Load(config, o, v); },
            [&](KalvorObject *o) { LoadsAndRuns(config, o); });
        EXPECT_GT(failed, 5);
    }
}

TEST(ServerAllocationSweep, AStartThatRunsOutOfMemoryTakesDownWhatItStarted) {
    const NetsUnreached net;
    srvcfg::Config listen = ListenConfig(2);
    srvcfg::Config dialOut = DialOutConfig(FreePort());
    for (srvcfg::Config *config : {&listen, &dialOut}) {
        SCOPED_TRACE(config == &listen ? "listening" : "dialling out");
        for (u32 state : {OBJECT_STATE_LOADED, OBJECT_STATE_STOPPED}) {
            SCOPED_TRACE(state);
            const long failed = Sweep(
                *config, state, [](KalvorObject *o, i16 *v) { return KalvorStart(o, v); },
                [&](KalvorObject *o) {
                    if (config == &listen) StartsAndServes(*config, o);
                    else {
                        i16 value = 0;
                        ASSERT_EQ(KalvorStart(o, &value), 0) << value;
                    }
                });
            EXPECT_GT(failed, 0);
        }
    }
}

// A stop and a free are made whatever memory there is: neither allocates,
// so none of their runs meets a failure.
TEST(ServerAllocationSweep, AStopAndAFreeNeedNoMemory) {
    const NetsUnreached net;
    srvcfg::Config listen = ListenConfig(2);
    srvcfg::Config dialOut = DialOutConfig(FreePort());
    auto stop = [](KalvorObject *o, i16 *v) { return KalvorStop(o, v); };
    auto nothing = [](KalvorObject *) {};
    for (srvcfg::Config *config : {&listen, &dialOut}) {
        SCOPED_TRACE(config == &listen ? "listening" : "dialling out");
        EXPECT_EQ(Sweep(*config, OBJECT_STATE_RUNNING, stop, nothing), 0) << "a stop allocated";
        for (u32 state : {OBJECT_STATE_CREATED, OBJECT_STATE_LOADED, OBJECT_STATE_RUNNING, OBJECT_STATE_STOPPED}) {
            SCOPED_TRACE(state);
            long failed = 0;
            const std::size_t threads = Threads();
            failed = faults::SweepAllocations([&](long n) {
                KalvorObject *object = Make(*config, state);
                // A client in data transfer, reported down by the free.
                std::optional<ktest::Iec104Peer> peer;
                if (state == OBJECT_STATE_RUNNING && config == &listen) {
                    peer.emplace(ClientPeer());
                    EXPECT_TRUE(DialAndStart(*peer, config->connections[0].u16PortNumber));
                }
                faults::FailNthAllocation fail(n);
                i16 value = 0;
                EXPECT_EQ(KalvorFree(object, &value), 0) << value;
                return fail.Fired();
            });
            EXPECT_EQ(failed, 0) << "a free allocated";
            EXPECT_TRUE(SettlesAt(Threads, threads));
        }
    }
}

}  // namespace
