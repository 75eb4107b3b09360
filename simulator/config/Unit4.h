// The point-list window of one client: a bar with Add Row, Delete Row and
// Load Configuration, and the ten-column point list. Each row is one group
// of consecutive information object addresses of one type; every cell is
// text. Choosing a type fills the row's defaults and locks the cells that do
// not apply to its class; the cell checks put back a default with their
// message.
#ifndef TESSIVAR_CONFIG_UNIT4_H
#define TESSIVAR_CONFIG_UNIT4_H

#include <QColor>

#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/grid.h"

namespace tessivar {

// The width of the point list's number column, in pixels.
inline constexpr int kPointListNumberWidth = 100;

class TForm4 : public ClientForm {
    Q_OBJECT
public:
    explicit TForm4(QWidget *owner);

    ui::Panel *Panel1;              // top bar
    ui::GlowButton *AdvGlowButton1; // "Add Row"
    ui::GlowButton *AdvGlowButton2; // "Delete Row"
    ui::GlowButton *AdvGlowButton3; // "Load Configuration"
    ui::Grid *AdvStringGrid1;       // 10 columns, row 0 header, column 0 fixed

    // Grid events.
    ui::CellEditor AdvStringGrid1GetEditorType(int col, int row);
    void AdvStringGrid1ComboChange(int col, int row, int index, const QString &text);
    void AdvStringGrid1EditCellDone(int col, int row);
    QString AdvStringGrid1GridHint(int row, int col) const;
    void AdvStringGrid1CanClickCell(int row, int col);
    QColor AdvStringGrid1GetCellColor(int row, int col) const;

    void Button1Click();  // Add Row
    void Button2Click();  // Delete Row
    void Button3Click();  // Load Configuration

    // Removes data row r as Delete Row does: the rows below move up with
    // their read-only marks, the list is renumbered.
    void DeleteRow(int row);
    // The same for several rows at once, renumbered and sized once.
    void DeleteRows(const QList<int> &rows);
    // Column 0 of every data row: 1, 2, ...
    void RenumberRows();
    // Columns 1..9 as wide as their texts, the header's included.
    void FitColumns();
    // Columns 1..9 widened where a text of rows firstRow..lastRow needs it:
    // FitColumns over the header, then this over every part of a long list,
    // sizes the columns as FitColumns over the whole list does.
    void FitColumnsToRows(int firstRow, int lastRow);
    // Which of columns 3..9 the row's type text (column 2) makes editable;
    // and column 7 by the control model (column 6), when it names one.
    // Neither writes a cell: the project reader restores a row with them.
    void ApplyClassMarks(int row);
    void ApplyControlModelMark(int row);

private:
    void ChooseType(int row);
    void CheckCause(int row);
    void ChooseControlModel(int row);
    void CheckAddress(int row);
    void CheckRange(int row);
    void CheckControlModel(int row);
    void CheckCommonAddress(int row);
    void Message(const char *text);
};

}  // namespace tessivar

#endif
