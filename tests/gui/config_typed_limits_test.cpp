// Numbers typed into the spin editors of the settings grid and the point
// list: a value outside the editor's limits reaches the cell's check as
// typed (its message and the value the check puts back), a cell without a
// check keeps it for the configuration builder to refuse by name, and the
// spin buttons and arrow keys still stop at the limits.
#include <QLineEdit>

#include "config/point_list_vocabulary.h"
#include "support/point_list_driver.h"

namespace {

using guitest::pickCell;
using guitest::saveShot;
using guitest::settle;
using guitest::typeCell;
using namespace tessivar;

constexpr char kK[] = "message: Please check the k value 1 - 32767, default 12";
constexpr char kIoa[] = "box: Please check the Information Object Address value must be 1 - 16777215";
constexpr char kRange[] = "box: Please check the range value must be 1 - 1000";
constexpr char kCa[] = "box: Please check common address must same with configuration";

class TypedLimitsTest : public guitest::PointListTest {
protected:
    ui::Grid *settingsGrid() const { return settings()->AdvStringGrid1; }

    // The open spin editor and its line.
    ui::SpinEdit *openSpin(ui::Grid *g, int col, int row) {
        g->editCell(col, row);
        return qobject_cast<ui::SpinEdit *>(g->openEditor());
    }
};

TEST_F(TypedLimitsTest, ATypedValueOutsideTheLimitsMeetsTheCellsCheck) {
    // Every station row open to typing, and the file-transfer rows.
    typeCell(settingsGrid(), 1, kRowStationCount, QStringLiteral("5"));
    pickCell(settingsGrid(), 1, kRowFileTransfer, QStringLiteral("TRUE"));
    const int point = addPoint(QStringLiteral("Single Command"), QStringLiteral("C_SC_NA_1 = 45"));
    pickCell(grid(), kColControlModel, point, QStringLiteral("SELECT_BEFORE_OPERATE"));
    takeShown();

    struct Case {
        bool pointList;
        int at;  // settings row, or point-list column
        const char *typed;
        const char *message;  // "" none
        const char *cell;     // the cell afterwards
    };
    std::vector<Case> cases = {
        {false, kRowPort, "65001", "", "65001"},
        // Past the editor's five characters: kept whole, not cut to 24040.
        {false, kRowPort, "240400", "", "240400"},
        {false, kRowStationCount, "6", "", "6"},
        {false, kRowStationCount, "0", "", "0"},
        {false, kRowK, "32768", kK, "12"},
        {false, kRowK, "40000", kK, "12"},
        {false, kRowK, "0", kK, "12"},
        {false, kRowK, "-5", kK, "12"},  // the sign is part of the number
        {false, kRowPort, "-1", "", "-1"},
        {false, kRowStationCount, "-1", "", "-1"},
        {false, kRowW, "32768", "", "32768"},
        {false, kRowW, "0", "", "0"},
        {false, kRowW, "-8", "", "-8"},
        {false, kRowT0, "256", "", "256"},
        {false, kRowT0, "0", "", "0"},
        {false, kRowT1, "999", "", "999"},
        {false, kRowT2, "0", "", "0"},
        {false, kRowT3, "65536", "", "65536"},
        {false, kRowT3, "0", "", "0"},
        {false, kRowClockSync, "99999", "", "99999"},
        // Point list: first address, range, select time-out, common address.
        {true, kColAddress, "16777216", kIoa, "1"},
        {true, kColAddress, "99999999", kIoa, "1"},
        {true, kColAddress, "123456789", kIoa, "1"},  // past its eight characters, not cut to 12345678
        {true, kColAddress, "0", kIoa, "1"},
        {true, kColAddress, "-5", kIoa, "1"},
        {true, kColRange, "1001", kRange, "1"},
        {true, kColRange, "0", kRange, "1"},
        {true, kColRange, "-5", kRange, "1"},
        {true, kColSelectTimeout, "100001", "", "100001"},
        {true, kColSelectTimeout, "-1", "", "-1"},
        {true, kColCommonAddress, "65535", kCa, "1"},
        {true, kColCommonAddress, "0", "", "0"},  // the unused station rows hold 0
        {true, kColCommonAddress, "-1", kCa, "1"},
    };
    for (int row = kRowStation1; row <= kRowStation5; ++row) cases.push_back({false, row, "65535", "", "65535"});
    for (int row = kRowGeneralInterrogation; row < kRowClockSync; ++row)
        cases.push_back({false, row, "1000001", "", "1000001"});

    // Every row and column whose editor takes typed numbers is in the table.
    for (const SettingsRowSpec &spec : kSettingsRows) {
        if (spec.editor.kind != SettingsEditor::Kind::Spin || !spec.editor.typing) continue;
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                                [&](const Case &c) { return !c.pointList && c.at == spec.row; }))
            << "settings row " << spec.row;
    }
    for (int col = 0; col < kPointListColumnCount; ++col) {
        if (kPointColumns[static_cast<size_t>(col)].editor != PointColumnSpec::Editor::Spin) continue;
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                                [&](const Case &c) { return c.pointList && c.at == col; }))
            << "point column " << col;
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pointList ? "point column " : "settings row ") + std::to_string(c.at) + " typed " +
                     c.typed);
        ui::Grid *g = c.pointList ? grid() : settingsGrid();
        const int col = c.pointList ? c.at : 1;
        const int row = c.pointList ? point : c.at;
        const QString before = g->cell(col, row);
        typeCell(g, col, row, QString::fromLatin1(c.typed));
        const QStringList shown = takeShown();
        if (*c.message) {
            EXPECT_EQ(shown, QStringList{QString::fromLatin1(c.message)});
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        }
        EXPECT_EQ(g->cell(col, row), QString::fromLatin1(c.cell));
        g->setCell(col, row, before);
    }
    form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][0]);
    typeCell(grid(), kColRange, point, QStringLiteral("1001"));
    saveShot(form.get(), QStringLiteral("range_put_back"));
}

