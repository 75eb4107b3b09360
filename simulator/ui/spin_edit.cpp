/*
 * Reads, clamps and shows whole numbers, hexadecimal values and decimals in the spin box's line
 * edit, whose text is the only place a value lives: value(), floatValue() and reading() parse it
 * anew on each call. Text comes in by typing (validate, fixup, interpretText on editingFinished),
 * setText, setValue and stepBy. Each path goes through parseInteger or parseFloat, then accept or
 * clamp against lowest() and highest(), then format and display. Kind, signedness, limits and
 * keepTyped_ shape every step, and changing them re-shows the current value in the new form. The
 * public setters check that they run on the GUI thread.
 */
#include "ui/spin_edit.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/gui_thread.h"
#include "ui/number_text.h"

namespace ui {
namespace {

// The largest unsigned 32-bit value: a hex edit's ceiling, and the mask that turns a negative
// maximum into its 32-bit pattern.
constexpr qint64 kU32Max = 0xFFFFFFFFLL;
// Beyond 18 digits (16 hexadecimal ones) a whole number no longer fits in
// 64 bits: it is out of range of every edit.
constexpr int kMaxDigits = 18;
// A hex text with more significant digits than this reads as OutOfRange before toLongLong is
// tried.
constexpr int kMaxHexDigits = 15;

// Strips a leading "0x" or "0X" only; a text without it comes back unchanged.
QString stripHexPrefix(const QString &text) {
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return text.mid(2);
    return text;
}

// Counts the digits after the leading zeros, so "000123" gives 3 and "0000" gives 0, and the
// length check ignores any zero padding.
qsizetype significantDigits(const QString &digits) {
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits[zeros] == u'0') ++zeros;
    return digits.size() - zeros;
}

// Only the first character is checked, so at most one sign is recognised.
bool hasSign(const QString &text) { return text.startsWith(u'-') || text.startsWith(u'+'); }

}  // namespace

SpinEdit::SpinEdit(QWidget *parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // valueEdited fires when interpretText rewrote the text (typed "007" shown as "7") or the user
    // typed since the last confirmation; leaving an untouched field emits nothing.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        const QString before = lineEdit()->text();
        interpretText();
        if (lineEdit()->text() != before || isModified_) emit valueEdited();
        isModified_ = false;
    });
    // Only user edits raise the flag, because QLineEdit does not emit textEdited when its text is
    // set by the program.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { isModified_ = true; });
    // The field starts by showing 0 in the default Integer form.
    display(format(0));
}

void SpinEdit::setKind(Kind kind) {
    UI_GUI_THREAD();
    kind_ = kind;
    // A hex edit is always unsigned. The value resets to 0, clamped, so an Integer edit limited to
    // 5..10 shows "5".
    if (kind_ == Kind::Hex) signed_ = false;
    display(kind_ == Kind::Float ? formatFloat(0.0) : format(clamp(0)));
    updateGeometry();
}

void SpinEdit::setMinValue(qint64 value) {
    UI_GUI_THREAD();
    min_ = value;
    // value() re-reads the current text, so the shown number is brought within the new limit
    // unless typed values are kept; a decimal edit has no limits to apply.
    if (kind_ != Kind::Float) display(format(this->value()));
    updateGeometry();
}

void SpinEdit::setMaxValue(qint64 value) {
    UI_GUI_THREAD();
    max_ = value;
    if (kind_ != Kind::Float) display(format(this->value()));
    updateGeometry();
}

qint64 SpinEdit::maxValue() const {
    // On an unsigned edit a negative maximum keeps only its low 32 bits: -2 becomes 4294967294.
    if (!signed_ && max_ < 0) return max_ & kU32Max;
    return max_;
}

bool SpinEdit::hasLimits() const {
    // Both limits 0 mean no limits; a decimal edit never has any.
    return kind_ != Kind::Float && !(min_ == 0 && max_ == 0);
}

void SpinEdit::setSigned(bool allowNegative) {
    UI_GUI_THREAD();
    signed_ = kind_ == Kind::Hex ? false : allowNegative;
    // The value is re-shown through value(), so a negative number on an edit made unsigned becomes
    // its lowest allowed value unless typed values are kept.
    display(kind_ == Kind::Float ? formatFloat(floatValue()) : format(value()));
}

void SpinEdit::setMaxLength(int characters) {
    UI_GUI_THREAD();
    maxLength_ = std::max(0, characters);
    updateGeometry();
}

