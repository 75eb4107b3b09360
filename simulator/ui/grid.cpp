/*
 * Shows a table of text cells as a QTableView over a GridModel, with cells addressed by a grid
 * column and row that count an optional fixed first row and fixed first column. The fixed row is
 * drawn by the horizontal header, the fixed column by the vertical header, and their shared cell
 * (0, 0) by the view's corner button, so a grid coordinate maps to a table index only past the
 * fixed counts. Hidden rows are kept as table rows in hiddenRows_ and renumbered on every
 * deletion. Column widths come from text widths cached per font in one table shared by all grids.
 * Editors carry their cell and a committed mark as properties, and presses, moves and tooltips on
 * cells, headers and the corner all become clickCell, hover and hint calls in grid coordinates.
 */
#include "ui/grid.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QToolTip>
#include <algorithm>
#include <map>

#include "ui/grid_model.h"
#include "ui/grid_parts.h"
#include "ui/gui_thread.h"

namespace ui {
namespace {

// Property names set on an editor widget: its grid column and row, and kDone, which marks it
// committed so that a later commit is skipped and its closing emits editCellDone.
constexpr char kCol[] = "ui_col";
constexpr char kRow[] = "ui_row";
constexpr char kDone[] = "ui_done";
constexpr int kCellPadding = 10;
// A font's width table that reaches 262144 texts is emptied whole before the next text is added
// (see widthOf).
constexpr qsizetype kWidthsKept = 1 << 18;

// The widths of texts in a font, for every grid (GUI thread only). A map:
// the grids keep pointers to its tables.
QHash<QString, int> &textWidths(const QFont &font) {
    // A std::map never moves its values when other fonts are added, so the table pointers the
    // grids keep in widths_ stay valid; with no lock, only the GUI thread may reach it. Grids
    // whose fonts share a key share one table.
    static std::map<QString, QHash<QString, int>> byFont;
    return byFont[font.key()];
}

}  // namespace

// An editor description with kind None.
CellEditor CellEditor::none() {
    CellEditor e;
    e.kind = Kind::None;
    return e;
}

// Leaves kind at its default and sets only the length limit.
CellEditor CellEditor::text(int maxLength) {
    CellEditor e;
    e.maxLength = maxLength;
    return e;
}

CellEditor CellEditor::spin(qint64 minimum, qint64 maximum, int maxLength, qint64 step, bool typing) {
    CellEditor e;
    e.kind = Kind::Spin;
    e.minimum = minimum;
    e.maximum = maximum;
    e.maxLength = maxLength;
    e.step = step;
    e.typing = typing;
    return e;
}

CellEditor CellEditor::list(QStringList items, QString preselected) {
    CellEditor e;
    e.kind = Kind::List;
    e.items = std::move(items);
    e.preselected = std::move(preselected);
    return e;
}

// The fixed counts are clamped to 0 or 1: a request of 3 fixed rows gives one.
Grid::Grid(QWidget *parent, int fixedRows, int fixedCols)
    : QTableView(parent),
      fixedRows_(std::clamp(fixedRows, 0, 1)),
      fixedCols_(std::clamp(fixedCols, 0, 1)),
      model_(new GridModel(fixedRows_, fixedCols_, this)) {
    QTableView::setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setHorizontalHeader(new GridHeader(Qt::Horizontal, this));
    setVerticalHeader(new GridHeader(Qt::Vertical, this));
    // A header is shown only while it stands for a fixed row or column.
    horizontalHeader()->setVisible(fixedRows_ == 1);
    verticalHeader()->setVisible(fixedCols_ == 1);
    horizontalHeader()->setSectionsClickable(true);
    verticalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    // Rows keep the height set by setDefaultRowHeight; the user cannot drag them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(8);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setMouseTracking(true);
    horizontalHeader()->viewport()->setMouseTracking(true);
    verticalHeader()->viewport()->setMouseTracking(true);
    // The filters catch presses of other buttons, moves and tooltips on the fixed cells (see
    // eventFilter).
    horizontalHeader()->viewport()->installEventFilter(this);
    verticalHeader()->viewport()->installEventFilter(this);
    // The corner button stays disabled (no select-all); it is kept, as the first direct button
    // child, so that eventFilter can paint cell (0, 0) on it.
    setCornerButtonEnabled(false);
    cornerButton_ = findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly);
    if (cornerButton_) cornerButton_->installEventFilter(this);