// A value kept past the editor's limits is refused by name when the
// configuration is built, not cut to the limit.
TEST_F(TypedLimitsTest, AKeptValueIsRefusedByNameAtLoad) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    typeCell(settingsGrid(), 1, kRowT0, QStringLiteral("256"));
    takeShown();
    QTest::mouseClick(points()->AdvGlowButton3, Qt::LeftButton);
    settle();
    EXPECT_EQ(takeShown(), QStringList{QStringLiteral(
                               "box: Please check the setting \"t0\": the value '256' is not a number from 1 to 255")});
    EXPECT_EQ(settings()->Value(kRowT0), "256");
}

TEST_F(TypedLimitsTest, TheButtonsAndArrowKeysStopAtTheLimits) {
    pickCell(settingsGrid(), 1, kRowFileTransfer, QStringLiteral("TRUE"));
    const int point = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    takeShown();
    const struct {
        bool pointList;
        int at;
        const char *start;
        Qt::Key key;
        int presses;
        const char *cell;
    } cases[] = {
        {false, kRowK, "32766", Qt::Key_Up, 3, "32767"},
        {false, kRowK, "2", Qt::Key_Down, 3, "1"},
        {false, kRowCommandTimeout, "498000", Qt::Key_Up, 4, "500000"},  // buttons only, steps of 1000
        {false, kRowFileTimeout, "2000", Qt::Key_Down, 4, "1000"},
        {true, kColRange, "999", Qt::Key_Up, 3, "1000"},
        {true, kColAddress, "2", Qt::Key_Down, 3, "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        ui::Grid *g = c.pointList ? grid() : settingsGrid();
        const int col = c.pointList ? c.at : 1;
        const int row = c.pointList ? point : c.at;
        g->setCell(col, row, QString::fromLatin1(c.start));
        QSignalSpy done(g, &ui::Grid::editCellDone);
        ui::SpinEdit *spin = openSpin(g, col, row);
        ASSERT_NE(spin, nullptr);
        for (int i = 0; i < c.presses; ++i) QTest::keyClick(spin, c.key);
        QTest::keyClick(spin->findChild<QLineEdit *>(), Qt::Key_Return);
        TRY_ASSERT(done.count() == 1);
        settle();
        EXPECT_EQ(g->cell(col, row), QString::fromLatin1(c.cell));
        EXPECT_TRUE(takeShown().isEmpty());
    }

    // Typed past the limit and not confirmed yet: the buttons step back
    // within the limits, never further out.
    ui::SpinEdit *spin = openSpin(settingsGrid(), 1, kRowK);
    ASSERT_NE(spin, nullptr);
    QLineEdit *line = spin->findChild<QLineEdit *>();
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, QStringLiteral("40000"));
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->text(), "40000");
    QTest::keyClick(spin, Qt::Key_Down);
    EXPECT_EQ(spin->text(), "32767");
    settingsGrid()->endEditing();
}

}  // namespace
