/*
 * Lookups over kTypeIdNames: the point list's "name = number" text, id to bare name, and bare name
 * to entry. Both lookups match only the entries marked configurable.
 */
#include "monitor/type_id_names.h"

namespace tessivar {

QString TypeIdListText(const TypeIdName &type) {
    return QString::fromLatin1(type.name) + QStringLiteral(" = ") + QString::number(type.id);
}

QString TypeIdNameText(u32 id) {
    // A non-configurable id such as 2 gives "2".
    for (const TypeIdName &type : kTypeIdNames)
        if (type.id == id && type.configurable) return QString::fromLatin1(type.name);
    return QString::number(id);
}

const TypeIdName *TypeIdByName(const QString &name) {
    for (const TypeIdName &type : kTypeIdNames)
        if (type.configurable && name.compare(QLatin1String(type.name), Qt::CaseInsensitive) == 0) return &type;
    return nullptr;
}

}  // namespace tessivar
