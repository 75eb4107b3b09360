// The string grid: numbering with a fixed row and column, hidden rows that
// keep their numbers, the row count as the windows count it, the editor of
// each cell asked at edit time, and edit events from the user only.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <algorithm>
#include <functional>

#include "support/gui_test.h"
#include "ui/desktop.h"
#include "ui/grid.h"
#include "ui/spin_edit.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;
using ui::CellEditor;
using ui::Grid;

class GridTest : public GuiTest {};

void fill(Grid &g) {
    for (int r = 0; r < g.allRowCount(); ++r)
        for (int c = 0; c < g.colCount(); ++c) g.setCell(c, r, QStringLiteral("%1,%2").arg(c).arg(r));
}

// One grid goes through the steps in order, so each step starts from the state the one before
// left, and each step is checked against its expected counts of shown, hidden and all rows. At
// "cut to three shown" the shown rows are 0, 1, 3, 5 and 6, so the first three shown rows keep
// rows 0 to 4: hidden row 4 stays with them and row 5 goes. At "cut to the header" row 3 is hidden
// first, and cutting to one shown row drops it as well.
TEST_F(GridTest, RowCountCountsShownRowsAndHiddenRowsKeepTheirNumbers) {
    // The second and third arguments are the counts of fixed rows and fixed columns, as the next
    // test passes them.
    Grid g(nullptr, 1, 1);
    g.setColCount(3);
    struct Step {
        const char *what;
        std::function<void()> act;
        int shown, hidden, all;
    };
    // The three numbers of each step are the expected rowCount, hiddenRowCount and allRowCount, in
    // that order.
    const Step steps[] = {
        {"six rows", [&] { g.setRowCount(6); fill(g); }, 6, 0, 6},
        {"hide 2 and 4", [&] { g.hideRow(2); g.hideRow(4); }, 4, 2, 6},
        {"header cannot hide", [&] { g.hideRow(0); }, 4, 2, 6},
        {"hiding twice counts once", [&] { g.hideRow(2); }, 4, 2, 6},
        {"append one", [&] { g.addRow(); }, 5, 2, 7},
        {"cut to three shown", [&] { g.setRowCount(3); }, 3, 2, 5},
        {"show all", [&] { g.unhideAllRows(); }, 5, 0, 5},
        {"cut to the header", [&] { g.hideRow(3); g.setRowCount(1); }, 1, 0, 1},
        {"below the header", [&] { g.setRowCount(0); }, 1, 0, 1},
        {"grow again", [&] { g.setRowCount(4); }, 4, 0, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(g.rowCount(), s.shown);
        EXPECT_EQ(g.hiddenRowCount(), s.hidden);
        EXPECT_EQ(g.allRowCount(), s.all);
        // The extra checks are picked by comparing step names, so a renamed step in the table
        // silently skips its checks.
        if (std::string(s.what) == "hide 2 and 4") {
            // Hidden rows keep their numbers and texts; others do not move.
            EXPECT_TRUE(g.isRowHidden(2));
            EXPECT_EQ(g.cell(1, 2), "1,2");
            // Row 5 lies past both hidden rows and still reads as "2,5", so hiding moves no row
            // number.
            EXPECT_EQ(g.cell(2, 5), "2,5");
            g.setCell(1, 4, QStringLiteral("written while hidden"));
            EXPECT_EQ(g.cell(1, 4), "written while hidden");
        }
        if (std::string(s.what) == "cut to three shown") {
            EXPECT_EQ(g.cell(2, 3), "2,3");
            EXPECT_TRUE(g.isRowHidden(4));
            // After the cut allRowCount is 5, so row 5 is outside the grid and reads as empty.
            EXPECT_EQ(g.cell(1, 5), "");  // gone
        }
        if (std::string(s.what) == "grow again") {
            // Row 2 was cut away at "cut to the header"; growing back to four rows gives it no
            // text.
            EXPECT_EQ(g.cell(1, 2), "");  // new rows are empty
        }
    }
}

// Whatever the fixed counts, the fixed row and column are addressed as ordinary cells at index 0
// and are included in colCount and rowCount.
TEST_F(GridTest, FixedRowAndColumnAreCellsOfTheGrid) {
    struct Case {
        int fixedRows, fixedCols;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.fixedRows << " fixed rows, " << c.fixedCols << " fixed columns");
        Grid g(nullptr, c.fixedRows, c.fixedCols);
        g.setColCount(3);
        g.setRowCount(3);
        // Both counts are 3 in all four cases, so fixed rows and columns are counted in, not added
        // on.
        EXPECT_EQ(g.colCount(), 3);
        EXPECT_EQ(g.rowCount(), 3);
        fill(g);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) EXPECT_EQ(g.cell(col, r), QStringLiteral("%1,%2").arg(col).arg(r));
        // Outside the grid: nothing written, nothing read, no crash.
        g.setCell(3, 0, QStringLiteral("x"));
        // Column 3, row 3 and column -1 are each one step outside a 3 by 3 grid.
        g.setCell(0, 3, QStringLiteral("x"));
        g.setCell(-1, 0, QStringLiteral("x"));
        EXPECT_EQ(g.cell(3, 0), "");
        EXPECT_EQ(g.cell(0, -1), "");
        // Writing outside the grid does not grow it.
        EXPECT_EQ(g.colCount(), 3);
        EXPECT_EQ(g.rowCount(), 3);
    }
}

