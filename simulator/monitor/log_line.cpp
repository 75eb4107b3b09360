#include "monitor/log_line.h"

#include <QLocale>
#include <QRegularExpression>

#include "monitor/Unit7.h"
#include "shell/program_state.h"

namespace tessivar {

QString LogDateTimeText(const QDateTime &when) {
    const QLocale locale;
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    if (when.time() == QTime(0, 0)) return date;
    // Qt's long time format names the time zone; the log shows the clock
    // time alone.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.replace(zone, QStringLiteral(" "));
    return date + u' ' + when.time().toString(format.trimmed());
}

void AppendLogLine(int slot, const QString &text) {
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return;
    TForm7 *log = state().clientForm7[slot];
    if (!log) return;
    log->Memo1->addLine(LogDateTimeText(QDateTime::currentDateTime()) + text);
    log->Memo1->scrollLineDown();
}

}  // namespace tessivar
