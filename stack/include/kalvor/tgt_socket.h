/* TCP and UDP sockets of the Kalvor platform layer.
 *
 * Socket handles (the u32 socket fields) are indices into a process-wide
 * handle table, never raw descriptors: 0 means none, TGT_SOCKET_CLOSED is
 * written by a close, and a closed or foreign handle is detected.
 *
 * Every function returns an error code (0 = success) and writes an error
 * value through its last argument; a null value pointer returns
 * EC_ERROR_VALUE_NULL and does nothing. A positive value is the errno of
 * the failing system call. Sends and receives on TCP move the whole buffer
 * or fail; a connection that is gone is reported with the value
 * EV_SOCKET_CONNECTION_CLOSED (-302), whatever the Linux errno was.
 * An open or accept without memory gives EC_MEMORY / EV_OUT_OF_MEMORY and
 * leaves no descriptor; a close or shutdown needs no memory. A send or
 * receive waits out a system short of memory or buffers for the moment
 * (ENOMEM, ENOBUFS) instead of failing.
 */
#ifndef KALVOR_TGT_SOCKET_H
#define KALVOR_TGT_SOCKET_H

#include "kalvor/kalvor_types.h"

#define TGT_SOCKET_CLOSED 0xFFFFFFFFu

enum TgtSocketProtocol {
    TGT_SOCKET_PROTOCOL_TCP = 1,
    TGT_SOCKET_PROTOCOL_UDP = 2
};

enum TgtSocketRole {
    TGT_SOCKET_ROLE_NONE = 0,
    TGT_SOCKET_ROLE_SERVER = 1, /* listens */
    TGT_SOCKET_ROLE_CLIENT = 2  /* connects */
};

/* Local address and port to bind a TCP socket to. */
typedef struct TgtSocketBindParam {
    char ai8IPAddress[16]; /* dotted text; "" = any local address */
    u16 u16PortNumber;     /* 0 = any port */
} TgtSocketBindParam;

typedef struct TgtTCPParameters {
    TgtSocketBindParam sSocketBindParam;
    u32 u32AcceptedSocket;     /* out: handle of the last accepted connection */
    char ai8PeerIPAddress[16]; /* out: dotted address of the last accepted peer */
    u16 u16PeerPortNumber;     /* out: port of the last accepted peer */
    u16 u16Reserved;
    u32 u32Reserved;
    u32 u32Backlog;              /* listen backlog, 0..5 */
    char ai8RemoteIPAddress[16]; /* address to connect to, dotted text */
    u16 u16RemotePortNumber;     /* port to connect to, not 0 */
    u32 u32ConnectTimeout;       /* seconds a connect may take; 0 = no limit */
} TgtTCPParameters;

typedef struct TgtUDPParameters {
    char ai8IPAddress[16];  /* local address of a UDP socket */
    u16 u16PortNumber;      /* local port of a UDP socket */
    u32 u32ReceiveTimeout;  /* milliseconds; 0 = none */
} TgtUDPParameters;

/* One socket (116 bytes, no pointers: the same layout everywhere). */
typedef struct TgtSocketRecord {
    u32 u32Socket;      /* handle; 0 = none; TGT_SOCKET_CLOSED after a close */
    u32 u32Protocol;    /* TgtSocketProtocol */
    u32 u32Role;        /* TgtSocketRole */
    u32 u32NonBlocking; /* 1 = calls on this socket never wait */
    TgtTCPParameters sTCPparameters;
    TgtUDPParameters sUDPparameters;
} TgtSocketRecord;

/* One send or receive, or the options of an open. */
typedef struct TgtSocketTransfer {
    u32 u32Socket;          /* TCP: the socket to use; UDP: must not be 0 */
    char ai8IPAddress[16];  /* UDP: destination (send) or sender (receive) */
    u16 u16PortNumber;      /* UDP: destination (send) or sender (receive) port */
    u32 u32Timeout;         /* open: TCP send and receive time-out, see TgtOpenSocket */
    u32 u32Length;          /* bytes to send, or room to receive into; not 0 */
    u32 u32Count;           /* out: bytes moved by the call, also when it fails */
    u8 *pu8Buffer;          /* the bytes; not null */
} TgtSocketTransfer;

