// Temporary directories for the file tests, and a guard that restores the
// working directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvor_XXXXXX").string();
        // mkdtemp replaces XXXXXX in place and creates the directory; on failure path_ stays empty
        // and the destructor removes nothing.
        if (char *made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, so no two objects remove the same directory.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string At(const std::string &name) const { return path_ + "/" + name; }
    std::string Write(const std::string &name, const std::string &content) const {
        // Creates or truncates the file in binary mode and returns its full path.
        std::ofstream(At(name), std::ios::binary) << content;
        return At(name);
    }

private:
    std::string path_;
};

class CwdGuard {
public:
    CwdGuard() : saved_(std::filesystem::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        // Goes back to the saved directory, ignoring any error.
        std::filesystem::current_path(saved_, ec);
    }

private:
    std::filesystem::path saved_;
};
