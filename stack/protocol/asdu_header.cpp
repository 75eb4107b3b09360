// Data unit identifier read and write.
#include "protocol/asdu_header.h"

namespace kalvor {

// The common address is always the last two octets of the identifier. With a one-octet cause the
// size is 5, and the address sits at octets 3 and 4. With a two-octet cause it is 6, the
// originator is octet 3 and the address sits at octets 4 and 5.
bool AsduDecodeHeader(const u8 *asdu, std::size_t length, u32 cotSize, AsduHeader *header) {
    const std::size_t size = AsduHeaderSize(cotSize);
    if (asdu == nullptr || header == nullptr || length < size) return false;
    header->u32TypeId = asdu[0];
    header->u8SQ = static_cast<u8>(asdu[1] >> 7);
    header->u8ObjectCount = static_cast<u8>(asdu[1] & 0x7F);
    header->u8Test = static_cast<u8>(asdu[2] >> 7);
    header->u8Negative = static_cast<u8>((asdu[2] >> 6) & 1);
    header->u32COT = asdu[2] & 0x3Fu;
    header->u8Originator = size == 6 ? asdu[3] : 0;
    header->u16CA = AsduReadU16(asdu + size - 2);
    header->u8HeaderSize = static_cast<u8>(size);
    return true;
}

std::size_t AsduEncodeHeader(const AsduHeader &header, u32 cotSize, u8 *out, std::size_t capacity) {
    const std::size_t size = AsduHeaderSize(cotSize);
    if (out == nullptr || capacity < size) return 0;
    out[0] = static_cast<u8>(header.u32TypeId);
    // Each field is masked to its bit width, so a count above 127 or a cause above 63 loses its
    // high bits without any report.
    out[1] = static_cast<u8>((header.u8SQ ? 0x80 : 0) | (header.u8ObjectCount & 0x7F));
    out[2] = static_cast<u8>((header.u8Test ? 0x80 : 0) | (header.u8Negative ? 0x40 : 0) | (header.u32COT & 0x3F));
    if (size == 6) out[3] = header.u8Originator;
    AsduWriteU16(out + size - 2, header.u16CA);
    return size;
}

// With SQ 0, each object carries its own address. With SQ 1, one 3-octet address is followed by
// count elements.
std::size_t AsduObjectsLength(const IecTypeInfo &info, u8 sq, u8 count) {
    const std::size_t n = count;
    if (sq == 0) return n * IecObjectSize(info, true);
    return 3 + n * IecObjectSize(info, false);
}

}  // namespace kalvor
