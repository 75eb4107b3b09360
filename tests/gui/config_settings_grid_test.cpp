// The settings window of a client: the 46 rows with their captions,
// defaults, editors and limits, help texts and colours, and the rules that
// tie rows together (stations, file transfer, k, the folder dialog).
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "support/address_texts.h"
#include "support/gui_test.h"
#include "ui/spin_edit.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;
using ui::CellEditor;

// One expected row: caption, default, editor and its limits.
struct Row {
    int row;
    QString caption;
    // Row caption as the grid shows it in column 0; compared exactly, so odd spellings and double
    // spaces must match.
    QString value;  // "<cwd>": the working directory
    // Decides which limits below are checked: Text checks only length, Spin checks minimum,
    // maximum, length, step and typing, List checks items and preselected.
    CellEditor::Kind kind;
    qint64 minimum, maximum;
    int length;  // characters or digits
    // 1 for spin rows the user types into, 1000 for the rows built by buttons().
    qint64 step;
    bool typing;
    // Items offered by a List editor, in order; empty for the other kinds.
    QStringList items;
    // Item the list editor starts on; it may differ from the default value, as in row 18 (default
    // FALSE, preselected TRUE).
    QString preselected;
};

// Minimum and maximum stay 0 because only the length of a text editor is compared.
Row text(int row, const char *caption, const char *value, int length) {
    return {row, caption, value, CellEditor::Kind::Text, 0, 0, length, 1, true, {}, {}};
}
// Takes a QString caption so the group rows can build theirs with arg().
Row spin(int row, const QString &caption, const char *value, qint64 min, qint64 max, int digits) {
    return {row, caption, value, CellEditor::Kind::Spin, min, max, digits, 1, true, {}, {}};
}
// A spin that moves in steps of 1000 and cannot be typed into; used for rows 16 and 20.
Row buttons(int row, const char *caption, const char *value, qint64 min, qint64 max, int digits) {
    return {row, caption, value, CellEditor::Kind::Spin, min, max, digits, 1000, false, {}, {}};
}
Row list(int row, const char *caption, const char *value, QStringList items, const char *pre) {
    return {row, caption, value, CellEditor::Kind::List, 0, 0, 0, 1, true, items, pre};
}

