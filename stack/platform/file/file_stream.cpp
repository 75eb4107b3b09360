// Buffered file streams and files addressed by name.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_file.h"

namespace {

i16 Errno() {
    // errno 0 happens when a stream call fails without a system error
    // (end of file); the caller still gets the failure code.
    return static_cast<i16>(errno);
}

// All conditions are folded into one test, so a zero element size or count is reported as
// EV_PARAM_NULL, the same as a null pointer.
bool StreamArgsValid(const TgtFileRecord *psFile, const TgtFileBuffer *psBuffer) {
    return psFile && psFile->psFile && psBuffer && psBuffer->pvBuffer &&
           psBuffer->u32ElementCount != 0 && psBuffer->u32ElementSize != 0;
}

}  // namespace

i16 TgtFileOpen(TgtFileRecord *psFile, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->pcFilePath || !psFile->pcMode) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // The stream is cleared before opening, so after a failed open the record holds null and not a
    // stale stream.
    psFile->psFile = nullptr;
    // errno is cleared so that the error value comes from this fopen alone.
    errno = 0;
    FILE *stream = std::fopen(psFile->pcFilePath, psFile->pcMode);
    if (!stream) {
        *pi16ErrorValue = Errno();
        return EC_FILE_OPEN;
    }
    psFile->psFile = stream;
    return EC_NONE;
}

i16 TgtFileClose(TgtFileRecord *psFile, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->psFile) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    errno = 0;
    int rc = std::fclose(psFile->psFile);
    // fclose frees the stream even when flushing failed: keeping the pointer
    // would invite a second close of freed memory.
    psFile->psFile = nullptr;
    if (rc != 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_CLOSE;
    }
    return EC_NONE;
}

i16 TgtFileRead(TgtFileRecord *psFile, TgtFileBuffer *psBuffer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    // Cleared before any refusal: an earlier call's count would read as
    // elements moved by this one.
    if (psBuffer) psBuffer->u32ElementsTransferred = 0;
    if (!StreamArgsValid(psFile, psBuffer)) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    errno = 0;
    std::size_t n = std::fread(psBuffer->pvBuffer, psBuffer->u32ElementSize,
                               psBuffer->u32ElementCount, psFile->psFile);
    psBuffer->u32ElementsTransferred = static_cast<u32>(n);
    // A short read that moved at least one element returns EC_NONE; use u32ElementsTransferred to
    // learn how many. Zero elements means either end of file (error value 0) or a read error;
    // TgtFileCheckEnd tells the two apart.
    if (n == 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_READ;
    }
    return EC_NONE;
}

i16 TgtFileWrite(TgtFileRecord *psFile, TgtFileBuffer *psBuffer, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    // Cleared before any refusal: an earlier call's count would read as
    // elements moved by this one.
    if (psBuffer) psBuffer->u32ElementsTransferred = 0;
    if (!StreamArgsValid(psFile, psBuffer)) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    errno = 0;
    std::size_t n = std::fwrite(psBuffer->pvBuffer, psBuffer->u32ElementSize,
                                psBuffer->u32ElementCount, psFile->psFile);
    // A short write is a failure, and the transferred count stays 0 even if some elements already
    // reached the stream.
    if (n != psBuffer->u32ElementCount) {
        *pi16ErrorValue = Errno();
        return EC_FILE_WRITE;
    }
    psBuffer->u32ElementsTransferred = psBuffer->u32ElementCount;
    return EC_NONE;
}

i16 TgtFileCheckEnd(TgtFileRecord *psFile, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->psFile) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // Success here means the end was reached. feof is only set once a read has run into the end,
    // and a successful seek clears it again.
    if (std::feof(psFile->psFile)) return EC_NONE;
    *pi16ErrorValue = EV_NOT_END_OF_FILE;
    return EC_FILE_END;
}

i16 TgtFileSeek(TgtFileRecord *psFile, i32 i32Offset, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->psFile) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    errno = 0;
    // The offset is absolute from the start of the file; a negative one makes fseek fail, usually
    // with EINVAL.
    if (std::fseek(psFile->psFile, static_cast<long>(i32Offset), SEEK_SET) != 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_SEEK;
    }
    return EC_NONE;
}

i16 TgtRenameFile(const char *pcOldName, const char *pcNewName, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!pcOldName || !pcNewName) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // If the new name exists, rename replaces it; errno is not cleared before, but rename sets it
    // whenever it fails.
    if (std::rename(pcOldName, pcNewName) != 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_RENAME;
    }
    return EC_NONE;
}

i16 TgtFileDelete(TgtFileRecord *psFile, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->pcFilePath) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // unlink, not remove: deleting a file must never take a directory along.
    if (::unlink(psFile->pcFilePath) != 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_DELETE;
    }
    return EC_NONE;
}

i16 TgtGetFileSize(TgtFileRecord *psFile, u32 *pu32Size, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psFile || !psFile->pcFilePath || !pu32Size) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    struct stat st {};
    // stat works by path and follows links, so the size is the file's on disk, without data still
    // buffered in an open stream.
    if (::stat(psFile->pcFilePath, &st) != 0) {
        *pi16ErrorValue = Errno();
        return EC_FILE_SIZE;
    }
    *pu32Size = static_cast<u32>(static_cast<unsigned long long>(st.st_size) & 0xFFFFFFFFull);
    return EC_NONE;
}
