// A close the client makes itself acknowledges first every I frame it
// accepted, so that an outstation which sends its unacknowledged frames
// again on the next connection never delivers one twice. The frames here are
// fewer than w and well within t2: nothing else would acknowledge them
// before the close. A frame the client refuses stays unacknowledged, and so
// does one a stop no longer takes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/config/engine_block.h"
#include "client/link/link.h"
#include "client/link/transport.h"
#include "kalvor/kalvor_api.h"
#include "link_client.h"
#include "platform/core/seams.h"
#include "support/iec104_peer.h"

namespace {

using namespace std::chrono_literals;
using ktest::Bytes;

constexpr u16 kId = 21;

// M_SP_NA_1 at IOA ioa, spontaneous, common address 1.
Bytes SinglePoint(u8 ioa) { return {M_SP_NA_1, 1, 3, 0, 1, 0, ioa, 0, 0, 1}; }

linktest::Settings CloseSettings() {
    linktest::Settings s;
    s.t1 = 30;
    s.t2 = 20;
    s.t3 = 60;
    s.debug = DEBUG_OPTION_ERROR;
    return s;
}

// A client in data transfer with the peer.
struct Linked {
    explicit Linked(const ktest::PeerOptions &options = {}) : peer(options) {}
    ktest::Iec104Peer peer;
    std::unique_ptr<linktest::Client> client;
    ktest::PeerConnection *conn = nullptr;

