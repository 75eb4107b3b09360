/*
 * A read-only scrolling text pane that keeps its lines in a LineStore. Each line is numbered by a
 * running sequence: the oldest held line is firstSequence_, and that number only ever grows.
 * addLines is the main path. It splits texts at line breaks and keeps only the newest lines that
 * fit the line and character limits. It then drops older lines and rescrolls so the rows in view
 * stay the same lines. Painting draws only the rows in the viewport, with a possible notice row at
 * row 0 that counts dropped lines, and it widens the horizontal range as wider lines appear. The
 * selection is a pair of places in sequence numbers, so it stays on its lines while older ones are
 * dropped.
 */
#include "ui/memo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <utility>
#include <vector>

#include "ui/give_back.h"
#include "ui/gui_thread.h"
#include "ui/let_go.h"

namespace ui {
namespace {

constexpr int kMargin = 3;
constexpr int kTabColumns = 8;

bool hasTab(const QString &line) { return line.contains(u'\t'); }

// A pane that lets go of this much at once hands it back to the system:
// the allocator would keep it for the process.
constexpr size_t kGiveBackOctets = size_t{1} << 20;
// Many texts a pane has copied at once (a block a drain shows under a
// flood) are freed on a thread of their own: the library's threads made
// them, and freeing them here would take each back to its thread's arena
// under that arena's lock.
constexpr size_t kFreeHere = 1000;

bool hasLineBreak(const QString &text) {
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r') return true;
    return false;
}

// Tab stops every eight columns, as the original text control set them.
QString expandTabs(const QString &line) {
    if (!hasTab(line)) return line;
    QString out;
    out.reserve(line.size() + kTabColumns);
    for (QChar c : line) {
        if (c == u'\t') {
            // Pads to the next multiple of eight counted on the expanded output. For "ab\tc", out
            // holds 2 characters at the tab, so the tab becomes 6 spaces and c lands in column 8.
            out.append(QString(kTabColumns - out.size() % kTabColumns, u' '));
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace

qint64 memoLineCount(const QString &text) {
    qint64 breaks = 0;
    // A lone \r counts as a break and \r\n counts once, matching how memoLinesOf splits.
    // "a\r\nb\rc" has two breaks, so three lines.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') ++breaks;
        else if (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')) ++breaks;
    }
    return breaks + 1;
}

QStringList memoLinesOf(const QString &text) {
    // Text with no break is returned whole, without copying and replacing.
    if (!hasLineBreak(text)) return {text};
    QString lines = text;
    // \r\n is folded first; otherwise the \r pass below would make it two breaks and leave an
    // empty line between them.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(u'\r', u'\n');
    return lines.split(u'\n');
}

Memo::Memo(QWidget *parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    // The arguments are, in order, the dropped count, the line limit and the character limit (see
    // noticeText).
    noticeFormat_ = QStringLiteral("[%1 older lines dropped: this pane keeps its newest %2 lines or %3 characters]");
    updateBars();
}

Memo::~Memo() { letGoOfLines(); }

// ----------------------------------------------------------------- lines

void Memo::letGoOfLines() {
    const size_t held = lines_.bytesHeld();
    lines_.clear();
    // The size is read before clear. Smaller stores are left to the allocator, since handing
    // memory back costs more than it returns.
    if (held >= kGiveBackOctets) GiveBackFreedMemory();
}

bool Memo::holds(qint64 sequence) const {
    // Sequences map to store indices by subtracting firstSequence_, so a dropped sequence comes
    // out negative.
    const qint64 i = sequence - firstSequence_;
    return i >= 0 && i < static_cast<qint64>(lines_.size());
}

QString Memo::lineAt(qint64 sequence) const { return lines_.line(static_cast<size_t>(sequence - firstSequence_)); }

int Memo::lengthAt(qint64 sequence) const {
    return static_cast<int>(lines_.length(static_cast<size_t>(sequence - firstSequence_)));
}

void Memo::append(const QString &line) {
    // chars_ counts raw characters for the limits. The width below counts tab-expanded columns and
    // only grows until clearLines.
    chars_ += line.size();
    const int columns = hasTab(line) ? static_cast<int>(expandTabs(line).size()) : static_cast<int>(line.size());
    widestColumns_ = std::max(widestColumns_, columns);
    lines_.append(line);
}

int Memo::prune() {
    size_t removed = 0;
    // Drops from the front while over the line limit, or over the character limit with more than
    // one line left. A single line longer than maxChars_ therefore stays. With maxLines_ 3 and 5
    // lines, two go, and chars_ loses their lengths.
    while (removed < lines_.size() &&
           (lines_.size() - removed > static_cast<size_t>(maxLines_) || (chars_ > maxChars_ && lines_.size() - removed > 1)))
        chars_ -= lines_.length(removed++);
    lines_.dropFront(removed);
    firstSequence_ += static_cast<qint64>(removed);
    dropped_ += static_cast<qint64>(removed);
    return static_cast<int>(removed);
}

void Memo::addLine(const QString &text) { addLines(QStringList{text}); }

void Memo::addLines(const QStringList &texts) { addLines(QStringList(texts)); }

void Memo::addLines(QStringList &&texts) {
    UI_GUI_THREAD();
    if (texts.isEmpty()) return;
    const bool noticeBefore = hasNotice();
    // Read before any lines change, so the view can be shifted back by what goes above it.
    const int top = verticalScrollBar()->value();
    // The newest lines that fit the limits on their own, newest first: a
    // block longer than the pane holds replaces it whole, and its older
    // lines are counted without being added (a flood pays for what it
    // shows, not for what it pushes through).
    std::vector<QString> newest;
    newest.reserve(static_cast<size_t>(std::min<qsizetype>(texts.size(), maxLines_)));
    qsizetype newestChars = 0;
    qint64 skipped = 0;
    bool full = false;
    // full is sticky: once a line is refused, every older line is only counted. The first line
    // taken is kept even past maxChars_, because newest is still empty. With maxLines_ 2 and lines
    // a, b, c, c and b are taken and a is skipped.
    auto take = [&](QString &&line) {
        full = full || static_cast<int>(newest.size()) == maxLines_ ||
               (!newest.empty() && newestChars + line.size() > maxChars_);
        if (full) {
            ++skipped;
            return;
        }
        newestChars += line.size();
        newest.push_back(std::move(line));
    };
    // Walks the texts newest first, so the lines that survive are the newest.
    for (qsizetype t = texts.size() - 1; t >= 0; --t) {
        QString &text = texts[t];
        if (full) {
            // Texts older than the cut are counted but never split.
            skipped += memoLineCount(text);
        } else if (!hasLineBreak(text)) {
            take(std::move(text));
        } else {
            QStringList lines = memoLinesOf(text);
            for (qsizetype l = lines.size() - 1; l >= 0; --l) take(std::move(lines[l]));
        }
    }
    int removed = 0;
    // Every held line is older than the skipped ones, so all of them go. firstSequence_ passes
    // both the held and the skipped lines, so the numbers stay in step with everything that came
    // in.
    if (full) {
        removed = static_cast<int>(lines_.size());
        firstSequence_ += static_cast<qint64>(lines_.size()) + skipped;
        letGoOfLines();
        chars_ = 0;
        dropped_ += removed + skipped;
    }
    // newest is in reverse order, so it is walked backwards to append oldest first.
    for (auto line = newest.rbegin(); line != newest.rend(); ++line) append(*line);
    // The store holds copies of these strings; a large batch of the originals is freed off the GUI
    // thread.
    if (newest.size() >= kFreeHere) LetGo(std::move(newest));
    // When full, newest already fits the limits, so only the other path needs pruning.
    if (!full) removed = prune();
    updateBars();
    // The rows in view stay the same lines: those above them may have gone.
    verticalScrollBar()->setValue(top - removed + (hasNotice() && !noticeBefore ? 1 : 0));
    viewport()->update();
}

void Memo::noteDroppedLines(qint64 count) {
    UI_GUI_THREAD();
    if (count <= 0) return;
    // The lines held now are older still: they go with them.
    const qint64 held = static_cast<qint64>(lines_.size());
    // Advancing by the held count keeps sequences rising, so any selection on the old lines no
    // longer matches a held line.
    firstSequence_ += held;
    letGoOfLines();
    chars_ = 0;
    dropped_ += held + count;
    updateBars();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void Memo::clearLines() {
    UI_GUI_THREAD();
    // Sequences are never reused, even after clearing, so an old Place cannot point at a new line.
    firstSequence_ += static_cast<qint64>(lines_.size());
    letGoOfLines();
    chars_ = 0;
    dropped_ = 0;
    widestColumns_ = 0;
    widestPixels_ = 0;
    // Resetting both places empties the selection, because selectedText returns nothing when they
    // are equal.
    anchor_ = cursor_ = Place{};
    updateBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void Memo::setLines(const QStringList &lines) {
    clearLines();
    addLines(lines);
}

QStringList Memo::lines() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines_.size()));
    for (size_t i = 0; i < lines_.size(); ++i) out.append(lines_.line(i));
    return out;
}

QStringList Memo::newestLines(int count) const {
    const size_t n = std::min(lines_.size(), static_cast<size_t>(std::max(0, count)));
    QStringList out;
    out.reserve(static_cast<qsizetype>(n));
    for (size_t i = lines_.size() - n; i < lines_.size(); ++i) out.append(lines_.line(i));
    return out;
}

int Memo::lineCount() const { return static_cast<int>(lines_.size()); }

QStringList Memo::shownLines() const {
    QStringList out;
    if (hasNotice()) out.append(noticeText());
    out.append(lines());
    return out;
}

QByteArray Memo::shownUtf8() const {
    QByteArray out;
    // A starting size only: Latin-1 characters above 0x7F and UTF-16 lines take more octets. The
    // extra counts one newline a line plus room for the notice.
    out.reserve(chars_ + static_cast<qsizetype>(lines_.size()) + 256);
    if (hasNotice()) {
        out += noticeText().toUtf8();
        out += '\n';
    }
    for (size_t i = 0; i < lines_.size(); ++i) {
        lines_.appendUtf8To(out, i);
        out += '\n';
    }
    return out;
}

QString Memo::noticeText() const { return noticeFormat_.arg(dropped_).arg(maxLines_).arg(maxChars_); }

void Memo::setLineLimit(int maxLines, qsizetype maxChars) {
    UI_GUI_THREAD();
    // Limits are at least 1, so prune always leaves one line and the take test in addLines can be
    // met.
    maxLines_ = std::max(1, maxLines);
    maxChars_ = std::max<qsizetype>(1, maxChars);
    prune();
    updateBars();
    viewport()->update();
}

void Memo::setDroppedNotice(const QString &format) {
    noticeFormat_ = format;
    viewport()->update();
}

// ------------------------------------------------------------- scrolling

int Memo::shownCount() const { return static_cast<int>(lines_.size()) + (hasNotice() ? 1 : 0); }

int Memo::rowsInView() const {
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    // Counts only whole rows, and never fewer than one, so page steps and ranges stay positive.
    return std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight);
}

void Memo::updateBars() {
    const int rows = rowsInView();
    verticalScrollBar()->setPageStep(rows);
    // The vertical bar is in rows, notice included: its value is the index of the top shown row.
    verticalScrollBar()->setRange(0, std::max(0, shownCount() - rows));
    const QFontMetrics fm = fontMetrics();
    // Takes the larger of the two widths, so the column estimate does not undershoot and cut off
    // lines not yet painted.
    const int charWidth = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
    // widestPixels_ is measured from painted rows; widestColumns_ covers lines never painted yet.
    const int widest = std::max(widestPixels_, widestColumns_ * charWidth) + 2 * kMargin;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth * 2);
    horizontalScrollBar()->setRange(0, std::max(0, widest - viewport()->width()));
}

void Memo::scrollLineDown() { scrollLinesDown(1); }

void Memo::scrollLinesDown(int count) {
    UI_GUI_THREAD();
    verticalScrollBar()->setValue(verticalScrollBar()->value() + count);
}

int Memo::topRow() const { return verticalScrollBar()->value(); }

// ---------------------------------------------------------------- drawing

void Memo::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = fm.lineSpacing();
    const int left = kMargin - horizontalScrollBar()->value();
    const int top = topRow();
    // One extra row, for the row partly shown at the bottom.
    const int rows = rowsInView() + 1;
    const Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    const bool anySelection = !(from == to);
    const QPalette &pal = palette();
    int widest = widestPixels_;
    for (int r = 0; r < rows && top + r < shownCount(); ++r) {
        const int row = top + r;
        const int y = kMargin + r * lineHeight;
        if (hasNotice() && row == 0) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            const QString notice = noticeText();
            painter.drawText(left, y + fm.ascent(), notice);
            widest = std::max(widest, fm.horizontalAdvance(notice));
            continue;
        }
        // The notice takes row 0, so held lines start at row 1 when it is shown.
        const qint64 sequence = firstSequence_ + row - (hasNotice() ? 1 : 0);
        const QString line = lineAt(sequence);
        const QString shown = expandTabs(line);
        const bool selected = anySelection && from.line <= sequence && sequence <= to.line;
        QRect selection;
        if (selected) {
            const int x1 = left + xOf(line, sequence == from.line ? from.column : 0);
            int x2 = left + xOf(line, sequence == to.line ? to.column : static_cast<int>(line.size()));
            // A selection running past this line's end shows the break as one space width.
            if (sequence != to.line) x2 += fm.horizontalAdvance(u' ');  // the line break
            selection = QRect(x1, y, std::max(0, x2 - x1), lineHeight);
            painter.fillRect(selection, pal.color(QPalette::Highlight));
        }
        painter.setPen(pal.color(QPalette::Text));
        painter.drawText(left, y + fm.ascent(), shown);
        if (selected) {
            // The selected part again, in the highlighted text colour.
            painter.save();
            painter.setClipRect(selection);
            painter.setPen(pal.color(QPalette::HighlightedText));
            painter.drawText(left, y + fm.ascent(), shown);
            painter.restore();
        }
        widest = std::max(widest, fm.horizontalAdvance(shown));
    }
    // Widths are only ever raised here. updateBars runs only when a wider line was seen, so
    // painting does not change the bars on every frame.
    if (widest > widestPixels_) {
        widestPixels_ = widest;
        updateBars();
    }
}

