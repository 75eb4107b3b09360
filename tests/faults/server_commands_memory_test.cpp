// Requests served while the server's tasks can get no memory at all: every
// callback that acted on a request has its answer sent, and a request for
// whose answers no memory is left waits, unacknowledged, until the answers
// before it have left, instead of being carried out and then lost with the
// connection.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "faults/server_fault_fixture.h"

namespace {

using namespace srvfault;
using ktest::AsduBuilder;
namespace cot = ktest::cot;
namespace tid = ktest::tid;

// Reads I frames until one of the type and cause comes; the others (the end
// of initialisation) are passed over.
std::optional<ktest::ParsedAsdu> Answer(ktest::Iec104Peer &peer, u8 type, u8 cause) {
    for (;;) {
        const auto frame = peer.ExpectI(5s);
        if (!frame) return std::nullopt;
        auto asdu = ktest::ParseAsdu(frame->asdu);
        if (asdu && asdu->type == type && asdu->cause == cause) return asdu;
    }
}

struct Request {
    const char *what;
    ktest::Bytes asdu;
    u8 answerType;
    std::vector<u8> causes;            // the answers, in order, each positive
    std::atomic<int> Counters::*callback;  // the callback that acts on it
};

class ServerWithoutMemory : public ::testing::Test {
protected:
    void SetUp() override {
        seen_.Clear();
        const StackCreateParams create = CreateParams(2);
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        ASSERT_NE(object_, nullptr) << code << " " << value;
        ASSERT_EQ(KalvorLoadConfiguration(object_, config_.Build(), &value), 0) << value;
        ASSERT_EQ(KalvorStart(object_, &value), 0) << value;
    }
    void TearDown() override {
        i16 value = 0;
        if (object_) {
            EXPECT_EQ(KalvorFree(object_, &value), 0) << value;
        }
    }
    u16 Port() const { return config_.connections[0].u16PortNumber; }

    const NetsUnreached net_;
    srvcfg::Config config_ = ListenConfig();
    KalvorObject *object_ = nullptr;
    Counters &seen_ = CountersFor(2);
};

// Every kind of request whose callback acts, over and over, with every
// allocation of the server's tasks failing: each is carried out once and
// answered positively, and the connection stays up.
TEST_F(ServerWithoutMemory, EveryCallbackThatActedHasItsAnswerSent) {
    ktest::Cp56 now{};
    now.milliseconds = 1500;
    now.minute = 4;
    now.hour = 3;
    now.day = 2;
    now.month = 5;
    now.year = 24;
    const ktest::Bytes single = AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1).Ioa(kDirectCommandIoa).U8(0x01).Build();
    const ktest::Bytes pulse = AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1).Ioa(kDirectCommandIoa).U8(0x05).Build();
    const ktest::Bytes select = AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1).Ioa(kSelectCommandIoa).U8(0x81).Build();
    const ktest::Bytes execute = AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1).Ioa(kSelectCommandIoa).U8(0x01).Build();
    const ktest::Bytes cancel = AsduBuilder(tid::C_SC_NA_1, cot::DEACT, 1).Ioa(kSelectCommandIoa).U8(0x81).Build();
    const ktest::Bytes clock = AsduBuilder(tid::C_CS_NA_1, cot::ACT, 1).Ioa(0).Time56(now).Build();
    const ktest::Bytes freeze = AsduBuilder(tid::C_CI_NA_1, cot::ACT, 1).Ioa(0).U8(0x45).Build();
    const ktest::Bytes read = AsduBuilder(tid::C_RD_NA_1, cot::REQ, 1).Ioa(100).Build();
    const Request requests[] = {
        {"direct execute", single, tid::C_SC_NA_1, {cot::ACTCON}, &Counters::operate},
        {"short pulse", pulse, tid::C_SC_NA_1, {cot::ACTCON, cot::ACTTERM}, &Counters::operate},
        {"select", select, tid::C_SC_NA_1, {cot::ACTCON}, &Counters::select},
        {"execute of the select", execute, tid::C_SC_NA_1, {cot::ACTCON}, &Counters::operate},
        {"select again", select, tid::C_SC_NA_1, {cot::ACTCON}, &Counters::select},
        {"cancel of the select", cancel, tid::C_SC_NA_1, {cot::DEACTCON}, &Counters::cancel},
        {"clock synchronisation", clock, tid::C_CS_NA_1, {cot::ACTCON}, &Counters::clock},
        {"counter freeze", freeze, tid::C_CI_NA_1, {cot::ACTCON}, &Counters::counter},
        {"read", read, tid::M_SP_NA_1, {cot::REQ}, &Counters::read},
    };
    constexpr int kRounds = 12;
    ktest::Iec104Peer peer(ClientPeer());
    ASSERT_TRUE(DialAndStart(peer, Port()));
    long refused = 0;
    {
        faults::FailLibraryAllocations fail;
        for (int round = 0; round < kRounds; ++round) {
            for (const Request &r : requests) {
                SCOPED_TRACE(std::string(r.what) + ", round " + std::to_string(round));
                const int before = (seen_.*r.callback).load();
                ASSERT_TRUE(peer.SendI(r.asdu));
                for (u8 cause : r.causes) {
                    const auto answer = Answer(peer, r.answerType, cause);
                    ASSERT_TRUE(answer) << "no answer with cause " << int{cause};
                    EXPECT_FALSE(answer->negative);
                }
                EXPECT_EQ((seen_.*r.callback).load(), before + 1);
            }
            // An update goes out beside them as ever.
            i16 value = 0;
            ASSERT_EQ(UpdateBitstring(object_, static_cast<u32>(round + 1), &value), 0) << value;
            const auto event = Answer(peer, tid::M_BO_NA_1, cot::SPONT);
            ASSERT_TRUE(event);
        }
        refused = fail.Refused();
    }
    std::printf("allocations refused to the server's tasks: %ld\n", refused);
    EXPECT_EQ(seen_.down.load(), 0) << "the connection dropped";
    EXPECT_EQ(seen_.actterm.load(), kRounds);
    EXPECT_TRUE(peer.Conn().IsOpen());
}

