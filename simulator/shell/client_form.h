// The base of every per-client window: a hidden label holding the client
// number n, from which the window's handlers find their slot q = n - 1.
#ifndef TESSIVAR_SHELL_CLIENT_FORM_H
#define TESSIVAR_SHELL_CLIENT_FORM_H

#include <QWidget>

#include "ui/controls.h"

namespace tessivar {

class ClientForm : public QWidget {
    Q_OBJECT
public:
    explicit ClientForm(QWidget *owner, const char *formName, const char *caption);

    ui::Label *Label1;  // hidden; the client number n

    void setClientNumber(int n);
    // The slot q = n - 1; -1 when the label holds no client number.
    int slot() const;
};

}  // namespace tessivar

#endif
