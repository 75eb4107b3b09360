// The five classes of a point-list row, chosen by its type text (column 2),
// with the defaults and editability each class gives columns 3 to 9.
#ifndef TESSIVAR_CONFIG_POINT_CLASSES_H
#define TESSIVAR_CONFIG_POINT_CLASSES_H

#include <QString>
#include <array>
#include <optional>

namespace tessivar {

// Columns of the point-list grid.
enum PointColumn : int {
    kColNumber = 0,
    kColGroup = 1,
    kColType = 2,
    kColAddress = 3,
    kColRange = 4,
    kColCause = 5,
    kColControlModel = 6,
    kColSelectTimeout = 7,
    kColKpa = 8,
    kColCommonAddress = 9,
};
inline constexpr int kPointListColumnCount = 10;

enum class PointClass { OtherMonitoring, IntegratedTotals, Command, Parameter, Protection };

struct PointCellDefault {
    const char *text;  // null: the client's station address 1
    bool editable;
};

struct PointClassSpec {
    PointClass pointClass;
    std::array<const char *, 17> typeTexts;     // the class's type texts; null ends the list
    std::array<PointCellDefault, 7> columns;    // columns 3..9
};

// In classification order; OtherMonitoring (no type texts) is every other text.
extern const std::array<PointClassSpec, 5> kPointClasses;

// The class of a type text, compared ignoring case.
PointClass ClassifyType(const QString &typeText);
const PointClassSpec &PointClassOf(PointClass pointClass);

// Control models (column 6) in list order.
inline constexpr std::array<const char *, 3> kControlModelNames = {"STATUS_ONLY", "DIRECT_OPERATE",
                                                                   "SELECT_BEFORE_OPERATE"};

// The read-only mark a control model (compared ignoring case) gives the
// select time-out (column 7); nothing for a text that names no model.
std::optional<bool> SelectTimeoutReadOnly(const QString &controlModel);

// The read-only marks of columns 3..9 of a row with this type text and
// control model, one bit per column (bit c: column c): its class's marks,
// then the control model's mark of column 7. Safe on any thread.
quint64 PointRowReadOnlyColumns(const QString &typeText, const QString &controlModel);

}  // namespace tessivar

#endif
