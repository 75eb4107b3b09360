/*
 * Builds and runs the settings grid of one client. The constructor lays out the grid and the help
 * label and routes the grid's callbacks to the handlers below, and WriteDefaultRows fills a new
 * grid. The handlers enforce the row rules as cells are edited: a finished edit on a rule row runs
 * that row's check or rule, and then the client overview is refreshed from the grid. Editors,
 * hints and colours are looked up per cell in the row tables of settings_rows.h. The value
 * column's read-only marks decide both what can be edited and its font colour.
 */
#include "config/Unit2.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "config/auto_generate.h"
#include "config/loaded_configuration.h"
#include "config/settings_rows.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/named.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

QStringList itemsOf(std::span<const char *const> items) {
    QStringList list;
    for (const char *item : items) list << latin(item);
    return list;
}

constexpr int kValueCol = 1;

}  // namespace

// Exact, untrimmed comparison that ignores case: "true" and "True" count, but " TRUE" does not.
bool IsTrueText(const QString &text) { return text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0; }

TForm2::TForm2(QWidget *owner) : ClientForm(owner, "Form2", txt::kSettingsCaption) {
    Splitter1 = ui::named<QSplitter>("Splitter1", Qt::Horizontal, this);
    Panel1 = ui::named<ui::Panel>("Panel1");
    Panel2 = ui::named<ui::Panel>("Panel2");
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    Splitter1->setChildrenCollapsible(false);

    AdvStringGrid1 = ui::named<ui::Grid>("AdvStringGrid1", Panel1, 1, 1);
    AdvStringGrid1->setColCount(2);
    AdvStringGrid1->setRowCount(kSettingsRowCount + 1);
    AdvStringGrid1->setColWidth(0, 300);
    AdvStringGrid1->setColWidth(1, 312);
    AdvStringGrid1->setDefaultRowHeight(20);
    AdvStringGrid1->setHeaderRowHeight(20);
    QFont bold = AdvStringGrid1->font();
    bold.setBold(true);
    AdvStringGrid1->setGridFont(bold);
    AdvStringGrid1->setEditing(true);
    // The value column takes the rest of the panel (a folder path is long),
    // never less than its design width: a narrow panel scrolls instead.
    AdvStringGrid1->horizontalHeader()->setMinimumSectionSize(312);
    AdvStringGrid1->horizontalHeader()->setStretchLastSection(true);
    AdvStringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(AdvStringGrid1);

    Label2 = ui::named<ui::Label>("Label2", latin(txt::kSettingsDetails), Panel2);
    Label2->setBold(true);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    auto *right = new QVBoxLayout(Panel2);
    right->addStretch(1);
    right->addWidget(Label2);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);

    // The grid passes (col, row); for the handlers that take the row first, the arguments are
    // swapped here.
    AdvStringGrid1->editorFor = [this](int col, int row) { return AdvStringGrid1GetEditorType(col, row); };
    AdvStringGrid1->hintFor = [this](int col, int row) { return AdvStringGrid1GridHint(row, col); };
    AdvStringGrid1->fontColorFor = [this](int col, int row) { return AdvStringGrid1GetCellColor(row, col); };
    connect(AdvStringGrid1, &ui::Grid::editCellDone, this,
            [this](int col, int row) { ui::guard([&] { AdvStringGrid1EditCellDone(col, row); }); });
    connect(AdvStringGrid1, &ui::Grid::clickCell, this,
            [this](int col, int row) { ui::guard([&] { AdvStringGrid1ClickCell(row, col); }); });
}

void TForm2::WriteDefaultRows(const QString &workingDirectory) {
    ui::Grid *g = AdvStringGrid1;
    g->setCell(0, 0, latin(txt::kSettingsHeaderItem));
    g->setCell(kValueCol, 0, latin(txt::kSettingsHeaderValue));
    for (const SettingsRowSpec &spec : kSettingsRows) {
        g->setCell(0, spec.row, latin(spec.caption));
        // A row whose spec has no default text gets the working directory passed in.
        SetValue(spec.row, spec.defaultValue ? latin(spec.defaultValue) : workingDirectory);
    }
    // 300 pixels, or what the captions need where the font is wider than
    // the original's.
    g->autoSizeColumn(0);
    if (g->colWidth(0) < 300) g->setColWidth(0, 300);
    // Every station row after the first, and the directory and timeout rows, start read-only; the
    // file-transfer row starts editable. ApplyStationCountRule and ApplyFileTransferRule change
    // these marks later.
    for (int row = kRowStation1 + 1; row <= kRowStation5; ++row) SetValueReadOnly(row, true);
    SetValueReadOnly(kRowFileDirectory, true);
    SetValueReadOnly(kRowFileTimeout, true);
    SetValueReadOnly(kRowFileTransfer, false);
}