    void Up(const linktest::Settings &s = CloseSettings()) {
        ASSERT_TRUE(peer.Listen());
        client = std::make_unique<linktest::Client>(peer.Port(), s, kId);
        ASSERT_EQ(client->LoadCode(), 0) << client->LoadValue();
        ASSERT_EQ(client->Start(), 0);
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        conn = &peer.Conn();
        ASSERT_TRUE(client->Rec().WaitFor([](linktest::Recorder &r) { return !r.status.empty(); }));
        // The start-up requests (clock synchronisation, station and counter
        // interrogation) have gone, with N(R) 0: none comes after the
        // frames below to acknowledge them.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn->ExpectI(5s));
    }
    // Sends count I frames and makes sure the client has taken them in (a
    // test frame after them is answered only once they are handled); the
    // N(R) that acknowledges them all.
    u16 SendAccepted(u8 count) {
        for (u8 i = 0; i < count; ++i) EXPECT_TRUE(conn->SendI(SinglePoint(static_cast<u8>(10 + i))));
        EXPECT_TRUE(conn->SendU(ktest::TESTFR_ACT));
        EXPECT_TRUE(conn->ExpectU(ktest::TESTFR_CON, 5s));
        return conn->SendSequence();
    }
};

TEST(ClientCloseAcknowledges, StopFreeAndReloadAcknowledgeWhatWasAccepted) {
    for (const linktest::OwnClose &row : linktest::kOwnCloses) {
        SCOPED_TRACE(row.name);
        Linked l;
        ASSERT_NO_FATAL_FAILURE(l.Up());
        const u16 accepted = l.SendAccepted(3);
        ASSERT_EQ(l.conn->LastAckReceived(), 0) << "nothing acknowledged them before the close";
        i16 value = 0;
        ASSERT_EQ(row.close(*l.client, &value), 0) << value;
        ASSERT_TRUE(l.conn->WaitClosed(5s));
        EXPECT_EQ(l.conn->LastAckReceived(), accepted) << "N(R) on the wire before the close";
        EXPECT_EQ(l.conn->Counters().ack_errors, 0u);
    }
}

// The close's S frame meets a full buffer, a signal or a system short of
// memory or buffers for a moment: it is waited out, not taken for a lost
// connection, or the outstation would send the frames again.
std::atomic<int> gSendFailures{0};
std::atomic<int> gSendErrno{0};
int FailingSends(tgt::SocketCall call) {
    if (call != tgt::SocketCall::kSend) return 0;
    return gSendFailures.fetch_sub(1) > 0 ? gSendErrno.load() : 0;
}

TEST(ClientCloseAcknowledges, ACloseWaitsOutTransientSendErrors) {
    struct Unhook {
        ~Unhook() { tgt::SetSocketCallFailureHook(nullptr); }
    } unhook;
    for (const int err : {EAGAIN, ENOMEM, ENOBUFS, EINTR}) {
        for (const linktest::OwnClose &row : linktest::kOwnCloses) {
            SCOPED_TRACE(std::string(row.name) + ", errno " + std::to_string(err));
            Linked l;
            ASSERT_NO_FATAL_FAILURE(l.Up());
            const u16 accepted = l.SendAccepted(3);
            gSendErrno = err;
            gSendFailures = 3;
            tgt::SetSocketCallFailureHook(&FailingSends);
            i16 value = 0;
            ASSERT_EQ(row.close(*l.client, &value), 0) << value;
            tgt::SetSocketCallFailureHook(nullptr);
            ASSERT_TRUE(l.conn->WaitClosed(5s));
            EXPECT_LE(gSendFailures.load(), 0) << "the close sent";
            EXPECT_EQ(l.conn->LastAckReceived(), accepted) << "N(R) on the wire before the close";
        }
    }
}

// The client ends the link itself on a frame it refuses: what it accepted
// before is acknowledged, the refused frame is not.
TEST(ClientCloseAcknowledges, ALinkEndedOnARefusedFrameAcknowledgesOnlyWhatCameBefore) {
    struct Row {
        const char *name;
        std::function<bool(ktest::PeerConnection &)> refused;
    };
    const Row rows[] = {
        {"I frame out of sequence",
         [](ktest::PeerConnection &c) { return c.SendIWith(SinglePoint(40), c.SendSequence() + 5, 0); }},
        {"STARTDT act, which only an outstation takes", [](ktest::PeerConnection &c) { return c.SendU(ktest::STARTDT_ACT); }},
        {"APCI length 3", [](ktest::PeerConnection &c) { return c.SendRaw({0x68, 0x03, 0x01, 0x00, 0x00}); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Linked l;
        ASSERT_NO_FATAL_FAILURE(l.Up());
        const u16 accepted = l.SendAccepted(3);
        ASSERT_TRUE(row.refused(*l.conn));
        ASSERT_TRUE(l.conn->WaitClosed(5s)) << "the client ends the link";
        EXPECT_EQ(l.conn->LastAckReceived(), accepted);
        EXPECT_EQ(l.conn->Counters().ack_errors, 0u);
    }
}

// Our I frame unacknowledged past t1 ends the link: the frames the
// outstation sent meanwhile, still within t2, are acknowledged before the
// close. The tick count is moved on so that t1 runs out while t2 has not.
TEST(ClientCloseAcknowledges, ALinkEndedAtT1AcknowledgesWhatWasAccepted) {
    struct TickOffset {
        ~TickOffset() { tgt::ResetTickOffset(); }
    } offset;
    ktest::PeerOptions options;
    options.ack_after_w = 0;
    options.ack_in_i = false;  // the client's start-up requests stay unacknowledged
    Linked l(options);
    linktest::Settings s = CloseSettings();
    s.t1 = 10;
    s.t2 = 8;
    ASSERT_NO_FATAL_FAILURE(l.Up(s));  // its start-up requests open t1
    tgt::AdvanceTickCount(7000);
    const u16 accepted = l.SendAccepted(3);
    tgt::AdvanceTickCount(4000);
    ASSERT_TRUE(l.conn->SendU(ktest::TESTFR_ACT));  // wakes the link task
    ASSERT_TRUE(l.conn->WaitClosed(10s)) << "t1 ends the link";
    EXPECT_EQ(l.conn->LastAckReceived(), accepted);
}

// The addresses of the values the update callback was given.
struct Delivered {
    std::mutex mutex;
    std::vector<u32> ioas;

    static Delivered &Of() {
        static Delivered d;
        return d;
    }
    static i16 OnUpdate(u16, PointAddress *a, PointValue *, UpdateInfo *, i16 *) {
        Delivered &d = Of();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.ioas.push_back(a->u32IOA);
        return 0;
    }
    bool Has(u32 ioa) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(ioas.begin(), ioas.end(), ioa) != ioas.end();
    }
};

// A frame the link task has read but not yet handled when the stop
// acknowledges and shuts the connection: it is not taken, so it is neither
// delivered nor acknowledged (the outstation sends it again), never
// delivered without its acknowledgement.
TEST(ClientCloseAcknowledges, AFrameHandledAfterTheStopsAcknowledgementIsNotTaken) {
    Delivered &delivered = Delivered::Of();
    {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        delivered.ioas.clear();
    }
    linktest::Settings s = CloseSettings();
    s.update = &Delivered::OnUpdate;
    Linked l;
    ASSERT_NO_FATAL_FAILURE(l.Up(s));
    const u16 accepted = l.SendAccepted(2);

    // The link task is held with the next frame read, before it handles it,
    // until the stop has closed the connection.
    std::atomic<bool> armed{false}, held{false}, release{false};
    ClientSetLinkStepHookForTest([&](u16, u32 state) {
        if (!armed || state != LINK_READ_APDU || held.exchange(true)) return;
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    });
    struct Unhook {
        ~Unhook() { ClientSetLinkStepHookForTest(nullptr); }
    } unhook;
    armed = true;
    ASSERT_TRUE(l.conn->SendI(SinglePoint(40)));
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held);

    i16 code = 0, value = 0;
    std::thread stop([&] { code = l.client->Stop(&value); });
    const bool closed = l.conn->WaitClosed(10s);
    release = true;
    stop.join();
    ASSERT_TRUE(closed);
    ASSERT_EQ(code, 0) << value;
    EXPECT_EQ(l.conn->LastAckReceived(), accepted);

    // What the stop left queued goes to the callback at the next start,
    // before what the next connection brings.
    ASSERT_EQ(l.client->Start(), 0);
    ASSERT_TRUE(l.peer.Accept(5s));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    ASSERT_TRUE(l.peer.SendI(SinglePoint(50)));
    const auto next = std::chrono::steady_clock::now() + 10s;
    while (!delivered.Has(50) && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(delivered.Has(50));
    EXPECT_TRUE(delivered.Has(11));
    EXPECT_FALSE(delivered.Has(40)) << "the frame the stop did not acknowledge was delivered";
}

// The counters an update callback was given, in order (loss marks left out).
struct Counted {
    std::mutex mutex;
    std::vector<u32> values;

    static Counted &Of() {
        static Counted c;
        return c;
    }
    static i16 OnUpdate(u16, PointAddress *, PointValue *v, UpdateInfo *, i16 *) {
        u32 counter = 0;
        if (v->u16Quality & IEC_INVALID_FLAG) return 0;
        if (v->pvValue && v->u32DataSize == sizeof counter) std::memcpy(&counter, v->pvValue, sizeof counter);
        Counted &c = Of();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.values.push_back(counter);
        return 0;
    }
    std::vector<u32> Values() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

// One integrated total numbered n.
Bytes Counter(u32 n) {
    ktest::AsduBuilder a(ktest::tid::M_IT_NA_1, ktest::cot::SPONT, 1);
    a.Ioa(1).Bcr(static_cast<int32_t>(n), 0);
    return a.Build();
}

// An outstation floods numbered values and, on each new connection, sends
// again everything not acknowledged on the last one; the client is stopped
// and started at many moments of the flood. The application gets every
// value once, in order: exactly those the outstation saw acknowledged.
TEST(ClientCloseAcknowledges, StopsInAFloodDeliverExactlyWhatWasAcknowledged) {
    Counted &counted = Counted::Of();
    {
        std::lock_guard<std::mutex> lock(counted.mutex);
        counted.values.clear();
    }
    ktest::PeerOptions options;
    options.ack_after_w = 0;
    Linked l(options);
    linktest::Settings s = CloseSettings();
    s.update = &Counted::OnUpdate;
    ASSERT_NO_FATAL_FAILURE(l.Up(s));
    std::mt19937 pause(62);
    u32 acknowledged = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle > 0) {
            ASSERT_EQ(l.client->Start(), 0);
            ASSERT_TRUE(l.peer.Accept(5s));
            ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
            l.conn = &l.peer.Conn();
        }
        ktest::PeerConnection &conn = *l.conn;
        const u32 from = acknowledged;
        std::atomic<bool> stopped{false};
        std::thread flood([&conn, &stopped, from, floodPause = std::minstd_rand(pause())]() mutable {
            for (u32 i = 1; i <= 2000 && !stopped && conn.SendI(Counter(from + i)); ++i)
                if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(floodPause() % 300));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(pause() % 40));
        i16 value = 0;
        EXPECT_EQ(l.client->Stop(&value), 0) << value;
        EXPECT_TRUE(conn.WaitClosed(5s));
        stopped = true;
        flood.join();
        acknowledged = from + conn.LastAckReceived();  // numbered from 0 on each connection
    }
    // Whatever the last stop left queued goes first at the next start.
    ASSERT_EQ(l.client->Start(), 0);
    ASSERT_TRUE(l.peer.Accept(5s));
    ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 5s));
    constexpr u32 kLast = 0xFFFFFF;
    ASSERT_TRUE(l.peer.SendI(Counter(kLast)));
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while ((counted.Values().empty() || counted.Values().back() != kLast) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(1ms);
    std::vector<u32> delivered = counted.Values();
    ASSERT_FALSE(delivered.empty());
    ASSERT_EQ(delivered.back(), kLast);
    delivered.pop_back();
    std::vector<u32> expected(acknowledged);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(delivered.size(), expected.size());
    EXPECT_TRUE(delivered == expected) << "every acknowledged value once, in order, and nothing else";
}

