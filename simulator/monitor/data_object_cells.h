// Texts a data-object row starts with, before its first update: the value
// and quality columns by the row's type, and the time column's local time.
// Shared by the rows the point list fills and those an update appends.
#ifndef TESSIVAR_MONITOR_DATA_OBJECT_CELLS_H
#define TESSIVAR_MONITOR_DATA_OBJECT_CELLS_H

#include <QDateTime>
#include <QString>

namespace tessivar {

// Column 6: "0; Elapsed Time:0" for types 38, 39 and 40, "0" for any other.
QString InitialValueText(unsigned typeId);
// Column 7: "GD" for 21, 45 to 64 and 110 to 112; "IV" for 15 and 37;
// "IV NT" for any other type.
QString InitialQualityText(unsigned typeId);
// Column 8: " hh:nn:ss dd/mm/yyyy ", one blank before and one after.
QString RowTimeText(const QDateTime &when);

}  // namespace tessivar

#endif