    // Table indexes are turned back into grid coordinates before they are reported.
    connect(this, &QAbstractItemView::pressed, this, [this](const QModelIndex &index) {
        emit clickCell(colOf(index), rowOf(index));
    });
    // Header section c is table column c, so its fixed cell is grid column c + fixedCols_ in row
    // 0.
    connect(horizontalHeader(), &QHeaderView::sectionPressed, this, [this](int c) {
        emit clickCell(c + fixedCols_, 0);
    });
    connect(verticalHeader(), &QHeaderView::sectionPressed, this, [this](int r) {
        emit clickCell(0, r + fixedRows_);
    });
    // With the bold active cell, the whole viewport is repainted so that both the old and the new
    // current cell are redrawn.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (activeCellBold_) viewport()->update();
    });
    // entered is emitted only because mouse tracking is on for the viewport.
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        hover(colOf(index), rowOf(index));
    });
}

// Fixed rows and columns and hidden rows all count as in range.
bool Grid::inRange(int col, int row) const {
    return col >= 0 && row >= 0 && col < colCount() && row < allRowCount();
}

int Grid::tableRowCount() const { return model_->rowCount(); }

int Grid::tableColCount() const { return model_->columnCount(); }

int Grid::colCount() const { return model_->colCount(); }

// Never fewer columns than the fixed one; remembered fitted lengths of columns that go are
// dropped, so a column added again is measured afresh. Going from 5 to 3 columns drops the entries
// of columns 3 and 4.
void Grid::setColCount(int count) {
    UI_GUI_THREAD();
    const int old = colCount();
    model_->setColCount(std::max(count, fixedCols_));
    for (int col = colCount(); col < old; ++col) fittedChars_.remove(col);
}

int Grid::allRowCount() const { return model_->allRowCount(); }

// The rows shown: every row, fixed included, less the hidden ones.
int Grid::rowCount() const { return allRowCount() - hiddenRowCount(); }

// Cuts the table to its first tableRows rows (negative counts as 0); hidden marks at or past the
// cut are dropped with their rows, and the model keeps the fixed row besides.
void Grid::removeTailRows(int tableRows) {
    const int keep = std::max(0, tableRows);
    for (auto it = hiddenRows_.begin(); it != hiddenRows_.end();) {
        if (*it >= keep) it = hiddenRows_.erase(it);
        else ++it;
    }
    model_->setAllRowCount(keep + fixedRows_);
}

// count is a number of shown rows. New rows are added unhidden, so adding count - rowCount() rows
// reaches it exactly.
void Grid::setRowCount(int count) {
    UI_GUI_THREAD();
    if (count <= fixedRows_) {
        removeTailRows(0);
        if (fixedRows_ == 0 && count > 0) model_->setAllRowCount(count);
    } else if (count > rowCount()) {
        model_->setAllRowCount(allRowCount() + (count - rowCount()));
    } else {
        // Shrinking walks back from the last table row until enough shown rows are gone; hidden
        // rows passed on the way go too. With 5 table rows, row 4 hidden and 4 shown, asking for 2
        // passes row 4 (shown stays 4), then rows 3 and 2, leaving 2 table rows.
        int tableRows = tableRowCount();
        int shown = rowCount();
        while (shown > count && tableRows > 0) {
            --tableRows;
            if (!hiddenRows_.contains(tableRows)) --shown;
        }
        removeTailRows(tableRows);
    }
}

void Grid::addRow() { setRowCount(rowCount() + 1); }

