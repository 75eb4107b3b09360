// The update check: its request and how answers are judged, then the whole
// check from the Help menu against a local HTTP server on port 80 of
// 127.0.0.1. Those tests run again in a child process inside a private
// network namespace (unshare -n as root, else unshare -r -n), where the
// port is ours and no real update server can answer; they are skipped
// where namespaces are not allowed.
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/update_check.h"
#include "support/clients_fixture.h"

namespace {

using guitest::ClientsTest;
using guitest::settle;
using namespace tessivar;
using namespace std::chrono_literals;

// The check must send this request byte for byte: a GET of the version text whose path starts with
// a double slash, the Host taken from the settings, and a blank line that ends the header.
const QByteArray kRequest =
    "GET //version/kalvor-latest-version.txt?view=SIMPLETEXT HTTP/1.1\r\nHost: localhost\r\n"
    "Content-Type: text/plain\r\n\r\n";
// This 200 answer carries the Content-Length the check accepts, 9, and a body of exactly nine
// characters.
const QByteArray kGoodAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n21.04.008";
const QString kLatest =
    "You are already running latest version of simulator. If any updates available, We will intimate to you";
const QString kFailed = "Unable to connect Webserver, Please try again later";

TEST(UpdateAnswer, Request) {
    EXPECT_EQ(UpdateRequest("localhost"), kRequest);
    EXPECT_EQ(UpdateRequest("update.quorvane.com"),
              "GET //version/kalvor-latest-version.txt?view=SIMPLETEXT HTTP/1.1\r\nHost: update.quorvane.com\r\n"
              "Content-Type: text/plain\r\n\r\n");
}

// By these cases, an answer passes only when it begins with the HTTP/1.1 200 status line and its
// header has a Content-Length of exactly 9. The header is the text before the first blank line, or
// all of it if there is none. The header name may be in any case and the space is optional. The
// body is never compared.
TEST(UpdateAnswer, WhatPasses) {
    struct Case {
        QByteArray answer;
        bool passes;
    };
    const Case cases[] = {
        {kGoodAnswer, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", true},  // the body is not looked at
        {"HTTP/1.1 200 OK\r\ncontent-length:9\r\n\r\n", true},   // header names ignore case
        {"HTTP/1.1 200 OK\r\nContent-Length: 9", true},          // header cut short
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nversion 21.x", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 9", false},  // in the body, not the header
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n21.04.008", false},
        {"X-Note: HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", false},
        {"", false},
        {QByteArray(3000, 'x'), false},
    };
    // On failure the trace shows the first 60 bytes of the answer, which tells the cases apart
    // without printing the 3000-byte one in full.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.left(60).toStdString());
        EXPECT_EQ(UpdateAnswerPasses(c.answer), c.passes);
    }
}

// ------------------------------------------------------- private network

enum class Network { Here, RanInChild, Unavailable };
// The parent sets this environment variable for the child, and the child recognises itself by
// finding it set.
constexpr char kChildMark[] = "TESSIVAR_TEST_PRIVATE_NETWORK";

// As root, unshare -n alone makes the network namespace. Otherwise -r first maps the user to root
// in a new user namespace, which lets the network namespace be made without privileges.
QStringList unshareArguments() {
    return geteuid() == 0 ? QStringList{QStringLiteral("-n")} : QStringList{QStringLiteral("-r"), QStringLiteral("-n")};
}

bool bringUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the interface's other flags as they
    // were.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// In the child: the test runs here. In the parent: the test has run in a
// child inside its own network namespace, and its result is reported.
Network privateNetwork(QString *why) {
    // In the child the test body runs right here, after loopback is brought up. If loopback fails,
    // a failure is recorded but the test still goes on.
    if (qEnvironmentVariableIsSet(kChildMark)) {
        if (!bringUpLoopback()) ADD_FAILURE() << "the private network's loopback does not come up";
        return Network::Here;
    }
    // A trial run of unshare with "true" shows whether namespaces are allowed at all. Failure to
    // start, an abnormal end, a nonzero exit or 30 seconds without ending all count as
    // unavailable. Unshare's error output becomes the reason given for the skip.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), unshareArguments() << QStringLiteral("true"));
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *why = QStringLiteral("network namespaces are not allowed here (unshare %1 failed: %2): the update "
                              "check needs port 80 of a private network")
                   .arg(unshareArguments().join(u' '), QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return Network::Unavailable;
    }
    // The child reruns only the current test, chosen by its full name through --gtest_filter, for
    // example "UpdateCheckTest.NoServerOrNoSuchHost".
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Merging standard output and error gives one log, which is attached to every failed
    // expectation in the parent.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), unshareArguments() << QStringLiteral("--")
                                                              << QCoreApplication::applicationFilePath()
                                                              << QStringLiteral("--gtest_filter=") + name);
    // The parent waits up to 180 seconds. It passes only if the child ended, exited with 0 and
    // gtest reported one passed test, so a run that selected no test fails the last check.
    const bool ended = child.waitForFinished(180000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    return Network::RanInChild;
}

