// What the timer task and the reset of process put on the wire, seen by a
// scripted client over loopback: pulse confirmations and their
// terminations, the limit of waiting pulses, the general reset's
// confirmation before the close and its cause of initialisation, and the
// cyclic and background data. Pulse and scan times are passed by moving the
// platform's tick count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "point_command_fixture.h"
#include "server/data/reset_marker.h"

namespace {

using namespace srvpc;
using codec_test::Hex;
using codec_test::ToHex;
using Answers = std::vector<std::string>;

class PointServer {
public:
    PointServer(srvcfg::Config config, Callbacks with, std::size_t peers = 1) : config_(std::move(config)) {
        server_ = StartServer(config_, with, kId);
        for (std::size_t i = 0; i < peers; ++i) {
            ktest::PeerOptions options = srvlink::ClientPeer();
            options.ack_after_w = 1;  // the tick jumps: every I frame is acknowledged at once
            peers_.push_back(std::make_unique<ktest::Iec104Peer>(options));
            Start(i);
        }
    }
    ~PointServer() {
        i16 value = 0;
        if (server_) {
            EXPECT_EQ(KalvorFree(server_, &value), 0) << value;
        }
    }

    // Dials connection i, starts data transfer and takes the ends of
    // initialisation; their cause-of-initialisation octets.
    std::vector<u8> Start(std::size_t i) {
        ktest::Iec104Peer &p = *peers_[i];
        EXPECT_TRUE(srvlink::DialAndStart(p, config_.connections[i].u16PortNumber));
        std::vector<u8> causes;
        for (u8 n = 0; n < config_.server.u8CommonAddressCount; ++n) {
            const Bytes eoi = srvtx::NextAsdu(p);
            EXPECT_EQ(eoi.empty() ? 0 : eoi[0], 70);
            if (eoi.size() >= 10) causes.push_back(eoi[9]);
        }
        return causes;
    }
    ktest::Iec104Peer &Peer(std::size_t i = 0) { return *peers_[i]; }
    KalvorObject *Object() { return server_; }

    Answers Ask(const std::string &request, std::size_t expected, std::size_t peer = 0) {
        EXPECT_TRUE(peers_[peer]->SendI(Hex(request)));
        return Read(expected, peer);
    }
    Answers Read(std::size_t expected, std::size_t peer = 0, std::chrono::milliseconds quiet = 30ms) {
        Answers out;
        while (true) {
            const std::optional<ktest::Apdu> a = peers_[peer]->ExpectI(out.size() < expected ? 5000ms : quiet);
            if (!a) break;
            out.push_back(ToHex(a->asdu));
        }
        return out;
    }

