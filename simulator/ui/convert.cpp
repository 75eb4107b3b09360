/*
 * Parses a whole number strictly: first by pattern, then by range.
 */
#include "ui/convert.h"

#include <QRegularExpression>

namespace ui {

ConvertError::ConvertError(const QString &text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()) {}

int StrToInt(const QString &text) {
    // Only spaces may lead and nothing may trail: "  -12" passes, while "12 " and a leading tab
    // throw.
    static const QRegularExpression form(QStringLiteral("^ *[-+]?[0-9]+$"));
    if (!form.match(text).hasMatch()) throw ConvertError(text);
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) throw ConvertError(text);  // beyond 32 bits
    return value;
}

}  // namespace ui
