// Monitor-direction encoders: one writer per element layout of the type
// table, the quality octets and the object with its address and time tag.
#include "protocol/encode_monitor.h"

#include <cstring>

#include "protocol/asdu_header.h"
#include "protocol/asdu_time.h"
#include "kalvor/kalvor_records.h"

namespace kalvor {

namespace {

// memcpy lets the value buffer be unaligned for T; the octets are read in native order.
template <typename T>
T Load(const u8 *value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

bool MonitorHasEncoder(u32 typeId) {
    // Point data of this profile (no CP24Time2a types) and the parameters
    // of measured values.
    const IecTypeInfo *info = IecTypeLookup(typeId);
    // Types whose table entry has data type 0 carry no value to encode and are rejected first.
    if (!info || info->u8DataType == 0) return false;
    if (info->eDirection == IecDirection::Parameter) return true;
    // Monitor types with a CP24Time2a tag return false, as do control types other than the
    // parameters.
    return info->eDirection == IecDirection::Monitor && info->u8TimeTag != IEC_TIME_CP24;
}

u8 MonitorStatusBits(u16 q) {
    // Example: IV with BL gives 0x80 | 0x10 = 0x90; flags outside these four are dropped.
    return static_cast<u8>(((q & IEC_INVALID_FLAG) ? 0x80 : 0) | ((q & IEC_NONTOPICAL_FLAG) ? 0x40 : 0) |
                           ((q & IEC_SUBSTITUTED_FLAG) ? 0x20 : 0) | ((q & IEC_BLOCKED_FLAG) ? 0x10 : 0));
}

u8 MonitorQds(u16 q) { return static_cast<u8>(MonitorStatusBits(q) | ((q & IEC_OVERFLOW_FLAG) ? 0x01 : 0)); }

u8 MonitorQdp(u16 q) {
    return static_cast<u8>(MonitorStatusBits(q) | ((q & IEC_ELAPSED_TIME_INVALID_FLAG) ? 0x08 : 0));
}

u8 MonitorBcrStatus(u16 q) {
    return static_cast<u8>(((q & IEC_INVALID_FLAG) ? 0x80 : 0) | ((q & IEC_COUNTER_ADJUSTED_FLAG) ? 0x40 : 0) |
                           ((q & IEC_CARRY_FLAG) ? 0x20 : 0));
}

std::size_t MonitorEncodeElements(const IecTypeInfo &info, const MonitorObjectData &o, u8 *out) {
    // A null value or a type without an encoder returns 0 before any element octet is written.
    if (!MonitorHasEncoder(info.u8TypeId) || !o.pu8Value) return 0;
    const u8 *v = o.pu8Value;
    const u16 q = o.u16Quality;
    switch (info.eElement) {
        case IecElement::Siq:
            out[0] = static_cast<u8>((v[0] & 0x01) | MonitorStatusBits(q));
            break;
        case IecElement::Diq:
            out[0] = static_cast<u8>((v[0] & 0x03) | MonitorStatusBits(q));
            break;
        case IecElement::VtiQds: {
            // The position in bits 1-7 (a negative one must not raise bit
            // 8), the transient bit from the quality, as the client passes
            // it on. A position above 63 cannot be told: OV marks it, but
            // only on a point whose quality already says something.
            out[0] = static_cast<u8>((v[0] & 0x7F) | ((q & IEC_TRANSIENT_FLAG) ? 0x80 : 0));
            u8 qds = MonitorQds(q);
            // Example: position 70 with IV gives out[0] = 0x46 and QDS 0x81. The same position
            // with quality 0 leaves the QDS at 0.
            if (q != 0 && static_cast<i8>(v[0]) > 63) qds |= 0x01;
            out[1] = qds;
            break;
        }
        case IecElement::BsiQds:
            AsduWriteU32(out, Load<u32>(v));
            out[4] = MonitorQds(q);
            break;
        case IecElement::NvaQds:
        case IecElement::SvaQds:
            AsduWriteU16(out, static_cast<u16>(Load<i16>(v)));
            out[2] = MonitorQds(q);
            break;
        case IecElement::R32Qds:
            // The float goes as the 32-bit pattern that AsduR32Pattern returns, so NaN and the
            // infinities are sent too.
            AsduWriteU32(out, AsduR32Pattern(Load<float>(v)));
            out[4] = MonitorQds(q);
            break;
        case IecElement::Bcr:
            // The signed counter is sent as the same 32 bits: -1 goes as 0xFFFFFFFF.
            AsduWriteU32(out, static_cast<u32>(Load<i32>(v)));
            out[4] = MonitorBcrStatus(q);
            break;
        case IecElement::Nva:
            AsduWriteU16(out, static_cast<u16>(Load<i16>(v)));
            break;
        case IecElement::SepCp16:
            // ES takes bits 1-2 of the same octet as the QDP bits, which use bits 4-8, so the two
            // never overlap.
            out[0] = static_cast<u8>((v[0] & 0x03) | MonitorQdp(q));
            AsduWriteCp16Time2a(out + 1, o.u16ElapsedTime);
            break;
        case IecElement::SpeQdpCp16:
            // The value is masked to the layout's width, so 0x41 is sent as 1.
            out[0] = static_cast<u8>(v[0] & 0x3F);
            out[1] = MonitorQdp(q);
            AsduWriteCp16Time2a(out + 2, o.u16ElapsedTime);
            break;
        case IecElement::OciQdpCp16:
            out[0] = static_cast<u8>(v[0] & 0x0F);
            out[1] = MonitorQdp(q);
            AsduWriteCp16Time2a(out + 2, o.u16ElapsedTime);
            break;
        case IecElement::NvaQpm:
        case IecElement::SvaQpm:
            AsduWriteU16(out, static_cast<u16>(Load<i16>(v)));
            out[2] = static_cast<u8>(o.u8KPA & 0x3F);  // LPC and POP 0
            break;
        case IecElement::R32Qpm:
            AsduWriteU32(out, AsduR32Pattern(Load<float>(v)));
            out[4] = static_cast<u8>(o.u8KPA & 0x3F);
            break;
        default:
            return 0;
    }
    // The return is the table's element size, not a count of the octets written, so each case must
    // write exactly that many.
    return info.u8ElementSize;
}

std::size_t MonitorEncodeObject(const IecTypeInfo &info, const MonitorObjectData &o, bool withAddress,
                                bool clockInvalid, u8 *out) {
    std::size_t at = 0;
    if (withAddress) {
        AsduWriteIoa(out, o.u32IOA);
        at = 3;
    }
    const std::size_t elements = MonitorEncodeElements(info, o, out + at);
    // If the elements fail, the address may already be written, but the object still counts as 0
    // octets.
    if (elements == 0) return 0;
    at += elements;
    if (info.u8TimeTag == IEC_TIME_CP56) {
        // A null time sends a zero-initialised SETTime.
        const SETTime none{};
        const SETTime &time = o.psTime ? *o.psTime : none;
        Cp56EncodeOptions options{};
        options.bWeekday = true;
        options.bInvalid = clockInvalid || o.u8TimeTagInvalid != 0;
        // SU is set only for a positive DST field; zero or negative sends standard time.
        options.bSummer = time.i8DSTTime > 0;
        AsduEncodeCp56Time2a(time, options, out + at);
        at += kCp56Size;
    }
    return at;
}

}  // namespace kalvor
