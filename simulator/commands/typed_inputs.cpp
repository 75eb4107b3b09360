/*
 * Turns the reading state of a number field into the message that refuses it, and checks a
 * window's fields before a command sends them. FieldRefusal returns an empty string for a field
 * that reads, otherwise a message built from the field's caption and text, whose form depends on
 * the field kind and on why the reading failed. FieldsRead walks the fields in order, confirms
 * each one that reads with interpretText, and stops at the first refused one, showing its message
 * to the window.
 */
#include "commands/typed_inputs.h"

#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

// The caption the window's input row gives the field, without its colon.
QString captionOf(const ui::SpinEdit &field) {
    // Trailing colons are stripped one at a time together with the spaces around them, so "Count :
    // :" gives "Count"; an empty caption falls back to the object name.
    QString caption = field.accessibleName().trimmed();
    while (caption.endsWith(u':')) caption = caption.chopped(1).trimmed();
    return caption.isEmpty() ? field.objectName() : caption;
}

QString quoted(QChar c) { return QStringLiteral("\"%1\"").arg(c); }

}  // namespace

QString FieldRefusal(const ui::SpinEdit &field) {
    const ui::NumberReading reading = field.reading();
    if (reading == ui::NumberReading::Read) return QString();
    const QString text = field.text();
    const QString caption = captionOf(field);
    // A whole or hex field out of range names the field's own lowest and highest values; a float
    // field out of range falls through to the float message below instead.
    if (reading == ui::NumberReading::OutOfRange && field.kind() != ui::SpinEdit::Kind::Float)
        return latin(txt::kFieldOutOfRange).arg(caption, text, field.format(field.lowest()), field.format(field.highest()));
    switch (field.kind()) {
    case ui::SpinEdit::Kind::Integer: return latin(txt::kFieldNotWhole).arg(caption, text);
    case ui::SpinEdit::Kind::Hex: return latin(txt::kFieldNotHex).arg(caption, text);
    case ui::SpinEdit::Kind::Float: break;
    }
    const ui::DecimalForm form = ui::UserDecimalForm();
    if (reading == ui::NumberReading::OutOfRange) {
        const QString largest = ui::WriteDecimal(3.4, 1, form) + QStringLiteral(" × 10^38");
        return latin(txt::kFieldBeyondFloat).arg(caption, text, largest);
    }
    // An ambiguous text is offered both ways: with each dot read as the user's decimal separator,
    // and with the dots removed as a whole number.
    if (reading == ui::NumberReading::Ambiguous) {
        QString whole = text.trimmed();
        whole.remove(u'.');
        QString fraction = text.trimmed();
        fraction.replace(u'.', form.decimal);
        return latin(txt::kFieldAmbiguous).arg(caption, text, fraction, whole);
    }
    QString separators = quoted(u'.');
    if (form.decimal != u'.') separators += QStringLiteral(" or ") + quoted(form.decimal);
    return latin(txt::kFieldNotDecimal).arg(caption, text, separators);
}

bool FieldsRead(QWidget *window, std::initializer_list<ui::SpinEdit *> fields) {
    for (ui::SpinEdit *field : fields) {
        if (!field) continue;
        // Judged as shown, before confirming it could bring it to a limit.
        const QString refusal = FieldRefusal(*field);
        if (refusal.isEmpty()) {
            field->interpretText();
            continue;
        }
        ui::desktop().showMessage(window, refusal);
        return false;
    }
    return true;
}

}  // namespace tessivar