// The hidden set is renumbered before the model removes the row: the removed row's mark goes and
// marks below it move up one. Hidden {2, 5} with table row 3 removed becomes {2, 4}.
void Grid::deleteRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount()) return;
    const int removed = tableRow(row);
    if (!hiddenRows_.isEmpty()) {
        QSet<int> moved;
        for (int r : std::as_const(hiddenRows_))
            if (r != removed) moved.insert(r > removed ? r - 1 : r);
        hiddenRows_ = std::move(moved);
    }
    // The view keeps the hidden state of the rows that move up.
    model_->removeGridRow(row);
}

// Fixed and out-of-range rows are ignored, and the rest are sorted and made unique so that
// lower_bound below can count them.
void Grid::deleteRows(QList<int> rows) {
    UI_GUI_THREAD();
    const int all = allRowCount();
    rows.removeIf([&](int r) { return r < fixedRows_ || r >= all; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty()) return;
    if (!hiddenRows_.isEmpty()) {
        QSet<int> moved;
        for (int r : std::as_const(hiddenRows_)) {
            // lower_bound gives how many deleted grid rows lie before this hidden row (table row r
            // is grid row r + fixedRows_). With one fixed row and rows {2, 4} deleted, hidden
            // table row 3 is itself deleted and dropped, and hidden table row 5 moves up two to 3.
            const auto at = std::lower_bound(rows.cbegin(), rows.cend(), r + fixedRows_);
            if (at != rows.cend() && *at == r + fixedRows_) continue;
            moved.insert(r - static_cast<int>(at - rows.cbegin()));
        }
        hiddenRows_ = std::move(moved);
    }
    model_->removeGridRows(rows);
}

QString Grid::cell(int col, int row) const { return model_->cell(col, row); }

const QString &Grid::text(int col, int row) const { return model_->text(col, row); }

// Out-of-range cells are ignored. Cell (0, 0) is drawn on the corner button, which the model's
// updates do not reach, so it is repainted here.
void Grid::setCell(int col, int row, const QString &text) {
    UI_GUI_THREAD();
    if (!inRange(col, row)) return;
    model_->setCell(col, row, text);
    if (row < fixedRows_ && col < fixedCols_ && cornerButton_) cornerButton_->update();
}

// Writes texts down one column from row; the corner is repainted when cell (0, 0) is among them.
void Grid::setColumnTexts(int col, int row, const QStringList &texts) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount() || row < 0 || row >= allRowCount()) return;
    model_->setColumnTexts(col, row, texts);
    if (row < fixedRows_ && col < fixedCols_ && cornerButton_) cornerButton_->update();
}

// A block that starts in the fixed row of a grid with a fixed column may cover cell (0, 0), so the
// corner is repainted then.
void Grid::setRows(int row, const QList<QStringList> &texts) {
    UI_GUI_THREAD();
    if (row < 0 || row >= allRowCount()) return;
    model_->setRows(row, texts);
    if (row < fixedRows_ && fixedCols_ && cornerButton_) cornerButton_->update();
}

QList<QStringList> Grid::rows(int row, int count) const { return model_->rows(row, count); }

void Grid::setReadOnly(int col, int row, bool readOnly) {
    UI_GUI_THREAD();
    // An unchanged mark returns before any repaint.
    if (!inRange(col, row) || model_->isReadOnly(col, row) == readOnly) return;
    model_->setReadOnly(col, row, readOnly);
    marksChanged();
}

void Grid::setReadOnlyMasks(int row, const QList<quint64> &masks) {
    UI_GUI_THREAD();
    model_->setReadOnlyMasks(row, masks);
    marksChanged();
}

// A mark can change a cell's colour.
void Grid::marksChanged() {
    viewport()->update();
    horizontalHeader()->viewport()->update();
}

bool Grid::isReadOnly(int col, int row) const { return model_->isReadOnly(col, row); }

void Grid::setEditing(bool on) {
    UI_GUI_THREAD();
    editing_ = on;
}

// hiddenRows_ and the view's hidden state are set together; rowCount and the deletions read the
// set, not the view.
void Grid::hideRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount()) return;
    hiddenRows_.insert(tableRow(row));
    QTableView::setRowHidden(tableRow(row), true);
}

