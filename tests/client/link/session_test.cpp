// The client link over real loopback TCP: start of data transfer, status
// reports, supervision with t1/t2/t3, k and w, the sequence wrap, refused
// frames, lost connections and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/link/link.h"
#include "client/link/link_access.h"
#include "link_client.h"
#include "support/capture.h"

using namespace linktest;

namespace {

const Bytes kStartDtAct = Hex("68 04 07 00 00 00");
const Bytes kTestFrAct = Hex("68 04 43 00 00 00");
// M_SP_NA_1, one object, cause 3, two-octet cause, common address 1, IOA 1.
const Bytes kSinglePoint = Hex("01 01 03 00 01 00 01 00 00 01");

SCLClientParameters *Block(Client &client) { return client.Object()->psSCLClientParameters; }

long Ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Started {
    Server server;
    Client client;
    explicit Started(const Settings &s, u16 id) : client(server.Port(), s, id) {}
    void Up() {
        ASSERT_EQ(client.LoadCode(), 0) << client.LoadValue();
        ASSERT_EQ(client.Start(), 0);
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(server.StartDataTransfer());
        ASSERT_TRUE(client.Rec().WaitFor([](Recorder &r) { return !r.status.empty(); }));
        // Every new link first sends its clock synchronisation, station and
        // counter interrogation; acknowledged here, they leave the window free.
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(server.ReadUntil([](const Bytes &a) { return (a[2] & 1) == 0; }, 2000).empty());
        server.SendS();
        SCLClientParameters *b = client.Object()->psSCLClientParameters;
        for (int i = 0; i < 2000 && clink::Link(b, 0).i16SendCredit.load() < clink::K(b, 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(LinkSession, StartDtReportsConnectedOnceAndLossOnce) {
    Started t(Settings{}, 1);
    t.Up();
    // A repeated STARTDT con changes nothing for the application.
    t.server.Send(Hex("68 04 0B 00 00 00"));
    t.server.SendI(kSinglePoint);
    EXPECT_TRUE(t.server.ReadUntil(IsS, 3000).size() == 6);  // t2 acknowledges the I-frame
    EXPECT_EQ(t.client.Rec().Status(), (std::vector<u32>{1}));
    t.server.Close();
    ASSERT_TRUE(t.client.Rec().WaitFor([](Recorder &r) { return r.status.size() >= 2; }));
    // Dialled again: a new connection starts from V(S) = V(R) = 0.
    ASSERT_TRUE(t.server.Accept());
    ASSERT_TRUE(t.server.StartDataTransfer());
    ASSERT_TRUE(t.client.Rec().WaitFor([](Recorder &r) { return r.status.size() >= 3; }));
    t.server.SendI(kSinglePoint);
    Bytes s = t.server.ReadUntil(IsS, 3000);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(NR(s), 1);
    ASSERT_EQ(t.client.Stop(), 0);
    EXPECT_EQ(t.client.Rec().Status(), (std::vector<u32>{1, 0, 1, 0}));
}

// The link goes up (STARTDT con) while another thread reports it lost (a
// command thread whose send failed, or a stop): the application must see
// "up" before "down", never the reverse, so that its last report is the
// truth. The up report is held inside the status callback while the loss is
// reported; the loss is reported after it, and the reporting thread of the
// loss does not wait for the held callback.
TEST(LinkSession, LossReportedDuringTheUpReportComesAfterIt) {
    Server server;
    Client client(server.Port(), Settings{}, 9);
    std::atomic<bool> inUp{false}, release{false};
    client.Rec().onStatus = [&](u32 status) {
        if (status != 1) return;
        inUp = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_EQ(client.LoadCode(), 0);
    ASSERT_EQ(client.Start(), 0);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.StartDataTransfer());
    for (int i = 0; i < 5000 && !inUp; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inUp);
    i16 value = 0;
    EXPECT_EQ(eClientReportLinkDown(Block(client), 0, &value), 0);
    EXPECT_TRUE(client.Rec().Status().empty()) << "no report overtook the held one";
    release = true;
    ASSERT_TRUE(client.Rec().WaitFor([](Recorder &r) { return r.status.size() >= 2; }));
    ASSERT_EQ(client.Stop(), 0);
    EXPECT_EQ(client.Rec().Status(), (std::vector<u32>{1, 0}));
}

TEST(LinkSession, TestModeSendsNoStartDtButSupervises) {
    Settings s;
    s.mode = TEST_MODE;
    s.t3 = 1;
    Started t(s, 2);
    // From before the start: the client's idle time runs from its connect,
    // which comes before the accept returns here.
    const auto since = Clock::now();
    ASSERT_EQ(t.client.Start(), 0);
    ASSERT_TRUE(t.server.Accept());
    Bytes first = t.server.Read(4000);
    EXPECT_EQ(first, kTestFrAct) << "no STARTDT act in test mode";
    EXPECT_GE(Ms(since), 900);
    t.server.Send(Hex("68 04 83 00 00 00"));
    // I-frames are dropped in test mode: nothing is acknowledged.
    t.server.SendI(kSinglePoint);
    Bytes next = t.server.Read(1500);
    EXPECT_TRUE(next.empty() || next == kTestFrAct);
    EXPECT_TRUE(t.client.Rec().Status().empty());
}

TEST(LinkSession, IdleT3SendsTestFrameAndSilenceAfterT1Redials) {
    Settings s;
    s.t3 = 1;
    s.t1 = 1;
    Started t(s, 3);
    t.Up();
    auto since = Clock::now();
    EXPECT_EQ(t.server.Read(4000), kTestFrAct);
    EXPECT_GE(Ms(since), 900);
    t.server.Send(Hex("68 04 83 00 00 00"));  // answered: the link stays
    since = Clock::now();
    EXPECT_EQ(t.server.Read(4000), kTestFrAct);
    // Not answered: after t1 the client closes and dials again.
    EXPECT_TRUE(t.server.WaitClosed(4000));
    EXPECT_GE(Ms(since), 1900);
    ASSERT_TRUE(t.client.Rec().WaitFor([](Recorder &r) { return r.status.size() == 2; }));
    EXPECT_TRUE(t.server.Accept());
}

TEST(LinkSession, AcknowledgesAfterWFramesAndSurvivesTheWrap) {
    Settings s;
    s.w = 4;
    s.t2 = 10;
    Started t(s, 4);
    t.Up();
    for (int i = 0; i < 4; ++i) t.server.SendI(kSinglePoint);
    Bytes ack = t.server.ReadUntil(IsS, 2000);
    ASSERT_EQ(ack.size(), 6u);
    EXPECT_EQ(NR(ack), 4);
    // 32768 more I-frames: V(R) runs through 32767 -> 0 and the link stays.
    u16 expected = 4;
    Bytes burst;
    for (int i = 0; i < 32768; ++i) {
        Bytes f = t.server.IFrame(kSinglePoint);
        burst.insert(burst.end(), f.begin(), f.end());
        if (burst.size() > 60000 || i == 32767) {
            t.server.Send(burst);
            burst.clear();
        }
    }
    expected = static_cast<u16>((4 + 32768) & 0x7FFF);
    Bytes last = t.server.ReadUntil([&](const Bytes &a) { return IsS(a) && NR(a) == expected; }, 20000);
    ASSERT_EQ(last.size(), 6u) << "acknowledgements stopped before the wrap";
    EXPECT_EQ(t.client.Rec().Status(), (std::vector<u32>{1}));
}

TEST(LinkSession, KWindowHoldsIFramesUntilAcknowledged) {
    Settings s;
    s.k = 3;
    s.t1 = 2;
    Started t(s, 5);
    t.Up();
    // C_IC_NA_1 station interrogation, built by hand.
    const Bytes frame = Hex("68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
    int sent = 0;
    for (int i = 0; i < 5; ++i) {
        i16 value = 0;
        if (eClientSendApdu(Block(t.client), 0, static_cast<u16>(frame.size()), frame.data(), &value) == 0) ++sent;
    }
    EXPECT_EQ(sent, 3);
    for (int i = 0; i < 3; ++i) {
        Bytes got = t.server.ReadUntil([](const Bytes &a) { return (a[2] & 1) == 0; }, 2000);
        ASSERT_EQ(got.size(), frame.size());
        EXPECT_EQ(got[2] | (got[3] << 8), (3 + i) << 1) << "N(S) of frame " << i;  // after the start-up requests
    }
    t.server.SendS();  // acknowledges all three
    i16 value = 0;
    bool accepted = false;
    for (int i = 0; i < 200 && !accepted; ++i) {
        accepted = eClientSendApdu(Block(t.client), 0, static_cast<u16>(frame.size()), frame.data(), &value) == 0;
        if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(accepted) << "the acknowledgement did not reopen the window";
    // This one is never acknowledged: t1 later the connection is closed.
    const auto since = Clock::now();
    EXPECT_TRUE(t.server.WaitClosed(5000));
    EXPECT_GE(Ms(since), 1500);
}

TEST(LinkSession, BadFramesAreLinkErrors) {
    const char *frames[] = {
        "68 00 00 00 00 00", "68 01 00 00 00 00", "68 02 00 00 00 00", "68 03 43 00 00 00 00",
        "68 FE 00 00 00 00", "68 FF 00 00 00 00", "68 05 43 00 00 00 00", "68 06 01 00 00 00 00 00",
        "68 04 0F 00 00 00", "68 04 07 00 00 00",
        // Sequence faults: N(R) beyond V(S) = 0, and an I-frame whose N(S) skips one.
        "68 04 01 00 02 00", "68 0E 02 00 00 00 01 01 03 00 01 00 01 00 00 01",
        "68 0E 00 00 02 00 01 01 03 00 01 00 01 00 00 01",
    };
    u16 id = 10;
    for (const char *bad : frames) {
        Started t(Settings{}, id++);
        t.Up();
        t.server.Send(Hex(bad));
        EXPECT_TRUE(t.server.WaitClosed(3000)) << bad;
        ASSERT_TRUE(t.client.Rec().WaitFor([](Recorder &r) {
            for (const DebugRecord &d : r.debug)
                if (d.u32DebugType == DEBUG_OPTION_ERROR) return true;
            return false;
        })) << bad;
        for (const DebugRecord &d : t.client.Rec().Debug()) {
            if (d.u32DebugType != DEBUG_OPTION_ERROR) continue;
            EXPECT_STREQ(d.ai8ErrorMessage, "DataLink layer Task Error");
            EXPECT_LT(d.i16ErrorCode, 0) << bad;
        }
    }
}

TEST(LinkSession, PeerClosingMidFrameIsALossNotAFrame) {
    Started t(Settings{}, 30);
    t.Up();
    Bytes frame = t.server.IFrame(kSinglePoint);
    t.server.Send(Bytes(frame.begin(), frame.begin() + 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.server.Reset();
    ASSERT_TRUE(t.client.Rec().WaitFor([](Recorder &r) { return r.status.size() == 2; }));
    // Only the STARTDT con was ever handed on as a received frame.
    for (const DebugRecord &d : t.client.Rec().Debug()) {
        if (d.u32DebugType == DEBUG_OPTION_RX) {
            EXPECT_EQ(d.u16RxCount, 6);
        }
    }
    EXPECT_TRUE(t.server.Accept());
}

TEST(LinkSession, AnApduInFragmentsIsCompleted) {
    Settings s;
    s.w = 1;
    Started t(s, 31);
    t.Up();
    Bytes frame = t.server.IFrame(kSinglePoint);
    for (u8 octet : frame) {
        t.server.Send({octet});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Bytes ack = t.server.ReadUntil(IsS, 2000);
    ASSERT_EQ(ack.size(), 6u);
    EXPECT_EQ(NR(ack), 1);
}

TEST(LinkSession, StopReturnsPromptlyAgainstSilentAndMissingPeers) {
    // A server that accepts and never answers.
    {
        Started t(Settings{}, 40);
        ASSERT_EQ(t.client.Start(), 0);
        ASSERT_TRUE(t.server.Accept());
        EXPECT_EQ(t.server.Read(1000), kStartDtAct);
        const auto since = Clock::now();
        EXPECT_EQ(t.client.Stop(), 0);
        EXPECT_LT(Ms(since), 2000);
    }
    // Nobody listens at all.
    {
        Server gone;
        const u16 port = gone.Port();
        gone.StopListening();
        Client client(port, Settings{}, 41);
        ASSERT_EQ(client.Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto since = Clock::now();
        EXPECT_EQ(client.Stop(), 0);
        EXPECT_LT(Ms(since), 2000);
        EXPECT_TRUE(client.Rec().Status().empty());
    }
}

TEST(LinkSession, HundredStartStopCycles) {
    Server server;
    Client client(server.Port(), Settings{}, 42);
    std::atomic<bool> done{false};
    std::thread answer([&] {
        while (!done) {
            if (server.Accept(50)) server.StartDataTransfer(200);
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(client.Start(), 0) << i;
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(client.Stop(), 0) << i;
    }
    done = true;
    answer.join();
    std::vector<u32> status = client.Rec().Status();
    for (std::size_t i = 0; i < status.size(); ++i) {
        EXPECT_EQ(status[i], i % 2 == 0 ? 1u : 0u) << i;
    }
}

TEST(LinkSession, CapturedSessionDecodesCleanly) {
    Settings s;
    s.t3 = 1;
    s.w = 2;
    Started t(s, 43);
    t.Up();
    for (int i = 0; i < 5; ++i) t.server.SendI(kSinglePoint);
    t.server.ReadUntil(IsS, 2000);
    EXPECT_EQ(t.server.ReadUntil([](const Bytes &a) { return IsU(a, 0x43); }, 3000), kTestFrAct);
    t.server.Send(Hex("68 04 83 00 00 00"));
    const Bytes frame = Hex("68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
    i16 value = 0;
    ASSERT_EQ(eClientSendApdu(Block(t.client), 0, static_cast<u16>(frame.size()), frame.data(), &value), 0);
    t.server.ReadUntil([](const Bytes &a) { return (a[2] & 1) == 0; }, 2000);
    ASSERT_EQ(t.client.Stop(), 0);
    // The client's own record of what it sent and received, as one TCP stream.
    std::vector<ktest::FrameRecord> records;
    for (const DebugRecord &d : t.client.Rec().Debug()) {
        ktest::FrameRecord r;
        r.local_port = t.server.Port();
        r.remote_port = 40000;
        if (d.u32DebugType == DEBUG_OPTION_TX) {
            r.dir = ktest::Direction::Received;
            r.bytes.assign(d.au8TxData, d.au8TxData + d.u16TxCount);
        } else if (d.u32DebugType == DEBUG_OPTION_RX) {
            r.dir = ktest::Direction::Sent;
            r.bytes.assign(d.au8RxData, d.au8RxData + d.u16RxCount);
        } else {
            continue;
        }
        records.push_back(r);
    }
    ASSERT_GT(records.size(), 8u);
    ktest::TsharkResult result = ktest::CheckCapture(records);
    if (!result.ran) GTEST_SKIP() << "tshark not available: " << result.errors;
    EXPECT_EQ(result.lines, 0u) << result.output;
}

}  // namespace
