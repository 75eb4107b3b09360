// File-transfer ASDUs (types 120..126): the objects a client reads and the
// two commands it sends. Pure code: every read is bounded by the octets
// given, nothing is allocated.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "protocol/apci.h"
#include "kalvor/kalvor_records.h"

namespace kalvor::file {

// Select and call qualifier (SCQ) of F_SC_NA_1.
inline constexpr u8 kScqSelectFile = 1;  // also the directory call
inline constexpr u8 kScqRequestFile = 2;
inline constexpr u8 kScqRequestSection = 6;

// Acknowledge file or section qualifier (AFQ) of F_AF_NA_1: the kind in
// bits 1..4, the cause of a negative one in bits 5..8.
inline constexpr u8 kAfqFilePositive = 1;
inline constexpr u8 kAfqSectionPositive = 3;
inline constexpr u8 kAfqFileNegative = 2;
inline constexpr u8 kAfqSectionNegative = 4;
inline constexpr u8 kAfqCauseNoMemory = 0x10;        // memory space not available
inline constexpr u8 kAfqCauseChecksumFailed = 0x20;  // checksum failed
inline constexpr u8 kAfqFileChecksumFailed = kAfqFileNegative | kAfqCauseChecksumFailed;        // 0x22
inline constexpr u8 kAfqSectionChecksumFailed = kAfqSectionNegative | kAfqCauseChecksumFailed;  // 0x24

// Last section or segment qualifier (LSQ) of F_LS_NA_1.
inline constexpr u8 kLsqFileEnd = 1;
inline constexpr u8 kLsqFileAborted = 2;
inline constexpr u8 kLsqSectionEnd = 3;
inline constexpr u8 kLsqSectionAborted = 4;

// FRQ and SRQ: set = not ready. SOF: set = last file of the directory.
inline constexpr u8 kNotReadyBit = 0x80;
inline constexpr u8 kLastFileBit = 0x20;

// Octets of one object after its address.
inline constexpr std::size_t kIoaSize = 3;
inline constexpr std::size_t kFileReadySize = 6;     // NOF, LOF, FRQ
inline constexpr std::size_t kSectionReadySize = 7;  // NOF, NOS, LOF, SRQ
inline constexpr std::size_t kLastSectionSize = 5;   // NOF, NOS, LSQ, CHS
inline constexpr std::size_t kSegmentHeadSize = 4;   // NOF, NOS, LOS
inline constexpr std::size_t kFileCallSize = 4;      // NOF, NOS, SCQ (F_SC_NA_1)
inline constexpr std::size_t kDirectoryEntrySize = 13;  // NOF, LOF, SOF, CP56Time2a

struct FileReadyObject {
    u32 u32IOA;
    u16 u16FileName;
    u32 u32FileLength;
    u8 u8Frq;
    bool Ready() const { return (u8Frq & kNotReadyBit) == 0; }
};

struct SectionReadyObject {
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u32 u32SectionLength;
    u8 u8Srq;
    bool Ready() const { return (u8Srq & kNotReadyBit) == 0; }
};

struct LastSectionObject {
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u8 u8Lsq;
    u8 u8Checksum;
};

struct SegmentObject {
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u8 u8Length;       // LOS
    const u8 *pu8Data; // u8Length octets inside the buffer that was read
};

// The F_SC_NA_1 an outstation mirrors back (a refusal of a select, a call
// of the file or a section, or of the directory call).
struct FileCallObject {
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u8 u8Scq;
};

// Each reads one object (address first) from `p`, of which `n` octets are
// received. False when the object does not lie wholly within them; a segment
// also needs its LOS data octets.
bool DecodeFileReady(const u8 *p, std::size_t n, FileReadyObject *out);
bool DecodeSectionReady(const u8 *p, std::size_t n, SectionReadyObject *out);
bool DecodeLastSection(const u8 *p, std::size_t n, LastSectionObject *out);
bool DecodeSegment(const u8 *p, std::size_t n, SegmentObject *out);
bool DecodeFileCall(const u8 *p, std::size_t n, FileCallObject *out);

// Octets one object of a type takes (segments: without their data), or 0
// for a type that is not one of 120, 121, 122, 123, 125.
std::size_t FileObjectSize(u32 typeId);

// True when the objects of a file ready, section ready, call, last section
// or segment ASDU (`length` octets) are one object and nothing more: one object
// (SQ 0) of exactly the octets its type takes; a segment carries exactly its
// LOS data octets.
bool FileObjectWhole(const AsduHeader &header, const u8 *objects, std::size_t length);

// True when a directory ASDU's `length` octets are exactly the entries it
// says it carries: with SQ 1 one address and the entries, with SQ 0 an
// address before each entry. The empty directory may come with its address
// or without.
bool DirectoryWhole(const AsduHeader &header, std::size_t length);

// Decodes the entries of a directory ASDU into `entries`, which has room for
// header.u8ObjectCount entries and is zeroed by the caller. With SQ = 1 one
// address heads the entries; with SQ = 0 each entry has its own. An entry
// that does not lie wholly within `length` stays zero (valid 0), and so do
// the ones after it. Returns the number of valid entries; *firstIoa is the
// first address, or 0 when none could be read.
u16 DecodeDirectory(const AsduHeader &header, const u8 *objects, std::size_t length, DirectoryEntry *entries,
                    u32 *firstIoa);

// One F_SC_NA_1 or F_AF_NA_1 command: one object, SQ 0, P/N 0, T 0.
struct FileCommand {
    u32 u32TypeId;      // F_SC_NA_1 or F_AF_NA_1
    u32 u32Cause;       // 5 (directory call) or 13 (file transfer)
    u16 u16CA;
    u32 u32IOA;
    u16 u16FileName;
    u8 u8SectionName;
    u8 u8Qualifier;     // SCQ or AFQ
};

// Builds the whole APDU of a command into `frame` (room for apci::kMaxApdu):
// start octet, length octet, an I-format control field whose sequence
// numbers the send path fills in, and the ASDU with the originator octet
// when the cause takes two octets. Returns the frame length (18 or 19).
u16 BuildFileCommandApdu(const FileCommand &command, u32 cotSize, u8 originator, u8 *frame);

}  // namespace kalvor::file
