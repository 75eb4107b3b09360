// Stops that depend neither on the outstation nor on the application: an
// outstation that never confirms our STOPDT act, a link task that ends on
// its own while the stop asks it to end, a flood of I frames into an
// update callback that sleeps, and a status callback that reports failure.
// Each stop must succeed with every task joined (the thread sanitizer
// reports a task left unjoined). And a stop, free or reload that gives up
// waiting for a status callback fails with its own code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "client/config/engine_block.h"
#include "client/data/update_task.h"
#include "client/link/link.h"
#include "link_client.h"
#include "kalvor/kalvor_api.h"
#include "platform/core/seams.h"
#include "support/iec104_peer.h"

namespace {

using namespace std::chrono_literals;
using ktest::Bytes;

constexpr u16 kCa = 1;
constexpr u32 kObjectsPerAsdu = 30;

std::atomic_ref<u32> Word(u32 &word) { return std::atomic_ref<u32>(word); }

// What the update callback does; one client object of this file runs at a time.
struct Application {
    std::atomic<SCLClientParameters *> block{nullptr};
    std::atomic<u32> sleepUs{0};
    // The call with this number is held until the stop has returned (0:
    // none is held).
    std::atomic<u64> holdAt{0};
    std::atomic<bool> held{false};
    std::atomic<u64> calls{0};
    // Calls that began once the stop had been requested.
    std::atomic<u64> afterStop{0};
    // The report of the link going down is held until the stopper has
    // looked at the link task's state word.
    std::atomic<bool> holdLinkDown{false};
    std::atomic<bool> linkDownHeld{false};
    std::atomic<bool> stopperLooked{false};

    // The held call returns once the stop has returned (the stop does not
    // wait for it, and the object may be gone by then: it reads nothing of it).
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> heldReturned{false};

