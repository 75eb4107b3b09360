// A popup menu that opens on a right click only while its AutoPopup is on.
#ifndef TESSIVAR_UI_POPUP_MENU_H
#define TESSIVAR_UI_POPUP_MENU_H

#include <QMenu>
#include <QPointer>

namespace ui {

class PopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget *parent = nullptr);

    void setAutoPopup(bool on);
    bool autoPopup() const { return autoPopup_; }
    // Right clicks on `owner` (its viewport for a scroll area) open the menu.
    void attachTo(QWidget *owner);
    // An item with a component name and a caption, or a submenu.
    QAction *addItem(const QString &name, const QString &caption);
    QMenu *addSubmenu(const QString &name, const QString &caption);

signals:
    // A right click came while AutoPopup was on; the menu is opening.
    void poppingUp();

private:
    bool autoPopup_ = false;
    QPointer<QWidget> owner_;
};

}  // namespace ui

#endif
