// The client's life cycle with the nth allocation (or thread) of the call
// failing, swept over n: each failure gives the call's own code with the
// documented memory (or thread) value and leaves the object in the state
// the header gives a failed call, nothing made and nothing left running;
// the same call then works. A stop and a free need no memory.
#include "client/link/link.h"
#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

TEST(ClientUnderFailingMemory, CreateAndLoadFailWithTheirCodesAndLeaveNothing) {
    ThreeServers servers(2404);
    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.pfnUpdateCallback = &OnUpdate;
    const long created = faults::SweepAllocations([&](long n) {
        i16 code = 0, value = 0;
        KalvorObject *object = nullptr;
        bool fired = false;
        {
            faults::FailNthAllocation fail(n);
            object = KalvorCreate(&create, &code, &value);
            fired = fail.Fired();
        }
        if (fired) {
            EXPECT_EQ(object, nullptr) << n;
            EXPECT_EQ(code, APP_ERROR_CREATE_FAILED) << n;
            EXPECT_EQ(value, APP_ERRORVALUE_NO_MEMORY) << n;
        }
        if (object) {
            EXPECT_EQ(KalvorFree(object, &value), 0) << n;
        }
        return fired;
    });
    SCOPED_TRACE(created);

    const long loaded = faults::SweepAllocations([&](long n) {
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&create, &code, &value);
        EXPECT_NE(object, nullptr);
        if (!object) return false;
        bool fired = false;
        {
            faults::FailNthAllocation fail(n);
            code = KalvorLoadConfiguration(object, servers.Config(), &value);
            fired = fail.Fired();
        }
        u32 state = 0;
        i16 ignored = 0;
        GetKalvorObjectStatus(object, &state, &ignored);
        if (fired) {
            EXPECT_NE(code, 0) << n;
            EXPECT_TRUE(MemoryValue(code, value)) << n << ": " << code << "/" << value;
            EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_CREATED)) << n;
            // Nothing of it was kept: the same load works.
            EXPECT_EQ(KalvorLoadConfiguration(object, servers.Config(), &value), 0) << n << ": " << value;
        } else {
            EXPECT_EQ(code, 0) << value;
        }
        EXPECT_EQ(KalvorFree(object, &value), 0) << n;
        return fired;
    });
    EXPECT_GT(loaded, 0) << "a load allocates";
}

TEST(ClientUnderFailingMemory, AStartFailsWithItsCodeTakesDownWhatItMadeAndWorksAgain) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ThreeServers servers(peer.Port());
    Client client(servers.Config());
    ASSERT_NE(client.Object(), nullptr);
    const int threads = ThreadBaseline();
    const long failed = faults::SweepAllocations([&](long n) {
        i16 code = 0, value = 0;
        bool fired = false;
        {
            faults::FailNthAllocation fail(n);
            code = KalvorStart(client.Object(), &value);
            fired = fail.Fired();
        }
        if (!fired) {
            EXPECT_EQ(code, 0) << value;
            return false;
        }
        EXPECT_NE(code, 0) << n;
        EXPECT_TRUE(MemoryValue(code, value)) << n << ": " << code << "/" << value;
        EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_LOADED)) << n;
        EXPECT_EQ(ThreadsSettleAt(threads), threads) << n << ": no task outlives a failed start";
        return true;
    });
    EXPECT_GT(failed, 0) << "a start allocates";
    ASSERT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_RUNNING));
    EXPECT_TRUE(LinkUp(peer));
    i16 value = 0;
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

