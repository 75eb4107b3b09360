// The memo pane: its newest lines kept within a limit of lines and
// characters with a notice of what was dropped, every character of them
// as it was added, in little more memory than their characters, scrolling
// one line per request while the lines in view stay put, selecting and
// copying.

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>

#include "support/gui_test.h"
#include "ui/memo.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;

class MemoTest : public GuiTest {};

QStringList numbered(const QString &prefix, int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << prefix + QString::number(i);
    return out;
}

TEST_F(MemoTest, KeepsItsNewestLinesWithinItsLimits) {
    struct Case {
        const char *name;
        int maxLines;
        qsizetype maxChars;
        qint64 droppedBefore;   // noted before the texts come
        QStringList texts;      // added in one step
        QStringList kept;
        qint64 dropped;
        QStringList held = {};  // added in a step before
    };
    const QStringList eight = numbered(QStringLiteral("line "), 1, 8);
    const std::vector<Case> cases = {
        {"within both limits", 5, 1000, 0, numbered("l", 1, 3), numbered("l", 1, 3), 0},
        {"over the line limit", 5, 1000, 0, eight, eight.mid(3), 3},
        {"over the character limit", 100, 10, 0, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {"dddd", "eeee"}, 3},
        {"one line longer than the limit stays", 100, 10, 0, {QString(25, u'x')}, {QString(25, u'x')}, 0},
        {"a text's line breaks count as lines", 5, 1000, 0, {"a\r\nb", "c\nd", "e\rf"}, {"b", "c", "d", "e", "f"}, 1},
        {"dropped before reaching the pane", 5, 1000, 7, {"x", "y"}, {"x", "y"}, 7},
        {"dropped before and in the pane", 2, 1000, 4, {"x", "y", "z"}, {"y", "z"}, 5},
        {"more than the pane holds replaces what it held", 5, 1000, 0, numbered("n", 1, 7), numbered("n", 3, 7), 5,
         numbered("h", 1, 3)},
        {"a text across the limit keeps its newest lines", 3, 1000, 0, {"a\nb\nc\nd"}, {"b", "c", "d"}, 3,
         {"h1", "h2"}},
        {"more characters than the pane holds", 100, 10, 0, {"aaaa", "bbbb", "cccc"}, {"bbbb", "cccc"}, 3,
         {"hhhh", "hhhh"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui::Memo memo;
        memo.setLineLimit(c.maxLines, c.maxChars);
        memo.setDroppedNotice(QStringLiteral("%1 dropped, %2 lines, %3 characters"));
        memo.addLines(c.held);
        memo.noteDroppedLines(c.droppedBefore);
        memo.addLines(c.texts);
        EXPECT_EQ(memo.lines(), c.kept);
        EXPECT_EQ(memo.lineCount(), c.kept.size());
        EXPECT_EQ(memo.droppedLineCount(), c.dropped);
        QStringList shown = c.kept;
        if (c.dropped > 0)
            shown.prepend(QStringLiteral("%1 dropped, %2 lines, %3 characters").arg(c.dropped).arg(c.maxLines).arg(c.maxChars));
        EXPECT_EQ(memo.shownLines(), shown);

        memo.clearLines();
        EXPECT_EQ(memo.droppedLineCount(), 0);
        EXPECT_TRUE(memo.shownLines().isEmpty());
    }

    // Added one at a time, the same as in one step.
    ui::Memo memo;
    memo.setLineLimit(5, 1000);
    for (const QString &line : eight) memo.addLine(line);
    EXPECT_EQ(memo.lines(), eight.mid(3));
    EXPECT_EQ(memo.droppedLineCount(), 3);
    EXPECT_EQ(memo.shownLines().first(),
              "[3 older lines dropped: this pane keeps its newest 5 lines or 1000 characters]");
    memo.resize(420, 130);
    saveShot(&memo, QStringLiteral("notice_above_the_newest_lines"));
    // Lines dropped on their way are newer than those held: those go too.
    memo.noteDroppedLines(2);
    EXPECT_TRUE(memo.lines().isEmpty());
    EXPECT_EQ(memo.droppedLineCount(), 3 + 5 + 2);
    memo.addLines(eight.mid(6));
    EXPECT_EQ(memo.lines(), eight.mid(6));
    // The default limits.
    EXPECT_EQ(ui::Memo().maxLines(), 50000);
    EXPECT_EQ(ui::Memo().maxChars(), 2000000);
}

// Line i of a mix of every kind of line: empty, ASCII, Latin-1 beyond
// ASCII (NUL and a C1 control included), other characters of the BMP, a
// pair of surrogates and a lone one, lengths odd and even, so lines of two
// octets a character start after lines of one at odd and even places.
QString mixedLine(int i) {
    static const QString kinds[] = {
        QString(),
        QStringLiteral("COT  3 IOA %1"),
        QString::fromUtf8("caf\u00e9 \u00ff\u00df \u00a0%1\u00bf"),
        QString::fromUtf8("\u20ac \u4e2d %1 \u0100"),
        QString::fromUtf8("\U0001F600 %1"),
        QStringLiteral("odd %1x"),
        QString(QChar(0xD800)) + QStringLiteral(" lone %1"),
        QString(QChar(0)) + QChar(0x80) + QStringLiteral("%1"),
    };
    const QString &kind = kinds[i % 8];
    QString line = kind.contains(QLatin1String("%1")) ? kind.arg(i) : kind;
    if (i % 13 == 0) line += QString(i % 5, QChar(0x3A9));
    return line;
}

// The newest lines within the limits, as a pane keeps them (one at least).
QStringList newestWithin(const QStringList &lines, int maxLines, qsizetype maxChars) {
    QStringList kept;
    qsizetype chars = 0;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!kept.isEmpty() && (kept.size() == maxLines || chars + lines[i].size() > maxChars)) break;
        chars += lines[i].size();
        kept.prepend(lines[i]);
    }
    return kept;
}

