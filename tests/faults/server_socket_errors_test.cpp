// The server's socket calls failing now and then the way a loaded machine
// fails them (a signal, nothing there yet, no memory or buffers for the
// moment), and its tasks' allocations failing: a flood of numbered values
// reaches the client whole, once each and in order, over one connection
// that never drops.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "faults/server_fault_fixture.h"
#include "platform/core/seams.h"

namespace {

using namespace srvfault;

// Every 10th socket call of the process fails, with each of the four
// errors in turn (a frame of the flood costs the server about one call:
// its sends are batched). The scripted client's sockets are its own, so
// only the server's calls meet them.
std::atomic<u32> gSocketCalls{0};
std::atomic<u32> gFailed{0};

int FailOneInTen(tgt::SocketCall) {
    static constexpr int kErrors[] = {ENOMEM, ENOBUFS, EAGAIN, EINTR};
    const u32 n = gSocketCalls.fetch_add(1) + 1;
    if (n % 10 != 0) return 0;
    gFailed.fetch_add(1);
    return kErrors[(n / 10) % 4];
}

class ScopedSocketFailures {
public:
    ScopedSocketFailures() {
        gSocketCalls = 0;
        gFailed = 0;
        tgt::SetSocketCallFailureHook(FailOneInTen);
    }
    ~ScopedSocketFailures() { tgt::SetSocketCallFailureHook(nullptr); }
    ScopedSocketFailures(const ScopedSocketFailures &) = delete;
    ScopedSocketFailures &operator=(const ScopedSocketFailures &) = delete;
};

// The flood meets the socket failures, every allocation of the server's
// tasks failing (a flood needs none), and both at once.
TEST(ServerSocketErrors, AFloodRidesThroughTransientErrorsOfEverySocketCall) {
    constexpr u32 kValues = 10000;
    constexpr u32 kAhead = 400;  // updates not yet seen by the client, well within the ring
    struct Case {
        const char *what;
        bool socketCalls;
        bool allocations;
    };
    const Case cases[] = {
        {"socket calls failing", true, false},
        {"allocations failing", false, true},
        {"both", true, true},
    };
    const NetsUnreached net;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srvcfg::Config config = ListenConfig();
        Counters &seen = CountersFor(1);
        seen.Clear();
        const StackCreateParams create = CreateParams(1);
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&create, &code, &value);
        ASSERT_NE(object, nullptr) << code << " " << value;
        ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0) << value;
        ASSERT_EQ(KalvorStart(object, &value), 0) << value;

        std::vector<u32> received;
        u64 frames = 0;
        {
            ktest::Iec104Peer peer(ClientPeer());
            ASSERT_TRUE(DialAndStart(peer, config.connections[0].u16PortNumber));
            std::optional<ScopedSocketFailures> failingCalls;
            std::optional<faults::FailLibraryAllocations> failingAllocations;
            if (c.socketCalls) failingCalls.emplace();
            if (c.allocations) failingAllocations.emplace();
            u32 next = 1;
            auto last = std::chrono::steady_clock::now();
            while (received.size() < kValues && peer.Conn().IsOpen()) {
                while (next <= kValues && next - static_cast<u32>(received.size()) <= kAhead) {
                    ASSERT_EQ(UpdateBitstring(object, next, &value), 0) << value;
                    ++next;
                }
                const auto frame = peer.ExpectI(200ms);
                if (!frame) {
                    // No progress for long: a lost value never comes.
                    if (std::chrono::steady_clock::now() - last > 20s) break;
                    continue;
                }
                last = std::chrono::steady_clock::now();
                ++frames;
                for (u32 v : BitstringsOf(*frame)) received.push_back(v);
            }
            EXPECT_TRUE(peer.Conn().IsOpen()) << "the server dropped the connection";
            EXPECT_EQ(seen.down.load(), 0) << "links dropped while the flood ran";
            if (c.socketCalls) {
                EXPECT_GE(gFailed.load(), 10u) << "the flood met the failures (" << gSocketCalls.load() << " calls)";
                std::printf("%u values in %llu frames, %u socket calls of the server, %u of them failed\n", kValues,
                            static_cast<unsigned long long>(frames), gSocketCalls.load(), gFailed.load());
            }
        }
        ASSERT_EQ(received.size(), kValues) << "values lost or repeated";
        for (u32 i = 0; i < kValues; ++i)
            if (received[i] != i + 1) {
                ADD_FAILURE() << "value " << i + 1 << " came as " << received[i] << ": lost, repeated or out of order";
                break;
            }
        ASSERT_EQ(KalvorFree(object, &value), 0) << value;
    }
}

}  // namespace
