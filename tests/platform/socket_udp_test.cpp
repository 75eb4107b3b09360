// UDP datagrams over loopback.
#include <cerrno>
#include <string>

#include "platform/socket_helpers.h"

using namespace sockettest;

namespace {

// Opens a UDP socket on loopback with the given role and receive timeout; a failed open is
// reported by the expectation, but the record is still returned.
TgtSocketRecord OpenUdp(u32 role, u32 receiveTimeout = 0) {
    TgtSocketRecord r{};
    r.u32Protocol = TGT_SOCKET_PROTOCOL_UDP;
    r.u32Role = role;
    SetText(r.sUDPparameters.ai8IPAddress, "127.0.0.1");
    r.sUDPparameters.u32ReceiveTimeout = receiveTimeout;
    TgtSocketTransfer o{};
    i16 v = 1;
    EXPECT_EQ(TgtOpenSocket(&r, &o, &v), 0) << "value " << v;
    return r;
}

// One transfer with its payload. text serves as the outgoing data or as the receive buffer, and
// code and value hold the call's result pair.
struct Datagram {
    TgtSocketTransfer t{};
    std::string text;
    i16 code = 0, value = 0;
};

// Points the transfer at text's octets, with the length set to text's size, and sends them to the
// given loopback port.
Datagram SendTo(TgtSocketRecord &from, u16 port, const std::string &text) {
    Datagram d;
    d.text = text;
    d.t.u32Socket = from.u32Socket;
    SetText(d.t.ai8IPAddress, "127.0.0.1");
    d.t.u16PortNumber = port;
    d.t.u32Length = static_cast<u32>(d.text.size());
    d.t.pu8Buffer = reinterpret_cast<u8 *>(d.text.data());
    d.code = TgtUDPSendSocket(&from, &d.t, &d.value);
    return d;
}

// Fills room octets with zeros as the receive buffer, then shrinks text to the count the receive
// reported. For example, room 4 and a ten-octet datagram leave "0123".
Datagram ReceiveFrom(TgtSocketRecord &on, u32 room) {
    Datagram d;
    d.text.assign(room, '\0');
    d.t.u32Socket = on.u32Socket;
    d.t.u32Length = room;
    d.t.pu8Buffer = reinterpret_cast<u8 *>(d.text.data());
    d.code = TgtUDPReceiveSocket(&on, &d.t, &d.value);
    d.text.resize(d.t.u32Count);
    return d;
}

TEST(SocketUdp, DatagramsArriveWithTheirSender) {
    // A role-0 socket is bound and can do both; a client is bound by its
    // first send.
    TgtSocketRecord receiver = OpenUdp(TGT_SOCKET_ROLE_NONE, 2000);
    // Both a role-0 socket and a client must be able to send. The receiver must report each
    // sender's loopback address and the port that PortOf gives for the sender's socket.
    for (u32 role : {TGT_SOCKET_ROLE_NONE, TGT_SOCKET_ROLE_CLIENT}) {
        TgtSocketRecord sender = OpenUdp(role);
        // The length is given explicitly because the payload holds zero octets, which would end a
        // plain C string early.
        Datagram s = SendTo(sender, PortOf(receiver.u32Socket), std::string("\x68\x04\x07\x00\x00\x00", 6));
        EXPECT_EQ(s.code, 0) << role;
        EXPECT_EQ(s.t.u32Count, 6u) << role;
        Datagram r = ReceiveFrom(receiver, 64);
        EXPECT_EQ(r.code, 0) << role;
        EXPECT_EQ(r.text, s.text) << role;
        EXPECT_STREQ(r.t.ai8IPAddress, "127.0.0.1") << role;
        EXPECT_EQ(r.t.u16PortNumber, PortOf(sender.u32Socket)) << role;
        Close(sender);
    }
    Close(receiver);
}

// A server may not send and a client may not receive. A missing port or a zero socket is
// EV_PARAM_NULL, and an empty or malformed address fails in the send itself with EINVAL.
TEST(SocketUdp, RolesAndMissingFieldsAreRefused) {
    TgtSocketRecord server = OpenUdp(TGT_SOCKET_ROLE_SERVER);
    TgtSocketRecord client = OpenUdp(TGT_SOCKET_ROLE_CLIENT);
    u8 byte = 0;
    struct Case {
        const char *name;
        TgtSocketRecord *record;
        bool send;
        u32 transferSocket;
        u16 port;
        const char *address;
        i16 code, value;
    } cases[] = {
        {"send on a server", &server, true, server.u32Socket, 9, "127.0.0.1", EC_PARAMETER, EV_NOT_SUPPORTED},
        {"receive on a client", &client, false, client.u32Socket, 0, "", EC_PARAMETER, EV_NOT_SUPPORTED},
        {"send without port", &client, true, client.u32Socket, 0, "127.0.0.1", EC_PARAMETER, EV_PARAM_NULL},
        {"send without socket", &client, true, 0, 9, "127.0.0.1", EC_PARAMETER, EV_PARAM_NULL},
        {"receive without socket", &server, false, 0, 0, "", EC_PARAMETER, EV_PARAM_NULL},
        {"send to no address", &client, true, client.u32Socket, 9, "", EC_SOCKET_SEND_TO, EINVAL},
        {"send to a bad address", &client, true, client.u32Socket, 9, "127.0.0.1.1", EC_SOCKET_SEND_TO, EINVAL},
    };
    for (const Case &c : cases) {
        TgtSocketTransfer t{};
        t.u32Socket = c.transferSocket;
        SetText(t.ai8IPAddress, c.address);
        t.u16PortNumber = c.port;
        t.u32Length = 1;
        t.pu8Buffer = &byte;
        // v starts at 1 and must come back as the expected value, so each case checks that the
        // call wrote it.
        i16 v = 1;
        i16 code = c.send ? TgtUDPSendSocket(c.record, &t, &v) : TgtUDPReceiveSocket(c.record, &t, &v);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    Close(server);
    Close(client);
}

// Timeouts of 100 ms and 1200 ms must each last at least as long as configured and end well before
// 5 s.
TEST(SocketUdp, ReceiveTimeoutIsMillisecondsEvenBelowASecond) {
    for (u32 timeout : {100u, 1200u}) {
        TgtSocketRecord r = OpenUdp(TGT_SOCKET_ROLE_SERVER, timeout);
        Stopwatch w;
        Datagram d = ReceiveFrom(r, 16);
        EXPECT_EQ(d.code, EC_SOCKET_RECEIVE_FROM) << timeout;
        EXPECT_EQ(d.value, EAGAIN) << timeout;
        // A 100 ms timeout that returned at once would fail this lower bound.
        EXPECT_GE(w.Ms(), timeout);
        EXPECT_LT(w.Ms(), 5000);
        Close(r);
    }
}

// A ten-octet datagram into a four-octet buffer reports EMSGSIZE but still hands over the first
// four octets.
TEST(SocketUdp, DatagramLargerThanTheBufferIsReportedCut) {
    TgtSocketRecord receiver = OpenUdp(TGT_SOCKET_ROLE_SERVER, 2000);
    TgtSocketRecord sender = OpenUdp(TGT_SOCKET_ROLE_CLIENT);
    ASSERT_EQ(SendTo(sender, PortOf(receiver.u32Socket), "0123456789").code, 0);
    Datagram d = ReceiveFrom(receiver, 4);
    EXPECT_EQ(d.code, EC_SOCKET_RECEIVE_FROM);
    EXPECT_EQ(d.value, EMSGSIZE);
    EXPECT_EQ(d.text, "0123");
    Close(sender);
    Close(receiver);
}

}  // namespace
