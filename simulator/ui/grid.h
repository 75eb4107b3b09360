// A string grid, numbered as the program's windows count: a QTableView over
// a model of its own that keeps each row's texts in one list, so filling,
// reading and removing rows costs the same on a list of any length.
//
// Numbering: cell (col, row). With one fixed row, row 0 is the header (the
// table's column header) and data rows start at 1; with one fixed column,
// column 0 is the fixed column (the table's row header). Hidden rows and
// columns keep their numbers and their texts.
//
// Row count: rowCount() counts the rows shown, the header row included, as
// the original grid did; rowCount() + hiddenRowCount() is the whole list,
// so a search over every row runs to allRowCount() - 1. setRowCount(n)
// adds rows at the end, or removes rows from the end of the whole list
// until n rows are shown; n at or below the fixed rows empties the list.
//
// Editing: when the user starts an edit on a cell that is not read-only,
// the grid asks editorFor(col, row) for the editor. A user's edit ends in
// editCellDone (and, for a pick from a list, comboChange first); code that
// writes cells fires nothing.
#ifndef TESSIVAR_UI_GRID_H
#define TESSIVAR_UI_GRID_H

#include <QColor>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <functional>

namespace ui {

// The editor of one cell, chosen when the user starts editing it.
struct CellEditor {
    enum class Kind { None, Text, Spin, List };
    Kind kind = Kind::Text;
    int maxLength = 0;      // Spin: digits it shows; Text: what the owner's check allows (never cut)
    qint64 minimum = 0;     // Spin
    qint64 maximum = 0;     // Spin
    qint64 step = 1;        // Spin
    bool typing = true;     // Spin: off = the buttons only
    QStringList items;      // List: the only texts it accepts
    QString preselected;    // List: chosen when the cell's text is none of the items

    static CellEditor none();
    static CellEditor text(int maxLength = 0);
    static CellEditor spin(qint64 minimum, qint64 maximum, int maxLength, qint64 step = 1, bool typing = true);
    static CellEditor list(QStringList items, QString preselected = QString());
};

class GridModel;

class Grid : public QTableView {
    Q_OBJECT
public:
    explicit Grid(QWidget *parent = nullptr, int fixedRows = 1, int fixedCols = 1);

    int fixedRows() const { return fixedRows_; }
    int fixedCols() const { return fixedCols_; }

    int colCount() const;
    void setColCount(int count);
    int rowCount() const;
    void setRowCount(int count);
    int hiddenRowCount() const { return static_cast<int>(hiddenRows_.size()); }
    int allRowCount() const;
    void addRow();

