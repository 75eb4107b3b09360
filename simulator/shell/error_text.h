// Texts of the library's error codes and values, and the message of a
// failed library call. Both lookups keep no state and touch no window, so
// any thread may call them (command workers and library callbacks do).
#ifndef TESSIVAR_SHELL_ERROR_TEXT_H
#define TESSIVAR_SHELL_ERROR_TEXT_H

#include <QString>

class QWidget;

#include "kalvor/kalvor_types.h"
#include "shell/texts.h"

namespace tessivar {

QString ErrorCodeText(i16 code);
QString ErrorValueText(i16 value);

// A positive value is the system's error number, for which the library's
// table has only "Invalid, os related errorvalue": the system's own text
// in brackets (" (Too many open files)"), so the user is told the cause;
// empty for the library's own values.
QString SystemErrorText(i16 value);

// "Error <call>() failed \n errorcode : <code><sep><code text>
//  \n error value : <value><sep><value text><system text>", shown in the plain message
// dialog by the caller.
QString FailureReport(const txt::FailureFormat &format, i16 code, i16 value);
// Shows the report in the plain message dialog (GUI thread).
void ShowFailureReport(QWidget *owner, const txt::FailureFormat &format, i16 code, i16 value);

}  // namespace tessivar

#endif
