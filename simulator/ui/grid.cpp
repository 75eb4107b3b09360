#include "ui/grid.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QComboBox>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QToolTip>
#include <algorithm>

#include "ui/grid_parts.h"
#include "ui/gui_thread.h"

namespace ui {
namespace {

constexpr char kCol[] = "ui_col";
constexpr char kRow[] = "ui_row";
constexpr char kDone[] = "ui_done";
constexpr int kCellPadding = 10;

}  // namespace

CellEditor CellEditor::none() {
    CellEditor e;
    e.kind = Kind::None;
    return e;
}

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

Grid::Grid(QWidget *parent, int fixedRows, int fixedCols)
    : QTableWidget(parent), fixedRows_(std::clamp(fixedRows, 0, 1)), fixedCols_(std::clamp(fixedCols, 0, 1)) {
    setItemDelegate(new GridDelegate(this));
    setHorizontalHeader(new GridHeader(Qt::Horizontal, this));
    setVerticalHeader(new GridHeader(Qt::Vertical, this));
    horizontalHeader()->setVisible(fixedRows_ == 1);
    verticalHeader()->setVisible(fixedCols_ == 1);
    horizontalHeader()->setSectionsClickable(true);
    verticalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(8);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setMouseTracking(true);
    horizontalHeader()->viewport()->setMouseTracking(true);
    verticalHeader()->viewport()->setMouseTracking(true);
    horizontalHeader()->viewport()->installEventFilter(this);
    verticalHeader()->viewport()->installEventFilter(this);
    setCornerButtonEnabled(false);
    cornerButton_ = findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly);
    if (cornerButton_) cornerButton_->installEventFilter(this);

    connect(this, &QTableWidget::cellPressed, this, [this](int r, int c) {
        emit clickCell(c + fixedCols_, r + fixedRows_);
    });
    connect(horizontalHeader(), &QHeaderView::sectionPressed, this, [this](int c) {
        emit clickCell(c + fixedCols_, 0);
    });
    connect(verticalHeader(), &QHeaderView::sectionPressed, this, [this](int r) {
        emit clickCell(0, r + fixedRows_);
    });
    connect(this, &QTableWidget::currentCellChanged, this, [this] {
        if (activeCellBold_) viewport()->update();
    });
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        hover(colOf(index), rowOf(index));
    });
    // Both counts start at their fixed parts.
    QTableWidget::setRowCount(0);
    QTableWidget::setColumnCount(0);
}

bool Grid::inRange(int col, int row) const {
    return col >= 0 && row >= 0 && col < colCount() && row < allRowCount();
}

int Grid::colCount() const { return QTableWidget::columnCount() + fixedCols_; }

void Grid::setColCount(int count) {
    UI_GUI_THREAD();
    const int old = colCount();
    const int oldTableCols = QTableWidget::columnCount();
    count = std::max(count, fixedCols_);
    QTableWidget::setColumnCount(count - fixedCols_);
    if (count < old) {
        for (auto it = readOnly_.begin(); it != readOnly_.end();) {
            if (int(it.key() >> 32) >= count) it = readOnly_.erase(it);
            else ++it;
        }
    }
    fillHeaderItems(QTableWidget::rowCount(), oldTableCols);
}

int Grid::allRowCount() const { return QTableWidget::rowCount() + fixedRows_; }

int Grid::rowCount() const { return allRowCount() - hiddenRowCount(); }

void Grid::removeTailRows(int tableRows) {
    const int keep = std::max(0, tableRows);
    for (auto it = hiddenRows_.begin(); it != hiddenRows_.end();) {
        if (*it >= keep) it = hiddenRows_.erase(it);
        else ++it;
    }
    const int fullKeep = keep + fixedRows_;
    for (auto it = readOnly_.begin(); it != readOnly_.end();) {
        if (int(it.key() & 0xFFFFFFFFu) >= fullKeep) it = readOnly_.erase(it);
        else ++it;
    }
    QTableWidget::setRowCount(keep);
}

void Grid::setRowCount(int count) {
    UI_GUI_THREAD();
    const int oldTableRows = QTableWidget::rowCount();
    if (count <= fixedRows_) {
        removeTailRows(0);
        if (fixedRows_ == 0 && count > 0) QTableWidget::setRowCount(count);
    } else if (count > rowCount()) {
        QTableWidget::setRowCount(QTableWidget::rowCount() + (count - rowCount()));
    } else {
        int tableRows = QTableWidget::rowCount();
        int shown = rowCount();
        while (shown > count && tableRows > 0) {
            --tableRows;
            if (!hiddenRows_.contains(tableRows)) --shown;
        }
        removeTailRows(tableRows);
    }
    fillHeaderItems(std::min(oldTableRows, QTableWidget::rowCount()), QTableWidget::columnCount());
}

void Grid::addRow() { setRowCount(rowCount() + 1); }

