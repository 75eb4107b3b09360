// The one way the program's handlers add an event line to a client's log.
#ifndef TESSIVAR_MONITOR_LOG_LINE_H
#define TESSIVAR_MONITOR_LOG_LINE_H

#include <QDateTime>
#include <QString>

namespace tessivar {

// A time of day in the system's time format (the long format without a
// zone name). Any thread may call it.
QString LogTimeText(const QTime &when);

// The local date and time as the log writes it: short date and long time,
// the date alone at exactly midnight.
QString LogDateTimeText(const QDateTime &when);

// Appends the date and time followed directly by `text` as the last line of
// slot q's log window, then scrolls it one line down. What the library's
// callbacks handed over for the slot is applied first, so the log keeps the
// order in which things happened. GUI thread only.
void AppendLogLine(int slot, const QString &text);

}  // namespace tessivar

#endif
