#include "monitor/data_object_cells.h"

namespace tessivar {

QString InitialValueText(unsigned typeId) {
    return typeId >= 38 && typeId <= 40 ? QStringLiteral("0; Elapsed Time:0") : QStringLiteral("0");
}

QString InitialQualityText(unsigned typeId) {
    if (typeId == 21 || (typeId >= 45 && typeId <= 64) || (typeId >= 110 && typeId <= 112)) return QStringLiteral("GD");
    if (typeId == 15 || typeId == 37) return QStringLiteral("IV");
    return QStringLiteral("IV NT");
}

QString RowTimeText(const QDateTime &when) { return when.toString(QStringLiteral(" HH:mm:ss dd/MM/yyyy ")); }

}  // namespace tessivar
