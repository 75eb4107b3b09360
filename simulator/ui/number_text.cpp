#include "ui/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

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

TypedDecimal ReadTypedDecimal(const QString &raw, const DecimalForm &form, bool asSingle) {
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
    const QByteArray digits = c.toLatin1();
    double value = 0.0;
    const std::from_chars_result asDouble = std::from_chars(digits.constData(), digits.constData() + digits.size(),
                                                            value, std::chars_format::fixed);
    if (asDouble.ec == std::errc::result_out_of_range) {
        // Digits only, but beyond a double: too large is out of range, too
        // small is the nearest there is, 0.
        bool large = false;
        for (qsizetype k = 0; k < whole; ++k) large = large || c[k] != u'0';
        if (large) return {NumberReading::OutOfRange, 0.0};
        value = 0.0;
    } else if (asDouble.ec != std::errc() || asDouble.ptr != digits.constData() + digits.size() ||
               !std::isfinite(value)) {
        return {};
    }
    if (asSingle) {
        // Straight from the digits: a double between would round twice.
        float single = 0.0f;
        const std::from_chars_result read = std::from_chars(digits.constData(), digits.constData() + digits.size(),
                                                            single, std::chars_format::fixed);
        if (read.ec == std::errc::result_out_of_range && value >= 1.0) return {NumberReading::OutOfRange, 0.0};
        if (read.ec == std::errc::result_out_of_range) single = 0.0f;  // below the smallest float
        else if (read.ec != std::errc() || read.ptr != digits.constData() + digits.size()) return {};
        value = static_cast<double>(single);
    }
    return {NumberReading::Read, negative ? -value : value};
}

namespace {

// QString::number drops the sign of a negative zero (and of a NaN), which
// C's "%f" writes.
QString withSignOf(double value, QString text) {
    if (std::signbit(value) && !text.startsWith(u'-')) text.prepend(u'-');
    return text;
}

QString inForm(QString text, const DecimalForm &form) {
    if (form.decimal != u'.') text.replace(u'.', form.decimal);
    return text;
}

}  // namespace

QString WriteDecimal(double value, int decimals, const DecimalForm &form) {
    return inForm(withSignOf(value, QString::number(value, 'f', decimals)), form);
}

QString WriteShortest(double value, bool asSingle, int minDecimals, const DecimalForm &form) {
    if (!std::isfinite(value)) return WriteDecimal(value, 0, form);
    asSingle = asSingle && std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
    // A double written out in full takes at most 309 digits before the
    // point and 1074 after it.
    char buffer[1100];
    const std::to_chars_result written =
        asSingle ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::fixed)
                 : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return WriteDecimal(value, minDecimals, form);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    const qsizetype point = text.indexOf(u'.');
    const qsizetype decimals = point < 0 ? 0 : text.size() - point - 1;
    if (decimals < minDecimals) {
        if (point < 0) text += u'.';
        text += QString(minDecimals - decimals, u'0');
    }
    return inForm(text, form);
}

}  // namespace ui
