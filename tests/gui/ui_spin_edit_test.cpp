// The spin edit: limits brought to the nearer bound on confirm, step and
// program writes; unsigned 32-bit, hexadecimal and decimal kinds; every
// typed character kept and the text judged as a whole; decimals in the
// user's locale, shown with every digit they need.
#include <string>
#include <QLineEdit>
#include <QSignalSpy>

#include "support/gui_test.h"
#include "ui/spin_edit.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;
using Kind = ui::SpinEdit::Kind;

struct Limits {
    Kind kind;
    bool isSigned;
    qint64 min, max;
    int maxLength;
};

void apply(ui::SpinEdit &s, const Limits &setup) {
    s.setKind(setup.kind);
    s.setSigned(setup.isSigned);
    s.setMinValue(setup.min);
    s.setMaxValue(setup.max);
    s.setMaxLength(setup.maxLength);
}

constexpr Limits kStation{Kind::Integer, false, 1, 65534, 5};
constexpr Limits kIoa32{Kind::Integer, false, 0, -1, 8};  // "maximum -1 (all 32 bits set)"
constexpr Limits kSigned16{Kind::Integer, true, -32768, 32767, 0};
constexpr Limits kUnlimited{Kind::Integer, true, 0, 0, 0};
constexpr Limits kHex{Kind::Hex, false, 0, 0xFFFFFFFFLL, 8};
constexpr Limits kFloat{Kind::Float, true, 0, 0, 20};
constexpr Limits kUnsignedFloat{Kind::Float, false, 0, 0, 20};
// A 1 and 400 zeros: digits only, beyond any double.
const std::string kBeyondDoubleText = "1" + std::string(400, '0');
const char *const kBeyondDouble = kBeyondDoubleText.c_str();

class SpinEditTest : public GuiTest {};

TEST_F(SpinEditTest, TypedTextIsBroughtWithinTheLimitsWhenConfirmed) {
    struct Case {
        const char *what;
        Limits setup;
        const char *typed;
        const char *shown;
        qint64 value;
    };
    const Case cases[] = {
        {"station address typed as 0 becomes 1", kStation, "0", "1", 1},
        {"station address above 65534 becomes 65534", kStation, "65535", "65534", 65534},
        {"a sign typed on an unsigned edit meets its minimum", kStation, "-5", "1", 1},
        {"unsigned 32-bit typed negative", kIoa32, "-1", "0", 0},
        {"hex typed negative", kHex, "-5", "0x0", 0},
        {"hex typed negative with its prefix", kHex, "-0xff", "0x0", 0},
        {"unsigned float typed negative", kUnsignedFloat, "-2.5", "0.000", 0},
        {"within the limits", kStation, "300", "300", 300},
        // Nothing typed stays nothing: no 0 the user never wrote.
        {"empty text", kStation, "", "", 1},
        {"unsigned 32-bit beyond int", kIoa32, "99999999", "99999999", 99999999},
        {"signed minimum", kSigned16, "-32768", "-32768", -32768},
        {"signed below its minimum", kSigned16, "-40000", "-32768", -32768},
        {"a lone minus", kSigned16, "-", "-", 0},
        {"no limits", kUnlimited, "-123456789012", "-123456789012", -123456789012},
        {"hex digits", kHex, "ff", "0xFF", 255},
        {"hex with its prefix, all bits", kHex, "0xffffffff", "0xFFFFFFFF", 0xFFFFFFFFLL},
        {"float", kFloat, "-12.5", "-12.500", -13},
        // Shown with every digit the value needs, none rounded away.
        {"float, more decimals", kFloat, "3.14159", "3.14159", 3},
        {"float below a thousandth", kFloat, "0.0001", "0.0001", 0},
    };
    ui::SpinEdit s;
    s.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        apply(s, c.setup);
        QLineEdit *edit = s.findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        QTest::keyClick(&s, Qt::Key_Return);
        EXPECT_EQ(s.text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(s.value(), c.value);
    }
}

// Every typed character stays, past the field's length too, and the text
// is judged whole: a character dropped, or a text cut at the length, would
// leave another number that reads ("0x10" as 10, "1m5" as 15, 40 digits as
// their first 20).
TEST_F(SpinEditTest, TypingKeepsEveryCharacterAndTheTextIsJudgedWhole) {
    using ui::NumberReading;
    struct Case {
        const char *what;
        Limits setup;
        const char *typed;
        NumberReading reading;
    };
    const Case cases[] = {
        {"a sign on an unsigned edit", kStation, "-1234567", NumberReading::OutOfRange},
        {"a letter in a whole number", kStation, "1a2", NumberReading::NotANumber},
        {"a hex prefix in a whole number", kStation, "0x10", NumberReading::NotANumber},
        {"a letter and a blank after the digits", kStation, "2 m", NumberReading::NotANumber},
        {"past its characters and its maximum", kStation, "1234567", NumberReading::OutOfRange},
        {"past its characters by leading zeros only", kStation, "0000012", NumberReading::Read},
        {"beyond 64 bits", kStation, "99999999999999999999", NumberReading::OutOfRange},
        {"a letter beyond F in hex", kHex, "0x1G23456789", NumberReading::NotANumber},
        {"hex past eight digits", kHex, "0x123456789", NumberReading::OutOfRange},
        {"hex past eight digits by leading zeros only", kHex, "0x0000000000000000001F", NumberReading::Read},
        // A second separator stays, for the text to be refused; dropped,
        // it would make 1.23 of it.
        {"float characters", kFloat, "1.2.3x", NumberReading::NotANumber},
        {"a hex prefix in a decimal", kFloat, "0x10", NumberReading::NotANumber},
        {"a letter inside a decimal", kFloat, "1m5", NumberReading::NotANumber},
        {"a decimal past its 20 characters", kFloat, "340282350000000000000000000000000000000", NumberReading::Read},
    };
    ui::SpinEdit s;
    s.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        apply(s, c.setup);
        QLineEdit *edit = s.findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(s.reading(), c.reading);
    }
}