// Builds 21 rows literally, then 16 group rows, one counter row, 4 counter group rows and 4 last
// rows: 46 in all, checked at the start of the first test.
std::vector<Row> expectedRows() {
    // Order matters: the list editor's items are compared as a whole list, TRUE before FALSE.
    const QStringList truth{"TRUE", "FALSE"};
    std::vector<Row> rows = {
        text(1, "Server IP Address", "127.0.0.1", 15),
        spin(2, "Port Number", "2404", 0, 65000, 5),
        list(3, "Connection Mode", "DATA_MODE", {"DATA_MODE", "TEST_MODE"}, "DATA_MODE"),
        spin(4, "Total Number of Stations(Common Address)", "1", 1, 5, 1),
        spin(5, "Station Address - 1 (CommonAddress 1)", "1", 0, 65534, 5),
        spin(6, "Station Address - 2 (CommonAddress 2)", "0", 0, 65534, 5),
        spin(7, "Station Address - 3 (CommonAddress 3)", "0", 0, 65534, 5),
        spin(8, "Station Address - 4 (CommonAddress 4)", "0", 0, 65534, 5),
        spin(9, "Station Address - 5 (CommonAddress 5)", "0", 0, 65534, 5),
        spin(10, "K Value", "12", 1, 32767, 5),
        spin(11, "W Value", "8", 1, 32767, 5),
        spin(12, "t0", "30", 1, 255, 3),
        spin(13, "t1", "15", 1, 255, 3),
        spin(14, "t2", "10", 1, 255, 3),
        spin(15, "t3", "20", 1, 65535, 5),
        buttons(16, "Command Timeout", "10000", 5000, 500000, 6),
        list(17, "If Server Generate ACTTERM in command respond", "TRUE", truth, "TRUE"),
        list(18, "Enable File Transfer", "FALSE", truth, "TRUE"),
        text(19, "File Transfer Directory Path", "<cwd>", 248),
        buttons(20, "File Transfer Timeout", "1000", 1000, 2000000, 7),
        spin(21, "General Interragation Interval", "0", 0, 1000000, 7),
    };
    // Group g lands on row 21 + g, so group 1 is row 22 and group 16 is row 37.
    for (int g = 1; g <= 16; ++g)
        rows.push_back(spin(21 + g, QStringLiteral("Group %1 Interragation Interval").arg(g), "0", 0, 1000000, 7));
    rows.push_back(spin(38, "Counter Interragation Interval", "0", 0, 1000000, 7));
    // Counter group g lands on row 38 + g: group 4 is row 42, just before the clock row.
    for (int g = 1; g <= 4; ++g)
        rows.push_back(
            spin(38 + g, QStringLiteral("Group %1 Counter Interragation Interval").arg(g), "0", 0, 1000000, 7));
    rows.push_back(spin(43, "Clock Synchronisation Period", "10000", 0, 65535, 5));
    rows.push_back(list(44, "Call Update Callback even  Timestamp changes", "TRUE", truth, "TRUE"));
    rows.push_back(list(45, "Auto Generate Kalvor Data Objects", "TRUE", truth, "TRUE"));
    rows.push_back(list(46, "COT Size", "COT_TWO_BYTE", {"COT_ONE_BYTE", "COT_TWO_BYTE"}, "COT_TWO_BYTE"));
    return rows;
}

class SettingsGridTest : public GuiTest {
protected:
    // Order: the form is built, numbered and filled with defaults (row 19 gets the working
    // directory) before it is sized and shown, and settle() lets layout finish so cell rectangles
    // used by mouse tests are real.
    void SetUp() override {
        GuiTest::SetUp();
        form = std::make_unique<TForm2>(nullptr);
        form->setClientNumber(1);
        form->WriteDefaultRows(QDir::currentPath());
        form->resize(1000, 1000);
        form->show();
        settle();
    }
    void TearDown() override {
        // The form goes first so it is destroyed while the base fixture's environment still
        // exists.
        form.reset();
        GuiTest::TearDown();
    }
    ui::Grid *grid() const { return form->AdvStringGrid1; }

    // Types into the value cell of a row as the user does and confirms.
    void typeValue(int row, const QString &typed) {
        // The spy is made before editing starts so the one editCellDone of this edit is counted.
        QSignalSpy done(grid(), &ui::Grid::editCellDone);
        grid()->editCell(1, row);
        QWidget *editor = grid()->openEditor();
        ASSERT_NE(editor, nullptr) << "row " << row;
        QWidget *target = editor;
        // A SpinEdit takes its keys in an inner QLineEdit, so the keys go there.
        if (auto *s = qobject_cast<ui::SpinEdit *>(editor)) target = s->findChild<QLineEdit *>();
        // Ctrl+A selects the old text, so the typed text replaces it instead of being appended.
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(target, typed);
        // Return confirms the edit; TRY_ASSERT waits until exactly one editCellDone has come.
        QTest::keyClick(target, Qt::Key_Return);
        TRY_ASSERT(done.count() == 1);
        settle();
    }

    // Picks an item of a row's list as the user does.
    void pickValue(int row, const QString &item) {
        QSignalSpy done(grid(), &ui::Grid::editCellDone);
        grid()->editCell(1, row);
        auto *combo = qobject_cast<QComboBox *>(grid()->openEditor());
        ASSERT_NE(combo, nullptr) << "row " << row;
        const int at = combo->findText(item);
        ASSERT_GE(at, 0);
        combo->setCurrentIndex(at);
        // setCurrentIndex does not emit activated, which a user's choice does, so it is emitted
        // here to let the grid finish the edit.
        emit combo->activated(at);
        TRY_ASSERT(done.count() == 1);
        settle();
    }

