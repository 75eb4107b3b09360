// Small state files: regular-file reads that follow no link, creation of an
// empty file, and whole replacement by a temporary file and a rename.
#include "platform/file/small_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kalvor/kalvor_errors.h"

namespace tgt::file {

namespace {

i16 Fail(i16 code, int error, i16 *value) {
    *value = static_cast<i16>(error);
    return code;
}

// Opens without following a link at the name and without blocking on a
// FIFO; only a regular file stays open.
int OpenRegular(const char *path, int flags, i16 *value) {
    const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *value = static_cast<i16>(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *value = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

i16 ReadRegular(const char *path, u8 *buffer, std::size_t capacity, std::size_t *length, i16 *value) {
    *length = 0;
    *value = 0;
    const int fd = OpenRegular(path, O_RDONLY, value);
    if (fd < 0) return EC_FILE_OPEN;
    std::size_t got = 0;
    while (got < capacity) {
        const ssize_t n = read(fd, buffer + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return Fail(EC_FILE_READ, error, value);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    *length = got;
    return EC_NONE;
}

i16 CreateEmptyIfMissing(const char *path, i16 *value) {
    *value = 0;
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT, value);
    if (fd < 0) return EC_FILE_OPEN;
    close(fd);
    return EC_NONE;
}

i16 ReplaceWhole(const char *path, const u8 *data, std::size_t length, i16 *value) {
    *value = 0;
    // The temporary name in room of its own: a replacement needs no memory.
    char temporary[PATH_MAX];
    if (std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= static_cast<int>(sizeof temporary))
        return Fail(EC_FILE_WRITE, ENAMETOOLONG, value);
    const int fd = mkstemp(temporary);
    if (fd < 0) return Fail(EC_FILE_WRITE, errno, value);
    int error = 0;
    std::size_t put = 0;
    while (put < length && error == 0) {
        const ssize_t n = write(fd, data + put, length - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else put += static_cast<std::size_t>(n);
    }
    if (error == 0 && fchmod(fd, 0644) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary, path) != 0) error = errno;
    if (error != 0) {
        unlink(temporary);
        return Fail(EC_FILE_WRITE, error, value);
    }
    return EC_NONE;
}

}  // namespace tgt::file
