/*
 * Builds named, replayable ways of changing the current tab of a QTabWidget without clicking a
 * tab. Wheel steps send a QWheelEvent to the tab bar, key steps go through QTest::keyClick, and
 * press steps call one tab's accessibility press action. TabSteps reads the tab count once, so
 * press steps cover only the tabs present at that call.
 */
#include "support/tab_steps.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QWheelEvent>

namespace guitest {
namespace {

// One notch of a wheel without pixel steps, over the current tab.
void wheel(QTabWidget *tabs, int delta) {
    QTabBar *bar = tabs->tabBar();
    // The notch is aimed at the centre of the current tab, so it lands on the tab row however the
    // bar lays its tabs out.
    const QPoint at = bar->tabRect(bar->currentIndex()).center();
    // The pixel delta stays null and only the vertical angle delta is set; 120 is one standard
    // notch, so -120 is one notch down.
    QWheelEvent notch(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &notch);
}

void press(QTabWidget *tabs, int tab) {
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(tabs->tabBar());
    // press checks the count again, so a step built for a tab that is now gone does nothing, as it
    // does when the bar has no accessible interface.
    if (!bar || tab >= bar->childCount()) return;
    if (QAccessibleActionInterface *actions = bar->child(tab)->actionInterface())
        actions->doAction(QAccessibleActionInterface::pressAction());
}

}  // namespace

std::vector<TabStep> TabSteps(const QTabWidget *tabs) {
    std::vector<TabStep> steps = {
        {QStringLiteral("wheel down"), [](QTabWidget *t) { wheel(t, -120); }},
        {QStringLiteral("wheel up"), [](QTabWidget *t) { wheel(t, 120); }},
        {QStringLiteral("Right"), [](QTabWidget *t) { QTest::keyClick(t->tabBar(), Qt::Key_Right); }},
        {QStringLiteral("Left"), [](QTabWidget *t) { QTest::keyClick(t->tabBar(), Qt::Key_Left); }},
        {QStringLiteral("Ctrl+Tab"), [](QTabWidget *t) { QTest::keyClick(t, Qt::Key_Tab, Qt::ControlModifier); }},
        {QStringLiteral("Ctrl+Shift+Tab"),
         [](QTabWidget *t) { QTest::keyClick(t, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }},
        {QStringLiteral("Ctrl+PageDown"),
         [](QTabWidget *t) { QTest::keyClick(t, Qt::Key_PageDown, Qt::ControlModifier); }},
        {QStringLiteral("Ctrl+PageUp"), [](QTabWidget *t) { QTest::keyClick(t, Qt::Key_PageUp, Qt::ControlModifier); }},
    };
    for (int tab = 0; tab < tabs->count(); ++tab)
        steps.push_back({QStringLiteral("screen reader's press on tab %1").arg(tab),
                         [tab](QTabWidget *t) { press(t, tab); }});
    return steps;
}

}  // namespace guitest