    // Read-only marks of the value cells of rows `from`..`to`, as "RRE..".
    QString marks(int from, int to) const {
        QString s;
        // One letter per row, R read-only and E editable; marks(5, 9) == "EERRR" means rows 5 and
        // 6 are editable.
        for (int r = from; r <= to; ++r) s += form->IsValueReadOnly(r) ? u'R' : u'E';
        return s;
    }

    std::unique_ptr<TForm2> form;
};

TEST_F(SettingsGridTest, FortySixRowsWithCaptionsDefaultsAndEditors) {
    ui::Grid *g = grid();
    ASSERT_EQ(g->colCount(), 2);
    // Row 0 is the header, so 46 settings rows make 47.
    ASSERT_EQ(g->rowCount(), 47);
    EXPECT_EQ(g->cell(0, 0), "Item");
    EXPECT_EQ(g->cell(1, 0), "Description & Value");
    // At least the widths of the design; wider where the captions need it.
    EXPECT_GE(g->colWidth(0), 300);
    EXPECT_GE(g->colWidth(1), 312);
    // Every caption, header included, must fit its column without being cut.
    for (int r = 0; r <= 46; ++r)
        EXPECT_LE(g->fontMetrics().horizontalAdvance(g->cell(0, r)), g->colWidth(0)) << "caption of row " << r;
    const std::vector<Row> rows = expectedRows();
    ASSERT_EQ(rows.size(), 46u);
    for (const Row &e : rows) {
        SCOPED_TRACE(testing::Message() << "row " << e.row);
        EXPECT_EQ(g->cell(0, e.row), e.caption);
        // The "<cwd>" marker resolves to the path SetUp passed to WriteDefaultRows.
        EXPECT_EQ(form->Value(e.row), e.value == "<cwd>" ? QDir::currentPath() : e.value);
        const CellEditor ed = g->editorFor(1, e.row);
        ASSERT_EQ(ed.kind, e.kind);
        switch (e.kind) {
        case CellEditor::Kind::Text:
            EXPECT_EQ(ed.maxLength, e.length);
            break;
        case CellEditor::Kind::Spin:
            EXPECT_EQ(ed.minimum, e.minimum);
            EXPECT_EQ(ed.maximum, e.maximum);
            EXPECT_EQ(ed.maxLength, e.length);
            EXPECT_EQ(ed.step, e.step);
            EXPECT_EQ(ed.typing, e.typing);
            break;
        // Only List is left here, since Text and Spin have their own cases.
        default:
            EXPECT_EQ(ed.items, e.items);
            EXPECT_EQ(ed.preselected, e.preselected);
            break;
        }
    }
    // The numbers that other code reads go through the same limits.
    struct Number {
        int row;
        const char *text;
        std::optional<long long> value;
    };
    // SettingsNumber trims spaces (" 65000 " is 65000) and gives no value for out-of-range,
    // negative, non-numeric, empty or partly numeric text, for a number too big for the type, for
    // a text row (1) and for the header row (0).
    const Number numbers[] = {{2, "2404", 2404},   {2, " 65000 ", 65000}, {2, "65001", std::nullopt},
                              {2, "-1", std::nullopt}, {10, "abc", std::nullopt}, {10, "", std::nullopt},
                              {10, "12x", std::nullopt}, {16, "5000", 5000}, {1, "1", std::nullopt},
                              {20, "99999999999999999999", std::nullopt}, {0, "1", std::nullopt}};
    for (const Number &n : numbers) {
        SCOPED_TRACE(testing::Message() << "row " << n.row << " '" << n.text << "'");
        EXPECT_EQ(SettingsNumber(n.row, QString::fromLatin1(n.text)), n.value);
    }
}

