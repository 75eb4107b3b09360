/* Platform layer: file streams, directories and directory listings.
 *
 * Every function returns an error code (0 = success) and writes an error
 * value through its last argument: a null value pointer gives
 * EC_ERROR_VALUE_NULL and nothing is done; otherwise the value is set to 0
 * first, and a missing record or pointer gives EC_PARAMETER / EV_PARAM_NULL
 * (so does a count or size of 0 for TgtFileRead and TgtFileWrite).
 * A positive error value is the errno of the failing call. */
#ifndef KALVOR_TGT_FILE_H
#define KALVOR_TGT_FILE_H

#include <stdio.h>

#include "kalvor/kalvor_types.h"

/* An open (or closed) stream with the name and mode it is opened with. */
typedef struct TgtFileRecord {
    FILE *psFile;          /* the stream, NULL when closed */
    const char *pcFilePath; /* NUL-terminated file name */
    const char *pcMode;    /* C stream mode such as "rb", "w+", "a+" */
} TgtFileRecord;

/* A block read or write of count elements of size bytes each. */
typedef struct TgtFileBuffer {
    void *pvBuffer;
    u32 u32Reserved;              /* not read */
    u32 u32ElementSize;
    u32 u32ElementCount;
    u32 u32ElementsTransferred;   /* out */
} TgtFileBuffer;

/* Characters of a file name kept in a listing entry. */
#define TGT_DIRECTORY_NAME_LENGTH 60

/* One plain file of a listing. The name holds at most
 * TGT_DIRECTORY_NAME_LENGTH characters and is always NUL-terminated. */
typedef struct TgtDirectoryEntry {
    u8 u8Valid;                 /* 1 for a filled entry */
    char ai8FileName[63];
    u32 u32FileSize;            /* low 32 bits of the size */
    SETTime sModificationTime;  /* local time; weekday 1 = Monday .. 7 = Sunday */
} TgtDirectoryEntry;

typedef struct TgtDirectoryListing {
    u16 u16MaxEntries;          /* in, not 0 */
    u16 u16EntriesFound;        /* out */
    TgtDirectoryEntry *psEntries; /* room for u16MaxEntries entries */
} TgtDirectoryListing;

/* Size of the buffer TgtGetCurrentDirectory writes into. */
#define TGT_CURRENT_DIRECTORY_LENGTH 248

KALVOR_LAYOUT_ASSERT(sizeof(TgtFileRecord) == 24, "TgtFileRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtFileRecord, pcMode) == 16, "TgtFileRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtFileBuffer) == 24, "TgtFileBuffer layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtFileBuffer, u32ElementSize) == 12, "TgtFileBuffer layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtFileBuffer, u32ElementsTransferred) == 20, "TgtFileBuffer layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtDirectoryEntry) == 84, "TgtDirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtDirectoryEntry, ai8FileName) == 1, "TgtDirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtDirectoryEntry, u32FileSize) == 64, "TgtDirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtDirectoryEntry, sModificationTime) == 68, "TgtDirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtDirectoryListing) == 16, "TgtDirectoryListing layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtDirectoryListing, psEntries) == 8, "TgtDirectoryListing layout");

/* Streams. TgtFileOpen opens the record's path in its mode and stores the
 * stream in the record; a stream the record already held is not closed
 * (close it first). Close every opened stream with TgtFileClose. */
KALVOR_EXPORT i16 TgtFileOpen(TgtFileRecord *psFile, i16 *pi16ErrorValue);
/* The stream is released (field set to NULL) even when closing reports an
 * error, since the C library frees it either way. */
KALVOR_EXPORT i16 TgtFileClose(TgtFileRecord *psFile, i16 *pi16ErrorValue);
/* Read and write need an open stream, the buffer record, pvBuffer and a
   u32ElementCount and u32ElementSize other than 0; a missing one (a count
   or size of 0 too) gives EC_PARAMETER / EV_PARAM_NULL. With a value
   pointer, u32ElementsTransferred is set to 0 first: every failure leaves
   it 0. */
/* Reads up to u32ElementCount elements into pvBuffer, which must hold them
   all; u32ElementsTransferred says how many came. Fewer than asked (the
   end of the file) is a success; none at all fails with EC_FILE_READ. */
KALVOR_EXPORT i16 TgtFileRead(TgtFileRecord *psFile, TgtFileBuffer *psBuffer, i16 *pi16ErrorValue);
/* Writes every element (u32ElementsTransferred then u32ElementCount) or
   fails with EC_FILE_WRITE and a count of 0 (the stream may then hold
   part of them). */
KALVOR_EXPORT i16 TgtFileWrite(TgtFileRecord *psFile, TgtFileBuffer *psBuffer, i16 *pi16ErrorValue);
/* 0 when the end-of-file mark is set, else EC_FILE_END / EV_NOT_END_OF_FILE. */
KALVOR_EXPORT i16 TgtFileCheckEnd(TgtFileRecord *psFile, i16 *pi16ErrorValue);
/* Positions the stream offset bytes from the start. */
KALVOR_EXPORT i16 TgtFileSeek(TgtFileRecord *psFile, i32 i32Offset, i16 *pi16ErrorValue);

/* Files by name. TgtFileDelete and TgtGetFileSize read only the record's
   path: the first removes the file (never a directory) without touching a
   stream the record holds; the second writes the low 32 bits of its size. */
KALVOR_EXPORT i16 TgtRenameFile(const char *pcOldName, const char *pcNewName, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtFileDelete(TgtFileRecord *psFile, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtGetFileSize(TgtFileRecord *psFile, u32 *pu32Size, i16 *pi16ErrorValue);

/* Directories ("/" separators). */
KALVOR_EXPORT i16 TgtCreateDirectory(const char *pcPath, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtRemoveDirectory(const char *pcPath, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtChangeDirectory(const char *pcPath, i16 *pi16ErrorValue);
/* pcBuffer has room for TGT_CURRENT_DIRECTORY_LENGTH characters; a longer
 * path gives EC_GET_CURRENT_DIRECTORY with ERANGE. */
KALVOR_EXPORT i16 TgtGetCurrentDirectory(char *pcBuffer, i16 *pi16ErrorValue);

/* Lists the plain files of a directory (subdirectories and special files
 * skipped), in the order the system delivers them, up to the maximum. A file
 * whose status cannot be read is left out and reported with
 * EC_LIST_DIRECTORY and its errno; the listing goes on. */
KALVOR_EXPORT i16 TgtListDirectory(const char *pcDirectory, TgtDirectoryListing *psListing,
                                   i16 *pi16ErrorValue);

#endif
