// A file of its own for a writer that must never meet another one: created
// under a name nobody held (a stem and a random tail), exclusively and never
// through a link, and kept open by its stream while it is written, checked
// and put to the disk. Internal to the library.
#pragma once

#include <cstddef>

#include "kalvor/tgt_file.h"

namespace tgt::file {

// Characters of the random tail (letters and digits).
inline constexpr std::size_t kUniqueTailLength = 6;

// Creates a regular file named pcStem followed by a random tail, at a name
// where nothing was (a file, a link or anything else there is neither
// followed nor reused: another tail is tried), with the permissions of any
// new file (0666 less the umask), and opens it unbuffered for reading and
// writing into psFile->psFile (path and mode fields are left alone): every
// write reaches the file at once. pcPath (capacity
// octets) receives the name. EC_FILE_OPEN with the errno (ENAMETOOLONG when
// the name does not fit); on failure nothing is left open or created.
i16 CreateUnique(const char *pcStem, char *pcPath, std::size_t capacity, TgtFileRecord *psFile,
                 i16 *pi16ErrorValue);

// Reads the stream's file from u64Offset to its end: how many octets it
// holds there and their sum modulo 256. The stream is left at the end, so
// writing may go on. EC_FILE_READ with the errno.
i16 SumFrom(TgtFileRecord *psFile, u64 u64Offset, u64 *pu64Octets, u8 *pu8Sum, i16 *pi16ErrorValue);

// Writes what the stream holds to its file and the file to the disk.
// EC_FILE_WRITE with the errno.
i16 SyncToDisk(TgtFileRecord *psFile, i16 *pi16ErrorValue);

}  // namespace tgt::file
