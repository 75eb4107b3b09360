#include "monitor/log_line.h"

#include <QLocale>

#include "monitor/Unit7.h"
#include "shell/client_queue.h"
#include "shell/program_state.h"

namespace tessivar {

QString LogDateTimeText(const QDateTime &when) {
    const QLocale locale;
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    if (when.time() == QTime(0, 0)) return date;
    // The time without a zone name, as the original's long time format.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1String(" t")).remove(QLatin1String("t "));
    return date + u' ' + locale.toString(when.time(), format);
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
