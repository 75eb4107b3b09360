/*
 * Builds and checks the APCI that heads every APDU, and cuts a received byte stream into whole
 * APDUs. The builders write the start octet, the length octet and the control field. An I-frame is
 * headed by FrameI once its ASDU sits at frame + 6, and StampI then writes its sequence numbers.
 * ApduReceiver keeps one buffer with a begin and an end offset. The caller appends through
 * WritePtr and Commit, then calls Next until it stops returning kApdu. Pending drops octets before
 * a start octet and checks the length octet before anything is copied out.
 */
#include "protocol/apci.h"

#include <cstring>
#include <new>

namespace apci {

u16 BuildU(u8 *frame, u8 functionBit) {
    frame[0] = kStartOctet;
    frame[1] = kMinLength;
    frame[2] = UOctet(functionBit);
    frame[3] = 0;
    frame[4] = 0;
    frame[5] = 0;
    return kControlApduSize;
}

u16 BuildS(u8 *frame, u16 vr) {
    frame[0] = kStartOctet;
    frame[1] = kMinLength;
    frame[2] = 0x01;
    frame[3] = 0x00;
    WriteSequence(frame + 4, vr);
    return kControlApduSize;
}

// The length octet counts every octet after itself, so it is the total minus 2. For example, a
// 10-octet ASDU gives a 16-octet frame whose length octet is 14.
u16 FrameI(u8 *frame, std::size_t asduLength) {
    const u16 length = static_cast<u16>(asduLength + kControlApduSize);
    frame[0] = kStartOctet;
    frame[1] = static_cast<u8>(length - 2);
    return length;
}

void StampI(u8 *frame, u16 vs, u16 vr) {
    WriteSequence(frame + 2, vs);
    WriteSequence(frame + 4, vr);
}

ControlFault ClassifyControl(const u8 *frame, ApciFormatRecord *record) {
    const u8 *control = frame + 2;
    record->u8Format = FormatOf(control[0]);
    record->u8FunctionBit = 0;
    switch (record->u8Format) {
    case kFormatU: {
        if (control[1] != 0 || control[2] != 0 || control[3] != 0) return ControlFault::kUFormat;
        const u8 functions = static_cast<u8>(control[0] >> 2);
        // The function bits must hold exactly one set bit, checked as a power of two. Control 0x07
        // gives functions 1, and the loop stops at bit 2. Control 0x0F gives functions 3, and 3 &
        // 2 is nonzero, so it is refused. The loop always ends because a bit is known to be set.
        if (functions == 0 || (functions & (functions - 1)) != 0) return ControlFault::kUFormat;
        u8 bit = 2;
        while (((control[0] >> bit) & 1u) == 0) ++bit;
        record->u8FunctionBit = bit;
        return ControlFault::kNone;
    }
    case kFormatS:
        if (control[0] != 0x01 || control[1] != 0x00) return ControlFault::kSFormat;
        return ControlFault::kNone;
    default:
        // An I-frame's N(R) sits in octets 3 and 4 shifted left by one, so the low bit of octet 3
        // must be clear.
        if ((control[0] & 1u) != 0 || (control[2] & 1u) != 0) return ControlFault::kIFormat;
        return ControlFault::kNone;
    }
}

// The capacity is raised to at least one whole APDU. A failed nothrow allocation leaves buffer_
// null, which Valid() reports.
ApduReceiver::ApduReceiver(std::size_t capacity)
    : buffer_(new (std::nothrow) u8[capacity < kMaxApdu ? kMaxApdu : capacity]),
      capacity_(capacity < kMaxApdu ? kMaxApdu : capacity) {}

u8 *ApduReceiver::WritePtr() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && capacity_ - end_ < kMaxApdu) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return buffer_.get() + end_;
}

ApduReceiver::Result ApduReceiver::Pending() {
    const u8 *data = buffer_.get();
    while (begin_ < end_ && data[begin_] != kStartOctet) {
        ++begin_;
        ++dropped_;
    }
    const std::size_t have = end_ - begin_;
    if (have == 0) return Result::kNone;
    if (have < 2) return Result::kPartial;
    const u8 l = data[begin_ + 1];
    if (l < kMinLength || l > kMaxLength) return Result::kBadLength;
    // The control octet is needed because LengthValid allows a length above 4 only for I-frames.
    if (have < 3) return Result::kPartial;
    if (!LengthValid(l, data[begin_ + 2])) return Result::kBadLength;
    if (have < static_cast<std::size_t>(l) + 2) return Result::kPartial;
    return Result::kApdu;
}

ApduReceiver::Result ApduReceiver::Next(u8 *out, u16 *length) {
    const Result pending = Pending();
    if (pending != Result::kApdu) return pending;
    const u8 *data = buffer_.get();
    const std::size_t total = static_cast<std::size_t>(data[begin_ + 1]) + 2;
    std::memcpy(out, data + begin_, total);
    *length = static_cast<u16>(total);
    begin_ += total;
    // Resetting both offsets on empty lets the next WritePtr start at offset 0 without a move.
    if (begin_ == end_) begin_ = end_ = 0;
    return Result::kApdu;
}

}  // namespace apci