void SpinEdit::setIncrement(qint64 step) {
    UI_GUI_THREAD();
    // A zero or negative step falls back to 1, so the increment is never zero.
    increment_ = step > 0 ? step : 1;
}

void SpinEdit::setTyping(bool on) {
    UI_GUI_THREAD();
    typing_ = on;
    lineEdit()->setReadOnly(!on);
}

void SpinEdit::setDecimals(int decimals) {
    UI_GUI_THREAD();
    // Kept within 0..9.
    decimals_ = std::clamp(decimals, 0, 9);
    if (kind_ == Kind::Float) display(formatFloat(floatValue()));
}

void SpinEdit::setSinglePrecision(bool on) {
    UI_GUI_THREAD();
    single_ = on;
}

void SpinEdit::setKeepTypedValues(bool on) {
    UI_GUI_THREAD();
    keepTyped_ = on;
}

qint64 SpinEdit::lowest() const {
    // Starts from what the kind holds (int64 minimum when signed, 0 when unsigned or hex); a set
    // minimum can only raise it.
    qint64 low = signed_ ? std::numeric_limits<qint64>::min() : 0;
    if (kind_ == Kind::Hex) low = 0;
    if (hasLimits()) low = std::max(low, min_);
    return low;
}

qint64 SpinEdit::highest() const {
    qint64 high = std::numeric_limits<qint64>::max();
    // Hex caps at the 32-bit maximum; a set maximum, as maxValue() enforces it, can only lower it.
    if (kind_ == Kind::Hex) high = kU32Max;
    if (hasLimits()) high = std::min(high, maxValue());
    return high;
}

qint64 SpinEdit::clamp(qint64 value) const {
    const qint64 low = lowest();
    const qint64 high = highest();
    // With minimum 10 and maximum 5, every input gives 10.
    if (high < low) return low;  // contradictory limits: the minimum wins
    return std::clamp(value, low, high);
}

qint64 SpinEdit::accept(qint64 value) const {
    // Kept: the owner's check sees the number typed, sign included.
    return keepTyped_ ? value : clamp(value);
}

bool SpinEdit::inRange(qint64 value) const { return value >= lowest() && value <= highest(); }

// Splits off one sign, strips "0x" after it on a hex edit, and requires only digits of the base:
// "-0x1F" gives sign "-" and digits "1F", read as -31. A lone sign or an empty text fails the
// pattern and is NotANumber.
SpinEdit::Whole SpinEdit::parseInteger(const QString &raw) const {
    QString text = raw.trimmed();
    const bool negative = text.startsWith(u'-');
    const QString sign = negative || text.startsWith(u'+') ? text.left(1) : QString();
    QString digits = text.mid(sign.size());
    int base = 10;
    if (kind_ == Kind::Hex) {
        // A sign goes before the "0x"; the digits follow it.
        digits = stripHexPrefix(digits);
        base = 16;
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
        if (!hex.match(digits).hasMatch()) return {};
    } else {
        static const QRegularExpression dec(QStringLiteral("^[0-9]+$"));
        if (!dec.match(digits).hasMatch()) return {};
    }
    // Leading zeros change nothing, however many.
    if (significantDigits(digits) > (kind_ == Kind::Hex ? kMaxHexDigits : kMaxDigits))
        return {NumberReading::OutOfRange,
                negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max()};
    // The sign is put back before conversion, so the negative range down to the int64 minimum can
    // be reached.
    bool ok = false;
    const qint64 value = (sign + digits).toLongLong(&ok, base);
    if (!ok) return {};
    return {NumberReading::Read, value};
}

TypedDecimal SpinEdit::readFloat(const QString &raw) const {
    return ReadTypedDecimal(raw, UserDecimalForm(), single_);
}

double SpinEdit::held(double value) const {
    // Rounds through float only when singles are held and the value fits a float: 0.1 becomes
    // 0.100000001490116…; a value beyond the float range is returned untouched.
    if (!single_ || std::fabs(value) > std::numeric_limits<float>::max()) return value;
    return static_cast<double>(static_cast<float>(value));
}

std::optional<double> SpinEdit::parseFloat(const QString &raw) const {
    const TypedDecimal typed = readFloat(raw);
    if (typed.reading != NumberReading::Read) return std::nullopt;
    // Decimals have no limits; an unsigned one still holds nothing below 0.
    if (!signed_ && !keepTyped_ && typed.value < 0) return 0.0;
    return typed.value;
}

