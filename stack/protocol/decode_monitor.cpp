// Monitor decoders, one element reader per family and one object loop for
// all of them. The loop is instantiated per element layout so the hot path
// has no per-object switch.
#include "protocol/decode_monitor.h"

#include <cstring>

#include "protocol/asdu_time.h"
#include "kalvor/kalvor_records.h"

namespace kalvor {

namespace {

// IV, NT, SB, BL sit in bits 8..5 of SIQ, DIQ, QDS, QDP and SEP; the record
// counts them from bit 1. Indexed by the octet's high nibble.
constexpr u16 kHighNibbleQuality[16] = {
    0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF,
};
static_assert(IEC_INVALID_FLAG == 0x1 && IEC_NONTOPICAL_FLAG == 0x2 && IEC_SUBSTITUTED_FLAG == 0x4 &&
                  IEC_BLOCKED_FLAG == 0x8,
              "quality bits as the record counts them");

inline u16 StatusQuality(u8 octet) { return kHighNibbleQuality[octet >> 4]; }
inline u16 QdsQuality(u8 qds) { return StatusQuality(qds) | ((qds & 0x01) ? IEC_OVERFLOW_FLAG : 0); }
inline u16 QdpQuality(u8 qdp) { return StatusQuality(qdp) | ((qdp & 0x08) ? IEC_ELAPSED_TIME_INVALID_FLAG : 0); }

template <typename T>
inline void Store(u8 *value, T v) {
    std::memcpy(value, &v, sizeof v);
}

// Reads the elements of one object (after its address, before its time
// tag) into the value and the record's quality, KPA and elapsed time.
template <IecElement E>
inline void DecodeElement(const u8 *e, ClientUpdateRecord &r, u8 *value);

template <>
inline void DecodeElement<IecElement::Siq>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    value[0] = e[0] & 0x01;
    r.u16Quality = StatusQuality(e[0]);
}
template <>
inline void DecodeElement<IecElement::Diq>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    value[0] = e[0] & 0x03;
    r.u16Quality = StatusQuality(e[0]);
}
template <>
inline void DecodeElement<IecElement::VtiQds>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    // Bits 1-7 are a signed 7-bit position; bit 8 (the equipment is in
    // transition) goes into the quality, so a position seen mid-step is not
    // taken for a settled one.
    const int v = e[0] & 0x7F;
    Store(value, static_cast<i8>(v >= 64 ? v - 128 : v));
    r.u16Quality = static_cast<u16>(QdsQuality(e[1]) | ((e[0] & 0x80) ? IEC_TRANSIENT_FLAG : 0));
}
template <>
inline void DecodeElement<IecElement::BsiQds>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, AsduReadU32(e));
    r.u16Quality = QdsQuality(e[4]);
}
template <>
inline void DecodeElement<IecElement::NvaQds>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, static_cast<i16>(AsduReadU16(e)));
    r.u16Quality = QdsQuality(e[2]);
}
template <>
inline void DecodeElement<IecElement::SvaQds>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    DecodeElement<IecElement::NvaQds>(e, r, value);
}
template <>
inline void DecodeElement<IecElement::R32Qds>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, AsduR32Value(AsduReadU32(e)));
    r.u16Quality = QdsQuality(e[4]);
}
template <>
inline void DecodeElement<IecElement::Bcr>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, static_cast<i32>(AsduReadU32(e)));
    const u8 s = e[4];  // the sequence number (bits 1-5) is not passed on
    r.u16Quality = static_cast<u16>(((s & 0x80) ? IEC_INVALID_FLAG : 0) | ((s & 0x40) ? IEC_COUNTER_ADJUSTED_FLAG : 0) |
                                    ((s & 0x20) ? IEC_CARRY_FLAG : 0));
}
template <>
inline void DecodeElement<IecElement::Nva>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, static_cast<i16>(AsduReadU16(e)));
    r.u16Quality = 0;
}
template <>
inline void DecodeElement<IecElement::SepCp16>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    value[0] = e[0] & 0x03;
    r.u16Quality = QdpQuality(e[0]);
    r.u16ElapsedTime = AsduReadCp16Time2a(e + 1);
}
template <>
inline void DecodeElement<IecElement::SpeQdpCp16>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    value[0] = e[0];
    r.u16Quality = QdpQuality(e[1]);
    r.u16ElapsedTime = AsduReadCp16Time2a(e + 2);
}
template <>
inline void DecodeElement<IecElement::OciQdpCp16>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    DecodeElement<IecElement::SpeQdpCp16>(e, r, value);
}
template <>
inline void DecodeElement<IecElement::NvaQpm>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, static_cast<i16>(AsduReadU16(e)));
    r.u8KPA = e[2] & 0x3F;  // LPC and POP are not passed on
    r.u16Quality = 0;
}
template <>
inline void DecodeElement<IecElement::SvaQpm>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    DecodeElement<IecElement::NvaQpm>(e, r, value);
}
template <>
inline void DecodeElement<IecElement::R32Qpm>(const u8 *e, ClientUpdateRecord &r, u8 *value) {
    Store(value, AsduR32Value(AsduReadU32(e)));
    r.u8KPA = e[4] & 0x3F;
    r.u16Quality = 0;
}

