// TCP sockets over loopback: open, connect, accept, whole-frame transfers,
// losses of the peer, time-outs and shutdown from another thread.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <numeric>
#include <thread>

#include "platform/socket_helpers.h"

using namespace sockettest;

namespace {

// Every call gets zeroed records and a null value pointer; each must return EC_ERROR_VALUE_NULL,
// so the value pointer is checked before anything in the records.
TEST(SocketCalls, NullValuePointerIsRefusedBeforeAnythingElse) {
    TgtSocketRecord r{};
    TgtSocketTransfer t{};
    u32 h = 0;
    const std::function<i16()> calls[] = {
        [&] { return TgtOpenSocket(&r, &t, nullptr); },
        [&] { return TgtCloseSocket(&r, nullptr); },
        [&] { return TgtShutdownSocket(&r, nullptr); },
        [&] { return TgtNonBlockingSocket(&r, nullptr); },
        [&] { return TgtSocketConnect(&r, nullptr); },
        [&] { return TgtSocketWaitForNewConnection(1, nullptr); },
        [&] { return TgtCheckAcceptReadySocket(&h, nullptr); },
        [&] { return TgtAcceptSocket(&r, nullptr); },
        [&] { return TgtWaitForReadActivity(1, nullptr); },
        [&] { return TgtCheckReadReadySocket(&h, nullptr); },
        [&] { return TgtTCPSendSocket(&t, nullptr); },
        [&] { return TgtTCPReceiveSocket(&t, nullptr); },
        [&] { return TgtUDPSendSocket(&r, &t, nullptr); },
        [&] { return TgtUDPReceiveSocket(&r, &t, nullptr); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), EC_ERROR_VALUE_NULL) << "call " << i;
    // r.u32Socket still 0 shows the open call created no socket before refusing.
    EXPECT_EQ(r.u32Socket, 0u) << "nothing was opened";
}

TEST(SocketCalls, MissingRecordsAndFieldsAreRefused) {
    TgtSocketRecord closed{};
    TgtSocketRecord server = TcpRecord(TGT_SOCKET_ROLE_SERVER);
    // Handle 7 is never opened; each case expects its own parameter error, so these fields are
    // checked before the handle is used.
    server.u32Socket = 7;
    TgtSocketRecord noPort = TcpRecord(TGT_SOCKET_ROLE_CLIENT);
    noPort.u32Socket = 7;
    u8 byte = 0;
    TgtSocketTransfer noBuffer{};
    noBuffer.u32Socket = 7;
    noBuffer.u32Length = 1;
    TgtSocketTransfer noLength{};
    noLength.u32Socket = 7;
    noLength.pu8Buffer = &byte;
    struct Case {
        const char *name;
        std::function<i16(i16 *)> call;
        i16 code, value;
    } cases[] = {
        {"open without record", [&](i16 *v) { return TgtOpenSocket(nullptr, &noBuffer, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"close without socket", [&](i16 *v) { return TgtCloseSocket(&closed, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"shutdown without socket", [&](i16 *v) { return TgtShutdownSocket(&closed, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"accept without socket", [&](i16 *v) { return TgtAcceptSocket(&closed, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"connect on a server", [&](i16 *v) { return TgtSocketConnect(&server, v); }, EC_PARAMETER, EV_INVALID_VALUE},
        {"connect to port 0", [&](i16 *v) { return TgtSocketConnect(&noPort, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"send without buffer", [&](i16 *v) { return TgtTCPSendSocket(&noBuffer, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"receive without length", [&](i16 *v) { return TgtTCPReceiveSocket(&noLength, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"check without socket", [&](i16 *v) { return TgtCheckAcceptReadySocket(nullptr, v); }, EC_PARAMETER, EV_PARAM_NULL},
        {"send on unknown handle", [&](i16 *v) {
             TgtSocketTransfer t{};
             // A handle that was never issued fails as a send error with ENOTSOCK rather than as a
             // parameter error.
             t.u32Socket = 0x00FF0001;
             t.u32Length = 1;
             t.pu8Buffer = &byte;
             return TgtTCPSendSocket(&t, v);
         }, EC_SOCKET_SEND, ENOTSOCK},
    };
    for (const Case &c : cases) {
        // v starts at 1 so a case whose call leaves the value unwritten fails the value check.
        i16 v = 1;
        EXPECT_EQ(c.call(&v), c.code) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
}

// Each refused open must leave the record's handle 0 or TGT_SOCKET_CLOSED, and no descriptor
// behind.
TEST(SocketOpen, RefusalsLeaveNoSocketOpen) {
    // busy holds a port so the last case can bind to it and get EADDRINUSE.
    TgtSocketRecord busy = OpenListener();
    struct Case {
        const char *name;
        u32 protocol, role;
        const char *address;
        u16 port;
        i16 code, value;
    } cases[] = {
        {"role 3", TGT_SOCKET_PROTOCOL_TCP, 3, "127.0.0.1", 0, EC_PARAMETER, EV_INVALID_VALUE},
        {"protocol 3", 3, TGT_SOCKET_ROLE_CLIENT, "127.0.0.1", 0, EC_PARAMETER, EV_INVALID_VALUE},
        {"address not dotted", TGT_SOCKET_PROTOCOL_TCP, TGT_SOCKET_ROLE_CLIENT, "127.0.1", 0, EC_SOCKET_BIND, EINVAL},
        {"address out of range", TGT_SOCKET_PROTOCOL_TCP, TGT_SOCKET_ROLE_SERVER, "127.0.0.256", 0, EC_SOCKET_BIND, EINVAL},
        {"port in use", TGT_SOCKET_PROTOCOL_TCP, TGT_SOCKET_ROLE_SERVER, "127.0.0.1", PortOf(busy.u32Socket),
         EC_SOCKET_BIND, EADDRINUSE},
    };
    for (const Case &c : cases) {
        TgtSocketRecord r = TcpRecord(c.role);
        r.u32Protocol = c.protocol;
        // The bad addresses, one with three parts and one with a part above 255, fail at the bind
        // step with EINVAL.
        SetText(r.sTCPparameters.sSocketBindParam.ai8IPAddress, c.address);
        r.sTCPparameters.sSocketBindParam.u16PortNumber = c.port;
        TgtSocketTransfer o = Options(0);
        i16 v = 1;
        EXPECT_EQ(TgtOpenSocket(&r, &o, &v), c.code) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        EXPECT_TRUE(r.u32Socket == 0 || r.u32Socket == TGT_SOCKET_CLOSED) << c.name;
        EXPECT_EQ(FdOf(r.u32Socket), -1) << c.name;
    }
    Close(busy);
}

TEST(SocketOpen, BacklogSixLeavesABoundSocketThatDoesNotListen) {
    TgtSocketRecord r = TcpRecord(TGT_SOCKET_ROLE_SERVER, 0, 6);
    TgtSocketTransfer o = Options(0);
    i16 v = 0;
    // Backlog 6 is refused only after the bind, so a descriptor is left that is neither listening
    // nor in the listening set; a client's connect to its port is refused.
    EXPECT_EQ(TgtOpenSocket(&r, &o, &v), EC_PARAMETER);
    EXPECT_EQ(v, EV_INVALID_VALUE);
    ASSERT_NE(FdOf(r.u32Socket), -1) << "the bound socket stays for the caller to close";
    EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), 0u);
    TgtSocketRecord c = ClientFor(PortOf(r.u32Socket));
    EXPECT_EQ(TgtSocketConnect(&c, &v), EC_SOCKET_CONNECT);
    EXPECT_EQ(v, ECONNREFUSED);
    Close(c);
    Close(r);
}

int IntOption(int fd, int level, int name) {
    // Starts at -1 so a read that fails, besides failing the EXPECT, returns a value no check
    // accepts.
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

TEST(SocketOpen, KeepAliveAndTimeoutsAsConfigured) {
    // The option's time-out is divided by 1000; what is left is milliseconds,
    // and anything above 0 gives at least 1 ms rather than no time-out.
    struct Case {
        u32 timeout;
        u32 effectiveMs;
    } cases[] = {{0, 0}, {1000, 1}, {500, 1}, {1, 1}, {2500, 2}, {250000, 250}};
    // The rest of the time-outs' behaviour: ReceiveTimeoutsEndTheWait.
    for (const Case &c : cases) {
        TgtSocketRecord r = TcpRecord(TGT_SOCKET_ROLE_CLIENT);
        TgtSocketTransfer o = Options(c.timeout);
        i16 v = 1;
        ASSERT_EQ(TgtOpenSocket(&r, &o, &v), 0);
        int fd = FdOf(r.u32Socket);
        tgt::sock::SocketPtr s = tgt::sock::Find(r.u32Socket);
        ASSERT_NE(s, nullptr);
        // Worked cases from the table: 250000 / 1000 gives 250 ms, 2500 gives 2, and 500 would
        // give 0 but is raised to 1; only 0 stays without a time-out.
        EXPECT_EQ(s->receiveTimeoutMs, c.effectiveMs) << c.timeout;
        EXPECT_EQ(s->sendTimeoutMs, c.effectiveMs) << c.timeout;
        // Keep-alive is on with idle 10 and interval 1, whatever the time-out.
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
        Close(r);
    }
}

TEST(SocketClose, ClosedHandleIsMarkedAndClosesAgainQuietly) {
    TgtSocketRecord r = OpenListener();
    u32 handle = r.u32Socket;
    EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), 1u);
    i16 v = 1;
    // Closing marks the record TGT_SOCKET_CLOSED and removes the listener from the set; a second
    // close of the marked record succeeds with value 0.
    EXPECT_EQ(TgtCloseSocket(&r, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(r.u32Socket, TGT_SOCKET_CLOSED);
    EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), 0u);
    EXPECT_EQ(TgtCloseSocket(&r, &v), 0);
    EXPECT_EQ(v, 0);
    // The old handle number, restored by hand, is also closed quietly with success.
    r.u32Socket = handle;
    EXPECT_EQ(TgtCloseSocket(&r, &v), 0) << "a stale handle is not used";
    EXPECT_EQ(v, 0);
}

TEST(SocketConnect, ConnectAcceptAndWholeFramesInEachMode) {
    for (u32 nonBlocking : {0u, 1u}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        Pair p(nonBlocking, 1000);
        ASSERT_NE(p.server, 0u);
        EXPECT_STREQ(p.listener.sTCPparameters.ai8PeerIPAddress, "127.0.0.1");
        // The accept fills in the peer's address and port, which match the client's local port.
        EXPECT_EQ(p.listener.sTCPparameters.u16PeerPortNumber, PortOf(p.client.u32Socket));
        EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), 1u) << "a made connect leaves the set";
        EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Accepted), 1u);

        for (u32 length : {1u, 6u, 255u}) {
            std::vector<u8> out(length), in(length, 0);
            // Bytes count up from the length and wrap in u8, e.g. the 255-byte frame holds 255, 0,
            // 1, and so on up to 253.
            std::iota(out.begin(), out.end(), static_cast<u8>(length));
            Result s = Send(p.client.u32Socket, out.data(), length);
            // Each send and each receive moves the whole length in one call, in blocking and
            // non-blocking mode alike.
            EXPECT_EQ(s.code, 0);
            EXPECT_EQ(s.count, length);
            Result r = Receive(p.server, in.data(), length);
            EXPECT_EQ(r.code, 0) << "value " << r.value;
            EXPECT_EQ(r.count, length);
            EXPECT_EQ(in, out);
        }
    }
}

TEST(SocketTransfer, LargeBuffersMoveWhole) {
    // Far more than the socket buffers hold: both sides must loop.
    Pair p(0, 0);
    // 8 MiB with a pattern that shifts every 8 KiB block, so reordered or repeated blocks would
    // not compare equal.
    const u32 length = 8u << 20;
    std::vector<u8> out(length), in(length, 0);
    for (u32 i = 0; i < length; ++i) out[i] = static_cast<u8>(i * 7 + (i >> 13));
    Result sent{};
    // The send runs on its own thread because it cannot finish until the receive drains the socket
    // buffers.
    std::thread sender([&] { sent = Send(p.client.u32Socket, out.data(), length); });
    Result r = Receive(p.server, in.data(), length);
    sender.join();
    EXPECT_EQ(sent.code, 0);
    EXPECT_EQ(sent.count, length);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.count, length);
    EXPECT_TRUE(in == out);
}

TEST(SocketTransfer, PeerCloseIsConnectionClosedWithTheBytesReceived) {
    struct Case {
        const char *name;
        u32 sentBeforeClose;
        bool reset;
    } cases[] = {{"orderly close", 0, false}, {"close after part of a frame", 3, false}, {"reset", 0, true}};
    for (const Case &c : cases) {
        Pair p(0, 0);
        const u8 part[3] = {0x68, 0x04, 0x07};
        if (c.sentBeforeClose) {
            // Sends the first sentBeforeClose bytes of part from the server before it closes.
            ASSERT_EQ(Send(p.server, part, c.sentBeforeClose).code, 0);
        }
        if (c.reset) {
            // Linger on with time 0 makes the close reset the connection instead of closing it in
            // order.
            linger l{1, 0};
            ASSERT_EQ(setsockopt(FdOf(p.server), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
        }
        CloseHandle(p.server);
        // Cleared so the Pair's destructor does not close the handle again.
        p.server = 0;
        u8 in[10] = {};
        Result r = Receive(p.client.u32Socket, in, sizeof in);
        EXPECT_EQ(r.code, EC_SOCKET_RECEIVE) << c.name;
        EXPECT_EQ(r.value, EV_SOCKET_CONNECTION_CLOSED) << c.name;
        // The count is the bytes that arrived before the loss, e.g. 3 for the partial-frame case
        // and 0 otherwise.
        EXPECT_EQ(r.count, c.sentBeforeClose) << c.name;
        EXPECT_EQ(std::memcmp(in, part, c.sentBeforeClose), 0) << c.name;
    }
}

TEST(SocketTransfer, SendAfterResetReportsClosedAndTheProcessSurvives) {
    Pair p(0, 0);
    linger l{1, 0};
    ASSERT_EQ(setsockopt(FdOf(p.server), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    CloseHandle(p.server);
    p.server = 0;
    // The first sends may still be taken by the system before the reset is
    // seen; a broken pipe must never raise SIGPIPE.
    const u8 frame[6] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    Result s{};
    // Up to 100 sends, 5 ms apart, until one fails.
    for (int i = 0; i < 100; ++i) {
        s = Send(p.client.u32Socket, frame, sizeof frame);
        if (s.code != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.code, EC_SOCKET_SEND);
    EXPECT_EQ(s.value, EV_SOCKET_CONNECTION_CLOSED);
    // A send after the loss was seen keeps reporting a closed connection.
    s = Send(p.client.u32Socket, frame, sizeof frame);
    EXPECT_EQ(s.code, EC_SOCKET_SEND);
    EXPECT_EQ(s.value, EV_SOCKET_CONNECTION_CLOSED);
}

TEST(SocketConnect, FailedConnectIsNeverReportedAsMade) {
    // The port of a listener already closed, so nothing listens there.
    TgtSocketRecord gone = OpenListener();
    u16 port = PortOf(gone.u32Socket);
    Close(gone);
    struct Case {
        const char *name;
        u32 nonBlocking;
        bool lostConnection;  // connected once, then reset by the peer
        int value;            // 0: any errno
    } cases[] = {
        {"closed port, blocking", 0, false, ECONNREFUSED},
        {"closed port, non-blocking", 1, false, ECONNREFUSED},
        {"connection since lost", 0, true, 0},
    };
    for (const Case &c : cases) {
        Pair p(c.nonBlocking, 1000);
        TgtSocketRecord r = ClientFor(port, c.nonBlocking, 1000, 2);
        if (c.lostConnection) {
            linger l{1, 0};
            ASSERT_EQ(setsockopt(FdOf(p.server), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
            CloseHandle(p.server);
            p.server = 0;
            u8 in[1];
            ASSERT_EQ(Receive(p.client.u32Socket, in, 1).value, EV_SOCKET_CONNECTION_CLOSED);
            // Swaps the lost client into r and the fresh unconnected record into the pair, whose
            // destructor then closes it.
            std::swap(r, p.client);
        }
        i16 v = 0;
        // The connect fails whether nothing listens or the socket's earlier connection was lost;
        // for the lost one any positive errno is accepted.
        EXPECT_EQ(TgtSocketConnect(&r, &v), EC_SOCKET_CONNECT) << c.name;
        if (c.value != 0) EXPECT_EQ(v, c.value) << c.name;
        else EXPECT_GT(v, 0) << c.name;
        // A failed connect leaves no entry in the listening set.
        EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), 1u) << c.name << ": only the pair's listener";
        u8 byte = 1;
        EXPECT_NE(Send(r.u32Socket, &byte, 1).code, 0) << c.name << ": not connected";
        Close(r);
    }
}

// A listener whose accept queue is full drops new connection requests, so a
// connect to it stays in progress.
struct FullListener {
    // Backlog 0, and queued's connect fills the queue; members initialise in order, so queued can
    // use the listener's port.
    TgtSocketRecord listener = OpenListener(0, 0);
    TgtSocketRecord queued = ClientFor(PortOf(listener.u32Socket), 0, 0, 2);
    FullListener() {
        i16 v = 0;
        EXPECT_EQ(TgtSocketConnect(&queued, &v), 0);
    }
    ~FullListener() {
        Close(queued);
        Close(listener);
    }
};

TEST(SocketConnect, ConnectThatDoesNotCompleteEndsAtItsTimeout) {
    FullListener full;
    struct Case {
        u32 nonBlocking;
        i16 code, value;
        std::size_t listening;  // the listener, plus a connect still in progress
    } cases[] = {{1, EC_SOCKET_SELECT, EV_SOCKET_SELECT_TIMEOUT, 2}, {0, EC_SOCKET_CONNECT, ETIMEDOUT, 1}};
    for (const Case &c : cases) {
        // Connect time-out 1, which the timing checks expect to last at least 1000 ms;
        // non-blocking, it ends in a select time-out with the connect still in the listening set,
        // blocking, it fails with ETIMEDOUT and leaves no entry.
        TgtSocketRecord r = ClientFor(PortOf(full.listener.u32Socket), c.nonBlocking, 1000, 1);
        i16 v = 0;
        Stopwatch w;
        EXPECT_EQ(TgtSocketConnect(&r, &v), c.code);
        EXPECT_EQ(v, c.value);
        EXPECT_GE(w.Ms(), 1000);
        EXPECT_LT(w.Ms(), 5000);
        EXPECT_EQ(tgt::sock::SetSize(tgt::sock::SetId::Listening), c.listening);
        Close(r);
    }
}

TEST(SocketTransfer, ReceiveTimeoutsEndTheWait) {
    struct Case {
        const char *name;
        u32 nonBlocking, timeout;
        long minMs;
    } cases[] = {
        {"engine time-out 1000 (1 ms)", 0, 1000, 1},
        {"below 1000 still 1 ms, not forever", 0, 500, 1},
        {"300000 gives 300 ms", 0, 300000, 300},
        {"non-blocking returns at once", 1, 0, 0},
    };
    for (const Case &c : cases) {
        Pair p(c.nonBlocking, c.timeout);
        u8 in[4];
        Stopwatch w;
        // Nothing has been sent, so the receive fails with EAGAIN and count 0: after the derived
        // time-out when blocking, e.g. 300000 gives 300 ms, at once when non-blocking.
        Result r = Receive(p.client.u32Socket, in, sizeof in);
        EXPECT_EQ(r.code, EC_SOCKET_RECEIVE) << c.name;
        EXPECT_EQ(r.value, EAGAIN) << c.name;
        EXPECT_EQ(r.count, 0u) << c.name;
        EXPECT_GE(w.Ms(), c.minMs) << c.name;
        EXPECT_LT(w.Ms(), 5000) << c.name;
        // The stream is intact: a frame sent afterwards arrives whole.
        const u8 frame[4] = {1, 2, 3, 4};
        ASSERT_EQ(Send(p.server, frame, 4).code, 0);
        // The pause lets the frame arrive, since the non-blocking case would otherwise return
        // EAGAIN.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = Receive(p.client.u32Socket, in, sizeof in);
        EXPECT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(std::memcmp(in, frame, 4), 0) << c.name;
    }
}

TEST(SocketTransfer, HalfFrameThatStallsIsAConnectionLoss) {
    // The stall limit is process-wide; it is set to 200 ms here and put back to 5000 at the end.
    tgt::sock::SetStallLimitMs(200);
    Pair p(0, 1000);
    const u8 part[3] = {0x68, 0x0E, 0x00};
    ASSERT_EQ(Send(p.server, part, 3).code, 0);
    u8 in[16];
    Stopwatch w;
    // 3 bytes arrive for a 16-byte receive and then nothing: after the stall limit, not the 1 ms
    // receive time-out, the receive gives up as a closed connection with count 3.
    Result r = Receive(p.client.u32Socket, in, sizeof in);
    EXPECT_EQ(r.code, EC_SOCKET_RECEIVE);
    EXPECT_EQ(r.value, EV_SOCKET_CONNECTION_CLOSED);
    EXPECT_EQ(r.count, 3u);
    EXPECT_GE(w.Ms(), 200);
    EXPECT_LT(w.Ms(), 5000);
    // Once torn, the connection keeps reporting closed.
    r = Receive(p.client.u32Socket, in, sizeof in);
    EXPECT_EQ(r.value, EV_SOCKET_CONNECTION_CLOSED) << "the torn connection stays closed";
    tgt::sock::SetStallLimitMs(5000);
}

TEST(SocketTransfer, SendIntoAFullPeerNeverReportsAPartFrameAsSent) {
    tgt::sock::SetStallLimitMs(200);
    {
        // One-byte frames cannot tear: the first that finds no room fails whole.
        Pair p(1, 0);
        int small = 4096;
        // Small buffers on both sides so the stream fills quickly.
        ASSERT_EQ(setsockopt(FdOf(p.client.u32Socket), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(setsockopt(FdOf(p.server), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        const u8 byte = 0x55;
        Result s{};
        // Sends one byte at a time until one fails, at most a million tries.
        for (int i = 0; i < 1000000 && s.code == 0; ++i) s = Send(p.client.u32Socket, &byte, 1);
        EXPECT_EQ(s.code, EC_SOCKET_SEND);
        EXPECT_EQ(s.value, EAGAIN);
        // The failing send reports EAGAIN and count 0: no part of it was sent.
        EXPECT_EQ(s.count, 0u);
        u8 in = 0;
        EXPECT_EQ(Receive(p.server, &in, 1).code, 0) << "the stream is intact";
        EXPECT_EQ(in, byte);
    }
    {
        // More than both socket buffers hold, with nobody reading: the frame
        // tears, which is the loss of the connection, never a success.
        Pair p(1, 0);
        // 64 MiB, non-blocking, with nobody reading: part goes out, then the send stalls past 200
        // ms and reports a closed connection with a count between 0 and the full size.
        std::vector<u8> big(64u << 20, 0xAA);
        Result s = Send(p.client.u32Socket, big.data(), static_cast<u32>(big.size()));
        EXPECT_EQ(s.code, EC_SOCKET_SEND);
        EXPECT_EQ(s.value, EV_SOCKET_CONNECTION_CLOSED);
        EXPECT_GT(s.count, 0u);
        EXPECT_LT(s.count, big.size());
        const u8 byte = 0x55;
        // After the tear every send reports a closed connection.
        EXPECT_EQ(Send(p.client.u32Socket, &byte, 1).value, EV_SOCKET_CONNECTION_CLOSED);
    }
    tgt::sock::SetStallLimitMs(5000);
}

TEST(SocketShutdown, EndsACallWaitingWithoutTimeout) {
    // What another thread may do to a socket it does not own: shut it down
    // (or, for the owner, close it). Each case blocks with no time-out.
    struct Case {
        const char *name;
        std::function<i16(i16 *)> blocked;
        std::function<void()> wake;
        i16 code, value;  // value 0: any errno
    };
    Pair pair(0, 0);
    FullListener full;
    TgtSocketRecord listener = OpenListener(0);
    // A copy of the record keeps the handle after Close marks the original, so the blocked accept
    // runs on the handle being closed.
    TgtSocketRecord listenerCopy = listener;
    // Connect time-out 0, toward the full listener, so the connect blocks with no time-out.
    TgtSocketRecord dialling = ClientFor(PortOf(full.listener.u32Socket), 0, 0, 0);
    Case cases[] = {
        {"receive, shutdown",
         [&](i16 *v) {
             u8 in[6];
             Result r = Receive(pair.client.u32Socket, in, sizeof in);
             *v = r.value;
             return r.code;
         },
         [&] {
             i16 v = 1;
             EXPECT_EQ(TgtShutdownSocket(&pair.client, &v), 0);
             EXPECT_EQ(v, 0);
         },
         EC_SOCKET_RECEIVE, EV_SOCKET_CONNECTION_CLOSED},
        {"accept, close of the listener", [&](i16 *v) { return TgtAcceptSocket(&listenerCopy, v); },
         [&] { Close(listener); }, EC_SOCKET_ACCEPT, 0},
        {"connect, shutdown", [&](i16 *v) { return TgtSocketConnect(&dialling, v); },
         [&] {
             i16 v = 1;
             EXPECT_EQ(TgtShutdownSocket(&dialling, &v), 0);
         },
         EC_SOCKET_CONNECT, 0},
    };
    for (Case &c : cases) {
        i16 code = 0, value = 0;
        std::thread caller([&] { code = c.blocked(&value); });
        // The 100 ms pause lets the caller enter its blocking call; the stopwatch then times only
        // the wake-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Stopwatch w;
        c.wake();
        caller.join();
        EXPECT_LT(w.Ms(), 5000) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // Cases with expected value 0 accept any nonzero errno.
        if (c.value != 0) EXPECT_EQ(value, c.value) << c.name;
        else EXPECT_NE(value, 0) << c.name;
    }
    u8 in[1];
    // The client's shutdown also reaches the server side of the pair.
    EXPECT_EQ(Receive(pair.server, in, 1).value, EV_SOCKET_CONNECTION_CLOSED) << "the peer sees the end";
    // Only dialling is closed here; listener was closed in its case, and pair and full close in
    // their destructors.
    Close(dialling);
}

TEST(SocketAccept, NonBlockingListenerWithNothingWaiting) {
    TgtSocketRecord listener = OpenListener(1);
    i16 v = 0;
    // With nothing pending, the non-blocking accept fails with EAGAIN and leaves the accepted
    // field at 0.
    EXPECT_EQ(TgtAcceptSocket(&listener, &v), EC_SOCKET_ACCEPT);
    EXPECT_EQ(v, EAGAIN);
    EXPECT_EQ(listener.sTCPparameters.u32AcceptedSocket, 0u);
    Close(listener);
}

}  // namespace