// A grid whose editors are those of a settings grid: one per column.
struct EditorGrid {
    // One fixed row and one fixed column; `asked` records every cell editorFor is called for, in
    // call order.
    Grid g{nullptr, 1, 1};
    std::vector<std::pair<int, int>> asked;
    EditorGrid() {
        g.setColCount(6);
        g.setRowCount(3);
        // Columns 1 to 4 get an editor and columns 0 and 5 get none. The checks below show spin's
        // arguments as minimum, maximum, maximum length, then increment and typing, which are 1
        // and true when left out; list takes its items and the preselected item.
        g.editorFor = [this](int col, int row) {
            asked.emplace_back(col, row);
            switch (col) {
            case 1: return CellEditor::text(15);
            case 2: return CellEditor::spin(0, 65000, 5);
            case 3: return CellEditor::spin(5000, 500000, 6, 1000, false);
            case 4: return CellEditor::list({"DATA_MODE", "TEST_MODE"}, "DATA_MODE");
            default: return CellEditor::none();
            }
        };
        // The grid is shown and settled before the tests open editors or send keys to them.
        g.resize(600, 200);
        g.show();
        settle();
    }
};

// editorFor is called when a cell's editing starts, with that cell; the list in `asked` is checked
// at the end.
TEST_F(GridTest, EditorOfEachCellIsAskedAtEditTime) {
    EditorGrid e;
    Grid &g = e.g;
    // Preset texts let the checks see that an editor starts from its cell: the spin from "2404"
    // and the list from "test_mode".
    g.setCell(2, 1, QStringLiteral("2404"));
    g.setCell(4, 1, QStringLiteral("test_mode"));

    // editCell starts the edit and openEditor returns the editor widget; the cast checks which
    // kind editorFor made.
    g.editCell(1, 1);
    auto *line = qobject_cast<QLineEdit *>(g.openEditor());
    ASSERT_NE(line, nullptr);
    // Past its length the text is kept whole, for the owner's check to judge.
    QTest::keyClicks(line, QStringLiteral("192.168.100.2001"));
    // The typed text has 16 characters, one more than text(15) allows, and all 16 stay.
    EXPECT_EQ(line->text(), QStringLiteral("192.168.100.2001"));
    // Each editor is closed before the next cell is edited.
    g.endEditing();

    g.editCell(2, 1);
    auto *spin = qobject_cast<ui::SpinEdit *>(g.openEditor());
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minValue(), 0);
    EXPECT_EQ(spin->maxValue(), 65000);
    EXPECT_EQ(spin->maxLength(), 5);
    // With three arguments the spin steps by 1.
    EXPECT_EQ(spin->increment(), 1);
    EXPECT_TRUE(spin->typing());
    EXPECT_EQ(spin->text(), "2404");
    g.endEditing();

    g.editCell(3, 1);
    spin = qobject_cast<ui::SpinEdit *>(g.openEditor());
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->increment(), 1000);
    // Made with typing false, as the table at the end of the file's settings editors shows for
    // column 3.
    EXPECT_FALSE(spin->typing());
    g.endEditing();

    g.editCell(4, 1);
    auto *list = qobject_cast<QComboBox *>(g.openEditor());
    ASSERT_NE(list, nullptr);
    // A list that is not editable offers only its items.
    EXPECT_FALSE(list->isEditable());  // only its items
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "DATA_MODE");
    // The cell holds "test_mode" and the list shows "TEST_MODE", so the cell's text is matched to
    // an item without regard to case.
    EXPECT_EQ(list->currentText(), "TEST_MODE");  // follows the cell's text, ignoring case
    saveShot(&g, QStringLiteral("list_editor_open"));
    g.endEditing();

    // An empty cell preselects the list's preselected item.
    g.editCell(4, 2);
    list = qobject_cast<QComboBox *>(g.openEditor());
    ASSERT_NE(list, nullptr);
    // Cell (4,2) was never written, so the list opens on its preselected "DATA_MODE".
    EXPECT_EQ(list->currentText(), "DATA_MODE");
    g.endEditing();

    // Five calls for five editCell calls: editorFor is asked once per edit and not when cells are
    // written.
    EXPECT_EQ(e.asked, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}}));
}