    QString cell(int col, int row) const;
    // The same without a copy; valid until the cell is next written.
    const QString &text(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    // Column `col` of rows from `row` on, as setCell would write them one by
    // one; rows past the grid's end are left out.
    void setColumnTexts(int col, int row, const QStringList &texts);
    // Rows from `row` on, whole, as setCell would write them cell by cell:
    // each list holds columns 0, 1, ... (a shorter list leaves the rest
    // empty); rows past the grid's end are left out. The lists are shared,
    // not copied.
    void setRows(int row, const QList<QStringList> &texts);
    // The texts of `count` rows from `row` on at most, whole; shared, not
    // copied.
    QList<QStringList> rows(int row, int count) const;
    // Removes one data row: the rows below move up with their texts, marks
    // and hidden state, and take the numbers above theirs.
    void deleteRow(int row);
    // The same for several data rows at once (any order; others are
    // ignored), in time linear in the list's length.
    void deleteRows(QList<int> rows);

    void setReadOnly(int col, int row, bool readOnly);
    bool isReadOnly(int col, int row) const;
    // The read-only marks of columns 0..63 of rows from `row` on, one word
    // per row with a bit per column (bit c: column c).
    void setReadOnlyMasks(int row, const QList<quint64> &masks);
    void setEditing(bool on);
    bool editing() const { return editing_; }

    void hideRow(int row);
    void unhideRow(int row);
    void unhideAllRows();
    bool isRowHidden(int row) const;
    void hideColumn(int col);
    void unhideAllColumns();
    bool isColumnHidden(int col) const;

    void setColWidth(int col, int pixels);
    int colWidth(int col) const;
    // Columns as wide as their widest texts, the fixed row's included.
    void autoSizeColumn(int col);
    void autoSizeColumns();
    void autoSizeColumns(int firstCol, int lastCol);
    // Widens columns firstCol..lastCol where a text of rows firstRow..lastRow
    // needs it (never narrows one): sizing a long list a part at a time.
    void fitColumnsToRows(int firstCol, int lastCol, int firstRow, int lastRow);
    // Widens a column whose width is less than the cell's text needs (it
    // never narrows one), as sizing it to its contents would for that cell.
    // Only a text longer than any this call measured in the column before
    // is measured, so rows appended one by one cost little.
    void fitColumnToCell(int col, int row);
    void setDefaultRowHeight(int pixels);
    void setHeaderRowHeight(int pixels);

    // The current cell; with no current cell the first data row / column.
    int currentRow() const;
    int currentCol() const;
    void setCurrentCell(int col, int row);
    void selectRow(int row);
    void setRowSelect(bool on);
    // The current cell's text in bold (the data-object grid shows it so).
    void setActiveCellBold(bool on);
    bool activeCellBold() const { return activeCellBold_; }

    // The font of every cell, the fixed ones included.
    void setGridFont(const QFont &font);
    // The text colour of the whole grid (a cell's own colour comes first).
    void setTextColor(const QColor &color);
    // The colour a cell is drawn with: fontColorFor's answer, else the grid's.
    QColor cellFontColor(int col, int row) const;

    // Where a cell is drawn, in the grid's own coordinates (empty when the
    // cell is hidden or out of range).
    QRect cellRect(int col, int row) const;

    // Starts editing a cell as the user would with a key (no editor for a
    // read-only or fixed cell). The open editor, or null.
    void editCell(int col, int row);
    QWidget *openEditor() const;
    // Closes an open editor, keeping its text, without any edit event.
    void endEditing();
    // Ends an open edit as the user leaving the cell does: the editor's text
    // goes into the cell and editCellDone fires.
    void commitEditing();

    // Asked when the user starts editing a cell that is not read-only.
    std::function<CellEditor(int col, int row)> editorFor;
    // Asked each time a cell is drawn; an invalid colour keeps the grid's.
    std::function<QColor(int col, int row)> fontColorFor;
    // Asked when the mouse comes to a cell; the answer is the cell's hint.
    std::function<QString(int col, int row)> hintFor;

    // The number of a table index and back (used by the delegate).
    int colOf(const QModelIndex &index) const { return index.column() + fixedCols_; }
    int rowOf(const QModelIndex &index) const { return index.row() + fixedRows_; }

    // The view's own calls count from the first data cell and would bypass
    // the hidden-row bookkeeping; they are not offered.
    void showRow(int) = delete;
    void setRowHidden(int, bool) = delete;
    void showColumn(int) = delete;
    void setColumnHidden(int, bool) = delete;
    void setColumnWidth(int, int) = delete;
    int columnWidth(int) const = delete;

signals:
    // The user finished editing the cell (Enter, leaving it, or a list pick).
    void editCellDone(int col, int row);
    // The user picked an item from a cell's list; the cell holds it already.
    void comboChange(int col, int row, int index, const QString &text);
    // The user pressed the mouse on a cell, a fixed one included, or opened
    // the context menu with the keyboard (on the current cell).
    void clickCell(int col, int row);

protected:
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class GridDelegate;
    friend class GridHeader;

    bool inRange(int col, int row) const;
    int tableRow(int row) const { return row - fixedRows_; }
    int tableCol(int col) const { return col - fixedCols_; }
    int tableRowCount() const;
    int tableColCount() const;
    void removeTailRows(int tableRows);
    void marksChanged();
    void hover(int col, int row);
    void showHint(const QPoint &globalPos, int col, int row);
    void commitUserPick(QWidget *editor);
    int textWidth(int col, int row) const;
    int widthOf(const QString &text, bool fixed) const;
    // The widest text of each column firstCol..lastCol in rows
    // firstRow..lastRow, in pixels.
    QList<int> widestTexts(int firstCol, int lastCol, int firstRow, int lastRow) const;

    int fixedRows_;
    int fixedCols_;
    GridModel *model_;
    bool editing_ = true;
    bool activeCellBold_ = false;
    int fixedColWidth_ = -1;
    QHash<int, qsizetype> fittedChars_;  // per column: the longest text fitted
    // The widths of texts measured in the fonts of the data cells and of
    // the fixed ones (tables shared by the grids with the same font: each
    // distinct text of a long list is measured once); found when first
    // needed after a change of font.
    mutable QHash<QString, int> *widths_[2] = {nullptr, nullptr};
    QSet<int> hiddenRows_;  // table rows
    QColor textColor_;
    QWidget *cornerButton_ = nullptr;
    int hoverCol_ = -1;
    int hoverRow_ = -1;
};

}  // namespace ui

#endif