void Grid::unhideRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount()) return;
    hiddenRows_.remove(tableRow(row));
    QTableView::setRowHidden(tableRow(row), false);
}

void Grid::unhideAllRows() {
    UI_GUI_THREAD();
    for (int r : std::as_const(hiddenRows_)) QTableView::setRowHidden(r, false);
    hiddenRows_.clear();
}

bool Grid::isRowHidden(int row) const {
    return row >= fixedRows_ && hiddenRows_.contains(tableRow(row));
}

// The fixed column is the vertical header, so hiding it hides the header; the other columns are
// hidden in the view.
void Grid::hideColumn(int col) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount()) return;
    if (col < fixedCols_) verticalHeader()->hide();
    else QTableView::setColumnHidden(tableCol(col), true);
}

void Grid::unhideAllColumns() {
    UI_GUI_THREAD();
    if (fixedCols_ == 1) verticalHeader()->show();
    for (int c = 0; c < tableColCount(); ++c) QTableView::setColumnHidden(c, false);
}

bool Grid::isColumnHidden(int col) const {
    if (col < 0 || col >= colCount()) return false;
    if (col < fixedCols_) return verticalHeader()->isHidden();
    return QTableView::isColumnHidden(tableCol(col));
}

// Widths below 8 pixels become 8, the header's minimum section size. The fixed column's width
// lives in fixedColWidth_ and the header's fixed width; until it is set, colWidth reports the
// header's size hint.
void Grid::setColWidth(int col, int pixels) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount()) return;
    pixels = std::max(pixels, 8);
    if (col < fixedCols_) {
        fixedColWidth_ = pixels;
        verticalHeader()->setFixedWidth(pixels);
    } else {
        QTableView::setColumnWidth(tableCol(col), pixels);
    }
}

int Grid::colWidth(int col) const {
    if (col < 0 || col >= colCount()) return 0;
    if (col < fixedCols_) return fixedColWidth_ >= 0 ? fixedColWidth_ : verticalHeader()->sizeHint().width();
    return QTableView::columnWidth(tableCol(col));
}

// Fixed cells are measured in the header's font and kept in widths_[1], other cells in widths_[0].
// A null pointer, left by a font change, is looked up again in the shared table of the current
// font.
int Grid::widthOf(const QString &text, bool fixed) const {
    const QFont &f = fixed ? horizontalHeader()->font() : font();
    QHash<QString, int> *&known = widths_[fixed ? 1 : 0];
    if (!known) known = &textWidths(f);
    if (const auto it = known->constFind(text); it != known->constEnd()) return it.value();
    // Bounded: enough for a few of the longest point lists with a distinct
    // text in every cell of a column or two.
    if (known->size() >= kWidthsKept) known->clear();
    const int width = QFontMetrics(f).horizontalAdvance(text);
    known->insert(text, width);
    return width;
}

int Grid::textWidth(int col, int row) const {
    return widthOf(cell(col, row), row < fixedRows_ || col < fixedCols_);
}

// Finds, for each column of the inclusive range, the widest text; the caller keeps the range
// inside the grid. A text that shares its data with the column's last measured text is the same
// text and is skipped. Fixed cells are never used for that comparison because they are measured in
// another font.
QList<int> Grid::widestTexts(int firstCol, int lastCol, int firstRow, int lastRow) const {
    QList<int> widest(lastCol - firstCol + 1, 0);
    // Texts of neighbouring rows are often one shared text: measured once.
    QList<const QString *> last(widest.size(), nullptr);
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstCol; c <= lastCol; ++c) {
            const QString &text = model_->text(c, r);
            const bool fixed = r < fixedRows_ || c < fixedCols_;
            const QString *&previous = last[c - firstCol];
            if (previous && !fixed && text.isSharedWith(*previous)) continue;
            widest[c - firstCol] = std::max(widest[c - firstCol], widthOf(text, fixed));
            previous = fixed ? nullptr : &text;
        }
    }
    return widest;
}

