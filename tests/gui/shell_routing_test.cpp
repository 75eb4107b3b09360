// The main window keeps tree and pages in step: a click on a node shows its
// page (or filters the data objects), a pick of a tab selects its node, and
// the two client buttons follow.
#include <QTabBar>
#include <QToolButton>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit2.h"
#include "config/Unit4.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "shell/Unit3.h"
#include "shell/program_state.h"
#include "support/gui_test.h"
#include "support/tab_steps.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

// Fixture with three clients: slots 0 and 2 are in the automatic state and slot 1 is not, so
// client 2 alone keeps its configuration node and tab.
class RoutingTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        form = std::make_unique<TForm3>();
        for (int i = 0; i < 3; ++i) form->Timer3->tick();
        addClient(0, true);
        addClient(1, false);
        addClient(2, true);
        // Expanding every node before settling lays out the client branches, because clickNode
        // asserts a valid node rectangle.
        form->TreeView1->expandAllNodes();
        settle();
    }
    void TearDown() override {
        // The window is destroyed before the base fixture's TearDown runs.
        form.reset();
        GuiTest::TearDown();
    }

    // Client q's branch, pages and windows as the client's creation leaves
    // them, in the automatic state (settings row 45 "TRUE") or not.
    void addClient(int q, bool automatic) {
        ProgramState &st = state();
        // Each kind gets a tree node, with kind 0 under the simulator node and the rest under the
        // client's kind-0 node, and a page of the same name that hosts that kind's window.
        for (int kind = 0; kind < kNodeKinds; ++kind) {
            const QString name = ClientNodeName(kind, q);
            st.clientNode[kind][q] = form->TreeView1->addChild(kind == 0 ? st.simulatorNode : st.clientNode[0][q], name);
            ui::TabSheet *page = form->PageControl1->addPage(name, name);
            st.clientTab[kind][q] = page;
            ClientForm *window = nullptr;
            switch (kind) {
            case 0: window = st.clientForm2[q] = new TForm2(page); break;
            case 1: window = st.clientForm4[q] = new TForm4(page); break;
            case 2: window = st.clientForm5[q] = new TForm5(page); break;
            case 3: window = st.clientForm6[q] = new TForm6(page); break;
            // Every kind past 3 gets a TForm7 window.
            default: window = st.clientForm7[q] = new TForm7(page); break;
            }
            page->host(window);
            // Slot q is shown as client q + 1, so slot 2's pages carry names such as "Log_3" and
            // "Data_Objects_3".
            window->setClientNumber(q + 1);
        }
        // Both extra windows are parented to the client's TForm5 data window rather than to a
        // page.
        st.clientForm8[q] = new TForm8(st.clientForm5[q]);
        st.clientForm9[q] = new TForm9(st.clientForm5[q]);
        // The automatic flag is kept as text in column 1, row 45 of the client's TForm2 grid.
        st.clientForm2[q]->AdvStringGrid1->setCell(1, 45, automatic ? "TRUE" : "FALSE");
        TForm5 *data = st.clientForm5[q];
        // The data grid gets 13 columns and 5 rows; the tests hide rows 1 to 3 and then expect
        // none to stay hidden.
        data->AdvStringGrid1->setColCount(13);
        data->AdvStringGrid1->setRowCount(5);
        // In the automatic state the configuration page stays in PageControl1 but is hidden. Its
        // node is deleted, so clientNode keeps an id that must not be clicked.
        if (automatic) {
            form->PageControl1->setPageVisible(st.clientTab[kKindConfiguration][q], false);
            form->TreeView1->deleteNode(st.clientNode[kKindConfiguration][q]);  // its id goes stale
        }
        // The slot flag, client number and count are set last, after every node, page and window
        // exists.
        st.clientSlotUsed[q] = 1;
        st.clients[q].u32ClientNumber = static_cast<u32>(q + 1);
        ++st.clientCount;
    }

    void clickNode(ui::NodeId node) {
        const QRect r = form->TreeView1->nodeRect(node);
        ASSERT_TRUE(r.isValid());
        // Clicks the centre of the node's row in the viewport. A failed assert returns only from
        // this helper, and the test's own checks then report the page that did not change.
        QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Scrolls the tab row with its arrow buttons until the tab shows, as a
    // user would, then clicks it.
    void pickTab(ui::TabSheet *page) {
        QTabBar *bar = form->PageControl1->tabBar();
        const int index = form->PageControl1->indexOf(page);
        // The arrow buttons are found as QToolButton children of the tab bar.
        const QList<QToolButton *> arrows = bar->findChildren<QToolButton *>();
        auto shown = [&] {
            const QRect r = bar->tabRect(index);
            // A tab counts as shown only when its rectangle is valid, lies wholly inside the bar
            // and is not under a visible arrow button.
            if (!r.isValid() || r.left() < 0 || r.right() >= bar->width()) return false;
            for (QToolButton *b : arrows)
                if (b->isVisible() && r.intersects(b->geometry())) return false;
            return true;
        };
        // The loop makes at most 40 scroll rounds. Its direction comes from the tab centre: with a
        // bar 600 wide, a centre at x = 900 clicks the right arrow and one at -50 the left.
        for (int i = 0; i < 40 && !shown(); ++i) {
            const Qt::ArrowType way = bar->tabRect(index).center().x() > bar->width() / 2 ? Qt::RightArrow : Qt::LeftArrow;
            for (QToolButton *b : arrows)
                if (b->arrowType() == way && b->isVisible() && b->isEnabled()) QTest::mouseClick(b, Qt::LeftButton);
        }
        // A hidden page has an invalid rectangle, so this fails for it rather than clicking
        // nowhere.
        ASSERT_TRUE(shown());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    QString activePage() const { return form->PageControl1->activePage()->name(); }
    QString selectedNode() const { return form->TreeView1->text(form->TreeView1->selected()); }

    std::unique_ptr<TForm3> form;
};

// Add is enabled only on the Simulator node, and remove only on a client's own root node.
TEST_F(RoutingTest, ClickOnANodeShowsItsPageAndSetsTheButtons) {
    ProgramState &st = state();
    struct Case {
        const char *node;
        const char *page;
        bool add, remove;
    };
    // Configuration_2 is used because slot 1 is the only client whose configuration node exists.
    const Case cases[] = {
        {"KALVOR_CLIENT_2", "KALVOR_CLIENT_2", false, true},
        {"Log_3", "Log_3", false, false},
        {"Simulator", "Simulator", true, false},  // also while clients exist
        {"Traffic_1", "Traffic_1", false, false},
        {"Configuration_2", "Configuration_2", false, false},
        {"Data_Objects_1", "Data_Objects_1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        clickNode(form->TreeView1->findFirst(QString::fromLatin1(c.node)));
        EXPECT_EQ(activePage(), c.page);
        EXPECT_EQ(form->AdvGlowButton1->isEnabled(), c.add);
        EXPECT_EQ(form->AdvGlowButton2->isEnabled(), c.remove);
    }
    // None of these clicks may raise a message box.
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(form.get(), QStringLiteral("data_objects_1"));

    // The data-object node shows every row again.
    ui::Grid *grid = st.clientForm5[2]->AdvStringGrid1;
    grid->hideRow(2);
    grid->hideRow(3);
    clickNode(st.clientNode[kKindDataObjects][2]);
    EXPECT_EQ(grid->hiddenRowCount(), 0);
    EXPECT_EQ(activePage(), "Data_Objects_3");
}

// The station node goes under slot 1's data-object node and the group node under that station.
TEST_F(RoutingTest, StationAndGroupNodesShowAllRowsThenTheDataObjectPage) {
    ProgramState &st = state();
    st.stationNodeName[1][1] = QStringLiteral("Station2_2");
    st.stationNode[1][1] = form->TreeView1->addChild(st.clientNode[kKindDataObjects][1], st.stationNodeName[1][1]);
    st.groupNodeName[0][1][1] = QStringLiteral("Single_Point_Information_St2_2");
    st.groupNode[0][1][1] = form->TreeView1->addChild(st.stationNode[1][1], st.groupNodeName[0][1][1]);
    form->TreeView1->expandAllNodes();
    settle();
    ui::Grid *grid = st.clientForm5[1]->AdvStringGrid1;
    // Every row is a single point of station 2, so neither filter hides one.
    st.clientForm2[1]->AdvStringGrid1->setCell(1, 6, QStringLiteral("7"));
    for (int r = 1; r < grid->allRowCount(); ++r) {
        grid->setCell(3, r, QStringLiteral("7"));
        grid->setCell(4, r, QStringLiteral("M_SP_NA_1"));
    }
    for (ui::NodeId node : {st.stationNode[1][1], st.groupNode[0][1][1]}) {
        SCOPED_TRACE(form->TreeView1->text(node).toStdString());
        // Each pass starts on the Log page with row 1 hidden, so a passing check proves that the
        // click itself changed the page and the rows.
        form->PageControl1->setActivePage(st.clientTab[kKindLog][1]);
        grid->hideRow(1);
        clickNode(node);
        EXPECT_EQ(grid->hiddenRowCount(), 0);
        EXPECT_EQ(activePage(), "Data_Objects_2");
        EXPECT_FALSE(form->AdvGlowButton1->isEnabled());
        EXPECT_FALSE(form->AdvGlowButton2->isEnabled());
    }
}

TEST_F(RoutingTest, NodesThatMatchNothingOrNoSelection) {
    // A node named "Other" matches no page. The page must stay on Traffic_1, and both buttons,
    // even a pre-enabled add, must turn off.
    const ui::NodeId stray = form->TreeView1->addChild(state().simulatorNode, QStringLiteral("Other"));
    settle();
    form->PageControl1->setActivePage(state().clientTab[kKindTraffic][0]);
    form->AdvGlowButton1->setEnabled(true);
    clickNode(stray);
    EXPECT_EQ(activePage(), "Traffic_1");
    EXPECT_FALSE(form->AdvGlowButton1->isEnabled());
    EXPECT_FALSE(form->AdvGlowButton2->isEnabled());

    form->TreeView1->clearSelection();
    // The handler is called directly because a mouse click cannot leave the selection empty. It
    // must raise exactly one message box.
    form->TreeView1Click();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, "Nothing selected ! ");
    EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
}

TEST_F(RoutingTest, PickingATabSelectsItsNodeAndSetsTheButtons) {
    ProgramState &st = state();
    struct Case {
        // A slot of -1 picks simulatorTab and ignores kind.
        int kind, slot;  // slot -1: the overview page
        const char *node;
        bool add, remove;
    };
    const Case cases[] = {
        {kKindLog, 2, "Log_3", false, false},
        {kKindSettings, 0, "KALVOR_CLIENT_1", false, true},
        {0, -1, "Simulator", true, false},
        {kKindConfiguration, 1, "Configuration_2", false, false},  // row 45 "FALSE"
        {kKindDataObjects, 1, "Data_Objects_2", false, false},
        {kKindTraffic, 0, "Traffic_1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        ui::TabSheet *page = c.slot < 0 ? st.simulatorTab.data() : st.clientTab[c.kind][c.slot].data();
        // Every case starts on Traffic_3, which no case picks, so each pickTab really changes the
        // page.
        form->PageControl1->setActivePage(st.clientTab[kKindTraffic][2]);
        pickTab(page);
        EXPECT_EQ(activePage(), page->name());
        EXPECT_EQ(selectedNode(), c.node);
        EXPECT_EQ(form->AdvGlowButton1->isEnabled(), c.add);
        EXPECT_EQ(form->AdvGlowButton2->isEnabled(), c.remove);
        // Picking a tab also moves keyboard focus to the tree.
        EXPECT_TRUE(form->TreeView1->hasFocus());
    }
    // In the automatic state the configuration page has no tab to pick.
    EXPECT_FALSE(form->PageControl1->isPageVisible(st.clientTab[kKindConfiguration][0]));
    // A hidden page's tab rectangle is empty, which is why pickTab could never reach it.
    EXPECT_TRUE(form->PageControl1->tabBar()->tabRect(form->PageControl1->indexOf(st.clientTab[kKindConfiguration][0])).isEmpty());
    saveShot(form.get(), QStringLiteral("traffic_1"));
}

// Every way of the user's from tab to tab (the wheel, the keys on the tab row
// and anywhere on the pages, a screen reader's press) selects the node of the
// page it lands on, as a click on the tab does.
TEST_F(RoutingTest, EveryWayOfPickingATabSelectsItsNode) {
    ProgramState &st = state();
    // The window is shown at a fixed size, so steps that send real input reach visible widgets.
    form->resize(1400, 600);
    form->show();
    settle();
    // The steps start from two tabs, Log_2 and slot 2's settings tab. Node and page names match,
    // so every check compares names.
    for (ui::TabSheet *from : {st.clientTab[kKindLog][1].data(), st.clientTab[kKindSettings][2].data()}) {
        for (const guitest::TabStep &step : guitest::TabSteps(form->PageControl1)) {
            SCOPED_TRACE((from->name() + QStringLiteral(", ") + step.name).toStdString());
            pickTab(from);
            ASSERT_EQ(selectedNode(), from->name());
            step.take(form->PageControl1);
            settle();
            EXPECT_EQ(selectedNode(), activePage());
        }
    }
    saveShot(form.get(), QStringLiteral("after_the_steps"));
}

// Switching the page from code must leave the tree alone, so Log_1 stays selected while Traffic_2
// is shown.
TEST_F(RoutingTest, PagesChangedByCodeMoveNoNode) {
    ProgramState &st = state();
    form->TreeView1->select(st.clientNode[kKindLog][0]);
    form->PageControl1->setActivePage(st.clientTab[kKindTraffic][1]);
    EXPECT_EQ(selectedNode(), "Log_1");
}

}  // namespace
