// A read-only pane of text lines. A text added with "\r\n", "\r" or "\n"
// inside becomes several lines, as the original text control showed it.
// Change the text only through these calls.
//
// The pane keeps its newest lines up to a limit (a number of lines and of
// characters, whichever is reached first), so a window left running for
// hours at full rate keeps its memory bounded. Lines dropped from the top
// are counted; while there are any, the pane shows a notice line above the
// lines saying how many. The notice is part of what the pane shows
// (shownLines) but not of its lines.
//
// Lines live in a compact store of their own (line_store.h) and only the
// rows in view are drawn, so adding a line costs the same however many the
// pane holds (a text document took 15 to 25 microseconds per line), and a
// full pane of short Latin-1 lines takes little more than its characters.
// Much memory let go at once (a pane emptied or destroyed) is handed back
// to the system. The user scrolls with the bars, the wheel and the keys,
// selects with the mouse or Ctrl+A, and copies with Ctrl+C or the context
// menu.
#ifndef TESSIVAR_UI_MEMO_H
#define TESSIVAR_UI_MEMO_H

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QStringList>

#include "ui/line_store.h"

namespace ui {

// The limits every pane starts with: 50,000 lines or 2,000,000 characters.
inline constexpr int kMemoMaxLines = 50000;
inline constexpr qsizetype kMemoMaxChars = 2000000;

// A text split at its line breaks, as addLine shows it, and how many
// lines that makes.
QStringList memoLinesOf(const QString &text);
qint64 memoLineCount(const QString &text);

class Memo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit Memo(QWidget *parent = nullptr);
    ~Memo() override;

    void addLine(const QString &text);
    // Many texts in one step (one repaint and one scroll-bar update); of
    // more than the pane holds only the newest are kept, the others counted.
    void addLines(const QStringList &texts);
    void addLines(QStringList &&texts);
    void clearLines();
    void setLines(const QStringList &lines);
    QStringList lines() const;
    // The newest `count` of them, oldest first (each line is rebuilt from
    // the store: reading a few costs a few).
    QStringList newestLines(int count) const;
    int lineCount() const;
    // Characters of the lines held (what the character limit counts).
    qsizetype charCount() const { return chars_; }
    // Octets its lines take from the allocator.
    size_t bytesHeld() const { return lines_.bytesHeld(); }

    // The notice (only while lines were dropped), then the lines: what the
    // pane shows from top to bottom.
    QStringList shownLines() const;
    // The same as a saved file holds it: UTF-8, each line ended by "\n".
    QByteArray shownUtf8() const;
    // Lines dropped from the top since the pane was last cleared.
    qint64 droppedLineCount() const { return dropped_; }
    // Counts lines dropped before they reached the pane. They are older than
    // the lines added after this call and newer than those the pane holds,
    // so the held lines are dropped (and counted) with them.
    void noteDroppedLines(qint64 count);

    // At least one line is always kept, however long it is.
    void setLineLimit(int maxLines, qsizetype maxChars);
    int maxLines() const { return maxLines_; }
    qsizetype maxChars() const { return maxChars_; }
    // The notice's text: %1 the lines dropped, %2 and %3 the limits.
    void setDroppedNotice(const QString &format);

    // The pane's request to scroll one line down, and `count` of them.
    void scrollLineDown();
    void scrollLinesDown(int count);
    // The first row in view, counted in shownLines.
    int topRow() const;

    bool isReadOnly() const { return true; }
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A place between characters: the line's sequence number (lines ever
    // added, so it survives lines dropped above it) and a column.
    struct Place {
        qint64 line = 0;
        int column = 0;
        bool operator<(const Place &o) const { return line < o.line || (line == o.line && column < o.column); }
        bool operator==(const Place &o) const = default;
    };

    void append(const QString &line);
    int prune();  // drops lines over the limits; returns how many
    bool hasNotice() const { return dropped_ > 0; }
    QString noticeText() const;
    int shownCount() const;
    int rowsInView() const;
    void updateBars();
    Place placeAt(const QPoint &viewportPos) const;
    int xOf(const QString &line, int column) const;
    void letGoOfLines();
    bool holds(qint64 sequence) const;
    QString lineAt(qint64 sequence) const;  // a line held
    int lengthAt(qint64 sequence) const;    // of a line held

    LineStore lines_;
    qsizetype chars_ = 0;
    qint64 dropped_ = 0;
    qint64 firstSequence_ = 0;  // sequence number of lines_.front()
    int maxLines_ = kMemoMaxLines;
    qsizetype maxChars_ = kMemoMaxChars;
    QString noticeFormat_;
    int widestColumns_ = 0;  // longest line seen, tabs expanded
    int widestPixels_ = 0;   // widest line drawn
    Place anchor_, cursor_;
    bool selecting_ = false;
};

}  // namespace ui

#endif
