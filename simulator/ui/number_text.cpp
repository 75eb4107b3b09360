#include "ui/number_text.h"

#include <cmath>

namespace ui {
namespace {

QChar single(const QString &text) { return text.size() == 1 ? text.front() : QChar(); }

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

DecimalForm DecimalForm::of(const QLocale &locale) {
    DecimalForm form;
    const QChar decimal = single(locale.decimalPoint());
    form.decimal = decimal.isNull() ? QChar(u'.') : decimal;
    form.group = single(locale.groupSeparator());
    if (form.group == form.decimal) form.group = QChar();
    return form;
}

DecimalForm UserDecimalForm() { return DecimalForm::of(QLocale()); }

TypedDecimal ReadTypedDecimal(const QString &raw, const DecimalForm &form) {
    const QString text = raw.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+' || text[i] == QChar(0x2212))) {
        negative = text[i] != u'+';
        ++i;
    }
    QString c;  // the number in C form
    c.reserve(text.size() - i + 1);
    qsizetype whole = 0, fraction = 0;
    QChar separator;
    for (; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (isAsciiDigit(ch)) {
            ++(separator.isNull() ? whole : fraction);
            c += ch;
        } else if (separator.isNull() && (ch == u'.' || ch == form.decimal)) {
            separator = ch;
            c += u'.';
        } else {
            return {};
        }
    }
    if (whole + fraction == 0) return {};
    // "1.500" where the point groups thousands: one and a half, or fifteen
    // hundred. A group has three digits after one to three that do not
    // start with 0.
    const bool groupForm = fraction == 3 && whole >= 1 && whole <= 3 && c.front() != u'0';
    if (separator == u'.' && form.group == u'.' && groupForm) return {NumberReading::Ambiguous, 0.0};
    bool ok = false;
    const double value = c.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return {};
    return {NumberReading::Read, negative ? -value : value};
}

QString WriteDecimal(double value, int decimals, const DecimalForm &form) {
    QString text = QString::number(value, 'f', decimals);
    if (form.decimal != u'.') text.replace(u'.', form.decimal);
    return text;
}

}  // namespace ui
