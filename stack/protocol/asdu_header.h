// The data unit identifier that heads every ASDU, in both directions and
// both engines, and the 3-octet information object address.
//
// Every function here works on the ASDU alone: octet 0 is the type
// identification (index 6 of the APDU, after the 0x68 start, the length
// octet and the four control octets).
#pragma once

#include <cstddef>

#include "protocol/iec_types.h"
#include "kalvor/kalvor_types.h"

namespace kalvor {

// Octets of the APCI before the ASDU, and the longest ASDU an APDU holds.
constexpr std::size_t kApciSize = 6;
constexpr std::size_t kMaxAsduSize = 249;

struct AsduHeader {
    u32 u32TypeId;       // type identification
    u8 u8SQ;             // 1: one address, then a sequence of elements
    u8 u8ObjectCount;    // number of objects or elements, 0..127
    u8 u8Test;           // T bit
    u8 u8Negative;       // P/N bit
    u32 u32COT;          // cause, 0..63, without T and P/N
    u8 u8Originator;     // second cause octet; 0 with a one-octet cause
    u16 u16CA;           // common address
    u8 u8HeaderSize;     // octets of the data unit identifier: 5, or 6 with a two-octet cause
};

// The connection's cause-of-transmission size is 2 (two octets) or anything
// else (one octet), as the connection setting is read.
constexpr std::size_t AsduHeaderSize(u32 cotSize) { return cotSize == 2 ? 6 : 5; }

// Reads the data unit identifier. False when the ASDU is shorter than it.
bool AsduDecodeHeader(const u8 *asdu, std::size_t length, u32 cotSize, AsduHeader *header);

// Writes the data unit identifier: VSQ from SQ and the count (count 0..127),
// the cause octet from cause, P/N and T, the originator only with a
// two-octet cause. Returns the octets written, 0 when the capacity is short.
std::size_t AsduEncodeHeader(const AsduHeader &header, u32 cotSize, u8 *out, std::size_t capacity);

// Octets the information objects of an ASDU must take. With SQ = 1 one
// address heads the elements, each with its time tag.
std::size_t AsduObjectsLength(const IecTypeInfo &info, u8 sq, u8 count);

inline u16 AsduReadU16(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 AsduReadU32(const u8 *p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
inline void AsduWriteU16(u8 *p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void AsduWriteU32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The information object address: 3 octets, least significant first; a
// larger address has no place on the wire.
constexpr u32 kMaxIoa = 0xFFFFFF;
inline u32 AsduReadIoa(const u8 *p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16);
}
inline void AsduWriteIoa(u8 *p, u32 ioa) {
    p[0] = static_cast<u8>(ioa);
    p[1] = static_cast<u8>(ioa >> 8);
    p[2] = static_cast<u8>(ioa >> 16);
}

}  // namespace kalvor
