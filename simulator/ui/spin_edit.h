// A spin edit for whole numbers beyond QSpinBox's int range (unsigned
// 32-bit addresses and bitstrings), hexadecimal values and decimals.
//
// Limits: a value outside [minimum, maximum] is brought to the nearer limit
// when the user leaves or confirms the field, steps it, or the program sets
// it. Minimum and maximum both 0 mean "no limits", as the spin edits of the
// original tool had it. An edit that keeps typed values applies the limits
// to stepping only: a typed or set number stays as it is, for its owner's
// checks to judge. A sign may be typed on every edit: on an unsigned one a
// typed negative number is brought to the minimum like any other number
// below it (or kept for the owner's checks), never read without its sign.
// On an unsigned edit a negative maximum stands for its 32-bit pattern
// (-1 = 4294967295), the way the window presets give it.
//
// Decimals show in the user's form (number_text.h) and take the point or
// the locale's decimal separator. A typed letter that cannot belong to a
// number is dropped; any other character stays, so a text that does not
// read as a number ("1,5" in a whole-number field, "1.500,5", "1e3") is
// kept as typed and refused by the owner (reading()), never read as a
// number without the character.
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
    // Characters the user may type (a sign and the "0x" of a hex edit not
    // counted); 0 = any.
    void setMaxLength(int characters);
    int maxLength() const { return maxLength_; }
    void setIncrement(qint64 step);
    qint64 increment() const { return increment_; }
    // Off: the value changes only through the buttons and arrow keys.
    void setTyping(bool on);
    bool typing() const { return typing_; }
    void setDecimals(int decimals);
    // On: a decimal holds what an IEEE 754 single does. A value is rounded
    // to the nearest single when confirmed, so the edit shows what a single
    // carries; one beyond the single's range does not read (OutOfRange).
    void setSinglePrecision(bool on);
    bool singlePrecision() const { return single_; }
    // On: the limits hold for the buttons and arrow keys only; a number typed
    // or set as text is kept (within what the kind can hold).
    void setKeepTypedValues(bool on);
    bool keepsTypedValues() const { return keepTyped_; }

    // The value of the text shown, brought within the limits unless typed
    // values are kept (text not confirmed yet included). 0 for a text that
    // is not a number: check reading() before using it.
    qint64 value() const;
    void setValue(qint64 value);
    double floatValue() const;
    void setFloatValue(double value);
    // How the text shown reads: Read for a number of the edit's kind, and
    // for an empty text or a lone sign, which count as 0.
    NumberReading reading() const;
    // A text as the user would type it: read as a number, brought within
    // the limits and shown in the edit's own form. A text the user could
    // have typed that does not read stays as it is (reading() refuses it);
    // any other counts as 0.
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
    std::optional<qint64> parseInteger(const QString &text) const;
    TypedDecimal readFloat(const QString &text) const;
    // The value as the edit holds it: the nearest single when it holds
    // singles (a value beyond them is left for readFloat to refuse).
    double held(double value) const;
    std::optional<double> parseFloat(const QString &text) const;
    // Empty, or a sign (and a hex edit's "0x") alone: counts as 0.
    bool blank(const QString &text) const;
    // A character typing keeps (see above).
    bool typable(QChar c) const;
    bool allTypable(const QString &text) const;
    // The text in the edit's own form; none when it does not read.
    std::optional<QString> shownForm(const QString &text) const;
    qint64 clamp(qint64 value) const;
    // What a typed or set number becomes: clamped, or only kept within the
    // kind's own range when typed values are kept.
    qint64 accept(qint64 value) const;
    qint64 lowest() const;
    qint64 highest() const;
    QString format(qint64 value) const;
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
