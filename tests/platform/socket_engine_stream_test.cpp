// The engines' TCP streams over loopback: dial-out, accept, transfers, the
// peer's close, wake-ups that end waits, sends that are abandoned, and
// failures of the system that say nothing of the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "platform/core/seams.h"
#include "platform/socket/engine_stream.h"

namespace {

namespace stream = tgt::stream;

// A wait long enough that only a wake-up or readiness ends it in a test run.
constexpr u32 kLongMs = 60000;

u16 LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n), 0);
    return ntohs(a.sin_port);
}

struct Listener {
    int fd = -1;
    u16 port = 0;
    Listener() {
        i16 value = 1;
        EXPECT_EQ(stream::OpenListener("127.0.0.1", 0, 1, &fd, &value), 0) << value;
        port = LocalPort(fd);
    }
    ~Listener() { stream::Close(fd); }
};

// Dials the listener and waits (woken by readiness only) until the connect
// has an outcome.
stream::Connect Dial(int fd, u16 port) {
    stream::Connect state = stream::ConnectStart(fd, "127.0.0.1", port);
    while (state == stream::Connect::kPending) {
        u8 ready = 0;
        stream::WaitConnects(&fd, &ready, 1, -1, kLongMs);
        if (ready) state = stream::ConnectFinish(fd);
    }
    return state;
}

struct Pair {
    Listener listener;
    int client = -1;
    int server = -1;
    char address[16] = {};
    u16 port = 0;
    Pair() {
        i16 value = 1;
        EXPECT_EQ(stream::OpenDialOut("127.0.0.1", &client, &value), 0) << value;
        EXPECT_EQ(Dial(client, listener.port), stream::Connect::kDone);
        while (server < 0) {
            stream::WaitAccept(listener.fd, -1, true, kLongMs);
            server = stream::Accept(listener.fd, address, &port);
        }
    }
    ~Pair() {
        stream::Close(client);
        stream::Close(server);
    }
};

TEST(EngineStream, DialAcceptAndTransferBothWays) {
    Pair p;
    EXPECT_STREQ(p.address, "127.0.0.1");
    EXPECT_EQ(p.port, LocalPort(p.client)) << "the accepted peer is the dialling socket";

    const u8 frame[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    i16 value = 1;
    ASSERT_EQ(stream::SendAll(p.client, -1, frame, sizeof frame, 1000, nullptr, nullptr, &value), 0) << value;
    std::vector<u8> got;
    while (got.size() < sizeof frame) {
        u8 buffer[64];
        u32 received = 0;
        ASSERT_EQ(stream::Receive(p.server, -1, buffer, sizeof buffer, kLongMs, &received, &value), 0) << value;
        got.insert(got.end(), buffer, buffer + received);
    }
    EXPECT_EQ(got, std::vector<u8>(frame, frame + sizeof frame));

    // A caller that read the socket empty waits first; what came meanwhile
    // is still read by the same call.
    ASSERT_EQ(stream::SendAll(p.client, -1, frame, sizeof frame, 1000, nullptr, nullptr, &value), 0) << value;
    got.clear();
    while (got.size() < sizeof frame) {
        u8 buffer[64];
        u32 received = 0;
        ASSERT_EQ(stream::Receive(p.server, -1, buffer, sizeof buffer, kLongMs, &received, &value, true), 0) << value;
        got.insert(got.end(), buffer, buffer + received);
    }
    EXPECT_EQ(got, std::vector<u8>(frame, frame + sizeof frame));

    ASSERT_EQ(stream::SendAll(p.server, -1, frame, 4, 1000, nullptr, nullptr, &value), 0) << value;
    u8 buffer[64];
    u32 received = 0;
    while (received == 0) ASSERT_EQ(stream::Receive(p.client, -1, buffer, 2, kLongMs, &received, &value), 0);
    EXPECT_EQ(received, 2u) << "never more than asked for";
}

TEST(EngineStream, PeerCloseAndLocalShutdownReadAsConnectionClosed) {
    struct Case {
        const char *what;
        bool peerCloses;
    };
    for (const Case &c : {Case{"peer closes", true}, Case{"shut down here", false}})
    for (const bool waitFirst : {false, true}) {
        Pair p;
        if (c.peerCloses) {
            stream::Close(p.server);
            p.server = -1;
        } else {
            stream::Shutdown(p.client);
        }
        u8 buffer[16];
        u32 received = 0;
        i16 value = 0;
        EXPECT_EQ(stream::Receive(p.client, -1, buffer, sizeof buffer, kLongMs, &received, &value, waitFirst),
                  EC_SOCKET_RECEIVE)
            << c.what;
        EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED) << c.what;
        EXPECT_EQ(received, 0u) << c.what;
    }
    i16 value = 0;
    u32 received = 0;
    u8 buffer[4];
    EXPECT_EQ(stream::Receive(-1, -1, buffer, sizeof buffer, 0, &received, &value), EC_SOCKET_RECEIVE);
    EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED);
    EXPECT_EQ(stream::SendAll(-1, -1, buffer, sizeof buffer, 0, nullptr, nullptr, &value), EC_SOCKET_SEND);
    EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED);
}

