// AppendLogLine: one time-stamped line in a client's log window.
#ifndef TESSIVAR_MONITOR_LOG_LINE_H
#define TESSIVAR_MONITOR_LOG_LINE_H

#include <QDateTime>
#include <QString>

namespace tessivar {

// The date and time in the system's short date and long time format; the
// date alone at exactly midnight.
QString LogDateTimeText(const QDateTime &when);

// Appends the current date and time followed directly by `text` as a new
// last line of the slot's log memo, then scrolls it one line down. GUI
// thread; nothing happens for a slot that is not in use.
void AppendLogLine(int slot, const QString &text);

}  // namespace tessivar

#endif
