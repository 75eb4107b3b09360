// A bench that runs a server object works in a temporary directory of its
// own, removed at its end: the server engine writes its reset markers into
// the working directory, and a bench started from the source tree must
// leave nothing there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

class OwnWorkingDirectory {
public:
    explicit OwnWorkingDirectory(const char *name) {
        std::error_code ec;
        home_ = std::filesystem::current_path(ec);
        std::string pattern = (std::filesystem::temp_directory_path(ec) / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr && ::chdir(pattern.c_str()) == 0) path_ = pattern;
    }
    ~OwnWorkingDirectory() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    OwnWorkingDirectory(const OwnWorkingDirectory &) = delete;
    OwnWorkingDirectory &operator=(const OwnWorkingDirectory &) = delete;

private:
    std::filesystem::path home_;
    std::string path_;
};

}  // namespace bench
