// The per-connection transport records both engines keep: the socket record
// of a connection (or of a listener) and the frame buffers. Internal to the
// library; the descriptors in them are those of engine_stream.h.
//
// Threads: a socket record's descriptor and state are atomics, shared between
// the task that owns the descriptor (the link task while connected; the
// accept or connect task, or the stopper once every task has ended,
// otherwise) and the threads that look at the state. The text fields are
// written only while the record is not connected and read by the owner.
#pragma once

#include <atomic>

#include "kalvor/kalvor_types.h"
#include "kalvor/tgt_core.h"

// Octets of one APDU: start octet, length octet and at most 253 more.
inline constexpr u16 kFrameOctets = 255;

enum ConnectionSocketState : u32 {
    SOCKET_NONE = 0,
    SOCKET_OPEN = 1,
    SOCKET_CONNECTED = 2,
    SOCKET_CLOSED = 3,
    SOCKET_ACCEPT_ALLOWED = 4,
};

// One connection's socket, or one listening socket.
struct ConnectionSocket {
    std::atomic<int> iSocket{-1};   // -1 when none
    char ai8SocketIPAddress[16];    // remote (dial-out), listening or local address
    u16 u16SocketPortNumber;
    char ai8PeerIPAddress[16];      // who is at the other end
    u16 u16PeerPort;
    std::atomic<u32> u32SocketState{SOCKET_NONE};
};

// The frames of one connection.
struct FrameArea {
    u16 u16ReceivedLength;
    u16 u16TransmitLength;
    u8 au8ReceiveFrame[kFrameOctets];
    u8 au8TransmitFrame[kFrameOctets];
};

struct FrameBuffer {
    FrameArea *psFrameArea;
    u16 u16FrameAreaCount;
    TgtSemaphoreRecord sFrameSemaphore;
};
