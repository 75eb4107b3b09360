// The dialog shown, modal, before the program ends: thanks, and a link to
// the product's web page.
#ifndef TESSIVAR_SHELL_CLOSING_DIALOG_H
#define TESSIVAR_SHELL_CLOSING_DIALOG_H

#include <QDialog>
#include <QPushButton>

#include "ui/controls.h"

namespace tessivar {

class ClosingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClosingDialog(QWidget *owner = nullptr);

    ui::Label *Text;       // " Thank you for using IEC 104 Client simulator"
    ui::Label *Link;       // "Visit -" and the link
    QPushButton *OkButton; // "Ok"

    // A click on the link: the product's web page, whatever the link says.
    void AnchorClick();
};

// Makes the desktop service show this dialog before the program ends.
void InstallClosingDialog();

}  // namespace tessivar

#endif
