// The type identification table and its lookups.
#include "protocol/iec_types.h"

#include "kalvor/kalvor_records.h"

namespace kalvor {

namespace {

using D = IecDirection;
using F = IecFamily;
using E = IecElement;
// Short names for the table's time-tag column; each value is the tag's octet count (0, 3 or 7),
// which IecObjectSize adds straight onto the element octets.
constexpr u8 N = IEC_TIME_NONE;
constexpr u8 T24 = IEC_TIME_CP24;
constexpr u8 T56 = IEC_TIME_CP56;

// DataTypeCode of a point's value.
constexpr u8 U8SP = SINGLE_POINT_DATA, U8DP = DOUBLE_POINT_DATA, U8PE = UNSIGNED_BYTE_DATA, I8 = SIGNED_BYTE_DATA,
             I16 = SIGNED_WORD_DATA, U32 = UNSIGNED_DWORD_DATA, I32 = SIGNED_DWORD_DATA, F32 = FLOAT32_DATA;

}  // namespace

// Declared extern in the header, so this constexpr definition stays visible
// to other files.
constexpr IecTypeInfo IecTypeTable[] = {
    // id, name, direction, family, elements and their octets, time tag,
    // untagged twin, data type code and size, reported by the API, sequence
    {1, "M_SP_NA_1", D::Monitor, F::SinglePoint, E::Siq, 1, N, 1, U8SP, 1, true, true},
    {2, "M_SP_TA_1", D::Monitor, F::SinglePoint, E::Siq, 1, T24, 1, U8SP, 1, false, false},
    {3, "M_DP_NA_1", D::Monitor, F::DoublePoint, E::Diq, 1, N, 3, U8DP, 1, true, true},
    {4, "M_DP_TA_1", D::Monitor, F::DoublePoint, E::Diq, 1, T24, 3, U8DP, 1, false, false},
    {5, "M_ST_NA_1", D::Monitor, F::StepPosition, E::VtiQds, 2, N, 5, I8, 1, true, true},
    {6, "M_ST_TA_1", D::Monitor, F::StepPosition, E::VtiQds, 2, T24, 5, I8, 1, false, false},
    {7, "M_BO_NA_1", D::Monitor, F::Bitstring, E::BsiQds, 5, N, 7, U32, 4, true, true},
    {8, "M_BO_TA_1", D::Monitor, F::Bitstring, E::BsiQds, 5, T24, 7, U32, 4, false, false},
    {9, "M_ME_NA_1", D::Monitor, F::MeasuredNormalized, E::NvaQds, 3, N, 9, I16, 2, true, true},
    {10, "M_ME_TA_1", D::Monitor, F::MeasuredNormalized, E::NvaQds, 3, T24, 9, I16, 2, false, false},
    {11, "M_ME_NB_1", D::Monitor, F::MeasuredScaled, E::SvaQds, 3, N, 11, I16, 2, true, true},
    {12, "M_ME_TB_1", D::Monitor, F::MeasuredScaled, E::SvaQds, 3, T24, 11, I16, 2, false, false},
    {13, "M_ME_NC_1", D::Monitor, F::MeasuredFloat, E::R32Qds, 5, N, 13, F32, 4, true, true},
    {14, "M_ME_TC_1", D::Monitor, F::MeasuredFloat, E::R32Qds, 5, T24, 13, F32, 4, false, false},
    {15, "M_IT_NA_1", D::Monitor, F::IntegratedTotals, E::Bcr, 5, N, 15, I32, 4, true, true},
    {16, "M_IT_TA_1", D::Monitor, F::IntegratedTotals, E::Bcr, 5, T24, 15, I32, 4, false, false},
    {17, "M_EP_TA_1", D::Monitor, F::ProtectionEvent, E::SepCp16, 3, T24, 17, U8DP, 1, false, false},
    {18, "M_EP_TB_1", D::Monitor, F::ProtectionStartEvents, E::SpeQdpCp16, 4, T24, 18, U8PE, 1, false, false},
    {19, "M_EP_TC_1", D::Monitor, F::ProtectionOutputCircuit, E::OciQdpCp16, 4, T24, 19, U8PE, 1, false, false},
    {20, "M_PS_NA_1", D::Monitor, F::PackedSinglePoint, E::ScdQds, 5, N, 20, 0, 0, false, false},
    {21, "M_ME_ND_1", D::Monitor, F::MeasuredNormalizedNoQuality, E::Nva, 2, N, 21, I16, 2, false, true},
    {30, "M_SP_TB_1", D::Monitor, F::SinglePoint, E::Siq, 1, T56, 1, U8SP, 1, true, false},
    {31, "M_DP_TB_1", D::Monitor, F::DoublePoint, E::Diq, 1, T56, 3, U8DP, 1, true, false},
    {32, "M_ST_TB_1", D::Monitor, F::StepPosition, E::VtiQds, 2, T56, 5, I8, 1, true, false},
    {33, "M_BO_TB_1", D::Monitor, F::Bitstring, E::BsiQds, 5, T56, 7, U32, 4, true, false},
    {34, "M_ME_TD_1", D::Monitor, F::MeasuredNormalized, E::NvaQds, 3, T56, 9, I16, 2, true, false},
    {35, "M_ME_TE_1", D::Monitor, F::MeasuredScaled, E::SvaQds, 3, T56, 11, I16, 2, true, false},
    {36, "M_ME_TF_1", D::Monitor, F::MeasuredFloat, E::R32Qds, 5, T56, 13, F32, 4, true, false},
    {37, "M_IT_TB_1", D::Monitor, F::IntegratedTotals, E::Bcr, 5, T56, 15, I32, 4, true, false},
    {38, "M_EP_TD_1", D::Monitor, F::ProtectionEvent, E::SepCp16, 3, T56, 38, U8DP, 1, false, false},
    {39, "M_EP_TE_1", D::Monitor, F::ProtectionStartEvents, E::SpeQdpCp16, 4, T56, 39, U8PE, 1, false, false},
    {40, "M_EP_TF_1", D::Monitor, F::ProtectionOutputCircuit, E::OciQdpCp16, 4, T56, 40, U8PE, 1, false, false},
    {45, "C_SC_NA_1", D::Control, F::SingleCommand, E::Sco, 1, N, 45, U8SP, 1, true, false},
    {46, "C_DC_NA_1", D::Control, F::DoubleCommand, E::Dco, 1, N, 46, U8DP, 1, true, false},
    {47, "C_RC_NA_1", D::Control, F::RegulatingStep, E::Rco, 1, N, 47, U8DP, 1, true, false},
    {48, "C_SE_NA_1", D::Control, F::SetpointNormalized, E::NvaQos, 3, N, 48, I16, 2, true, false},
    {49, "C_SE_NB_1", D::Control, F::SetpointScaled, E::SvaQos, 3, N, 49, I16, 2, true, false},
    {50, "C_SE_NC_1", D::Control, F::SetpointFloat, E::R32Qos, 5, N, 50, F32, 4, true, false},
    {51, "C_BO_NA_1", D::Control, F::BitstringCommand, E::Bsi, 4, N, 51, U32, 4, true, false},
    {58, "C_SC_TA_1", D::Control, F::SingleCommand, E::Sco, 1, T56, 45, U8SP, 1, true, false},
    {59, "C_DC_TA_1", D::Control, F::DoubleCommand, E::Dco, 1, T56, 46, U8DP, 1, true, false},
    {60, "C_RC_TA_1", D::Control, F::RegulatingStep, E::Rco, 1, T56, 47, U8DP, 1, true, false},
    {61, "C_SE_TA_1", D::Control, F::SetpointNormalized, E::NvaQos, 3, T56, 48, I16, 2, true, false},
    {62, "C_SE_TB_1", D::Control, F::SetpointScaled, E::SvaQos, 3, T56, 49, I16, 2, true, false},
    {63, "C_SE_TC_1", D::Control, F::SetpointFloat, E::R32Qos, 5, T56, 50, F32, 4, true, false},
    {64, "C_BO_TA_1", D::Control, F::BitstringCommand, E::Bsi, 4, T56, 51, U32, 4, true, false},
    {70, "M_EI_NA_1", D::SystemMonitor, F::EndOfInit, E::Coi, 1, N, 70, 0, 0, false, false},
    {100, "C_IC_NA_1", D::SystemControl, F::Interrogation, E::Qoi, 1, N, 100, 0, 0, false, false},
    {101, "C_CI_NA_1", D::SystemControl, F::CounterInterrogation, E::Qcc, 1, N, 101, 0, 0, false, false},
    {102, "C_RD_NA_1", D::SystemControl, F::Read, E::None, 0, N, 102, 0, 0, false, false},
    {103, "C_CS_NA_1", D::SystemControl, F::ClockSync, E::None, 0, T56, 103, 0, 0, false, false},
    {104, "C_TS_NA_1", D::SystemControl, F::TestCommand, E::Fbp, 2, N, 104, 0, 0, false, false},
    {105, "C_RP_NA_1", D::SystemControl, F::ResetProcess, E::Qrp, 1, N, 105, 0, 0, false, false},
    {106, "C_CD_NA_1", D::SystemControl, F::DelayAcquisition, E::Cp16, 2, N, 106, 0, 0, false, false},
    {107, "C_TS_TA_1", D::SystemControl, F::TestCommand, E::Tsc, 2, T56, 107, 0, 0, false, false},
    {110, "P_ME_NA_1", D::Parameter, F::ParameterNormalized, E::NvaQpm, 3, N, 110, I16, 2, true, false},
    {111, "P_ME_NB_1", D::Parameter, F::ParameterScaled, E::SvaQpm, 3, N, 111, I16, 2, true, false},
    {112, "P_ME_NC_1", D::Parameter, F::ParameterFloat, E::R32Qpm, 5, N, 112, F32, 4, true, false},
    {113, "P_AC_NA_1", D::Parameter, F::ParameterActivation, E::Qpa, 1, N, 113, 0, 0, false, false},
    {120, "F_FR_NA_1", D::File, F::FileTransfer, E::FileReady, 6, N, 120, 0, 0, false, false},
    {121, "F_SR_NA_1", D::File, F::FileTransfer, E::SectionReady, 7, N, 121, 0, 0, false, false},
    {122, "F_SC_NA_1", D::File, F::FileTransfer, E::CallFile, 4, N, 122, 0, 0, false, false},
    {123, "F_LS_NA_1", D::File, F::FileTransfer, E::LastSection, 5, N, 123, 0, 0, false, false},
    {124, "F_AF_NA_1", D::File, F::FileTransfer, E::AckFile, 4, N, 124, 0, 0, false, false},
    {125, "F_SG_NA_1", D::File, F::FileTransfer, E::Segment, 4, N, 125, 0, 0, false, false},
    {126, "F_DR_TA_1", D::File, F::FileTransfer, E::Directory, 6, T56, 126, 0, 0, false, false},
    {127, "F_SC_NB_1", D::File, F::FileTransfer, E::QueryLog, 16, N, 127, 0, 0, false, false},
};

// Counted from the array itself, so a row added to the table changes the size other files see with
// no second edit.
const std::size_t IecTypeTableSize = sizeof(IecTypeTable) / sizeof(IecTypeTable[0]);

namespace {

// The table and its row count under local names, for the compile-time index and the checks below,
// which run in constant evaluation.
constexpr const IecTypeInfo *kTable = IecTypeTable;
constexpr std::size_t kTableSize = sizeof(IecTypeTable) / sizeof(IecTypeTable[0]);

// Index value of a type id that has no row; the static_assert below keeps every real row index
// under it.
constexpr u8 kNoRow = 0xFF;

// Row index per type identification, so a lookup is one load.
constexpr std::array<u8, 256> BuildIndex() {
    // Every slot starts as kNoRow so that an unused id such as 22 reads as absent; a zero-filled
    // index would map it to row 0, M_SP_NA_1.
    std::array<u8, 256> index{};
    for (auto &i : index) i = kNoRow;
    // Each row writes its position at its own id; the id is a u8, so the write stays inside the
    // 256 slots. A repeated id would leave only its later row, which the order check rules out.
    for (std::size_t i = 0; i < kTableSize; ++i) index[kTable[i].u8TypeId] = static_cast<u8>(i);
    return index;
}

// Built once at compile time; IecTypeLookup then costs a range check and one array read.
constexpr std::array<u8, 256> kIndex = BuildIndex();

// Strictly increasing ids also prove that no id appears twice, which BuildIndex relies on.
constexpr bool InNumericOrder() {
    for (std::size_t i = 1; i < kTableSize; ++i)
        if (kTable[i - 1].u8TypeId >= kTable[i].u8TypeId) return false;
    return true;
}
static_assert(InNumericOrder(), "one row per type, in numeric order");
// Row indexes run from 0 to kTableSize - 1, so they fit a u8 and none can equal 0xFF.
static_assert(kTableSize < kNoRow, "row index fits its octet");

// Checks every row's u8Untagged: the named type must have a row, the same family and element
// layout, and name itself, so following it once always ends at a fixed point. For example
// C_SC_TA_1 (58) leads to C_SC_NA_1 (45), whose twin is 45.
constexpr bool UntaggedTwinsAgree() {
    for (std::size_t i = 0; i < kTableSize; ++i) {
        const IecTypeInfo &row = kTable[i];
        const u8 twin = kIndex[row.u8Untagged];
        // A twin id with no row fails the build instead of leaving a reference to nothing.
        if (twin == kNoRow) return false;
        const IecTypeInfo &t = kTable[twin];
        if (t.eFamily != row.eFamily || t.eElement != row.eElement) return false;
        // The twin must point at itself, so a type can never chain through a second tagged type to
        // reach its untagged one.
        if (t.u8Untagged != t.u8TypeId) return false;
    }
    return true;
}
static_assert(UntaggedTwinsAgree(), "an untagged twin has the same elements and is its own twin");

}  // namespace

// Ids above 255 fall outside the index and return null; inside it, 30 gives the M_SP_TB_1 row, and
// 22 hits kNoRow and also returns null.
const IecTypeInfo *IecTypeLookup(u32 typeId) {
    if (typeId > 255) return nullptr;
    const u8 row = kIndex[typeId];
    return row == kNoRow ? nullptr : &kTable[row];
}

// Null for an unknown id, passed through from the lookup; otherwise the table's string literal,
// which lives for the whole program.
const char *IecTypeName(u32 typeId) {
    const IecTypeInfo *info = IecTypeLookup(typeId);
    return info ? info->pcName : nullptr;
}

// Both ids must have rows, so two unknown ids give false, not true. 1 and 30 are both SinglePoint
// and give true; 1 and 3 give false.
bool IecSameFamily(u32 typeA, u32 typeB) {
    const IecTypeInfo *a = IecTypeLookup(typeA);
    const IecTypeInfo *b = IecTypeLookup(typeB);
    return a && b && a->eFamily == b->eFamily;
}

// Also 1 for an unknown id, and for M_PS_NA_1, a monitor type whose data type code is 0.
u8 IecMaxObjectsPerAsdu(u32 typeId) {
    const IecTypeInfo *info = IecTypeLookup(typeId);
    // Point data of this profile only (no CP24Time2a types): every other
    // kind of ASDU carries one object.
    if (!info || info->eDirection != IecDirection::Monitor || info->u8DataType == 0 ||
        info->u8TimeTag == IEC_TIME_CP24)
        return 1;
    // The three address octets make every object at least 4 octets, so the divisor is never zero
    // and the result is at most 60: M_SP_NA_1 gives 240 / 4 = 60, M_ME_NC_1 gives 240 / 8 = 30,
    // M_ME_TF_1 gives 240 / (3 + 5 + 7) = 16.
    return static_cast<u8>(240 / IecObjectSize(*info, true));
}

// False for an unknown id; in the table only the untagged monitor types with a value (1, 3, 5, 7,
// 9, 11, 13, 15, 21) have bSequence set.
bool IecSequenceCapable(u32 typeId) {
    const IecTypeInfo *info = IecTypeLookup(typeId);
    return info && info->bSequence;
}

}  // namespace kalvor