// A stop, a free and a reload's stop must work without memory: each may
// meet no allocation at all, or go on as if it had none.
TEST(ClientUnderFailingMemory, StopAndFreeNeedNoMemory) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ThreeServers servers(peer.Port());
    {
        Client client(servers.Config());
        ASSERT_NE(client.Object(), nullptr);
        const int threads = ThreadBaseline();
        faults::SweepAllocations([&](long n) {
            i16 value = 0;
            EXPECT_EQ(KalvorStart(client.Object(), &value), 0) << value;
            EXPECT_TRUE(LinkUp(peer)) << n;
            i16 code = 0;
            bool fired = false;
            {
                faults::FailNthAllocation fail(n);
                code = KalvorStop(client.Object(), &value);
                fired = fail.Fired();
            }
            EXPECT_EQ(code, 0) << n << ": " << value;
            EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_STOPPED)) << n;
            EXPECT_EQ(Log().LastReport(), 0u) << n << ": the link was reported down";
            EXPECT_EQ(ThreadsSettleAt(threads), threads) << n;
            EXPECT_FALSE(fired) << "a stop allocated";
            return fired;
        });
    }
    // A free from every state but running, and from running.
    for (const u32 from : {OBJECT_STATE_CREATED, OBJECT_STATE_LOADED, OBJECT_STATE_STOPPED, OBJECT_STATE_RUNNING}) {
        SCOPED_TRACE(from);
        faults::SweepAllocations([&](long n) {
            StackCreateParams create{};
            create.u32AppFlag = APP_CLIENT;
            create.pfnClientStatusCallback = &OnStatus;
            i16 code = 0, value = 0;
            KalvorObject *object = KalvorCreate(&create, &code, &value);
            EXPECT_NE(object, nullptr);
            if (!object) return false;
            if (from != OBJECT_STATE_CREATED) {
                EXPECT_EQ(KalvorLoadConfiguration(object, servers.Config(), &value), 0);
            }
            if (from == OBJECT_STATE_STOPPED || from == OBJECT_STATE_RUNNING) {
                EXPECT_EQ(KalvorStart(object, &value), 0) << value;
                EXPECT_TRUE(LinkUp(peer));
            }
            if (from == OBJECT_STATE_STOPPED) {
                EXPECT_EQ(KalvorStop(object, &value), 0) << value;
            }
            bool fired = false;
            {
                faults::FailNthAllocation fail(n);
                code = KalvorFree(object, &value);
                fired = fail.Fired();
            }
            EXPECT_EQ(code, 0) << n << ": " << value;
            EXPECT_FALSE(fired) << "a free allocated";
            if (code != 0) KalvorFree(object, &value);
            return fired;
        });
    }
}

// A running client given its configuration again: it stops (without
// memory), reloads and starts; a failure of the reload or the start is the
// load's, with the state the header gives.
TEST(ClientUnderFailingMemory, AReloadFailsWithItsCodeAndAStateTheHeaderGives) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    ThreeServers servers(peer.Port());
    Client client(servers.Config());
    ASSERT_NE(client.Object(), nullptr);
    // Each reload closes the link: the peer, which keeps its side open,
    // would hold every close for the whole linger.
    struct ShortLinger {
        ShortLinger() { ClientSetOwnCloseLingerBoundForTest(1); }
        ~ShortLinger() { ClientSetOwnCloseLingerBoundForTest(0); }
    } linger;
    const int threads = ThreadBaseline();
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    ASSERT_TRUE(LinkUp(peer));
    const long failed = faults::SweepAllocations([&](long n) {
        i16 code = 0;
        bool fired = false;
        {
            faults::FailNthAllocation fail(n);
            code = KalvorLoadConfiguration(client.Object(), servers.Config(), &value);
            fired = fail.Fired();
        }
        const u32 state = client.State();
        if (fired) {
            EXPECT_NE(code, 0) << n;
            EXPECT_TRUE(MemoryValue(code, value)) << n << ": " << code << "/" << value;
            if (state == OBJECT_STATE_RUNNING) {
                // The check of the new configuration failed: nothing changed.
                EXPECT_EQ(Log().LastReport(), 1u) << n << ": the link stays up";
                return true;
            }
            // Without a configuration, or loaded with the new one when
            // only its start failed; nothing runs.
            EXPECT_TRUE(state == OBJECT_STATE_STOPPED || state == OBJECT_STATE_LOADED) << n << ": " << state;
            EXPECT_EQ(ThreadsSettleAt(threads), threads) << n;
            // The same load brings it back.
            EXPECT_EQ(KalvorLoadConfiguration(client.Object(), servers.Config(), &value), 0) << n << ": " << value;
            if (client.State() != OBJECT_STATE_RUNNING) {
                EXPECT_EQ(KalvorStart(client.Object(), &value), 0) << value;
            }
        } else {
            EXPECT_EQ(code, 0) << value;
        }
        EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_RUNNING)) << n;
        EXPECT_TRUE(LinkUp(peer)) << n;
        return fired;
    });
    EXPECT_GT(failed, 0) << "a reload allocates";
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

}  // namespace
