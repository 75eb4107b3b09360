/*
 * Builds the point-list window and keeps each row's cells consistent as they are edited. The
 * constructor wires the grid's editor, hint and colour callbacks and its combo, edit and click
 * events to the handlers below, swapping the grid's (col, row) order where a handler takes the row
 * first. A new row starts with only group and type open. Choosing a type writes the class defaults
 * into columns kColAddress..kColCommonAddress and locks the ones that class does not use. Each
 * later edit runs its column's check, which shows a message and writes a default back, and after
 * every combo change or finished edit the columns are resized to their texts.
 */
#include "config/Unit4.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QVBoxLayout>

#include "config/load_configuration.h"
#include "config/point_classes.h"
#include "config/point_list_vocabulary.h"
#include "config/settings_rows.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/convert.h"
#include "ui/desktop.h"
#include "ui/named.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

template <size_t N>
QStringList itemsOf(const std::array<const char *, N> &items) {
    QStringList list;
    for (const char *item : items) list << latin(item);
    return list;
}

bool same(const QString &text, const char *item) {
    return text.compare(QLatin1String(item), Qt::CaseInsensitive) == 0;
}

// The largest value of 24 bits; a row's last address, address + range - 1, must not pass it.
constexpr long long kMaxAddress = 16777215;
constexpr int kMinRange = 1;
constexpr int kMaxRange = 1000;

}  // namespace