TEST_F(GridTest, NoEditorWhereNoneBelongs) {
    EditorGrid e;
    Grid &g = e.g;
    // The mark is set on a cell whose column does have a text editor, so only the mark can keep
    // the editor closed.
    g.setReadOnly(1, 2, true);
    struct Case {
        const char *what;
        int col, row;
    };
    // One cell refused by its mark and one by its column's editor "none".
    for (const Case c : {Case{"read-only cell", 1, 2}, Case{"editor none", 5, 1}}) {
        SCOPED_TRACE(c.what);
        g.editCell(c.col, c.row);
        EXPECT_EQ(g.openEditor(), nullptr);
    }
    // Marks stay with their cells until the grid is cut past them.
    EXPECT_TRUE(g.isReadOnly(1, 2));
    EXPECT_FALSE(g.isReadOnly(1, 1));
    // Cutting to two rows removes row 2; growing back gives a new row 2 without the mark.
    g.setRowCount(2);
    g.setRowCount(3);
    EXPECT_FALSE(g.isReadOnly(1, 2));
    // Fixed cells are never edited, and editing can be off for the grid.
    g.editCell(0, 1);
    // Only the state after the second call, on the fixed row, is checked.
    g.editCell(1, 0);
    EXPECT_EQ(g.openEditor(), nullptr);
    // Cell (1,1) has a text editor, so only setEditing(false) keeps it from opening.
    g.setEditing(false);
    g.editCell(1, 1);
    EXPECT_EQ(g.openEditor(), nullptr);
}

