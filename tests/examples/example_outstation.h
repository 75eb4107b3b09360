// The example outstation as a user starts it, on this test program's own
// loopback address and a free port, serving files from a directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/e2e_client.h"

namespace extest {

class Outstation : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("outstation-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ip_ = e2e::OwnLoopback(7);
        port_ = e2e::FreePort(ip_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Starts it with three points per family.
    void Launch(ktest::ChildProcess &program) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(program.Start(OUTSTATION_PROGRAM, {"--port", std::to_string(port_), "--address", ip_, "--points",
                                                       "3", "--files", (dir_ / "files").string(), "--seconds",
                                                       "300"}));
        ASSERT_TRUE(program.WaitForLine("outstation: listening on", 20s)) << program.Errors();
    }

    std::filesystem::path dir_;
    std::string ip_;
    u16 port_ = 0;
};

}  // namespace extest
