#include "ui/page_control.h"

#include <QTabBar>
#include <QVBoxLayout>

#include "ui/gui_thread.h"

namespace ui {
namespace {

// Counts a change of pages made by the control's own code while it lasts.
class ByCode {
public:
    explicit ByCode(int &depth) : depth_(depth) { ++depth_; }
    ~ByCode() { --depth_; }
    ByCode(const ByCode &) = delete;
    ByCode &operator=(const ByCode &) = delete;

private:
    int &depth_;
};

}  // namespace

TabSheet::TabSheet(const QString &name, QWidget *parent) : QWidget(parent) {
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QString TabSheet::caption() const {
    auto *tabs = qobject_cast<QTabWidget *>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!tabs) return windowTitle();
    const int at = tabs->indexOf(const_cast<TabSheet *>(this));
    return at < 0 ? windowTitle() : tabs->tabText(at);
}

void TabSheet::setCaption(const QString &caption) {
    UI_GUI_THREAD();
    setWindowTitle(caption);
    auto *tabs = qobject_cast<QTabWidget *>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!tabs) return;
    const int at = tabs->indexOf(this);
    if (at >= 0) tabs->setTabText(at, caption);
}

void TabSheet::host(QWidget *window) {
    UI_GUI_THREAD();
    window->setParent(this);
    window->setWindowFlags(Qt::Widget);
    layout()->addWidget(window);
}

PageControl::PageControl(QWidget *parent) : QTabWidget(parent) {
    connect(this, &QTabWidget::currentChanged, this, &PageControl::pageChanged);
}

PageControl::~PageControl() {
    // The pages go with the control after this: what Qt reports of their
    // going is nobody's pick.
    disconnect(this, &QTabWidget::currentChanged, this, &PageControl::pageChanged);
}

void PageControl::pageChanged(int index) {
    // Every page change of code goes through this class; any other is the
    // user's, however made: a click, the wheel, the keys, a screen reader.
    const bool byUser = byCode_ == 0;
    if (index >= 0 && byUser && !isTabVisible(index)) {
        // Qt's own steps skip the disabled tabs only, and a screen reader's
        // press skips none: a step onto a hidden page goes back.
        int back = lastShown_ ? indexOf(lastShown_) : -1;
        if (back < 0 || !isTabVisible(back)) {
            back = -1;
            for (int i = 0; i < count() && back < 0; ++i)
                if (isTabVisible(i)) back = i;
        }
        if (back >= 0) {
            ByCode code(byCode_);
            setCurrentIndex(back);
            return;
        }
    }
    if (index >= 0 && isTabVisible(index)) lastShown_ = page(index);
    if (byUser && index >= 0) emit pageChangedByUser(page(index));
}

TabSheet *PageControl::addPage(const QString &name, const QString &caption) {
    UI_GUI_THREAD();
    ByCode code(byCode_);
    auto *sheet = new TabSheet(name);
    sheet->setWindowTitle(caption);
    addTab(sheet, caption);
    return sheet;
}

void PageControl::removePage(TabSheet *sheet) {
    UI_GUI_THREAD();
    ByCode code(byCode_);
    const int at = indexOf(sheet);
    if (at < 0) return;
    removeTab(at);
    delete sheet;
}

TabSheet *PageControl::page(int index) const { return qobject_cast<TabSheet *>(widget(index)); }

TabSheet *PageControl::findPage(const QString &name) const {
    for (int i = 0; i < count(); ++i)
        if (widget(i)->objectName() == name) return page(i);
    return nullptr;
}

TabSheet *PageControl::activePage() const { return qobject_cast<TabSheet *>(currentWidget()); }

void PageControl::setActivePage(TabSheet *sheet) {
    UI_GUI_THREAD();
    ByCode code(byCode_);
    if (indexOf(sheet) >= 0) setCurrentWidget(sheet);
}

void PageControl::setPageVisible(TabSheet *sheet, bool visible) {
    UI_GUI_THREAD();
    ByCode code(byCode_);
    const int at = indexOf(sheet);
    if (at < 0) return;
    // The wheel, the arrow keys and Ctrl+Tab step over disabled tabs only,
    // so a hidden tab is disabled as well (the page itself stays as it is).
    setTabVisible(at, visible);
    tabBar()->setTabEnabled(at, visible);
}

bool PageControl::isPageVisible(TabSheet *sheet) const {
    const int at = indexOf(sheet);
    return at >= 0 && isTabVisible(at);
}

}  // namespace ui