TEST_F(SettingsGridTest, EditorsOpenWithTheirLimits) {
    ui::Grid *g = grid();
    // All rows are made editable so rows that start read-only (19, 20) also open their editors.
    for (int r = 1; r <= 46; ++r) form->SetValueReadOnly(r, false);
    // One row of each editor kind: the real editor the user gets.
    g->editCell(1, 1);
    auto *line = qobject_cast<QLineEdit *>(g->openEditor());
    ASSERT_NE(line, nullptr);
    // Longer than 15 so a 16-character text reaches the address check whole and is refused there.
    EXPECT_GT(line->maxLength(), 15) << "an address typed one digit too long is not cut into another";
    g->endEditing();

    g->editCell(1, 20);
    auto *s = qobject_cast<ui::SpinEdit *>(g->openEditor());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minValue(), 1000);
    EXPECT_EQ(s->maxValue(), 2000000);
    EXPECT_EQ(s->increment(), 1000);
    EXPECT_FALSE(s->typing());
    // Up from the default 1000 adds the increment of 1000, giving 2000.
    QTest::keyClick(s, Qt::Key_Up);
    EXPECT_EQ(s->text(), "2000");
    g->endEditing();

    // A value that is not one of the items, to show the list still opens on its preselected item.
    form->SetValue(46, QStringLiteral("something else"));
    g->editCell(1, 46);
    auto *combo = qobject_cast<QComboBox *>(g->openEditor());
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->currentText(), "COT_TWO_BYTE");  // its preselected item
    saveShot(form.get(), QStringLiteral("cot_list_open"));
    g->endEditing();

    // A row the table does not know (none can be edited) gets no editor
    // and the message with row and column.
    EXPECT_EQ(g->editorFor(1, 47).kind, CellEditor::Kind::None);
    // Only one message so far: none of the editors above showed any.
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, "something went wrong in server config arow47Acol1");
}

