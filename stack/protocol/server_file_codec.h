// File-transfer ASDUs as the controlled station speaks them: the two
// commands it reads (F_SC_NA_1, F_AF_NA_1) and the elements of the objects
// it answers with. The same element layouts as the controlling station's
// reader (file_transfer_codec.h). Pure code: bounded by the octets given.
#pragma once

#include <cstddef>

#include "protocol/file_transfer_codec.h"

namespace kalvor::file {

// Largest section and segment a server sends, and the longest file (LOF is
// three octets).
inline constexpr u32 kMaxSectionLength = 5000;
inline constexpr u32 kMaxSegmentLength = 233;
inline constexpr u32 kMaxFileLength = 0xFFFFFF;

// Qualifiers of F_SC_NA_1 a controlling station may send besides those of
// a transfer (file_transfer_codec.h): the server ends a transfer on the
// first and never carries out the second.
inline constexpr u8 kScqDeactivateFile = 3;
inline constexpr u8 kScqDeleteFile = 4;

// Octets of a command object after its address: NOF, NOS, SCQ or AFQ.
inline constexpr std::size_t kFileCommandSize = 4;

struct FileCommandObject {
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u8 u8Qualifier;  // SCQ or AFQ, the whole octet
};

// Reads the first object of an F_SC_NA_1 or F_AF_NA_1 (address first).
// False when it does not lie wholly within the n octets.
bool DecodeFileCommand(const u8 *p, std::size_t n, FileCommandObject *out);

// The name of a served file: 1 to 5 decimal digits without a leading zero
// (or "0" alone), worth at most 65535. Anything else names no file.
bool ParseServedFileName(const char *name, u16 *fileName);

// Each writes the elements of one object after its address at p and returns
// the octets written. p has room for them (a segment: 4 + length).
std::size_t EncodeFileReady(u8 *p, u16 fileName, u32 fileLength, bool ready);
std::size_t EncodeSectionReady(u8 *p, u16 fileName, u8 sectionName, u32 sectionLength, bool ready);
std::size_t EncodeLastSection(u8 *p, u16 fileName, u8 sectionName, u8 lsq, u8 checksum);
std::size_t EncodeSegment(u8 *p, u16 fileName, u8 sectionName, const u8 *data, u8 length);
// NOF, LOF (low three octets), SOF (LFD when last) and the 7 time octets.
std::size_t EncodeDirectoryEntry(u8 *p, u16 fileName, u32 fileLength, bool last, const u8 *time);

// LSQ from the last and ready flags: last section of the file or not,
// ended normally or with deactivation.
constexpr u8 LastSectionQualifier(bool last, bool ready) {
    return last ? (ready ? kLsqFileEnd : kLsqFileAborted) : (ready ? kLsqSectionEnd : kLsqSectionAborted);
}

}  // namespace kalvor::file
