/*
 * Formats log timestamps with the default locale, and appends timestamped lines to a client's log
 * window after flushing that client's queued callback events.
 */
#include "monitor/log_line.h"

#include <QLocale>

#include "monitor/Unit7.h"
#include "shell/client_queue.h"
#include "shell/program_state.h"

namespace tessivar {

QString LogTimeText(const QTime &when) {
    const QLocale locale;
    // The long time format without a zone name.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Drops the zone token together with its neighbouring blank, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    format.remove(QLatin1String(" t")).remove(QLatin1String("t "));
    return locale.toString(when, format);
}

QString LogDateTimeText(const QDateTime &when) {
    const QString date = QLocale().toString(when.date(), QLocale::ShortFormat);
    // Only exact midnight, down to the millisecond, leaves out the time; 00:00:00.001 still shows
    // it.
    if (when.time() == QTime(0, 0)) return date;
    return date + u' ' + LogTimeText(when.time());
}

void AppendLogLine(int slot, const QString &text) {
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return;
    TForm7 *log = state().clientForm7[slot];
    if (!log) return;
    // Lines the library's callbacks handed over before come first.
    DrainClientEvents(slot);
    log->Memo1->addLine(LogDateTimeText(QDateTime::currentDateTime()) + text);
    log->Memo1->scrollLineDown();
}

}  // namespace tessivar
