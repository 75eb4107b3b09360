// A small IEC 104 server on 127.0.0.1 for the link-layer tests: it reads
// and writes raw APDUs with its own sequence numbers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor_records.h"

namespace linktest {

using Bytes = std::vector<u8>;
using Clock = std::chrono::steady_clock;

// Spaces are skipped and each two hex digits make one byte, upper or lower case alike: "0B" gives
// 0*16+0, then 0*16+11 = 11. A trailing odd digit is dropped.
inline Bytes Hex(const std::string &text) {
    Bytes out;
    int digits = 0;
    unsigned value = 0;
    for (char ch : text) {
        if (ch == ' ') continue;
        value = value * 16 + static_cast<unsigned>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<u8>(value));
            digits = 0;
            value = 0;
        }
    }
    return out;
}

// A listener on 127.0.0.1 at a port the system picks (written to *port).
inline int ListenOnLoopback(int backlog, u16 *port) {
    // Binding to port 0 lets the system choose a free port; getsockname then reads the chosen one
    // back into *port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Server end of one test: listens, accepts the client's connections one at a
// time and moves whole APDUs.
class Server {
public:
    // A backlog of 4 lets several client connections wait while a test works on an earlier one.
    Server() { listen_ = ListenOnLoopback(4, &port_); }
    ~Server() {
        Close();
        if (listen_ >= 0) close(listen_);
    }
    u16 Port() const { return port_; }
    int Accepted() const { return accepted_; }

    bool Accept(int timeoutMs = 5000) {
        // Any earlier connection is closed first, so the server serves one connection at a time.
        Close();
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        conn_ = accept(listen_, nullptr, nullptr);
        if (conn_ < 0) return false;
        int on = 1;
        // Without Nagle's delay, small APDUs reach the client as soon as they are sent.
        setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++accepted_;
        buffer_.clear();
        // Each new connection starts its sequence numbers and byte buffer from zero, matching a
        // fresh link on the client side.
        vs_ = vr_ = 0;
        return true;
    }
    void Close() {
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
    }
    // Closes with a reset instead of an orderly close.
    void Reset() {
        if (conn_ < 0) return;
        // Linger on with a zero time-out makes close() drop the connection with a reset instead of
        // the normal close sequence.
        linger l{1, 0};
        setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void StopListening() {
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
    }

    void Send(const Bytes &bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
            // the loop resends the rest after partial writes and gives up silently on error.
            const ssize_t n = send(conn_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // I-frame with the server's own sequence numbers around the ASDU.
    Bytes IFrame(const Bytes &asdu) {
        // The length octet counts the 4 control octets plus the ASDU. Each 15-bit sequence number
        // is shifted left one bit over two octets: vs_ = 200 gives 400, so 0x90 then 0x01.
        Bytes f = {0x68, static_cast<u8>(4 + asdu.size()), static_cast<u8>((vs_ << 1) & 0xFF),
                   static_cast<u8>((vs_ >> 7) & 0xFF), static_cast<u8>((vr_ << 1) & 0xFF),
                   static_cast<u8>((vr_ >> 7) & 0xFF)};
        f.insert(f.end(), asdu.begin(), asdu.end());
        // The send number advances only after the frame is built, wrapping from 0x7FFF to 0.
        vs_ = static_cast<u16>((vs_ + 1) & 0x7FFF);
        return f;
    }
    void SendI(const Bytes &asdu) { Send(IFrame(asdu)); }
    void SendS() { Send({0x68, 0x04, 0x01, 0x00, static_cast<u8>((vr_ << 1) & 0xFF), static_cast<u8>((vr_ >> 7) & 0xFF)}); }
    u16 &Vs() { return vs_; }

    // Next whole APDU from the client, or empty after the time-out; *closed
    // is set when the client closed the connection.
    Bytes Read(int timeoutMs = 5000, bool *closed = nullptr) {
        if (closed) *closed = false;
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Octet 1 gives the length after the first two octets, so a 6-octet frame has 4 there;
            // bytes are buffered until a whole APDU is present.
            if (buffer_.size() >= 2 && buffer_.size() >= static_cast<std::size_t>(buffer_[1]) + 2) {
                Bytes apdu(buffer_.begin(), buffer_.begin() + buffer_[1] + 2);
                buffer_.erase(buffer_.begin(), buffer_.begin() + buffer_[1] + 2);
                // A clear low bit in the first control octet marks an I-frame, the only kind the
                // receive count follows.
                if ((apdu[2] & 1) == 0) vr_ = static_cast<u16>((vr_ + 1) & 0x7FFF);
                return apdu;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || conn_ < 0) return {};
            pollfd p{conn_, POLLIN, 0};
            // A time-out or interrupted poll loops back, where the deadline check returns empty.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            u8 chunk[4096];
            const ssize_t n = recv(conn_, chunk, sizeof chunk, 0);
            // recv returning 0 is an orderly close and a negative value an error; both close the
            // connection and report closed.
            if (n <= 0) {
                if (closed) *closed = true;
                Close();
                return {};
            }
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }
    // Reads APDUs until one matches, dropping the others.
    Bytes ReadUntil(const std::function<bool(const Bytes &)> &match, int timeoutMs = 5000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return {};
            bool closed = false;
            Bytes apdu = Read(static_cast<int>(left), &closed);
            // A closed connection ends the search at once, since no later APDU can arrive.
            if (closed) return {};
            if (!apdu.empty() && match(apdu)) return apdu;
        }
    }
    // True when the client closes the connection within the time-out.
    bool WaitClosed(int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            bool closed = false;
            // Short reads let the loop notice a close quickly; the APDUs they return are thrown
            // away, though I-frames among them still advance vr_.
            Read(50, &closed);
            if (closed || conn_ < 0) return true;
        }
        return false;
    }
    // STARTDT act read and confirmed.
    bool StartDataTransfer(int timeoutMs = 5000) {
        Bytes act = Read(timeoutMs);
        // Only an exact match with the expected first APDU is confirmed; anything else returns
        // false and gets no reply.
        if (act != Hex("68 04 07 00 00 00")) return false;
        Send(Hex("68 04 0B 00 00 00"));
        return true;
    }

private:
    int listen_ = -1;
    int conn_ = -1;
    u16 port_ = 0;
    int accepted_ = 0;
    u16 vs_ = 0, vr_ = 0;
    Bytes buffer_;
};

inline bool IsU(const Bytes &a, u8 octet) { return a.size() == 6 && a[2] == octet; }
inline bool IsS(const Bytes &a) { return a.size() == 6 && a[2] == 0x01; }
// The receive number is read little-endian from octets 4 and 5, then shifted right one bit: 0x90,
// 0x01 gives 400, then 200.
inline u16 NR(const Bytes &a) { return static_cast<u16>((a[4] | (a[5] << 8)) >> 1); }

}  // namespace linktest
