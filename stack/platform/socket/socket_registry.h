// Internal state of the socket layer: the handle table of open sockets,
// the process-wide socket sets and the small helpers every socket call uses.
//
// Threads: any application or engine thread calls in; there is no thread of
// our own. Locks: the handle table's mutex (inside HandleTable), the sets
// mutex (sets, start-up flag, open counter) and each socket's send mutex,
// which keeps one whole frame from interleaving with another sender's. Only
// the send mutex is held across a blocking call (the wait for buffer room).
//
// A socket's descriptor is always non-blocking at the system level; the
// record's blocking mode and time-outs are kept here and applied with poll(),
// so every wait is bounded as the caller asked and can be ended by a
// shutdown from another thread. The descriptor is closed when the last
// thread using the socket lets go of it, so a close never pulls the
// descriptor from under a thread still waiting on it.
//
// Memory: an open or accept allocates the socket's object and, at times, a
// slot of the handle table; a failure of either gives EC_MEMORY /
// EV_OUT_OF_MEMORY and closes the new descriptor. The sets have fixed room,
// so waits, closes and shutdowns never allocate. A TCP send, receive or
// poll that fails for want of kernel memory or buffers (ENOMEM, ENOBUFS,
// EAGAIN from poll) is tried again after a short pause within the call's
// time-out.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_types.h"
#include "kalvor/tgt_socket.h"

namespace tgt::sock {

struct SocketObject {
    SocketObject(int descriptor, u32 proto) : fd(descriptor), protocol(proto) {}
    ~SocketObject();
    SocketObject(const SocketObject &) = delete;
    SocketObject &operator=(const SocketObject &) = delete;

    const int fd;
    const u32 protocol;
    std::atomic<bool> nonBlocking{false};
    std::atomic<u32> receiveTimeoutMs{0};  // 0 = wait as long as it takes
    std::atomic<u32> sendTimeoutMs{0};
    std::atomic<bool> shutDown{false};
    std::mutex sendMutex;
};

using SocketPtr = std::shared_ptr<SocketObject>;

// Takes over the descriptor: it is closed with the last reference, or at
// once when there is no memory for the object (then null).
SocketPtr NewSocket(int fd, u32 protocol);
// Returns 0 when the table is full or, with *noMemory set, cannot grow;
// the object is then released (and its descriptor closed).
u32 Register(SocketPtr object, bool *noMemory);
SocketPtr Find(u32 handle);
// Forgets the handle, takes it out of every set and wakes any thread still
// waiting on the socket. Unknown handles are ignored.
void CloseHandle(u32 handle);

enum class SetId { Listening, Accepted, AcceptReady, ReadReady };
// poll() has no descriptor limit: the bound is well above 50 clients with
// several connections each, and below the default limit of open files.
constexpr std::size_t kSetCapacity = 256;

// Counts an open and clears the sets before the first one.
void Startup();
// False when the set is full; a handle already in the set is not added twice.
bool SetAdd(SetId set, u32 handle);
void SetRemove(SetId set, u32 handle);
bool SetContains(SetId set, u32 handle);
// Copies the set into out; returns how many it holds.
std::size_t SetCopy(SetId set, u32 (&out)[kSetCapacity]);
// Makes the set hold the count handles (at most kSetCapacity) and no others.
void SetAssign(SetId set, const u32 *handles, std::size_t count);

// A point in time on the monotonic clock, or never.
class Deadline {
public:
    static Deadline Forever() { return Deadline(true, {}); }
    static Deadline Now() { return Deadline(false, std::chrono::steady_clock::now()); }
    static Deadline AfterMs(std::uint64_t ms) {
        return Deadline(false, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }
    bool Expired() const { return !forever_ && std::chrono::steady_clock::now() >= at_; }
    // Milliseconds left for poll(): -1 for never, rounded up so a wait never
    // ends before the deadline.
    int PollTimeout() const;

private:
    Deadline(bool forever, std::chrono::steady_clock::time_point at) : forever_(forever), at_(at) {}
    bool forever_;
    std::chrono::steady_clock::time_point at_;
};

// Deadline of the first byte of a transfer: none for a non-blocking socket.
Deadline FirstByteDeadline(const SocketObject &s, u32 timeoutMs);
// Deadline for the rest of a transfer once part of it has moved.
Deadline StallDeadline(const SocketObject &s, u32 timeoutMs);
// Test seam: the least time a half-moved frame waits for the rest.
void SetStallLimitMs(u32 ms);

// Waits until the descriptor shows one of the events (or an error or hang-up).
// Returns the events seen, 0 when the deadline passed, -1 with errno on failure.
int WaitReady(int fd, short events, const Deadline &deadline);

// poll() over the descriptors until one shows an event or the deadline
// passes, riding out interruptions and a short want of kernel memory.
// Returns the count ready, 0 at the deadline, -1 with errno on failure.
int PollUntil(pollfd *fds, std::size_t count, const Deadline &deadline);

// The Linux errors that mean the connection is gone.
bool IsConnectionLoss(int err);
// The errors of a call that may well succeed a moment later: the kernel was
// short of memory or buffers. Not EAGAIN of a transfer: that one waits for
// the socket instead.
bool IsShortOfMemory(int err);
// A short pause before trying again after IsShortOfMemory, never past the
// deadline.
void PauseForMemory(const Deadline &deadline);

// Dotted IPv4 text as tgt::stream::ParseIPv4 reads it. An empty text is the
// any-address only where emptyIsAny says so.
bool ParseAddress(const char (&text)[16], bool emptyIsAny, in_addr *address);
bool FormatAddress(const in_addr &address, char (&text)[16]);

bool SetKeepAlive(int fd);

inline i16 Fail(i16 *value, i16 code, int errorValue) {
    *value = static_cast<i16>(errorValue);
    return code;
}

// The system calls of the TCP transfers and the waits, through the test
// seam below.
ssize_t SystemSend(int fd, const void *data, std::size_t length, int flags);
ssize_t SystemReceive(int fd, void *data, std::size_t length, int flags);
int SystemPoll(pollfd *fds, std::size_t count, int timeoutMs);

// Test seams.
// Asked before each of those system calls: a non-zero errno makes the call
// fail with it without being made; a send or receive may have its length
// cut (to make a part of a frame move). Empty: the real calls only.
enum class SystemCall { kSend, kReceive, kPoll };
using SystemCallHook = std::function<int(SystemCall call, std::size_t *length)>;
void SetSystemCallHookForTest(SystemCallHook hook);
int DescriptorOf(u32 handle);
u16 LocalPortOf(u32 handle);
std::size_t SetSize(SetId set);

}  // namespace tgt::sock
