/*
 * Holds the table of type groups behind the main tree's group nodes and maps a type name to its
 * group index. It also builds the station and group node names that the data-object filters
 * compare against.
 */
#include "monitor/type_group_filters.h"

#include "shell/texts.h"

namespace tessivar {

// Each entry gives a node-name prefix, a caption and the type names of its group. An entry's
// position is the group index that TypeGroupOfTypeName returns and GroupNodeName takes.
const std::array<TypeGroupFilter, 20> kTypeGroupFilters = {{
    {"Single_Point_Information", "Single Point", {"M_SP_NA_1", "M_SP_TB_1"}},
    {"Double_Point_Information", "Double Point", {"M_DP_NA_1", "M_DP_TB_1"}},
    {"Step_Position_Information", "Step Position", {"M_ST_NA_1", "M_ST_TB_1"}},
    {"Bitstring_Information", "Bitstring", {"M_BO_NA_1", "M_BO_TB_1"}},
    {"Measured_Normalized_Information", "Measured Normalized", {"M_ME_NA_1", "M_ME_TD_1"}},
    {"Measured_Scaled_Information", "Measured Scaled", {"M_ME_NB_1", "M_ME_TE_1"}},
    {"Measured_Float_Information", "Measured Short Float", {"M_ME_NC_1", "M_ME_TF_1"}},
    {"Integrated_Totals_Information", "Integrated Totals", {"M_IT_NA_1", "M_IT_TB_1"}},
    {"Event_of_Protection_Equipment", "Event of Protection Equipment", {"M_EP_TD_1"}},
    {"Packed_Start_Events_of_Protection_Equipment", "Packed Start Events of Protection Equipment", {"M_EP_TE_1"}},
    {"Packed_Output_Circuit_Information_of_Protection_Equipment",
     "Packed Output Circuit Information of Protection Equipment",
     {"M_EP_TF_1"}},
    {"Measured_Normalized_Without_QualityBits_Information", "Measured Normalized Without Quality", {"M_ME_ND_1"}},
    {"Parameter_Information", "Parameter", {"P_ME_NA_1", "P_ME_NB_1", "P_ME_NC_1"}},
    {"Single_Command", "Single Command", {"C_SC_NA_1", "C_SC_TA_1"}},
    {"Double_Command", "Double Command", {"C_DC_NA_1", "C_DC_TA_1"}},
    {"Regulating_Step_Command", "Regulating Step Command", {"C_RC_NA_1", "C_RC_TA_1"}},
    {"SetPoint_Normal_Command", "Set Point command - Normalized Value", {"C_SE_NA_1", "C_SE_TA_1"}},
    {"SetPoint_Scaled_Command", "Set Point command - Scaled Value", {"C_SE_NB_1", "C_SE_TB_1"}},
    {"SetPoint_Float_Command", "Set Point command - Float Value", {"C_SE_NC_1", "C_SE_TC_1"}},
    {"Bitstring_Command", "Bitstring of 32 bit command", {"C_BO_NA_1", "C_BO_TA_1"}},
}};

int TypeGroupOfTypeName(const QString &typeName) {
    for (size_t g = 0; g < kTypeGroupFilters.size(); ++g)
        for (const char *name : kTypeGroupFilters[g].typeNames)
            if (name && typeName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return static_cast<int>(g);
    // -1 never equals a group index, so a row with an unknown type fails every group test.
    return -1;
}

QString StationNodeName(int station, int slot) {
    // Station and slot are 0-based but written 1-based: station 0 of slot 2 becomes the prefix
    // followed by "1_3".
    return QString::fromLatin1(txt::kStationNodePrefix) + QStringLiteral("%1_%2").arg(station + 1).arg(slot + 1);
}

QString GroupNodeName(int group, int station, int slot) {
    // An index outside the table gives an empty name instead of reading past the table.
    if (group < 0 || group >= static_cast<int>(kTypeGroupFilters.size())) return QString();
    // Group 0, station 1, slot 0 gives "Single_Point_Information_St2_1".
    return QString::fromLatin1(kTypeGroupFilters[static_cast<size_t>(group)].prefix) +
           QStringLiteral("_St%1_%2").arg(station + 1).arg(slot + 1);
}

}  // namespace tessivar
