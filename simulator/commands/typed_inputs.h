// The number fields of the command windows as a command reads them: a text
// that does not read as the field's number, a number outside the field's
// range, or a decimal beyond the single a field of singles holds is refused
// with a message naming the field, before anything is sent; a field that
// reads is confirmed, so it shows what is sent.
#ifndef TESSIVAR_COMMANDS_TYPED_INPUTS_H
#define TESSIVAR_COMMANDS_TYPED_INPUTS_H

#include <QString>
#include <initializer_list>

#include "ui/spin_edit.h"

namespace tessivar {

// True when every field reads; otherwise the first that does not is named
// in a message to `window`, and false.
bool FieldsRead(QWidget *window, std::initializer_list<ui::SpinEdit *> fields);

// The message for a field whose text does not read; empty when it reads.
QString FieldRefusal(const ui::SpinEdit &field);

}  // namespace tessivar

#endif
