// The type identifications a point list can name, with the standard's
// abbreviation of each. The point list offers them as "M_SP_NA_1 = 1"
// (name, " = ", number); the data-object grid, the update callback and the
// command windows use the bare name. The types with the short time tag
// (2, 4, ... 16) are offered by the editor's full list but have no place in
// a configuration: the builder gives them type 0 and the grids have no name
// for them.
#ifndef TESSIVAR_MONITOR_TYPE_ID_NAMES_H
#define TESSIVAR_MONITOR_TYPE_ID_NAMES_H

#include <QString>
#include <array>

#include "kalvor/kalvor_types.h"

namespace tessivar {

struct TypeIdName {
    u32 id;
    const char *name;
    bool configurable;  // known to the builder and named in the data-object grid
};

// In the order of the point list's full type list.
inline constexpr std::array<TypeIdName, 45> kTypeIdNames = {{
    {1, "M_SP_NA_1", true},    {2, "M_SP_TA_1", false},   {3, "M_DP_NA_1", true},    {4, "M_DP_TA_1", false},
    {5, "M_ST_NA_1", true},    {6, "M_ST_TA_1", false},   {7, "M_BO_NA_1", true},    {8, "M_BO_TA_1", false},
    {9, "M_ME_NA_1", true},    {10, "M_ME_TA_1", false},  {11, "M_ME_NB_1", true},   {12, "M_ME_TB_1", false},
    {13, "M_ME_NC_1", true},   {14, "M_ME_TC_1", false},  {15, "M_IT_NA_1", true},   {16, "M_IT_TA_1", false},
    {38, "M_EP_TD_1", true},   {39, "M_EP_TE_1", true},   {40, "M_EP_TF_1", true},   {21, "M_ME_ND_1", true},
    {30, "M_SP_TB_1", true},   {31, "M_DP_TB_1", true},   {32, "M_ST_TB_1", true},   {33, "M_BO_TB_1", true},
    {34, "M_ME_TD_1", true},   {35, "M_ME_TE_1", true},   {36, "M_ME_TF_1", true},   {37, "M_IT_TB_1", true},
    {45, "C_SC_NA_1", true},   {46, "C_DC_NA_1", true},   {47, "C_RC_NA_1", true},   {48, "C_SE_NA_1", true},
    {49, "C_SE_NB_1", true},   {50, "C_SE_NC_1", true},   {51, "C_BO_NA_1", true},   {58, "C_SC_TA_1", true},
    {59, "C_DC_TA_1", true},   {60, "C_RC_TA_1", true},   {61, "C_SE_TA_1", true},   {62, "C_SE_TB_1", true},
    {63, "C_SE_TC_1", true},   {64, "C_BO_TA_1", true},   {110, "P_ME_NA_1", true},  {111, "P_ME_NB_1", true},
    {112, "P_ME_NC_1", true},
}};

// "M_SP_NA_1 = 1": the point list's text of a type.
QString TypeIdListText(const TypeIdName &type);

// The bare name of a configurable type id; its decimal number otherwise.
QString TypeIdNameText(u32 id);

// The configurable type whose bare name is `name` (ignoring case), or null.
const TypeIdName *TypeIdByName(const QString &name);

}  // namespace tessivar

#endif
