// A page control on QTabWidget: pages with a component name and a caption,
// tabs that can be hidden, and an event for the user's pick of a tab only
// (QTabWidget::currentChanged also fires when code changes the page). Code
// changes pages through this class only, so every other change is the
// user's, by whatever way: a click, the wheel, the keys, a screen reader.
//
// A hidden page is shown only by code (setActivePage): no way of the user's
// reaches it, neither the mouse wheel over the tabs, the arrow keys,
// Ctrl+Tab, nor a screen reader's press on its tab. Windows rely on it: a
// page they hid has not been prepared for what it would do. A screen reader
// still lists a hidden tab as shown and enabled: Qt 6.4's tab bar reports
// every tab so, and keeping one out would take a tab-bar accessibility
// interface of our own.
#ifndef TESSIVAR_UI_PAGE_CONTROL_H
#define TESSIVAR_UI_PAGE_CONTROL_H

#include <QPointer>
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
    ~PageControl() override;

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
    // The user picked another tab (mouse click or wheel, keyboard); not
    // sent for changes made by code.
    void pageChangedByUser(ui::TabSheet *page);

private:
    void pageChanged(int index);
    int byCode_ = 0;  // > 0 while code of this class changes the pages
    // The visible page shown last: where a step onto a hidden page goes
    // back to.
    QPointer<TabSheet> lastShown_;
};

}  // namespace ui

#endif
