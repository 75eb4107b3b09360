// Files of their own: exclusive creation under a random name, the read-back
// of what the file holds, and the flush to the disk.
#include "platform/file/unique_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kalvor/kalvor_errors.h"

namespace tgt::file {

namespace {

constexpr char kTailAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateAttempts = 100;

i16 Fail(i16 code, int error, i16 *value) {
    *value = static_cast<i16>(error);
    return code;
}

// Random octets for a tail; without the kernel's generator, a counter and
// the clock still make the names differ (O_EXCL keeps them apart anyway).
void RandomOctets(unsigned char *out, std::size_t n) {
    if (getrandom(out, n, GRND_NONBLOCK) == static_cast<ssize_t>(n)) return;
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned x = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec) ^
                 static_cast<unsigned>(getpid());
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<unsigned char>(x >> 16);
    }
}

}  // namespace

i16 CreateUnique(const char *pcStem, char *pcPath, std::size_t capacity, TgtFileRecord *psFile,
                 i16 *pi16ErrorValue) {
    *pi16ErrorValue = 0;
    if (!pcStem || !pcPath || !psFile) return Fail(EC_PARAMETER, EV_PARAM_NULL, pi16ErrorValue);
    const std::size_t stem = std::strlen(pcStem);
    if (stem + kUniqueTailLength + 1 > capacity) return Fail(EC_FILE_OPEN, ENAMETOOLONG, pi16ErrorValue);
    std::memcpy(pcPath, pcStem, stem);
    pcPath[stem + kUniqueTailLength] = '\0';
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        unsigned char octets[kUniqueTailLength];
        RandomOctets(octets, sizeof octets);
        for (std::size_t i = 0; i < kUniqueTailLength; ++i)
            pcPath[stem + i] = kTailAlphabet[octets[i] % (sizeof kTailAlphabet - 1)];
        // O_EXCL: a name that exists in any form, a dangling link included,
        // is never opened.
        const int fd = ::open(pcPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            const int error = errno;
            pcPath[0] = '\0';
            return Fail(EC_FILE_OPEN, error, pi16ErrorValue);
        }
        FILE *stream = ::fdopen(fd, "w+b");
        if (!stream) {
            const int error = errno;
            ::close(fd);
            ::unlink(pcPath);
            pcPath[0] = '\0';
            return Fail(EC_FILE_OPEN, error, pi16ErrorValue);
        }
        // What the file holds is what was written, not a buffer of it.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        psFile->psFile = stream;
        return EC_NONE;
    }
    pcPath[0] = '\0';
    return Fail(EC_FILE_OPEN, EEXIST, pi16ErrorValue);
}

i16 SumFrom(TgtFileRecord *psFile, u64 u64Offset, u64 *pu64Octets, u8 *pu8Sum, i16 *pi16ErrorValue) {
    *pi16ErrorValue = 0;
    if (!psFile || !psFile->psFile || !pu64Octets || !pu8Sum) return Fail(EC_PARAMETER, EV_PARAM_NULL, pi16ErrorValue);
    FILE *stream = psFile->psFile;
    *pu64Octets = 0;
    *pu8Sum = 0;
    // The seek writes out what the stream still buffers first.
    if (::fseeko(stream, static_cast<off_t>(u64Offset), SEEK_SET) != 0) return Fail(EC_FILE_READ, errno, pi16ErrorValue);
    unsigned char buffer[16384];
    u64 octets = 0;
    u8 sum = 0;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        for (std::size_t i = 0; i < n; ++i) sum = static_cast<u8>(sum + buffer[i]);
        octets += n;
        if (n < sizeof buffer) break;
    }
    if (std::ferror(stream)) {
        const int error = errno ? errno : EIO;
        std::clearerr(stream);
        return Fail(EC_FILE_READ, error, pi16ErrorValue);
    }
    // From the end on, the stream takes writes again.
    std::clearerr(stream);
    if (::fseeko(stream, 0, SEEK_END) != 0) return Fail(EC_FILE_READ, errno, pi16ErrorValue);
    *pu64Octets = octets;
    *pu8Sum = sum;
    return EC_NONE;
}

i16 SyncToDisk(TgtFileRecord *psFile, i16 *pi16ErrorValue) {
    *pi16ErrorValue = 0;
    if (!psFile || !psFile->psFile) return Fail(EC_PARAMETER, EV_PARAM_NULL, pi16ErrorValue);
    if (std::fflush(psFile->psFile) != 0) return Fail(EC_FILE_WRITE, errno, pi16ErrorValue);
    if (::fsync(::fileno(psFile->psFile)) != 0) return Fail(EC_FILE_WRITE, errno, pi16ErrorValue);
    return EC_NONE;
}

}  // namespace tgt::file