void Grid::fillHeaderItems(int fromTableRow, int fromTableCol) {
    // Empty header items keep the table from numbering its sections itself.
    // Rows and columns that were there have theirs: only the new ones are
    // visited, so appending rows one by one stays linear.
    if (fixedCols_ == 1) {
        for (int r = std::max(0, fromTableRow); r < QTableWidget::rowCount(); ++r)
            if (!verticalHeaderItem(r)) setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
    }
    if (fixedRows_ == 1) {
        for (int c = std::max(0, fromTableCol); c < QTableWidget::columnCount(); ++c)
            if (!horizontalHeaderItem(c)) setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
    }
}

QString Grid::cell(int col, int row) const {
    if (!inRange(col, row)) return QString();
    const bool fixedRow = row < fixedRows_;
    const bool fixedCol = col < fixedCols_;
    if (fixedRow && fixedCol) return corner_;
    if (fixedRow) {
        const QTableWidgetItem *it = horizontalHeaderItem(tableCol(col));
        return it ? it->text() : QString();
    }
    if (fixedCol) {
        const QTableWidgetItem *it = verticalHeaderItem(tableRow(row));
        return it ? it->text() : QString();
    }
    const QTableWidgetItem *it = QTableWidget::item(tableRow(row), tableCol(col));
    return it ? it->text() : QString();
}

void Grid::setCell(int col, int row, const QString &text) {
    UI_GUI_THREAD();
    if (!inRange(col, row)) return;
    const bool fixedRow = row < fixedRows_;
    const bool fixedCol = col < fixedCols_;
    if (fixedRow && fixedCol) {
        corner_ = text;
        if (cornerButton_) cornerButton_->update();
        return;
    }
    if (fixedRow) {
        horizontalHeaderItem(tableCol(col))->setText(text);
        return;
    }
    if (fixedCol) {
        verticalHeaderItem(tableRow(row))->setText(text);
        return;
    }
    QTableWidgetItem *it = QTableWidget::item(tableRow(row), tableCol(col));
    if (it) {
        it->setText(text);
    } else {
        QTableWidget::setItem(tableRow(row), tableCol(col), new QTableWidgetItem(text));
    }
}

void Grid::setReadOnly(int col, int row, bool readOnly) {
    UI_GUI_THREAD();
    if (!inRange(col, row)) return;
    if (readOnly) readOnly_.insert(key(col, row), true);
    else readOnly_.remove(key(col, row));
    viewport()->update();
    horizontalHeader()->viewport()->update();
}

bool Grid::isReadOnly(int col, int row) const { return readOnly_.contains(key(col, row)); }

void Grid::setEditing(bool on) {
    UI_GUI_THREAD();
    editing_ = on;
}

void Grid::hideRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount()) return;
    hiddenRows_.insert(tableRow(row));
    QTableWidget::setRowHidden(tableRow(row), true);
}

void Grid::unhideRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount()) return;
    hiddenRows_.remove(tableRow(row));
    QTableWidget::setRowHidden(tableRow(row), false);
}

void Grid::unhideAllRows() {
    UI_GUI_THREAD();
    for (int r : std::as_const(hiddenRows_)) QTableWidget::setRowHidden(r, false);
    hiddenRows_.clear();
}

bool Grid::isRowHidden(int row) const {
    return row >= fixedRows_ && hiddenRows_.contains(tableRow(row));
}

void Grid::hideColumn(int col) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount()) return;
    if (col < fixedCols_) verticalHeader()->hide();
    else QTableWidget::setColumnHidden(tableCol(col), true);
}

void Grid::unhideAllColumns() {
    UI_GUI_THREAD();
    if (fixedCols_ == 1) verticalHeader()->show();
    for (int c = 0; c < QTableWidget::columnCount(); ++c) QTableWidget::setColumnHidden(c, false);
}

bool Grid::isColumnHidden(int col) const {
    if (col < 0 || col >= colCount()) return false;
    if (col < fixedCols_) return verticalHeader()->isHidden();
    return QTableWidget::isColumnHidden(tableCol(col));
}

void Grid::setColWidth(int col, int pixels) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount()) return;
    pixels = std::max(pixels, 8);
    if (col < fixedCols_) {
        fixedColWidth_ = pixels;
        verticalHeader()->setFixedWidth(pixels);
    } else {
        QTableWidget::setColumnWidth(tableCol(col), pixels);
    }
}

int Grid::colWidth(int col) const {
    if (col < 0 || col >= colCount()) return 0;
    if (col < fixedCols_) return fixedColWidth_ >= 0 ? fixedColWidth_ : verticalHeader()->sizeHint().width();
    return QTableWidget::columnWidth(tableCol(col));
}

int Grid::textWidth(int col, int row) const {
    const bool fixed = row < fixedRows_ || col < fixedCols_;
    const QFontMetrics fm(fixed ? horizontalHeader()->font() : font());
    return fm.horizontalAdvance(cell(col, row));
}

