// Handle table, socket sets and helpers of the socket layer (threads and
// locks: see socket_registry.h).
#include "platform/socket/socket_registry.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/core/no_destructor.h"
#include "platform/core/seam_slot.h"
#include "platform/handle_table.h"
#include "platform/socket/engine_stream.h"

namespace tgt::sock {

namespace {

// A set of handles in room of its own.
struct HandleSet {
    // Fixed room, so adding never allocates; only the first size entries count.
    u32 items[kSetCapacity];
    std::size_t size = 0;

    u32 *begin() { return items; }
    u32 *end() { return items + size; }
    bool Contains(u32 handle) const { return std::find(items, items + size, handle) != items + size; }
    // std::remove shifts the kept handles forward in order and returns the new end, whose distance
    // from begin is the new size: {3,7,3,9} without 3 becomes {7,9}, size 2. An absent handle
    // leaves size unchanged.
    void Remove(u32 handle) { size = static_cast<std::size_t>(std::remove(begin(), end(), handle) - begin()); }
};

// One mutex guards the open counter and all four sets.
struct SocketSets {
    std::mutex mutex;
    // Startup clears the sets only while this is 0, and stops counting at UINT32_MAX instead of
    // wrapping back to 0.
    u32 openCount = 0;
    HandleSet sets[4];
};

// Never destroyed: a thread may still close a socket while the process exits.
HandleTable<SocketObject> &Table() {
    static NoDestructor<HandleTable<SocketObject>> table;
    return *table;
}

SocketSets &Sets() {
    static NoDestructor<SocketSets> sets;
    return *sets;
}

// SetId's enumerators serve as indexes 0 to 3 into the four sets.
HandleSet &SetOf(SocketSets &s, SetId set) { return s.sets[static_cast<int>(set)]; }

// How long a call waits before trying again when the kernel was short.
constexpr long kMemoryPauseMs = 2;

SeamSlot<SystemCallHook> &SystemCallSlot() {
    static NoDestructor<SeamSlot<SystemCallHook>> slot;
    return *slot;
}

// 0, or the errno the seam makes the call fail with.
int Injected(SystemCall call, std::size_t *length) {
    const SystemCallHook hook = SystemCallSlot().Get();
    // Besides returning an errno the hook may shorten *length, which the caller then hands to the
    // real call.
    return hook ? hook(call, length) : 0;
}

// Least wait, in milliseconds, once part of a frame has moved; atomic because SetStallLimitMs may
// change it while transfers read it.
std::atomic<u32> gStallLimitMs{5000};

}  // namespace

SocketObject::~SocketObject() {
    // Runs when the last SocketPtr lets go, not when CloseHandle is called.
    if (fd >= 0) ::close(fd);
}

SocketPtr NewSocket(int fd, u32 protocol) {
    // nothrow new gives null instead of throwing; the descriptor is then closed here because no
    // object owns it yet.
    auto *raw = new (std::nothrow) SocketObject(fd, protocol);
    if (!raw) {
        ::close(fd);
        return nullptr;
    }
    // The shared_ptr allocates its control block separately, so it can still throw after the
    // object exists.
    try {
        return SocketPtr(raw);
    } catch (const std::bad_alloc &) {
        return nullptr;  // shared_ptr has deleted the object, closing fd
    }
}

u32 Register(SocketPtr object, bool *noMemory) { return Table().Insert(std::move(object), noMemory); }

SocketPtr Find(u32 handle) {
    if (handle == 0 || handle == TGT_SOCKET_CLOSED) return nullptr;
    return Table().Get(handle);
}

void CloseHandle(u32 handle) {
    if (handle == 0 || handle == TGT_SOCKET_CLOSED) return;
    // Remove hands back the object, which keeps it alive for the wake-up below.
    SocketPtr object = Table().Remove(handle);
    {
        SocketSets &s = Sets();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (HandleSet &set : s.sets) set.Remove(handle);
    }
    // Another thread still holds the socket (a wait, a receive): wake it. The
    // descriptor itself is closed when the last holder lets go.
    if (object && object.use_count() > 1) {
        object->shutDown = true;
        ::shutdown(object->fd, SHUT_RDWR);
    }
}

void Startup() {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Linux needs no sockets service started; what is left of the start-up
    // is clearing the sets before the first socket.
    if (s.openCount == 0)
        for (HandleSet &set : s.sets) set.size = 0;
    // Saturates instead of wrapping, so openCount never returns to 0 and the sets are not cleared
    // again.
    if (s.openCount != UINT32_MAX) ++s.openCount;
}

bool SetAdd(SetId set, u32 handle) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    HandleSet &v = SetOf(s, set);
    // A duplicate reports success without taking room, so a full set still accepts a handle it
    // already holds.
    if (v.Contains(handle)) return true;
    if (v.size >= kSetCapacity) return false;
    v.items[v.size++] = handle;
    return true;
}

void SetRemove(SetId set, u32 handle) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    SetOf(s, set).Remove(handle);
}

bool SetContains(SetId set, u32 handle) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    return SetOf(s, set).Contains(handle);
}

// Copies under the lock so the caller can walk the copy without holding the mutex.
std::size_t SetCopy(SetId set, u32 (&out)[kSetCapacity]) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    const HandleSet &v = SetOf(s, set);
    std::copy(v.items, v.items + v.size, out);
    return v.size;
}

void SetAssign(SetId set, const u32 *handles, std::size_t count) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    HandleSet &v = SetOf(s, set);
    // A larger count is cut: 300 handles keep the first 256.
    v.size = std::min(count, kSetCapacity);
    std::copy(handles, handles + v.size, v.items);
}