// Edits made through the editors fire editCellDone with the cell; writes and row changes made by
// code fire nothing.
TEST_F(GridTest, UserEditsFireEventsAndCodeWritesFireNone) {
    EditorGrid e;
    Grid &g = e.g;
    // editCellDone carries column then row; comboChange is spied to check that no edit here fires
    // it.
    QSignalSpy done(&g, &Grid::editCellDone);
    QSignalSpy picked(&g, &Grid::comboChange);

    // Code writes.
    g.setCell(1, 1, QStringLiteral("10.0.0.1"));
    // Each of these calls changes the grid by code; settle lets anything they queued arrive before
    // the counts are read.
    g.setRowCount(4);
    g.hideRow(3);
    g.unhideAllRows();
    settle();
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(picked.count(), 0);

    struct Case {
        const char *what;
        int col;
        const char *typed;  // replaces the text
        int stepsUp;        // arrow-key steps after typing
        const char *expected;
    };
    const Case cases[] = {
        {"text past its length: kept whole, for the owner to check", 1, "192.168.100.200-extra", 0,
         "192.168.100.200-extra"},
        {"spin, within limits", 2, "2405", 0, "2405"},
        {"spin, above its maximum: as typed, for the owner to check", 2, "70000", 0, "70000"},
        {"spin, steps from the typed text", 2, "10", 2, "12"},
        {"spin without typing, by the buttons only", 3, "", 3, "13000"},
    };
    // The spin without typing starts from this text, as nothing is typed into it.
    g.setCell(3, 1, QStringLiteral("10000"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        done.clear();
        g.editCell(c.col, 1);
        QWidget *editor = g.openEditor();
        ASSERT_NE(editor, nullptr);
        QWidget *target = editor;
        // A spin takes typed keys in its inner line edit, so typing and Return go there while the
        // arrow keys go to the spin itself.
        if (auto *spin = qobject_cast<ui::SpinEdit *>(editor)) target = spin->findChild<QLineEdit *>();
        // An empty `typed` means no typing; otherwise Ctrl+A selects the old text so that the
        // typed text replaces it.
        if (c.typed[0] != '\0') {
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(target, QString::fromLatin1(c.typed));
        }
        for (int i = 0; i < c.stepsUp; ++i) QTest::keyClick(editor, Qt::Key_Up);
        // Return commits the edit.
        QTest::keyClick(target, Qt::Key_Return);
        // The event is waited for with TRY_EXPECT before the hard check that exactly one arrived.
        TRY_EXPECT(done.count() == 1);
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done[0][0].toInt(), c.col);
        EXPECT_EQ(done[0][1].toInt(), 1);
        EXPECT_EQ(g.cell(c.col, 1), QString::fromLatin1(c.expected));
        // Committing also closes the editor.
        EXPECT_EQ(g.openEditor(), nullptr);
    }
    EXPECT_EQ(picked.count(), 0);

    // Escape drops the edit: no event, the text stays.
    done.clear();
    g.editCell(1, 1);
    // openEditor is called again for each key, so both keys go to the same open editor.
    QTest::keyClicks(g.openEditor(), QStringLiteral("999"));
    QTest::keyClick(g.openEditor(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(done.count(), 0);
    // The text is still the one the first case committed.
    EXPECT_EQ(g.cell(1, 1), "192.168.100.200-extra");
}

TEST_F(GridTest, AnOpenEditEndedByCodeKeepsItsTextAndFiresDoneOnlyWhenCommitted) {
    EditorGrid e;
    Grid &g = e.g;
    QSignalSpy done(&g, &Grid::editCellDone);
    QSignalSpy picked(&g, &Grid::comboChange);
    // The list starts on "DATA_MODE", so index 1 set by code moves it to "TEST_MODE".
    g.setCell(4, 1, QStringLiteral("DATA_MODE"));
    struct Case {
        const char *what;
        bool commit;       // commitEditing, else endEditing
        int col;
        const char *typed; // "": an arrow key down instead
        const char *expected;
        int doneEvents;
    };
    const Case cases[] = {
        {"commit: text", true, 1, "10.0.0.9", "10.0.0.9", 1},
        {"commit: spin, as typed", true, 2, "99999", "99999", 1},
        {"commit: list, no pick event", true, 4, "", "TEST_MODE", 1},
        {"end: text, no event", false, 1, "10.0.0.7", "10.0.0.7", 0},
        {"end: spin, no event", false, 2, "2405", "2405", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        done.clear();
        g.editCell(c.col, 1);
        QWidget *editor = g.openEditor();
        ASSERT_NE(editor, nullptr);
        QWidget *target = editor;
        if (auto *spin = qobject_cast<ui::SpinEdit *>(editor)) target = spin->findChild<QLineEdit *>();
        // Text editors and spins get typed text; the list gets its index set by code, which is not
        // a pick by the user.
        if (c.typed[0] != '\0') {
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(target, QString::fromLatin1(c.typed));
        } else if (auto *list = qobject_cast<QComboBox *>(editor)) {
            list->setCurrentIndex(1);
        }
        // commitEditing stores the text and fires editCellDone; endEditing stores the text with no
        // event, as the "end" cases expect.
        if (c.commit) g.commitEditing();
        else g.endEditing();
        EXPECT_EQ(g.openEditor(), nullptr);
        EXPECT_EQ(g.cell(c.col, 1), QString::fromLatin1(c.expected));
        EXPECT_EQ(done.count(), c.doneEvents);
        if (c.doneEvents == 1) {
            EXPECT_EQ(done[0][0].toInt(), c.col);
        }
        // Checked again after settling, so no event arrives late.
        settle();
        EXPECT_EQ(done.count(), c.doneEvents);
    }
    // The list's change by code fired no comboChange, even when committed.
    EXPECT_EQ(picked.count(), 0);
    // Without an open editor both do nothing.
    g.commitEditing();
    g.endEditing();
    settle();
    EXPECT_EQ(done.count(), 0);
}

// A pick in the list fires comboChange and then editCellDone, and text the comboChange handler
// writes is what the cell keeps.
TEST_F(GridTest, ListPickFiresComboChangeThenEditDoneAndTheHandlerHasTheLastWord) {
    EditorGrid e;
    Grid &g = e.g;
    QStringList events;
    // The entry records the cell's text as comboChange arrives: for "Down" it is already
    // "TEST_MODE", so the pick is stored before the event.
    QObject::connect(&g, &Grid::comboChange, [&](int col, int row, int index, const QString &text) {
        events << QStringLiteral("change %1,%2 #%3 %4 cell=%5").arg(col).arg(row).arg(index).arg(text, g.cell(col, row));
        // A handler that refuses the pick: a message first, then its own text.
        ui::desktop().messageBox(&g, QStringLiteral("please check"), QStringLiteral("caption"));
        // Writing "DATA_MODE" back refuses the pick; editCellDone then reports this text, not the
        // picked one.
        g.setCell(col, row, QStringLiteral("DATA_MODE"));
        g.setCell(5, row, QStringLiteral("handled"));
    });
    // Records the cell's text as editCellDone arrives, after the comboChange handler has run.
    QObject::connect(&g, &Grid::editCellDone, [&](int col, int row) {
        events << QStringLiteral("done %1,%2 cell=%3").arg(col).arg(row).arg(g.cell(col, row));
    });

    // Down picks the next item; Enter picks the item the list offers, as a
    // click on it does.
    const struct {
        // Each case is the key pressed on the open list and the comboChange entry it must record.
        const char *what;
        Qt::Key key;
        const char *change;
    } cases[] = {
        {"Down", Qt::Key_Down, "change 4,1 #1 TEST_MODE cell=TEST_MODE"},
        {"Return", Qt::Key_Return, "change 4,1 #0 DATA_MODE cell=DATA_MODE"},
        {"keypad Enter", Qt::Key_Enter, "change 4,1 #0 DATA_MODE cell=DATA_MODE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        // Clears what the fixture's desktop recorded, so the box count covers one case only.
        desktop.shown.clear();
        // Each case starts with the list on "DATA_MODE", so Down moves to index 1 and Return or
        // Enter take index 0.
        g.setCell(4, 1, QStringLiteral("DATA_MODE"));
        g.setCell(5, 1, QString());
        g.editCell(4, 1);
        auto *list = qobject_cast<QComboBox *>(g.openEditor());
        ASSERT_NE(list, nullptr);
        QTest::keyClick(list, c.key);
        // Both entries are waited for before the order is compared.
        TRY_EXPECT(events.size() == 2);
        settle();
        EXPECT_EQ(events, (QStringList{QString::fromLatin1(c.change), "done 4,1 cell=DATA_MODE"}));
        EXPECT_EQ(g.cell(4, 1), "DATA_MODE");
        EXPECT_EQ(g.cell(5, 1), "handled");
        // The handler's message box is shown once per pick.
        EXPECT_EQ(desktop.count(QStringLiteral("box")), 1);
        EXPECT_EQ(g.openEditor(), nullptr);
    }
}

TEST_F(GridTest, CellColourIsAskedWhenDrawn) {
    Grid g(nullptr, 1, 1);
    g.setColCount(2);
    g.setRowCount(3);
    g.setColWidth(0, 120);
    g.setColWidth(1, 160);
    g.setCell(0, 0, QStringLiteral("Item"));
    g.setCell(1, 0, QStringLiteral("Description & Value"));
    for (int r = 1; r < 3; ++r) {
        g.setCell(0, r, QStringLiteral("caption %1").arg(r));
        g.setCell(1, r, QStringLiteral("WWWWWWWWWW"));
    }
    g.setReadOnly(1, 2, true);
    int asked = 0;
    // Called for each cell drawn: blue for cells of column 1 that are not read-only, the header
    // cell (1,0) included, and black for all others.
    g.fontColorFor = [&](int col, int row) {
        ++asked;
        if (col == 1 && !g.isReadOnly(col, row)) return QColor(0, 0, 0xFF);
        return QColor(Qt::black);
    };
    g.resize(320, 120);
    // The grid is drawn for the shot, which is also when fontColorFor is asked; the returned path
    // is loaded as an image.
    const QString shot = saveShot(&g, QStringLiteral("blue_editable_black_readonly"));
    EXPECT_GT(asked, 0);
    const QImage image(shot);
    // Looks in a cell's rectangle for a strongly blue pixel; a rectangle holding only black text
    // and the background has none.
    auto hasBlue = [&](const QRect &r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.blue() > 180 && p.red() < 90 && p.green() < 90) return true;
            }
        return false;
    };
    EXPECT_TRUE(hasBlue(g.cellRect(1, 1)));   // editable value
    EXPECT_TRUE(hasBlue(g.cellRect(1, 0)));   // the header cell of column 1 follows the rule
    EXPECT_FALSE(hasBlue(g.cellRect(1, 2)));  // read-only value
    EXPECT_FALSE(hasBlue(g.cellRect(0, 1)));  // caption
}

TEST_F(GridTest, PointerOnCellsAsksHintsAndReportsClicks) {
    Grid g(nullptr, 1, 1);
    g.setColCount(3);
    g.setRowCount(4);
    fill(g);
    std::vector<std::pair<int, int>> hinted;
    // Records every cell a hint is asked for and returns a text naming it.
    g.hintFor = [&](int col, int row) {
        hinted.emplace_back(col, row);
        return QStringLiteral("hint %1,%2").arg(col).arg(row);
    };
    QSignalSpy clicks(&g, &Grid::clickCell);
    g.resize(400, 200);
    g.show();
    settle();

    const QRect cell = g.cellRect(2, 1);
    // cellRect is in grid coordinates, so the point is mapped into the viewport before the move.
    QTest::mouseMove(g.viewport(), g.viewport()->mapFrom(&g, cell.center()));
    settle();
    ASSERT_FALSE(hinted.empty());
    EXPECT_EQ(hinted.back(), std::make_pair(2, 1));

    struct Case {
        int col, row;
        Qt::MouseButton button;
    };
    // Data cells, cells of the fixed row and cells of the fixed column, with both buttons; each
    // press and release must report exactly one clickCell with its cell.
    for (const Case c : {Case{2, 3, Qt::LeftButton}, Case{1, 0, Qt::LeftButton}, Case{0, 2, Qt::LeftButton},
                         Case{2, 2, Qt::RightButton}, Case{2, 0, Qt::RightButton}, Case{0, 3, Qt::RightButton}}) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row << " button " << c.button);
        clicks.clear();
        const QRect r = g.cellRect(c.col, c.row);
        // Cells of row 0 lie in the horizontal header and cells of column 0 in the vertical
        // header, so the press goes to the viewport that draws that cell.
        QWidget *target = c.row == 0   ? g.horizontalHeader()->viewport()
                          : c.col == 0 ? g.verticalHeader()->viewport()
                                       : g.viewport();
        QTest::mousePress(target, c.button, {}, target->mapFrom(&g, r.center()));
        QTest::mouseRelease(target, c.button, {}, target->mapFrom(&g, r.center()));
        ASSERT_EQ(clicks.count(), 1);
        EXPECT_EQ(clicks[0][0].toInt(), c.col);
        EXPECT_EQ(clicks[0][1].toInt(), c.row);
    }
    // Selecting a whole row (as a number-cell click handler does) makes it current.
    g.selectRow(2);
    EXPECT_EQ(g.currentRow(), 2);
    // Of three columns one is fixed, so a whole row selects two cells.
    EXPECT_EQ(g.selectionModel()->selectedIndexes().size(), 2);
}

}  // namespace