void Grid::autoSizeColumn(int col) { autoSizeColumns(col, col); }

// Sets each width to the widest text plus the padding, which can narrow a column: a widest text of
// 52 pixels gives 62.
void Grid::autoSizeColumns(int firstCol, int lastCol) {
    UI_GUI_THREAD();
    firstCol = std::max(firstCol, 0);
    lastCol = std::min(lastCol, colCount() - 1);
    if (firstCol > lastCol) return;
    const QList<int> widest = widestTexts(firstCol, lastCol, 0, allRowCount() - 1);
    for (int c = firstCol; c <= lastCol; ++c) {
        setColWidth(c, widest[c - firstCol] + kCellPadding);
        // Sized anew: the next fitted text is measured whatever its length.
        fittedChars_.remove(c);
    }
}

// Like autoSizeColumns over some rows only, but a column is only ever widened.
void Grid::fitColumnsToRows(int firstCol, int lastCol, int firstRow, int lastRow) {
    UI_GUI_THREAD();
    firstCol = std::max(firstCol, 0);
    lastCol = std::min(lastCol, colCount() - 1);
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, allRowCount() - 1);
    if (firstCol > lastCol || firstRow > lastRow) return;
    const QList<int> widest = widestTexts(firstCol, lastCol, firstRow, lastRow);
    for (int c = firstCol; c <= lastCol; ++c) {
        if (colWidth(c) < widest[c - firstCol] + kCellPadding) setColWidth(c, widest[c - firstCol] + kCellPadding);
        fittedChars_.remove(c);
    }
}

// The length in characters stands for a measurement: a text no longer than the last one fitted in
// the column is not measured at all. After fitting a text of 12 characters, one of 10 returns at
// once, while one of 15 is measured and can widen the column.
void Grid::fitColumnToCell(int col, int row) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount() || row < 0 || row >= allRowCount()) return;
    const qsizetype chars = cell(col, row).size();
    auto fitted = fittedChars_.find(col);
    if (fitted != fittedChars_.end() && chars <= fitted.value()) return;
    fittedChars_[col] = chars;
    const int needed = textWidth(col, row) + kCellPadding;
    if (colWidth(col) < needed) setColWidth(col, needed);
}

void Grid::autoSizeColumns() { autoSizeColumns(0, colCount() - 1); }

// The minimum is lowered for heights under 8 pixels so that the default section size can take
// them.
void Grid::setDefaultRowHeight(int pixels) {
    UI_GUI_THREAD();
    verticalHeader()->setMinimumSectionSize(std::min(pixels, 8));
    verticalHeader()->setDefaultSectionSize(pixels);
}

void Grid::setHeaderRowHeight(int pixels) {
    UI_GUI_THREAD();
    horizontalHeader()->setFixedHeight(pixels);
}

// With no current cell, the first table row is reported.
int Grid::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + fixedRows_ : fixedRows_;
}

int Grid::currentCol() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() + fixedCols_ : fixedCols_;
}

// Only table cells can be current; fixed cells are headers.
void Grid::setCurrentCell(int col, int row) {
    UI_GUI_THREAD();
    if (col < fixedCols_ || row < fixedRows_ || !inRange(col, row)) return;
    setCurrentIndex(model_->index(tableRow(row), tableCol(col)));
}

// Makes the row's first cell current without touching the selection, then selects the whole row in
// one step.
void Grid::selectRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount() || tableColCount() == 0) return;
    // Also with single-cell selection, where QTableView::selectRow does nothing.
    const QModelIndex first = model()->index(tableRow(row), 0);
    const QModelIndex last = model()->index(tableRow(row), tableColCount() - 1);
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(first, last), QItemSelectionModel::ClearAndSelect);
}