std::size_t SetSize(SetId set) {
    SocketSets &s = Sets();
    std::lock_guard<std::mutex> lock(s.mutex);
    return SetOf(s, set).size;
}

int Deadline::PollTimeout() const {
    // poll() takes -1 as no limit.
    if (forever_) return -1;
    auto left = at_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Rounding up: 1.2 ms left gives 2; a deadline already past gives 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Clamped because poll() takes an int.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Deadline FirstByteDeadline(const SocketObject &s, u32 timeoutMs) {
    // A non-blocking socket gets a deadline already past, so a transfer tries once and fails with
    // EAGAIN instead of waiting; a blocking socket with time-out 0 waits without end.
    if (s.nonBlocking) return Deadline::Now();
    return timeoutMs == 0 ? Deadline::Forever() : Deadline::AfterMs(timeoutMs);
}

Deadline StallDeadline(const SocketObject &s, u32 timeoutMs) {
    // Once part has moved even a non-blocking socket waits at least the stall limit: with a limit
    // of 5000, a time-out of 100 gives 5000 ms and one of 8000 gives 8000. Only a blocking socket
    // with time-out 0 waits without end.
    if (!s.nonBlocking && timeoutMs == 0) return Deadline::Forever();
    return Deadline::AfterMs(std::max(timeoutMs, gStallLimitMs.load()));
}

void SetStallLimitMs(u32 ms) { gStallLimitMs = ms; }

void SetSystemCallHookForTest(SystemCallHook hook) { SystemCallSlot().Set(std::move(hook)); }

// An injected errno fails the call without sending; otherwise send() gets the length as the hook
// left it.
ssize_t SystemSend(int fd, const void *data, std::size_t length, int flags) {
    if (const int err = Injected(SystemCall::kSend, &length)) {
        errno = err;
        return -1;
    }
    return ::send(fd, data, length, flags);
}

ssize_t SystemReceive(int fd, void *data, std::size_t length, int flags) {
    if (const int err = Injected(SystemCall::kReceive, &length)) {
        errno = err;
        return -1;
    }
    return ::recv(fd, data, length, flags);
}

int SystemPoll(pollfd *fds, std::size_t count, int timeoutMs) {
    std::size_t unused = 0;
    // poll() has no length; unused only fills the hook's parameter.
    if (const int err = Injected(SystemCall::kPoll, &unused)) {
        errno = err;
        return -1;
    }
    return ::poll(fds, count, timeoutMs);
}

int PollUntil(pollfd *fds, std::size_t count, const Deadline &deadline) {
    for (;;) {
        // PollTimeout is computed again on each pass, so retries after EINTR share the first
        // deadline instead of starting a new one.
        const int r = SystemPoll(fds, count, deadline.PollTimeout());
        if (r > 0) return r;
        // A 0 from poll is trusted only once the deadline has really passed; otherwise it polls
        // again for what is left.
        if (r == 0) {
            if (deadline.Expired()) return 0;
            continue;
        }
        const int err = errno;
        if (err == EINTR) continue;
        // Any error other than EINTR, EAGAIN, ENOMEM or ENOBUFS ends the wait with -1 and errno as
        // poll left it.
        if (err != EAGAIN && !IsShortOfMemory(err)) return -1;
        if (deadline.Expired()) return 0;
        PauseForMemory(deadline);
    }
}

int WaitReady(int fd, short events, const Deadline &deadline) {
    pollfd p{fd, events, 0};
    const int r = PollUntil(&p, 1, deadline);
    // A positive result is never turned into 0, which means the deadline passed: a zero revents is
    // reported as POLLERR.
    if (r > 0) return p.revents != 0 ? p.revents : POLLERR;
    return r;
}

bool IsShortOfMemory(int err) { return err == ENOMEM || err == ENOBUFS; }

void PauseForMemory(const Deadline &deadline) {
    const int left = deadline.PollTimeout();
    // Sleeps 2 ms, or less when the deadline is nearer: 1 ms left gives 1, 0 left gives 0, and a
    // forever deadline (-1) gives 2.
    const long ms = left < 0 || left > kMemoryPauseMs ? kMemoryPauseMs : left;
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, nullptr);
}

bool IsConnectionLoss(int err) {
    switch (err) {
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
        case ENETRESET:
        case ENETUNREACH:
        case ETIMEDOUT:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

// The parsed value is converted with htonl, as sin_addr holds network byte order.
bool ParseAddress(const char (&text)[16], bool emptyIsAny, in_addr *address) {
    u32 host = 0;
    if (!(emptyIsAny ? tgt::stream::ParseLocalIPv4(text, &host) : tgt::stream::ParseIPv4(text, &host))) return false;
    address->s_addr = htonl(host);
    return true;
}

bool FormatAddress(const in_addr &address, char (&text)[16]) {
    // INET_ADDRSTRLEN is 16, room for the longest dotted address and its terminator; the copy is
    // still capped at 15 octets with the rest zeroed, so text always ends in a zero.
    char buffer[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, buffer, sizeof buffer)) return false;
    std::memset(text, 0, sizeof text);
    std::memcpy(text, buffer, std::min(sizeof text - 1, std::strlen(buffer)));
    return true;
}

// On, first probe after 10 s idle, then one every second; ten unanswered
// probes end the connection, as the Windows stack does.
bool SetKeepAlive(int fd) {
    int on = 1, idle = 10, interval = 1, count = 10;
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

int DescriptorOf(u32 handle) {
    SocketPtr s = Find(handle);
    return s ? s->fd : -1;
}

// Returns 0 for an unknown handle or a failed getsockname; a socket not yet bound also reads port
// 0.
u16 LocalPortOf(u32 handle) {
    SocketPtr s = Find(handle);
    if (!s) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace tgt::sock
