// Reading the file commands and writing the file answers of a server.
#include "protocol/server_file_codec.h"

#include <cstring>

namespace kalvor::file {

namespace {

// LOF and the section length take three octets, the width of an address, so the address writer
// stores them.
void WriteU24(u8 *p, u32 v) { AsduWriteIoa(p, v); }

}  // namespace

bool DecodeFileCommand(const u8 *p, std::size_t n, FileCommandObject *out) {
    // Seven octets are needed: the address at 0..2, NOF at 3..4, NOS at 5 and the qualifier at 6.
    // Six or fewer, or a null p, give false and leave out untouched.
    if (p == nullptr || n < kIoaSize + kFileCommandSize) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u8SectionName = p[5];
    out->u8Qualifier = p[6];
    return true;
}

bool ParseServedFileName(const char *name, u16 *fileName) {
    if (name == nullptr || name[0] == '\0') return false;
    const std::size_t length = std::strlen(name);
    // More than five digits, or a leading zero as in "012", is refused before any arithmetic,
    // while "0" alone passes. Five digits stay below 100000, so value cannot overflow, and
    // 65536..99999 are refused after the loop.
    if (length > 5 || (length > 1 && name[0] == '0')) return false;
    u32 value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<u32>(name[i] - '0');
    }
    if (value > 65535) return false;
    *fileName = static_cast<u16>(value);
    return true;
}

std::size_t EncodeFileReady(u8 *p, u16 fileName, u32 fileLength, bool ready) {
    AsduWriteU16(p, fileName);
    WriteU24(p + 2, fileLength);
    p[5] = ready ? 0 : kNotReadyBit;
    return kFileReadySize;
}

std::size_t EncodeSectionReady(u8 *p, u16 fileName, u8 sectionName, u32 sectionLength, bool ready) {
    AsduWriteU16(p, fileName);
    p[2] = sectionName;
    WriteU24(p + 3, sectionLength);
    p[6] = ready ? 0 : kNotReadyBit;
    return kSectionReadySize;
}

std::size_t EncodeLastSection(u8 *p, u16 fileName, u8 sectionName, u8 lsq, u8 checksum) {
    AsduWriteU16(p, fileName);
    p[2] = sectionName;
    p[3] = lsq;
    p[4] = checksum;
    return kLastSectionSize;
}

std::size_t EncodeSegment(u8 *p, u16 fileName, u8 sectionName, const u8 *data, u8 length) {
    AsduWriteU16(p, fileName);
    p[2] = sectionName;
    p[3] = length;
    // A zero length copies nothing, so data is not read; the result is 4 + length, up to 259 for a
    // length of 255.
    if (length) std::memcpy(p + kSegmentHeadSize, data, length);
    return kSegmentHeadSize + length;
}

std::size_t EncodeDirectoryEntry(u8 *p, u16 fileName, u32 fileLength, bool last, const u8 *time) {
    AsduWriteU16(p, fileName);
    WriteU24(p + 2, fileLength);
    p[5] = last ? kLastFileBit : 0;
    // The seven CP56Time2a octets are copied as given, after 2 + 3 + 1 octets, for 13 in all.
    std::memcpy(p + 6, time, 7);
    return kDirectoryEntrySize;
}

}  // namespace kalvor::file