TEST_F(MemoTest, KeepsEveryCharacterOfItsLines) {
    QStringList mixed;
    for (int i = 0; i < 6000; ++i) mixed << mixedLine(i);
    const QString longLatin1 = QString::fromUtf8("\u00e9abc").repeated(40000);
    const QString longWide = QString::fromUtf8("\u20ac\u00e9").repeated(70000);
    // One character beyond ASCII at every place of lines of up to two
    // eight-character steps and a tail: either side of Latin-1's end, one
    // just past it alone (as in a Polish name) and one of a high octet only.
    QStringList edges;
    for (const char16_t c : {u'\u00ff', u'\u0100', u'\u0141', u'\uff00'})
        for (const int length : {1, 7, 8, 9, 16, 17})
            for (int at = 0; at < length; ++at) {
                QString line(length, u'a');
                line[at] = QChar(c);
                edges << line;
            }
    struct Case {
        const char *name;
        int maxLines;
        qsizetype maxChars;
        QStringList texts;
    };
    const std::vector<Case> cases = {
        {"every kind, across many blocks", 100000, 100000000, mixed},
        {"every kind, the oldest dropped across blocks", 2500, 100000000, mixed},
        {"at the character limit exactly", 100000, 6, {"abc", "", "d\u00e9f", QString::fromUtf8("\u20ac\u20ac\u20ac")}},
        {"one character over the limit", 100000, 5, {"abc", "", "d\u00e9f", QString::fromUtf8("\u20ac\u20ac\u20ac")}},
        {"empty lines only", 3, 10, {"", "", "", "", ""}},
        {"lines longer than a block, between short ones", 100, 100000000,
         {"a", longLatin1, QString::fromUtf8("\u20ac"), longWide, "", longLatin1 + QString::fromUtf8("\u20ac"), "z"}},
        {"a line longer than the limit stays whole", 100, 1000, {"before", longWide}},
        {"one character past Latin-1 at every place", 100000, 100000000, edges},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool oneStep : {false, true}) {
            SCOPED_TRACE(oneStep ? "added in one step" : "added one at a time");
            ui::Memo memo;
            memo.setLineLimit(c.maxLines, c.maxChars);
            if (oneStep) memo.addLines(c.texts);
            else for (const QString &text : c.texts) memo.addLine(QString(text.constData(), text.size()));
            const QStringList kept = newestWithin(c.texts, c.maxLines, c.maxChars);
            ASSERT_EQ(memo.lineCount(), kept.size());
            EXPECT_TRUE(memo.lines() == kept);
            EXPECT_TRUE(memo.newestLines(3) == kept.mid(std::max<qsizetype>(0, kept.size() - 3)));
            qsizetype chars = 0;
            for (const QString &line : kept) chars += line.size();
            EXPECT_EQ(memo.charCount(), chars);
            EXPECT_EQ(memo.droppedLineCount(), c.texts.size() - kept.size());

            QByteArray saved;
            for (const QString &line : memo.shownLines()) saved += line.toUtf8() + '\n';
            EXPECT_TRUE(memo.shownUtf8() == saved);
            memo.selectAll();
            EXPECT_TRUE(memo.selectedText() == kept.join(u'\n'));
        }
    }
}

