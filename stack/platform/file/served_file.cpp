// Opening a served file relative to its directory (see served_file.h).
#include "platform/file/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kalvor/kalvor_errors.h"

namespace tgt::file {

namespace {

i16 Fail(int error, i16 *value) {
    *value = static_cast<i16>(error);
    return EC_FILE_OPEN;
}

bool PlainName(const char *name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace

i16 OpenRegularIn(const char *pcDirectory, const char *pcName, TgtFileRecord *psFile, u64 *pu64Size,
                  i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pcDirectory || !pcName || !psFile || !pu64Size) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    psFile->psFile = nullptr;
    *pu64Size = 0;
    if (!PlainName(pcName)) return Fail(EINVAL, pi16ErrorValue);
    const int dir = ::open(pcDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(errno, pi16ErrorValue);
    // No link at the name is followed, and a FIFO cannot block the open.
    const int fd = ::openat(dir, pcName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    ::close(dir);
    if (fd < 0) return Fail(openError, pi16ErrorValue);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(EINVAL, pi16ErrorValue);
    }
    // Reads of a regular file never block; the stream reads as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = ::fdopen(fd, "rb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        return Fail(error, pi16ErrorValue);
    }
    psFile->psFile = stream;
    *pu64Size = static_cast<u64>(st.st_size);
    return EC_NONE;
}

}  // namespace tgt::file
