// Time from KalvorOperate to its return for a direct-execute single command
// against an outstation on loopback that confirms at once: median and 99th
// percentile over many commands.
//
// The outstation here is a minimal one on plain sockets, on its own thread:
// it answers STARTDT and TESTFR acts, mirrors every command as its positive
// activation confirmation (which also acknowledges it) and acknowledges any
// other I-frame with an S-frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"
#include "figure.h"
#include "operate_latency.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays the outstation on an ephemeral loopback port. Listen must run once before Port is read; it
// starts the thread that serves a single connection. The destructor and that thread share only
// stop_.
class Outstation {
public:
    // sin_port stays zero, so the kernel picks a free port and getsockname reads it back. port_ is
    // set before the thread starts. On failure no thread is started, and the destructor still
    // closes listen_.
    bool Listen() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // Run polls in 50 ms slices, so it sees stop_ within about 50 ms of this store. The listening
    // socket is closed only after the join, so Run never polls a closed descriptor.
    ~Outstation() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    uint16_t Port() const { return port_; }

private:
    void Run() {
        pollfd p{listen_, POLLIN, 0};
        // Waits for one client to connect. A zero from poll (timeout) loops again until the socket
        // is readable or stop_ is set.
        while (!stop_ && poll(&p, 1, 50) <= 0) {}
        if (stop_) return;
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;
        // Turns off Nagle so each small confirmation goes out at once instead of adding delay to
        // the measured latency.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> in;
        uint8_t buffer[4096];
        uint16_t vs = 0, vr = 0;
        while (!stop_) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in.insert(in.end(), buffer, buffer + n);
            std::size_t at = 0;
            // Takes out only complete frames: the start octet, the length octet and that many more
            // octets. For example, f[1] = 14 makes a 16-octet frame. A partial tail stays in `in`
            // for the next recv.
            while (in.size() - at >= 2 && in.size() - at >= std::size_t(in[at + 1]) + 2) {
                const uint8_t *f = &in[at];
                const std::size_t length = f[1] + 2;
                Handle(fd, f, length, &vs, &vr);
                at += length;
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(at));
        }
        close(fd);
    }

    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE,
    // and on error the rest is dropped.
    static void Send(int fd, const uint8_t *f, std::size_t n) {
        while (n > 0) {
            const ssize_t k = send(fd, f, n, MSG_NOSIGNAL);
            if (k <= 0) return;
            f += k;
            n -= static_cast<std::size_t>(k);
        }
    }

    // vs and vr are this connection's 15-bit send and receive counters, kept by Run across calls.
    static void Handle(int fd, const uint8_t *f, std::size_t length, uint16_t *vs, uint16_t *vr) {
        if (length < 6 || f[0] != 0x68) return;
        if ((f[2] & 3) == 3) {  // U: confirm acts
            // Maps each act to its con: STARTDT 0x07 to 0x0B, STOPDT 0x13 to 0x23, and TESTFR 0x43
            // to 0x83. Other U-frames get no answer.
            if (f[2] == 0x07 || f[2] == 0x13 || f[2] == 0x43) {
                uint8_t con[6] = {0x68, 4, static_cast<uint8_t>(f[2] == 0x07 ? 0x0B : f[2] == 0x13 ? 0x23 : 0x83), 0,
                                  0, 0};
                Send(fd, con, sizeof con);
            }
            return;
        }
        if ((f[2] & 1) != 0) return;  // S
        *vr = static_cast<uint16_t>((*vr + 1) & 0x7FFF);
        std::vector<uint8_t> reply(f, f + length);
        // Type 45 is a single command. It is echoed with cause 7, keeping the two high bits of the
        // cause octet. Every other I-frame gets an S-frame.
        if (f[6] == 45) {
            reply[8] = static_cast<uint8_t>((reply[8] & 0xC0) | 7);  // activation confirmation
            // Sequence numbers are shifted left one bit over two octets. For vs = 200, reply[2] =
            // 144 and reply[3] = 1. vr already counts this command, so the confirmation also
            // acknowledges it.
            reply[2] = static_cast<uint8_t>(*vs << 1);
            reply[3] = static_cast<uint8_t>(*vs >> 7);
            reply[4] = static_cast<uint8_t>(*vr << 1);
            reply[5] = static_cast<uint8_t>(*vr >> 7);
            *vs = static_cast<uint16_t>((*vs + 1) & 0x7FFF);
            Send(fd, reply.data(), reply.size());
        } else {
            uint8_t s[6] = {0x68, 4, 1, 0, static_cast<uint8_t>(*vr << 1), static_cast<uint8_t>(*vr >> 7)};
            Send(fd, s, sizeof s);
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    // Written by the destructor on the main thread and read by Run's thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for a non-numeric argument.
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    Outstation outstation;
    if (!outstation.Listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    i16 code = 0, value = 0;
    KalvorObject *client = KalvorCreate(&create, &code, &value);
    ClientServerSettings s{};
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 10;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 3000;
    s.u16PortNumber = outstation.Port();
    s.u32COTSize = COT_TWO_BYTE;
    std::strcpy(s.ai8ServerIPAddress, "127.0.0.1");
    StackConfig config{};
    config.sClientConfig.u8AutoGenerate = 1;
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.psClientServerSettings = &s;
    std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
    // Short-circuits, so a null client is never configured. value carries the library's reason
    // code into the message.
    if (!client || KalvorLoadConfiguration(client, &config, &value) != 0 || KalvorStart(client, &value) != 0) {
        std::fprintf(stderr, "client did not start (%d)\n", value);
        return 1;
    }

    const bench::OperateTimes t = bench::TimeDirectOperate(client, outstation.Port(), count);
    const int failures = t.failures;
    std::printf("KalvorOperate direct execute, confirmed at once: %d commands, median %.1f us, p90 %.1f us, "
                "p99 %.1f us, p99.9 %.1f us, max %.1f us, failures %d\n",
                count, t.At(0.5), t.At(0.9), t.At(0.99), t.At(0.999), t.micros.back(), failures);
    bench::Figure("command.median_us", t.At(0.5));
    bench::Figure("command.p99_us", t.At(0.99));
    bench::Figure("command.failures", failures);
    KalvorFree(client, &value);
    // Returns 2 when any command failed, as distinct from 1 when setup failed.
    return failures == 0 ? 0 : 2;
}