// A client that holds back its acknowledgements fills the server's window:
// the answers wait in the server, holding their copies. A request that then
// finds no memory for its answers waits too, unacknowledged, and is carried
// out and answered once the client acknowledges and the answers before it
// leave. Nothing is carried out unanswered, nothing is lost.
TEST_F(ServerWithoutMemory, ARequestWithoutMemoryForItsAnswersWaitsForTheAnswersBeforeIt) {
    constexpr int kCommands = 36;  // three windows
    ktest::PeerOptions options = ClientPeer();
    options.ack_after_w = 0;    // acknowledges only when told,
    options.ack_in_i = false;  // not with its commands either,
    options.k = 12;            // and keeps to its own window
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(DialAndStart(peer, Port()));
    const ktest::Bytes single = AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1).Ioa(kDirectCommandIoa).U8(0x01).Build();
    int confirmed = 0;
    long refused = 0;
    {
        faults::FailLibraryAllocations fail;
        std::atomic<int> sent{0};
        std::thread sender([&] {
            for (int i = 0; i < kCommands && peer.SendI(single); ++i) sent.fetch_add(1);
        });
        // The server's own window (k 12, the end of initialisation in it)
        // fills; whenever nothing more comes, the client acknowledges what
        // it has. Meanwhile no command is carried out whose confirmation
        // could not be queued: at most the one whose confirmation waits for
        // the window.
        int idle = 0;
        while (confirmed < kCommands && idle < 30) {
            const auto frame = peer.ExpectI(300ms);
            if (!frame) {
                ++idle;
                EXPECT_LE(seen_.operate.load(), confirmed + 1) << "carried out, its confirmation not queued";
                if (!peer.SendS()) break;
                continue;
            }
            idle = 0;
            const auto asdu = ktest::ParseAsdu(frame->asdu);
            if (asdu && asdu->type == tid::C_SC_NA_1 && asdu->cause == cot::ACTCON) {
                EXPECT_FALSE(asdu->negative);
                ++confirmed;
            }
        }
        sender.join();
        EXPECT_EQ(sent.load(), kCommands);
        refused = fail.Refused();
        EXPECT_EQ(seen_.down.load(), 0) << "the connection dropped";
        EXPECT_TRUE(peer.Conn().IsOpen());
    }
    std::printf("allocations refused to the server's tasks: %ld\n", refused);
    EXPECT_GT(refused, 0) << "the server never ran short";
    EXPECT_EQ(confirmed, kCommands);
    EXPECT_EQ(seen_.operate.load(), kCommands) << "commands carried out";
}

}  // namespace
