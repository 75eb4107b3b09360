#include "ui/memo.h"

#include <QScrollBar>
#include <QTextBlock>

#include "ui/gui_thread.h"

namespace ui {
namespace {

QString asLines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace

Memo::Memo(QWidget *parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void Memo::addLine(const QString &text) {
    UI_GUI_THREAD();
    appendPlainText(asLines(text));
    hasLines_ = true;
}

void Memo::addLines(const QStringList &lines) {
    UI_GUI_THREAD();
    if (lines.isEmpty()) return;
    appendPlainText(asLines(lines.join(u'\n')));
    hasLines_ = true;
}

void Memo::clearLines() {
    UI_GUI_THREAD();
    clear();
    hasLines_ = false;
}

void Memo::setLines(const QStringList &lines) {
    UI_GUI_THREAD();
    clear();
    hasLines_ = false;
    addLines(lines);
}

QStringList Memo::lines() const {
    if (!hasLines_) return {};
    return toPlainText().split(u'\n');
}

int Memo::lineCount() const { return hasLines_ ? document()->blockCount() : 0; }

void Memo::scrollLineDown() {
    UI_GUI_THREAD();
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

}  // namespace ui
