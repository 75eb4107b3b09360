// The tree's selection moved by the keyboard shows the page of the node it
// lands on, as a click on that node does, and Start Communication on the page
// shown starts the client highlighted: never a page left behind by the keys.
#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <functional>
#include <vector>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "support/clients_fixture.h"
#include "support/iec104_peer.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;
using namespace std::chrono_literals;

constexpr int kClients = 4;

// Four clients in the automatic state, each naming an outstation of its own.
class TreeKeysTest : public guitest::ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        // Type-ahead reads a quick burst of keys as one name; the machine
        // may be slow between two of them.
        interval_ = QApplication::keyboardInputInterval();
        QApplication::setKeyboardInputInterval(60000);
        for (int q = 0; q < kClients; ++q) {
            AddClientNode();
            peers[q] = std::make_unique<ktest::Iec104Peer>();
            ASSERT_TRUE(peers[q]->Listen());
            state().clientForm2[q]->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
            state().clientForm2[q]->SetValue(kRowPort, QString::number(peers[q]->Port()));
        }
        form->resize(1200, 700);
        form->show();
        settle();
    }
    void TearDown() override {
        QApplication::setKeyboardInputInterval(interval_);
        form.reset();
        for (auto &p : peers) p.reset();
        ClientsTest::TearDown();
    }

    ui::TreeView *tree() const { return form->TreeView1; }
    QString selectedNode() const { return tree()->text(tree()->selected()); }
    QString activePage() const { return form->PageControl1->activePage()->name(); }

    static u32 objectState(int q) {
        u32 s = 0;
        i16 value = 0;
        GetKalvorObjectStatus(state().clients[q].psHandle, &s, &value);
        return s;
    }

    std::unique_ptr<ktest::Iec104Peer> peers[kClients];
    int interval_ = 0;
};

TEST_F(TreeKeysTest, KeysMoveThePageWithTheNodeAndStartActsOnTheClientShown) {
    ui::TreeView *t = tree();
    auto keys = [t](std::vector<Qt::Key> list, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [t, list, modifiers] {
            for (Qt::Key k : list) QTest::keyClick(t, k, modifiers);
        };
    };
    struct Case {
        const char *what;
        std::function<void()> move;
        const char *node;  // highlighted afterwards, and its page shown
        int started;       // client a Start on the page shown connects (0: the page has no Start)
    };
    const Case cases[] = {
        {"Down four times: the next client's data objects", keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}),
         "Data_Objects_4", 4},
        {"Down three times: the next client's settings", keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}),
         "KALVOR_CLIENT_4", 0},
        {"Up four times", keys({Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}), "Data_Objects_2", 2},
        {"Up once: the client's own settings", keys({Qt::Key_Up}), "KALVOR_CLIENT_3", 0},
        {"Home", keys({Qt::Key_Home}), "Simulator", 0},
        {"End", keys({Qt::Key_End}), "Log_4", 0},
        {"PageUp", keys({Qt::Key_PageUp}), "Simulator", 0},
        {"PageDown", keys({Qt::Key_PageDown}), "Log_4", 0},
        {"type-ahead",
         [t] {
             // Each character as the keyboard sends it (Qt's key codes of
             // printable characters are their capitals' codes).
             for (QChar ch : QStringLiteral("Data_Objects_1")) {
                 QKeyEvent press(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
                 QApplication::sendEvent(t, &press);
                 QKeyEvent release(QEvent::KeyRelease, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
                 QApplication::sendEvent(t, &release);
             }
         },
         "Data_Objects_1", 1},
        // The highlight cannot be taken away: the page would have no node.
        {"Ctrl+Space on the node", keys({Qt::Key_Space}, Qt::ControlModifier), "Data_Objects_3", 3},
        {"Ctrl+click on the node",
         [this] {
             const QRect r = tree()->nodeRect(state().clientNode[kKindDataObjects][2]);
             QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center());
         },
         "Data_Objects_3", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clickNode(state().clientNode[kKindDataObjects][2]);
        ASSERT_EQ(activePage(), "Data_Objects_3");
        t->setFocus();
        c.move();
        settle();
        EXPECT_EQ(selectedNode(), c.node);
        EXPECT_EQ(activePage(), c.node);
        // The client buttons are those of the node, as after a click on it.
        const bool root = QLatin1String(c.node) == QLatin1String("Simulator");
        const bool main = QString::fromLatin1(c.node).startsWith(QLatin1String("KALVOR_CLIENT_"));
        EXPECT_EQ(form->AdvGlowButton1->isEnabled(), root);
        EXPECT_EQ(form->AdvGlowButton2->isEnabled(), main);
        if (c.started == 0) continue;

        // Start on the page shown connects the highlighted client's
        // outstation; the other clients stay as they were.
        const int q = c.started - 1;
        TForm5 *shown = nullptr;
        for (int s = 0; s < kClients; ++s)
            if (form->PageControl1->activePage() == state().clientTab[kKindDataObjects][s]) shown = state().clientForm5[s];
        ASSERT_NE(shown, nullptr);
        QTest::mouseClick(shown->AdvGlowButton2, Qt::LeftButton);
        EXPECT_TRUE(peers[q]->Accept(5s));
        for (int s = 0; s < kClients; ++s)
            EXPECT_EQ(objectState(s) == OBJECT_STATE_RUNNING, s == q) << "client " << s + 1;
        EXPECT_TRUE(desktop.shown.empty());
        saveShot(form.get(), QStringLiteral("started_%1").arg(c.started));
        QTest::mouseClick(shown->AdvGlowButton3, Qt::LeftButton);
        EXPECT_EQ(objectState(q), static_cast<u32>(OBJECT_STATE_STOPPED));
        EXPECT_TRUE(peers[q]->WaitClosed(5s));
        peers[q] = std::make_unique<ktest::Iec104Peer>();
        ASSERT_TRUE(peers[q]->Listen());
        state().clientForm2[q]->SetValue(kRowPort, QString::number(peers[q]->Port()));
    }
}

// A branch folded over the highlighted node hands the highlight, and the
// page, to the node folded.
TEST_F(TreeKeysTest, FoldingTheBranchOfTheNodeSelectsTheBranch) {
    clickNode(state().clientNode[kKindTraffic][1]);
    ASSERT_EQ(activePage(), "Traffic_2");
    tree()->collapseItem(tree()->currentItem()->parent());
    settle();
    EXPECT_EQ(selectedNode(), "KALVOR_CLIENT_2");
    EXPECT_EQ(activePage(), "KALVOR_CLIENT_2");
    EXPECT_TRUE(form->AdvGlowButton2->isEnabled());
    saveShot(form.get(), QStringLiteral("folded"));
}

}  // namespace
