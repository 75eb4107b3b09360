// A spin edit for whole numbers beyond QSpinBox's int range (unsigned
// 32-bit addresses and bitstrings), hexadecimal values and decimals.
//
// Limits: a value outside [minimum, maximum] is brought to the nearer limit
// when the user leaves or confirms the field, steps it, or the program sets
// it. Minimum and maximum both 0 mean "no limits", as the spin edits of the
// original tool had it. An edit that keeps typed values applies the limits
// to stepping only: a typed or set number stays as it is, and reading()
// refuses it (OutOfRange) for its owner to name. A sign may be typed on
// every edit, never read without its sign. On an unsigned edit a negative
// maximum stands for its 32-bit pattern (-1 = 4294967295), the way the
// window presets give it.
//
// Decimals show in the user's form (number_text.h) and take the point or
// the locale's decimal separator. Every typed character stays, however
// many: a text that does not read as the field's number ("1,5" in a
// whole-number field, "1.500,5", "1e3", "0x10" or "1m5" in a decimal one)
// is kept as typed and refused by reading(), never read as a number without
// one of its characters.
#ifndef TESSIVAR_UI_SPIN_EDIT_H
#define TESSIVAR_UI_SPIN_EDIT_H

#include <QAbstractSpinBox>
#include <optional>

#include "ui/number_text.h"

namespace ui {

class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    enum class Kind {
        Integer,  // decimal whole number, signed or unsigned
        Hex,      // unsigned 32-bit, shown as "0x" and upper-case digits
        Float,    // decimal with a fixed number of decimals, never limited
    };

    explicit SpinEdit(QWidget *parent = nullptr);

    void setKind(Kind kind);
    Kind kind() const { return kind_; }

    void setMinValue(qint64 value);
    void setMaxValue(qint64 value);
    qint64 minValue() const { return min_; }
    qint64 maxValue() const;  // as enforced
    bool hasLimits() const;

    void setSigned(bool allowNegative);
    bool isSigned() const { return signed_; }
    // The characters the field is sized for (a sign and the "0x" of a hex
    // edit not counted); 0 = as its limits need. A longer text is still
    // taken whole and read as typed.
    void setMaxLength(int characters);
    int maxLength() const { return maxLength_; }
    void setIncrement(qint64 step);
    qint64 increment() const { return increment_; }
    // Off: the value changes only through the buttons and arrow keys.
    void setTyping(bool on);
    bool typing() const { return typing_; }
    // Decimals a value shows at least (zeros added); it shows every digit
    // it needs beyond them, never rounded to them.
    void setDecimals(int decimals);
    // On: a decimal holds what an IEEE 754 single does. A typed value reads
    // as the single nearest to it, which the edit shows once confirmed; one
    // beyond the single's range does not read (OutOfRange).
    void setSinglePrecision(bool on);
    bool singlePrecision() const { return single_; }
    // On: the limits hold for the buttons and arrow keys only; a number typed
    // or set is kept as it is, and one outside them reads as OutOfRange.
    void setKeepTypedValues(bool on);
    bool keepsTypedValues() const { return keepTyped_; }

    // The value of the text shown, brought within the limits unless typed
    // values are kept (text not confirmed yet included). 0 for a text that
    // is not a number: check reading() before using it.
    qint64 value() const;
    void setValue(qint64 value);
    double floatValue() const;
    void setFloatValue(double value);
    // How the text shown reads: Read for a number of the edit's kind within
    // [lowest(), highest()] (an empty text or a lone sign is NotANumber);
    // OutOfRange for one outside them, or a decimal beyond a single the
    // edit holds; else NotANumber or Ambiguous.
    NumberReading reading() const;
    // The range a whole number of the edit must lie in: its limits, or what
    // its kind holds.
    qint64 lowest() const;
    qint64 highest() const;
    // A whole number in the edit's own form ("0x1F" for a hex edit).
    QString format(qint64 value) const;
    // A text as the user would type it: read as a number, brought within
    // the limits (unless typed values are kept) and shown in the edit's own
    // form. A text that does not read stays as it is (reading() refuses it).
    void setText(const QString &text);

    // Reads what the user typed, applies the limits and shows the result;
    // a text that does not read stays as it is.
    void interpretText();

    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user changed the value (a step, or a confirmed text).
    void valueEdited();

protected:
    StepEnabled stepEnabled() const override;

private:
    // A whole number as typed: NotANumber, OutOfRange beyond what 64 bits
    // hold (the value then the largest of its sign), or Read.
    struct Whole {
        NumberReading reading = NumberReading::NotANumber;
        qint64 value = 0;
    };
    Whole parseInteger(const QString &text) const;
    bool inRange(qint64 value) const;
    TypedDecimal readFloat(const QString &text) const;
    // The value as the edit holds it: the nearest single when it holds
    // singles (a value beyond them is left for readFloat to refuse).
    double held(double value) const;
    std::optional<double> parseFloat(const QString &text) const;
    // Empty, or a sign (and a hex edit's "0x") alone: counts as 0.
    bool blank(const QString &text) const;
    // The text in the edit's own form; none when it does not read.
    std::optional<QString> shownForm(const QString &text) const;
    qint64 clamp(qint64 value) const;
    // What a typed or set number becomes: clamped, or only kept within the
    // kind's own range when typed values are kept.
    qint64 accept(qint64 value) const;
    QString formatFloat(double value) const;
    void display(const QString &text);

    Kind kind_ = Kind::Integer;
    qint64 min_ = 0;
    qint64 max_ = 0;
    bool signed_ = true;
    int maxLength_ = 0;
    qint64 increment_ = 1;
    bool typing_ = true;
    int decimals_ = 3;
    bool single_ = false;
    bool keepTyped_ = false;
    bool isModified_ = false;  // typed since the last confirmation
};

}  // namespace ui

#endif
