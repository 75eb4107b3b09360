// Decimals as the user writes and reads them in the fields and windows.
//
// A decimal is written with the decimal separator of the user's locale
// (QLocale's default), ASCII digits and no thousands separators, so the
// same value always shows the same way and a German reader never takes the
// point of "1.500" for a thousands separator. A typed decimal takes the
// point or the locale's separator, one of them at most; anything else
// (thousands separators, exponents, blanks inside, other scripts' digits)
// is not read, and a point that may be the locale's thousands separator
// ("1.500" where the point groups thousands) is ambiguous. Both are refused
// rather than read as a value ten or a thousand times off.
//
// Whole numbers, the project file and the program's own texts keep the
// C form (QString::number), whatever the locale.
#ifndef TESSIVAR_UI_NUMBER_TEXT_H
#define TESSIVAR_UI_NUMBER_TEXT_H

#include <QChar>
#include <QLocale>
#include <QString>
#include <optional>

namespace ui {

// The separators of one locale that a decimal can meet.
struct DecimalForm {
    QChar decimal = u'.';
    QChar group = u',';  // null when the locale's is not one character
    static DecimalForm of(const QLocale &locale);
};
// Of the default locale (the user's, or what a test set).
DecimalForm UserDecimalForm();

enum class NumberReading {
    Read,
    NotANumber,  // no digits, or characters besides a sign, digits and one separator
    Ambiguous,   // the point may be the locale's thousands separator
    OutOfRange,  // a number beyond what the field holds
};

struct TypedDecimal {
    NumberReading reading = NumberReading::NotANumber;
    double value = 0.0;  // when read
};

// Reads a typed decimal: blanks around it, a sign ("-", "+" or the minus
// sign U+2212), digits and at most one decimal separator. A value too large
// for a double is OutOfRange, one too small reads as 0. `asSingle`: the
// value is the 32-bit float
// nearest to the text (0 for one too small for any), and a text beyond the
// largest float is OutOfRange.
TypedDecimal ReadTypedDecimal(const QString &text, const DecimalForm &form, bool asSingle = false);

// The value with `decimals` decimals in the given form ("-1,500"); "inf",
// "-inf", "nan" and "-nan" as C writes them, and the sign of a negative
// zero kept ("-0,000").
QString WriteDecimal(double value, int decimals, const DecimalForm &form);

// The fewest digits that read back as the same value (as the same 32-bit
// float when `asSingle`), without an exponent, then zeros up to
// `minDecimals` decimals: nothing is rounded away ("0,0001", "1,2345",
// "1,500" with three decimals at least).
QString WriteShortest(double value, bool asSingle, int minDecimals, const DecimalForm &form);

}  // namespace ui

#endif
