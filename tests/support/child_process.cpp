/*
 * Starts a program through posix_spawn with its standard output and error redirected into two
 * pipes, then gathers the output as lines and the errors as raw text. Start comes first;
 * WaitForLine pulls output through ReadSome until some line matches, and Wait polls for the exit
 * while draining both pipes before it stores the exit code. The destructor kills and reaps a child
 * whose exit Wait never recorded.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Passed to posix_spawn so the child inherits the test's environment.
extern char **environ;

namespace ktest {

using Clock = std::chrono::steady_clock;

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && exitCode_ < 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool ChildProcess::Start(const std::string &program, const std::vector<std::string> &args) {
    int out[2], err[2];
    // Close-on-exec keeps these ends out of other spawned programs; the child still gets the write
    // ends on descriptors 1 and 2, since dup2 clears the flag on the copy.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so program must be a path to the executable.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that, once the child exits, read reports end of output
    // instead of waiting forever.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // The read ends stay open even on failure and are closed by the destructor; a pid_ of -1 makes
    // Wait return -1 and Signal do nothing.
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

// Reads what standard output has within the time-out, cutting it into lines.
bool ChildProcess::ReadSome(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    // A time-out or poll error counts as nothing read yet (true); only a read that hits end of
    // output or fails gives false.
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial_.append(buffer, static_cast<std::size_t>(n));
    // An unfinished tail waits in partial_: reading "ab\ncd" yields the line "ab" and keeps "cd"
    // for the next read.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return true;
}

bool ChildProcess::WaitForLine(const std::string &text, std::chrono::milliseconds timeout, std::string *line) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // seen_ also moves past lines that did not match, so a later call never rescans them,
        // whatever text it looks for.
        for (; seen_ < lines_.size(); ++seen_) {
            if (lines_[seen_].find(text) != std::string::npos) {
                if (line) *line = lines_[seen_];
                ++seen_;
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || out_ < 0) return false;
        // Polls in slices of at most 200 ms so the deadline is rechecked between reads.
        if (!ReadSome(static_cast<int>(std::min<long long>(left, 200)))) return false;
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && exitCode_ < 0) kill(pid_, signal);
}

void ChildProcess::DrainErrors() {
    char buffer[4096];
    for (;;) {
        pollfd p{err_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) return;
        errors_.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (exitCode_ >= 0) return exitCode_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Keep the pipes flowing so a chatty program never blocks on them.
        ReadSome(0);
        DrainErrors();
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // The rest of its output: the write end is closed now.
            for (;;) {
                pollfd p{out_, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0 || !ReadSome(0)) break;
            }
            DrainErrors();
            // A program ended by SIGTERM (15) gives 128 + 15 = 143.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            DrainErrors();
            exitCode_ = -1;
            // With pid_ at -1 the destructor and Signal no longer touch the reaped process.
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ktest