// What is shown after Enter is what the edit's value is: a decimal in the
// locale's form, whichever separator was typed; a text that does not read
// stays as typed (and reads as 0, for its owner to refuse), never as a
// number made without one of its characters.
TEST_F(SpinEditTest, SeparatorsOfTheUsersLocale) {
    struct Case {
        const char *what;
        const QLocale &locale;
        Limits setup;
        const char *typed;
        const char *shown;
        double value;
    };
    const QLocale c = QLocale::c();
    const Case cases[] = {
        {"German comma", guitest::kGerman, kFloat, "1,5", "1,500", 1.5},
        {"German comma, below one", guitest::kGerman, kFloat, "0,75", "0,750", 0.75},
        {"German negative", guitest::kGerman, kFloat, "-2,25", "-2,250", -2.25},
        {"a point in German", guitest::kGerman, kFloat, "1.5", "1,500", 1.5},
        {"a point and four digits in German", guitest::kGerman, kFloat, "1.2346", "1,2346", 1.2346},
        {"a point after 0 in German", guitest::kGerman, kFloat, "0.500", "0,500", 0.5},
        {"a point after four digits in German", guitest::kGerman, kFloat, "1234.567", "1234,567", 1234.567},
        {"a point that may group thousands in German", guitest::kGerman, kFloat, "1.500", "1.500", 0},
        {"grouped thousands in German", guitest::kGerman, kFloat, "1.500,5", "1.500,5", 0},
        {"two commas", guitest::kGerman, kFloat, "1,2,3", "1,2,3", 0},
        {"an exponent", guitest::kGerman, kFloat, "1e3", "1e3", 0},
        {"a blank inside", guitest::kGerman, kFloat, "1 500", "1 500", 0},
        {"a comma in C", c, kFloat, "1,5", "1,5", 0},
        {"a point in C", c, kFloat, "1.5", "1.500", 1.5},
        {"a point and three digits in Japanese", guitest::kJapanese, kFloat, "1.500", "1.500", 1.5},
        {"a comma in Japanese", guitest::kJapanese, kFloat, "1,500", "1,500", 0},
        // Read as 0, brought to the minimum 1.
        {"a comma in a whole number", guitest::kGerman, kStation, "1,5", "1,5", 1},
        {"a point in a whole number", guitest::kGerman, kStation, "1.000", "1.000", 1},
        {"a point in a hex number", c, kHex, "FF.FF", "FF.FF", 0},
    };
    ui::SpinEdit s;
    s.show();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        guitest::LocaleScope locale(k.locale);
        apply(s, k.setup);
        QLineEdit *edit = s.findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(k.typed));
        QTest::keyClick(&s, Qt::Key_Return);
        EXPECT_EQ(s.text(), QString::fromLatin1(k.shown));
        EXPECT_DOUBLE_EQ(s.floatValue(), k.value);
    }
    // A field of the user's form after a step and when the program sets it.
    guitest::LocaleScope german(guitest::kGerman);
    apply(s, kFloat);
    s.setFloatValue(-0.5);
    EXPECT_EQ(s.text(), "-0,500");
    s.stepBy(2);
    EXPECT_EQ(s.text(), "1,500");
    saveShot(&s, QStringLiteral("german_decimal"));
}

