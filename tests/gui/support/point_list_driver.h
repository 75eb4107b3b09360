// A client in the configured state and the user's ways into its point list
// and settings: picking a list item, typing into a cell, adding a row.
#ifndef TESSIVAR_TESTS_POINT_LIST_DRIVER_H
#define TESSIVAR_TESTS_POINT_LIST_DRIVER_H

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/point_classes.h"
#include "config/settings_rows.h"
#include "support/clients_fixture.h"
#include "ui/spin_edit.h"

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace guitest {

// Picks `item` from the list editor of a cell as the user does.
inline void pickCell(ui::Grid *g, int col, int row, const QString &item) {
    QSignalSpy done(g, &ui::Grid::editCellDone);
    g->editCell(col, row);
    auto *combo = qobject_cast<QComboBox *>(g->openEditor());
    ASSERT_NE(combo, nullptr) << "no list at " << col << "," << row;
    const int at = combo->findText(item);
    ASSERT_GE(at, 0) << item.toStdString();
    combo->setCurrentIndex(at);
    emit combo->activated(at);
    TRY_ASSERT(done.count() == 1);
    settle();
}

// Types into a cell (text or spin editor) and confirms with Enter.
inline void typeCell(ui::Grid *g, int col, int row, const QString &typed) {
    QSignalSpy done(g, &ui::Grid::editCellDone);
    g->editCell(col, row);
    QWidget *editor = g->openEditor();
    ASSERT_NE(editor, nullptr) << "no editor at " << col << "," << row;
    QWidget *target = editor;
    if (auto *s = qobject_cast<ui::SpinEdit *>(editor)) target = s->findChild<QLineEdit *>();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(target, typed);
    QTest::keyClick(target, Qt::Key_Return);
    TRY_ASSERT(done.count() == 1);
    settle();
}

// The main window with client 1 switched by the user to the configured
// state (a point list).
class PointListTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        tessivar::AddClientNode();
        ASSERT_EQ(tessivar::state().clientCount, 1);
        form->resize(1200, 700);
        form->show();
        settle();
        pickCell(settings()->AdvStringGrid1, 1, tessivar::kRowAutoGenerate, QStringLiteral("FALSE"));
        ASSERT_TRUE(points()->AdvGlowButton1->isEnabled());
        form->PageControl1->setActivePage(tessivar::state().clientTab[tessivar::kKindConfiguration][0]);
        settle();
    }

    tessivar::TForm2 *settings(int q = 0) const { return tessivar::state().clientForm2[q]; }
    tessivar::TForm4 *points(int q = 0) const { return tessivar::state().clientForm4[q]; }
    ui::Grid *grid(int q = 0) const { return points(q)->AdvStringGrid1; }

    // The messages shown since the last call, as "kind: text".
    QStringList takeShown() {
        QStringList texts;
        for (const Shown &s : desktop.shown) texts << s.kind + QStringLiteral(": ") + s.text;
        desktop.shown.clear();
        return texts;
    }

    // Add Row, then the group and the type from their lists; the new row's
    // number.
    int addPoint(const QString &group, const QString &type, int q = 0) {
        QTest::mouseClick(points(q)->AdvGlowButton1, Qt::LeftButton);
        const int row = grid(q)->rowCount() - 1;
        pickCell(grid(q), tessivar::kColGroup, row, group);
        pickCell(grid(q), tessivar::kColType, row, type);
        return row;
    }

    // The texts of columns 3..9 of a row, joined by "|".
    QString rowTexts(int row, int q = 0) const {
        QStringList cells;
        for (int c = tessivar::kColAddress; c <= tessivar::kColCommonAddress; ++c) cells << grid(q)->cell(c, row);
        return cells.join(u'|');
    }
    // "E" editable, "R" read-only for columns 1..9 of a row.
    QString rowMarks(int row, int q = 0) const {
        QString marks;
        for (int c = tessivar::kColGroup; c <= tessivar::kColCommonAddress; ++c)
            marks += grid(q)->isReadOnly(c, row) ? u'R' : u'E';
        return marks;
    }
};

}  // namespace guitest

#endif
