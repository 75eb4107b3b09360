// The vocabulary of the point list: its columns (header hint and editor of
// each), the group names in list order with the type texts each offers, the
// cause texts, control models and kinds of parameter, and the numbers the
// configuration builder makes of them. List texts are compared ignoring case.
#ifndef TESSIVAR_CONFIG_POINT_LIST_VOCABULARY_H
#define TESSIVAR_CONFIG_POINT_LIST_VOCABULARY_H

#include <QString>
#include <QStringList>
#include <array>

#include "config/point_classes.h"
#include "kalvor/kalvor_types.h"

namespace tessivar {

// The editor and hint of each column.
struct PointColumnSpec {
    enum class Editor { None, GroupList, TypeList, Spin, CauseList, ControlModelList, KpaList };
    const char *hint;  // null: the hint is left as it is
    Editor editor;
    long long minimum;  // Spin
    long long maximum;  // Spin
    int digits;         // Spin
};
extern const std::array<PointColumnSpec, kPointListColumnCount> kPointColumns;

// The text of a new row's group cell.
inline constexpr char kChooseGroup[] = "Choose a Group";

// Group names in list order.
QStringList PointListGroupNames();
// The type texts ("M_SP_NA_1 = 1", ...) the group offers; none for a text
// that is no group.
QStringList PointListTypeTexts(const QString &group);

// The cause texts in list order: "NOTUSED", the interrogation groups, the
// counter groups.
QStringList CauseTexts();
inline constexpr char kDefaultCause[] = "INROGEN = 20";
inline constexpr char kDefaultCounterCause[] = "REQCOGEN= 37";
// One of the five counter-interrogation texts.
bool IsCounterCause(const QString &text);

// What the builder makes of a cell's text; 0 when the text is none of the
// list's (for the type: also a type the builder does not know).
u32 TypeIdOfText(const QString &text);
u32 CauseValueOfText(const QString &text);
u32 ControlModelOfText(const QString &text);
u32 KpaOfText(const QString &text);

}  // namespace tessivar

#endif
