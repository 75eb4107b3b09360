// A page control on QTabWidget: pages with a component name and a caption,
// tabs that can be hidden, and an event for the user's pick of a tab only
// (QTabWidget::currentChanged also fires when code changes the page).
#ifndef TESSIVAR_UI_PAGE_CONTROL_H
#define TESSIVAR_UI_PAGE_CONTROL_H

#include <QTabWidget>

namespace ui {

// One page; the window it hosts fills it.
class TabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TabSheet(const QString &name, QWidget *parent = nullptr);
    QString name() const { return objectName(); }
    QString caption() const;
    void setCaption(const QString &caption);
    // Places a window on the page, filling it; the page becomes its parent.
    void host(QWidget *window);
};

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget *parent = nullptr);

    // Appends a page as the last one.
    TabSheet *addPage(const QString &name, const QString &caption);
    // Removes the page and frees it with the windows it hosts.
    void removePage(TabSheet *page);
    TabSheet *page(int index) const;
    int pageCount() const { return count(); }
    TabSheet *findPage(const QString &name) const;

    TabSheet *activePage() const;
    void setActivePage(TabSheet *page);
    void setPageVisible(TabSheet *page, bool visible);
    bool isPageVisible(TabSheet *page) const;

signals:
    // The user picked another tab (mouse or keyboard); not sent for changes
    // made by code.
    void pageChangedByUser(ui::TabSheet *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool userPick_ = false;
};

}  // namespace ui

#endif
