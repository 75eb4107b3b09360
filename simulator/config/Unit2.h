// The settings window of one client: the two-column grid of its connection
// settings (captions in column 0, values in column 1, one setting per row)
// and the help text of the row under the mouse. The grid is the only place
// where a client's settings live; the rows are those of settings_rows.h.
#ifndef TESSIVAR_CONFIG_UNIT2_H
#define TESSIVAR_CONFIG_UNIT2_H

#include <QColor>
#include <QSplitter>

#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/grid.h"

namespace tessivar {

class TForm2 : public ClientForm {
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner);

    ui::Panel *Panel1;              // left: the grid
    ui::Grid *AdvStringGrid1;       // 2 columns, 47 rows, row 0 and column 0 fixed
    QSplitter *Splitter1;
    ui::Panel *Panel2;              // right: the help text
    ui::Label *Label2;              // "Details"

    // What a new client's grid holds before its state is applied: header,
    // the 46 captions and defaults (the directory row gets the working
    // directory), rows 6 to 9, 19 and 20 read-only, row 18 editable.
    void WriteDefaultRows(const QString &workingDirectory);

    QString Value(int row) const { return AdvStringGrid1->cell(1, row); }
    void SetValue(int row, const QString &text) { AdvStringGrid1->setCell(1, row, text); }
    bool IsValueReadOnly(int row) const { return AdvStringGrid1->isReadOnly(1, row); }
    void SetValueReadOnly(int row, bool readOnly) { AdvStringGrid1->setReadOnly(1, row, readOnly); }

    // Rules that tie rows together; the project reader applies them too.
    // Row 4: with c = 1..5 stations, row 5 and rows 6 .. 4 + c editable, the
    // rest of 6..9 read-only; any other text changes nothing.
    void ApplyStationCountRule();
    // Row 18: "TRUE" (any case) makes rows 19 and 20 editable, else read-only.
    void ApplyFileTransferRule();

    // Grid events.
    ui::CellEditor AdvStringGrid1GetEditorType(int col, int row);
    void AdvStringGrid1EditCellDone(int col, int row);
    QString AdvStringGrid1GridHint(int row, int col);
    void AdvStringGrid1ClickCell(int row, int col);
    QColor AdvStringGrid1GetCellColor(int row, int col) const;
    void AdvStringGrid1ComboChange() {}

private:
    void CheckKValue();
    void CheckServerAddress();
    void ChooseFileDirectory();
};

// Row 45 reads "TRUE" ignoring case (the automatic state).
bool IsTrueText(const QString &text);

}  // namespace tessivar

#endif
