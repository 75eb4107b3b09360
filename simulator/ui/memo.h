// A read-only text pane of lines. A line added with "\r\n" or "\n" inside
// becomes several lines, as the original text control showed it. Change the
// text only through these calls.
#ifndef TESSIVAR_UI_MEMO_H
#define TESSIVAR_UI_MEMO_H

#include <QPlainTextEdit>

namespace ui {

class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Memo(QWidget *parent = nullptr);

    void addLine(const QString &text);
    // Many lines in one step (one layout pass instead of one per line).
    void addLines(const QStringList &lines);
    void clearLines();
    void setLines(const QStringList &lines);
    QStringList lines() const;
    int lineCount() const;
    // The memo's request to scroll one line down.
    void scrollLineDown();

private:
    bool hasLines_ = false;  // an empty document may still hold one empty line
};

}  // namespace ui

#endif