void Memo::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateBars();
}

void Memo::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Measured widths belong to the old font, so they are forgotten.
        widestPixels_ = 0;
        updateBars();
        viewport()->update();
    }
}

// -------------------------------------------------------------- selection

int Memo::xOf(const QString &line, int column) const {
    // Measures the expanded prefix, so a tab's width depends on the text before it.
    return fontMetrics().horizontalAdvance(expandTabs(line.left(column)));
}

Memo::Place Memo::placeAt(const QPoint &pos) const {
    const int lineHeight = std::max(1, fontMetrics().lineSpacing());
    int row = topRow() + (pos.y() - kMargin) / lineHeight;
    // Integer division rounds toward zero: a point just above the margin would give row 0 without
    // this line. Setting it to the row above lets a drag reach upward.
    if (pos.y() < kMargin) row = topRow() - 1;
    const int firstLineRow = hasNotice() ? 1 : 0;
    if (lines_.empty()) return Place{firstSequence_, 0};
    // A point on the notice row or above it maps to the start of the first held line.
    if (row < firstLineRow) return Place{firstSequence_, 0};
    const qint64 sequence = firstSequence_ + row - firstLineRow;
    const qint64 last = firstSequence_ + static_cast<qint64>(lines_.size()) - 1;
    if (sequence > last) return Place{last, lengthAt(last)};
    const QString line = lineAt(sequence);
    // The column whose left edge is nearest: x grows with the column.
    const int x = pos.x() - kMargin + horizontalScrollBar()->value();
    int lo = 0, hi = static_cast<int>(line.size());
    // Binary search for the last column whose left edge is at or before x. With edges at 21 and 28
    // and x 26, lo is 3, and the next step rounds it to 4, the nearer edge.
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (xOf(line, mid) <= x) lo = mid; else hi = mid - 1;
    }
    if (lo < line.size() && x - xOf(line, lo) > xOf(line, lo + 1) - x) ++lo;
    return Place{sequence, lo};
}

