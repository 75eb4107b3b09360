// Reading and writing the file-transfer ASDUs.
#include "protocol/file_transfer_codec.h"

#include <cstring>

#include "protocol/asdu_time.h"

namespace kalvor::file {

namespace {

// The file and section lengths are three octets, like the IOA, so the same reader is used for
// both.
u32 ReadU24(const u8 *p) { return AsduReadIoa(p); }

}  // namespace

bool DecodeFileReady(const u8 *p, std::size_t n, FileReadyObject *out) {
    // Each decoder checks the received length before reading. The fields follow the three-octet
    // IOA at fixed offsets.
    if (p == nullptr || n < kIoaSize + kFileReadySize) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u32FileLength = ReadU24(p + 5);
    out->u8Frq = p[8];
    return true;
}

bool DecodeSectionReady(const u8 *p, std::size_t n, SectionReadyObject *out) {
    if (p == nullptr || n < kIoaSize + kSectionReadySize) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u8SectionName = p[5];
    out->u32SectionLength = ReadU24(p + 6);
    out->u8Srq = p[9];
    return true;
}

bool DecodeLastSection(const u8 *p, std::size_t n, LastSectionObject *out) {
    if (p == nullptr || n < kIoaSize + kLastSectionSize) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u8SectionName = p[5];
    out->u8Lsq = p[6];
    out->u8Checksum = p[7];
    return true;
}

bool DecodeSegment(const u8 *p, std::size_t n, SegmentObject *out) {
    if (p == nullptr || n < kIoaSize + kSegmentHeadSize) return false;
    // LOS sits after the IOA, the file name and the section name. The subtraction below cannot
    // wrap, because n already covers the head.
    const u8 los = p[6];
    // The data must have arrived whole: never read past what was received.
    if (n - (kIoaSize + kSegmentHeadSize) < los) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u8SectionName = p[5];
    out->u8Length = los;
    // pu8Data points into the caller's buffer and is only valid as long as that buffer is.
    out->pu8Data = p + kIoaSize + kSegmentHeadSize;
    return true;
}

bool DecodeFileCall(const u8 *p, std::size_t n, FileCallObject *out) {
    if (p == nullptr || n < kIoaSize + kFileCallSize) return false;
    out->u32IOA = AsduReadIoa(p);
    out->u16FileName = AsduReadU16(p + 3);
    out->u8SectionName = p[5];
    out->u8Scq = p[6];
    return true;
}

std::size_t FileObjectSize(u32 typeId) {
    switch (typeId) {
    case F_FR_NA_1: return kIoaSize + kFileReadySize;
    case F_SC_NA_1: return kIoaSize + kFileCallSize;
    case F_SR_NA_1: return kIoaSize + kSectionReadySize;
    case F_LS_NA_1: return kIoaSize + kLastSectionSize;
    case F_SG_NA_1: return kIoaSize + kSegmentHeadSize;
    default: return 0;
    }
}

bool FileObjectWhole(const AsduHeader &header, const u8 *objects, std::size_t length) {
    const std::size_t head = FileObjectSize(header.u32TypeId);
    // A file object must be the only object, not in a sequence, and at least its fixed size.
    if (objects == nullptr || head == 0 || header.u8ObjectCount != 1 || header.u8SQ != 0 || length < head)
        return false;
    if (header.u32TypeId != F_SG_NA_1) return length == head;
    // A segment must be exactly its head plus LOS octets: LOS 10 needs a length of head + 10.
    // Every other type must match its fixed size exactly.
    return length == head + objects[kIoaSize + 3];  // LOS
}

bool DirectoryWhole(const AsduHeader &header, std::size_t length) {
    const std::size_t count = header.u8ObjectCount;
    // A directory with no objects is accepted either empty or as a bare address.
    if (count == 0) return length == 0 || length == kIoaSize;
    // Example: SQ with 3 entries needs one address plus 3 entries; without SQ, each of the 3
    // entries carries its own address.
    if (header.u8SQ) return length == kIoaSize + count * kDirectoryEntrySize;
    return length == count * (kIoaSize + kDirectoryEntrySize);
}

u16 DecodeDirectory(const AsduHeader &header, const u8 *objects, std::size_t length, DirectoryEntry *entries,
                    u32 *firstIoa) {
    *firstIoa = 0;
    if (objects == nullptr || entries == nullptr) return 0;
    std::size_t at = 0;
    if (header.u8SQ) {
        if (length < kIoaSize) return 0;
        *firstIoa = AsduReadIoa(objects);
        at = kIoaSize;
    }
    u16 valid = 0;
    for (u8 i = 0; i < header.u8ObjectCount; ++i) {
        const std::size_t need = (header.u8SQ ? 0 : kIoaSize) + kDirectoryEntrySize;
        // Decoding stops at the first entry that does not fit. Only the entries counted in the
        // return are filled.
        if (length - at < need) break;
        if (!header.u8SQ) {
            // Without SQ, firstIoa comes from the first object's own address.
            if (i == 0) *firstIoa = AsduReadIoa(objects + at);
            at += kIoaSize;
        }
        const u8 *p = objects + at;
        DirectoryEntry &e = entries[i];
        e.u8Valid = 1;
        e.u16FileName = AsduReadU16(p);
        e.u32FileLength = ReadU24(p + 2);
        e.u8LastFile = (p[5] & kLastFileBit) ? 1 : 0;
        AsduDecodeCp56Time2a(p + 6, &e.sCreationTime);
        at += kDirectoryEntrySize;
        ++valid;
    }
    return valid;
}

u16 BuildFileCommandApdu(const FileCommand &command, u32 cotSize, u8 originator, u8 *frame) {
    // The whole kMaxApdu frame is cleared, so `frame` must hold at least that many octets.
    std::memset(frame, 0, apci::kMaxApdu);
    // Control field: I-format, sequence numbers stamped when it is sent.
    AsduHeader header{};
    header.u32TypeId = command.u32TypeId;
    header.u8ObjectCount = 1;
    header.u32COT = command.u32Cause;
    header.u8Originator = originator;
    header.u16CA = command.u16CA;
    u8 *asdu = frame + kApciSize;
    std::size_t at = AsduEncodeHeader(header, cotSize, asdu, apci::kMaxApdu - kApciSize);
    AsduWriteIoa(asdu + at, command.u32IOA);
    at += kIoaSize;
    // After the IOA come the two-octet file name, the section name and the qualifier, four octets
    // in all.
    AsduWriteU16(asdu + at, command.u16FileName);
    asdu[at + 2] = command.u8SectionName;
    asdu[at + 3] = command.u8Qualifier;
    at += 4;
    // FrameI receives the ASDU length `at`, counted from after the APCI.
    return apci::FrameI(frame, at);
}

}  // namespace kalvor::file
