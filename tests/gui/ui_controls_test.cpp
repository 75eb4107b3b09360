// The other adapter controls: page control with hidden tabs the user never
// reaches and the user's pick, the tree with ids that outlive their nodes, memo lines, timers
// ticked by hand, the popup's AutoPopup, the GUI-thread check, the desktop
// service's file filters, errors reaching the event loop.
#include <QScrollBar>
#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <functional>
#include <stdexcept>
#include <thread>

#include "support/gui_test.h"
#include "support/tab_steps.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/convert.h"
#include "ui/desktop.h"
#include "ui/grid.h"
#include "ui/gui_thread.h"
#include "ui/memo.h"
#include "ui/page_control.h"
#include "ui/popup_menu.h"
#include "ui/spin_edit.h"
#include "ui/timer.h"
#include "ui/tree_view.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;

// The fixture adds nothing to GuiTest, whose desktop member records the messages that the error
// tests count.
class ControlsTest : public GuiTest {};

TEST_F(ControlsTest, PageControlReportsOnlyTheUsersPick) {
    ui::PageControl pages;
    ui::TabSheet *a = pages.addPage(QStringLiteral("KALVOR_CLIENT_1"), QStringLiteral("KALVOR_CLIENT_1"));
    ui::TabSheet *b = pages.addPage(QStringLiteral("Configuration_1"), QStringLiteral("Configuration_1"));
    ui::TabSheet *c = pages.addPage(QStringLiteral("Data_Objects_1"), QStringLiteral("Data_Objects_1"));
    a->host(new QLabel(QStringLiteral("settings")));
    QSignalSpy picked(&pages, &ui::PageControl::pageChangedByUser);
    pages.resize(500, 200);
    pages.show();
    settle();

    // Code: activate, hide (a hidden current page moves on), show again.
    pages.setActivePage(c);
    pages.setPageVisible(b, false);
    // Code may make a hidden page active, and none of these code-driven changes counts as the
    // user's pick.
    pages.setActivePage(b);
    pages.setPageVisible(b, true);
    EXPECT_EQ(pages.findPage(QStringLiteral("Configuration_1")), b);
    EXPECT_EQ(b->caption(), "Configuration_1");
    EXPECT_EQ(picked.count(), 0);

    // b was current, so hiding it moves the current page on; a is then activated by code before
    // the shot.
    pages.setPageVisible(b, false);
    EXPECT_FALSE(pages.isPageVisible(b));
    pages.setActivePage(a);
    saveShot(&pages, QStringLiteral("middle_tab_hidden"));

    // The user clicks the third tab.
    QTabBar *bar = pages.tabBar();
    // The bar keeps b's hidden tab at index 1, so index 2 is still c's tab.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    ASSERT_EQ(picked.count(), 1);
    // The signal's first argument carries the picked sheet.
    EXPECT_EQ(picked[0][0].value<ui::TabSheet *>(), c);
    EXPECT_EQ(pages.activePage(), c);
    // A click on the tab already shown changes nothing and reports nothing.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(picked.count(), 1);

    // Removing a page frees it with what it hosts.
    QPointer<QWidget> hosted = a->findChild<QLabel *>();
    pages.removePage(a);
    EXPECT_TRUE(hosted.isNull());
    // Three pages were added and one removed.
    EXPECT_EQ(pages.pageCount(), 2);
}