namespace {

// A cell's text wider than its column widens the column to what sizing it
// to its contents gives; a narrower text never narrows it.
TEST_F(GridTest, FittingAColumnToACellOnlyWidens) {
    Grid g(nullptr, 1, 1);
    g.setColCount(3);
    g.setRowCount(3);
    // The spaces make the header texts wider, and autoSizeColumns sets the widths the cases start
    // from.
    g.setCell(1, 0, QStringLiteral(" Port "));
    g.setCell(2, 0, QStringLiteral(" A long header text "));
    g.autoSizeColumns();
    const int portWidth = g.colWidth(1);
    const int headerWidth = g.colWidth(2);
    // `widens` says whether the new text is wider than the column was.
    struct Case {
        int col, row;
        const char *text;
        bool widens;
    } cases[] = {
        {1, 1, "24", false},
        {1, 2, "46801234", true},
        {2, 1, "short", false},
        {2, 2, "a text far longer than the header of the column", true},
        {0, 2, "a long text in the fixed column", true},
    };
    for (const Case &c : cases) {
        const int before = g.colWidth(c.col);
        g.setCell(c.col, c.row, QString::fromLatin1(c.text));
        // "24" is narrower than " Port " and "short" narrower than the header, so those calls
        // leave the width; the fixed column 0 widens like any other.
        g.fitColumnToCell(c.col, c.row);
        if (c.widens) {
            EXPECT_GT(g.colWidth(c.col), before) << c.text;
            // The widest text of its column: sizing to the contents agrees.
            const int fitted = g.colWidth(c.col);
            // The new text is the widest of its column, so sizing the column to all its contents
            // gives the same width.
            g.autoSizeColumn(c.col);
            EXPECT_EQ(g.colWidth(c.col), fitted) << c.text;
        } else {
            EXPECT_EQ(g.colWidth(c.col), before) << c.text;
        }
    }
    EXPECT_GT(g.colWidth(1), portWidth);
    EXPECT_GT(g.colWidth(2), headerWidth);
    // Column 7 and row 9 are outside the grid; only the lack of a crash is checked.
    g.fitColumnToCell(7, 1);  // out of range: nothing
    g.fitColumnToCell(1, 9);
}

}  // namespace