ui::CellEditor TForm2::AdvStringGrid1GetEditorType(int col, int row) {
    const SettingsRowSpec *spec = SettingsRowOf(row);
    // A row with no spec, such as the header, gets a message naming the cell and no editor.
    if (!spec) {
        ui::desktop().showMessage(this, latin(txt::kSettingsBadCell) + QString::number(row) +
                                            latin(txt::kSettingsBadCellCol) + QString::number(col));
        return ui::CellEditor::none();
    }
    const SettingsEditor &e = spec->editor;
    switch (e.kind) {
    case SettingsEditor::Kind::Text:
        return ui::CellEditor::text(e.maxLength);
    case SettingsEditor::Kind::Spin:
        return ui::CellEditor::spin(e.minimum, e.maximum, e.maxLength, e.step, e.typing);
    case SettingsEditor::Kind::List:
        return ui::CellEditor::list(itemsOf(e.items), latin(e.preselected));
    }
    return ui::CellEditor::none();
}

void TForm2::AdvStringGrid1EditCellDone(int, int row) {
    switch (row) {
    case kRowStationCount: ApplyStationCountRule(); break;
    case kRowServerAddress: CheckServerAddress(); break;
    case kRowK: CheckKValue(); break;
    case kRowFileTransfer: ApplyFileTransferRule(); break;
    // Switching auto-generate first stops a running client, then resets the station rows through
    // SwitchAutoGenerate.
    case kRowAutoGenerate: SwitchAutoGenerate(slot()); break;
    default: break;
    }
    // The overview follows: a stopped client that generates its points
    // connects to what the rows say now, and a switch changes what Start
    // takes.
    ShowClientServer(slot());
}

void TForm2::ApplyStationCountRule() {
    const std::optional<long long> count = WholeNumber(Value(kRowStationCount));
    // A text that is not a whole number in 1..5 leaves the marks as they are. With the header's
    // row numbers, a count of 2 keeps rows 5 and 6 editable and makes rows 7 to 9 read-only,
    // because each later row is compared with 4 + 2 = 6.
    if (!count || *count < 1 || *count > 5) return;
    SetValueReadOnly(kRowStation1, false);
    for (int row = kRowStation1 + 1; row <= kRowStation5; ++row)
        SetValueReadOnly(row, row > kRowStationCount + *count);
}

void TForm2::ApplyFileTransferRule() {
    // The directory and timeout rows follow the flag, so turning it off locks them but keeps their
    // texts.
    const bool on = IsTrueText(Value(kRowFileTransfer));
    SetValueReadOnly(kRowFileDirectory, !on);
    SetValueReadOnly(kRowFileTimeout, !on);
}

void TForm2::CheckKValue() {
    // A K value that SettingsNumber refuses is replaced by 12 after the message.
    if (SettingsNumber(kRowK, Value(kRowK))) return;
    ui::desktop().showMessage(this, latin(txt::kSettingsKMessage));
    SetValue(kRowK, QStringLiteral("12"));
}

void TForm2::CheckServerAddress() {
    if (IsIPv4Address(Value(kRowServerAddress))) return;
    ui::desktop().showMessage(this, latin(txt::kSettingsServerAddressMessage));
    // The replacement is that row's own default from the table.
    SetValue(kRowServerAddress, latin(SettingsRowOf(kRowServerAddress)->defaultValue));
}

QString TForm2::AdvStringGrid1GridHint(int row, int) {
    const SettingsRowSpec *spec = SettingsRowOf(row);
    const QString hint = spec ? latin(spec->hint) : QString();
    // The label shows the row's details, or its hint when it has none; a row without a spec clears
    // both. The label changes on every hint request, not only on clicks.
    const QString details = spec ? latin(spec->details ? spec->details : spec->hint) : QString();
    Label2->setCaption(details);
    return hint;
}

void TForm2::AdvStringGrid1ClickCell(int row, int col) {
    // The folder chooser opens only for the directory value, and only while file transfer is on,
    // which is the same condition under which that row is editable.
    if (col == kValueCol && row == kRowFileDirectory && IsTrueText(Value(kRowFileTransfer))) ChooseFileDirectory();
}

void TForm2::ChooseFileDirectory() {
    const std::optional<QString> folder = ui::desktop().chooseFolder(this, latin(txt::kSettingsFolderStart));
    // A cancelled chooser leaves the row unchanged; a chosen folder is first shown in a message,
    // then written.
    if (!folder) return;
    ui::desktop().showMessage(this, *folder);
    SetValue(kRowFileDirectory, *folder);
}

QColor TForm2::AdvStringGrid1GetCellColor(int row, int col) const {
    if (col == 0 && row >= 1 && row <= kSettingsRowCount) return Qt::black;
    // Editable values are blue and read-only ones black, so a change of marks only shows after a
    // repaint.
    if (col == kValueCol) return IsValueReadOnly(row) ? QColor(Qt::black) : QColor(0x00, 0x00, 0xFF);
    // Header cells and any other cell get an invalid QColor.
    return QColor();
}

}  // namespace tessivar