TForm4::TForm4(QWidget *owner) : ClientForm(owner, "Form4", txt::kPointListCaption) {
    Panel1 = ui::named<ui::Panel>("Panel1", this);
    Panel1->setFixedHeight(41);
    AdvGlowButton1 = ui::named<ui::GlowButton>("AdvGlowButton1", latin(txt::kAddRow), Panel1);
    AdvGlowButton1->setHint(latin(txt::kAddRowHint));
    AdvGlowButton2 = ui::named<ui::GlowButton>("AdvGlowButton2", latin(txt::kDeleteRow), Panel1);
    AdvGlowButton2->setHint(latin(txt::kDeleteRowHint));
    AdvGlowButton3 = ui::named<ui::GlowButton>("AdvGlowButton3", latin(txt::kLoadConfiguration), Panel1);
    AdvGlowButton3->setHint(latin(txt::kLoadConfigurationHint));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(6, 4, 6, 4);
    for (ui::GlowButton *b : {AdvGlowButton1, AdvGlowButton2, AdvGlowButton3}) {
        b->setBold(true);
        bar->addWidget(b);
    }
    bar->addStretch(1);

    AdvStringGrid1 = ui::named<ui::Grid>("AdvStringGrid1", this, 1, 1);
    AdvStringGrid1->setColCount(kPointListColumnCount);
    AdvStringGrid1->setColWidth(0, kPointListNumberWidth);
    AdvStringGrid1->setEditing(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(AdvStringGrid1, 1);

    ui::Grid *g = AdvStringGrid1;
    g->editorFor = [this](int col, int row) { return AdvStringGrid1GetEditorType(col, row); };
    g->hintFor = [this](int col, int row) { return AdvStringGrid1GridHint(row, col); };
    g->fontColorFor = [this](int col, int row) { return AdvStringGrid1GetCellColor(row, col); };
    connect(g, &ui::Grid::comboChange, this, [this](int col, int row, int index, const QString &text) {
        ui::guard([&] { AdvStringGrid1ComboChange(col, row, index, text); });
    });
    connect(g, &ui::Grid::editCellDone, this,
            [this](int col, int row) { ui::guard([&] { AdvStringGrid1EditCellDone(col, row); }); });
    connect(g, &ui::Grid::clickCell, this,
            [this](int col, int row) { ui::guard([&] { AdvStringGrid1CanClickCell(row, col); }); });
    connect(AdvGlowButton1, &QPushButton::clicked, this, ui::handler(this, &TForm4::Button1Click));
    connect(AdvGlowButton2, &QPushButton::clicked, this, ui::handler(this, &TForm4::Button2Click));
    connect(AdvGlowButton3, &QPushButton::clicked, this, ui::handler(this, &TForm4::Button3Click));
}

void TForm4::Message(const char *text) { ui::desktop().messageBox(this, latin(text), latin(txt::kCaption)); }

// ------------------------------------------------------------ grid events

ui::CellEditor TForm4::AdvStringGrid1GetEditorType(int col, int row) {
    if (row < 1 || col < 0 || col >= kPointListColumnCount) return ui::CellEditor::none();
    // The column is resized to its texts each time its editor is requested.
    AdvStringGrid1->autoSizeColumn(col);
    using Editor = PointColumnSpec::Editor;
    const PointColumnSpec &spec = kPointColumns[static_cast<size_t>(col)];
    switch (spec.editor) {
    case Editor::None: return ui::CellEditor::none();
    case Editor::GroupList: return ui::CellEditor::list(PointListGroupNames());
    // The type list depends on the group chosen in the same row, so a row offers its types only
    // once its group is set.
    case Editor::TypeList: return ui::CellEditor::list(PointListTypeTexts(AdvStringGrid1->cell(kColGroup, row)));
    case Editor::Spin: return ui::CellEditor::spin(spec.minimum, spec.maximum, spec.digits);
    // The cause list opens with the default cause preselected.
    case Editor::CauseList: return ui::CellEditor::list(CauseTexts(), latin(kDefaultCause));
    case Editor::ControlModelList: return ui::CellEditor::list(itemsOf(kControlModelNames));
    case Editor::KpaList: return ui::CellEditor::list(itemsOf(txt::kKpaNames));
    }
    return ui::CellEditor::none();
}

void TForm4::AdvStringGrid1ComboChange(int col, int row, int, const QString &) {
    switch (col) {
    case kColType: ChooseType(row); break;
    case kColCause: CheckCause(row); break;
    case kColControlModel: ChooseControlModel(row); break;
    default: break;
    }
    FitColumns();
}

void TForm4::AdvStringGrid1EditCellDone(int col, int row) {
    switch (col) {
    case kColAddress: CheckAddress(row); break;
    case kColRange: CheckRange(row); break;
    case kColControlModel: CheckControlModel(row); break;
    case kColCommonAddress: CheckCommonAddress(row); break;
    default: break;
    }
    FitColumns();
}

QString TForm4::AdvStringGrid1GridHint(int, int col) const {
    if (col < 0 || col >= kPointListColumnCount) return QString();
    const char *hint = kPointColumns[static_cast<size_t>(col)].hint;
    return hint ? latin(hint) : QString();
}

void TForm4::AdvStringGrid1CanClickCell(int row, int col) {
    // A click in the number column selects the whole row; clicks elsewhere do nothing here.
    if (col == kColNumber && row >= 1) AdvStringGrid1->selectRow(row);
}

QColor TForm4::AdvStringGrid1GetCellColor(int row, int col) const {
    if (row < 1) return QColor();
    // The header row gets an invalid QColor; the number column is always black, and other cells
    // are black when read-only and blue when editable.
    if (col == kColNumber || AdvStringGrid1->isReadOnly(col, row)) return QColor(Qt::black);
    return QColor(0x00, 0x00, 0xFF);
}

// ---------------------------------------------------------------- buttons

void TForm4::Button1Click() {
    ui::Grid *g = AdvStringGrid1;
    g->addRow();
    RenumberRows();
    // The new row is the last one: its group holds the choose-group prompt, its type is empty, and
    // every column after the type stays read-only until a type is chosen.
    const int row = g->rowCount() - 1;
    g->setCell(kColGroup, row, latin(kChooseGroup));
    g->setCell(kColType, row, QString());
    for (int col = kColGroup; col < kPointListColumnCount; ++col) g->setReadOnly(col, row, col > kColType);
    // With a data row present, Delete Row and Load Configuration are enabled.
    AdvGlowButton2->setEnabled(true);
    AdvGlowButton3->setEnabled(true);
    FitColumns();
}

void TForm4::Button2Click() {
    // When only the header is left, both buttons are disabled and nothing is deleted.
    if (AdvStringGrid1->rowCount() <= 1) {
        AdvGlowButton2->setEnabled(false);
        AdvGlowButton3->setEnabled(false);
        return;
    }
    const int row = AdvStringGrid1->currentRow();
    // Without a current data row nothing happens.
    if (row < 1) return;
    DeleteRow(row);
}

void TForm4::Button3Click() { LoadConfiguration(slot()); }

void TForm4::DeleteRow(int row) { DeleteRows({row}); }

void TForm4::DeleteRows(const QList<int> &rows) {
    ui::Grid *g = AdvStringGrid1;
    const int last = g->allRowCount() - 1;
    // A list with no row inside 1..last is ignored, for example {0} or {last + 1}.
    if (std::none_of(rows.cbegin(), rows.cend(), [last](int row) { return row >= 1 && row <= last; })) return;
    // Any open editor is closed before the rows move.
    g->endEditing();
    // The texts move up, and with them the marks their type gave them.
    g->deleteRows(rows);
    RenumberRows();
    FitColumns();
    // Once only the header row remains, Delete Row and Load Configuration are disabled, as in
    // Button2Click.
    if (g->rowCount() <= 1) {
        AdvGlowButton2->setEnabled(false);
        AdvGlowButton3->setEnabled(false);
    }
}

void TForm4::RenumberRows() {
    ui::Grid *g = AdvStringGrid1;
    QStringList numbers;
    numbers.reserve(g->allRowCount());
    // For example, four rows including the header give "1", "2", "3", written from row 1 down.
    for (int row = 1; row < g->allRowCount(); ++row) numbers << QString::number(row);
    g->setColumnTexts(kColNumber, 1, numbers);
}

void TForm4::FitColumns() { AdvStringGrid1->autoSizeColumns(kColGroup, kPointListColumnCount - 1); }

void TForm4::FitColumnsToRows(int firstRow, int lastRow) {
    AdvStringGrid1->fitColumnsToRows(kColGroup, kPointListColumnCount - 1, firstRow, lastRow);
}

// ------------------------------------------------------------ cell rules

void TForm4::ApplyClassMarks(int row) {
    // Only the marks are set and the cells keep their texts, so a row read from a project keeps
    // what was read.
    const PointClassSpec &spec = PointClassOf(ClassifyType(AdvStringGrid1->cell(kColType, row)));
    for (int col = kColAddress; col <= kColCommonAddress; ++col)
        AdvStringGrid1->setReadOnly(col, row, !spec.columns[static_cast<size_t>(col - kColAddress)].editable);
}

void TForm4::ApplyControlModelMark(int row) {
    // A control-model text for which SelectTimeoutReadOnly gives no answer leaves the timeout mark
    // as it is.
    if (const std::optional<bool> readOnly = SelectTimeoutReadOnly(AdvStringGrid1->cell(kColControlModel, row)))
        AdvStringGrid1->setReadOnly(kColSelectTimeout, row, *readOnly);
}

void TForm4::ChooseType(int row) {
    ui::Grid *g = AdvStringGrid1;
    const PointClassSpec &spec = PointClassOf(ClassifyType(g->cell(kColType, row)));
    for (int col = kColAddress; col <= kColCommonAddress; ++col) {
        const PointCellDefault &cell = spec.columns[static_cast<size_t>(col - kColAddress)];
        // A default without text takes the client's first station value from the settings,
        // trimmed.
        g->setCell(col, row, cell.text ? latin(cell.text) : SettingsValue(slot(), kRowStation1).trimmed());
        g->setReadOnly(col, row, !cell.editable);
    }
}

void TForm4::CheckCause(int row) {
    ui::Grid *g = AdvStringGrid1;
    const PointClass pointClass = ClassifyType(g->cell(kColType, row));
    const QString cause = g->cell(kColCause, row);
    // Command types accept any cause.
    if (pointClass == PointClass::Command) return;
    // Integrated totals need a counter cause, and every other class must not have one; a refused
    // cause is replaced by that class's default after a message.
    if (pointClass == PointClass::IntegratedTotals) {
        if (IsCounterCause(cause)) return;
        Message(txt::kCotTotalsMessage);
        g->setCell(kColCause, row, latin(kDefaultCounterCause));
    } else {
        if (!IsCounterCause(cause)) return;
        Message(txt::kCotMessage);
        g->setCell(kColCause, row, latin(kDefaultCause));
    }
    // After a replacement, the cause cell is made editable.
    g->setReadOnly(kColCause, row, false);
}

void TForm4::ChooseControlModel(int row) {
    ui::Grid *g = AdvStringGrid1;
    const QString model = g->cell(kColControlModel, row);
    // The comparison ignores case. STATUS_ONLY and DIRECT_OPERATE lock the select timeout at 0,
    // SELECT_BEFORE_OPERATE opens it with 3000, and any other text changes neither.
    if (same(model, "STATUS_ONLY") || same(model, "DIRECT_OPERATE")) {
        g->setCell(kColSelectTimeout, row, QStringLiteral("0"));
        g->setReadOnly(kColSelectTimeout, row, true);
    } else if (same(model, "SELECT_BEFORE_OPERATE")) {
        g->setCell(kColSelectTimeout, row, QStringLiteral("3000"));
        g->setReadOnly(kColSelectTimeout, row, false);
    }
}

// A text that is not a number ends the check with the conversion error.
void TForm4::CheckAddress(int row) {
    ui::Grid *g = AdvStringGrid1;
    const long long address = ui::StrToInt(g->cell(kColAddress, row));
    const long long range = ui::StrToInt(g->cell(kColRange, row));
    // An address outside 1..kMaxAddress resets only the address.
    if (address > kMaxAddress || address < 1) {
        Message(txt::kIoaMessage);
        g->setCell(kColAddress, row, QStringLiteral("1"));
        return;
    }
    // For example, address 16777210 with range 10 ends at 16777219, past 16777215, so both are
    // reset to 1.
    if (address + range - 1 > kMaxAddress) {
        Message(txt::kIoaMessage);
        g->setCell(kColAddress, row, QStringLiteral("1"));
        g->setCell(kColRange, row, QStringLiteral("1"));
    }
}

void TForm4::CheckRange(int row) {
    ui::Grid *g = AdvStringGrid1;
    const long long address = ui::StrToInt(g->cell(kColAddress, row));
    const long long range = ui::StrToInt(g->cell(kColRange, row));
    // A range outside 1..1000 resets only the range; the span check runs only for a range within
    // those bounds.
    if (range > kMaxRange || range < kMinRange) {
        Message(txt::kRangeMessage);
        g->setCell(kColRange, row, QStringLiteral("1"));
        return;
    }
    if (address + range - 1 > kMaxAddress) {
        Message(txt::kIoaMessage);
        g->setCell(kColAddress, row, QStringLiteral("1"));
        g->setCell(kColRange, row, QStringLiteral("1"));
    }
}

void TForm4::CheckControlModel(int row) {
    ui::Grid *g = AdvStringGrid1;
    // This comparison is exact and case-sensitive, unlike ChooseControlModel; an edited
    // STATUS_ONLY becomes DIRECT_OPERATE after a message.
    if (g->cell(kColControlModel, row) != QLatin1String("STATUS_ONLY")) return;
    Message(txt::kStatusOnlyMessage);
    g->setCell(kColControlModel, row, QStringLiteral("DIRECT_OPERATE"));
}

void TForm4::CheckCommonAddress(int row) {
    ui::Grid *g = AdvStringGrid1;
    const QString address = g->cell(kColCommonAddress, row);
    // The common address must equal one of the five station values, ignoring case. Those values
    // are compared untrimmed, while the replacement is the first station value, trimmed.
    for (int r = kRowStation1; r <= kRowStation5; ++r)
        if (address.compare(SettingsValue(slot(), r), Qt::CaseInsensitive) == 0) return;
    Message(txt::kCommonAddressMessage);
    g->setCell(kColCommonAddress, row, SettingsValue(slot(), kRowStation1).trimmed());
}

}  // namespace tessivar