KALVOR_LAYOUT_ASSERT(sizeof(TgtSocketRecord) == 116, "TgtSocketRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.sSocketBindParam.u16PortNumber) == 32, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.u32AcceptedSocket) == 36, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.ai8PeerIPAddress) == 40, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.u16PeerPortNumber) == 56, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.u32Backlog) == 64, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.ai8RemoteIPAddress) == 68, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.u16RemotePortNumber) == 84, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sTCPparameters.u32ConnectTimeout) == 88, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sUDPparameters.ai8IPAddress) == 92, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sUDPparameters.u16PortNumber) == 108, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketRecord, sUDPparameters.u32ReceiveTimeout) == 112, "layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtSocketTransfer) == 48, "TgtSocketTransfer layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketTransfer, u16PortNumber) == 20, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketTransfer, u32Timeout) == 24, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketTransfer, u32Count) == 32, "layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSocketTransfer, pu8Buffer) == 40, "layout");

/* Creates, configures, binds and (server role) listens. For TCP the
 * options' time-out, when not 0, sets the send and receive time-outs to
 * that number divided by 1000, in milliseconds, and never below 1 ms. */
KALVOR_EXPORT i16 TgtOpenSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psOptions,
                                i16 *pi16ErrorValue);
/* Closes the record's socket and forgets it. Only the owner of a socket
 * closes it; a close wakes every call still waiting on it. */
KALVOR_EXPORT i16 TgtCloseSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue);
/* Ends both directions of the record's socket without closing it: a call
 * waiting on it in another thread returns (a receive with -302). */
KALVOR_EXPORT i16 TgtShutdownSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue);
/* Takes the record's u32NonBlocking for the socket's later calls (1: they
   never wait). A record without a socket gives EC_PARAMETER /
   EV_PARAM_NULL, a handle that names none ENOTSOCK, as in every call that
   takes a record or transfer. */
KALVOR_EXPORT i16 TgtNonBlockingSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue);
/* Connects a TCP client socket; succeeds only once the connection is made. */
KALVOR_EXPORT i16 TgtSocketConnect(TgtSocketRecord *psSocket, i16 *pi16ErrorValue);
/* Waits up to the seconds (0: without end) for one of the process's
   listeners to have a connection waiting, or a non-blocking connect in
   progress to end; TgtCheckAcceptReadySocket then tells whether a socket
   was among them (else EC_SOCKET_READ_READY / EV_SOCKET_READ_NOT_READY).
   The time-out gives EC_SOCKET_SELECT / EV_SOCKET_SELECT_TIMEOUT; no
   socket to wait on EC_SOCKET_SELECT / EINVAL at once. The result is
   process-wide: the last wait of any thread. */
KALVOR_EXPORT i16 TgtSocketWaitForNewConnection(u32 u32Seconds, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtCheckAcceptReadySocket(u32 *pu32Socket, i16 *pi16ErrorValue);
/* Accepts a connection on the record's listener (a blocking one waits as
   its receive time-out allows) and writes its handle, peer address and
   port into the record's TCP parameters; the new socket takes the
   listener's blocking mode and time-outs and joins the sockets that
   TgtWaitForReadActivity watches. Release it with TgtCloseSocket. */
KALVOR_EXPORT i16 TgtAcceptSocket(TgtSocketRecord *psSocket, i16 *pi16ErrorValue);
/* As TgtSocketWaitForNewConnection, for data (or the peer's close) on the
   accepted sockets; TgtCheckReadReadySocket tells whether a socket was
   among them. */
KALVOR_EXPORT i16 TgtWaitForReadActivity(u32 u32Seconds, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtCheckReadReadySocket(u32 *pu32Socket, i16 *pi16ErrorValue);
/* Send or receive u32Length bytes (not 0, buffer not null: else
   EC_PARAMETER / EV_PARAM_NULL) on u32Socket; u32Count says how many were
   moved, also on a failure. Each waits, as far as the socket's blocking
   mode and time-out let it, until the whole length is moved; nothing moved
   in time fails with EAGAIN, a part moved and then none shuts the socket
   down (its stream is no longer whole) and fails with -302. */
KALVOR_EXPORT i16 TgtTCPSendSocket(TgtSocketTransfer *psTransfer, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtTCPReceiveSocket(TgtSocketTransfer *psTransfer, i16 *pi16ErrorValue);
/* One datagram to (send) or from (receive) the transfer's address and port,
   on a UDP record's socket (a TCP one: EC_PARAMETER / EV_NOT_SUPPORTED). A
   datagram longer than the room is refused with EMSGSIZE, not cut. */
KALVOR_EXPORT i16 TgtUDPSendSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psTransfer,
                                   i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtUDPReceiveSocket(TgtSocketRecord *psSocket, TgtSocketTransfer *psTransfer,
                                      i16 *pi16ErrorValue);

#endif