// This belongs first in a test body. In the child it falls through and the test runs. In the
// parent it returns once the child's result is checked, or skips the test with the reason. The
// do/while(false) lets it stand as one statement with a semicolon.
#define RUN_IN_PRIVATE_NETWORK()                                      \
    do {                                                              \
        QString why;                                                  \
        switch (privateNetwork(&why)) {                               \
        case Network::Here: break;                                    \
        case Network::RanInChild: return;                             \
        case Network::Unavailable: GTEST_SKIP() << why.toStdString(); \
        }                                                             \
    } while (false)

// An HTTP server on 127.0.0.1:80 that takes one connection after the other,
// reads each request and answers it as scripted: the answer in pieces with
// a pause between them, or nothing at all.
class LocalHttpServer {
public:
    // The pieces are sent in order, 100 ms apart. No pieces means the connection is closed right
    // after the request is read. Silent holds the connection open after sending until the client
    // closes it or the server stops.
    struct Script {
        std::vector<QByteArray> pieces;
        bool silent = false;
    };

    // SO_REUSEADDR lets each test bind port 80 again right after the previous server closed it.
    // The serving thread starts here, so a connection that arrives before setScript is answered
    // with the default empty script.
    LocalHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    // Every wait in serve() polls with a 20 ms timeout and rechecks stop_, so the thread ends soon
    // after this. Joining it before closing the socket keeps the thread from using a closed
    // descriptor.
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }

    // The script is copied under the mutex. It applies to requests completed after this call, and
    // requests() returns a copy for the same reason.
    void setScript(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }
    std::vector<QByteArray> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Connections the client closed while the server still held them.
    int closedByClient() const { return closedByClient_.load(); }

private:
    // Returns false on timeout or error, so each caller loops back and rechecks stop_.
    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!readable(fd_, 20)) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            QByteArray request;
            char buffer[512];
            // Reading stops at the blank line that ends an HTTP header, at 4096 bytes, when the
            // peer closes or on stop. The request is recorded even if it is incomplete, for
            // example empty when the client closed at once.
            while (!request.contains("\r\n\r\n") && request.size() < 4096 && !stop_) {
                if (!readable(connection, 20)) continue;
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, n);
            }
            // The script is taken under the lock only once a request has been read, so a setScript
            // between two checks changes only later connections.
            Script script;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
                script = script_;
            }
            for (size_t i = 0; i < script.pieces.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(100ms);
                ::send(connection, script.pieces[i].constData(), static_cast<size_t>(script.pieces[i].size()),
                       MSG_NOSIGNAL);
            }
            // A silent connection is kept until recv returns 0 or an error, which counts as closed
            // by the client. A stop ends the wait without counting.
            if (script.silent) {
                // Hold the connection until the client gives up on it.
                while (!stop_) {
                    if (!readable(connection, 20)) continue;
                    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
                        ++closedByClient_;
                        break;
                    }
                }
            }
            ::close(connection);
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    // This is atomic because the serving thread increments it while the test thread reads it.
    std::atomic<int> closedByClient_{0};
    mutable std::mutex mutex_;
    Script script_;
    std::vector<QByteArray> requests_;
    std::thread thread_;
};