// An outstation slow to read: the client's S frames still wait in its
// socket when it closes the connection itself, and the outstation goes on
// sending. The close lingers until the outstation's TCP holds them,
// reading and dropping what comes meanwhile (which would otherwise reset
// the connection and drop them): the outstation sees every frame the
// client accepted acknowledged. Its window is small and it reads nothing
// until the close has begun and its TCP has had frames of its own sent
// after that taken (or answered with a reset); the linger's bound is
// raised here, so how soon it reads again does not matter.
TEST(ClientCloseAcknowledges, AcknowledgementsQueuedForASlowOutstationReachIt) {
    // Stops, frees or reloads the client; null: the client ends the link
    // itself, on a frame it refuses.
    std::vector<linktest::OwnClose> rows(std::begin(linktest::kOwnCloses), std::end(linktest::kOwnCloses));
    rows.push_back({"a frame refused", nullptr});
    struct Seams {
        ~Seams() {
            ClientSetOwnCloseLingerBoundForTest(0);
            ClientSetLinkStepHookForTest(nullptr);
            tgt::SetTaskStopHook(nullptr);
        }
    } seams;
    Counted &counted = Counted::Of();
    for (const linktest::OwnClose &row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(counted.mutex);
            counted.values.clear();
        }
        ktest::PeerOptions options;
        options.receive_window = 2048;
        Linked l(options);
        linktest::Settings s = CloseSettings();
        s.update = &Counted::OnUpdate;
        ASSERT_NO_FATAL_FAILURE(l.Up(s));
        ktest::PeerConnection &conn = *l.conn;
        ktest::PeerOptions slow = conn.Options();
        slow.reading = false;
        conn.SetOptions(slow);
        // Long enough for the outstation's pause: the close waits for it.
        ClientSetOwnCloseLingerBoundForTest(30000);

        // Their S frames are many windows' worth; not a multiple of w: the
        // close owes the last few itself.
        constexpr u32 kFrames = 24004;
        for (u32 i = 1; i <= kFrames; ++i) ASSERT_TRUE(conn.SendI(Counter(i)));
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (counted.Values().size() < kFrames && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(counted.Values().size(), kFrames) << "every frame accepted before the close";

        std::atomic<bool> begun{false};
        // Compared, never read: a free releases the block.
        const u32 *linkTask = &l.client->Object()->psSCLClientParameters->psLinkTaskOperParam[0];
        tgt::SetTaskStopHook([&begun, linkTask](const u32 *handle) {
            if (handle == linkTask) begun = true;
        });
        ClientSetLinkStepHookForTest([&begun](u16, u32 state) {
            if (state == LINK_RECONNECT) begun = true;
        });
        i16 code = 0, value = 0;
        std::thread close;
        bool refusedSent = true;
        if (row.close) {
            close = std::thread([&] { code = row.close(*l.client, &value); });
        } else {
            refusedSent = conn.SendIWith(SinglePoint(40), static_cast<u16>(conn.SendSequence() + 5), 0);
        }
        const auto closing = std::chrono::steady_clock::now() + 10s;
        while (refusedSent && !begun && std::chrono::steady_clock::now() < closing)
            std::this_thread::sleep_for(1ms);
        // A reset in answer drops the client's S frames still queued.
        for (int i = 0; i < 3; ++i) {
            conn.SendU(ktest::TESTFR_ACT);
            std::this_thread::sleep_for(1ms);
        }
        const bool taken = conn.WaitSentTaken(10s);
        slow.reading = true;
        slow.read_pause = 3ms;
        conn.SetOptions(slow);
        const bool closed = conn.WaitClosed(20s);
        // As an outstation does once it has read the client's FIN.
        conn.Close();
        if (close.joinable()) close.join();
        // The client a reload started dials again, and nobody here takes
        // that connection or closes it: its close at the end of the row
        // lingers the usual bound, within the time a free waits for it.
        ClientSetOwnCloseLingerBoundForTest(0);
        tgt::SetTaskStopHook(nullptr);
        ClientSetLinkStepHookForTest(nullptr);
        ASSERT_TRUE(refusedSent);
        ASSERT_TRUE(begun);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(closed);
        EXPECT_EQ(code, 0) << value;
        EXPECT_EQ(conn.LastAckReceived(), kFrames) << "N(R) the outstation received";
        EXPECT_EQ(conn.Counters().ack_errors, 0u);
    }
}