struct Walk {
    const AsduHeader &header;
    const IecTypeInfo &info;
    const u8 *objects;
    ClientUpdateRecord &record;
    u8 *value;
    ClientUpdateFn sink;
    void *sinkContext;
    ClientMonitorResult &result;
};

// The highest information object address the three octets carry.
constexpr u32 kTopAddress = 0xFFFFFF;

// Declared objects (SQ = 0) or elements (SQ = 1) whose octets lie wholly
// within `length`; of a sequence, only those whose address does not pass
// the top of the range.
u32 ObjectsWithin(const IecTypeInfo &info, const AsduHeader &header, const u8 *objects, std::size_t length) {
    const std::size_t declared = header.u8ObjectCount;
    std::size_t fit;
    if (header.u8SQ == 0) {
        fit = length / IecObjectSize(info, true);
    } else if (length < 3 || info.u8ElementSize == 0 || objects == nullptr) {
        fit = 0;
    } else {
        fit = (length - 3) / IecObjectSize(info, false);
        const std::size_t addresses = std::size_t{kTopAddress} - AsduReadIoa(objects) + 1;
        if (addresses < fit) fit = addresses;
    }
    return static_cast<u32>(fit < declared ? fit : declared);
}

bool IsProtection(const IecTypeInfo &info) {
    return info.eElement == IecElement::SepCp16 || info.eElement == IecElement::SpeQdpCp16 ||
           info.eElement == IecElement::OciQdpCp16;
}

// One object's time tag, after its elements.
inline void DecodeTimeTag(const Walk &w, const u8 *tag) {
    const u8 flags = AsduDecodeCp56Time2a(tag, &w.record.sTime);
    w.record.u8TimeTagInvalid = flags != 0;
    if (flags & CP56_INVALID) w.result.u8ClockInvalid = 1;
}

template <IecElement E>
void DecodeObjects(const Walk &w, u32 n) {
    const std::size_t size = w.info.u8ElementSize;
    const bool tagged = w.info.u8TimeTag == IEC_TIME_CP56;
    ClientUpdateRecord &r = w.record;
    if (w.header.u8SQ == 0) {
        const std::size_t stride = 3 + size + w.info.u8TimeTag;
        const u8 *p = w.objects;
        for (u32 i = 0; i < n; ++i, p += stride) {
            r.u32IOA = AsduReadIoa(p);
            DecodeElement<E>(p + 3, r, w.value);
            if (tagged) DecodeTimeTag(w, p + 3 + size);
            w.sink(w.sinkContext, r);
        }
    } else {
        // One address, then the elements at first, first + 1 ..., each with
        // its time tag after it where the type has one (the layout other
        // implementations send; read as untagged, the tags would become
        // values).
        const u32 first = AsduReadIoa(w.objects);
        const std::size_t stride = IecObjectSize(w.info, false);
        const u8 *p = w.objects + 3;
        for (u32 i = 0; i < n; ++i, p += stride) {
            r.u32IOA = first + i;
            DecodeElement<E>(p, r, w.value);
            if (tagged) DecodeTimeTag(w, p + size);
            w.sink(w.sinkContext, r);
        }
    }
    w.result.u16Records = static_cast<u16>(n);
}

void NoSink(void *, const ClientUpdateRecord &) {}

}  // namespace

bool ClientHasMonitorDecoder(u32 typeId) {
    const IecTypeInfo *info = IecTypeLookup(typeId);
    if (info == nullptr || info->u8DataType == 0) return false;
    return (info->eDirection == IecDirection::Monitor && info->u8TimeTag != IEC_TIME_CP24) ||
           info->eDirection == IecDirection::Parameter;
}