TEST_F(SettingsGridTest, HelpTextsOfEveryRow) {
    struct Hint {
        int row;
        // Written as {} these stay null, which the check below reads as "same as the hint"; rows 0
        // and 47 give "" to expect an empty caption.
        QString hint, details;  // details empty: same as the hint
    };
    std::vector<Hint> hints = {
        {1, "Server IP Address , use 127.0.0.1, 0.0.0.0 / network ip address", {}},
        {2, "Server Port Number , default 2404", {}},
        {3, "Connection mode - Data mode, - data transfer enabled, Test Mode - socket connection established only "
            "test signals transmited", {}},
        {4, "Total number of stations - in a single physical device/ server, we can run many stations - nmuber of "
            "stations in our server ,according to common address (1-5)", {}},
        {5, "Station address 1- Common Address 1 , range 1-65534", {}},
        {10, "Maximum difference receive sequence number to send state variable (k: 1 to 32767) default - 12", {}},
        {11, "Latest acknowledge after receiving w I format APDUs (w: 1 to 32767 APDUs, accuracy 1 APDU "
             "(Recommendation: w should not exceed two-thirds of k) default :8)", {}},
        {12, "t0- Time out of connection establishment in seconds (1-255s)", {}},
        {13, "t1 - Time out of send or test APDUs in seconds (1-255s)", {}},
        {14, "t2 - Time out for acknowledges in case of no data message t2 M t1 in seconds (1-172800 sec)", {}},
        {15, "t3 - Time out for sending test frames in case of long idle state in seconds ( 1 to 48h( 172800sec))", {}},
        {16, "Command Timeout (command ack timeout) in Milli Second", {}},
        {17, "if server Generate ACTTERM in command respond", {}},
        {18, " Enable File Transmission ", {}},
        {19, "File transmission folder path, File Transfer Directory Path", {}},
        {20, "File transmission timeout", "File transmission timeout in Seconds"},
        {21, "In Sec if 0 , General Interrogation will not send in particular interval, else in particular seconds GI "
             "will send to server", {}},
        {38, "In Sec if 0 , General Couter Interrogation will not send in particular interval, else in particular "
             "seconds GCI will send to server", {}},
        {43, "in sec if 0 , clock syncronisation will not send in particular interval, else in particular seconds "
             "clock syncronization will send to server", {}},
        {44, "if true, even the timestamp change will cause the update callback, else only the data & quality field "
             "change will cause the update callback ",
         "if true, even the timestamp change will cause the update callback, else only the data & quality field "
         "change will cause the update callback"},
        {45, "if true,  Auto Generate Kalvor Data Objects", "if true, Auto Generate Kalvor Data Objects"},
        {46, "Cause of Transmission(COT) Size", {}},
        {0, "", ""},
        {47, "", ""},
    };
    for (int k = 2; k <= 5; ++k)
        hints.push_back({4 + k, QStringLiteral("Station address %1 - Common Address %1 , range 1-65534").arg(k), {}});
    // Groups: the text of the first group with its number in place of both "1"s.
    const QString group = "in sec if 0 , group %1 interrogation will not send in particular interval, else in "
                          "particular seconds group %1 interrogation will send to server";
    for (int n = 1; n <= 16; ++n) hints.push_back({21 + n, group.arg(n), {}});
    const QString counter = "in sec if 0 , group %1 Counter interrogation will not send in particular interval, else "
                            "in particular seconds group %1 counter interrogation will send to server";
    for (int n = 1; n <= 4; ++n) hints.push_back({38 + n, counter.arg(n), {}});
    // 24 written rows, 4 station rows, 16 group rows and 4 counter rows make 48.
    ASSERT_EQ(hints.size(), 48u);
    for (const Hint &h : hints) {
        for (int col : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "row " << h.row << " col " << col);
            // Both columns of a row give the same hint, and asking for it is expected to put the
            // details into Label2 as well.
            EXPECT_EQ(grid()->hintFor(col, h.row), h.hint);
            EXPECT_EQ(form->Label2->caption(), h.details.isNull() ? h.hint : h.details);
        }
    }
    // The pointer over a cell sets the details.
    form->Label2->setCaption(QString());
    const QRect cell = grid()->cellRect(1, 20);
    // The cell rectangle is in grid coordinates and is mapped into the viewport that receives
    // mouse events.
    QTest::mouseMove(grid()->viewport(), grid()->viewport()->mapFrom(grid(), cell.center()));
    settle();
    EXPECT_EQ(form->Label2->caption(), "File transmission timeout in Seconds");
    saveShot(form.get(), QStringLiteral("details_of_row_20"));
}

TEST_F(SettingsGridTest, BlueWhereTheUserMayEditBlackElsewhere) {
    const QColor blue(0, 0, 0xFF);
    const QColor black(Qt::black);
    struct Case {
        int col, row;
        QColor colour;
    };
    // After the defaults: rows 6..9, 19, 20 read-only.
    const Case cases[] = {{0, 1, black}, {0, 46, black}, {1, 1, blue}, {1, 5, blue}, {1, 6, black},
                          {1, 19, black}, {1, 20, black}, {1, 18, blue}, {1, 0, blue}, {1, 46, blue}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(grid()->cellFontColor(c.col, c.row), c.colour);
    }
    saveShot(form.get(), QStringLiteral("defaults"));
}

