// Text to number as the original class library converted it: a text that
// is not a whole number within 32 bits throws ConvertError, whose message
// the handler guard shows ("'abc' is not a valid integer value"); the rest
// of the handler does not run.
#ifndef TESSIVAR_UI_CONVERT_H
#define TESSIVAR_UI_CONVERT_H

#include <QString>
#include <stdexcept>

namespace ui {

class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const QString &text);
};

// Leading blanks and a sign are allowed; nothing after the digits.
int StrToInt(const QString &text);

}  // namespace ui

#endif