// The fixture points the check at localhost with a 3-second timeout. The saved settings are
// restored after ClientsTest::TearDown, so later tests see the original host and timeout.
class UpdateCheckTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        saved = updateCheckSettings();
        updateCheckSettings().host = QStringLiteral("localhost");
        updateCheckSettings().timeoutMs = 3000;
    }
    void TearDown() override {
        ClientsTest::TearDown();
        updateCheckSettings() = saved;
    }

    // Chooses "Check for Updates" and waits for its one message.
    QString check() {
        // Earlier dialogs are cleared so that the single message of this check sits at index 0.
        desktop.shown.clear();
        form->CheckforUpdates1->trigger();
        // The check runs on its own thread: nothing is shown yet.
        EXPECT_EQ(desktop.count("box"), 0);
        TRY_EXPECT(desktop.count("box") == 1);
        settle();
        EXPECT_EQ(desktop.shown.size(), 1u);
        // When no dialog came, this returns an empty string, so the caller's comparison fails
        // instead of indexing an empty list.
        if (desktop.shown.empty()) return QString();
        EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        return desktop.shown[0].text;
    }

    UpdateCheckSettings saved;
};

// The server records the raw request, which must equal kRequest, so the Host header carries the
// "localhost" set in SetUp.
TEST_F(UpdateCheckTest, TheRequestAndAnAnswerThatPasses) {
    RUN_IN_PRIVATE_NETWORK();
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.setScript({{kGoodAnswer}, false});
    EXPECT_EQ(check(), kLatest);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], kRequest);
}

TEST_F(UpdateCheckTest, AnswersFromTheServer) {
    RUN_IN_PRIVATE_NETWORK();
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    struct Case {
        const char *what;
        std::vector<QByteArray> pieces;
        QString message;
    };
    // Pieces arrive in separate sends 100 ms apart, and a split status line still passes, so the
    // check must gather several receives before judging. "Closed without an answer" closes right
    // after reading the request.
    const Case cases[] = {
        {"another length", {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nversion 21.x"}, kFailed},
        {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, kFailed},
        {"closed without an answer", {}, kFailed},
        {"status line in a second piece", {"HTTP/1.1 ", "200 OK\r\nContent-Length: 9\r\n\r\n", "21.04.008"}, kLatest},
        {"header and body apart", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "21.04.008"}, kLatest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.setScript({c.pieces, false});
        EXPECT_EQ(check(), c.message);
    }
    // One recorded request per case shows that each check opened exactly one new connection.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(UpdateCheckTest, ASilentServerFailsWithinTheTimeOut) {
    RUN_IN_PRIVATE_NETWORK();
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.setScript({{}, true});
    // A 500 ms timeout makes the silent server fail the check quickly.
    updateCheckSettings().timeoutMs = 500;

    desktop.shown.clear();
    form->CheckforUpdates1->trigger();
    // A second choice while the first check waits adds nothing.
    form->CheckforUpdates1->trigger();
    bool guiRuns = false;
    // A zero-time timer fires only when the GUI event loop runs. So guiRuns being set by the time
    // the box appears shows the event loop kept running while the check waited.
    QTimer::singleShot(0, [&] { guiRuns = true; });
    TRY_EXPECT(desktop.count("box") == 1);
    EXPECT_TRUE(guiRuns);
    settle();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, kFailed);
    EXPECT_EQ(server.requests().size(), 1u);
    // After timing out, the check closes its connection, which the silent server counts as closed
    // by the client.
    TRY_EXPECT(server.closedByClient() == 1);

    // Closing the program while a check waits ends it at once: the
    // connection is closed and no message comes.
    updateCheckSettings().timeoutMs = 600000;
    desktop.shown.clear();
    form->CheckforUpdates1->trigger();
    // Waiting for the second request ensures the check is connected before the form is destroyed.
    TRY_EXPECT(server.requests().size() == 2u);
    form.reset();
    TRY_EXPECT(server.closedByClient() == 2);
    settle();
    EXPECT_TRUE(desktop.shown.empty());
}

// In the private namespace nothing listens on port 80, so the connection is refused. A name under
// the reserved ".invalid" top-level domain never resolves. Both cases must give the same failure
// message.
TEST_F(UpdateCheckTest, NoServerOrNoSuchHost) {
    RUN_IN_PRIVATE_NETWORK();
    // Nobody listens on port 80.
    EXPECT_EQ(check(), kFailed);
    // The name is not found.
    updateCheckSettings().host = QStringLiteral("no-such-host.invalid");
    EXPECT_EQ(check(), kFailed);
}

}  // namespace
