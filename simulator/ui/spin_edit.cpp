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

constexpr qint64 kU32Max = 0xFFFFFFFFLL;
// Beyond 18 digits a whole number no longer fits; such text counts as the
// largest value of its sign and is then limited like any other.
constexpr int kMaxDigits = 18;

QString stripHexPrefix(const QString &text) {
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return text.mid(2);
    return text;
}

bool hasSign(const QString &text) { return text.startsWith(u'-') || text.startsWith(u'+'); }

}  // namespace

SpinEdit::SpinEdit(QWidget *parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        const QString before = lineEdit()->text();
        interpretText();
        if (lineEdit()->text() != before || isModified_) emit valueEdited();
        isModified_ = false;
    });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { isModified_ = true; });
    display(format(0));
}

void SpinEdit::setKind(Kind kind) {
    UI_GUI_THREAD();
    kind_ = kind;
    if (kind_ == Kind::Hex) signed_ = false;
    display(kind_ == Kind::Float ? formatFloat(0.0) : format(clamp(0)));
    updateGeometry();
}

void SpinEdit::setMinValue(qint64 value) {
    UI_GUI_THREAD();
    min_ = value;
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
    if (!signed_ && max_ < 0) return max_ & kU32Max;
    return max_;
}

bool SpinEdit::hasLimits() const {
    return kind_ != Kind::Float && !(min_ == 0 && max_ == 0);
}

void SpinEdit::setSigned(bool allowNegative) {
    UI_GUI_THREAD();
    signed_ = kind_ == Kind::Hex ? false : allowNegative;
    display(kind_ == Kind::Float ? formatFloat(floatValue()) : format(value()));
}

void SpinEdit::setMaxLength(int characters) {
    UI_GUI_THREAD();
    maxLength_ = std::max(0, characters);
    updateGeometry();
}

void SpinEdit::setIncrement(qint64 step) {
    UI_GUI_THREAD();
    increment_ = step > 0 ? step : 1;
}

void SpinEdit::setTyping(bool on) {
    UI_GUI_THREAD();
    typing_ = on;
    lineEdit()->setReadOnly(!on);
}

void SpinEdit::setDecimals(int decimals) {
    UI_GUI_THREAD();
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
    qint64 low = signed_ ? std::numeric_limits<qint64>::min() : 0;
    if (kind_ == Kind::Hex) low = 0;
    if (hasLimits()) low = std::max(low, min_);
    return low;
}

qint64 SpinEdit::highest() const {
    qint64 high = std::numeric_limits<qint64>::max();
    if (kind_ == Kind::Hex) high = kU32Max;
    if (hasLimits()) high = std::min(high, maxValue());
    return high;
}

qint64 SpinEdit::clamp(qint64 value) const {
    const qint64 low = lowest();
    const qint64 high = highest();
    if (high < low) return low;  // contradictory limits: the minimum wins
    return std::clamp(value, low, high);
}

qint64 SpinEdit::accept(qint64 value) const {
    if (!keepTyped_) return clamp(value);
    if (kind_ == Kind::Hex) return std::clamp<qint64>(value, 0, kU32Max);
    // A sign included: the owner's check sees the number typed.
    return value;
}