// Each wait blocks for far longer than the test runs unless the wake-up
// descriptor ends it.
TEST(EngineStream, WakeUpEndsEveryWait) {
    Pair p;
    Listener idle;
    struct Case {
        const char *what;
        std::function<void(int wake)> wait;
    };
    const Case cases[] = {
        {"receive", [&](int wake) {
             u8 buffer[8];
             u32 received = 1;
             i16 value = 1;
             EXPECT_EQ(stream::Receive(p.client, wake, buffer, sizeof buffer, kLongMs, &received, &value), 0);
             EXPECT_EQ(received, 0u);
         }},
        {"accept", [&](int wake) { stream::WaitAccept(idle.fd, wake, true, kLongMs); }},
        {"wake-up only", [&](int wake) { stream::WaitAccept(idle.fd, wake, false, kLongMs); }},
        {"connects", [&](int wake) {
             u8 ready = 1;
             stream::WaitConnects(nullptr, &ready, 0, wake, kLongMs);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int wake = stream::WakeCreate();
        ASSERT_GE(wake, 0);
        std::thread waker([wake] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stream::WakeSignal(wake);
        });
        c.wait(wake);
        waker.join();
        stream::WakeClose(wake);
    }
}

TEST(EngineStream, ConnectsThatCannotSucceedFail) {
    // A port that nobody listens on any more.
    int gone = -1;
    {
        Listener l;
        gone = l.port;
    }
    struct Case {
        const char *what;
        const char *address;
        u16 port;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", static_cast<u16>(gone)},
        {"address that does not parse", "300.1.2.3", 2404},
        {"port 0", "127.0.0.1", 0},
    };
    for (const Case &c : cases) {
        int fd = -1;
        i16 value = 1;
        ASSERT_EQ(stream::OpenDialOut("", &fd, &value), 0) << c.what;
        stream::Connect state = stream::ConnectStart(fd, c.address, c.port);
        while (state == stream::Connect::kPending) {
            u8 ready = 0;
            stream::WaitConnects(&fd, &ready, 1, -1, kLongMs);
            if (ready) state = stream::ConnectFinish(fd);
        }
        EXPECT_EQ(state, stream::Connect::kFailed) << c.what;
        stream::Close(fd);
    }
    EXPECT_EQ(stream::ConnectFinish(-1), stream::Connect::kFailed);
}

TEST(EngineStream, OpenErrorsNameTheFailingStep) {
    Listener taken;
    struct Case {
        const char *what;
        bool listener;
        const char *address;
        u16 port;
        i16 code;
        i16 value;
    };
    const Case cases[] = {
        {"dial-out, local address that does not parse", false, "1.2.3", 0, EC_SOCKET_BIND, EV_INVALID_VALUE},
        {"dial-out, local address not on this machine", false, "192.0.2.1", 0, EC_SOCKET_BIND, EADDRNOTAVAIL},
        {"listener, address that does not parse", true, "localhost", 2404, EC_SOCKET_BIND, EV_INVALID_VALUE},
        {"listener, port in use", true, "127.0.0.1", taken.port, EC_SOCKET_BIND, EADDRINUSE},
    };
    for (const Case &c : cases) {
        int fd = -7;
        i16 value = 0;
        const i16 code = c.listener ? stream::OpenListener(c.address, c.port, 1, &fd, &value)
                                    : stream::OpenDialOut(c.address, &fd, &value);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(fd, -7) << c.what << ": no descriptor handed out";
    }
}

// A peer that reads nothing fills the buffers and the send waits for room.
// Stopping it goes as the engines do it: the flag is set, then the wake-up is
// signalled; the send sees the flag and ends as a lost connection, leaving
// the wake-up to its owner.
TEST(EngineStream, StalledSendEndsWhenAbandonedAndLeavesTheWakeUp) {
    Pair p;
    const int wake = stream::WakeCreate();
    ASSERT_GE(wake, 0);
    const std::vector<u8> data(64u << 20, 0x55);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        stream::WakeSignal(wake);
    });
    auto abandoned = [](void *context) { return static_cast<std::atomic<bool> *>(context)->load(); };
    i16 value = 0;
    EXPECT_EQ(stream::SendAll(p.client, wake, data.data(), static_cast<u32>(data.size()), kLongMs, abandoned, &stop,
                              &value),
              EC_SOCKET_SEND);
    EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED);
    stopper.join();
    pollfd w{wake, POLLIN, 0};
    EXPECT_EQ(poll(&w, 1, 0), 1) << "the wake-up is still there for its owner";
    stream::WakeClose(wake);
}

