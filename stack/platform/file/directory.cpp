// Directories: create, remove, change, current, and the listing of plain files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_file.h"
#include "platform/file/listing_time.h"
#include "platform/file/served_file.h"

namespace {

i16 Errno() { return static_cast<i16>(errno); }

// One call for the three path-only directory operations.
template <typename Op>
i16 PathCall(const char *pcPath, i16 *pi16ErrorValue, i16 failCode, Op op) {
    // With no place for the error value, nothing is written and only the return code tells of the
    // failure.
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pcPath) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // The callback returns 0 on success and nonzero on failure, as mkdir, rmdir and chdir do; on
    // failure the errno they set becomes the error value.
    if (op(pcPath) != 0) {
        *pi16ErrorValue = Errno();
        return failCode;
    }
    return EC_NONE;
}

}  // namespace

namespace tgt::file {

bool FillModificationTime(std::time_t seconds, SETTime *psTime) {
    struct tm local {};
    // localtime_r fails when the seconds do not fit the broken-down time; the caller then falls
    // back to EOVERFLOW if errno stayed 0.
    if (!::localtime_r(&seconds, &local)) return false;
    psTime->u8Day = static_cast<u8>(local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900, so tm_mon 0 becomes month 1 and tm_year 100
    // becomes year 2000.
    psTime->u8Month = static_cast<u8>(local.tm_mon + 1);
    psTime->u16Year = static_cast<u16>(local.tm_year + 1900);
    // Listings count the week from Monday: Sunday is 7.
    psTime->u8Weekday = static_cast<u8>(local.tm_wday == 0 ? 7 : local.tm_wday);
    psTime->u8Hour = static_cast<u8>(local.tm_hour);
    psTime->u8Minute = static_cast<u8>(local.tm_min);
    // A leap second gives tm_sec 60, which is clamped to 59 so the field stays within 0..59.
    psTime->u8Seconds = static_cast<u8>(local.tm_sec > 59 ? 59 : local.tm_sec);
    psTime->u16MilliSeconds = 0;
    psTime->u16MicroSeconds = 0;
    // tm_isdst is negative when unknown; that is reported as 0, the same as standard time.
    psTime->i8DSTTime = static_cast<i8>(local.tm_isdst > 0 ? 1 : 0);
    psTime->u8Reserved = 0;
    return true;
}

}  // namespace tgt::file

i16 TgtCreateDirectory(const char *pcPath, i16 *pi16ErrorValue) {
    // The mode 0777 is reduced by the process umask, so the directory usually gets less.
    return PathCall(pcPath, pi16ErrorValue, EC_CREATE_DIRECTORY,
                    [](const char *p) { return ::mkdir(p, 0777); });
}

i16 TgtRemoveDirectory(const char *pcPath, i16 *pi16ErrorValue) {
    return PathCall(pcPath, pi16ErrorValue, EC_REMOVE_DIRECTORY,
                    [](const char *p) { return ::rmdir(p); });
}

i16 TgtChangeDirectory(const char *pcPath, i16 *pi16ErrorValue) {
    return PathCall(pcPath, pi16ErrorValue, EC_CHANGE_DIRECTORY,
                    [](const char *p) { return ::chdir(p); });
}

i16 TgtGetCurrentDirectory(char *pcBuffer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pcBuffer) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // getcwd is told the buffer holds TGT_CURRENT_DIRECTORY_LENGTH octets, so the caller must
    // supply at least that many; a longer path fails with ERANGE.
    if (!::getcwd(pcBuffer, TGT_CURRENT_DIRECTORY_LENGTH)) {
        *pi16ErrorValue = Errno();
        return EC_GET_CURRENT_DIRECTORY;
    }
    return EC_NONE;
}

namespace {

// The listing of both forms; with follow false a link is not a file.
i16 ListDirectory(const char *pcDirectory, TgtDirectoryListing *psListing, bool follow, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pcDirectory || !psListing) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    if (psListing->u16MaxEntries == 0) {
        *pi16ErrorValue = EV_INVALID_VALUE;
        return EC_PARAMETER;
    }
    if (!psListing->psEntries) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }

    // The directory is opened by its whole name, never a shortened one, and
    // each file's status is read relative to it, so no path is built or cut.
    DIR *dir = ::opendir(pcDirectory);
    if (!dir) {
        *pi16ErrorValue = Errno();
        return EC_LIST_DIRECTORY;
    }
    const int dfd = ::dirfd(dir);

    i16 code = EC_NONE;
    u16 filled = 0;
    // Reading stops once the caller's array is full, and nothing signals that more files were left
    // unread.
    while (filled < psListing->u16MaxEntries) {
        // errno is cleared first because readdir returns null both at the end and on error; only a
        // nonzero errno marks an error.
        errno = 0;
        struct dirent *de = ::readdir(dir);
        if (!de) {
            if (errno != 0) {
                code = EC_LIST_DIRECTORY;
                *pi16ErrorValue = Errno();
            }
            break;
        }
        // Entries of unknown type (DT_UNKNOWN) are not skipped here; the stat and S_ISREG check
        // below decide for them.
        if (de->d_type == DT_DIR) continue;  // also "." and ".."
        struct stat st {};
        if (::fstatat(dfd, de->d_name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            // Report it, but never fill an entry from a failed status.
            code = EC_LIST_DIRECTORY;
            *pi16ErrorValue = Errno();
            // The loop carries on with the next name, so the call can return EC_LIST_DIRECTORY
            // together with a partly filled listing; the error value holds the last failure's
            // errno.
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;

        TgtDirectoryEntry entry {};
        errno = 0;
        if (!tgt::file::FillModificationTime(st.st_mtime, &entry.sModificationTime)) {
            code = EC_LIST_DIRECTORY;
            *pi16ErrorValue = errno != 0 ? Errno() : static_cast<i16>(EOVERFLOW);
            break;
        }
        entry.u8Valid = 1;
        std::size_t len = std::strlen(de->d_name);
        // Longer names are cut to TGT_DIRECTORY_NAME_LENGTH octets and then terminated.
        if (len > TGT_DIRECTORY_NAME_LENGTH) len = TGT_DIRECTORY_NAME_LENGTH;
        std::memcpy(entry.ai8FileName, de->d_name, len);
        entry.ai8FileName[len] = '\0';
        const auto size = static_cast<unsigned long long>(st.st_size);
        // The served form never lets a huge file pass for a small one.
        entry.u32FileSize = static_cast<u32>(follow || size <= 0xFFFFFFFFull ? size & 0xFFFFFFFFull : 0xFFFFFFFFull);
        psListing->psEntries[filled++] = entry;
    }
    ::closedir(dir);
    // The count is stored on every path after opening, errors included, so the entries that were
    // filled can still be used.
    psListing->u16EntriesFound = filled;
    return code;
}

}  // namespace

i16 TgtListDirectory(const char *pcDirectory, TgtDirectoryListing *psListing, i16 *pi16ErrorValue) {
    return ListDirectory(pcDirectory, psListing, true, pi16ErrorValue);
}

i16 tgt::file::ListRegularNoFollow(const char *pcDirectory, TgtDirectoryListing *psListing, i16 *pi16ErrorValue) {
    return ListDirectory(pcDirectory, psListing, false, pi16ErrorValue);
}
