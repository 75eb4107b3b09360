#include "commands/command_window.h"

#include "ui/named.h"

namespace tessivar {

void MakeCommandWindow(QWidget *form, int width, int height) {
    form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setBold(true);
    form->setFont(font);
    form->resize(width, height);
    form->move(0, 0);
    form->hide();
}

void ShowCommandWindow(QWidget *window) {
    // show() keeps a minimised window minimised; only its state brings it
    // back.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void AddInputRow(QGridLayout *grid, const QString &caption, QWidget *control) {
    const int row = grid->rowCount();
    auto *label = new QLabel(caption, control->parentWidget());
    label->setBuddy(control);
    // Messages about the control name it by its caption.
    control->setAccessibleName(caption);
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1, Qt::AlignLeft);
}

ui::Label *MakeResultLabel(const char *name, QWidget *parent) {
    auto *label = ui::named<ui::Label>(name, QString(), parent);
    label->setWordWrap(true);
    label->setMinimumWidth(400);
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->setBold(true);
    return label;
}

}  // namespace tessivar
