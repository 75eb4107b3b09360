// The main window with clients added through the program's own functions,
// and a check of everything the user sees of the clients: the overview
// list, the tree and the pages.
#ifndef TESSIVAR_TESTS_CLIENTS_FIXTURE_H
#define TESSIVAR_TESTS_CLIENTS_FIXTURE_H

#include <memory>
#include <vector>

#include "commands/Unit9.h"
#include "kalvor/kalvor_api.h"
#include "monitor/Unit5.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "support/gui_test.h"

namespace guitest {

class ClientsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        form = std::make_unique<tessivar::TForm3>();
        for (int i = 0; i < 3; ++i) form->Timer3->tick();
        settle();
    }
    void TearDown() override {
        tessivar::stackCalls() = tessivar::kLibraryCalls;
        form.reset();
        GuiTest::TearDown();
    }

    // The user's way to delete client n: a click on its main node, then on
    // "Delete Client".
    void deleteByUser(int n) {
        const ui::NodeId node = tessivar::state().clientNode[tessivar::kKindSettings][n - 1];
        clickNode(node);
        ASSERT_TRUE(form->AdvGlowButton2->isEnabled());
        QTest::mouseClick(form->AdvGlowButton2, Qt::LeftButton);
    }

    void clickNode(ui::NodeId node) {
        const QRect r = form->TreeView1->nodeRect(node);
        ASSERT_TRUE(r.isValid()) << form->TreeView1->text(node).toStdString();
        QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, r.center());
    }

    // What the user sees with clients `numbers` in use, in the order they
    // were added (client numbers): overview rows, tree branches and pages,
    // each client in the automatic state with its library object created.
    void expectClients(const std::vector<int> &numbers) {
        using namespace tessivar;
        ProgramState &st = state();
        const int count = static_cast<int>(numbers.size());
        EXPECT_EQ(st.clientCount, count);
        int used = 0;
        for (int q = 0; q < MAX_CLIENTS; ++q) used += st.clientSlotUsed[q];
        EXPECT_EQ(used, count);

        // Overview: one row per client in the order added, numbered 1..count.
        TForm1 *overview = st.overviewForm;
        EXPECT_EQ(overview->Label2->caption(), QString::number(count));
        ASSERT_EQ(overview->StringGrid1->rowCount(), count + 1);
        for (int i = 0; i < count; ++i) {
            const int row = i + 1;
            EXPECT_EQ(overview->StringGrid1->cell(0, row), QString::number(row));
            EXPECT_EQ(overview->StringGrid1->cell(1, row), QStringLiteral("KALVOR_CLIENT_%1").arg(numbers[i]));
            EXPECT_EQ(overview->StringGrid1->cell(2, row), "Created");
            // The server Start connects to: the settings' defaults.
            EXPECT_EQ(overview->StringGrid1->cell(TForm1::kColAddress, row), "127.0.0.1");
            EXPECT_EQ(overview->StringGrid1->cell(TForm1::kColPort, row), "2404");
        }

        // Tree: under "Simulator" one branch per client, in the same order.
        ui::TreeView *tree = form->TreeView1;
        EXPECT_EQ(tree->nodeCount(), 1 + 4 * count);
        const QList<ui::NodeId> branches = tree->childrenOf(st.simulatorNode);
        ASSERT_EQ(branches.size(), count);
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(numbers[i]);
            EXPECT_EQ(tree->text(branches[i]), "KALVOR_CLIENT_" + n);
            QStringList children;
            for (ui::NodeId c : tree->childrenOf(branches[i])) children << tree->text(c);
            EXPECT_EQ(children, (QStringList{"Data_Objects_" + n, "Traffic_" + n, "Log_" + n}));
        }

        // Pages: the overview, then five per client; the configuration page
        // has no tab.
        QStringList pages, expectedPages;
        for (int i = 0; i < form->PageControl1->pageCount(); ++i) pages << form->PageControl1->page(i)->name();
        expectedPages << "Simulator";
        for (int n : numbers)
            for (const char *kind : {"KALVOR_CLIENT_", "Configuration_", "Data_Objects_", "Traffic_", "Log_"})
                expectedPages << QString::fromLatin1(kind) + QString::number(n);
        EXPECT_EQ(pages, expectedPages);

        // Each client in the slot of its number, with its library object and
        // windows.
        for (int n : numbers) {
            const int q = n - 1;
            SCOPED_TRACE(n);
            EXPECT_EQ(st.clientSlotUsed[q], 1);
            EXPECT_EQ(st.clients[q].u32ClientNumber, static_cast<u32>(n));
            u32 objectState = 0;
            i16 value = 0;
            EXPECT_EQ(GetKalvorObjectStatus(st.clients[q].psHandle, &objectState, &value), 0);
            EXPECT_EQ(objectState, static_cast<u32>(OBJECT_STATE_CREATED));
            EXPECT_FALSE(form->PageControl1->isPageVisible(st.clientTab[kKindConfiguration][q]));
            EXPECT_EQ(st.clientForm5[q]->Label1->caption(), QString::number(n));
            // The command windows come on first use: checked once made.
            if (st.clientForm9[q]) {
                EXPECT_EQ(st.clientForm9[q]->Label1->caption(), QString::number(n));
            }
        }
    }

    std::unique_ptr<tessivar::TForm3> form;
};

}  // namespace guitest

#endif
