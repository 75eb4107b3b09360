// Control-direction requests: decoding and their mirrors, driven by the
// element layouts of the type table.
#include "protocol/decode_control.h"

#include <cstring>

#include "protocol/asdu_time.h"
#include "protocol/iec_types.h"

namespace kalvor {

namespace {

// Types decoded into fields (file requests only with file transfer on).
constexpr u8 kServedTypes[] = {45,  46,  47,  48,  49,  50,  51,  58,  59,  60,  61,  62,  63, 64,
                               100, 101, 102, 103, 105, 107, 110, 111, 112, 122, 124};

constexpr bool IsFileRequest(u32 typeId) { return typeId == 122 || typeId == 124; }

// The qualifier of every request served: one object, SQ 0.
constexpr u8 kOneObject = 0x01;

// Fields of one object's elements (the time tag is copied apart).
void ReadElements(IecElement element, const u8 *e, ControlAsdu *r) {
    switch (element) {
        case IecElement::Sco: r->u8Sco = e[0]; break;
        case IecElement::Dco:
        case IecElement::Rco: r->u8DcoRco = e[0]; break;
        case IecElement::NvaQos:
        case IecElement::NvaQpm:
            r->i16Nva = static_cast<i16>(AsduReadU16(e));
            r->u8QosQpm = e[2];
            break;
        case IecElement::SvaQos:
        case IecElement::SvaQpm:
            r->i16Sva = static_cast<i16>(AsduReadU16(e));
            r->u8QosQpm = e[2];
            break;
        case IecElement::R32Qos:
        case IecElement::R32Qpm:
            r->f32R32 = AsduR32Value(AsduReadU32(e));
            r->u8QosQpm = e[4];
            break;
        case IecElement::Bsi: r->u32Bsi = AsduReadU32(e); break;
        case IecElement::Qoi: r->u8Qoi = e[0]; break;
        case IecElement::Qcc: r->u8Qcc = e[0]; break;
        case IecElement::Qrp: r->u8Qrp = e[0]; break;
        case IecElement::Tsc: r->u16Tsc = AsduReadU16(e); break;
        case IecElement::CallFile:
            r->u16Nof = AsduReadU16(e);
            r->u8Nos = e[2];
            r->u8Scq = e[3];
            break;
        case IecElement::AckFile:
            r->u16Nof = AsduReadU16(e);
            r->u8Nos = e[2];
            r->u8Afq = e[3];
            break;
        default: break;
    }
}

void WriteElements(IecElement element, const ControlAsdu &r, u8 *e) {
    switch (element) {
        case IecElement::Sco: e[0] = r.u8Sco; break;
        case IecElement::Dco:
        case IecElement::Rco: e[0] = r.u8DcoRco; break;
        case IecElement::NvaQos:
        case IecElement::NvaQpm:
            AsduWriteU16(e, static_cast<u16>(r.i16Nva));
            e[2] = r.u8QosQpm;
            break;
        case IecElement::SvaQos:
        case IecElement::SvaQpm:
            AsduWriteU16(e, static_cast<u16>(r.i16Sva));
            e[2] = r.u8QosQpm;
            break;
        case IecElement::R32Qos:
        case IecElement::R32Qpm:
            AsduWriteU32(e, AsduR32Pattern(r.f32R32));
            e[4] = r.u8QosQpm;
            break;
        case IecElement::Bsi: AsduWriteU32(e, r.u32Bsi); break;
        case IecElement::Qoi: e[0] = r.u8Qoi; break;
        case IecElement::Qcc: e[0] = r.u8Qcc; break;
        case IecElement::Qrp: e[0] = r.u8Qrp; break;
        case IecElement::Tsc: AsduWriteU16(e, r.u16Tsc); break;
        default: break;
    }
}

// Types whose mirror is written from the decoded fields; the file requests
// are mirrored from their raw octets.
bool MirroredFromFields(u32 typeId) { return ControlTypeServed(typeId, false); }

// The qualifier of a mirror that repeats a request's octets after its first
// address (rest of them): the number of whole objects they hold when the
// type's elements are known, with the request's SQ bit; the request's own
// qualifier when they cannot be counted (a type the table does not know, a
// segment, whose length is its own, octets that are not whole objects).
u8 RawQualifier(const ControlAsdu &request, std::size_t rest) {
    const IecTypeInfo *info = IecTypeLookup(request.u32TypeId);
    const u8 sequence = request.u8Vsq & 0x80;
    if (info == nullptr || info->eElement == IecElement::Segment) return request.u8Vsq;
    const std::size_t object = IecObjectSize(*info, false);
    std::size_t count = 0;
    if (sequence) {
        if (object != 0 && rest % object == 0) count = rest / object;
    } else if (rest >= object && (rest - object) % (object + 3) == 0) {
        count = 1 + (rest - object) / (object + 3);
    }
    if (count == 0 || count > 0x7F) return request.u8Vsq;
    return static_cast<u8>(sequence | count);
}

}  // namespace

bool ControlTypeServed(u32 typeId, bool fileTransfer) {
    if (IsFileRequest(typeId) && !fileTransfer) return false;
    for (u8 t : kServedTypes)
        if (t == typeId) return true;
    return false;
}

ControlDecode DecodeControlAsdu(const u8 *asdu, std::size_t length, u32 cotSize, bool fileTransfer,
                                ControlAsdu *out) {
    std::memset(out, 0, sizeof *out);
    const std::size_t header = AsduHeaderSize(cotSize);
    if (asdu == nullptr || length < header + 3) return ControlDecode::ShortHeader;
    out->u32TypeId = asdu[0];
    out->u8Vsq = asdu[1];
    out->u8CotOctet = asdu[2];
    out->u8Originator = header == 6 ? asdu[3] : 0;
    out->u16CA = AsduReadU16(asdu + header - 2);
    out->u32IOA = AsduReadIoa(asdu + header);
    const std::size_t body = header + 3;
    const std::size_t rest = length - body;
    // The file requests keep their octets too, so that a negative answer
    // repeats them whole.
    if (!MirroredFromFields(out->u32TypeId)) {
        const std::size_t n = rest < sizeof out->au8Raw ? rest : sizeof out->au8Raw;
        std::memcpy(out->au8Raw, asdu + body, n);
        out->u8RawLength = static_cast<u8>(n);
    }
    if (!ControlTypeServed(out->u32TypeId, fileTransfer)) return ControlDecode::NotServed;

    // A request is one object: the octets must be exactly those of one
    // object of the type, and the qualifier must announce that one object.
    // One announcing none, several or a sequence is not guessed at.
    const IecTypeInfo &info = *IecTypeLookup(out->u32TypeId);
    if (length != header + IecObjectSize(info, true)) return ControlDecode::BadLength;
    if (out->u8Vsq != kOneObject) return ControlDecode::BadQualifier;
    const u8 *e = asdu + body;
    ReadElements(info.eElement, e, out);
    if (info.u8TimeTag == IEC_TIME_CP56) std::memcpy(out->au8Time, e + info.u8ElementSize, kCp56Size);
    return ControlDecode::Decoded;
}

std::size_t EncodeControlMirror(const ControlAsdu &request, u8 causeOctet, u16 ca, u32 cotSize, u8 *out,
                                std::size_t capacity) {
    const std::size_t header = AsduHeaderSize(cotSize);
    const IecTypeInfo *info = IecTypeLookup(request.u32TypeId);
    const bool fields = info != nullptr && MirroredFromFields(request.u32TypeId);
    const std::size_t elements = fields ? info->u8ElementSize + info->u8TimeTag : request.u8RawLength;
    const std::size_t total = header + 3 + elements;
    if (out == nullptr || capacity < total) return 0;
    out[0] = static_cast<u8>(request.u32TypeId);
    // A request decoded into fields carries one object, and so does its
    // mirror. Every other goes back with all the octets it came with, under
    // a qualifier that counts them.
    out[1] = fields ? static_cast<u8>((request.u8Vsq & 0x80) | 1) : RawQualifier(request, request.u8RawLength);
    out[2] = causeOctet;
    if (header == 6) out[3] = request.u8Originator;
    AsduWriteU16(out + header - 2, ca);
    AsduWriteIoa(out + header, request.u32IOA);
    u8 *e = out + header + 3;
    if (fields) {
        WriteElements(info->eElement, request, e);
        if (info->u8TimeTag == IEC_TIME_CP56) std::memcpy(e + info->u8ElementSize, request.au8Time, kCp56Size);
    } else {
        std::memcpy(e, request.au8Raw, request.u8RawLength);
    }
    return total;
}

}  // namespace kalvor