    bool StopBegun() {
        SCLClientParameters *b = block.load();
        return b && Word(b->u32UpdateTaskState).load() != TASK_RUNNING;
    }
    void Reset() {
        block = nullptr;
        sleepUs = 0;
        holdAt = 0;
        held = false;
        stopReturned = false;
        heldReturned = false;
        calls = 0;
        afterStop = 0;
        holdLinkDown = false;
        linkDownHeld = false;
        stopperLooked = false;
    }
};

Application g_app;

i16 OnUpdate(u16, PointAddress *, PointValue *, UpdateInfo *, i16 *) {
    if (g_app.StopBegun()) ++g_app.afterStop;
    const u64 call = ++g_app.calls;
    if (call == g_app.holdAt.load()) {
        g_app.held = true;
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (!g_app.stopReturned && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        g_app.heldReturned = true;
    }
    if (const u32 us = g_app.sleepUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
    return 0;
}

// Runs on the link task when it finds its connection closed.
void OnStatus(u32 status) {
    if (status == 0 && g_app.holdLinkDown.load()) {
        g_app.linkDownHeld = true;
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (!g_app.stopperLooked.load() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
    }
}

linktest::Settings StopSettings() {
    linktest::Settings s;
    s.t1 = 15;
    s.t2 = 10;
    s.debug = 0;
    s.update = &OnUpdate;
    return s;
}

// A started client object of one dial-out connection in auto-generate mode.
class StopClient {
public:
    explicit StopClient(u16 port) : client_(port, StopSettings(), 35) {
        g_app.Reset();
        client_.Rec().onStatus = &OnStatus;
        code_ = client_.LoadCode();
        if (code_ == 0) {
            g_app.block = Block();
            code_ = client_.Start();
        }
    }
    ~StopClient() {
        client_.Stop();
        g_app.block = nullptr;
    }

    bool Ok() const { return code_ == 0; }
    SCLClientParameters *Block() { return client_.Object()->psSCLClientParameters; }
    i16 Stop(i16 *value) { return KalvorStop(client_.Object(), value); }
    i16 ChangeMode(u16 port, u32 mode) {
        PointAddress a = Address(port);
        i16 value = 0;
        return KalvorClientChangeState(client_.Object(), &a, mode, &value);
    }
    // Data transfer has started (the STARTDT con was taken in).
    bool WaitLinkUp(u16 port) {
        PointAddress a = Address(port);
        const auto guard = std::chrono::steady_clock::now() + 5s;
        do {
            u32 status = 0;
            i16 value = 0;
            if (KalvorClientStatus(client_.Object(), &a, &status, &value) == 0 && status == 1) return true;
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < guard);
        return false;
    }

private:
    static PointAddress Address(u16 port) {
        PointAddress a{};
        a.u16PortNumber = port;
        a.u16CommonAddress = kCa;
        std::strcpy(a.ai8IPAddress, "127.0.0.1");
        return a;
    }

    linktest::Client client_;
    i16 code_ = 0;
};

// M_ME_NC_1, kObjectsPerAsdu objects, spontaneous.
Bytes FloatAsdu(u32 firstIoa) {
    Bytes a = {M_ME_NC_1, static_cast<u8>(kObjectsPerAsdu), 3, 0, static_cast<u8>(kCa), 0};
    for (u32 i = 0; i < kObjectsPerAsdu; ++i) {
        const u32 ioa = firstIoa + i;
        float f = static_cast<float>(i);
        u8 octets[4];
        std::memcpy(octets, &f, 4);
        a.insert(a.end(), {static_cast<u8>(ioa), static_cast<u8>(ioa >> 8), static_cast<u8>(ioa >> 16)});
        a.insert(a.end(), octets, octets + 4);
        a.push_back(0);
    }
    return a;
}

// The order in which a plain store of the stop request loses the link
// task's own "stopped": the stopper reads the word while the task still
// runs (held in its report of the lost link), and the task ends before the
// stopper writes its request (the stopper is held until it has).
class LinkTaskEndsWhileTheStopperLooks {
public:
    explicit LinkTaskEndsWhileTheStopperLooks(SCLClientParameters *b) {
        g_app.holdLinkDown = true;
        tgt::SetTaskStopHook([b, this](const u32 *handle) {
            if (handle != &b->psLinkTaskOperParam[0] || g_app.stopperLooked.load()) return;
            const bool running = Word(b->pu32LinkTaskState[0]).load() == TASK_RUNNING;
            g_app.stopperLooked = true;
            const auto guard = std::chrono::steady_clock::now() + 10s;
            while (Word(b->pu32LinkTaskState[0]).load() != TASK_STOPPED && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(1ms);
            ordered_ = running && Word(b->pu32LinkTaskState[0]).load() == TASK_STOPPED;
        });
    }
    ~LinkTaskEndsWhileTheStopperLooks() {
        tgt::SetTaskStopHook(nullptr);
        g_app.holdLinkDown = false;
    }
    // The stopper found the task running and let it end before its request.
    bool Ordered() const { return ordered_.load() && g_app.linkDownHeld.load(); }

private:
    std::atomic<bool> ordered_{false};
};

// An outstation that never confirms STOPDT, and a client in data transfer
// with it that has just sent its STOPDT act.
struct UnconfirmedStopDt {
    ktest::Iec104Peer peer{Options()};
    std::unique_ptr<StopClient> client;

    static ktest::PeerOptions Options() {
        ktest::PeerOptions options;
        options.auto_stopdt = false;
        return options;
    }
    void Begin() {
        ASSERT_TRUE(peer.Listen());
        client = std::make_unique<StopClient>(peer.Port());
        ASSERT_TRUE(client->Ok());
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(client->WaitLinkUp(peer.Port()));
        ASSERT_EQ(client->ChangeMode(peer.Port(), TEST_MODE), 0);
        ASSERT_TRUE(peer.ExpectU(ktest::STOPDT_ACT, 5s));
    }
};

// Our STOPDT act is never confirmed, so the link is still up when the stop
// shuts the connection: the link task reports it lost on its way out and
// ends on its own while the stopper asks it to end. The stopper must still
// see it ended, join it and succeed.
TEST(ClientStop, UnconfirmedStopDtAndALinkTaskEndingOnItsOwn) {
    UnconfirmedStopDt setup;
    ASSERT_NO_FATAL_FAILURE(setup.Begin());
    ktest::Iec104Peer &peer = setup.peer;
    StopClient &client = *setup.client;

    SCLClientParameters *b = client.Block();
    LinkTaskEndsWhileTheStopperLooks order(b);
    i16 value = 0;
    EXPECT_EQ(client.Stop(&value), 0) << value;
    EXPECT_TRUE(order.Ordered()) << "the seam made the link task end between the stopper's look and its request";
    EXPECT_EQ(b->psLinkTaskOperParam[0], 0u) << "the link task's handle was released (its thread joined)";
    EXPECT_EQ(b->psClientDataLink, nullptr) << "the link records were released";
    EXPECT_TRUE(peer.WaitClosed(5s));
}

// The same outstation, stopped without the seam: nothing waits for the con.
TEST(ClientStop, OutstationThatNeverConfirmsStopDtDoesNotHoldTheStop) {
    UnconfirmedStopDt setup;
    ASSERT_NO_FATAL_FAILURE(setup.Begin());
    ktest::Iec104Peer &peer = setup.peer;
    StopClient &client = *setup.client;
    // The outstation goes on sending as if it had not seen the act.
    for (u32 i = 0; i < 20; ++i) ASSERT_TRUE(peer.SendI(FloatAsdu(1 + i * kObjectsPerAsdu)));
    i16 value = 0;
    EXPECT_EQ(client.Stop(&value), 0) << value;
    EXPECT_EQ(client.Block()->psLinkTaskOperParam[0], 0u);
    EXPECT_TRUE(peer.WaitClosed(5s));
}

// The stop's wake-up lands while the update task is between its look at the
// stop request and its wait for entries: the seam holds the task there until
// the stopper has asked it to stop and woken it. The task's idle wait is ten
// minutes here, past the stopper's own bound, so a task that missed the
// wake-up would make the stop fail.
TEST(ClientStop, AWakeUpBeforeTheUpdateTasksWaitEndsTheWait) {
    struct Seams {
        std::atomic<bool> held{false}, asked{false};
        Seams() {
            ClientSetUpdateIdleBoundForTest(10 * 60 * 1000);
            ClientSetUpdateStepHookForTest([this](SCLClientParameters *, ClientUpdateStep step) {
                if (step == ClientUpdateStep::kStopAsked) {
                    asked = true;
                    return;
                }
                if (held.exchange(true)) return;
                const auto guard = std::chrono::steady_clock::now() + 60s;
                while (!asked && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            });
        }
        ~Seams() {
            ClientSetUpdateStepHookForTest(nullptr);
            ClientSetUpdateIdleBoundForTest(0);
        }
    } seams;
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    StopClient client(peer.Port());
    ASSERT_TRUE(client.Ok());
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (!seams.held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(seams.held) << "the update task came to its wait";
    i16 value = 0;
    EXPECT_EQ(client.Stop(&value), 0) << value;
    EXPECT_TRUE(seams.asked);
    EXPECT_EQ(client.Block()->sClientDataBaseUpdateCallbackTaskOperParam, 0u) << "the update task was joined";
}

// A hostile outstation floods I frames while the update callback sleeps, so
// the update queue is full and the link task waits for room. One callback
// is held until the stop has returned (it does not wait for it): from the
// stop on the application gets nothing more (the rest of the queue waits
// for the next start), so the stop never waits for it to work off a
// backlog.
TEST(ClientStop, FloodIntoASleepingCallbackEndsAtTheStop) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    StopClient client(peer.Port());
    ASSERT_TRUE(client.Ok());
    g_app.sleepUs = 200;
    // Well into the flood: the ring is full by then.
    g_app.holdAt = 3 * kObjectsPerAsdu * 10 + 7;
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));

    std::atomic<bool> done{false};
    std::atomic<u64> sent{0};
    std::thread flood([&] {
        const Bytes asdu = FloatAsdu(1);
        while (!done && sent < 100000 && peer.SendI(asdu)) ++sent;
    });
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (!g_app.held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(g_app.held) << "the flood reached the callback";

    i16 value = 0;
    const i16 code = client.Stop(&value);
    g_app.stopReturned = true;
    done = true;
    flood.join();
    EXPECT_EQ(code, 0) << value;
    EXPECT_EQ(g_app.afterStop.load(), 0u) << "no update reaches the application once the stop has begun";
    EXPECT_EQ(client.Block()->psLinkTaskOperParam[0], 0u);
    EXPECT_GT(sent.load(), 0u);
    const auto back = std::chrono::steady_clock::now() + 30s;
    while (!g_app.heldReturned && std::chrono::steady_clock::now() < back) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(g_app.heldReturned);
}

// Runs a call that waits by the tick count on a thread of its own, moving
// the tick on a second at a time (up to 600 s) until it returns: a wait
// of 20 s passes in moments. Its code; its value in *value.
i16 CallWhileTheTickRuns(const std::function<i16(i16 *)> &call, i16 *value) {
    std::atomic<bool> done{false};
    i16 code = 0;
    std::thread caller([&] {
        code = call(value);
        done = true;
    });
    for (int i = 0; i < 600 && !done; ++i) {
        tgt::AdvanceTickCount(1000);
        std::this_thread::sleep_for(5ms);
    }
    caller.join();
    return code;
}

// The link's loss, reported on its link task, is held in the status
// callback past the bound a stop waits for that task (the tick count is
// moved on meanwhile): the stop, free or reload fails with its own code
// and the object's state as the reason, and the object goes on running.
// Once the callback has returned the same call succeeds.
TEST(ClientStop, AStatusCallbackHeldPastTheWaitFailsTheCallWithItsOwnCode) {
    struct Row {
        const char *name;
        std::function<i16(linktest::Client &, i16 *)> call;
        i16 code;
    };
    const Row rows[] = {
        {"stop", [](linktest::Client &c, i16 *v) { return c.Stop(v); }, APP_ERROR_STOP_FAILED},
        {"free", [](linktest::Client &c, i16 *v) { return c.Free(v); }, APP_ERROR_FREE_FAILED},
        {"reload", [](linktest::Client &c, i16 *v) { return c.Reload(v); }, APP_ERROR_LOADCONFIG_FAILED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct TickOffset {
            ~TickOffset() { tgt::ResetTickOffset(); }
        } offset;
        ktest::Iec104Peer peer;
        ASSERT_TRUE(peer.Listen());
        linktest::Client client(peer.Port(), StopSettings(), 36);
        std::atomic<bool> held{false}, release{false};
        client.Rec().onStatus = [&](u32 status) {
            if (status != 0 || release) return;
            held = true;
            const auto guard = std::chrono::steady_clock::now() + 30s;
            while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        };
        ASSERT_EQ(client.LoadCode(), 0);
        ASSERT_EQ(client.Start(), 0);
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        ASSERT_TRUE(client.Rec().WaitFor([](linktest::Recorder &r) { return !r.status.empty(); }));
        peer.Close();
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(held) << "the link task reports the loss";

        i16 value = 0;
        const i16 code = CallWhileTheTickRuns([&](i16 *v) { return row.call(client, v); }, &value);
        release = true;
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
        u32 state = 0;
        i16 ignored = 0;
        EXPECT_EQ(GetKalvorObjectStatus(client.Object(), &state, &ignored), 0);
        EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_RUNNING));
        EXPECT_EQ(row.call(client, &value), 0) << value;
    }
}

// The status callback is held in its report of the link coming up, in data
// transfer with the socket connected: the stop shuts the socket and gives
// up waiting. Until a later stop succeeds the connection reads down, as
// its link is: its status, every request and the file calls (file transfer
// on) find it not connected, and send nothing. The held task reports the
// link down once its callback returns, after the report it held, and the
// later stop reports nothing more. The file calls answer so whether file
// transfer is on or off.
TEST(ClientStop, AfterAStopThatGaveUpTheConnectionReadsDownEverywhere) {
    for (const linktest::OwnClose &row : linktest::kOwnCloses) {
        for (const bool fileTransfer : {true, false}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(fileTransfer ? "file transfer on" : "file transfer off");
            struct TickOffset {
                ~TickOffset() { tgt::ResetTickOffset(); }
            } offset;
            ktest::Iec104Peer peer;
            ASSERT_TRUE(peer.Listen());
            linktest::Settings settings = StopSettings();
            settings.fileTransfer = fileTransfer;
            linktest::Client client(peer.Port(), settings, 38);
            std::atomic<bool> held{false}, release{false};
            client.Rec().onStatus = [&](u32 status) {
                if (status == 0 || release) return;
                held = true;
                const auto guard = std::chrono::steady_clock::now() + 30s;
                while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            };
            ASSERT_EQ(client.LoadCode(), 0);
            ASSERT_EQ(client.Start(), 0);
            ASSERT_TRUE(peer.Accept(5s));
            ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
            peer.SendU(ktest::STARTDT_CON);
            const auto guard = std::chrono::steady_clock::now() + 10s;
            while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(held) << "the link task reports the link up";

            i16 value = 0;
            const i16 code = CallWhileTheTickRuns([&](i16 *v) { return row.close(client, v); }, &value);
            ASSERT_NE(code, 0) << "the stop gave up";
            PointAddress pa{};
            pa.u16PortNumber = peer.Port();
            pa.u16CommonAddress = 1;
            std::strcpy(pa.ai8IPAddress, "127.0.0.1");
            pa.u32TypeId = C_IC_NA_1;
            PointValue pv{};
            pv.sTime.u8Day = 1;
            pv.sTime.u8Month = 1;
            pv.sTime.u16Year = 2024;
            WriteParams wp{};
            wp.u32Qualifier = INROGEN;
            struct Call {
                const char *name;
                std::function<i16(i16 *)> call;
                i16 code;
            };
            u32 status = 7;
            const Call calls[] = {
                {"status", [&](i16 *v) { return KalvorClientStatus(client.Object(), &pa, &status, v); },
                 APP_ERROR_CLIENTSTATUS_FAILED},
                {"write", [&](i16 *v) { return KalvorWrite(client.Object(), 0, &pa, &pv, &wp, v); },
                 APP_ERROR_WRITE_FAILED},
                {"get file", [&](i16 *v) { return KalvorGetFile(client.Object(), &pa, 1, v); },
                 APP_ERROR_FILE_TRANSFER_FAILED},
                {"list directory", [&](i16 *v) { return KalvorListDirectory(client.Object(), &pa, v); },
                 APP_ERROR_LIST_DIRECTORY_FAILED},
            };
            for (const Call &call : calls) {
                SCOPED_TRACE(call.name);
                i16 callValue = 0;
                EXPECT_EQ(call.call(&callValue), call.code);
                EXPECT_EQ(callValue, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
            }
            EXPECT_EQ(status, 0u);
            release = true;
            EXPECT_EQ(row.close(client, &value), 0) << value;
            EXPECT_EQ(client.Rec().Status(), (std::vector<u32>{1, 0})) << "up, then down once";
        }
    }
}

// The stop reports the connection's loss itself (its link task was held
// until the stop asked it to end, so it reported nothing) and the status
// callback answers that report with a failure: the stop has still done
// all it does, and succeeds.
TEST(ClientStop, AStatusCallbackThatFailsTheStopsReportDoesNotFailTheStop) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    linktest::Client client(peer.Port(), StopSettings(), 37);
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(client.Rec().WaitFor([](linktest::Recorder &r) { return !r.status.empty(); }));
    SCLClientParameters *b = client.Object()->psSCLClientParameters;
    struct Hold {
        std::atomic<bool> on{false}, held{false};
        explicit Hold(SCLClientParameters *b) {
            ClientSetLinkStepHookForTest([this, b](u16 c, u32 state) {
                if (!on || state != LINK_RECEIVE_WAIT) return;
                held = true;
                const auto guard = std::chrono::steady_clock::now() + 30s;
                while (Word(b->pu32LinkTaskState[c]).load() != TASK_STOP_REQUESTED &&
                       std::chrono::steady_clock::now() < guard)
                    std::this_thread::sleep_for(1ms);
            });
        }
        ~Hold() { ClientSetLinkStepHookForTest(nullptr); }
    } hold(b);
    hold.on = true;
    // A frame makes the link task step again, into the hold.
    ASSERT_TRUE(peer.SendU(ktest::TESTFR_ACT));
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (!hold.held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(hold.held);

    client.Rec().statusResult = -1;
    i16 value = 0;
    EXPECT_EQ(client.Stop(&value), 0) << value;
    u32 state = 0;
    EXPECT_EQ(GetKalvorObjectStatus(client.Object(), &state, &value), 0);
    EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_STOPPED));
    EXPECT_EQ(client.Rec().Status(), (std::vector<u32>{1, 0})) << "the loss was reported, by the stop";
}

}  // namespace
