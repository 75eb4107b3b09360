// Files a server hands out from one directory: listed and opened by a bare
// name relative to the directory, never through a link and never blocking
// on a FIFO or device. Internal to the library.
#pragma once

#include "kalvor/tgt_file.h"

namespace tgt::file {

// Like TgtListDirectory, but a name that is a link is left out even when it
// points at a regular file: only regular files that lie in the directory
// itself are listed. A size past 32 bits is given as 0xFFFFFFFF.
i16 ListRegularNoFollow(const char *pcDirectory, TgtDirectoryListing *psListing, i16 *pi16ErrorValue);

// Opens pcName in pcDirectory for binary reading into psFile (its stream is
// set; path and mode are left as they are). The name must be a plain name
// (no '/', not "." or ".."); a link, a directory or any other kind of file
// is refused. *pu64Size: the file's size at the open. EC_FILE_OPEN with the
// errno (ENOENT, ELOOP, EINVAL ...) on failure, nothing left open.
i16 OpenRegularIn(const char *pcDirectory, const char *pcName, TgtFileRecord *psFile, u64 *pu64Size,
                  i16 *pi16ErrorValue);

}  // namespace tgt::file