namespace {

// Removing a row moves the rows below up with their texts, read-only marks
// and hidden state; code that does it fires no edit event.
TEST_F(GridTest, DeletingARowMovesTheRowsBelowWithTheirMarks) {
    Grid g(nullptr, 1, 1);
    g.setColCount(3);
    g.setRowCount(6);
    fill(g);
    // Marks at (2,3) and (1,5) and a hidden row 4 give the deletions something to move.
    g.setReadOnly(2, 3, true);
    g.setReadOnly(1, 5, true);
    g.hideRow(4);
    QSignalSpy done(&g, &Grid::editCellDone);
    struct Step {
        int row;             // deleted
        const char *column1; // texts of column 1, rows 1.. (hidden ones in brackets)
        const char *marks;   // read-only cells as col,row
    };
    // Deleting row 2 moves rows 3, 4 and 5 up by one: the texts read "1,1 1,3 [1,4] 1,5" and the
    // marks move to (2,2) and (1,4). Later, deleting row 3 removes the hidden row itself.
    const Step steps[] = {
        {2, "1,1 1,3 [1,4] 1,5", "2,2 1,4"},
        {0, "1,1 1,3 [1,4] 1,5", "2,2 1,4"},    // the header row stays
        {9, "1,1 1,3 [1,4] 1,5", "2,2 1,4"},    // past the end: nothing
        {3, "1,1 1,3 1,5", "2,2 1,3"},          // a hidden row goes
        {1, "1,3 1,5", "2,1 1,2"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.row);
        g.deleteRow(step.row);
        QStringList column1, marks;
        for (int r = 1; r < g.allRowCount(); ++r) {
            column1 << (g.isRowHidden(r) ? "[" + g.cell(1, r) + "]" : g.cell(1, r));
            // Section r-1 of the vertical header draws row r, so the drawn hidden state must
            // follow each moved row.
            EXPECT_EQ(g.verticalHeader()->isSectionHidden(r - 1), g.isRowHidden(r)) << r;  // as drawn
            for (int c = 0; c < g.colCount(); ++c)
                if (g.isReadOnly(c, r)) marks << QStringLiteral("%1,%2").arg(c).arg(r);
        }
        EXPECT_EQ(column1.join(' '), step.column1);
        EXPECT_EQ(marks.join(' '), step.marks);
        // Shown and hidden rows together make all rows after every deletion.
        EXPECT_EQ(g.rowCount() + g.hiddenRowCount(), g.allRowCount());
    }
    // The header row keeps its text through all deletions.
    EXPECT_EQ(g.cell(2, 0), "2,0");
    settle();
    EXPECT_EQ(done.count(), 0);
}

// Several rows removed at once end as removing them one by one from the
// last does: texts, marks, hidden rows (as drawn too) and the current cell.
TEST_F(GridTest, DeletingSeveralRowsAtOnceEndsAsOneByOne) {
    // `rows` are handed to deleteRows as they stand; `column1` is column 1 of what is left.
    struct Case {
        QList<int> rows;
        const char *column1;  // what is left, hidden rows in brackets
    };
    const Case cases[] = {
        {{4, 5, 6}, "1,1 1,2 [1,3] 1,7 1,8 1,9"},               // one block
        {{2, 9, 5, 7}, "1,1 [1,3] 1,4 [1,6] 1,8"},              // scattered, any order
        {{1, 3, 3, 0, 12, 8}, "1,2 1,4 1,5 [1,6] 1,7 1,9"},     // repeats and rows not data rows
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
        {{}, "1,1 1,2 [1,3] 1,4 1,5 [1,6] 1,7 1,8 1,9"},
    };
    // Nine data rows with three marks, rows 3 and 6 hidden and the current cell at (1,7).
    auto make = [](Grid &g) {
        g.setColCount(3);
        g.setRowCount(10);
        fill(g);
        g.setReadOnly(2, 4, true);
        g.setReadOnly(1, 7, true);
        g.setReadOnly(2, 9, true);
        g.hideRow(3);
        g.hideRow(6);
        g.setCurrentCell(1, 7);
    };
    // Gives texts, marks and the shown row count, so two grids can be compared whole.
    auto picture = [](const Grid &g) {
        QStringList column1, marks;
        for (int r = 1; r < g.allRowCount(); ++r) {
            column1 << (g.isRowHidden(r) ? "[" + g.cell(1, r) + "]" : g.cell(1, r));
            EXPECT_EQ(g.verticalHeader()->isSectionHidden(r - 1), g.isRowHidden(r)) << r;
            for (int c = 0; c < g.colCount(); ++c)
                if (g.isReadOnly(c, r)) marks << QStringLiteral("%1,%2").arg(c).arg(r);
        }
        return QStringList{column1.join(' '), marks.join(' '), QString::number(g.rowCount())};
    };
    for (const Case &c : cases) {
        QStringList named;
        for (int row : c.rows) named << QString::number(row);
        SCOPED_TRACE(named.join(' ').toStdString());
        // Both grids are built the same, one for each way of deleting.
        Grid atOnce(nullptr, 1, 1), oneByOne(nullptr, 1, 1);
        make(atOnce);
        make(oneByOne);
        atOnce.deleteRows(c.rows);
        QList<int> rows = c.rows;
        // Deleting from the highest row down keeps the lower numbers valid; duplicates are
        // removed, and 0 and 12 are passed to deleteRow, which leaves them as the earlier test
        // shows. For {2, 9, 5, 7} the order is 9, 7, 5, 2, leaving "1,1 [1,3] 1,4 [1,6] 1,8".
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int row : rows) oneByOne.deleteRow(row);
        const QStringList got = picture(atOnce);
        EXPECT_EQ(got[0], c.column1);
        EXPECT_EQ(got, picture(oneByOne));
        // A current cell whose row stays goes with it.
        if (!c.rows.contains(7)) {
            EXPECT_EQ(atOnce.cell(1, atOnce.currentRow()), "1,7");
        }
    }
}

