// Small state files the engines keep beside the process (the server's reset
// markers): read only when the name is a regular file and not a link, and
// replaced whole through a temporary file and a rename, so a reader never
// sees half a record and a link planted under the name is never followed.
// Internal to the library.
#pragma once

#include <cstddef>

#include "kalvor/kalvor_types.h"

namespace tgt::file {

// Reads at most capacity octets of the regular file at path into buffer
// (*length: octets read). A link, a directory or any other kind of file is
// refused (EC_FILE_OPEN with ELOOP or EINVAL); a missing file gives
// EC_FILE_OPEN with ENOENT.
i16 ReadRegular(const char *path, u8 *buffer, std::size_t capacity, std::size_t *length, i16 *value);

// Creates an empty regular file at path when nothing is there; a name that
// exists (of any kind) is left alone. 0 when the name now holds a regular
// file, else EC_FILE_OPEN with the reason.
i16 CreateEmptyIfMissing(const char *path, i16 *value);

// Writes the octets to a new temporary file beside path and renames it over
// path (a link there is replaced, not followed). On failure the old file is
// as it was and no temporary file is left. EC_FILE_WRITE with the errno.
i16 ReplaceWhole(const char *path, const u8 *data, std::size_t length, i16 *value);

}  // namespace tgt::file
