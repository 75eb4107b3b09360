/*
 * Keeps a per-client window's client number as text in a hidden label, and turns that text back
 * into the zero-based slot index its handlers use.
 */
#include "shell/client_form.h"

#include "shell/program_state.h"
#include "ui/gui_thread.h"
#include "ui/named.h"

namespace tessivar {

ClientForm::ClientForm(QWidget *owner, const char *formName, const char *caption) : QWidget(owner) {
    setObjectName(QString::fromLatin1(formName));
    setWindowTitle(QString::fromLatin1(caption));
    Label1 = ui::named<ui::Label>("Label1", QString(), this);
    Label1->hide();
}

void ClientForm::setClientNumber(int n) {
    UI_GUI_THREAD();
    Label1->setCaption(QString::number(n));
}

int ClientForm::slot() const {
    bool ok = false;
    const int n = Label1->caption().toInt(&ok);
    // Text that is empty, not a number, or outside 1..MAX_CLIENTS gives -1; for example, "3" gives
    // slot 2.
    if (!ok || n < 1 || n > MAX_CLIENTS) return -1;
    return n - 1;
}

}  // namespace tessivar