// A full pane of the log's short lines takes little more than one octet a
// character: held as strings of their own, such lines took four times that.
TEST_F(MemoTest, HoldsAFullPaneInLittleMoreThanItsCharacters) {
    ui::Memo memo;
    qsizetype chars = 0;
    for (int block = 0; block < 100; ++block) {
        QStringList lines;
        for (int i = 0; i < 500; ++i) {
            lines << QStringLiteral("CA 1 TypeID 36 IOA %1").arg(7000 + block * 500 + i);
            chars += lines.back().size();
        }
        memo.addLines(std::move(lines));
    }
    ASSERT_EQ(memo.lineCount(), 50000);
    ASSERT_EQ(memo.charCount(), chars);
    // The store's own count, not the allocator's: other threads (blocks
    // kept ready, texts freed behind) allocate and free meanwhile.
    EXPECT_LE(static_cast<qsizetype>(memo.bytesHeld()), chars + 8 * memo.lineCount() + 256 * 1024)
        << chars << " characters";
}


// Selections made with the mouse that start and end inside lines of one
// and of two octets a character, on rows in a block in the middle of the
// pane's store, copy exactly the characters between their ends.
TEST_F(MemoTest, CopiesExactlyTheCharactersBetweenTheEndsOfASelection) {
    const QStringList rows = {
        QString::fromUtf8("caf\u00e9 \u00ff\u00df 42 \u00bf"),
        QString::fromUtf8("\u20ac 12,5 \u4e2d\u6587 \u0100 end"),
        QString(),
        QString::fromUtf8("\U0001F600 pair \U0001F600"),
        QStringLiteral("plain ASCII line"),
        QString::fromUtf8("\u0141\u00f3d\u017a \u00e9\u00e8 x"),
    };
    QStringList texts;
    for (int i = 0; i < 6000; ++i) texts << QStringLiteral("filler line %1").arg(i);
    const int first = 3000;
    for (int r = 0; r < rows.size(); ++r) texts[first + r] = rows[r];
    ui::Memo memo;
    memo.resize(500, 300);
    memo.addLines(texts);
    memo.show();
    settle();
    memo.verticalScrollBar()->setValue(first);
    ASSERT_EQ(memo.topRow(), first);
    const QFontMetrics fm = memo.fontMetrics();
    QWidget *view = memo.viewport();
    auto at = [&](int row, int column) {
        return QPoint(3 + fm.horizontalAdvance(rows[row].left(column)), 3 + row * fm.lineSpacing() + fm.lineSpacing() / 2);
    };

    struct Case {
        int anchorRow, anchorColumn, cursorRow, cursorColumn;
    };
    const std::vector<Case> cases = {
        {0, 3, 1, 6},   // inside a Latin-1 line to inside a wide one
        {1, 2, 5, 4},   // across an empty line and a pair of surrogates
        {5, 2, 1, 9},   // made backwards
        {1, 4, 1, 9},   // inside one wide line
        {0, 1, 0, 8},   // inside one Latin-1 line
        {4, 6, 5, 0},   // to the start of the next line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.anchorRow << ":" << c.anchorColumn << " to " << c.cursorRow << ":"
                                        << c.cursorColumn);
        const bool forward = c.anchorRow < c.cursorRow || (c.anchorRow == c.cursorRow && c.anchorColumn < c.cursorColumn);
        const int fromRow = forward ? c.anchorRow : c.cursorRow, toRow = forward ? c.cursorRow : c.anchorRow;
        const int fromColumn = forward ? c.anchorColumn : c.cursorColumn;
        const int toColumn = forward ? c.cursorColumn : c.anchorColumn;
        QString expected = fromRow == toRow ? rows[fromRow].mid(fromColumn, toColumn - fromColumn)
                                            : rows[fromRow].mid(fromColumn);
        for (int r = fromRow + 1; r <= toRow; ++r) expected += u'\n' + (r == toRow ? rows[r].left(toColumn) : rows[r]);

        const QPoint from = at(c.anchorRow, c.anchorColumn), to = at(c.cursorRow, c.cursorColumn);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        EXPECT_EQ(memo.selectedText(), expected);
        QApplication::clipboard()->clear();
        QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), expected);
    }
    saveShot(&memo, QStringLiteral("selection_across_scripts"));

    // A double click takes a line whole, a pair of surrogates included.
    for (const int row : {0, 1, 3, 5}) {
        SCOPED_TRACE(row);
        QTest::mouseDClick(view, Qt::LeftButton, {}, at(row, 1));
        QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), rows[row]);
    }
}