std::optional<qint64> SpinEdit::parseInteger(const QString &raw) const {
    QString text = raw.trimmed();
    int base = 10;
    if (kind_ == Kind::Hex) {
        // A sign goes before the "0x"; the digits follow it.
        const QString sign = text.startsWith(u'-') || text.startsWith(u'+') ? text.left(1) : QString();
        text = stripHexPrefix(text.mid(sign.size()));
        base = 16;
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
        if (!hex.match(text).hasMatch()) return std::nullopt;
        if (text.size() > 16) return sign == u"-" ? std::numeric_limits<qint64>::min() : kU32Max;
        text.prepend(sign);
    } else {
        static const QRegularExpression dec(QStringLiteral("^[-+]?[0-9]+$"));
        if (!dec.match(text).hasMatch()) return std::nullopt;
        const bool negative = text.startsWith(u'-');
        const qsizetype digits = text.size() - ((negative || text.startsWith(u'+')) ? 1 : 0);
        if (digits > kMaxDigits)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    return value;
}

TypedDecimal SpinEdit::readFloat(const QString &raw) const {
    TypedDecimal typed = ReadTypedDecimal(raw, UserDecimalForm());
    if (typed.reading != NumberReading::Read || !single_) return typed;
    if (std::fabs(typed.value) > std::numeric_limits<float>::max()) return {NumberReading::OutOfRange, 0.0};
    typed.value = held(typed.value);
    return typed;
}

double SpinEdit::held(double value) const {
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

bool SpinEdit::blank(const QString &raw) const {
    QString text = raw.trimmed();
    if (hasSign(text)) text = text.mid(1);
    if (kind_ == Kind::Hex) text = stripHexPrefix(text);
    return text.isEmpty();
}

bool SpinEdit::typable(QChar c) const {
    // Letters cannot belong to a number and are dropped as typed. Anything
    // else stays (a separator, a blank, an exponent's "e", another script's
    // digit), so that a text which does not read is refused when used,
    // never read without the character: "1,5" must not become 15.
    if (!c.isLetter()) return true;
    if (kind_ == Kind::Hex) return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'x' || c == u'X';
    return c == u'e' || c == u'E';
}

bool SpinEdit::allTypable(const QString &text) const {
    return std::all_of(text.cbegin(), text.cend(), [this](QChar c) { return typable(c); });
}

std::optional<QString> SpinEdit::shownForm(const QString &text) const {
    if (kind_ == Kind::Float) {
        if (const auto v = parseFloat(text)) return formatFloat(*v);
        if (blank(text)) return formatFloat(0.0);
        return std::nullopt;
    }
    if (const auto v = parseInteger(text)) return format(accept(*v));
    if (blank(text)) return format(accept(0));
    return std::nullopt;
}

NumberReading SpinEdit::reading() const {
    const QString text = lineEdit()->text();
    if (kind_ == Kind::Float) {
        if (blank(text)) return NumberReading::Read;
        return readFloat(text).reading;
    }
    return parseInteger(text) || blank(text) ? NumberReading::Read : NumberReading::NotANumber;
}

QString SpinEdit::format(qint64 value) const {
    if (kind_ == Kind::Hex) return QStringLiteral("0x") + QString::number(value, 16).toUpper();
    return QString::number(value);
}

QString SpinEdit::formatFloat(double value) const { return WriteDecimal(value, decimals_, UserDecimalForm()); }

void SpinEdit::display(const QString &text) {
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

qint64 SpinEdit::value() const {
    if (kind_ == Kind::Float) {
        const double f = floatValue();
        if (f >= 9.2e18) return std::numeric_limits<qint64>::max();
        if (f <= -9.2e18) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::llround(f));
    }
    return accept(parseInteger(lineEdit()->text()).value_or(0));
}

void SpinEdit::setValue(qint64 value) {
    UI_GUI_THREAD();
    if (kind_ == Kind::Float) {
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
        const double bounded = std::clamp(value, -9.2e18, 9.2e18);
        setValue(std::isfinite(value) ? static_cast<qint64>(std::llround(bounded)) : 0);
        return;
    }
    display(formatFloat(held(std::isfinite(value) ? value : 0.0)));
}

void SpinEdit::setText(const QString &text) {
    UI_GUI_THREAD();
    if (const std::optional<QString> shown = shownForm(text)) display(*shown);
    else if (allTypable(text)) display(text);  // as the user left it, for the owner to refuse
    else display(kind_ == Kind::Float ? formatFloat(0.0) : format(accept(0)));
}

void SpinEdit::interpretText() {
    UI_GUI_THREAD();
    if (const std::optional<QString> shown = shownForm(lineEdit()->text())) display(*shown);
}

QValidator::State SpinEdit::validate(QString &input, int &) const {
    // A sign may always be typed: a number below the limits then meets them
    // (or its owner's check) like any other, instead of losing its sign.
    // It is not one of the characters maxLength counts.
    const qsizetype signLength = hasSign(input) ? 1 : 0;
    const QString unsignedPart = input.mid(signLength);
    if (!allTypable(unsignedPart)) return QValidator::Invalid;
    if (kind_ == Kind::Float) {
        if (maxLength_ > 0 && unsignedPart.size() > maxLength_) return QValidator::Invalid;
        return parseFloat(input) ? QValidator::Acceptable : QValidator::Intermediate;
    }
    const QString digits = kind_ == Kind::Hex ? stripHexPrefix(unsignedPart) : unsignedPart;
    if (maxLength_ > 0 && digits.size() > maxLength_) return QValidator::Invalid;
    const auto v = parseInteger(input);
    if (!v) return QValidator::Intermediate;  // "", "-", "0x", or a text to refuse
    return (*v == accept(*v)) ? QValidator::Acceptable : QValidator::Intermediate;
}

void SpinEdit::fixup(QString &input) const {
    if (const std::optional<QString> shown = shownForm(input)) input = *shown;
}

void SpinEdit::stepBy(int steps) {
    UI_GUI_THREAD();
    if (isReadOnly()) return;
    if (kind_ == Kind::Float) {
        display(formatFloat(held(floatValue() + static_cast<double>(steps) * static_cast<double>(increment_))));
    } else {
        const qint64 current = value();
        // Saturating: stepping never wraps around the 64-bit range.
        const long double next = static_cast<long double>(current) +
                                 static_cast<long double>(steps) * static_cast<long double>(increment_);
        qint64 target;
        if (next >= static_cast<long double>(std::numeric_limits<qint64>::max())) target = std::numeric_limits<qint64>::max();
        else if (next <= static_cast<long double>(std::numeric_limits<qint64>::min())) target = std::numeric_limits<qint64>::min();
        else target = static_cast<qint64>(next);
        display(format(clamp(target)));
    }
    selectAll();
    emit valueEdited();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    if (kind_ == Kind::Float) return StepUpEnabled | StepDownEnabled;
    const qint64 v = value();
    StepEnabled enabled = StepNone;
    if (v < highest()) enabled |= StepUpEnabled;
    if (v > lowest()) enabled |= StepDownEnabled;
    return enabled;
}

QSize SpinEdit::sizeHint() const {
    ensurePolished();
    int chars = maxLength_;
    if (chars == 0) {
        if (kind_ == Kind::Float) chars = 12;
        else chars = std::max(format(lowest()).size(), format(highest()).size());
    }
    if (kind_ == Kind::Hex) chars += 2;
    chars = std::clamp(chars, 3, 22);
    const QFontMetrics fm(font());
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const int textWidth = fm.horizontalAdvance(QString(chars, u'8')) + 8;
    const QSize content(textWidth + 18, std::max(fm.height() + 4, 18));
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, content, this);
}

QSize SpinEdit::minimumSizeHint() const { return sizeHint(); }

}  // namespace ui
