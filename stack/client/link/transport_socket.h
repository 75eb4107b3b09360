// The socket operations of the client transport by connection: non-blocking
// dial-out bounded by t0, waits on a socket together with a wake-up
// descriptor, bulk reads, whole-frame sends. The system calls are the
// platform's (platform/socket/engine_stream.h); these map a connection to its
// descriptor and the engine's stop and reset to an abandoned send.
#pragma once

#include "client/link/transport.h"

namespace transport {

// A wake-up descriptor per waiting task: Wake() makes its next or current
// wait return at once. CreateWake gives 0 with the descriptor in *fd, or
// the system's error number (EMFILE, ENFILE, ...) with *fd -1.
i16 CreateWake(int *fd);
void CloseWake(int fd);
void Wake(int fd);

// Opens a fresh, unconnected socket for connection c bound to the local
// address; the socket state is left to the caller.
i16 OpenConnectionSocket(SCLClientParameters *block, u16 connection, i16 *value);
// Closes the descriptor (owner only).
void CloseConnectionSocket(SCLClientParameters *block, u16 connection);
// Any thread, with the connection's send mutex held (so the descriptor is
// not being replaced): ends every blocking call on the socket; the owner
// closes it.
void ShutdownConnectionSocket(SCLClientParameters *block, u16 connection);
// As ShutdownConnectionSocket for a close of our own on a sound stream: only
// the writing side is shut (a FIN after what is queued); the link task
// reads on and lingers before it closes the socket.
void ShutdownConnectionWrite(SCLClientParameters *block, u16 connection);
// The link task, after ShutdownConnectionWrite and before the close: reads
// and drops what arrives, at most boundMs, until the outstation closes or
// resets the connection (tgt::stream::LingerBeforeClose).
void LingerBeforeClose(SCLClientParameters *block, u16 connection, u32 boundMs);

enum class Connect { kDone, kPending, kFailed };
// Starts a non-blocking connect to the connection's server.
Connect ConnectStart(SCLClientParameters *block, u16 connection);
// Result of a pending connect whose socket became writable.
Connect ConnectFinish(SCLClientParameters *block, u16 connection);
// Waits until one of the pending connects is writable, the wake descriptor
// fires or timeoutMs passes; ready[i] is set for each writable one.
void WaitConnects(SCLClientParameters *block, const u16 *connections, u8 *ready, int count, int wakeFd,
                  u32 timeoutMs);

// Waits at most waitMs for data or a wake-up, then reads what is there (at
// most count octets). 0 with *received 0: nothing yet. EC_SOCKET_RECEIVE with
// EV_SOCKET_CONNECTION_CLOSED: the peer closed or the connection broke.
i16 Receive(SCLClientParameters *block, u16 connection, u8 *destination, u32 count, u32 waitMs, u32 *received,
            i16 *value);
// The link task, which has stopped reading: waits at most waitMs for the
// connection's socket to break (the peer's reset or close) or the task's
// wake-up; true when it broke.
bool WaitBroken(SCLClientParameters *block, u16 connection, u32 waitMs);
// Sends all octets or reports why not (EC_SOCKET_SEND with
// EV_SOCKET_CONNECTION_CLOSED when the connection is gone). A send waits
// for room up to t1 and gives up when the link is reset or closed; without
// waitForRoom (our own close's last frame) it waits up to the close's
// linger bound and only that ends it.
i16 Send(SCLClientParameters *block, u16 connection, const u8 *data, u32 length, i16 *value,
         bool waitForRoom = true);

// The peer's port and address text as the debug record shows them.
void PeerOf(SCLClientParameters *block, u16 connection, u16 *port, char *address16);

}  // namespace transport
