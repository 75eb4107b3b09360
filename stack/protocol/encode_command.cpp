// Control-direction encoders, driven by the type table's element layouts.
#include "protocol/encode_command.h"

#include <cstring>

#include "protocol/iec_types.h"
#include "protocol/asdu_header.h"
#include "protocol/asdu_time.h"

namespace kalvor {

namespace {

// The client sends its time tags without day of week, IV or SU.
constexpr Cp56EncodeOptions kClientTime{false, false, false};

// Writes the identifier and the address of a one-object ASDU of `type` and
// returns where its elements go, or null when the whole ASDU does not fit.
u8 *BeginAsdu(const IecTypeInfo &info, u32 cause, u16 ca, u32 ioa, const ClientCotSettings &cot, u8 *out,
              std::size_t capacity, std::size_t *length) {
    // The size is the header for the connection's cause size plus one object as IecObjectSize
    // gives it. It is checked before anything is written, so a short or null buffer leaves `out`
    // untouched and every caller returns 0.
    const std::size_t total = AsduHeaderSize(cot.u32CotSize) + IecObjectSize(info, true);
    if (out == nullptr || capacity < total) return nullptr;
    AsduHeader h{};
    h.u32TypeId = info.u8TypeId;
    h.u8ObjectCount = 1;
    h.u32COT = cause;
    h.u8Originator = cot.u8OriginatorAddress;
    h.u16CA = ca;
    // AsduEncodeHeader returns the header's octets. The three-octet address follows them, so the
    // elements start at header + 3.
    const std::size_t header = AsduEncodeHeader(h, cot.u32CotSize, out, capacity);
    AsduWriteIoa(out + header, ioa);
    *length = total;
    // `*length` is set only once the whole ASDU is known to fit; on failure the caller's length
    // stays as it was.
    return out + header + 3;
}

// S/E in bit 8; QU in bits 3-7.
u8 CommandQualifier(const ClientCommandRequest &r, const ClientCommandEntry &e) {
    // Example: select with QU 1 gives 0x80 | ((1 << 2) & 0x7C) = 0x84. The mask keeps QU in bits
    // 3-7 and leaves bits 1-2 free for the state that the Sco, Dco and Rco cases add.
    return static_cast<u8>((r.u8Select ? 0x80 : 0) | ((e.u32Qualifier << 2) & 0x7C));
}

// For set points and parameters the S/E (or POP) bit takes bit 8 alone; the qualifier is masked to
// bits 1-7 by the caller.
u8 SelectBit(const ClientCommandRequest &r) { return r.u8Select ? 0x80 : 0; }

std::size_t EncodeFamily(const ClientCommandRequest &request, IecFamily family, const ClientCotSettings &cot, u8 *out,
                         std::size_t capacity) {
    // The family is checked before delegating, so each per-family encoder returns 0 for a request
    // of another family, even when ClientEncodeCommand could encode that type.
    const IecTypeInfo *info = IecTypeLookup(request.u32TypeId);
    if (info == nullptr || info->eFamily != family) return 0;
    return ClientEncodeCommand(request, cot, out, capacity);
}

}  // namespace

// Set points and parameters of the same value kind share one entry block. For example, types 48
// and 110 both read sNormalized, and types 50 and 112 both read sFloat.
const ClientCommandEntry *ClientCommandEntryOf(const ClientCommandRequest &request) {
    const IecTypeInfo *info = IecTypeLookup(request.u32TypeId);
    if (info == nullptr) return nullptr;
    switch (info->eFamily) {
        case IecFamily::SingleCommand: return &request.sSingle;
        case IecFamily::DoubleCommand: return &request.sDouble;
        case IecFamily::RegulatingStep: return &request.sRegulatingStep;
        case IecFamily::SetpointNormalized:
        case IecFamily::ParameterNormalized: return &request.sNormalized;
        case IecFamily::SetpointScaled:
        case IecFamily::ParameterScaled: return &request.sScaled;
        case IecFamily::SetpointFloat:
        case IecFamily::ParameterFloat: return &request.sFloat;
        case IecFamily::BitstringCommand: return &request.sBitstring;
        default: return nullptr;
    }
}

std::size_t ClientEncodeCommand(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                std::size_t capacity) {
    const ClientCommandEntry *entry = ClientCommandEntryOf(request);
    if (entry == nullptr) return 0;
    // ClientCommandEntryOf has already returned null for an unknown type, so this lookup is not
    // null here.
    const IecTypeInfo &info = *IecTypeLookup(request.u32TypeId);
    // Parameter types are always sent with cause 6, whatever u32COT holds. Other types take its
    // low six bits: 8 stays 8, and 0x46 becomes 6.
    const u32 cause = info.eDirection == IecDirection::Parameter ? 6 : (request.u32COT & 0x3F);
    // The time is checked before BeginAsdu, so a time the CP56Time2a octets cannot carry leaves
    // the buffer unwritten.
    if (info.u8TimeTag == IEC_TIME_CP56 && !AsduCp56Carries(request.sTime)) return 0;
    std::size_t length = 0;
    u8 *e = BeginAsdu(info, cause, request.u16CA, entry->u32IOA, cot, out, capacity, &length);
    if (e == nullptr) return 0;

    const u8 *v = entry->au8Value;
    switch (info.eElement) {
        case IecElement::Sco:
            // Only a value of exactly 1 sets the state bit; 0, 2 or 0xFF all send 0.
            e[0] = static_cast<u8>(CommandQualifier(request, *entry) | (v[0] == 1 ? 1 : 0));
            break;
        case IecElement::Dco:
        case IecElement::Rco:
            // The state takes the value modulo 4, so a value of 5 is sent as 1.
            e[0] = static_cast<u8>(CommandQualifier(request, *entry) | (v[0] % 4));
            break;
        case IecElement::NvaQos:
        case IecElement::SvaQos:
            // The value octets are copied in the order the application passed them; no conversion
            // happens here.
            std::memcpy(e, v, 2);
            e[2] = static_cast<u8>(SelectBit(request) | (entry->u32Qualifier & 0x7F));
            break;
        case IecElement::R32Qos:
            std::memcpy(e, v, 4);
            e[4] = static_cast<u8>(SelectBit(request) | (entry->u32Qualifier & 0x7F));
            break;
        // A bitstring command has no qualifier octet, so neither u32Qualifier nor u8Select is
        // read.
        case IecElement::Bsi:
            std::memcpy(e, v, 4);
            break;
        case IecElement::NvaQpm:
        case IecElement::SvaQpm:
            std::memcpy(e, v, 2);
            e[2] = static_cast<u8>(SelectBit(request) | (entry->u32Qualifier & 0x7F));
            break;
        case IecElement::R32Qpm:
            std::memcpy(e, v, 4);
            e[4] = static_cast<u8>(SelectBit(request) | (entry->u32Qualifier & 0x7F));
            break;
        default:
            // The header and address may already be in `out`, but 0 tells the caller there is
            // nothing to send.
            return 0;
    }
    // The time tag follows the elements at the type's element size. kClientTime leaves out the day
    // of week, IV and SU.
    if (info.u8TimeTag == IEC_TIME_CP56) AsduEncodeCp56Time2a(request.sTime, kClientTime, e + info.u8ElementSize);
    return length;
}

std::size_t ClientEncodeSingleCommand(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o, std::size_t n) {
    return EncodeFamily(r, IecFamily::SingleCommand, c, o, n);
}
std::size_t ClientEncodeDoubleCommand(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o, std::size_t n) {
    return EncodeFamily(r, IecFamily::DoubleCommand, c, o, n);
}
std::size_t ClientEncodeRegulatingStep(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                       std::size_t n) {
    return EncodeFamily(r, IecFamily::RegulatingStep, c, o, n);
}
std::size_t ClientEncodeSetpointNormalized(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                           std::size_t n) {
    return EncodeFamily(r, IecFamily::SetpointNormalized, c, o, n);
}
std::size_t ClientEncodeSetpointScaled(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                       std::size_t n) {
    return EncodeFamily(r, IecFamily::SetpointScaled, c, o, n);
}
std::size_t ClientEncodeSetpointFloat(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o, std::size_t n) {
    return EncodeFamily(r, IecFamily::SetpointFloat, c, o, n);
}
std::size_t ClientEncodeBitstring(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o, std::size_t n) {
    return EncodeFamily(r, IecFamily::BitstringCommand, c, o, n);
}
std::size_t ClientEncodeParameterNormalized(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                            std::size_t n) {
    return EncodeFamily(r, IecFamily::ParameterNormalized, c, o, n);
}
std::size_t ClientEncodeParameterScaled(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                        std::size_t n) {
    return EncodeFamily(r, IecFamily::ParameterScaled, c, o, n);
}
std::size_t ClientEncodeParameterFloat(const ClientCommandRequest &r, const ClientCotSettings &c, u8 *o,
                                       std::size_t n) {
    return EncodeFamily(r, IecFamily::ParameterFloat, c, o, n);
}

std::size_t ClientEncodeInterrogation(u32 qoi, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity) {
    std::size_t length = 0;
    // Type 100 is sent with IOA 0 and cause 6. A QOI such as 37 or 0 is sent as 20.
    u8 *e = BeginAsdu(*IecTypeLookup(100), 6, ca, 0, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    e[0] = static_cast<u8>(qoi >= 20 && qoi <= 36 ? qoi : 20);
    return length;
}

std::size_t ClientEncodeCounterInterrogation(u32 freeze, u32 request, u16 ca, const ClientCotSettings &cot, u8 *out,
                                             std::size_t capacity) {
    std::size_t length = 0;
    u8 *e = BeginAsdu(*IecTypeLookup(101), 6, ca, 0, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    // RQT maps 38..41 to 1..4 and any other value to 5. FRZ sits in bits 7-8: freeze 2 with
    // request 39 gives (2 << 6) | 2 = 0x82.
    const u32 rqt = request >= 38 && request <= 41 ? request - 37 : 5;
    const u32 frz = freeze >= 1 && freeze <= 3 ? freeze : 0;
    e[0] = static_cast<u8>((frz << 6) | rqt);
    return length;
}

std::size_t ClientEncodeRead(u32 ioa, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity) {
    std::size_t length = 0;
    // The read has an address but no element octets, and goes with cause 5.
    return BeginAsdu(*IecTypeLookup(102), 5, ca, ioa, cot, out, capacity, &length) ? length : 0;
}

std::size_t ClientEncodeClockSync(const SETTime &time, u16 ca, const ClientCotSettings &cot, u8 *out,
                                  std::size_t capacity) {
    // The time is checked before any write, as it is for the command time tags.
    if (!AsduCp56Carries(time)) return 0;
    std::size_t length = 0;
    u8 *e = BeginAsdu(*IecTypeLookup(103), 6, ca, 0, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    AsduEncodeCp56Time2a(time, kClientTime, e);
    return length;
}

std::size_t ClientEncodeResetProcess(u8 qrp, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity) {
    std::size_t length = 0;
    u8 *e = BeginAsdu(*IecTypeLookup(105), 6, ca, 0, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    // The QRP is written as given, without a range check.
    e[0] = qrp;
    return length;
}

std::size_t ClientEncodeParameterActivation(u8 qpa, u16 ca, u32 ioa, const ClientCotSettings &cot, u8 *out,
                                            std::size_t capacity) {
    std::size_t length = 0;
    u8 *e = BeginAsdu(*IecTypeLookup(113), 6, ca, ioa, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    e[0] = qpa;
    return length;
}

std::size_t ClientEncodeTestCommand(const SETTime &time, u16 ca, const ClientCotSettings &cot, u8 *out,
                                    std::size_t capacity) {
    if (!AsduCp56Carries(time)) return 0;
    std::size_t length = 0;
    u8 *e = BeginAsdu(*IecTypeLookup(107), 6, ca, 0, cot, out, capacity, &length);
    if (e == nullptr) return 0;
    e[0] = 0xAA;  // the fixed test value 0x55AA, least significant octet first
    e[1] = 0x55;
    // The CP56Time2a tag follows the two test octets.
    AsduEncodeCp56Time2a(time, kClientTime, e + 2);
    return length;
}

}  // namespace kalvor