// The socket seam fails `times` calls of one kind with one errno, after
// letting `skip` of them through.
struct FailPlan {
    std::atomic<int> call{-1};
    std::atomic<int> err{0};
    std::atomic<int> skip{0};
    std::atomic<int> left{0};
    std::atomic<int> faked{0};
};
FailPlan gPlan;

int FailFromPlan(tgt::SocketCall call) {
    if (static_cast<int>(call) != gPlan.call.load()) return 0;
    for (int skip = gPlan.skip.load(); skip > 0;)
        if (gPlan.skip.compare_exchange_weak(skip, skip - 1)) return 0;
    for (int left = gPlan.left.load(); left > 0;) {
        if (gPlan.left.compare_exchange_weak(left, left - 1)) {
            gPlan.faked.fetch_add(1);
            return gPlan.err.load();
        }
    }
    return 0;
}

class ScopedFailures {
public:
    ScopedFailures(tgt::SocketCall call, int err, int times, int skip = 0) {
        gPlan.call = -1;
        gPlan.err = err;
        gPlan.skip = skip;
        gPlan.left = times;
        gPlan.faked = 0;
        gPlan.call = static_cast<int>(call);
        tgt::SetSocketCallFailureHook(FailFromPlan);
    }
    ~ScopedFailures() {
        tgt::SetSocketCallFailureHook(nullptr);
        gPlan.call = -1;
    }
    ScopedFailures(const ScopedFailures &) = delete;
    ScopedFailures &operator=(const ScopedFailures &) = delete;
    int Faked() const { return gPlan.faked.load(); }
};

const char *CallName(tgt::SocketCall call) {
    switch (call) {
    case tgt::SocketCall::kPoll: return "poll";
    case tgt::SocketCall::kReceive: return "recv";
    case tgt::SocketCall::kSend: return "send";
    case tgt::SocketCall::kAccept: return "accept";
    }
    return "?";
}

