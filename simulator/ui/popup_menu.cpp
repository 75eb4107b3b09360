/*
 * Builds a context menu that opens at a right click on the attached widget only while AutoPopup is
 * on, sending poppingUp just before it opens, and gives its items and submenus component names as
 * object names.
 */
#include "ui/popup_menu.h"

#include <QAbstractScrollArea>

#include "ui/gui_thread.h"

namespace ui {

PopupMenu::PopupMenu(QWidget *parent) : QMenu(parent) {}

void PopupMenu::setAutoPopup(bool on) {
    UI_GUI_THREAD();
    autoPopup_ = on;
}

void PopupMenu::attachTo(QWidget *owner) {
    UI_GUI_THREAD();
    owner_ = owner;
    owner->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(owner, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (!autoPopup_ || !owner_) return;
        QWidget *origin = owner_;
        // A scroll area reports the click in its viewport's coordinates, so the point is mapped
        // from the viewport.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(owner_.data())) origin = area->viewport();
        emit poppingUp();
        popup(origin->mapToGlobal(pos));
    });
}

QAction *PopupMenu::addItem(const QString &name, const QString &caption) {
    UI_GUI_THREAD();
    QAction *action = addAction(caption);
    action->setObjectName(name);
    return action;
}

QMenu *PopupMenu::addSubmenu(const QString &name, const QString &caption) {
    UI_GUI_THREAD();
    QMenu *menu = addMenu(caption);
    menu->setObjectName(name);
    // The submenu and the action that opens it get the same name, so either can be found by it.
    menu->menuAction()->setObjectName(name);
    return menu;
}

}  // namespace ui
