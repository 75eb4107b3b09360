// What the information elements of a type can carry beyond their octets: the
// range of a value held in some bits of one octet (a state, a step position,
// packed protection events), the QualityFlags the elements have a place for,
// and the elapsed time of protection events (CP16Time2a, 0..59999 ms).
// Values of two or four octets fill theirs whole: a bitstring, a normalised
// or scaled value, a counter, any short float (NaN and the infinities too:
// its octets go as they are). Both directions read them: the client for the
// state of a command, the server for what enters its point database (on
// every KalvorUpdate entry, so the table and its lookups live here).
#pragma once

#include <array>
#include <cstddef>

#include "kalvor/kalvor_records.h"
#include "protocol/iec_types.h"

namespace kalvor {

struct IecElementLimits {
    IecElement eElement;
    bool bBounded;   // the value sits in some bits of one octet
    i8 i8Min, i8Max; // its range; a negative minimum reads the octet signed
    u16 u16Quality;  // QualityFlags with a place in the elements
    bool bElapsed;   // CP16Time2a elapsed time, 0..59999 ms
};

namespace element_limits {

using E = IecElement;

constexpr u16 kStatus = IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG | IEC_SUBSTITUTED_FLAG | IEC_BLOCKED_FLAG;
constexpr u16 kQds = kStatus | IEC_OVERFLOW_FLAG;
constexpr u16 kQdp = kStatus | IEC_ELAPSED_TIME_INVALID_FLAG;
constexpr u16 kBcr = IEC_INVALID_FLAG | IEC_COUNTER_ADJUSTED_FLAG | IEC_CARRY_FLAG;
constexpr u16 kMaxElapsedMs = 59999;

// One row per layout that bounds a value, carries quality or an elapsed
// time; every other layout bounds nothing.
constexpr IecElementLimits kRows[] = {
    // element, bounded, min, max, quality places, elapsed time
    {E::Siq, true, 0, 1, kStatus, false},
    {E::Diq, true, 0, 3, kStatus, false},
    {E::VtiQds, true, -64, 63, kQds | IEC_TRANSIENT_FLAG, false},
    {E::BsiQds, false, 0, 0, kQds, false},
    {E::NvaQds, false, 0, 0, kQds, false},
    {E::SvaQds, false, 0, 0, kQds, false},
    {E::R32Qds, false, 0, 0, kQds, false},
    {E::Bcr, false, 0, 0, kBcr, false},
    {E::ScdQds, false, 0, 0, kQds, false},
    {E::SepCp16, true, 0, 3, kQdp, true},
    {E::SpeQdpCp16, true, 0, 63, kQdp, true},
    {E::OciQdpCp16, true, 0, 15, kQdp, true},
    {E::Sco, true, 0, 1, 0, false},
    {E::Dco, true, 0, 3, 0, false},
    {E::Rco, true, 0, 3, 0, false},
};

constexpr std::size_t kElements = static_cast<std::size_t>(E::QueryLog) + 1;

constexpr std::array<IecElementLimits, kElements> BuildIndex() {
    std::array<IecElementLimits, kElements> index{};
    for (std::size_t i = 0; i < kElements; ++i) index[i] = {static_cast<IecElement>(i), false, 0, 0, 0, false};
    for (const IecElementLimits &row : kRows) index[static_cast<std::size_t>(row.eElement)] = row;
    return index;
}

inline constexpr std::array<IecElementLimits, kElements> kIndex = BuildIndex();

constexpr bool OneRowPerElement() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (kRows[i].eElement == kRows[j].eElement) return false;
    return true;
}
static_assert(OneRowPerElement(), "one row per element layout");

}  // namespace element_limits

// The limits of the type's element layout.
constexpr const IecElementLimits &IecLimitsOf(const IecTypeInfo &info) {
    return element_limits::kIndex[static_cast<std::size_t>(info.eElement)];
}

// True when the value (its octets laid out as the type's data type, at
// least one) fits the elements of the type: single 0..1, double 0..3, step
// position -64..63, start events 0..63, output circuits 0..15; single
// command 0..1, double and regulating step command 0..3.
inline bool IecValueFits(const IecTypeInfo &info, const void *value) {
    const IecElementLimits &limits = IecLimitsOf(info);
    if (!limits.bBounded) return true;
    const u8 octet = *static_cast<const u8 *>(value);
    const int v = limits.i8Min < 0 ? static_cast<int>(static_cast<i8>(octet)) : static_cast<int>(octet);
    return v >= limits.i8Min && v <= limits.i8Max;
}

// The QualityFlags the elements of the type have a place for; 0 for a type
// whose objects carry no quality (normalised value without quality
// descriptor, parameters, commands).
constexpr u16 IecQualityPlaces(const IecTypeInfo &info) { return IecLimitsOf(info).u16Quality; }

// True when the elapsed time fits the elements: 0..59999 ms for the
// protection events, anything for a type that carries none.
constexpr bool IecElapsedFits(const IecTypeInfo &info, u16 milliseconds) {
    return !IecLimitsOf(info).bElapsed || milliseconds <= element_limits::kMaxElapsedMs;
}

}  // namespace kalvor
