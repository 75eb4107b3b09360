/*
 * Supplies the texts the point-list grid offers in its drop-downs and turns chosen texts back into
 * the numbers the configuration builder needs. Group names and type texts come from the monitor's
 * type-group filters and type-id table, and cause texts from the shared interrogation text lists.
 * Every lookup matches ignoring case through same and indexIn.
 */
#include "config/point_list_vocabulary.h"

#include "monitor/type_group_filters.h"
#include "monitor/type_id_names.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

using Editor = PointColumnSpec::Editor;

// The tree's type groups (kTypeGroupFilters) in the point list's order.
constexpr std::array<int, 20> kPointListGroupOrder = {0,  1,  2,  3,  4,  11, 5,  6,  7,  8,
                                                      9,  10, 13, 14, 15, 16, 17, 18, 19, 12};

bool same(const QString &text, const char *item) {
    return text.compare(QLatin1String(item), Qt::CaseInsensitive) == 0;
}

// The position of `text` among `items` (ignoring case), or -1.
template <size_t N>
int indexIn(const QString &text, const std::array<const char *, N> &items) {
    for (size_t i = 0; i < N; ++i)
        if (same(text, items[i])) return static_cast<int>(i);
    return -1;
}

}  // namespace

// Entries are indexed by PointColumn, so column 0 has no hint and no editor. Each spin's digit
// count is the length of its maximum: 16777215 (2^24 − 1) needs 8, 1000 needs 4, 100000 needs 6
// and 65534 needs 5.
const std::array<PointColumnSpec, kPointListColumnCount> kPointColumns = {{
    {nullptr, Editor::None, 0, 0, 0},
    {"group", Editor::GroupList, 0, 0, 0},
    {"Type identification", Editor::TypeList, 0, 0, 0},
    {"Information object address", Editor::Spin, 1, 16777215, 8},
    {"Range", Editor::Spin, 1, 1000, 4},
    {"Cause of transmission", Editor::CauseList, 0, 0, 0},
    {"Control mode", Editor::ControlModelList, 0, 0, 0},
    {"Select Before Operate Timeout", Editor::Spin, 0, 100000, 6},
    {"Kind of Parameter", Editor::KpaList, 0, 0, 0},
    {"Station Address / CA", Editor::Spin, 1, 65534, 5},
}};

QStringList PointListGroupNames() {
    QStringList names;
    for (int g : kPointListGroupOrder)
        names << QString::fromLatin1(kTypeGroupFilters[static_cast<size_t>(g)].pointListGroup);
    return names;
}

QStringList PointListTypeTexts(const QString &group) {
    QStringList texts;
    for (const TypeGroupFilter &filter : kTypeGroupFilters) {
        // Only the first group whose name matches is read, and type names the type table does not
        // know are skipped. An unknown group yields an empty list.
        if (!same(group, filter.pointListGroup)) continue;
        for (const char *name : filter.typeNames)
            if (const TypeIdName *type = name ? TypeIdByName(QLatin1String(name)) : nullptr)
                texts << TypeIdListText(*type);
        break;
    }
    return texts;
}

QStringList CauseTexts() {
    QStringList texts{QStringLiteral("NOTUSED")};
    for (const char *text : txt::kGeneralInterrogationTexts) texts << QString::fromLatin1(text);
    for (const char *text : txt::kCounterInterrogationTexts) texts << QString::fromLatin1(text);
    return texts;
}

bool IsCounterCause(const QString &text) { return indexIn(text, txt::kCounterInterrogationTexts) >= 0; }

u32 TypeIdOfText(const QString &text) {
    for (const TypeIdName &type : kTypeIdNames)
        if (type.configurable && text.compare(TypeIdListText(type), Qt::CaseInsensitive) == 0) return type.id;
    return 0;
}

u32 CauseValueOfText(const QString &text) {
    // Every list text but "NOTUSED" carries its number after the "=".
    if (indexIn(text, txt::kGeneralInterrogationTexts) < 0 && !IsCounterCause(text)) return 0;
    // section takes what follows the first "=", so a listed text ending in "= 37" gives 37 after
    // trimming. A text toUInt cannot read also gives 0.
    return text.section(QLatin1Char('='), 1).trimmed().toUInt();
}

u32 ControlModelOfText(const QString &text) {
    const int at = indexIn(text, kControlModelNames);
    // An unknown text gives 0, the same as "STATUS_ONLY", the first model. KpaOfText likewise maps
    // an unknown text to the first kind of parameter.
    return at < 0 ? 0 : static_cast<u32>(at);
}

u32 KpaOfText(const QString &text) {
    const int at = indexIn(text, txt::kKpaNames);
    return at < 0 ? 0 : static_cast<u32>(at);
}

}  // namespace tessivar
