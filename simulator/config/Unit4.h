// The point-list window of one client: a bar with Add Row, Delete Row and
// Load Configuration, and the ten-column point list.
#ifndef TESSIVAR_CONFIG_UNIT4_H
#define TESSIVAR_CONFIG_UNIT4_H

#include "shell/client_form.h"
#include "ui/controls.h"
#include "ui/grid.h"

namespace tessivar {

class TForm4 : public ClientForm {
    Q_OBJECT
public:
    explicit TForm4(QWidget *owner);

    ui::Panel *Panel1;              // top bar
    ui::GlowButton *AdvGlowButton1; // "Add Row"
    ui::GlowButton *AdvGlowButton2; // "Delete Row"
    ui::GlowButton *AdvGlowButton3; // "Load Configuration"
    ui::Grid *AdvStringGrid1;       // 10 columns, row 0 header, column 0 fixed
};

}  // namespace tessivar

#endif