// What a failure of each call does to the connection: one that says nothing
// of it (a signal, nothing there yet, the system short of memory or buffers
// for the moment) is waited out and every octet still goes through; one that
// means the connection is gone ends it. Each call kind meets each errno three
// times in a row.
TEST(EngineStream, FailuresThatSayNothingOfTheConnectionAreWaitedOut) {
    using tgt::SocketCall;
    struct Case {
        SocketCall call;
        int err;
        bool lost;  // the call reports the connection gone
    };
    std::vector<Case> cases;
    for (SocketCall call : {SocketCall::kPoll, SocketCall::kReceive, SocketCall::kSend, SocketCall::kAccept})
        for (int err : {EINTR, EAGAIN, ENOMEM, ENOBUFS}) cases.push_back({call, err, false});
    cases.push_back({SocketCall::kReceive, ECONNRESET, true});
    cases.push_back({SocketCall::kSend, EPIPE, true});
    const u8 frame[] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    constexpr int kTimes = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(CallName(c.call)) + " fails with " + std::strerror(c.err));
        if (c.call == SocketCall::kAccept) {
            Listener listener;
            int client = -1;
            i16 value = 1;
            ASSERT_EQ(stream::OpenDialOut("127.0.0.1", &client, &value), 0) << value;
            ASSERT_EQ(Dial(client, listener.port), stream::Connect::kDone);
            ScopedFailures fail(c.call, c.err, kTimes);
            char address[16];
            u16 port = 0;
            int server = -1;
            int refused = 0;
            for (int attempt = 0; server < 0 && attempt < 50; ++attempt) {
                stream::WaitAccept(listener.fd, -1, true, 1000);
                server = stream::Accept(listener.fd, address, &port);
                if (server < 0) ++refused;
            }
            EXPECT_GE(server, 0) << "the client waiting is taken once the accept can be made";
            EXPECT_EQ(refused, kTimes);
            EXPECT_EQ(port, LocalPort(client));
            stream::Close(server);
            stream::Close(client);
            continue;
        }
        Pair p;
        if (c.call == SocketCall::kSend) {
            ScopedFailures fail(c.call, c.err, kTimes);
            i16 value = 0;
            const i16 code = stream::SendAll(p.client, -1, frame, sizeof frame, 5000, nullptr, nullptr, &value);
            EXPECT_EQ(fail.Faked(), c.lost ? 1 : kTimes);
            if (c.lost) {
                EXPECT_EQ(code, EC_SOCKET_SEND);
                EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED);
                continue;
            }
            ASSERT_EQ(code, 0) << value;
        } else {
            ASSERT_EQ(send(p.client, frame, sizeof frame, 0), static_cast<ssize_t>(sizeof frame));
        }
        // The frame arrives whole at the other end; every read on the way
        // either gets octets or nothing yet, never a loss.
        std::optional<ScopedFailures> fail;
        if (c.call != SocketCall::kSend) fail.emplace(c.call, c.err, kTimes);
        std::vector<u8> got;
        for (int attempt = 0; got.size() < sizeof frame && attempt < 50; ++attempt) {
            u8 buffer[64];
            u32 received = 0;
            i16 value = 0;
            // Waiting first makes every read meet the wait's poll too.
            const i16 code = stream::Receive(p.server, -1, buffer, sizeof buffer, 1000, &received, &value, true);
            if (c.lost) {
                EXPECT_EQ(code, EC_SOCKET_RECEIVE);
                EXPECT_EQ(value, EV_SOCKET_CONNECTION_CLOSED);
                break;
            }
            ASSERT_EQ(code, 0) << value;
            got.insert(got.end(), buffer, buffer + received);
        }
        if (c.lost) continue;
        EXPECT_EQ(got, std::vector<u8>(frame, frame + sizeof frame));
        if (fail) {
            EXPECT_EQ(fail->Faked(), kTimes);
        }
    }
}

// A send that meets a shortage after its first part waits it out within its
// bound, and so does a wait for room whose poll fails: the peer still gets
// every octet, in order.
TEST(EngineStream, ASendWaitsOutShortagesBetweenItsParts) {
    constexpr int kTimes = 20;
    for (tgt::SocketCall call : {tgt::SocketCall::kSend, tgt::SocketCall::kPoll}) {
        SCOPED_TRACE(CallName(call));
        Pair p;
        std::vector<u8> data(8u << 20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + i / 251);
        // The first send moves what the buffers take (the peer reads
        // nothing yet); the next ones, or the waits for room, fail.
        ScopedFailures fail(call, ENOMEM, kTimes, call == tgt::SocketCall::kSend ? 1 : 0);
        std::vector<u8> got;
        std::thread reader([&] {
            while (fail.Faked() < kTimes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            u8 buffer[65536];
            while (got.size() < data.size()) {
                const ssize_t n = recv(p.server, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.insert(got.end(), buffer, buffer + n);
            }
        });
        i16 value = 0;
        EXPECT_EQ(stream::SendAll(p.client, -1, data.data(), static_cast<u32>(data.size()), 60000, nullptr, nullptr,
                                  &value),
                  0)
            << value;
        reader.join();
        EXPECT_EQ(fail.Faked(), kTimes);
        EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " octets, or not in order";
    }
}

}  // namespace
