// The point-list window of a client: rows added and deleted, the lists each
// cell offers, the defaults and locks a type's class gives its row, the
// checks of causes, control models, addresses, ranges and common
// addresses with their messages, and the rows' round trip through a
// project file.
#include <QHeaderView>
#include <QTemporaryDir>

#include "config/config_builder.h"
#include "config/point_list_vocabulary.h"
#include "shell/texts.h"
#include "support/point_list_driver.h"

namespace {

using guitest::pickCell;
using guitest::saveShot;
using guitest::settle;
using guitest::typeCell;
using namespace tessivar;

// Fixture for the point-list grid's editing. It reuses the point-list driver's helpers for adding
// rows and reading texts and marks.
class PointListEditorTest : public guitest::PointListTest {
protected:
    // Asks the window which editor a cell would get, without opening one. The result carries the
    // kind, the offered items, the limits, the maximum length and the preselected item.
    ui::CellEditor editorOf(int col, int row) { return points()->AdvStringGrid1GetEditorType(col, row); }
};

TEST_F(PointListEditorTest, ANewRowAndTheListsItsCellsOffer) {
    // With no rows, Delete and Load start disabled. Adding a row turns both on.
    EXPECT_FALSE(points()->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(points()->AdvGlowButton3->isEnabled());
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    ASSERT_EQ(grid()->rowCount(), 2);
    EXPECT_EQ(grid()->colWidth(0), 100);  // the number column
    EXPECT_EQ(grid()->cell(0, 1), "1");
    EXPECT_EQ(grid()->cell(1, 1), "Choose a Group");
    EXPECT_EQ(grid()->cell(2, 1), "");
    // Marks give E (editable) or R (read-only) for columns 1 to 9. A new row has only its group
    // and type open.
    EXPECT_EQ(rowMarks(1), "EERRRRRRR");
    EXPECT_TRUE(points()->AdvGlowButton2->isEnabled());
    EXPECT_TRUE(points()->AdvGlowButton3->isEnabled());

    // No type to offer until a group is chosen; the groups in list order.
    EXPECT_EQ(editorOf(kColType, 1).kind, ui::CellEditor::Kind::List);
    // The row still reads "Choose a Group", so there are no types to offer yet.
    EXPECT_TRUE(editorOf(kColType, 1).items.isEmpty());
    EXPECT_EQ(editorOf(kColGroup, 1).items,
              (QStringList{"Single Point", "Double Point", "Step Position", "Bitstring", "Measured Normalized",
                           "Measured Normalized Without Quality", "Measured Scaled", "Measured Short Float",
                           "Integrated Totals", "Event of Protection Equipment",
                           "Packed Start Events of Protection Equipment",
                           "Packed Output Circuit Information of Protection Equipment", "Single Command",
                           "Double Command", "Regulating Step Command", "Set Point command - Normalized Value",
                           "Set Point command - Scaled Value", "Set Point command - Float Value",
                           "Bitstring of 32 bit command", "Parameter"}));

    // Each group's types, the group compared ignoring case.
    const struct {
        const char *group;
        QStringList types;
    } groups[] = {
        {"Single Point", {"M_SP_NA_1 = 1", "M_SP_TB_1 = 30"}},
        {"measured normalized", {"M_ME_NA_1 = 9", "M_ME_TD_1 = 34"}},
        {"Measured Normalized Without Quality", {"M_ME_ND_1 = 21"}},
        {"Integrated Totals", {"M_IT_NA_1 = 15", "M_IT_TB_1 = 37"}},
        {"Packed Output Circuit Information of Protection Equipment", {"M_EP_TF_1 = 40"}},
        {"Set Point command - Float Value", {"C_SE_NC_1 = 50", "C_SE_TC_1 = 63"}},
        {"Bitstring of 32 bit command", {"C_BO_NA_1 = 51", "C_BO_TA_1 = 64"}},
        {"Parameter", {"P_ME_NA_1 = 110", "P_ME_NB_1 = 111", "P_ME_NC_1 = 112"}},
        {"Choose a Group", {}},
    };
    // The second entry is written in lower case, but it still yields its types: groups are matched
    // without regard to case. "Choose a Group" gives an empty list again.
    for (const auto &g : groups) {
        grid()->setCell(kColGroup, 1, QString::fromLatin1(g.group));
        EXPECT_EQ(editorOf(kColType, 1).items, g.types) << g.group;
    }

    // The other editors and the column hints.
    const struct {
        int col;
        ui::CellEditor::Kind kind;
        qint64 minimum, maximum;
        int digits;
        const char *hint;
    } columns[] = {
        {0, ui::CellEditor::Kind::None, 0, 0, 0, ""},
        {1, ui::CellEditor::Kind::List, 0, 0, 0, "group"},
        {2, ui::CellEditor::Kind::List, 0, 0, 0, "Type identification"},
        {3, ui::CellEditor::Kind::Spin, 1, 16777215, 8, "Information object address"},
        {4, ui::CellEditor::Kind::Spin, 1, 1000, 4, "Range"},
        {5, ui::CellEditor::Kind::List, 0, 0, 0, "Cause of transmission"},
        {6, ui::CellEditor::Kind::List, 0, 0, 0, "Control mode"},
        {7, ui::CellEditor::Kind::Spin, 0, 100000, 6, "Select Before Operate Timeout"},
        {8, ui::CellEditor::Kind::List, 0, 0, 0, "Kind of Parameter"},
        {9, ui::CellEditor::Kind::Spin, 1, 65534, 5, "Station Address / CA"},
    };
    for (const auto &c : columns) {
        SCOPED_TRACE(c.col);
        const ui::CellEditor e = editorOf(c.col, 1);
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind == ui::CellEditor::Kind::Spin) {
            EXPECT_EQ(e.minimum, c.minimum);
            EXPECT_EQ(e.maximum, c.maximum);
            // The maximum length equals the number of digits in the maximum. For example, 16777215
            // has 8 digits and 65534 has 5.
            EXPECT_EQ(e.maxLength, c.digits);
        }
        EXPECT_EQ(points()->AdvStringGrid1GridHint(1, c.col), QString::fromLatin1(c.hint));
    }
    // The cause list has 23 entries: NOTUSED first, then the causes in order up to REQCO4. INROGEN
    // is preselected.
    const ui::CellEditor cause = editorOf(kColCause, 1);
    EXPECT_EQ(cause.items.size(), 23);
    EXPECT_EQ(cause.items.first(), "NOTUSED");
    EXPECT_EQ(cause.items[1], "INROGEN = 20");
    EXPECT_EQ(cause.items[10], "INRO9   = 29");
    EXPECT_EQ(cause.items[11], "INRO10  = 30");
    EXPECT_EQ(cause.items[18], "REQCOGEN= 37");
    EXPECT_EQ(cause.items.last(), "REQCO4  = 41");
    EXPECT_EQ(cause.preselected, "INROGEN = 20");
    EXPECT_EQ(editorOf(kColControlModel, 1).items,
              (QStringList{"STATUS_ONLY", "DIRECT_OPERATE", "SELECT_BEFORE_OPERATE"}));
    EXPECT_EQ(editorOf(kColKpa, 1).items,
              (QStringList{"PARAMETER_NONE", "PARAMETER_THRESHOLDVALUE", "PARAMETER_SMOOTHINGFACTOR",
                           "PARAMETER_LOWLIMIT", "PARAMETER_HIGHLIMIT"}));
    // The header row offers nothing.
    grid()->editCell(1, 0);
    EXPECT_EQ(grid()->openEditor(), nullptr);
}

TEST_F(PointListEditorTest, ATypeGivesItsRowTheDefaultsAndLocksOfItsClass) {
    // The station address comes from settings row 5 without its blanks.
    settings()->SetValue(kRowStation1, QStringLiteral(" 7 "));
    // Each row gets its class's defaults as soon as its type is chosen. Counters get REQCOGEN,
    // commands get NOTUSED with DIRECT_OPERATE and their cause locked, Parameter gets
    // THRESHOLDVALUE with its kind open, and protection events lock their cause.
    const struct {
        const char *group;
        const char *type;
        const char *texts;  // columns 3..9
        const char *marks;  // columns 1..9
    } cases[] = {
        {"Single Point", "M_SP_TB_1 = 30", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|7", "EEEEERRRE"},
        {"Measured Normalized Without Quality", "M_ME_ND_1 = 21", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|7",
         "EEEEERRRE"},
        {"Integrated Totals", "M_IT_NA_1 = 15", "1|1|REQCOGEN= 37|STATUS_ONLY|0|PARAMETER_NONE|7", "EEEEERRRE"},
        {"Single Command", "C_SC_TA_1 = 58", "1|1|NOTUSED|DIRECT_OPERATE|0|PARAMETER_NONE|7", "EEEEREERE"},
        {"Bitstring of 32 bit command", "C_BO_NA_1 = 51", "1|1|NOTUSED|DIRECT_OPERATE|0|PARAMETER_NONE|7",
         "EEEEREERE"},
        {"Parameter", "P_ME_NC_1 = 112", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_THRESHOLDVALUE|7", "EEEEERREE"},
        {"Event of Protection Equipment", "M_EP_TD_1 = 38", "1|1|NOTUSED|STATUS_ONLY|0|PARAMETER_NONE|7",
         "EEEERRRRE"},
        {"Packed Start Events of Protection Equipment", "M_EP_TE_1 = 39",
         "1|1|NOTUSED|STATUS_ONLY|0|PARAMETER_NONE|7", "EEEERRRRE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const int row = addPoint(QString::fromLatin1(c.group), QString::fromLatin1(c.type));
        EXPECT_EQ(grid()->cell(kColType, row), c.type);
        EXPECT_EQ(rowTexts(row), c.texts);
        EXPECT_EQ(rowMarks(row), c.marks);
    }
    // Every column is as wide as its longest text: nothing is cut.
    for (int col = kColGroup; col <= kColCommonAddress; ++col)
        for (int row = 0; row < grid()->rowCount(); ++row)
            EXPECT_GE(grid()->colWidth(col), QFontMetrics(row == 0 ? grid()->horizontalHeader()->font() : grid()->font())
                                                 .horizontalAdvance(grid()->cell(col, row)))
                << col << "," << row;
    // Editable cells are blue, read-only ones black (the number column too).
    const int command = 4;
    EXPECT_EQ(points()->AdvStringGrid1GetCellColor(command, kColControlModel), QColor(0, 0, 255));
    EXPECT_EQ(points()->AdvStringGrid1GetCellColor(command, kColCause), QColor(Qt::black));
    EXPECT_EQ(points()->AdvStringGrid1GetCellColor(command, kColNumber), QColor(Qt::black));
    // The header row gets no colour of its own.
    EXPECT_FALSE(points()->AdvStringGrid1GetCellColor(0, kColCause).isValid());

    // Another group keeps the row's type and cells; its list is the new group's.
    pickCell(grid(), kColGroup, 1, QStringLiteral("Double Point"));
    EXPECT_EQ(grid()->cell(kColType, 1), "M_SP_TB_1 = 30");
    EXPECT_EQ(rowTexts(1), "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|7");
    EXPECT_EQ(editorOf(kColType, 1).items, (QStringList{"M_DP_NA_1 = 3", "M_DP_TB_1 = 31"}));
    // A new type writes its class's defaults over what the row held.
    typeCell(grid(), kColAddress, 4, QStringLiteral("500"));
    pickCell(grid(), kColGroup, 4, QStringLiteral("Double Point"));
    pickCell(grid(), kColType, 4, QStringLiteral("M_DP_NA_1 = 3"));
    EXPECT_EQ(rowTexts(4), "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|7");
    EXPECT_EQ(rowMarks(4), "EEEEERRRE");
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(points(), QStringLiteral("classes"));
}

// Enter on the item a list offers chooses it as a click does: a new row's
// group list offers the first group, its type list the group's first type,
// and the row gets that type's defaults and locks.
TEST_F(PointListEditorTest, EnterOnTheOfferedItemFillsTheRowAsAClickDoes) {
    const int clicked = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    // Both Return and keypad Enter are tried. Each one gets a fresh row whose group and type are
    // chosen by key alone.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
        QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
        const int row = grid()->rowCount() - 1;
        for (const int col : {kColGroup, kColType}) {
            // The spy waits until the edit has finished. Checking the row before editCellDone
            // would see the old text.
            QSignalSpy done(grid(), &ui::Grid::editCellDone);
            grid()->editCell(col, row);
            auto *list = qobject_cast<QComboBox *>(grid()->openEditor());
            ASSERT_NE(list, nullptr);
            QTest::keyClick(list, key);
            TRY_ASSERT(done.count() == 1);
            settle();
            EXPECT_EQ(grid()->openEditor(), nullptr);
        }
        EXPECT_EQ(grid()->cell(kColGroup, row), "Single Point");
        EXPECT_EQ(grid()->cell(kColType, row), "M_SP_NA_1 = 1");
        // The row chosen by key must match the row chosen by clicks, in both its texts and its
        // marks.
        EXPECT_EQ(rowTexts(row), rowTexts(clicked));
        EXPECT_EQ(rowMarks(row), rowMarks(clicked));
    }
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(points(), QStringLiteral("enter_on_type"));
}

TEST_F(PointListEditorTest, EveryCheckPutsBackItsDefaultWithItsMessage) {
    // Pick and Type go through the cell's editor. Handler writes the text and emits editCellDone
    // directly, for values the spin limits would never let through, such as 0 or 16777216.
    enum Action { Pick, Type, Handler };  // Handler: a text the editor cannot give
    const struct {
        const char *what;
        const char *group;
        const char *type;
        Action action;
        int col;
        const char *value;
        const char *message;  // "" none
        // In each case a refused value puts back the class default (e.g. REQCOGEN for totals,
        // DIRECT_OPERATE for commands, 1 for an address or range) and shows exactly one box. An
        // accepted value stays and shows nothing.
        const char *texts;    // columns 3..9 afterwards
    } cases[] = {
        {"totals take a counter cause", "Integrated Totals", "M_IT_TB_1 = 37", Pick, kColCause, "REQCO2  = 39", "",
         "1|1|REQCO2  = 39|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"totals refuse an interrogation cause", "Integrated Totals", "M_IT_NA_1 = 15", Pick, kColCause,
         "INRO3   = 23", "please check the COT, for intragated totals COT must be  from 37 to 41",
         "1|1|REQCOGEN= 37|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"totals refuse NOTUSED", "Integrated Totals", "M_IT_NA_1 = 15", Pick, kColCause, "NOTUSED",
         "please check the COT, for intragated totals COT must be  from 37 to 41",
         "1|1|REQCOGEN= 37|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"a single point refuses a counter cause", "Single Point", "M_SP_NA_1 = 1", Pick, kColCause, "REQCO2  = 39",
         "please check the COT", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"a single point takes a group", "Single Point", "M_SP_NA_1 = 1", Pick, kColCause, "INRO16  = 36", "",
         "1|1|INRO16  = 36|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"a parameter refuses a counter cause", "Parameter", "P_ME_NA_1 = 110", Pick, kColCause, "REQCOGEN= 37",
         "please check the COT", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_THRESHOLDVALUE|1"},
        {"select before operate opens the time-out", "Single Command", "C_SC_NA_1 = 45", Pick, kColControlModel,
         "SELECT_BEFORE_OPERATE", "", "1|1|NOTUSED|SELECT_BEFORE_OPERATE|3000|PARAMETER_NONE|1"},
        {"status only does not apply to a command", "Double Command", "C_DC_NA_1 = 46", Pick, kColControlModel,
         "STATUS_ONLY", "For Control Typeid -> STATUS_ONLY not applicable",
         "1|1|NOTUSED|DIRECT_OPERATE|0|PARAMETER_NONE|1"},
        {"the last address", "Single Point", "M_SP_NA_1 = 1", Type, kColAddress, "16777215", "",
         "16777215|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"an address beyond the last", "Single Point", "M_SP_NA_1 = 1", Handler, kColAddress, "16777216",
         "Please check the Information Object Address value must be 1 - 16777215",
         "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"address 0", "Single Point", "M_SP_NA_1 = 1", Handler, kColAddress, "0",
         "Please check the Information Object Address value must be 1 - 16777215",
         "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"range 1000", "Single Point", "M_SP_NA_1 = 1", Type, kColRange, "1000", "",
         "1|1000|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"range 1001", "Single Point", "M_SP_NA_1 = 1", Handler, kColRange, "1001",
         "Please check the range value must be 1 - 1000", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"range 0", "Single Point", "M_SP_NA_1 = 1", Handler, kColRange, "0",
         "Please check the range value must be 1 - 1000", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"a common address of the settings", "Single Point", "M_SP_NA_1 = 1", Type, kColCommonAddress, "1", "",
         "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"a common address the settings do not have", "Single Point", "M_SP_NA_1 = 1", Type, kColCommonAddress,
         "7", "Please check common address must same with configuration",
         "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|1"},
        {"0: the station rows beyond the count hold it", "Single Point", "M_SP_NA_1 = 1", Handler,
         kColCommonAddress, "0", "", "1|1|INROGEN = 20|STATUS_ONLY|0|PARAMETER_NONE|0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int row = addPoint(QString::fromLatin1(c.group), QString::fromLatin1(c.type));
        // Discards what addPoint showed, so only the action's messages are compared.
        takeShown();
        const QString value = QString::fromLatin1(c.value);
        switch (c.action) {
        case Pick: pickCell(grid(), c.col, row, value); break;
        case Type: typeCell(grid(), c.col, row, value); break;
        case Handler:
            grid()->setCell(c.col, row, value);
            emit grid()->editCellDone(c.col, row);
            break;
        }
        const QStringList shown = takeShown();
        if (*c.message) {
            // takeShown lists each message as "kind: text".
            EXPECT_EQ(shown, QStringList{QStringLiteral("box: ") + QString::fromLatin1(c.message)});
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        }
        EXPECT_EQ(rowTexts(row), c.texts);
    }
}

TEST_F(PointListEditorTest, AddressRangeAndControlModelRulesTogether) {
    // A Regulating Step Command row, so the control-model rules can be tried on the same row.
    const int row = addPoint(QStringLiteral("Regulating Step Command"), QStringLiteral("C_RC_NA_1 = 47"));
    // The last address with a range of 2 runs past it: both go back to 1.
    typeCell(grid(), kColAddress, row, QStringLiteral("16777215"));
    typeCell(grid(), kColRange, row, QStringLiteral("2"));
    EXPECT_EQ(rowTexts(row), "1|1|NOTUSED|DIRECT_OPERATE|0|PARAMETER_NONE|1");
    // Range 1000 is accepted at address 1. Address 16776217 would end at 16776217 + 999 =
    // 16777216, so it is refused in the same way, giving a second identical box.
    typeCell(grid(), kColRange, row, QStringLiteral("1000"));
    typeCell(grid(), kColAddress, row, QStringLiteral("16776217"));
    EXPECT_EQ(rowTexts(row), "1|1|NOTUSED|DIRECT_OPERATE|0|PARAMETER_NONE|1");
    ASSERT_EQ(desktop.count("box"), 2);
    for (const guitest::Shown &s : desktop.shown) {
        EXPECT_EQ(s.caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        EXPECT_EQ(s.text, "Please check the Information Object Address value must be 1 - 16777215");
    }
    // Select before operate opens the time-out; direct operate closes it at 0.
    pickCell(grid(), kColControlModel, row, QStringLiteral("SELECT_BEFORE_OPERATE"));
    EXPECT_EQ(grid()->cell(kColSelectTimeout, row), "3000");
    EXPECT_FALSE(grid()->isReadOnly(kColSelectTimeout, row));
    typeCell(grid(), kColSelectTimeout, row, QStringLiteral("250"));
    EXPECT_EQ(grid()->cell(kColSelectTimeout, row), "250");
    pickCell(grid(), kColControlModel, row, QStringLiteral("DIRECT_OPERATE"));
    EXPECT_EQ(grid()->cell(kColSelectTimeout, row), "0");
    EXPECT_TRUE(grid()->isReadOnly(kColSelectTimeout, row));

    // A cell that holds no number: the conversion error, and nothing changes.
    desktop.shown.clear();
    // The range holds a non-number when the address edit finishes. The conversion error is shown
    // first and nothing is corrected: even the address 99999999 stays in place.
    grid()->setCell(kColRange, row, QStringLiteral("abc"));
    grid()->setCell(kColAddress, row, QStringLiteral("99999999"));
    emit grid()->editCellDone(kColAddress, row);
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "error");
    EXPECT_EQ(desktop.shown[0].text, "'abc' is not a valid integer value");
    EXPECT_EQ(grid()->cell(kColAddress, row), "99999999");
    EXPECT_EQ(grid()->cell(kColRange, row), "abc");
}

// A separator or a letter typed into a number cell stays in the cell, where
// the cell's check or the configuration's build refuses it by its text:
// dropped, it would make 1000 of "1.000", 25 of "2,5" and 10 of "0x10"
// without a word.
TEST_F(PointListEditorTest, SeparatorsTypedIntoNumberCellsAreKeptAndRefused) {
    // The German locale is used, where ',' is the decimal separator and '.' groups thousands. This
    // is where silently dropped separators would change a number.
    guitest::LocaleScope german(guitest::kGerman);
    // A setting has no check of its own: the build names it.
    form->PageControl1->setActivePage(state().clientTab[kKindSettings][0]);
    settle();
    typeCell(settings()->AdvStringGrid1, 1, kRowT1, QStringLiteral("2,5"));
    EXPECT_EQ(settings()->Value(kRowT1), "2,5");
    EXPECT_TRUE(takeShown().isEmpty());
    EXPECT_EQ(BuildClientConfiguration(1), BuildResult::Refused);
    EXPECT_EQ(takeShown(),
              QStringList{"box: Please check the setting \"t1\": the value '2,5' is not a number from 1 to 255"});
    // t1 is set back to a valid 15, so the later rows are not refused because of it.
    typeCell(settings()->AdvStringGrid1, 1, kRowT1, QStringLiteral("15"));

    form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][0]);
    settle();
    const struct {
        int col;
        const char *typed;
    } cases[] = {{kColAddress, "1.000"}, {kColAddress, "4 001"}, {kColRange, "2,5"}, {kColRange, "1.5"},
                 {kColAddress, "0x10"},  {kColRange, "1m2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const int row = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
        takeShown();
        typeCell(grid(), c.col, row, QString::fromLatin1(c.typed));
        EXPECT_EQ(grid()->cell(c.col, row), QString::fromLatin1(c.typed));
        EXPECT_EQ(takeShown(), QStringList{QStringLiteral("error: '%1' is not a valid integer value").arg(c.typed)});
    }
    saveShot(points(), QStringLiteral("separator_kept"));
}

TEST_F(PointListEditorTest, DeleteRowMovesTheRowsBelowWithTheirLocks) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    addPoint(QStringLiteral("Single Command"), QStringLiteral("C_SC_NA_1 = 45"));
    const int third = addPoint(QStringLiteral("Integrated Totals"), QStringLiteral("M_IT_NA_1 = 15"));
    typeCell(grid(), kColAddress, third, QStringLiteral("300"));
    // A click on the number cell selects the whole row.
    const QRect number = grid()->cellRect(0, 2);
    ASSERT_TRUE(number.isValid());
    QWidget *header = grid()->verticalHeader()->viewport();
    QTest::mouseClick(header, Qt::LeftButton, {}, header->mapFrom(grid(), number.center()));
    settle();
    EXPECT_EQ(grid()->currentRow(), 2);
    QTest::mouseClick(points()->AdvGlowButton2, Qt::LeftButton);
    // Deleting row 2 moves the totals row up. It keeps address 300, its counter cause and its
    // number, now 2.
    ASSERT_EQ(grid()->rowCount(), 3);
    EXPECT_EQ(grid()->cell(0, 1), "1");
    EXPECT_EQ(grid()->cell(0, 2), "2");
    EXPECT_EQ(grid()->cell(kColGroup, 2), "Integrated Totals");
    EXPECT_EQ(grid()->cell(kColType, 2), "M_IT_NA_1 = 15");
    EXPECT_EQ(rowTexts(2), "300|1|REQCOGEN= 37|STATUS_ONLY|0|PARAMETER_NONE|1");
    // The totals' locks came with them (the command row had its control
    // model editable and its cause locked).
    EXPECT_EQ(rowMarks(2), "EEEEERRRE");
    saveShot(points(), QStringLiteral("after_delete"));

    // Deleting the rest leaves the header: Delete and Load go off.
    grid()->setCurrentCell(1, 1);
    QTest::mouseClick(points()->AdvGlowButton2, Qt::LeftButton);
    QTest::mouseClick(points()->AdvGlowButton2, Qt::LeftButton);
    EXPECT_EQ(grid()->rowCount(), 1);
    EXPECT_FALSE(points()->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(points()->AdvGlowButton3->isEnabled());
    // Only Add stays enabled once the list is back to just its header.
    EXPECT_TRUE(points()->AdvGlowButton1->isEnabled());
    EXPECT_TRUE(desktop.shown.empty());
}

TEST_F(PointListEditorTest, ThePointListRoundTripsThroughAProjectFile) {
    addPoint(QStringLiteral("Measured Short Float"), QStringLiteral("M_ME_TF_1 = 36"));
    const int command = addPoint(QStringLiteral("Set Point command - Scaled Value"), QStringLiteral("C_SE_NB_1 = 49"));
    pickCell(grid(), kColControlModel, command, QStringLiteral("SELECT_BEFORE_OPERATE"));
    addPoint(QStringLiteral("Parameter"), QStringLiteral("P_ME_NB_1 = 111"));
    pickCell(grid(), kColKpa, 3, QStringLiteral("PARAMETER_LOWLIMIT"));
    // The unfinished row has no type. Saving and opening must keep it as it is, not drop it as
    // Load does.
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);  // unfinished: kept as it is
    typeCell(grid(), kColRange, 1, QStringLiteral("20"));

    // Every cell and the marks of each row are recorded before saving, so they can be compared
    // after reading back.
    QList<QStringList> texts;
    QStringList marks;
    for (int r = 1; r < grid()->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < kPointListColumnCount; ++c) row << grid()->cell(c, r);
        texts << row;
        marks << rowMarks(r);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("points.kalvorclientsim"));
    // The file dialogs are answered from desktop.fileNames in order. The No queued for Open
    // answers the question it asks before reading.
    desktop.fileNames.push_back(file);
    form->Save1Click();
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(file);
    form->Open1Click();
    settle();
    // Opening replaces the client rather than adding a second one, and all rows come back, the
    // unfinished one included.
    ASSERT_EQ(state().clientCount, 1);
    ASSERT_EQ(grid()->rowCount(), texts.size() + 1);
    for (int r = 1; r < grid()->rowCount(); ++r) {
        SCOPED_TRACE(r);
        QStringList row;
        for (int c = 0; c < kPointListColumnCount; ++c) row << grid()->cell(c, r);
        EXPECT_EQ(row, texts[r - 1]);
        // A row read back is editable where the editor left it editable.
        if (!grid()->cell(kColType, r).isEmpty()) {
            EXPECT_EQ(rowMarks(r), marks[r - 1]);
        }
    }
    EXPECT_TRUE(points()->AdvGlowButton2->isEnabled());
    EXPECT_TRUE(points()->AdvGlowButton3->isEnabled());
    // Nothing in the round trip showed a box.
    EXPECT_EQ(desktop.count("box"), 0);
}

}  // namespace