TEST_F(SettingsGridTest, StationCountOpensItsStationRows) {
    // The configured state: rows 4 and 5 editable, 6..9 read-only.
    form->SetValueReadOnly(4, false);
    form->SetValueReadOnly(5, false);
    // Values 105 to 109 are set so each step can show the rule changes only marks, never values.
    for (int r = 5; r <= 9; ++r) form->SetValue(r, QString::number(100 + r));
    struct Step {
        const char *typed;
        const char *marks;  // rows 5..9
    };
    // A count n opens rows 5 to 4 + n and closes the rest: "3" opens 5, 6, 7 and gives "EEERR".
    const Step steps[] = {{"3", "EEERR"}, {"5", "EEEEE"}, {"1", "ERRRR"}, {"2", "EERRR"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.typed);
        typeValue(4, QString::fromLatin1(s.typed));
        EXPECT_EQ(form->Value(4), s.typed);
        EXPECT_EQ(marks(5, 9), s.marks);
        for (int r = 5; r <= 9; ++r) EXPECT_EQ(form->Value(r), QString::number(100 + r));  // untouched
    }
    saveShot(form.get(), QStringLiteral("two_stations"));
    // Texts the spin editor cannot give (a project file can) change nothing.
    for (const char *odd : {"0", "6", "-1", "abc", "", "2.5"}) {
        SCOPED_TRACE(odd);
        form->SetValue(4, QString::fromLatin1(odd));
        form->AdvStringGrid1EditCellDone(1, 4);
        EXPECT_EQ(marks(5, 9), "EERRR");
    }
    EXPECT_EQ(desktop.shown.size(), 0u);
}

TEST_F(SettingsGridTest, FileTransferOpensDirectoryAndTimeout) {
    // After the defaults row 18 is editable and rows 19 and 20 are read-only.
    EXPECT_EQ(marks(18, 20), "ERR");
    pickValue(18, "TRUE");
    EXPECT_EQ(form->Value(18), "TRUE");
    EXPECT_EQ(marks(18, 20), "EEE");
    pickValue(18, "FALSE");
    EXPECT_EQ(marks(18, 20), "ERR");
    // Any case counts (a project file may hold "true").
    form->SetValue(18, QStringLiteral("true"));
    form->AdvStringGrid1EditCellDone(1, 18);
    EXPECT_EQ(marks(18, 20), "EEE");
    // The rule only switches read-only marks; the directory and timeout keep their values.
    EXPECT_EQ(form->Value(19), QDir::currentPath());  // values untouched
    EXPECT_EQ(form->Value(20), "1000");
}

TEST_F(SettingsGridTest, KValueOutsideItsRangeGoesBackToTwelve) {
    struct Case {
        const char *value;
        bool refused;
    };
    // Each refused value shows the same message and resets row 10 to 12; " 7 " is accepted and
    // kept with its spaces, as the check in the else branch compares the stored text unchanged.
    const Case cases[] = {{"40000", true}, {"0", true}, {"-5", true}, {"abc", true}, {"", true},
                          {"32767", false}, {"1", false}, {" 7 ", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        desktop.shown.clear();
        form->SetValue(10, QString::fromLatin1(c.value));
        form->AdvStringGrid1EditCellDone(1, 10);
        if (c.refused) {
            ASSERT_EQ(desktop.shown.size(), 1u);
            EXPECT_EQ(desktop.shown[0].kind, "message");
            EXPECT_EQ(desktop.shown[0].text, "Please check the k value 1 - 32767, default 12");
            EXPECT_EQ(form->Value(10), "12");
        } else {
            EXPECT_TRUE(desktop.shown.empty());
            EXPECT_EQ(form->Value(10), c.value);
        }
    }
    // Typed by the user: the typed number meets the same check.
    desktop.shown.clear();
    // 99999 is above 32767, and typing it goes through the same done handler as above.
    typeValue(10, QStringLiteral("99999"));
    EXPECT_EQ(form->Value(10), "12");
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, "Please check the k value 1 - 32767, default 12");
}