// Removes one sign and, on a hex edit, the prefix, so "", "-" and "+0x" all count as blank.
bool SpinEdit::blank(const QString &raw) const {
    QString text = raw.trimmed();
    if (hasSign(text)) text = text.mid(1);
    if (kind_ == Kind::Hex) text = stripHexPrefix(text);
    return text.isEmpty();
}

std::optional<QString> SpinEdit::shownForm(const QString &text) const {
    // Nothing typed stays nothing: a 0 the user never wrote would be sent.
    if (kind_ == Kind::Float) {
        // A decimal that reads comes back in its shortest form with at least decimals_ decimals;
        // one that does not read stays as typed.
        if (const auto v = parseFloat(text)) return formatFloat(*v);
        return std::nullopt;
    }
    const Whole whole = parseInteger(text);
    if (whole.reading == NumberReading::NotANumber) return std::nullopt;
    // A kept number outside the range stays as typed, for reading() to
    // refuse: its own form could not show a number beyond 64 bits.
    if (keepTyped_ && (whole.reading != NumberReading::Read || !inRange(whole.value))) return std::nullopt;
    // A Read number is clamped unless typed values are kept. On an edit that does not keep them,
    // an OutOfRange whole carries its saturated value, so twenty nines clamp to highest().
    return format(accept(whole.value));
}

NumberReading SpinEdit::reading() const {
    const QString text = lineEdit()->text();
    // A blank text is NotANumber before any parsing, although value() treats it as 0.
    if (blank(text)) return NumberReading::NotANumber;
    if (kind_ == Kind::Float) {
        const TypedDecimal typed = readFloat(text);
        // An unsigned decimal edit refuses a negative here as OutOfRange, although parseFloat
        // would show it as 0.
        if (typed.reading == NumberReading::Read && !signed_ && typed.value < 0) return NumberReading::OutOfRange;
        return typed.reading;
    }
    const Whole whole = parseInteger(text);
    if (whole.reading != NumberReading::Read) return whole.reading;
    return inRange(whole.value) ? NumberReading::Read : NumberReading::OutOfRange;
}

QString SpinEdit::format(qint64 value) const {
    if (kind_ == Kind::Hex) {
        // The magnitude is taken as unsigned so that the int64 minimum negates without overflow;
        // -31 gives "-0x1F".
        const QString digits = QString::number(value < 0 ? -static_cast<quint64>(value) : value, 16).toUpper();
        return (value < 0 ? QStringLiteral("-0x") : QStringLiteral("0x")) + digits;
    }
    return QString::number(value);
}

QString SpinEdit::formatFloat(double value) const {
    return WriteShortest(value, single_, decimals_, UserDecimalForm());
}

void SpinEdit::display(const QString &text) {
    // Only a differing text is set, so re-showing the same value leaves the line edit as it is.
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

qint64 SpinEdit::value() const {
    if (kind_ == Kind::Float) {
        const double f = floatValue();
        // Saturates before llround, whose result is unspecified outside the long long range; 1e19
        // gives the int64 maximum.
        if (f >= 9.2e18) return std::numeric_limits<qint64>::max();
        if (f <= -9.2e18) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::llround(f));
    }
    const Whole whole = parseInteger(lineEdit()->text());
    // A text that is not a number counts as 0, then goes through accept; an OutOfRange text brings
    // its saturated value.
    return accept(whole.reading == NumberReading::NotANumber ? 0 : whole.value);
}

void SpinEdit::setValue(qint64 value) {
    UI_GUI_THREAD();
    if (kind_ == Kind::Float) {
        // A decimal edit takes the whole number as a double, with no limits.
        display(formatFloat(static_cast<double>(value)));
        return;
    }
    display(format(accept(value)));
}

double SpinEdit::floatValue() const {
    if (kind_ != Kind::Float) return static_cast<double>(value());
    return parseFloat(lineEdit()->text()).value_or(0.0);
}

void SpinEdit::setFloatValue(double value) {
    UI_GUI_THREAD();
    if (kind_ != Kind::Float) {
        // Bounded to ±9.2e18 so that llround stays within long long; NaN and infinities become 0.
        const double bounded = std::clamp(value, -9.2e18, 9.2e18);
        setValue(std::isfinite(value) ? static_cast<qint64>(std::llround(bounded)) : 0);
        return;
    }
    // A non-finite value shows 0; a single-precision edit shows the float nearest to the value.
    display(formatFloat(held(std::isfinite(value) ? value : 0.0)));
}

void SpinEdit::setText(const QString &text) {
    UI_GUI_THREAD();
    if (const std::optional<QString> shown = shownForm(text)) display(*shown);
    else display(text);  // as the user left it, for the owner to refuse
}

