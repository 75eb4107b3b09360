// A dial-out connect that is still pending (the server's accept queue is
// full, so its SYN is dropped and sent again later) lives until t0: the
// connect task's other passes leave it alone, and once the queue has room
// the same attempt completes.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "link_client.h"

namespace linktest {
namespace {

using namespace std::chrono_literals;

// A listener whose accept queue is full: one connection of the test's own
// is queued and nothing is taken until Drain().
class FullListener {
public:
    FullListener() {
        listen_ = linktest::ListenOnLoopback(0, &port_);  // room for one queued connection
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filled_ = connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~FullListener() {
        for (int fd : {listen_, filler_, taken_, client_})
            if (fd >= 0) close(fd);
    }
    u16 Port() const { return port_; }
    bool Filled() const { return filled_; }
    // Takes the test's own connection: the queue has room again.
    bool Drain() {
        taken_ = Take(1000);
        return taken_ >= 0;
    }
    // The next connection, or nullopt; its source port.
    std::optional<u16> Accept(int timeoutMs) {
        client_ = Take(timeoutMs);
        if (client_ < 0) return std::nullopt;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getpeername(client_, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }

private:
    int Take(int timeoutMs) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return -1;
        return accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int listen_ = -1, filler_ = -1, taken_ = -1, client_ = -1;
    bool filled_ = false;
    u16 port_ = 0;
};

// Source ports of the loopback sockets still sending their SYN to the port.
std::vector<u16> SynSentTo(u16 port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // heading
    std::vector<u16> out;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "02" || local.size() < 13 || remote.size() < 13) continue;
        if (std::stoul(remote.substr(9), nullptr, 16) != port) continue;
        out.push_back(static_cast<u16>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return out;
}

TEST(LinkDial, PendingConnectLivesUntilT0AndCompletes) {
    FullListener server;
    ASSERT_TRUE(server.Filled());
    Settings s;
    s.t0 = 30;
    Client client(server.Port(), s);
    ASSERT_EQ(client.LoadCode(), 0) << client.LoadValue();
    ASSERT_EQ(client.Start(), 0);

    std::vector<u16> pending;
    for (int i = 0; i < 500 && pending.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        pending = SynSentTo(server.Port());
    }
    ASSERT_EQ(pending.size(), 1u);
    // The connect task makes a pass at least every second (its pacing);
    // the attempt outlives a few of them.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(SynSentTo(server.Port()), pending) << "the pending connect was given up before t0";

    ASSERT_TRUE(server.Drain());
    // The SYN is sent again 3 s and 7 s after the first; the attempt's
    // own socket is the one that connects.
    const std::optional<u16> from = server.Accept(20000);
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(*from, pending[0]);
}

}  // namespace
}  // namespace linktest
