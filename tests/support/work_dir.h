// A test program's own working directory, made under the build directory
// when the program starts and removed when it ends. The server engine writes
// its reset markers relative to the working directory, and a test may leave
// files there too: they never reach the source tree (wherever the program
// was started from), and test programs running side by side never see each
// other's.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef KALVOR_TEST_WORK_ROOT
#error "KALVOR_TEST_WORK_ROOT names the build directory's folder for test working directories"
#endif

namespace ktest {

class OwnWorkingDirectory {
public:
    explicit OwnWorkingDirectory(const char *program) {
        std::error_code ec;
        std::filesystem::create_directories(KALVOR_TEST_WORK_ROOT, ec);
        std::string pattern = std::string(KALVOR_TEST_WORK_ROOT) + "/" +
                              std::filesystem::path(program).filename().string() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr && ::chdir(pattern.c_str()) == 0) path_ = pattern;
        else std::fprintf(stderr, "cannot make a working directory under %s\n", KALVOR_TEST_WORK_ROOT);
    }
    ~OwnWorkingDirectory() {
        if (path_.empty() || ::chdir(KALVOR_TEST_WORK_ROOT) != 0) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    OwnWorkingDirectory(const OwnWorkingDirectory &) = delete;
    OwnWorkingDirectory &operator=(const OwnWorkingDirectory &) = delete;

    bool Made() const { return !path_.empty(); }

private:
    std::string path_;
};

// True when GoogleTest is only asked for its list of tests.
inline bool OnlyListing(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") return true;
    return false;
}

}  // namespace ktest
