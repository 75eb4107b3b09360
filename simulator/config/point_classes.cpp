/*
 * Describes the five classes a point-list row can fall into and derives each row's editing rules
 * from them. ClassifyType picks a class by matching the row's type text against each class's list.
 * PointClassOf returns that class's table entry, and PointRowReadOnlyColumns turns the entry's
 * editable flags into a bit mask, then lets the control model override the select time-out bit.
 */
#include "config/point_classes.h"

namespace tessivar {

// Order matters: ClassifyType returns the first class whose list holds the text, and PointClassOf
// falls back to the last entry, so OtherMonitoring, with no type texts, must stay last. Unused
// slots of each 17-entry typeTexts array are null and are skipped.
const std::array<PointClassSpec, 5> kPointClasses = {{
    {PointClass::Command,
     {"C_SC_NA_1 = 45", "C_DC_NA_1 = 46", "C_RC_NA_1 = 47", "C_SE_NA_1 = 48", "C_SE_NB_1 = 49", "C_SE_NC_1 = 50",
      "C_BO_NA_1 = 51", "C_SC_TA_1 = 58", "C_DC_TA_1 = 59", "C_RC_TA_1 = 60", "C_SE_TA_1 = 61", "C_SE_TB_1 = 62",
      "C_SE_TC_1 = 63", "C_BO_TA_1 = 64"},
     {{{"1", true}, {"1", true}, {"NOTUSED", false}, {"DIRECT_OPERATE", true}, {"0", true},
       {"PARAMETER_NONE", false}, {nullptr, true}}}},
    {PointClass::IntegratedTotals,
     {"M_IT_NA_1 = 15", "M_IT_TA_1 = 16", "M_IT_TB_1 = 37"},
     {{{"1", true}, {"1", true}, {"REQCOGEN= 37", true}, {"STATUS_ONLY", false}, {"0", false},
       {"PARAMETER_NONE", false}, {nullptr, true}}}},
    {PointClass::Parameter,
     {"P_ME_NA_1 = 110", "P_ME_NB_1 = 111", "P_ME_NC_1 = 112"},
     {{{"1", true}, {"1", true}, {"INROGEN = 20", true}, {"STATUS_ONLY", false}, {"0", false},
       {"PARAMETER_THRESHOLDVALUE", true}, {nullptr, true}}}},
    {PointClass::Protection,
     {"M_EP_TD_1 = 38", "M_EP_TE_1 = 39", "M_EP_TF_1 = 40"},
     {{{"1", true}, {"1", true}, {"NOTUSED", false}, {"STATUS_ONLY", false}, {"0", false},
       {"PARAMETER_NONE", false}, {nullptr, true}}}},
    {PointClass::OtherMonitoring,
     {},
     {{{"1", true}, {"1", true}, {"INROGEN = 20", true}, {"STATUS_ONLY", false}, {"0", false},
       {"PARAMETER_NONE", false}, {nullptr, true}}}},
}};

PointClass ClassifyType(const QString &typeText) {
    for (const PointClassSpec &spec : kPointClasses)
        for (const char *text : spec.typeTexts)
            if (text && typeText.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return spec.pointClass;
    // Any text no list holds, the empty one included, is OtherMonitoring.
    return PointClass::OtherMonitoring;
}

const PointClassSpec &PointClassOf(PointClass pointClass) {
    for (const PointClassSpec &spec : kPointClasses)
        if (spec.pointClass == pointClass) return spec;
    return kPointClasses.back();
}

std::optional<bool> SelectTimeoutReadOnly(const QString &controlModel) {
    auto same = [&](const char *name) { return controlModel.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (same("STATUS_ONLY") || same("DIRECT_OPERATE")) return true;
    if (same("SELECT_BEFORE_OPERATE")) return false;
    return std::nullopt;
}

quint64 PointRowReadOnlyColumns(const QString &typeText, const QString &controlModel) {
    const PointClassSpec &spec = PointClassOf(ClassifyType(typeText));
    quint64 marks = 0;
    for (size_t i = 0; i < spec.columns.size(); ++i)
        if (!spec.columns[i].editable) marks |= quint64{1} << (kColAddress + i);
    // Example: a Command row has read-only columns 5 and 8, mask 288, and control model
    // "DIRECT_OPERATE" adds bit 7 for 416. An IntegratedTotals row starts at 448 (columns 6 to 8),
    // and "SELECT_BEFORE_OPERATE" clears bit 7, giving 320. An unknown model text leaves the
    // class's mask as it is.
    if (const std::optional<bool> timeout = SelectTimeoutReadOnly(controlModel))
        marks = *timeout ? marks | (quint64{1} << kColSelectTimeout) : marks & ~(quint64{1} << kColSelectTimeout);
    return marks;
}

}  // namespace tessivar