// An outstation whose TCP has taken the client's S frames but which has not
// read them yet, and sends on: the client, closing, does not reset the
// connection before the outstation has read its FIN (an outstation that
// closes on a failed send without reading would lose the S frames and send
// those frames again), and closes once the outstation has.
TEST(ClientCloseAcknowledges, AnOutstationThatSendsOnIsNotResetBeforeItHasReadTheClose) {
    struct Seam {
        ~Seam() { ClientSetOwnCloseLingerBoundForTest(0); }
    } seam;
    Counted &counted = Counted::Of();
    for (const linktest::OwnClose &row : linktest::kOwnCloses) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(counted.mutex);
            counted.values.clear();
        }
        Linked l;
        linktest::Settings s = CloseSettings();
        s.update = &Counted::OnUpdate;
        ASSERT_NO_FATAL_FAILURE(l.Up(s));
        ktest::PeerConnection &conn = *l.conn;
        constexpr u32 kFrames = 1003;  // not a multiple of w: the close owes the last few
        for (u32 i = 1; i <= kFrames; ++i) ASSERT_TRUE(conn.SendI(Counter(i)));
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (counted.Values().size() < kFrames && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(counted.Values().size(), kFrames) << "every frame accepted before the close";
        ktest::PeerOptions paused = conn.Options();
        paused.reading = false;
        conn.SetOptions(paused);

        // Long enough for the outstation's pause: the close waits for it.
        ClientSetOwnCloseLingerBoundForTest(30000);
        i16 code = 0, value = 0;
        std::thread close([&] { code = row.close(*l.client, &value); });
        for (int i = 0; i < 40; ++i) {
            conn.SendU(ktest::TESTFR_ACT);
            std::this_thread::sleep_for(5ms);
        }
        const bool taken = conn.WaitSentTaken(10s);
        const bool reset = conn.ResetSeen();
        paused.reading = true;
        conn.SetOptions(paused);
        const bool closed = conn.WaitClosed(20s);
        conn.Close();
        close.join();
        ClientSetOwnCloseLingerBoundForTest(0);
        EXPECT_TRUE(taken);
        EXPECT_FALSE(reset) << "reset before the outstation read the S frames";
        EXPECT_TRUE(closed);
        EXPECT_EQ(code, 0) << value;
        EXPECT_EQ(conn.LastAckReceived(), kFrames) << "N(R) the outstation received";
    }
}

