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
#ifndef TESSIVAR_UI_SPIN_EDIT_H
#define TESSIVAR_UI_SPIN_EDIT_H

#include <QAbstractSpinBox>
#include <optional>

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
    // On: the limits hold for the buttons and arrow keys only; a number typed
    // or set as text is kept (within what the kind can hold).
    void setKeepTypedValues(bool on);
    bool keepsTypedValues() const { return keepTyped_; }

    // The value of the text shown, brought within the limits unless typed
    // values are kept (text not confirmed yet included). 0 for a text that
    // is not a number.
    qint64 value() const;
    void setValue(qint64 value);
    double floatValue() const;
    void setFloatValue(double value);
    // The program's text: read as a number, brought within the limits and
    // shown in the edit's own form; a text that is not a number counts as 0.
    void setText(const QString &text);

    // Reads what the user typed, applies the limits and shows the result.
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
    std::optional<double> parseFloat(const QString &text) const;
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
    bool keepTyped_ = false;
    bool isModified_ = false;  // typed since the last confirmation
};

}  // namespace ui

#endif
