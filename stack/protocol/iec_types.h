// The type identifications of IEC 60870-5-104: one row per type, in
// numeric order. Decoders, encoders, the data-type lookup of the API and the
// program's type lists all read their facts from here.
#pragma once

#include <array>
#include <cstddef>

#include "kalvor/kalvor_types.h"

namespace kalvor {

// Which way the type travels.
enum class IecDirection : u8 {
    Monitor,        // process information, outstation to controlling station (1..44)
    Control,        // process commands (45..69)
    SystemMonitor,  // end of initialisation (70)
    SystemControl,  // station commands (100..109)
    Parameter,      // parameters of measured values and their activation (110..119)
    File,           // file transfer (120..127)
};

// The information elements of one object after its address, without the
// time tag. Several types share one layout and differ only in the tag.
enum class IecElement : u8 {
    Siq,          // single-point information with quality
    Diq,          // double-point information with quality
    VtiQds,       // step position, quality descriptor
    BsiQds,       // 32-bit bitstring, quality descriptor
    NvaQds,       // normalised value, quality descriptor
    SvaQds,       // scaled value, quality descriptor
    R32Qds,       // short float, quality descriptor
    Bcr,          // binary counter reading with its sequence octet
    ScdQds,       // packed single points with change detection, quality
    Nva,          // normalised value alone
    SepCp16,      // protection event, elapsed time
    SpeQdpCp16,   // packed start events, protection quality, relay duration
    OciQdpCp16,   // packed output circuits, protection quality, operating time
    Sco,          // single command
    Dco,          // double command
    Rco,          // regulating step command
    NvaQos,       // normalised set point with its qualifier
    SvaQos,       // scaled set point with its qualifier
    R32Qos,       // short float set point with its qualifier
    Bsi,          // 32-bit bitstring command
    Coi,          // cause of initialisation
    Qoi,          // qualifier of interrogation
    Qcc,          // qualifier of counter interrogation
    None,         // no elements (read command; clock sync carries only its time)
    Fbp,          // fixed test pattern
    Qrp,          // qualifier of reset process
    Cp16,         // delay acquisition time
    Tsc,          // test sequence counter
    NvaQpm,       // normalised parameter with its qualifier
    SvaQpm,       // scaled parameter with its qualifier
    R32Qpm,       // short float parameter with its qualifier
    Qpa,          // qualifier of parameter activation
    FileReady,    // NOF, LOF, FRQ
    SectionReady, // NOF, NOS, LOF, SRQ
    CallFile,     // NOF, NOS, SCQ
    LastSection,  // NOF, NOS, LSQ, CHS
    AckFile,      // NOF, NOS, AFQ
    Segment,      // NOF, NOS, LOS, then LOS octets of data
    Directory,    // NOF, LOF, SOF (then the file's time)
    QueryLog,     // NOF, start and stop time
};

// The family a type belongs to: what the program formats alike and what a
// point-list entry of one type accepts updates from (1, 2 and 30 are one
// family: an M_SP_TB_1 object updates an M_SP_NA_1 point).
enum class IecFamily : u8 {
    SinglePoint,
    DoublePoint,
    StepPosition,
    Bitstring,
    MeasuredNormalized,
    MeasuredScaled,
    MeasuredFloat,
    IntegratedTotals,
    PackedSinglePoint,
    MeasuredNormalizedNoQuality,
    ProtectionEvent,
    ProtectionStartEvents,
    ProtectionOutputCircuit,
    SingleCommand,
    DoubleCommand,
    RegulatingStep,
    SetpointNormalized,
    SetpointScaled,
    SetpointFloat,
    BitstringCommand,
    EndOfInit,
    Interrogation,
    CounterInterrogation,
    Read,
    ClockSync,
    TestCommand,
    ResetProcess,
    DelayAcquisition,
    ParameterNormalized,
    ParameterScaled,
    ParameterFloat,
    ParameterActivation,
    FileTransfer,
};

// Octets of the time tag that follows the elements.
enum IecTimeTag : u8 { IEC_TIME_NONE = 0, IEC_TIME_CP24 = 3, IEC_TIME_CP56 = 7 };

struct IecTypeInfo {
    u8 u8TypeId;
    const char *pcName;       // the standard's name, "M_SP_NA_1"
    IecDirection eDirection;
    IecFamily eFamily;
    IecElement eElement;
    u8 u8ElementSize;         // octets of the elements, time tag excluded
    u8 u8TimeTag;             // IecTimeTag: octets of the time tag after the elements
    u8 u8Untagged;            // type to send when the time tag must go (own id if none)
    u8 u8DataType;            // DataTypeCode of a point's value, 0 = the type has no value
    u8 u8DataSize;            // octets of that value
    bool bApiDataType;        // KalvorGetDataTypeAndSize reports the data type of this type
    bool bSequence;           // objects may go as a sequence (SQ = 1) in monitor ASDUs
};

// One row per type identification, in numeric order.
extern const IecTypeInfo IecTypeTable[];
extern const std::size_t IecTypeTableSize;

// The row of a type identification, or null for an id the standard leaves unused.
const IecTypeInfo *IecTypeLookup(u32 typeId);

// The standard's name of a type ("M_SP_NA_1"), or null.
const char *IecTypeName(u32 typeId);

// Octets of one information object: address (3) when asked, elements, time tag.
constexpr std::size_t IecObjectSize(const IecTypeInfo &info, bool withAddress) {
    return (withAddress ? 3u : 0u) + info.u8ElementSize + info.u8TimeTag;
}

// True when both types are known and of one family.
bool IecSameFamily(u32 typeA, u32 typeB);

// Largest number of information objects in one monitor ASDU of this type:
// 240 octets of objects with their addresses; 1 for every type that is not
// point data (commands, parameters, files ...).
u8 IecMaxObjectsPerAsdu(u32 typeId);

// Types whose objects may be sent as a sequence (SQ = 1).
bool IecSequenceCapable(u32 typeId);

}  // namespace kalvor