u32 ClientMonitorRecordsWithin(const AsduHeader &header, const u8 *objects, std::size_t length) {
    if (!ClientHasMonitorDecoder(header.u32TypeId)) return 0;
    const IecTypeInfo &info = *IecTypeLookup(header.u32TypeId);
    const bool parameter = info.eDirection == IecDirection::Parameter;
    // Sequences of these are consumed without effect.
    if (header.u8SQ && (IsProtection(info) || parameter)) return 0;
    // Parameters reach the database only as interrogation responses.
    if (parameter && (header.u32COT < INROGEN || header.u32COT > INRO16)) return 0;
    return ObjectsWithin(info, header, objects, length);
}

std::size_t ClientMonitorOctetsOf(const IecTypeInfo &info, const AsduHeader &header, u32 records) {
    return records ? AsduObjectsLength(info, header.u8SQ, static_cast<u8>(records)) : 0;
}

bool ClientDecodeMonitorObjects(const AsduHeader &header, const u8 *objects, std::size_t length,
                                const ClientDecodeContext &context, ClientUpdateFn sink, void *sinkContext,
                                ClientMonitorResult *result) {
    ClientMonitorResult local{};
    ClientMonitorResult &out = result ? *result : local;
    out = ClientMonitorResult{};
    if (!ClientHasMonitorDecoder(header.u32TypeId)) return false;
    const IecTypeInfo &info = *IecTypeLookup(header.u32TypeId);
    const u32 n = ClientMonitorRecordsWithin(header, objects, length);
    if (n == 0 || objects == nullptr) return true;
    if (sink == nullptr) sink = NoSink;

    ClientUpdateRecord record{};
    if (context.pcServerIPAddress) {
        std::strncpy(record.ai8ServerIPAddress, context.pcServerIPAddress, sizeof record.ai8ServerIPAddress - 1);
    }
    record.u16ServerPort = context.u16ServerPort;
    record.u16CA = header.u16CA;
    record.u32TypeId = header.u32TypeId;
    record.u32COT = header.u32COT;
    record.u32DataType = info.u8DataType;
    record.u32DataSize = info.u8DataSize;

    // The reception time to the second, unless the objects bring their own.
    const bool tagged = info.u8TimeTag == IEC_TIME_CP56;
    if (tagged) record.u32TimeTagPresent = 1;
    if (!tagged) {
        const SETTime &t = context.sReceptionTime;
        record.sTime.u8Day = t.u8Day;
        record.sTime.u8Month = t.u8Month;
        record.sTime.u16Year = t.u16Year;
        record.sTime.u8Weekday = t.u8Weekday;
        record.sTime.u8Hour = t.u8Hour;
        record.sTime.u8Minute = t.u8Minute;
        record.sTime.u8Seconds = t.u8Seconds;
    }

    alignas(4) u8 value[4] = {};
    record.pu8Value = value;
    const Walk w{header, info, objects, record, value, sink, sinkContext, out};
    switch (info.eElement) {
        case IecElement::Siq: DecodeObjects<IecElement::Siq>(w, n); break;
        case IecElement::Diq: DecodeObjects<IecElement::Diq>(w, n); break;
        case IecElement::VtiQds: DecodeObjects<IecElement::VtiQds>(w, n); break;
        case IecElement::BsiQds: DecodeObjects<IecElement::BsiQds>(w, n); break;
        case IecElement::NvaQds: DecodeObjects<IecElement::NvaQds>(w, n); break;
        case IecElement::SvaQds: DecodeObjects<IecElement::SvaQds>(w, n); break;
        case IecElement::R32Qds: DecodeObjects<IecElement::R32Qds>(w, n); break;
        case IecElement::Bcr: DecodeObjects<IecElement::Bcr>(w, n); break;
        case IecElement::Nva: DecodeObjects<IecElement::Nva>(w, n); break;
        case IecElement::SepCp16: DecodeObjects<IecElement::SepCp16>(w, n); break;
        case IecElement::SpeQdpCp16: DecodeObjects<IecElement::SpeQdpCp16>(w, n); break;
        case IecElement::OciQdpCp16: DecodeObjects<IecElement::OciQdpCp16>(w, n); break;
        case IecElement::NvaQpm: DecodeObjects<IecElement::NvaQpm>(w, n); break;
        case IecElement::SvaQpm: DecodeObjects<IecElement::SvaQpm>(w, n); break;
        case IecElement::R32Qpm: DecodeObjects<IecElement::R32Qpm>(w, n); break;
        default: return false;
    }
    return true;
}

}  // namespace kalvor