void Grid::setRowSelect(bool on) {
    UI_GUI_THREAD();
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void Grid::setActiveCellBold(bool on) {
    UI_GUI_THREAD();
    activeCellBold_ = on;
    viewport()->update();
}

void Grid::setGridFont(const QFont &f) {
    UI_GUI_THREAD();
    setFont(f);
    horizontalHeader()->setFont(f);
    verticalHeader()->setFont(f);
    // Widths measured in the old font no longer apply; the next widthOf looks up the new font's
    // table.
    for (QHash<QString, int> *&known : widths_) known = nullptr;
}

// A font or style that changes without setGridFont, such as one inherited from the parent, resets
// the width tables too.
void Grid::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        for (QHash<QString, int> *&known : widths_) known = nullptr;
    QTableView::changeEvent(event);
}

void Grid::setTextColor(const QColor &color) {
    UI_GUI_THREAD();
    textColor_ = color;
    viewport()->update();
}

// The fontColorFor hook decides first; an invalid colour from it falls back to the grid's text
// colour.
QColor Grid::cellFontColor(int col, int row) const {
    if (fontColorFor) {
        const QColor c = fontColorFor(col, row);
        if (c.isValid()) return c;
    }
    return textColor_;
}

// Returns the cell's rectangle in the grid widget's own coordinates, empty for a cell out of range
// or not visible; fixed cells are header sections mapped from their header's viewport.
QRect Grid::cellRect(int col, int row) const {
    if (!inRange(col, row)) return QRect();
    const bool fixedRow = row < fixedRows_;
    const bool fixedCol = col < fixedCols_;
    if (fixedRow && fixedCol) return cornerButton_ ? cornerButton_->geometry() : QRect();
    if (fixedRow) {
        const QHeaderView *h = horizontalHeader();
        const QRect r(h->sectionViewportPosition(tableCol(col)), 0, h->sectionSize(tableCol(col)), h->height());
        return QRect(h->viewport()->mapTo(this, r.topLeft()), r.size());
    }
    if (fixedCol) {
        const QHeaderView *h = verticalHeader();
        const QRect r(0, h->sectionViewportPosition(tableRow(row)), h->width(), h->sectionSize(tableRow(row)));
        return QRect(h->viewport()->mapTo(this, r.topLeft()), r.size());
    }
    const QRect r = visualRect(model()->index(tableRow(row), tableCol(col)));
    if (!r.isValid()) return QRect();
    return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
}

// Opens the editor on a table cell, making it current first.
void Grid::editCell(int col, int row) {
    UI_GUI_THREAD();
    if (col < fixedCols_ || row < fixedRows_ || !inRange(col, row)) return;
    const QModelIndex index = model()->index(tableRow(row), tableCol(col));
    setCurrentIndex(index);
    edit(index);
}

QWidget *Grid::openEditor() const { return indexWidget(currentIndex()); }

