// An outstation of the bench's own on a loopback socket, as fast as a
// real one could be: it answers STARTDT, TESTFR and S frames, acknowledges
// I frames, streams spontaneous short floats (M_ME_NC_1, 30 objects of
// their own addresses per I frame, addresses 1..points over and over) at a
// given rate within its k window, and answers a general interrogation with
// act con, every point of the interrogation (cause 20) and act term.
//
// The value of each object is the number of objects streamed before it,
// so a reader can tell the latest value of each point: lastValue(ioa).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "float_frames.h"
#include "kalvor/kalvor.h"
#include "loopback.h"

namespace bench {

class StreamPeer {
public:
    static constexpr int kObjectsPerFrame = 30;

    StreamPeer(u32 points, u32 interrogated) : points_(points), interrogated_(interrogated), last_(points + 1, -1.0f) {}
    ~StreamPeer() {
        if (listener_ >= 0) ::close(listener_);
    }

    // Listens on 127.0.0.1, on a port the system picks unless one is given;
    // the port for the client's settings.
    bool listen(u16 port = 0) {
        if (port == 0) return (listener_ = ListenLoopback(&port_)) >= 0;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0)
            return false;
        port_ = port;
        return true;
    }
    u16 port() const { return port_; }

    // Objects per second to stream from now on (0: none).
    void setRate(double perSecond) { rate_ = perSecond; }
    // Objects streamed so far (sent, not counting the interrogation's).
    u64 streamed() const { return streamed_.load(); }
    // Objects of interrogations sent so far.
    u64 interrogatedSent() const { return interrogatedSent_.load(); }
    // The latest value streamed for a point (-1: none yet).
    float lastValue(u32 ioa) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ioa < last_.size() ? last_[ioa] : -1.0f;
    }
    void stop() { stop_ = true; }

    // The connection's thread: accepts one client and serves it until stop().
    void run() {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 100) <= 0) {
        }
        if (stop_) return;
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd_ < 0) return;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const auto start = std::chrono::steady_clock::now();
        double owed = 0;  // objects the rate asks for and not yet sent
        auto last = start;
        std::vector<u8> in;
        u8 buffer[65536];
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            owed += rate_.load() * std::chrono::duration<double>(now - last).count();
            last = now;
            owed = std::min(owed, rate_.load() * 0.05);  // a late peer does not burst beyond 50 ms of stream
            if (gi_ > 0) sendInterrogation();
            while (started_ && gi_ == 0 && owed >= kObjectsPerFrame && windowOpen()) {
                if (!sendStream()) return;
                owed -= kObjectsPerFrame;
            }
            pollfd q{fd_, POLLIN, 0};
            if (::poll(&q, 1, 1) <= 0) continue;
            const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
            if (r <= 0) return;
            in.insert(in.end(), buffer, buffer + r);
            std::size_t at = 0;
            while (in.size() - at >= 6 && in[at] == 0x68 && in.size() - at >= in[at + 1] + 2u) {
                handle(&in[at]);
                at += in[at + 1] + 2u;
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ::close(fd_);
    }

private:
    bool windowOpen() const { return static_cast<u16>((vs_ - acked_) & 0x7FFF) < kWindow; }

    bool send(const std::vector<u8> &asdu) {
        const std::vector<u8> f = IFrame(asdu, vs_, vr_);
        vs_ = static_cast<u16>((vs_ + 1) & 0x7FFF);
        return writeAll(f.data(), f.size());
    }
    bool writeAll(const u8 *p, std::size_t n) { return WriteAll(fd_, p, n); }

    bool sendStream() {
        const u64 n = streamed_.load();
        const u32 first = static_cast<u32>(n % points_) + 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < kObjectsPerFrame; ++i)
                last_[(first - 1 + static_cast<u32>(i)) % points_ + 1] = static_cast<float>(n + static_cast<u64>(i));
        }
        streamed_ = n + kObjectsPerFrame;
        return send(FloatAsdu(first, static_cast<float>(n), kObjectsPerFrame, 3, points_));
    }

    // The interrogation's frames as the window allows: act con, the points,
    // act term.
    void sendInterrogation() {
        while (windowOpen() && gi_ > 0) {
            if (giNext_ == 0) {
                send({C_IC_NA_1, 1, 7, 0, 1, 0, 0, 0, 0, 20});
                giNext_ = 1;
            } else if (giNext_ <= interrogated_) {
                const int count = static_cast<int>(std::min<u32>(kObjectsPerFrame, interrogated_ - giNext_ + 1));
                send(FloatAsdu(giNext_, -1.0f, count, 20, interrogated_));
                giNext_ += static_cast<u32>(count);
                interrogatedSent_ += static_cast<u64>(count);
            } else {
                send({C_IC_NA_1, 1, 10, 0, 1, 0, 0, 0, 0, 20});
                giNext_ = 0;
                --gi_;
            }
        }
    }

    void handle(const u8 *f) {
        const u8 c1 = f[2];
        if ((c1 & 1) == 0) {  // I: acknowledge at once; an interrogation starts its answer
            vr_ = static_cast<u16>((vr_ + 1) & 0x7FFF);
            acked_ = static_cast<u16>(((f[4] | (f[5] << 8)) >> 1) & 0x7FFF);
            const u8 s[6] = {0x68, 4, 1, 0, static_cast<u8>(vr_ << 1), static_cast<u8>(vr_ >> 7)};
            writeAll(s, sizeof s);
            if (f[1] >= 4 + 6 && f[6] == C_IC_NA_1) ++gi_;
        } else if ((c1 & 3) == 1) {  // S
            acked_ = static_cast<u16>(((f[4] | (f[5] << 8)) >> 1) & 0x7FFF);
        } else if (c1 == 0x07) {  // STARTDT act
            const u8 con[6] = {0x68, 4, 0x0B, 0, 0, 0};
            writeAll(con, sizeof con);
            started_ = true;
        } else if (c1 == 0x13) {  // STOPDT act
            const u8 con[6] = {0x68, 4, 0x23, 0, 0, 0};
            writeAll(con, sizeof con);
            started_ = false;
        } else if (c1 == 0x43) {  // TESTFR act
            const u8 con[6] = {0x68, 4, 0x83, 0, 0, 0};
            writeAll(con, sizeof con);
        }
    }

    static constexpr u16 kWindow = 12;
    const u32 points_, interrogated_;
    int listener_ = -1, fd_ = -1;
    u16 port_ = 0;
    u16 vs_ = 0, vr_ = 0, acked_ = 0;
    bool started_ = false;
    int gi_ = 0;       // interrogations asked and not yet answered
    u32 giNext_ = 0;   // 0: act con next; then the next address; past the last: act term
    std::atomic<double> rate_{0};
    std::atomic<u64> streamed_{0}, interrogatedSent_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<float> last_;
};

}  // namespace bench