TEST_F(SettingsGridTest, ServerAddressThatIsNoAddressGoesBackToTheDefault) {
    const QString message =
        QStringLiteral("Please check the Server IP Address, a host's address such as 10.0.0.1 (four numbers 0 - 255, "
                       "not 0.x.x.x but 0.0.0.0 for this computer, nothing from 224 up), default 127.0.0.1");
    std::vector<std::pair<const char *, bool>> cases;  // text, refused
    // The three shared text lists give refused cases first, then accepted ones.
    for (const char *text : ktest::kNoAddresses) cases.emplace_back(text, true);
    for (const char *text : ktest::kNoPeerAddresses) cases.emplace_back(text, true);
    for (const char *text : ktest::kAddresses) cases.emplace_back(text, false);
    for (const auto &[text, refused] : cases) {
        SCOPED_TRACE(text);
        desktop.shown.clear();
        form->SetValue(kRowServerAddress, QString::fromLatin1(text));
        form->AdvStringGrid1EditCellDone(1, kRowServerAddress);
        if (refused) {
            ASSERT_EQ(desktop.shown.size(), 1u);
            EXPECT_EQ(desktop.shown[0].kind, "message");
            EXPECT_EQ(desktop.shown[0].text, message);
            EXPECT_EQ(form->Value(kRowServerAddress), "127.0.0.1");
        } else {
            EXPECT_TRUE(desktop.shown.empty());
            EXPECT_EQ(form->Value(kRowServerAddress), text);
        }
    }
    // Typed by the user: the typed text meets the same check.
    desktop.shown.clear();
    typeValue(kRowServerAddress, QStringLiteral("/tmp/x/"));
    EXPECT_EQ(form->Value(kRowServerAddress), "127.0.0.1");
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, message);
    // One digit too many is refused, not cut into another valid address.
    typeValue(kRowServerAddress, QStringLiteral("192.168.100.2001"));
    EXPECT_EQ(form->Value(kRowServerAddress), "127.0.0.1");
    // The count was cleared only before the "/tmp/x/" case, so this second refusal makes two.
    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[1].text, message);
    typeValue(kRowServerAddress, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(form->Value(kRowServerAddress), "10.1.2.3");
    // A valid address adds no message, so the count stays at two.
    EXPECT_EQ(desktop.shown.size(), 2u);
}

TEST_F(SettingsGridTest, FolderDialogOnlyWhileFileTransferIsOn) {
    // Clicks on column 0 go to the vertical header's viewport, others to the grid's; endEditing
    // closes any editor the click opened so the next click starts clean.
    auto click = [&](int col, int row) {
        const QRect r = grid()->cellRect(col, row);
        QWidget *target = col == 0 ? grid()->verticalHeader()->viewport() : grid()->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(grid(), r.center()));
        settle();
        grid()->endEditing();
    };
    const QString before = form->Value(19);
    click(1, 19);  // file transfer off
    EXPECT_EQ(desktop.count("folder"), 0);

    // The rule is applied directly, without an edit, so rows 19 and 20 open before the clicks.
    form->SetValue(18, QStringLiteral("TRUE"));
    form->ApplyFileTransferRule();
    click(1, 18);  // another cell
    click(0, 19);  // the caption
    EXPECT_EQ(desktop.count("folder"), 0);

    // Each queued answer is taken by one folder dialog; an empty answer counts as cancelled and
    // leaves the path unchanged.
    desktop.folders.push_back(QString());  // cancelled
    click(1, 19);
    EXPECT_EQ(desktop.count("folder"), 1);
    EXPECT_EQ(form->Value(19), before);

    desktop.folders.push_back(QStringLiteral("/srv/files"));
    click(1, 19);
    ASSERT_EQ(desktop.count("folder"), 2);
    const std::vector<guitest::Shown> &shown = desktop.shown;
    // The next-to-last entry is the folder the dialog starts in, and the last is the message that
    // shows the chosen folder.
    EXPECT_EQ(shown[shown.size() - 2].text, "/");  // where the dialog starts
    EXPECT_EQ(shown.back().kind, "message");
    EXPECT_EQ(shown.back().text, "/srv/files");
    EXPECT_EQ(form->Value(19), "/srv/files");
}

}  // namespace