// A hidden page is reached by no way of the user's: the wheel and the keys
// step over it to the next shown page, a screen reader's press on its tab
// changes nothing. Code still shows it.
TEST_F(ControlsTest, HiddenPagesAreNotReachedByTheUser) {
    ui::PageControl pages;
    std::vector<ui::TabSheet *> sheets;
    for (int i = 0; i < 5; ++i) {
        sheets.push_back(pages.addPage(QStringLiteral("Page%1").arg(i), QStringLiteral("Page %1").arg(i)));
        sheets.back()->host(new QLabel(QStringLiteral("page %1").arg(i)));
    }
    // Pages 1 and 3 are hidden, so the shown pages are 0, 2 and 4, with each hidden page between
    // two shown ones.
    pages.setPageVisible(sheets[1], false);
    pages.setPageVisible(sheets[3], false);
    pages.resize(500, 200);
    pages.show();
    settle();
    // The spy starts after setup, so only the steps taken below reach it.
    QSignalSpy picked(&pages, &ui::PageControl::pageChangedByUser);

    for (int from : {0, 2, 4}) {
        // The steps are built while all five tabs exist, so they include screen-reader presses on
        // the hidden tabs 1 and 3.
        for (const guitest::TabStep &step : guitest::TabSteps(&pages)) {
            SCOPED_TRACE(QStringLiteral("from page %1, %2").arg(from).arg(step.name).toStdString());
            // Each step starts from a shown page set by code, and the spy is cleared so that the
            // checks see only that step's picks.
            pages.setActivePage(sheets[static_cast<size_t>(from)]);
            picked.clear();
            step.take(&pages);
            settle();
            // Whatever the step does, the active page must be a shown one, its widget must really
            // be visible, and every reported pick must name a shown page.
            EXPECT_TRUE(pages.isPageVisible(pages.activePage())) << pages.activePage()->name().toStdString();
            EXPECT_TRUE(pages.activePage()->isVisible());
            for (const QList<QVariant> &pick : picked) EXPECT_TRUE(pages.isPageVisible(pick[0].value<ui::TabSheet *>()));
        }
    }

    // The wheel steps over a hidden page and is the user's pick.
    const guitest::TabStep wheelDown = guitest::TabSteps(&pages)[0];
    // Entry 0 of TabSteps is the wheel notch down.
    pages.setActivePage(sheets[0]);
    picked.clear();
    wheelDown.take(&pages);
    // From page 0, one notch down passes hidden page 1 and stops on page 2.
    EXPECT_EQ(pages.activePage(), sheets[2]);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked[0][0].value<ui::TabSheet *>(), sheets[2]);
    saveShot(&pages, QStringLiteral("wheel_over_hidden_tab"));

    // Code shows a hidden page; shown again, its tab takes the user there.
    pages.setActivePage(sheets[3]);
    // Code can make hidden page 3 active, and it stays enabled.
    EXPECT_EQ(pages.activePage(), sheets[3]);
    EXPECT_TRUE(sheets[3]->isEnabled());
    pages.setPageVisible(sheets[1], true);
    pages.setActivePage(sheets[0]);
    wheelDown.take(&pages);
    // Once page 1 is shown again, the same notch from page 0 stops on it instead of skipping to 2.
    EXPECT_EQ(pages.activePage(), sheets[1]);
}

TEST_F(ControlsTest, TreeNodesAreIdsThatStayHarmlessAfterDeletion) {
    ui::TreeView tree;
    const ui::NodeId root = tree.addRoot(QStringLiteral("Simulator"));
    const ui::NodeId client = tree.addChild(root, QStringLiteral("KALVOR_CLIENT_1"));
    const ui::NodeId log = tree.addChild(client, QStringLiteral("Log_1"));
    // insertFirstChild puts Configuration_1 ahead of Log_1, which was added first.
    const ui::NodeId config = tree.insertFirstChild(client, QStringLiteral("Configuration_1"));
    const ui::NodeId other = tree.addChild(root, QStringLiteral("log_1"));
    EXPECT_EQ(tree.childrenOf(client), (QList<ui::NodeId>{config, log}));
    EXPECT_EQ(tree.parentOf(log), client);

    // Tree order, ignoring case: the client's node comes before the second.
    EXPECT_EQ(tree.findFirst(QStringLiteral("LOG_1")), log);
    // 0 is the id returned when nothing matches; addChild under a deleted node returns it too.
    EXPECT_EQ(tree.findFirst(QStringLiteral("nothing")), 0u);

    tree.select(config);
    EXPECT_EQ(tree.selected(), config);
    tree.expandAllNodes();
    tree.resize(220, 160);
    saveShot(&tree, QStringLiteral("client_branch"));

    // Deleting the client removes its whole branch, so log and config go with it.
    tree.deleteNode(client);
    // Each call made with a deleted id must leave the tree as it is: empty text, no children, no
    // effect from select or deleteNode, and 0 from addChild.
    for (ui::NodeId gone : {client, log, config}) {
        EXPECT_FALSE(tree.exists(gone));
        EXPECT_EQ(tree.text(gone), "");
        EXPECT_TRUE(tree.childrenOf(gone).isEmpty());
        tree.select(gone);            // harmless
        tree.deleteNode(gone);        // harmless
        EXPECT_EQ(tree.addChild(gone, QStringLiteral("x")), 0u);
    }
    // With the client's Log_1 gone, the same case-insensitive search now reaches the root's log_1.
    EXPECT_EQ(tree.findFirst(QStringLiteral("log_1")), other);
    // Only the root and other remain.
    EXPECT_EQ(tree.nodeCount(), 2);
}