QString Memo::selectedText() const {
    Place from = std::min(anchor_, cursor_);
    const Place to = std::max(anchor_, cursor_);
    if (from == to) return QString();
    // Lines dropped since the selection began are left out; it starts at the first held line.
    if (from.line < firstSequence_) from = Place{firstSequence_, 0};  // dropped since
    // The lines held of the selection, each cut to its part.
    auto each = [&](auto &&take) {
        // Stops at the first sequence not held.
        for (qint64 s = from.line; s <= to.line && holds(s); ++s) {
            const int start = s == from.line ? from.column : 0;
            const int end = s == to.line ? to.column : lengthAt(s);
            take(s, start, std::max(0, end - start));
        }
    };
    qsizetype size = 0;
    // A first pass sizes the result so the second appends without reallocating. Lines after the
    // first add one for their newline.
    each([&](qint64 s, int start, int count) {
        size += (s == from.line ? 0 : 1) + std::clamp<qsizetype>(lengthAt(s) - start, 0, count);
    });
    QString text;
    text.reserve(size);
    each([&](qint64 s, int start, int count) {
        if (s != from.line) text.append(u'\n');
        lines_.appendTo(text, static_cast<size_t>(s - firstSequence_), start, count);
    });
    return text;
}

void Memo::selectAll() {
    if (lines_.empty()) return;
    anchor_ = Place{firstSequence_, 0};
    const qint64 last = firstSequence_ + static_cast<qint64>(lines_.size()) - 1;
    cursor_ = Place{last, lengthAt(last)};
    viewport()->update();
}

void Memo::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void Memo::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void Memo::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const Place at = placeAt(event->position().toPoint());
    cursor_ = at;
    // With Shift held the anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
    selecting_ = true;
    viewport()->update();
}

void Memo::mouseMoveEvent(QMouseEvent *event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->position().toPoint();
    // A drag above or below the viewport scrolls one row per move event.
    if (pos.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (pos.y() > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    cursor_ = placeAt(pos);
    viewport()->update();
}

void Memo::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) selecting_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void Memo::mouseDoubleClickEvent(QMouseEvent *event) {
    const Place at = placeAt(event->position().toPoint());
    // A double-click selects the whole line under it, unless the store is empty and there is no
    // line.
    if (!holds(at.line)) return;
    anchor_ = Place{at.line, 0};
    cursor_ = Place{at.line, lengthAt(at.line)};
    viewport()->update();
}

void Memo::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("&Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    // Builds the selected text once, only to decide whether Copy is enabled.
    copyAction->setEnabled(!selectedText().isEmpty());
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    QAction *allAction = menu.addAction(QStringLiteral("Select &All"));
    allAction->setShortcut(QKeySequence::SelectAll);
    connect(allAction, &QAction::triggered, this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

}  // namespace ui
