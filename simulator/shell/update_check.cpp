/*
 * Runs one update check on a worker thread. runCheck resolves the host as IPv4, connects a
 * non-blocking socket and sends UpdateRequest, then reads the reply until its header ends;
 * UpdateAnswerPasses judges what was read. Every socket wait polls both the socket and an eventfd
 * kept in the shared record, so one write to that eventfd ends all waits. The object and its
 * thread share that record through a shared_ptr. Under its mutex the thread calls done only if the
 * check was not cancelled, then sets ended, which the destructor waits for before joining or
 * detaching the thread.
 */
#include "shell/update_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "shell/texts.h"
#include "ui/gui_thread.h"

namespace tessivar {

using Clock = std::chrono::steady_clock;

// The record owned jointly by the check object and its thread. The thread's lambda holds its own
// shared_ptr copy, so the record outlives the object when the thread is detached.
struct UpdateCheck::Shared {
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool cancelled = false;
    bool ended = false;
    Done done;
    int wakeFd = -1;  // written once to end every wait of the check

    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

namespace {

// Closes its descriptor when it leaves scope, so every early return in runCheck still closes the
// socket. Copying is deleted so the descriptor is never closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Waits until the socket is ready for `events`; false at the deadline or
// when the check is cancelled.
bool waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
    // Each poll is capped at 1000 ms and the time left is recomputed from the deadline, so EINTR
    // or an empty return just loops. For example, with 2500 ms left it polls for 1000, then 1000,
    // then 500.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        // The wake descriptor is checked first, so cancellation wins when both descriptors are
        // ready in the same poll.
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

bool connectTo(int fd, const sockaddr_in &address, int wakeFd, Clock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return true;
    // A non-blocking connect normally fails with EINPROGRESS. Writability then means the connect
    // has finished, and SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!waitFor(fd, POLLOUT, wakeFd, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(int fd, const QByteArray &octets, int wakeFd, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < octets.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE.
        // A partial send advances `sent`, and the loop sends the rest.
        const ssize_t n = ::send(fd, octets.constData() + sent, static_cast<size_t>(octets.size() - sent),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, wakeFd, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The answer until its header has ended, the limit is reached, the server
// closes or the deadline passes; empty when the receive fails.
QByteArray receiveAnswer(int fd, int wakeFd, Clock::time_point deadline) {
    QByteArray answer;
    char buffer[kUpdateAnswerLimit];
    while (answer.size() < kUpdateAnswerLimit && !UpdateHeaderComplete(answer)) {
        // A deadline or a cancellation keeps the octets already read. They are still judged and
        // normally fail, since the header is incomplete.
        if (!waitFor(fd, POLLIN, wakeFd, deadline)) break;
        // Asks only for the room left under the limit, so the answer never exceeds
        // kUpdateAnswerLimit. For example, with 1500 octets held it asks for at most 500.
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(kUpdateAnswerLimit - answer.size()), 0);
        if (n > 0) answer.append(buffer, n);
        else if (n == 0) break;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return QByteArray();
    }
    return answer;
}

bool runCheck(const QByteArray &host, int timeoutMs, int wakeFd) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray port = QByteArray::number(kUpdatePort);
    // An empty host fails before any look-up. Only the first resolved address is tried.
    if (host.isEmpty() || ::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found)
        return false;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, std::min<size_t>(sizeof address, found->ai_addrlen));
    ::freeaddrinfo(found);

    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (!connectTo(socket.get(), address, wakeFd, deadline)) return false;
    if (!sendAll(socket.get(), UpdateRequest(host), wakeFd, deadline)) return false;
    return UpdateAnswerPasses(receiveAnswer(socket.get(), wakeFd, deadline));
}

QByteArray headerOf(const QByteArray &answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? answer : answer.left(end);
}

}  // namespace

UpdateCheckSettings &updateCheckSettings() {
    static UpdateCheckSettings settings = [] {
        UpdateCheckSettings s;
        const QString named = qEnvironmentVariable(txt::kUpdateHostVariable).trimmed();
        s.host = named.isEmpty() ? QString::fromLatin1(txt::kUpdateHost) : named;
        return s;
    }();
    return settings;
}

QByteArray UpdateRequest(const QByteArray &host) {
    return QString::asprintf(txt::kUpdateRequestFormat, txt::kUpdatePath, host.constData()).toUtf8();
}

bool UpdateHeaderComplete(const QByteArray &answer) { return answer.contains("\r\n\r\n"); }

bool UpdateAnswerPasses(const QByteArray &answer) {
    // The status line is matched with startsWith, so its trailing '\r' does not matter. Later
    // lines have the '\r' removed before they are compared.
    const QList<QByteArray> lines = headerOf(answer).split('\n');
    if (lines.isEmpty() || !lines.first().startsWith(txt::kUpdateStatusLine)) return false;
    const QByteArray lengthName = QByteArray(txt::kUpdateLengthHeader).toLower();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (!line.toLower().startsWith(lengthName)) continue;
        // Only the first header whose name matches, ignoring case, decides the result. Its trimmed
        // value must equal the expected length exactly.
        return line.mid(lengthName.size()).trimmed() == txt::kUpdateLength;
    }
    return false;
}

UpdateCheck::UpdateCheck(const QString &host, int timeoutMs, Done done) : shared_(std::make_shared<Shared>()) {
    shared_->done = std::move(done);
    // If eventfd fails, wakeFd stays -1 and the thread reports false without using the network.
    shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const QByteArray name = host.trimmed().toUtf8();
    thread_ = std::thread([shared = shared_, name, timeoutMs] {
        const bool upToDate = shared->wakeFd >= 0 && runCheck(name, timeoutMs, shared->wakeFd);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // done runs while the mutex is held, so the destructor cannot clear it mid-call. done must
        // therefore not call finished() or destroy the check, because both lock the same
        // non-recursive mutex.
        if (!shared->cancelled && shared->done) shared->done(upToDate);
        shared->ended = true;
        shared->endedChanged.notify_all();
    });
}

UpdateCheck::~UpdateCheck() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->done = nullptr;
    if (shared_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        // The eventfd is never read, so once it is written every later poll on it returns at once.
        [[maybe_unused]] const ssize_t n = ::write(shared_->wakeFd, &one, sizeof one);
    }
    // A socket wait ends at once; a name look-up cannot be interrupted, so a
    // check still inside one is left to end on its own (it holds nothing
    // but its shared record).
    const bool ended = shared_->endedChanged.wait_for(lock, std::chrono::seconds(2), [this] { return shared_->ended; });
    lock.unlock();
    // The thread is joined only if it ended. Otherwise it is detached and keeps the shared record
    // alive until its look-up returns.
    if (ended) thread_.join();
    else thread_.detach();
}

bool UpdateCheck::finished() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->ended;
}

}  // namespace tessivar