TEST_F(ControlsTest, LongNodeNamesAreShownWholeAndTheTreeScrollsSideways) {
    ui::TreeView tree;
    const ui::NodeId root = tree.addRoot(QStringLiteral("Simulator"));
    const ui::NodeId data = tree.addChild(root, QStringLiteral("Data_Objects_1"));
    const ui::NodeId station = tree.addChild(data, QStringLiteral("Station1_1"));
    const QStringList names{QStringLiteral("Single_Point_Information_St1_1"),
                            QStringLiteral("Packed_Output_Circuit_Information_of_Protection_Equipment_St1_1")};
    QList<ui::NodeId> groups;
    for (const QString &name : names) groups << tree.addChild(station, name);
    tree.expandAllNodes();
    // At 185 pixels wide the longer name, indented three levels, cannot fit, so the test expects a
    // horizontal scroll bar instead of elided text.
    tree.resize(185, 200);
    tree.show();
    settle();
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QRect r = tree.nodeRect(groups[i]);
        ASSERT_TRUE(r.isValid());
        EXPECT_TRUE(tree.viewport()->rect().contains(r));
        // The column holds the whole text (indented three levels): nothing
        // is elided.
        EXPECT_GE(tree.columnWidth(0), 3 * tree.indentation() + tree.fontMetrics().horizontalAdvance(names[i]));
    }
    EXPECT_TRUE(tree.horizontalScrollBar()->isVisible());
    saveShot(&tree, QStringLiteral("long_names"));
}

