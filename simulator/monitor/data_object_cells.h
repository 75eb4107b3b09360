// Texts a data-object row starts with, before its first update: the value
// and quality columns by the row's type, the time column's local time, and
// the columns of the point-list entry (interrogation group, control model,
// kind of parameter). Shared by the rows the point list fills and those an
// update appends.
#ifndef TESSIVAR_MONITOR_DATA_OBJECT_CELLS_H
#define TESSIVAR_MONITOR_DATA_OBJECT_CELLS_H

#include <QDateTime>
#include <QString>

#include "kalvor/kalvor_types.h"

namespace tessivar {

// Columns of the data-object grid.
enum DataObjectColumn : int {
    kDoColNumber = 0,
    kDoColAddress = 1,
    kDoColPort = 2,
    kDoColCommonAddress = 3,
    kDoColType = 4,
    kDoColIoa = 5,
    kDoColValue = 6,
    kDoColQuality = 7,
    kDoColTime = 8,
    kDoColCause = 9,
    kDoColControlModel = 10,
    kDoColSboTimeout = 11,
    kDoColKpa = 12,
};

// Column 6: "0; Elapsed Time:0" for types 38, 39 and 40, "0" for any other.
QString InitialValueText(unsigned typeId);
// Column 7: "GD" for 21, 45 to 64 and 110 to 112; "IV" for 15 and 37;
// "IV NT" for any other type.
QString InitialQualityText(unsigned typeId);
// Column 8: " hh:nn:ss dd/mm/yyyy ", one blank before and one after.
QString RowTimeText(const QDateTime &when);
// Column 9 of a point-list row: the entry's interrogation group ("NOTUSED",
// "INTROGEN", "INRO1".."INRO16", "REQCOGEN", "REQCO1".."REQCO4"), any other
// value as its number.
QString InterrogationGroupText(u32 group);
// Column 10: "STATUS_ONLY", "DIRECT_OPERATE", "SELECT_BEFORE_OPERATE", any
// other value as its number.
QString ControlModelText(u32 model);
// Column 12: "PARAMETER_NONE" .. "PARAMETER_HIGHLIMIT", any other value as
// its number.
QString KpaText(u32 kpa);

}  // namespace tessivar

#endif
