/*
 * Keeps the grid's texts and read-only marks and shows them to a QTableView. Each row's texts are
 * one QStringList in rows_, and the marks are a flat list of 64-bit words, words() per row,
 * resized and moved in step with rows_ by every row and column change. Structural changes run
 * between Qt's begin/end calls, so views carry their indexes, hidden rows and current cell across
 * them. Text writes go through announce, which turns grid numbers into model indexes and header
 * sections.
 */
#include "ui/grid_model.h"

#include <algorithm>

namespace ui {

// cols_ starts at fixedCols and rows_ holds the fixed rows, so the fixed row and column exist
// before any data is added.
GridModel::GridModel(int fixedRows, int fixedCols, QObject *parent)
    : QAbstractTableModel(parent), fixedRows_(fixedRows), fixedCols_(fixedCols), cols_(fixedCols) {
    rows_.resize(fixedRows_);
    readOnly_.resize(qsizetype(fixedRows_) * words());
}

void GridModel::setColCount(int count) {
    // The fixed columns can never be removed.
    count = std::max(count, fixedCols_);
    if (count == cols_) return;
    const int oldWords = words();
    // For example, 65 columns need 2 words and 64 need 1.
    const int newWords = (count + 63) / 64;
    // Copies only the words both layouts share, and runs between the begin and end calls so views
    // read the new count.
    auto relayout = [&] {
        if (oldWords != newWords) {
            QList<quint64> marks(rows_.size() * newWords, 0);
            for (qsizetype r = 0; r < rows_.size(); ++r)
                for (int w = 0; w < std::min(oldWords, newWords); ++w) marks[r * newWords + w] = readOnly_[r * oldWords + w];
            readOnly_ = std::move(marks);
        }
        cols_ = count;
    };
    if (count > cols_) {
        // Model columns leave out the fixed ones: going from 3 to 5 columns with one fixed column
        // inserts model columns 2..3.
        beginInsertColumns(QModelIndex(), cols_ - fixedCols_, count - fixedCols_ - 1);
        relayout();
        endInsertColumns();
        return;
    }
    beginRemoveColumns(QModelIndex(), count - fixedCols_, cols_ - fixedCols_ - 1);
    // Shorter rows keep their length; their missing cells read as empty.
    for (QStringList &row : rows_)
        if (row.size() > count) row.resize(count);
    relayout();
    // The bits of the columns that went.
    if (const int used = count % 64) {
        const quint64 keep = (quint64{1} << used) - 1;
        for (qsizetype r = 0; r < rows_.size(); ++r) readOnly_[r * newWords + newWords - 1] &= keep;
    }
    endRemoveColumns();
}

void GridModel::setAllRowCount(int count) {
    // Never fewer rows than the fixed ones, so the header row survives.
    count = std::max(count, fixedRows_);
    const int old = allRowCount();
    if (count == old) return;
    if (count > old) {
        beginInsertRows(QModelIndex(), old - fixedRows_, count - fixedRows_ - 1);
        rows_.resize(count);
        // The new rows' words start as zero, so new rows have no marks.
        readOnly_.resize(qsizetype(count) * words());
        endInsertRows();
        return;
    }
    beginRemoveRows(QModelIndex(), count - fixedRows_, old - fixedRows_ - 1);
    rows_.resize(count);
    readOnly_.resize(qsizetype(count) * words());
    endRemoveRows();
}

void GridModel::removeGridRow(int row) {
    // Fixed rows and rows past the end are ignored.
    if (row < fixedRows_ || row >= allRowCount()) return;
    beginRemoveRows(QModelIndex(), row - fixedRows_, row - fixedRows_);
    rows_.removeAt(row);
    readOnly_.remove(qsizetype(row) * words(), words());
    endRemoveRows();
}

// Only the first and last entries are checked against the range, so the list must already be
// ascending with no duplicates.
void GridModel::removeGridRows(const QList<int> &rows) {
    if (rows.isEmpty()) return;
    const int all = allRowCount();
    const int count = static_cast<int>(rows.size());
    const int first = rows.first(), last = rows.last();
    if (first < fixedRows_ || last >= all) return;
    // Ascending, unique rows fill their span only with no gaps, as {4,5,6} does: one block removal
    // is enough.
    if (last - first + 1 == count) {
        beginRemoveRows(QModelIndex(), first - fixedRows_, last - fixedRows_);
        rows_.remove(first, count);
        readOnly_.remove(qsizetype(first) * words(), qsizetype(count) * words());
        endRemoveRows();
        return;
    }
    // Scattered rows: one block at a time would move the rows below each
    // block again. Instead the kept rows close up and the removed ones
    // gather at the end in one layout change (views keep their hidden rows
    // and current cell through it), and then the end goes.
    const int kept = all - count;
    QList<int> to(all);
    // With all 6, rows {1,3} and kept 4, this gives to = [0,4,1,5,2,3]. Fixed rows are never
    // listed, so they keep their place.
    for (int r = 0, k = 0, d = 0; r < all; ++r) to[r] = d < count && rows[d] == r ? kept + d++ : k++;
    // Sent before anything moves, so views can record their persistent indexes first.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const int w = words();
    QList<QStringList> moved(all);
    QList<quint64> marks(readOnly_.size());
    for (int r = 0; r < all; ++r) {
        moved[to[r]] = std::move(rows_[r]);
        for (int i = 0; i < w; ++i) marks[qsizetype(to[r]) * w + i] = readOnly_[qsizetype(r) * w + i];
    }
    rows_ = std::move(moved);
    readOnly_ = std::move(marks);
    // Each persistent index is moved to its row's new place, converted from model row to grid row
    // and back.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList dest;
    dest.reserve(from.size());
    for (const QModelIndex &i : from) dest << index(to[i.row() + fixedRows_] - fixedRows_, i.column());
    changePersistentIndexList(from, dest);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The removed rows now sit at kept..all-1 and go in one removal.
    beginRemoveRows(QModelIndex(), kept - fixedRows_, all - fixedRows_ - 1);
    rows_.resize(kept);
    readOnly_.resize(qsizetype(kept) * w);
    endRemoveRows();
}

QString GridModel::cell(int col, int row) const { return text(col, row); }

const QString &GridModel::text(int col, int row) const {
    // A single static empty string serves out-of-range cells and cells past a short row's end, so
    // the returned reference stays valid.
    static const QString kEmpty;
    if (col < 0 || row < 0 || col >= cols_ || row >= allRowCount()) return kEmpty;
    const QStringList &texts = rows_[row];
    return col < texts.size() ? texts[col] : kEmpty;
}

void GridModel::setCell(int col, int row, const QString &text) {
    if (col < 0 || row < 0 || col >= cols_ || row >= allRowCount()) return;
    QStringList &texts = rows_[row];
    // A cell past the list's end counts as empty, so writing an empty text there neither grows the
    // list nor fires a signal.
    if (col < texts.size() ? texts[col] == text : text.isEmpty()) return;
    // A short list grows to the full width before the write.
    if (col >= texts.size()) texts.resize(cols_);
    texts[col] = text;
    announce(col, row, col, row);
}

void GridModel::setColumnTexts(int col, int row, const QStringList &texts) {
    if (col < 0 || col >= cols_ || row < 0) return;
    // Rows past the grid's end, and texts beyond them, are left out.
    const int last = std::min(allRowCount() - 1, row + int(texts.size()) - 1);
    int firstChanged = -1, lastChanged = -1;
    for (int r = row; r <= last; ++r) {
        const QString &text = texts[r - row];
        QStringList &cells = rows_[r];
        if (col < cells.size() ? cells[col] == text : text.isEmpty()) continue;
        if (col >= cells.size()) cells.resize(cols_);
        cells[col] = text;
        if (firstChanged < 0) firstChanged = r;
        lastChanged = r;
    }
    // One signal spans the first to the last changed row, with the unchanged rows between them
    // included.
    if (firstChanged >= 0) announce(col, firstChanged, col, lastChanged);
}

void GridModel::setRows(int row, const QList<QStringList> &texts) {
    if (row < 0 || texts.isEmpty()) return;
    const int last = std::min(allRowCount() - 1, row + int(texts.size()) - 1);
    if (last < row) return;
    for (int r = row; r <= last; ++r) {
        const QStringList &given = texts[r - row];
        // A list longer than the grid is wide is cut to cols_.
        rows_[r] = given.size() > cols_ ? given.mid(0, cols_) : given;
    }
    // The whole width is announced without comparing the old texts.
    announce(0, row, cols_ - 1, last);
}

QList<QStringList> GridModel::rows(int row, int count) const {
    if (row < 0 || count <= 0 || row >= allRowCount()) return {};
    // mid stops at the list's end when count runs past it.
    return rows_.mid(row, count);
}

bool GridModel::isReadOnly(int col, int row) const {
    if (col < 0 || row < 0 || col >= cols_ || row >= allRowCount()) return false;
    // Column c's mark is bit c % 64 of word c / 64 of the row's words.
    return (readOnly_[qsizetype(row) * words() + col / 64] >> (col % 64)) & 1;
}

void GridModel::setReadOnly(int col, int row, bool readOnly) {
    if (col < 0 || row < 0 || col >= cols_ || row >= allRowCount()) return;
    quint64 &word = readOnly_[qsizetype(row) * words() + col / 64];
    const quint64 bit = quint64{1} << (col % 64);
    word = readOnly ? word | bit : word & ~bit;
}

void GridModel::setReadOnlyMasks(int row, const QList<quint64> &masks) {
    if (row < 0 || cols_ == 0) return;
    // Bits past cols_ are cleared. Only each row's first word is written, so the marks of columns
    // 64 and up are left as they were.
    const quint64 valid = cols_ >= 64 ? ~quint64{0} : (quint64{1} << cols_) - 1;
    const int last = std::min(allRowCount() - 1, row + int(masks.size()) - 1);
    for (int r = row; r <= last; ++r) readOnly_[qsizetype(r) * words()] = masks[r - row] & valid;
}

void GridModel::announce(int col, int row, int lastCol, int lastRow) {
    // dataChanged covers only the data part. A range touching the fixed row updates horizontal
    // header sections, and one touching the fixed column updates vertical ones. With one fixed row
    // and column, setCell(2, 0) sends just headerDataChanged(Horizontal, 1, 1).
    const int firstDataCol = std::max(col, fixedCols_);
    const int firstDataRow = std::max(row, fixedRows_);
    if (firstDataCol <= lastCol && firstDataRow <= lastRow)
        emit dataChanged(index(firstDataRow - fixedRows_, firstDataCol - fixedCols_),
                         index(lastRow - fixedRows_, lastCol - fixedCols_), {Qt::DisplayRole, Qt::EditRole});
    if (row < fixedRows_ && firstDataCol <= lastCol)
        emit headerDataChanged(Qt::Horizontal, firstDataCol - fixedCols_, lastCol - fixedCols_);
    if (col < fixedCols_ && firstDataRow <= lastRow)
        emit headerDataChanged(Qt::Vertical, firstDataRow - fixedRows_, lastRow - fixedRows_);
}

int GridModel::rowCount(const QModelIndex &parent) const {
    // The fixed rows are the view's header, not model rows.
    return parent.isValid() ? 0 : allRowCount() - fixedRows_;
}

int GridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : cols_ - fixedCols_; }

QVariant GridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
    return cell(index.column() + fixedCols_, index.row() + fixedRows_);
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // Going through setCell means an unchanged text fires no signal.
    setCell(index.column() + fixedCols_, index.row() + fixedRows_, value.toString());
    return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    // Without a fixed row or column the header is hidden; an empty text
    // keeps the view from numbering it.
    if (orientation == Qt::Horizontal) return fixedRows_ ? cell(section + fixedCols_, 0) : QString();
    return fixedCols_ ? cell(0, section + fixedRows_) : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Whether a cell opens an editor is the grid's delegate's choice.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

}  // namespace ui
