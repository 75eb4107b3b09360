// The texts and read-only marks behind a string grid, numbered as the grid
// numbers its cells: (col, row) with the fixed row and column included.
// Internal to the grid, which shows it through a QTableView: model row i is
// grid row i + fixedRows, model column j is grid column j + fixedCols, and
// the fixed row and column are the views' headers.
//
// Each row keeps its texts in one list, so a row is taken over from a
// caller without copying its texts, and removing a row moves only the
// rows' handles. A row's list may be shorter than the grid is wide: the
// cells past its end are empty.
#ifndef TESSIVAR_UI_GRID_MODEL_H
#define TESSIVAR_UI_GRID_MODEL_H

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace ui {

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    GridModel(int fixedRows, int fixedCols, QObject *parent);

    int colCount() const { return cols_; }
    int allRowCount() const { return static_cast<int>(rows_.size()); }
    // Columns past the new count lose their texts and marks.
    void setColCount(int count);
    // Adds empty rows at the end, or removes rows from the end.
    void setAllRowCount(int count);
    // Removes one row; the rows below move up.
    void removeGridRow(int row);
    // Removes the rows given in ascending order, each once; the others
    // close up in their order. Linear in the list's length however the
    // rows lie.
    void removeGridRows(const QList<int> &rows);

    QString cell(int col, int row) const;
    // The same without a copy; valid until the cell is next written.
    const QString &text(int col, int row) const;
    // Fires the model's change signals only when the text changes.
    void setCell(int col, int row, const QString &text);
    // Column `col` of rows from `row` on; one change signal for the rows
    // whose text changed.
    void setColumnTexts(int col, int row, const QStringList &texts);
    // Rows from `row` on, whole: each list holds columns 0, 1, ... (a
    // shorter list leaves the other cells empty); one change signal for all.
    void setRows(int row, const QList<QStringList> &texts);
    QList<QStringList> rows(int row, int count) const;

    bool isReadOnly(int col, int row) const;
    void setReadOnly(int col, int row, bool readOnly);
    // The marks of columns 0..63 of rows from `row` on, a bit per column.
    void setReadOnlyMasks(int row, const QList<quint64> &masks);

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    int words() const { return (cols_ + 63) / 64; }
    void announce(int col, int row, int lastCol, int lastRow);

    int fixedRows_;
    int fixedCols_;
    int cols_ = 0;
    QList<QStringList> rows_;
    QList<quint64> readOnly_;  // words() words per row, a bit per column
};

}  // namespace ui

#endif