// Whole rows and columns written at once read as cell by cell; columns
// widened part by part end as wide as sizing them over every row makes them.
TEST_F(GridTest, RowsAndColumnsWrittenAtOnceAndColumnsFittedInParts) {
    Grid g(nullptr, 1, 1);
    g.setColCount(4);
    g.setRowCount(7);
    g.setCell(2, 0, QStringLiteral("Header"));
    QList<QStringList> rows;
    for (int r = 1; r <= 6; ++r)
        rows << QStringList{QString::number(r), QString(r * 3, u'w'), QStringLiteral("x"), QStringLiteral("extra")};
    // Index 2 is data row 3, which gets only its first cell.
    rows[2] = QStringList{QStringLiteral("3")};  // a short row leaves its other cells empty
    g.setRows(1, rows);
    // Row 6 is overwritten; the second row would be row 7, past the last row of the seven, and is
    // dropped without growing the grid.
    g.setRows(6, {QStringList{"6", "too", "many", "rows"}, QStringList{"7", "past", "the", "end"}});
    // Column 3 from row 4: "d4" to "d6" land, "d7" is past the end, and "d6" replaces the "rows"
    // written just before.
    g.setColumnTexts(3, 4, {QStringLiteral("d4"), QStringLiteral("d5"), QStringLiteral("d6"), QStringLiteral("d7")});
    // Masks apply from row 2, bit c marking column c: 0b0110 marks columns 1 and 2 of row 2, and
    // 0b1000 marks column 3 of row 3.
    g.setReadOnlyMasks(2, {0b0110, 0b1000});
    EXPECT_EQ(g.allRowCount(), 7);
    EXPECT_EQ(g.cell(1, 2), "wwwwww");
    EXPECT_EQ(g.cell(1, 3), "");
    EXPECT_EQ(g.cell(0, 3), "3");
    EXPECT_EQ(g.cell(3, 1), "extra");
    EXPECT_EQ(g.cell(3, 4), "d4");
    EXPECT_EQ(g.cell(1, 6), "too");
    EXPECT_EQ(g.cell(3, 6), "d6");
    EXPECT_EQ(g.cell(2, 0), "Header");
    EXPECT_TRUE(g.isReadOnly(1, 2) && g.isReadOnly(2, 2) && !g.isReadOnly(3, 2));
    EXPECT_TRUE(g.isReadOnly(3, 3) && !g.isReadOnly(1, 3));

    // The widths over all rows are kept as the reference for sizing in parts.
    g.autoSizeColumns(1, 3);
    const int widths[] = {g.colWidth(1), g.colWidth(2), g.colWidth(3)};
    // Columns are narrowed to 20 so that the next sizing must set each width again.
    for (int c = 1; c <= 3; ++c) g.setColWidth(c, 20);
    g.autoSizeColumns(1, 3);  // the header row alone would do less; it narrows too
    for (int c = 1; c <= 3; ++c) g.setColWidth(c, 20);
    // Rows in parts 0 to 2, 3 to 5 and 6 to 8; the last part reaches past the grid's last row, 6.
    // Widened part by part, each column ends at its width over all rows.
    for (int first = 0; first < 7; first += 3) g.fitColumnsToRows(1, 3, first, first + 2);
    EXPECT_EQ(g.colWidth(1), widths[0]);
    EXPECT_EQ(g.colWidth(2), widths[1]);
    EXPECT_EQ(g.colWidth(3), widths[2]);
    // Row 1 alone needs less width than the columns have, and fitting to it narrows nothing.
    g.fitColumnsToRows(1, 3, 1, 1);  // a narrower part narrows nothing
    EXPECT_EQ(g.colWidth(1), widths[0]);
}

}  // namespace
