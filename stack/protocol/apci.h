// APCI of IEC 60870-5-104: the APDU frame, its three control-field formats,
// sequence numbers modulo 32768, and the receiver that cuts a TCP byte stream
// into whole APDUs. Pure code: no sockets, no threads, no allocation after
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kalvor/kalvor_types.h"

namespace apci {

inline constexpr u8 kStartOctet = 0x68;
inline constexpr u16 kMaxApdu = 255;       // start, length and at most 253 more
inline constexpr u8 kMinLength = 4;        // control field only
inline constexpr u8 kMaxLength = 253;
inline constexpr u16 kControlApduSize = 6; // U- and S-frames
inline constexpr u16 kSequenceModulo = 32768;

// Frame format: the two low bits of control octet 1 (0 and 2 are both I).
enum Format : u8 { kFormatI = 0, kFormatS = 1, kFormatU = 3 };

// U-format function bits (index into control octet 1).
enum UFunction : u8 {
    kStartDtAct = 2,
    kStartDtCon = 3,
    kStopDtAct = 4,
    kStopDtCon = 5,
    kTestFrAct = 6,
    kTestFrCon = 7,
};

// Control octet 1 of a U-frame with the given function bit.
constexpr u8 UOctet(u8 functionBit) { return static_cast<u8>((1u << functionBit) | 3u); }

// The two-octet result of looking at a control field.
struct ApciFormatRecord {
    u8 u8Format;      // kFormatI, kFormatS or kFormatU
    u8 u8FunctionBit; // U-frames: index of the function bit found, else 0
};

constexpr u8 FormatOf(u8 controlOctet1) {
    return (controlOctet1 & 1u) == 0 ? static_cast<u8>(kFormatI) : static_cast<u8>(controlOctet1 & 3u);
}

// Sequence numbers run 0..32767 and wrap; all arithmetic is modulo 32768.
constexpr u16 SeqNext(u16 n) { return static_cast<u16>((n + 1u) & 0x7FFFu); }
constexpr u16 SeqDiff(u16 later, u16 earlier) { return static_cast<u16>((later - earlier) & 0x7FFFu); }

// An acknowledgement N(R) is acceptable when it lies between the oldest
// unacknowledged I-frame (lastAck) and V(S), both ends included.
constexpr bool AckInWindow(u16 nr, u16 lastAck, u16 vs) {
    return SeqDiff(nr, lastAck) <= SeqDiff(vs, lastAck);
}

// Two control octets holding a 15-bit sequence number in bits 1..15.
inline void WriteSequence(u8 *octets, u16 n) {
    const u32 v = static_cast<u32>(n & 0x7FFFu) << 1;
    octets[0] = static_cast<u8>(v & 0xFFu);
    octets[1] = static_cast<u8>((v >> 8) & 0xFFu);
}
inline u16 ReadSequence(const u8 *octets) {
    return static_cast<u16>(((static_cast<u32>(octets[0]) | (static_cast<u32>(octets[1]) << 8)) >> 1) & 0x7FFFu);
}

// Builders write a whole frame and return its length.
u16 BuildU(u8 *frame, u8 functionBit);
u16 BuildS(u8 *frame, u16 vr);
// Heads an I-frame whose ASDU (at most 249 octets) sits at frame + 6: the
// start octet and the length octet. The control field is left for StampI.
// Returns the frame length.
u16 FrameI(u8 *frame, std::size_t asduLength);
// Writes N(S) and N(R) into an I-frame whose start, length and ASDU are set.
void StampI(u8 *frame, u16 vs, u16 vr);

// Checks the control field of a whole APDU (frame from its start octet).
// Returns 0 when well formed; fills the format record either way.
enum class ControlFault : u8 { kNone, kUFormat, kIFormat, kSFormat };
ControlFault ClassifyControl(const u8 *frame, ApciFormatRecord *record);

// The length octet is acceptable for the frame whose control octet 1 is given:
// 4..253, and exactly 4 for S- and U-frames.
constexpr bool LengthValid(u8 length, u8 controlOctet1) {
    if (length < kMinLength || length > kMaxLength) return false;
    return FormatOf(controlOctet1) == kFormatI || length == kMinLength;
}

// Cuts a byte stream into APDUs. Octets are appended at WritePtr()/Commit();
// Next() hands back one complete APDU at a time. An APDU is handed back only
// when all of its octets are there, and its length octet is checked before a
// single octet of it is copied.
class ApduReceiver {
public:
    enum class Result : u8 {
        kNone,      // nothing buffered
        kPartial,   // an APDU has begun but is not complete yet
        kApdu,      // one complete APDU copied out
        kBadLength, // length octet out of range for the frame: link error
    };

    explicit ApduReceiver(std::size_t capacity = 32 * 1024);

    bool Valid() const { return buffer_ != nullptr; }

    // Room to append octets; compacts the buffer first. Never less than one
    // whole APDU while the buffer holds no complete APDU.
    u8 *WritePtr();
    std::size_t WriteSpace() const { return capacity_ - end_; }
    void Commit(std::size_t count) { end_ += count; }

    // What Next() would hand back, without taking it (drops leading octets
    // that are not a start octet).
    Result Pending();

    // out must hold kMaxApdu octets. Octets before a start octet are dropped
    // (counted in Dropped()).
    Result Next(u8 *out, u16 *length);

    std::size_t Buffered() const { return end_ - begin_; }
    u64 Dropped() const { return dropped_; }
    void Clear() { begin_ = end_ = 0; }

private:
    std::unique_ptr<u8[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    u64 dropped_ = 0;
};

}  // namespace apci