TEST_F(MemoTest, ScrollsOneLinePerRequestAndKeepsTheLinesInView) {
    ui::Memo memo;
    memo.setLineLimit(100, 100000);
    memo.resize(300, 200);
    memo.show();
    settle();
    QScrollBar *bar = memo.verticalScrollBar();

    // Following the end: one request per line keeps the last line in view.
    for (const QString &line : numbered("n", 1, 60)) {
        memo.addLine(line);
        memo.scrollLineDown();
    }
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up by the user: the same number of requests keeps the
    // distance to the end.
    bar->setValue(10);
    const int distance = bar->maximum() - bar->value();
    memo.addLines(numbered("n", 61, 65));
    memo.scrollLinesDown(5);
    EXPECT_EQ(bar->maximum() - bar->value(), distance);

    // Without requests, the lines in view stay the same lines, also when
    // lines above them are dropped and the notice appears.
    const QString top = memo.shownLines().at(memo.topRow());
    memo.addLines(numbered("n", 66, 110));
    EXPECT_EQ(memo.droppedLineCount(), 10);
    EXPECT_EQ(memo.shownLines().at(memo.topRow()), top);
    saveShot(&memo, QStringLiteral("scrolled_up"));
}

TEST_F(MemoTest, SelectsWithTheMouseAndCopies) {
    ui::Memo memo;
    memo.resize(400, 200);
    memo.addLines({"first line", "second\tline", "third line"});
    memo.show();
    settle();
    const int lineHeight = memo.fontMetrics().lineSpacing();
    const int charWidth = memo.fontMetrics().horizontalAdvance(QStringLiteral("fi"));
    // From the middle of "first" on line 1 to the start of line 3.
    QWidget *view = memo.viewport();
    const QPoint from(3 + charWidth, 3 + lineHeight / 2);
    const QPoint to(2, 3 + 2 * lineHeight + lineHeight / 2);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    EXPECT_EQ(memo.selectedText(), "rst line\nsecond\tline\n");
    saveShot(&memo, QStringLiteral("selection"));

    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond\tline\nthird line");
}

}  // namespace
