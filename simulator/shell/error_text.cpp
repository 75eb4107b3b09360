/*
 * Turns library error numbers into text. Each lookup fills a request record with the number, lets
 * the library function set a description pointer in it, and reads that pointer as UTF-8.
 * FailureReport joins fixed prefixes, the call's name from the format, both numbers, their texts
 * and the system text into one string, which ShowFailureReport hands to the desktop message
 * service.
 */
#include "shell/error_text.h"

#include <system_error>

#include "kalvor/kalvor_errors.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString describe(void (*lookup)(ErrorTextRequest *), i16 number) {
    ErrorTextRequest request{};
    request.i16ErrorNumber = number;
    lookup(&request);
    // A null description, meaning no text for that number, gives an empty string.
    return request.pcErrorDescription ? QString::fromUtf8(request.pcErrorDescription) : QString();
}

}  // namespace

QString ErrorCodeText(i16 code) { return describe(&KalvorErrorCodeString, code); }

QString ErrorValueText(i16 value) { return describe(&KalvorErrorValueString, value); }

QString FailureReport(const txt::FailureFormat &format, i16 code, i16 value) {
    return QString::fromLatin1(txt::kFailurePrefix) + QString::fromLatin1(format.call) +
           QString::fromLatin1(txt::kFailureCode) + QString::number(code) +
           QString::fromLatin1(format.codeSeparator) + ErrorCodeText(code) +
           QString::fromLatin1(txt::kFailureValue) + QString::number(value) +
           QString::fromLatin1(format.valueSeparator) + ErrorValueText(value) + SystemErrorText(value);
}

QString SystemErrorText(i16 value) {
    if (value <= 0) return QString();
    return QStringLiteral(" (") + QString::fromStdString(std::generic_category().message(value)) + QLatin1Char(')');
}

}  // namespace tessivar

namespace tessivar {

void ShowFailureReport(QWidget *owner, const txt::FailureFormat &format, i16 code, i16 value) {
    ui::desktop().showMessage(owner, FailureReport(format, code, value));
}

}  // namespace tessivar
