// The lines the four callbacks write: the log lines of an update, a
// directory listing and a connection change, the traffic line of a frame or
// error, and the directory memo's lines. They read only the records they
// are given (checking sizes, lengths and pointers first) and the library's
// fixed error tables, so any thread may build them; the callbacks build
// them before they return, on the library's thread.
#ifndef TESSIVAR_SHELL_CALLBACK_LINES_H
#define TESSIVAR_SHELL_CALLBACK_LINES_H

#include <QString>
#include <QStringList>

#include "kalvor/kalvor.h"

namespace tessivar {

// The current local date and time as the log writes it (short date, long
// time). Cheap to call often: it is worked out once per second per thread.
QString CallbackTimePrefix();

// The bytes of a value as the update callback copies them: at most eight,
// and never more than the record says it holds.
struct ValueBytes {
    u8 bytes[8]{};
    u32 size = 0;
};
ValueBytes CopyValueBytes(const PointValue &value);

// The update's lines in order: the prefixed heading, the description of
// address and value (PrintDataUpdate), and the cause and kind of parameter.
// A null record gives its "is NULL" line instead of its description; a null
// UpdateInfo gives no cause line. `bytes` are the value's copied bytes.
QStringList UpdateLogLines(const QString &timePrefix, const PointAddress *address, const PointValue *value,
                           const ValueBytes &bytes, const UpdateInfo *info);

// The description of one update (PrintDataUpdate).
QStringList PrintDataUpdate(const PointAddress *address, const PointValue *value, const ValueBytes &bytes);

// One traffic line: the prefix, then the sent frame, the received frame and
// the error text, as the record's kind bits say.
QString TrafficLine(const QString &timePrefix, const DebugRecord &record);

// The directory listing's log lines, and its lines for the directory memo.
QStringList DirectoryLogLines(const PointAddress *address, const DirectoryListing *listing);
QStringList DirectoryMemoLines(const DirectoryListing *listing);

// The connection change's log lines.
QStringList StatusLogLines(const QString &timePrefix, const ConnectionStatus *status, bool connected);

// Text fields of the library's records, read up to their size when they
// lack their terminating NUL.
QString RecordText(const char *field, size_t size);
template <size_t N>
QString RecordText(const char (&field)[N]) {
    return RecordText(field, N);
}

}  // namespace tessivar

#endif