TEST_F(ControlsTest, MemoLinesSplitAtLineBreaks) {
    ui::Memo memo;
    EXPECT_EQ(memo.lineCount(), 0);
    memo.addLine(QStringLiteral("Directory Response from Server"));
    // A leading CR LF counts as one break, so this call adds an empty line and then the text.
    memo.addLine(QStringLiteral("\r\nServer ip 127.0.0.1"));
    // A lone CR also splits, giving a and b.
    memo.addLine(QStringLiteral("a\rb"));
    // A null string still adds one empty line, which makes six in all.
    memo.addLine(QString());
    EXPECT_EQ(memo.lines(), (QStringList{"Directory Response from Server", "", "Server ip 127.0.0.1", "a", "b", ""}));
    EXPECT_EQ(memo.lineCount(), 6);
    memo.addLines({QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(memo.lineCount(), 8);
    memo.resize(320, 160);
    saveShot(&memo, QStringLiteral("lines"));
    memo.scrollLineDown();
    memo.clearLines();
    EXPECT_EQ(memo.lineCount(), 0);
    EXPECT_TRUE(memo.lines().isEmpty());
    // The memo is read-only for the user even though addLine and clearLines change its text.
    EXPECT_TRUE(memo.isReadOnly());
}

TEST_F(ControlsTest, TimersTickOnlyByHandInTests) {
    ui::Timer timer(nullptr, 10, true);
    int ticks = 0;
    QObject::connect(&timer, &ui::Timer::timeout, [&] { ++ticks; });
    QTest::qWait(50);
    EXPECT_EQ(ticks, 0);  // never on its own in manual mode
    // Each tick emits timeout once, although the event loop ran for 50 ms before without firing
    // it.
    timer.tick();
    timer.tick();
    EXPECT_EQ(ticks, 2);
    // A disabled timer ignores tick.
    timer.setEnabled(false);
    timer.tick();
    EXPECT_EQ(ticks, 2);
}

TEST_F(ControlsTest, PopupOpensOnlyWhileAutoPopupIsOn) {
    ui::Grid grid;
    grid.setColCount(2);
    grid.setRowCount(2);
    ui::PopupMenu menu(&grid);
    menu.attachTo(&grid);
    menu.addItem("pointcommand1", QStringLiteral("Point Command"));
    QSignalSpy popping(&menu, &ui::PopupMenu::poppingUp);
    grid.show();
    settle();
    auto rightClick = [&] {
        // The event has the Mouse reason at (5,5) in the viewport and the matching global point,
        // as a right click on the grid would give.
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), grid.viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(grid.viewport(), &e);
        settle();
    };
    rightClick();
    // AutoPopup is off at first, so the right click neither emits poppingUp nor shows the menu.
    EXPECT_EQ(popping.count(), 0);
    EXPECT_FALSE(menu.isVisible());
    menu.setAutoPopup(true);
    rightClick();
    EXPECT_EQ(popping.count(), 1);
    EXPECT_TRUE(menu.isVisible());
    saveShot(&menu, QStringLiteral("open"));
    menu.hide();
    // addItem's first argument becomes the action's object name, which findChild finds it by.
    EXPECT_EQ(menu.findChild<QAction *>(QStringLiteral("pointcommand1"))->text(), "Point Command");
}

// The recorder stops the call before it reaches the widget.
struct Violation {
    // where holds the text that setThreadViolationHandler passed to the handler; the test looks in
    // it for the name of the offending method.
    std::string where;
};
void throwViolation(const char *where) { throw Violation{where}; }

TEST_F(ControlsTest, TouchingAWidgetOffTheGuiThreadIsReported) {
    ui::Grid grid;
    grid.setColCount(2);
    grid.setRowCount(2);
    ui::Memo memo;
    ui::GlowButton button;
    ui::Label label;
    ui::TreeView tree;
    ui::PageControl pages;
    ui::SpinEdit spin;
    ui::Timer timer(nullptr, 1000, true);
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"grid cell", [&] { grid.setCell(1, 1, QStringLiteral("x")); }},
        {"grid rows", [&] { grid.setRowCount(5); }},
        {"memo line", [&] { memo.addLine(QStringLiteral("x")); }},
        {"button caption", [&] { button.setCaption(QStringLiteral("x")); }},
        {"button colour", [&] { button.setFontColor(Qt::green); }},
        {"label caption", [&] { label.setCaption(QStringLiteral("x")); }},
        {"tree node", [&] { tree.addRoot(QStringLiteral("x")); }},
        {"page", [&] { pages.addPage(QStringLiteral("x"), QStringLiteral("x")); }},
        {"spin value", [&] { spin.setValue(3); }},
        {"timer", [&] { timer.tick(); }},
    };
    // The previous handler is kept and put back once the worker has finished.
    const auto previous = ui::setThreadViolationHandler(&throwViolation);
    // These calls also change the widgets, so before the worker starts the grid has five rows and
    // cell (1,1) holds x.
    for (const auto &call : calls) call.second();  // on the GUI thread: no report
    std::vector<std::string> reported;
    // In the worker, every call is expected to throw, and each one is caught separately so that
    // all ten are tried.
    std::thread worker([&] {
        for (const auto &call : calls) {
            try {
                call.second();
            } catch (const Violation &v) {
                // Only the worker writes reported, and it is read only after join.
                reported.push_back(v.where);
            }
        }
        // The right way from another thread: a queued call, no report.
        QMetaObject::invokeMethod(&grid, [&] { grid.setCell(1, 1, QStringLiteral("queued")); }, Qt::QueuedConnection);
    });
    worker.join();
    ui::setThreadViolationHandler(previous);
    // One report per call: ten of ten.
    ASSERT_EQ(reported.size(), calls.size());
    // The first report comes from the grid cell call and must name Grid::setCell.
    EXPECT_NE(reported[0].find("Grid::setCell"), std::string::npos) << reported[0];
    // The queued lambda runs only when the GUI thread's event loop turns, so the check waits for
    // it instead of testing at once.
    TRY_EXPECT(grid.cell(1, 1) == "queued");
}

