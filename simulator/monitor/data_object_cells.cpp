/*
 * Turns a point's type, the current time and its point-list numbers into the starting texts of a
 * data-object row. Any value outside a name table falls back to its number.
 */
#include "monitor/data_object_cells.h"

#include "config/point_classes.h"
#include "shell/texts.h"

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

QString InterrogationGroupText(u32 group) {
    // The grid has "INTROGEN" (with a T) where the live cause reads "INROGEN".
    if (group == 0) return QStringLiteral("NOTUSED");
    if (group == 20) return QStringLiteral("INTROGEN");
    // Groups 21 to 36 count from 1, so 25 gives "INRO5"; groups 38 to 41 likewise give "REQCO1" to
    // "REQCO4", so 40 gives "REQCO3".
    if (group >= 21 && group <= 36) return QStringLiteral("INRO%1").arg(group - 20);
    if (group == 37) return QStringLiteral("REQCOGEN");
    if (group >= 38 && group <= 41) return QStringLiteral("REQCO%1").arg(group - 37);
    return QString::number(group);
}

QString ControlModelText(u32 model) {
    // An index past the table's end falls back to the number, so the lookup never reads outside
    // the table.
    if (model < kControlModelNames.size()) return QString::fromLatin1(kControlModelNames[model]);
    return QString::number(model);
}

QString KpaText(u32 kpa) {
    if (kpa < txt::kKpaNames.size()) return QString::fromLatin1(txt::kKpaNames[kpa]);
    return QString::number(kpa);
}

}  // namespace tessivar
