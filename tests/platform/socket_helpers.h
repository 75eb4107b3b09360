// Helpers shared by the socket tests: records for loopback sockets, a
// connected pair, and short send and receive calls. Every address is on
// 127.0.0.1 and every port is chosen by the system (bind port 0).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_socket.h"
#include "platform/socket/socket_registry.h"

namespace sockettest {

// Zero-fills the 16-byte field, then copies at most 15 characters, so the text always ends in a
// terminator.
inline void SetText(char (&field)[16], const char *text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// Starts from a zeroed record, so the bind port stays 0 and the system picks it.
inline TgtSocketRecord TcpRecord(u32 role, u32 nonBlocking = 0, u32 backlog = 5) {
    TgtSocketRecord r{};
    r.u32Protocol = TGT_SOCKET_PROTOCOL_TCP;
    r.u32Role = role;
    r.u32NonBlocking = nonBlocking;
    SetText(r.sTCPparameters.sSocketBindParam.ai8IPAddress, "127.0.0.1");
    r.sTCPparameters.u32Backlog = backlog;
    return r;
}

inline TgtSocketTransfer Options(u32 timeout) {
    TgtSocketTransfer t{};
    t.u32Timeout = timeout;
    return t;
}

// Both ask the socket registry; tests take FdOf returning -1 as proof that no descriptor is left
// behind.
inline u16 PortOf(u32 handle) { return tgt::sock::LocalPortOf(handle); }
inline int FdOf(u32 handle) { return tgt::sock::DescriptorOf(handle); }

// Opens a loopback listener on a port of the system's choice.
inline TgtSocketRecord OpenListener(u32 nonBlocking = 0, u32 backlog = 5, u32 timeout = 0) {
    TgtSocketRecord r = TcpRecord(TGT_SOCKET_ROLE_SERVER, nonBlocking, backlog);
    TgtSocketTransfer o = Options(timeout);
    i16 v = 1;
    // EXPECT, not ASSERT: a failed open is recorded but the record is still returned and the test
    // carries on; v starts at 1 so a value the call never writes shows in the message.
    EXPECT_EQ(TgtOpenSocket(&r, &o, &v), 0) << "value " << v;
    return r;
}

inline TgtSocketRecord ClientFor(u16 port, u32 nonBlocking = 0, u32 timeout = 0, u32 connectTimeout = 0) {
    TgtSocketRecord r = TcpRecord(TGT_SOCKET_ROLE_CLIENT, nonBlocking);
    SetText(r.sTCPparameters.ai8RemoteIPAddress, "127.0.0.1");
    r.sTCPparameters.u16RemotePortNumber = port;
    r.sTCPparameters.u32ConnectTimeout = connectTimeout;
    TgtSocketTransfer o = Options(timeout);
    i16 v = 1;
    EXPECT_EQ(TgtOpenSocket(&r, &o, &v), 0) << "value " << v;
    return r;
}

inline void Close(TgtSocketRecord &r) {
    i16 v = 1;
    EXPECT_EQ(TgtCloseSocket(&r, &v), 0);
}

// Builds a record holding only the handle, for accepted sockets, which the tests keep as bare
// handles rather than records.
inline void CloseHandle(u32 handle) {
    TgtSocketRecord r{};
    r.u32Socket = handle;
    Close(r);
}

// A listener, a client connected to it and the accepted server side.
struct Pair {
    TgtSocketRecord listener{};
    TgtSocketRecord client{};
    u32 server = 0;

    explicit Pair(u32 nonBlocking = 0, u32 timeout = 0) {
        listener = OpenListener(nonBlocking, 5, timeout);
        client = ClientFor(PortOf(listener.u32Socket), nonBlocking, timeout, 5);
        i16 v = 1;
        EXPECT_EQ(TgtSocketConnect(&client, &v), 0) << "value " << v;
        // A non-blocking listener may see the connection a moment after the
        // client does.
        i16 code = 0;
        // Retries every millisecond while accept fails with EAGAIN, up to 1000 tries; any other
        // failure ends the loop at once and fails the check below.
        for (int i = 0; i < 1000; ++i) {
            code = TgtAcceptSocket(&listener, &v);
            if (code == 0 || v != EAGAIN) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(code, 0) << "value " << v;
        server = listener.sTCPparameters.u32AcceptedSocket;
    }
    ~Pair() {
        // Tests that close the server side themselves set server to 0 so it is not closed twice.
        if (server) CloseHandle(server);
        Close(client);
        Close(listener);
    }
    // Copies are deleted so two objects never close the same handles.
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
};

struct Result {
    i16 code;
    i16 value;
    u32 count;
};

inline Result Send(u32 handle, const void *data, u32 length) {
    TgtSocketTransfer t{};
    t.u32Socket = handle;
    t.u32Length = length;
    t.pu8Buffer = static_cast<u8 *>(const_cast<void *>(data));
    i16 v = 1;
    i16 c = TgtTCPSendSocket(&t, &v);
    return {c, v, t.u32Count};
}

inline Result Receive(u32 handle, void *data, u32 length) {
    TgtSocketTransfer t{};
    t.u32Socket = handle;
    t.u32Length = length;
    t.pu8Buffer = static_cast<u8 *>(data);
    // Preset to a nonzero value so a count of 0, as expected after a time-out, must have been
    // written by the call.
    t.u32Count = 12345;
    i16 v = 1;
    i16 c = TgtTCPReceiveSocket(&t, &v);
    return {c, v, t.u32Count};
}

class Stopwatch {
public:
    // Whole milliseconds since construction, on the steady clock so wall-clock changes cannot skew
    // the time-out checks.
    long long Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace sockettest