void Grid::autoSizeColumn(int col) {
    UI_GUI_THREAD();
    if (col < 0 || col >= colCount()) return;
    int widest = 0;
    for (int r = 0; r < allRowCount(); ++r) widest = std::max(widest, textWidth(col, r));
    setColWidth(col, widest + kCellPadding);
    // Sized anew: the next fitted text is measured whatever its length.
    fittedChars_.remove(col);
}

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

void Grid::autoSizeColumns() {
    UI_GUI_THREAD();
    for (int c = 0; c < colCount(); ++c) autoSizeColumn(c);
}

void Grid::setDefaultRowHeight(int pixels) {
    UI_GUI_THREAD();
    verticalHeader()->setMinimumSectionSize(std::min(pixels, 8));
    verticalHeader()->setDefaultSectionSize(pixels);
}

void Grid::setHeaderRowHeight(int pixels) {
    UI_GUI_THREAD();
    horizontalHeader()->setFixedHeight(pixels);
}

int Grid::currentRow() const {
    const int r = QTableWidget::currentRow();
    return r < 0 ? fixedRows_ : r + fixedRows_;
}

int Grid::currentCol() const {
    const int c = QTableWidget::currentColumn();
    return c < 0 ? fixedCols_ : c + fixedCols_;
}

void Grid::setCurrentCell(int col, int row) {
    UI_GUI_THREAD();
    if (col < fixedCols_ || row < fixedRows_ || !inRange(col, row)) return;
    QTableWidget::setCurrentCell(tableRow(row), tableCol(col));
}

void Grid::selectRow(int row) {
    UI_GUI_THREAD();
    if (row < fixedRows_ || row >= allRowCount() || QTableWidget::columnCount() == 0) return;
    // Also with single-cell selection, where QTableView::selectRow does nothing.
    const QModelIndex first = model()->index(tableRow(row), 0);
    const QModelIndex last = model()->index(tableRow(row), QTableWidget::columnCount() - 1);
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
}

void Grid::setTextColor(const QColor &color) {
    UI_GUI_THREAD();
    textColor_ = color;
    viewport()->update();
}

QColor Grid::cellFontColor(int col, int row) const {
    if (fontColorFor) {
        const QColor c = fontColorFor(col, row);
        if (c.isValid()) return c;
    }
    return textColor_;
}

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

void Grid::editCell(int col, int row) {
    UI_GUI_THREAD();
    if (col < fixedCols_ || row < fixedRows_ || !inRange(col, row)) return;
    const QModelIndex index = model()->index(tableRow(row), tableCol(col));
    setCurrentIndex(index);
    edit(index);
}

QWidget *Grid::openEditor() const { return indexWidget(currentIndex()); }

void Grid::endEditing() {
    UI_GUI_THREAD();
    QWidget *editor = openEditor();
    if (!editor) return;
    editor->setProperty(kDone, true);
    QTableWidget::commitData(editor);
    QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void Grid::commitEditing() {
    UI_GUI_THREAD();
    QWidget *editor = openEditor();
    if (!editor) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void Grid::commitData(QWidget *editor) {
    // Enter and leaving the editor may both commit; the first one counts.
    if (editor->property(kDone).toBool()) return;
    editor->setProperty(kDone, true);
    QTableWidget::commitData(editor);
}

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

void Grid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool committed = editor->property(kDone).toBool();
    const int col = editor->property(kCol).toInt();
    const int row = editor->property(kRow).toInt();
    QTableWidget::closeEditor(editor, hint);
    if (committed) emit editCellDone(col, row);
}

void Grid::hover(int col, int row) {
    if (col == hoverCol_ && row == hoverRow_) return;
    hoverCol_ = col;
    hoverRow_ = row;
    if (hintFor) hintFor(col, row);
}

void Grid::showHint(const QPoint &globalPos, int col, int row) {
    const QString hint = hintFor ? hintFor(col, row) : QString();
    if (hint.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(globalPos, hint, this);
}

bool Grid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) showHint(help->globalPos(), colOf(index), rowOf(index));
        else QToolTip::hideText();
        return true;
    }
    return QTableWidget::viewportEvent(event);
}

bool Grid::eventFilter(QObject *watched, QEvent *event) {
    if (watched == cornerButton_ && event->type() == QEvent::Paint) {
        // The corner is cell (0, 0) of a grid with a fixed row and column.
        QPainter painter(cornerButton_);
        QStyleOptionHeader opt;
        opt.initFrom(cornerButton_);
        // The corner button is disabled (no select-all); its text is not.
        opt.state |= QStyle::State_Enabled;
        opt.palette.setCurrentColorGroup(QPalette::Active);
        opt.rect = cornerButton_->rect();
        opt.text = corner_;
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
        const int section = header->logicalIndexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        if (section >= 0) {
            const bool horizontal = header == horizontalHeader();
            emit clickCell(horizontal ? section + fixedCols_ : 0, horizontal ? 0 : section + fixedRows_);
        }
    }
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
    return QTableWidget::eventFilter(watched, event);
}

}  // namespace ui