void SpinEdit::interpretText() {
    UI_GUI_THREAD();
    // Unlike setText, a text that does not read is left untouched rather than set again.
    if (const std::optional<QString> shown = shownForm(lineEdit()->text())) display(*shown);
}

QValidator::State SpinEdit::validate(QString &input, int &) const {
    // Nothing typed is refused here: a character dropped, or a text cut at
    // the field's length, would leave another number that reads. What does
    // not read stays for the owner to refuse with its message.
    if (kind_ == Kind::Float) return parseFloat(input) ? QValidator::Acceptable : QValidator::Intermediate;
    const Whole whole = parseInteger(input);
    // "", "-", "0x", a number out of range, or a text to refuse.
    if (whole.reading != NumberReading::Read || !inRange(whole.value)) return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString &input) const {
    // Rewrites the input in the edit's form when it reads; otherwise leaves it as typed.
    if (const std::optional<QString> shown = shownForm(input)) input = *shown;
}

void SpinEdit::stepBy(int steps) {
    UI_GUI_THREAD();
    // A read-only edit or a zero step changes nothing and emits nothing.
    if (isReadOnly() || steps == 0) return;
    // A text that is not the edit's number (letters, an ambiguous point, a
    // decimal beyond a single) has nothing to step from: it stays for the
    // owner to refuse, rather than turning into a number near 0. Nothing
    // typed steps from 0.
    const QString text = lineEdit()->text();
    if (!blank(text)) {
        const bool readable = kind_ == Kind::Float ? parseFloat(text).has_value()
                                                   : parseInteger(text).reading != NumberReading::NotANumber;
        if (!readable) return;
    }
    if (kind_ == Kind::Float) {
        // Decimal steps ignore limits; a single-precision edit keeps the float nearest to the
        // result.
        display(formatFloat(held(floatValue() + static_cast<double>(steps) * static_cast<double>(increment_))));
    } else {
        // Steps from value(), so a kept out-of-range number moves from its typed value and is then
        // clamped like any step.
        const qint64 current = value();
        // Saturating: stepping never wraps around the 64-bit range.
        const long double next = static_cast<long double>(current) +
                                 static_cast<long double>(steps) * static_cast<long double>(increment_);
        qint64 target;
        // With current at the int64 maximum minus 1, steps 10 and increment 1, next passes the
        // maximum and the target saturates there before clamping.
        if (next >= static_cast<long double>(std::numeric_limits<qint64>::max())) target = std::numeric_limits<qint64>::max();
        else if (next <= static_cast<long double>(std::numeric_limits<qint64>::min())) target = std::numeric_limits<qint64>::min();
        else target = static_cast<qint64>(next);
        display(format(clamp(target)));
    }
    // The new text is selected so the next keystroke replaces it, and every step emits
    // valueEdited.
    selectAll();
    emit valueEdited();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    // Decimals have no limits, so both arrows stay on.
    if (kind_ == Kind::Float) return StepUpEnabled | StepDownEnabled;
    const qint64 v = value();
    StepEnabled enabled = StepNone;
    // An arrow is disabled at its limit, judged from the clamped or kept value of the text shown.
    if (v < highest()) enabled |= StepUpEnabled;
    if (v > lowest()) enabled |= StepDownEnabled;
    return enabled;
}

QSize SpinEdit::sizeHint() const {
    ensurePolished();
    int chars = maxLength_;
    // Without a set length, the wider of the two limits in the edit's form decides: a signed
    // Integer edit without limits gets 20 characters, from "-9223372036854775808".
    if (chars == 0) {
        if (kind_ == Kind::Float) chars = 12;
        else chars = std::max(format(lowest()).size(), format(highest()).size());
    }
    if (kind_ == Kind::Hex) chars += 2;
    // Kept between 3 and 22 characters, whatever the length or the limits.
    chars = std::clamp(chars, 3, 22);
    const QFontMetrics fm(font());
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    // The width is measured on a run of '8' characters plus fixed padding; the style then adds
    // room for its frame and buttons.
    const int textWidth = fm.horizontalAdvance(QString(chars, u'8')) + 8;
    const QSize content(textWidth + 18, std::max(fm.height() + 4, 18));
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, content, this);
}

// Equal to sizeHint, so a layout never squeezes the field below the width its digits need.
QSize SpinEdit::minimumSizeHint() const { return sizeHint(); }

}  // namespace ui
