// The settings window of one client: the two-column grid of its connection
// settings (captions in column 0, values in column 1, one setting per row)
// and the help text of the row under the mouse.
#ifndef TESSIVAR_CONFIG_UNIT2_H
#define TESSIVAR_CONFIG_UNIT2_H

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
};

}  // namespace tessivar

#endif