// A stop that comes after the connect and before the link's first step
// (its STARTDT act) finds nothing owed on that connection: no S frame
// goes, with numbers of its own or with those of the connection before,
// whose accepted frames were never acknowledged.
TEST(ClientCloseAcknowledges, AStopBeforeAConnectionsFirstStepSendsNoSFrame) {
    struct Row {
        const char *name;
        bool connectionBefore;
    };
    const Row rows[] = {{"the first connection", false}, {"a connection after one the outstation reset", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> armed{false}, held{false}, release{false};
        ClientSetLinkStepHookForTest([&](u16, u32 state) {
            if (!armed || state != LINK_INIT || held.exchange(true)) return;
            const auto guard = std::chrono::steady_clock::now() + 30s;
            while (!release && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        });
        struct Unhook {
            ~Unhook() { ClientSetLinkStepHookForTest(nullptr); }
        } unhook;
        Linked l;
        if (row.connectionBefore) {
            ASSERT_NO_FATAL_FAILURE(l.Up());
            l.SendAccepted(3);
            armed = true;
            l.conn->Reset();
        } else {
            armed = true;
            ASSERT_TRUE(l.peer.Listen());
            l.client = std::make_unique<linktest::Client>(l.peer.Port(), CloseSettings(), kId);
            ASSERT_EQ(l.client->LoadCode(), 0);
            ASSERT_EQ(l.client->Start(), 0);
        }
        ASSERT_TRUE(l.peer.Accept(5s));
        ktest::PeerConnection &conn = l.peer.Conn();
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (!held && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(held);

        i16 code = 0, value = 0;
        std::thread stop([&] { code = l.client->Stop(&value); });
        const bool closed = conn.WaitClosed(10s);
        release = true;
        stop.join();
        ASSERT_TRUE(closed);
        EXPECT_EQ(code, 0) << value;
        for (auto a = conn.ReadApdu(0ms); a; a = conn.ReadApdu(0ms)) EXPECT_FALSE(a->IsS()) << a->Describe();
    }
}

}  // namespace