TEST_F(SpinEditTest, ProgramWritesAndStepsStayWithinTheLimits) {
    struct Case {
        const char *what;
        Limits setup;
        const char *written;  // setText
        int steps;            // then stepBy
        const char *shown;
    };
    const Case cases[] = {
        {"program text above the maximum", kStation, "70000", 0, "65534"},
        // Kept for the owner to refuse, as typed text is.
        {"program text that is no number", kStation, "abc", 0, "abc"},
        {"step past the maximum", kStation, "65533", 5, "65534"},
        {"step past the minimum", kStation, "2", -5, "1"},
        {"unsigned 32-bit maximum", kIoa32, "4294967295", 1, "4294967295"},
        {"unsigned 32-bit above", kIoa32, "4294967296", 0, "4294967295"},
        {"hex steps", kHex, "0xFFFFFFFE", 3, "0xFFFFFFFF"},
        {"float steps by one", kFloat, "1.5", -2, "-0.500"},
        {"no limits", kUnlimited, "9223372036854775807", 1, "9223372036854775807"},
    };
    ui::SpinEdit s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        apply(s, c.setup);
        s.setText(QString::fromLatin1(c.written));
        s.stepBy(c.steps);
        EXPECT_EQ(s.text(), QString::fromLatin1(c.shown));
    }
    // setValue clamps as well; limits set later pull the value in.
    apply(s, kStation);
    s.setValue(0);
    EXPECT_EQ(s.value(), 1);
    s.setValue(500);
    s.setMaxValue(100);
    EXPECT_EQ(s.text(), "100");
}

// An edit that keeps typed values (the grids' editors, the command
// windows' fields) leaves a typed or written number as it is, and reads it
// as out of range for its owner to refuse; only the steps are limited.
TEST_F(SpinEditTest, KeepingTypedValuesLimitsTheStepsOnly) {
    using ui::NumberReading;
    struct Case {
        const char *what;
        Limits setup;
        const char *typed;
        int steps;  // after the confirmation
        const char *shown;
        NumberReading reading;
    };
    const Case cases[] = {
        {"above the maximum", kStation, "65535", 0, "65535", NumberReading::OutOfRange},
        {"below the minimum", kStation, "0", 0, "0", NumberReading::OutOfRange},
        {"empty text", kStation, "", 0, "", NumberReading::NotANumber},
        {"a step from nothing starts at 0", kSigned16, "", 1, "1", NumberReading::Read},
        // Nothing to step from: the text stays for the owner to refuse,
        // rather than turning into a number near 0.
        {"a step on letters leaves them", kSigned16, "1m5", 1, "1m5", NumberReading::NotANumber},
        {"a step on a decimal in a whole field leaves it", kSigned16, "1,5", -1, "1,5", NumberReading::NotANumber},
        {"a step on a float beyond a double leaves it", kFloat, kBeyondDouble, 1, kBeyondDouble,
         NumberReading::OutOfRange},
        {"within the limits", kStation, "+00042", 0, "42", NumberReading::Read},
        {"a step from above comes back to the maximum", kStation, "99999", -1, "65534", NumberReading::Read},
        {"a step up from above stays", kStation, "99999", 1, "99999", NumberReading::OutOfRange},
        {"a step from below comes up to the minimum", kStation, "0", 1, "1", NumberReading::Read},
        {"signed below its minimum", kSigned16, "-40000", 0, "-40000", NumberReading::OutOfRange},
        {"a sign typed on an unsigned edit", kStation, "-5", 0, "-5", NumberReading::OutOfRange},
        {"a step from a typed negative comes up to the minimum", kStation, "-5", 1, "1", NumberReading::Read},
        {"beyond 64 bits", kIoa32, "99999999999999999999", 0, "99999999999999999999", NumberReading::OutOfRange},
        {"hex typed negative", kHex, "-0x5", 0, "-0x5", NumberReading::OutOfRange},
        {"hex beyond 32 bits", kHex, "0x100000000", 0, "0x100000000", NumberReading::OutOfRange},
    };
    ui::SpinEdit s;
    s.setKeepTypedValues(true);
    s.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        apply(s, c.setup);
        QLineEdit *edit = s.findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        QTest::keyClick(&s, Qt::Key_Return);
        for (int i = 0; i < std::abs(c.steps); ++i) QTest::keyClick(&s, c.steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(s.text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(s.reading(), c.reading);
    }
    // Written by the program: kept too.
    apply(s, kStation);
    s.setText(QStringLiteral("70000"));
    EXPECT_EQ(s.text(), "70000");
    EXPECT_EQ(s.value(), 70000);
}

TEST_F(SpinEditTest, WithoutTypingOnlyTheButtonsChangeIt) {
    ui::SpinEdit s;
    s.setMinValue(5000);
    s.setMaxValue(500000);
    s.setIncrement(1000);
    s.setTyping(false);
    s.setText(QStringLiteral("10000"));
    QSignalSpy edited(&s, &ui::SpinEdit::valueEdited);
    s.show();
    QLineEdit *edit = s.findChild<QLineEdit *>();
    QTest::keyClicks(edit, QStringLiteral("7"));
    EXPECT_EQ(s.text(), "10000");
    QTest::keyClick(&s, Qt::Key_Up);
    QTest::keyClick(&s, Qt::Key_Up);
    EXPECT_EQ(s.text(), "12000");
    EXPECT_EQ(edited.count(), 2);
    // Read-only: not even the buttons.
    s.setReadOnly(true);
    QTest::keyClick(&s, Qt::Key_Up);
    EXPECT_EQ(s.text(), "12000");
    s.setReadOnly(false);
    saveShot(&s, QStringLiteral("buttons_only"));
}

}  // namespace
