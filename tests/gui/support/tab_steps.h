// The ways a user moves from tab to tab of a page control without clicking
// a tab: the mouse wheel over the tab row, the keys, and a screen reader's
// press on a tab. Each is delivered as the real event or action.
#ifndef TESSIVAR_TESTS_TAB_STEPS_H
#define TESSIVAR_TESTS_TAB_STEPS_H

#include <QTabWidget>
#include <functional>
#include <vector>

namespace guitest {

struct TabStep {
    QString name;
    std::function<void(QTabWidget *)> take;
};

// Wheel notches down and up, Left and Right on the tab row, Ctrl+Tab,
// Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp, and a screen reader's
// press on each tab, as many as the control has now.
std::vector<TabStep> TabSteps(const QTabWidget *tabs);

}  // namespace guitest

#endif