TEST_F(ControlsTest, FileFiltersInTheProgramsFormBecomeQtFilters) {
    struct Case {
        const char *program;
        const char *qt;
    };
    // Each program filter is a description and a pattern list split by bars, with a bar after the
    // last pattern. A description that already shows its patterns is kept; Text gets its patterns
    // appended with semicolons turned into spaces; filters are joined by ";;". Empty text, or text
    // with no bar, gives an empty filter.
    const Case cases[] = {
        {"IEC 104 client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|",
         "IEC 104 client sim  Files (*.kalvorclientsim)"},
        {"traffic Files (*.txt)|*.txt|", "traffic Files (*.txt)"},
        {"Text|*.txt;*.log|All (*.*)|*.*|", "Text (*.txt *.log);;All (*.*)"},
        {"", ""},
        {"no pattern", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui::qtFileFilter(QString::fromLatin1(c.program)), QString::fromLatin1(c.qt)) << c.program;
}

// conversion throws a std::runtime_error with a message; odd throws an int, which carries no
// message.
struct Thrower : QObject {
    void conversion() { throw std::runtime_error("'abc' is not a valid integer value"); }
    void odd() { throw 42; }
};

TEST_F(ControlsTest, ErrorsThrownByHandlersAreShownAndTheProgramGoesOn) {
    Thrower thrower;
    ui::GlowButton button(QStringLiteral("convert"));
    // ui::handler wraps the member so that what it throws is shown through the desktop while the
    // click handling goes on.
    QObject::connect(&button, &QPushButton::clicked, &thrower, ui::handler(&thrower, &Thrower::conversion));
    ui::GlowButton other(QStringLiteral("odd"));
    QObject::connect(&other, &QPushButton::clicked, &thrower, ui::handler(&thrower, &Thrower::odd));
    button.show();
    other.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&other, Qt::LeftButton);
    // Each click shows one error.
    ASSERT_EQ(desktop.count(QStringLiteral("error")), 2);
    EXPECT_EQ(desktop.shown[0].text, "'abc' is not a valid integer value");
    // The int is reported too, with empty text.
    EXPECT_EQ(desktop.shown[1].text, "");
    // The buttons go on working.
    QTest::mouseClick(&button, Qt::LeftButton);
    // A third click still reaches its handler and reports again.
    EXPECT_EQ(desktop.count(QStringLiteral("error")), 3);
}

TEST_F(ControlsTest, ConversionOfTextToWholeNumbers) {
    struct Case {
        const char *text;
        bool valid;
        int value;
    };
    // Leading spaces and a plus sign are accepted; a trailing space, a decimal point, a 0x prefix,
    // letters and empty text are not. 2147483647 is the largest int and converts, while
    // 2147483648, one above it, must fail.
    const Case cases[] = {
        {"12", true, 12},          {"  7", true, 7},           {"-32768", true, -32768},
        {"+5", true, 5},           {"2147483647", true, 2147483647}, {"2147483648", false, 0},
        {"", false, 0},            {"12 ", false, 0},          {"1.5", false, 0},
        {"abc", false, 0},         {"0x10", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.valid) {
            EXPECT_EQ(ui::StrToInt(QString::fromLatin1(c.text)), c.value);
        } else {
            try {
                ui::StrToInt(QString::fromLatin1(c.text));
                ADD_FAILURE() << "no error";
            } catch (const ui::ConvertError &e) {
                // Every failure quotes the text and follows it with the same fixed phrase.
                EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
    // In a guarded handler the error is shown and the handler ends there.
    bool after = false;
    // guard runs the lambda and catches the ConvertError, so the assignment after the failing call
    // never runs.
    ui::guard([&] {
        ui::StrToInt(QStringLiteral("x1"));
        after = true;
    });
    EXPECT_FALSE(after);
    // The guard shows exactly one error for the failed conversion.
    ASSERT_EQ(desktop.count(QStringLiteral("error")), 1);
    EXPECT_EQ(desktop.shown[0].text, "'x1' is not a valid integer value");
}

TEST_F(ControlsTest, ComboKeepsTypedTextAndItsItems) {
    ui::ComboBox combo;
    combo.setItems({QStringLiteral("OPERATE"), QStringLiteral("DEACTIVATE - OPERATE")});
    combo.setText(QStringLiteral("OPERATE"));
    EXPECT_EQ(combo.text(), "OPERATE");
    // setText keeps text that matches no item, as an editable combo allows.
    combo.setText(QStringLiteral("SELECT"));  // a text of no item, as a user may type
    EXPECT_EQ(combo.text(), "SELECT");
    // Replacing the items leaves the typed text as it was.
    combo.setItems({QStringLiteral("A")});
    EXPECT_EQ(combo.text(), "SELECT");
    EXPECT_EQ(combo.items(), QStringList{"A"});
    combo.clearItems();
    EXPECT_TRUE(combo.items().isEmpty());
    EXPECT_TRUE(combo.isEditable());
    saveShot(&combo, QStringLiteral("typed_text"));
}

}  // namespace
