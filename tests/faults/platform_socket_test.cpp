// The socket layer when memory runs out: an open or accept that cannot get
// memory answers EC_MEMORY and keeps no descriptor; waits, transfers and
// closes need no memory at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "faults/platform_checks.h"
#include "faults/platform_sweeps.h"
#include "platform/socket_helpers.h"

namespace {

using platform_faults::AllocationsOf;
using platform_faults::DescriptorCount;
using platform_faults::Met;
using platform_faults::WithNthFailing;
using tgt::sock::SetId;
using tgt::sock::SetSize;

// A plain connection to the port, from outside the layer.
int ConnectTo(u16 port) {
    // SOCK_CLOEXEC keeps this descriptor out of any program the test starts with exec. A failed
    // connect is only an expectation, so the descriptor is still returned to the caller.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

// A UDP server record on the loopback address; every other field stays zero.
TgtSocketRecord UdpRecord() {
    TgtSocketRecord r{};
    r.u32Protocol = TGT_SOCKET_PROTOCOL_UDP;
    r.u32Role = TGT_SOCKET_ROLE_SERVER;
    sockettest::SetText(r.sUDPparameters.ai8IPAddress, "127.0.0.1");
    return r;
}

TEST(PlatformSocketFaults, AnOpenWithoutMemoryKeepsNoDescriptor) {
    struct Case {
        const char *name;
        TgtSocketRecord record;
    } cases[] = {
        {"tcp listener", sockettest::TcpRecord(TGT_SOCKET_ROLE_SERVER)},
        {"tcp client", sockettest::TcpRecord(TGT_SOCKET_ROLE_CLIENT)},
        {"udp", UdpRecord()},
    };
    for (const Case &c : cases) {
        // The listening set's size is taken before each case's sweep. A failed open must leave it
        // as it was, whatever the role.
        const std::size_t listening = SetSize(SetId::Listening);
        const long failed = faults::SweepAllocations([&](long n) {
            // The count is taken inside each step and before the open, so a descriptor kept by a
            // failing open shows up in that same step.
            const int descriptors = DescriptorCount();
            // Each step starts from a fresh copy, so no socket number written by one step's open
            // reaches the next.
            TgtSocketRecord record = c.record;
            TgtSocketTransfer options = sockettest::Options(0);
            i16 value = 0, code = 0;
            const Met met = WithNthFailing(n, [&] { code = TgtOpenSocket(&record, &options, &value); });
            // Fired means the open reached its nth allocation and had it fail. Not fired means n
            // lay past the open's last allocation, so the open ran whole. That open is then closed
            // at once, with no memory, back to the starting descriptor count.
            if (met.fired) {
                EXPECT_EQ(code, EC_MEMORY) << c.name << ", allocation " << n;
                EXPECT_EQ(value, EV_OUT_OF_MEMORY) << c.name << ", allocation " << n;
                EXPECT_EQ(DescriptorCount(), descriptors) << c.name << ", allocation " << n;
                EXPECT_EQ(SetSize(SetId::Listening), listening) << c.name << ", allocation " << n;
                return true;
            }
            EXPECT_EQ(code, EC_NONE) << c.name;
            i16 close = -1;
            EXPECT_EQ(AllocationsOf([&] { close = TgtCloseSocket(&record, &value); }), 0) << c.name;
            EXPECT_EQ(close, EC_NONE) << c.name;
            EXPECT_EQ(DescriptorCount(), descriptors) << c.name;
            return false;
        });
        // At least one step must have failed, which shows the open makes at least one allocation.
        EXPECT_GE(failed, 1) << c.name;
    }
}

TEST(PlatformSocketFaults, AnAcceptWithoutMemoryClosesTheConnectionItTook) {
    TgtSocketRecord listener = sockettest::OpenListener();
    const u16 port = sockettest::PortOf(listener.u32Socket);
    u32 accepted = 0;
    int peer = -1;
    const long failed = faults::SweepAllocations([&](long n) {
        // Each step connects a new peer, so every accept has a pending connection to take, whether
        // or not its allocation fails.
        peer = ConnectTo(port);
        const int descriptors = DescriptorCount();
        i16 value = 0, code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtAcceptSocket(&listener, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            EXPECT_EQ(value, EV_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(DescriptorCount(), descriptors) << "allocation " << n;
            EXPECT_EQ(SetSize(SetId::Accepted), 0u) << "allocation " << n;
            char octet;
            // A return of 0 is end-of-stream: the failed accept closed the connection it had
            // taken. The peer is then closed here. On the step that succeeds, the peer stays open
            // for the transfers below.
            EXPECT_EQ(::recv(peer, &octet, 1, 0), 0) << "the peer sees its connection closed";
            ::close(peer);
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        accepted = listener.sTCPparameters.u32AcceptedSocket;
        return false;
    });
    EXPECT_GE(failed, 1);
    // Without an accepted socket the transfers below have nothing to work on.
    ASSERT_NE(accepted, 0u);

    // Waits and transfers on the sets and sockets allocate nothing.
    const int waiting = ConnectTo(port);
    u8 octets[4] = {1, 2, 3, 4};
    // Four octets already sent by the peer let the read wait, the check and the receive on the
    // accepted socket all find data.
    ASSERT_EQ(::send(peer, octets, sizeof octets, 0), 4);
    i16 value = 0, newConnection = -1, readActivity = -1, check = -1, receive = -1, send = -1;
    u32 ready = accepted;
    TgtSocketTransfer in{};
    in.u32Socket = accepted;
    in.pu8Buffer = octets;
    in.u32Length = sizeof octets;
    // The send reuses the same four octets on the same accepted socket.
    TgtSocketTransfer out = in;
    EXPECT_EQ(AllocationsOf([&] {
                  newConnection = TgtSocketWaitForNewConnection(5, &value);
                  readActivity = TgtWaitForReadActivity(5, &value);
                  check = TgtCheckReadReadySocket(&ready, &value);
                  receive = TgtTCPReceiveSocket(&in, &value);
                  send = TgtTCPSendSocket(&out, &value);
              }),
              0);
    EXPECT_EQ(newConnection, EC_NONE);
    EXPECT_EQ(readActivity, EC_NONE);
    EXPECT_EQ(check, EC_NONE);
    EXPECT_EQ(receive, EC_NONE);
    EXPECT_EQ(send, EC_NONE);

    // The accepted socket is closed through a TCP server record that carries its number.
    TgtSocketRecord acceptedRecord = sockettest::TcpRecord(TGT_SOCKET_ROLE_SERVER);
    acceptedRecord.u32Socket = accepted;
    i16 closeAccepted = -1, closeListener = -1;
    EXPECT_EQ(AllocationsOf([&] {
                  closeAccepted = TgtCloseSocket(&acceptedRecord, &value);
                  closeListener = TgtCloseSocket(&listener, &value);
              }),
              0);
    EXPECT_EQ(closeAccepted, EC_NONE);
    EXPECT_EQ(closeListener, EC_NONE);
    // Both closes together must leave the accepted set empty.
    EXPECT_EQ(SetSize(SetId::Accepted), 0u);
    ::close(waiting);
    ::close(peer);
}

}  // namespace

namespace platform_faults {

// A wait with no socket and a listener's open, as a program's first socket
// calls: the wait needs no memory, the open answers EC_MEMORY, the close
// needs none.
void SweepSocketOpen() {
    TgtSocketRecord record = sockettest::TcpRecord(TGT_SOCKET_ROLE_SERVER);
    TgtSocketTransfer options = sockettest::Options(0);
    i16 value = 0, wait = -1;
    // This wait comes first because this sweep also runs in a fresh process, where it is the
    // program's first socket call. With no socket open, it answers EC_SOCKET_SELECT.
    EXPECT_EQ(AllocationsOf([&] { wait = TgtWaitForReadActivity(1, &value); }), 0);
    EXPECT_EQ(wait, EC_SOCKET_SELECT) << "nothing to wait on";
    // Every step reuses one record. The socket opened by the step that runs whole stays in it, and
    // the close below ends that socket.
    const long failed = faults::SweepAllocations([&](long n) {
        i16 code = 0;
        const Met met = WithNthFailing(n, [&] { code = TgtOpenSocket(&record, &options, &value); });
        if (met.fired) {
            EXPECT_EQ(code, EC_MEMORY) << "allocation " << n;
            return true;
        }
        EXPECT_EQ(code, EC_NONE);
        return false;
    });
    EXPECT_GE(failed, 1);
    i16 close = -1;
    EXPECT_EQ(AllocationsOf([&] { close = TgtCloseSocket(&record, &value); }), 0);
    EXPECT_EQ(close, EC_NONE);
}

}  // namespace platform_faults
