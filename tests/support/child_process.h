// A program started by a test with its standard output and error on pipes:
// lines are read with a time-out, and the program is always ended when the
// object goes (SIGKILL if it is still running), so a failing test never
// leaves it behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ktest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program with the arguments (argv[0] is the program); false when
    // it could not be started.
    bool Start(const std::string &program, const std::vector<std::string> &args);

    // Waits for a line of standard output that contains `text`; every line
    // read on the way is kept in Lines(). False on time-out or end of output.
    bool WaitForLine(const std::string &text, std::chrono::milliseconds timeout, std::string *line = nullptr);
    const std::vector<std::string> &Lines() const { return lines_; }
    // Standard error as far as it came (read when the program ended).
    const std::string &Errors() const { return errors_; }

    void Signal(int signal);
    // The exit code once the program ended within the time-out; -1 on
    // time-out (the program is then killed), 128 + n for signal n.
    int Wait(std::chrono::milliseconds timeout);

private:
    bool ReadSome(int timeoutMs);
    void DrainErrors();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;  // lines WaitForLine has looked at
    std::string errors_;
    int exitCode_ = -1;
};

}  // namespace ktest