    static constexpr u16 kId = 23;

private:
    srvcfg::Config config_;
    KalvorObject *server_ = nullptr;
    std::vector<std::unique_ptr<ktest::Iec104Peer>> peers_;
};

// A single command with QU 1 (short pulse), ON, at 300 + n.
std::string ShortPulse(u32 n, u8 cause = 0x06) {
    char text[64];
    std::snprintf(text, sizeof text, "2D 01 %02X 00 01 00 %02X %02X 00 05", cause, (kPulseRange + n) & 0xFF,
                  (kPulseRange + n) >> 8);
    return text;
}

class PulseResetScan : public srvtx::InOwnDirectory {};

TEST_F(PulseResetScan, PulseIsConfirmedAtOnceAndTerminatedAfterItsTime) {
    struct Row {
        const char *name;
        bool callback;
        i16 answer;
        u8 termCause;  // 0x0A positive, 0x4A negative
        u32 selectedAfter;
    } rows[] = {
        {"termination accepted", true, 0, 0x0A, 0},
        {"termination refused", true, -1, 0x4A, 1},
        {"no termination callback", false, 0, 0x4A, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Callbacks with;
        with.term = row.callback;
        PointServer server(PointConfig(), with);
        {
            std::lock_guard<std::mutex> lock(Recorded().mutex);
            Recorded().termResult = row.answer;
        }
        EXPECT_EQ(server.Ask(ShortPulse(0), 1), (Answers{ShortPulse(0, 0x07)}));
        // A refused termination leaves the select mark as it was: set it, as
        // this session's, to see that.
        {
            SCLServerParameters *b = server.Object()->psSCLServerParameters;
            const u32 session = ServerEventSession(b, 0);
            std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
            ServerObject *p = ServerFindPoint(b->psPointDatabase, C_SC_NA_1, kPulseRange, 1);
            p->u32Selected = 1;
            p->u16SelectConnection = 0;
            p->u32SelectSession = session;
        }
        EXPECT_TRUE(server.Read(0).empty());
        AdvanceTicks(server.Object(), kShortPulseMs);
        EXPECT_EQ(server.Read(1), (Answers{ShortPulse(0, row.termCause)}));
        if (row.callback) {
            const std::optional<Seen> term = Recorded().Wait("term");
            ASSERT_TRUE(term);
            EXPECT_EQ(term->qualifier, u32{SHORTPULSE});
            EXPECT_EQ(term->pulse, kShortPulseMs);
            EXPECT_EQ(term->address.u32TypeId, u32{C_SC_NA_1});
        }
        EXPECT_EQ(Selected(server.Object(), C_SC_NA_1, kPulseRange), row.selectedAfter);
        // A client that reads the termination may command the point at once.
        EXPECT_EQ(server.Ask(ShortPulse(0), 1), (Answers{ShortPulse(0, 0x07)}));
    }
}

TEST_F(PulseResetScan, PulsesBeyondTheTwentyThatCanWaitAreRefusedNotLost) {
    srvcfg::Config config = PointConfig();
    constexpr u16 kLongShortPulseMs = 60000;  // none ends while the test sends
    config.server.u16ShortPulseTime = kLongShortPulseMs;
    config.server.u16LongPulseTime = kLongShortPulseMs;
    PointServer server(config, Callbacks{});
    for (u32 n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(server.Ask(ShortPulse(n), 1), (Answers{ShortPulse(n, 0x07)}));
    }
    // The twenty-first cannot be ended: refused before the application acts.
    EXPECT_EQ(server.Ask(ShortPulse(20), 1), (Answers{ShortPulse(20, 0x47)}));
    Recorded().Take();
    AdvanceTicks(server.Object(), kLongShortPulseMs);
    Answers terms = server.Read(20);
    ASSERT_EQ(terms.size(), 20u);
    std::sort(terms.begin(), terms.end());
    for (u32 n = 0; n < 20; ++n) EXPECT_EQ(terms[n], ShortPulse(n, 0x0A));
    // All ended: there is room again.
    EXPECT_EQ(server.Ask(ShortPulse(20), 1), (Answers{ShortPulse(20, 0x07)}));
}

TEST_F(PulseResetScan, ResetOfProcessIsConfirmedThenCarriedOut) {
    srvcfg::Config config = PointConfig();
    config.server.u8CommonAddressCount = 2;
    config.server.au16CommonAddress[1] = 7;
    PointServer server(config, Callbacks{});
    struct Row {
        const char *name;
        const char *request;
        const char *answer;
    } rows[] = {
        {"reset of pending information", "69 01 06 00 07 00 00 00 00 02", "69 01 07 00 07 00 00 00 00 02"},
        {"qualifier 0", "69 01 06 00 07 00 00 00 00 00", "69 01 47 00 07 00 00 00 00 00"},
        {"qualifier 3", "69 01 06 00 07 00 00 00 00 03", "69 01 47 00 07 00 00 00 00 03"},
        {"object address 1", "69 01 06 00 07 00 01 00 00 01", "69 01 6F 00 07 00 01 00 00 01"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(server.Ask(row.request, 1), (Answers{row.answer}));
    }
    EXPECT_FALSE(ServerResetMarkerOwed(7));
    EXPECT_TRUE(server.Peer().Conn().IsOpen());

    // General reset of station 7: confirmed, then the connection closes.
    EXPECT_EQ(server.Ask("69 01 06 00 07 00 00 00 00 01", 1), (Answers{"69 01 07 00 07 00 00 00 00 01"}));
    EXPECT_TRUE(server.Peer().WaitClosed(5s));
    std::ifstream marker("RESET_FILE_NAME7", std::ios::binary);
    const std::vector<char> octets((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    ASSERT_EQ(octets.size(), 11u);
    EXPECT_EQ(std::string(octets.data()), "RIR104");
    EXPECT_EQ(octets[10], 1);
    // The next client hears of the remote reset for station 7 only.
    server.Peer().Close();
    EXPECT_EQ(server.Start(0), (std::vector<u8>{0, 2}));

    // Broadcast: every station's marker.
    std::filesystem::remove("RESET_FILE_NAME1");
    std::filesystem::remove("RESET_FILE_NAME7");
    EXPECT_EQ(server.Ask("69 01 06 00 FF FF 00 00 00 01", 2),
              (Answers{"69 01 07 00 01 00 00 00 00 01", "69 01 07 00 07 00 00 00 00 01"}));
    EXPECT_TRUE(server.Peer().WaitClosed(5s));
    EXPECT_TRUE(std::filesystem::exists("RESET_FILE_NAME1"));
    EXPECT_TRUE(std::filesystem::exists("RESET_FILE_NAME7"));
}

TEST_F(PulseResetScan, MarkerThatCannotBeWrittenRefusesTheReset) {
    PointServer server(PointConfig(), Callbacks{});
    // A directory in the marker's place: it cannot be replaced.
    std::filesystem::remove("RESET_FILE_NAME1");
    std::filesystem::create_directory("RESET_FILE_NAME1");
    std::filesystem::create_directory("RESET_FILE_NAME1/keep");
    EXPECT_EQ(server.Ask("69 01 06 00 01 00 00 00 00 01", 1), (Answers{"69 01 47 00 01 00 00 00 00 01"}));
    EXPECT_TRUE(server.Peer().Conn().IsOpen());
}

TEST_F(PulseResetScan, CyclicAndBackgroundDataReachEveryConnectionInDataTransfer) {
    std::vector<ObjectConfig> o;
    ObjectConfig cyclic = srvcfg::Entry(M_ME_NB_1, 600);  // sent as 11, cause 1
    cyclic.u32CyclicPeriod = 60;
    ObjectConfig background = srvcfg::Entry(M_SP_TB_1, 610);  // sent as 1, cause 2
    background.u32BackgroundPeriod = 120;
    ObjectConfig measured = srvcfg::Entry(M_ME_NB_1, 620);  // background measured values off
    measured.u32BackgroundPeriod = 60;
    ObjectConfig single = srvcfg::Entry(M_SP_NA_1, 630);  // never cyclic
    single.u32CyclicPeriod = 60;
    srvcfg::Config config = srvtx::Points({cyclic, background, measured, single}, {1});
    config.connections = srvlink::LinkConfig(2).connections;
    for (ServerConnectionSettings &s : config.connections) {
        s.u8T1 = 255;  // the tick jumps by minutes below
        s.u8T2 = 1;
        s.u16T3 = 3600;
    }
    config.server.u32COTSize = 2;
    config.server.u8PeriodicMeasuredValues = 0;
    PointServer server(config, Callbacks{}, 2);
    // (type, cause, address) of each ASDU.
    auto Keys = [](const Answers &got) {
        std::vector<std::tuple<u8, u8, u32>> out;
        for (const std::string &hex : got) {
            const Bytes b = Hex(hex);
            if (b.size() < 9) continue;
            out.emplace_back(b[0], b[2], b[6] | (b[7] << 8) | (b[8] << 16));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    using Keyed = std::vector<std::tuple<u8, u8, u32>>;
    // The first scan comes as soon as the first connection starts.
    EXPECT_EQ(Keys(server.Read(2, 0)), (Keyed{{M_SP_NA_1, COT_BACKGROUND, 610}, {M_ME_NB_1, COT_PERIODIC, 600}}));
    server.Read(0, 1);
    // Once both are in data transfer, whatever falls due goes to both: at
    // the background period both points, a cyclic period later the cyclic
    // one alone.
    AdvanceTicks(server.Object(), 120 * 1000 + 1);
    for (std::size_t peer = 0; peer < 2; ++peer) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(Keys(server.Read(2, peer)), (Keyed{{M_SP_NA_1, COT_BACKGROUND, 610}, {M_ME_NB_1, COT_PERIODIC, 600}}));
    }
    AdvanceTicks(server.Object(), 60 * 1000 + 1);
    for (std::size_t peer = 0; peer < 2; ++peer) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(Keys(server.Read(1, peer)), (Keyed{{M_ME_NB_1, COT_PERIODIC, 600}}));
    }
}

}  // namespace
