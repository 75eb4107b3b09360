// The TCP streams of the protocol engines, on plain descriptors: the dial-out
// socket and its non-blocking connect, the listener and its accept, waits on
// a socket together with a wake-up descriptor, bulk reads and whole-frame
// sends. Internal to the library (nothing here is exported): both engines
// call these instead of the system, so their files hold protocol logic only.
//
// Threads: no state of its own; every function acts on the descriptors it is
// given. Only the owner of a descriptor closes it; any thread may shut it down
// to end the owner's waits, and any thread may signal a wake-up descriptor.
// Error codes and values are those of kalvor_errors.h; connection losses
// (reset, broken pipe, abort, unreachable, time-out, not connected, the
// peer's close) come back as EV_SOCKET_CONNECTION_CLOSED. A failure that
// says nothing of the connection is waited out, never reported as its
// loss: a signal (EINTR), nothing there yet (EAGAIN), the system short of
// memory or buffers for the moment (ENOMEM, ENOBUFS); after a shortage, or
// a wait that failed, the call pauses up to 10 ms (never past its own
// bound), so a caller's loop does not spin while it lasts.
#pragma once

#include "kalvor/kalvor_types.h"

namespace tgt::stream {

// A wake-up descriptor (an event counter): a wait given it returns as soon as
// it is signalled. -1 when none could be made: WakeCreateError, asked on the
// same thread right after, gives the system's error number (EMFILE, ENFILE,
// ENOMEM ...) as a positive error value.
int WakeCreate();
i16 WakeCreateError();
void WakeClose(int wakeFd);
// Any thread: makes the current or next wait on the descriptor return.
void WakeSignal(int wakeFd);

// Opens a non-blocking TCP socket for dialling out, bound to the local
// address (dotted text of at most 15 characters, empty for any; port chosen
// by the system), with keep-alive (first probe after 10 s, then every
// second) and no delay for small frames. Fills *fd; 0 or EC_SOCKET_CREATE,
// EC_SOCKET_KEEP_ALIVE or EC_SOCKET_BIND with *value.
i16 OpenDialOut(const char *localAddress, int *fd, i16 *value);
// As OpenDialOut, bound to a fixed local port, with address reuse so the
// port can be bound again while an earlier connection from it lingers.
i16 OpenDialOutFrom(const char *localAddress, u16 localPort, int *fd, i16 *value);

// Opens a non-blocking listening socket on the address and port, with
// address reuse and the backlog given. 0 or EC_SOCKET_CREATE,
// EC_SOCKET_BIND or EC_SOCKET_LISTEN with *value.
i16 OpenListener(const char *address, u16 port, int backlog, int *fd, i16 *value);

// Owner only. A negative descriptor is ignored.
void Close(int fd);
// Any thread: ends every blocking call on the socket; the owner still closes it.
void Shutdown(int fd);
// Any thread: shuts the writing side only. A FIN follows what is queued, a
// blocked send ends, and the socket still reads: shutting the reading side
// too would make the system answer the peer's next octets with a reset,
// which drops whatever we sent that the peer's TCP does not hold yet.
void ShutdownWrite(int fd);

// The owner, after ShutdownWrite and before Close: reads and drops what
// arrives until the peer closes or resets the connection, or boundMs
// passes. A peer that closes once it has read our FIN has read what we sent
// before it; our close then finds nothing unread and sends no reset. A peer
// that keeps its side open holds the close for the whole bound; what its
// TCP holds survives the reset a close with unread octets sends, unless the
// peer closes on that reset without reading.
void LingerBeforeClose(int fd, u32 boundMs);

enum class Connect { kDone, kPending, kFailed };
// Starts a non-blocking connect to the address and port (port 0 or an
// address that does not parse fail at once).
Connect ConnectStart(int fd, const char *address, u16 port);
// The result of a pending connect whose socket became writable.
Connect ConnectFinish(int fd);
// Waits until one of the connecting sockets is writable (connected or
// failed), the wake-up descriptor is signalled or timeoutMs passes;
// ready[i] is set for each writable one. A caller bounds a dial-out by t0 by
// waiting in turns until its deadline. At most 64 sockets are watched per
// call; the rest are reported not ready.
void WaitConnects(const int *fds, u8 *ready, int count, int wakeFd, u32 timeoutMs);

// Waits at most waitMs for a waiting connection or a wake-up; with
// watchListener false only the wake-up (or the time) ends the wait.
void WaitAccept(int listenFd, int wakeFd, bool watchListener, u32 waitMs);
// Waits at most waitMs until one of the listeners has a connection waiting
// or the wake-up descriptor is signalled; ready[i] is set for each listener
// with a connection waiting (or in error). With count 0 only the wake-up (or the time)
// ends the wait. At most 16 listeners are watched per call; the rest are
// reported not ready.
void WaitListeners(const int *listenFds, u8 *ready, int count, int wakeFd, u32 waitMs);
// Takes one waiting connection: its descriptor (non-blocking, keep-alive, no
// delay), the peer's dotted address (16 octets, zero-filled) and port; -1
// when none is waiting.
int Accept(int listenFd, char *address16, u16 *port);

// Dotted IPv4 text: four decimal numbers of 0..255 joined by dots, none with
// a leading zero, nothing around them (so at most 15 characters and a zero
// after them; a 16-octet field is never read past its end). The address in
// host order goes to *address (may be null). False when the text is not one.
// The one reading of an address text in the library: configuration checks,
// sockets and client filters all go through it.
bool ParseIPv4(const char *text, u32 *address = nullptr);
// A local address to bind: as ParseIPv4, or the empty text for any address.
bool ParseLocalIPv4(const char *text, u32 *address = nullptr);
// As ParseIPv4, and either 0.0.0.0 (any client to a filter, this host to a
// dial-out, any address to a bind) or an address a host can have. The rest
// of 0.0.0.0/8, and multicast, reserved and broadcast addresses (224 and
// above), are nobody's: a client filter of one takes nobody, a dial-out to
// one never connects, a listener bound to one (Linux binds multicast and
// broadcast addresses) is reached by nobody, and a dial-out bound to one
// goes from another address. The configuration checks read with this.
bool ParseHostIPv4(const char *text, u32 *address = nullptr);
// As ParseHostIPv4, or the empty text for any address.
bool ParseLocalHostIPv4(const char *text, u32 *address = nullptr);

// Reads what is there (at most count octets), waiting at most waitMs for
// data or a wake-up first. 0 with *received 0: nothing yet (or woken, or
// the system could not serve the read or the wait for the moment).
// EC_SOCKET_RECEIVE with EV_SOCKET_CONNECTION_CLOSED: the peer closed or the
// connection broke; with another value: the system's error number.
// With waitFirst the caller knows its last read emptied the socket: the
// read that would most likely find nothing is left out and the wait comes
// first (one system call less per wake-up of a streaming connection).
i16 Receive(int fd, int wakeFd, u8 *destination, u32 count, u32 waitMs, u32 *received, i16 *value,
            bool waitFirst = false);

// Waits at most waitMs for the socket to break (an error, such as the
// peer's reset, or the peer's close of its side, its FIN) or the wake-up,
// reading nothing of what it holds; true when it broke. For an owner that
// has stopped reading: what the socket still holds is never read.
bool WaitBroken(int fd, int wakeFd, u32 waitMs);

// Asked while a send waits for buffer room: true ends the send as lost.
using SendAbandoned = bool (*)(void *context);

// Sends all octets, waiting for buffer room at most boundMs in all (a peer
// that takes nothing that long has lost the link, and part of the frame may
// be on the wire: the stream is torn). The wake-up descriptor is only looked
// at, never drained, so its owner's wake-up is not lost; abandoned (may be
// null) is asked on each wait. A system short of memory or buffers is
// waited out as a full buffer is, within the same bound. 0, or
// EC_SOCKET_SEND with EV_SOCKET_CONNECTION_CLOSED or the system's error
// number.
i16 SendAll(int fd, int wakeFd, const u8 *data, u32 length, u32 boundMs, SendAbandoned abandoned, void *context,
            i16 *value);

}  // namespace tgt::stream