// kDone is set before the base commit, which bypasses the once-only check in commitData; with the
// mark set, closing the editor emits editCellDone.
void Grid::endEditing() {
    UI_GUI_THREAD();
    QWidget *editor = openEditor();
    if (!editor) return;
    editor->setProperty(kDone, true);
    QTableView::commitData(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Goes through commitData, so a commit already made is not made again.
void Grid::commitEditing() {
    UI_GUI_THREAD();
    QWidget *editor = openEditor();
    if (!editor) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// The kDone mark is set before the commit so that a commit reached again from inside it returns at
// once.
void Grid::commitData(QWidget *editor) {
    // Enter and leaving the editor may both commit; the first one counts.
    if (editor->property(kDone).toBool()) return;
    editor->setProperty(kDone, true);
    QTableView::commitData(editor);
}

// Commits a choice in a combo editor once, then reports it to comboChange, but only for a real
// item (index 0 or more); column, row, index and text are read before the commit.
void Grid::commitUserPick(QWidget *editor) {
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo || editor->property(kDone).toBool()) return;
    const int col = editor->property(kCol).toInt();
    const int row = editor->property(kRow).toInt();
    const int index = combo->currentIndex();
    const QString text = combo->currentText();
    commitData(editor);
    // The handler may show a dialog; the editor must not close itself on
    // the focus change that brings.
    editor->removeEventFilter(itemDelegate());
    if (index >= 0) emit comboChange(col, row, index, text);
}

// The cell and the mark are read before the base call lets the editor go; only a committed editor
// reports editCellDone.
void Grid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool committed = editor->property(kDone).toBool();
    const int col = editor->property(kCol).toInt();
    const int row = editor->property(kRow).toInt();
    QTableView::closeEditor(editor, hint);
    if (committed) emit editCellDone(col, row);
}

// Reacts only when the hovered cell changes, passing it to hintFor.
void Grid::hover(int col, int row) {
    if (col == hoverCol_ && row == hoverRow_) return;
    hoverCol_ = col;
    hoverRow_ = row;
    if (hintFor) hintFor(col, row);
}

// An empty hint hides any tooltip shown.
void Grid::showHint(const QPoint &globalPos, int col, int row) {
    const QString hint = hintFor ? hintFor(col, row) : QString();
    if (hint.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(globalPos, hint, this);
}

bool Grid::event(QEvent *event) {
    // The Menu key opens the context menu on the current cell, as a right
    // click there does, so a menu judged by its cell judges the one shown
    // highlighted, never one clicked before. With no cell highlighted there
    // is nothing to offer.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        if (!current.isValid() || visualRect(current).isEmpty()) return true;
        emit clickCell(colOf(current), rowOf(current));
    }
    return QTableView::event(event);
}

// A tooltip over the viewport is always handled here: the cell's hint, or no tooltip where there
// is no cell.
bool Grid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) showHint(help->globalPos(), colOf(index), rowOf(index));
        else QToolTip::hideText();
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool Grid::eventFilter(QObject *watched, QEvent *event) {
    // Replaces the corner button's own painting with a header section showing cell (0, 0) in the
    // header's font and the cell's colour.
    if (watched == cornerButton_ && event->type() == QEvent::Paint) {
        // The corner is cell (0, 0) of a grid with a fixed row and column.
        QPainter painter(cornerButton_);
        QStyleOptionHeader opt;
        opt.initFrom(cornerButton_);
        // The corner button is disabled (no select-all); its text is not.
        opt.state |= QStyle::State_Enabled;
        opt.palette.setCurrentColorGroup(QPalette::Active);
        opt.rect = cornerButton_->rect();
        opt.text = cell(0, 0);
        opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.orientation = Qt::Horizontal;
        const QColor color = cellFontColor(0, 0);
        if (color.isValid()) opt.palette.setColor(QPalette::ButtonText, color);
        painter.setFont(horizontalHeader()->font());
        style()->drawControl(QStyle::CE_Header, &opt, &painter, cornerButton_);
        return true;
    }
    auto *header = watched == horizontalHeader()->viewport() ? horizontalHeader()
                 : watched == verticalHeader()->viewport()   ? verticalHeader()
                                                             : nullptr;
    // A press of another button than the left one on a fixed cell is a
    // click too, as it is on the other cells (the header reports only the
    // left button's).
    if (header && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton) {
        // The press is still passed on below, so the header handles it as well.
        const int section = header->logicalIndexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        if (section >= 0) {
            const bool horizontal = header == horizontalHeader();
            emit clickCell(horizontal ? section + fixedCols_ : 0, horizontal ? 0 : section + fixedRows_);
        }
    }
    // Moves and tooltips over a header section act as they do on cells; a tooltip over a section
    // is consumed, one over empty header space goes on to the base filter.
    if (header && (event->type() == QEvent::MouseMove || event->type() == QEvent::ToolTip)) {
        const QPoint pos = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent *>(event)->position().toPoint()
                                                              : static_cast<QHelpEvent *>(event)->pos();
        const int section = header->logicalIndexAt(pos);
        if (section >= 0) {
            const bool horizontal = header == horizontalHeader();
            const int col = horizontal ? section + fixedCols_ : 0;
            const int row = horizontal ? 0 : section + fixedRows_;
            if (event->type() == QEvent::MouseMove) hover(col, row);
            else showHint(static_cast<QHelpEvent *>(event)->globalPos(), col, row);
            if (event->type() == QEvent::ToolTip) return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

}  // namespace ui
