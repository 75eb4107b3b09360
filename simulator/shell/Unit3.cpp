/*
 * Builds and runs the main window: a toolbar with the Add and Delete Client buttons and a clock
 * label, a splitter holding the node tree and the page control, and the two menus. FormCreate
 * resets the program state, registers this window in it and creates the root node, the overview
 * page and the splash, which Timer3 later removes. Tree and pages are kept in step by text:
 * ShowNodePage finds a node's page, or its station or group filter, by comparing the node's text
 * with page names and the state's name tables, and PageControl1Change selects the node whose text
 * equals the active page's caption.
 */
#include "shell/Unit3.h"

#include <QCloseEvent>
#include <cstdio>
#include <QDateTime>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include "config/Unit2.h"
#include "kalvor/kalvor_api.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_filters.h"
#include "shell/Spalshscreen.h"
#include "shell/Unit1.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "shell/update_check.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/named.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

// A null pointer from the library gives an empty text instead of reaching fromUtf8.
QString libraryText(const char *text) { return text ? QString::fromUtf8(text) : QString(); }

// Empty texts never match anything, so an unnamed page or an empty slot in the state's name tables
// cannot be taken for an empty node text.
bool sameText(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

const char *ProgramBuildDate() { return __DATE__; }
const char *ProgramBuildTime() { return __TIME__; }

// buildWindow and buildMenus run first because FormCreate uses the tree, page control and buttons
// they create.
TForm3::TForm3(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form3"));
    buildWindow();
    buildMenus();
    FormCreate();
}

TForm3::~TForm3() {
    // FormCreate registers each new TForm3 as main form, so only the last one built releases the
    // clients and clears the registration.
    if (state().mainForm != this) return;
    // Library objects still alive would go on calling back into the state
    // of windows about to go.
    ReleaseClientsAtExit();
    state().mainForm = nullptr;
}

void TForm3::buildWindow() {
    setWindowTitle(latin(txt::kMainCaptionUntitled));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(831, 577);

    auto *central = new QWidget(this);
    setCentralWidget(central);

    Panel1 = ui::named<ui::Panel>("Panel1", central);
    Panel1->setFixedHeight(41);
    AdvGlowButton1 = ui::named<ui::GlowButton>("AdvGlowButton1", latin(txt::kAddClient), Panel1);
    AdvGlowButton1->setHint(latin(txt::kAddClientHint));
    AdvGlowButton2 = ui::named<ui::GlowButton>("AdvGlowButton2", latin(txt::kDeleteClient), Panel1);
    AdvGlowButton2->setHint(latin(txt::kDeleteClientHint));
    Label1 = ui::named<ui::Label>("Label1", QString(), Panel1);
    Label1->setBold(true);
    auto *tools = new QHBoxLayout(Panel1);
    tools->setContentsMargins(6, 3, 10, 3);
    for (ui::GlowButton *b : {AdvGlowButton1, AdvGlowButton2}) {
        b->setBold(true);
        b->setMinimumWidth(110);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    tools->addWidget(Label1);

    Splitter1 = ui::named<QSplitter>("Splitter1", Qt::Horizontal, central);
    // No owner here; Splitter1->addWidget below reparents this and PageControl1 to the splitter.
    Panel2 = ui::named<ui::Panel>("Panel2");
    TreeView1 = ui::named<ui::TreeView>("TreeView1", Panel2);
    QFont bold = TreeView1->font();
    bold.setBold(true);
    TreeView1->setFont(bold);
    auto *left = new QVBoxLayout(Panel2);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(TreeView1);
    PageControl1 = ui::named<ui::PageControl>("PageControl1");
    Splitter1->addWidget(Panel2);
    Splitter1->addWidget(PageControl1);
    // Only the page side grows with the window. 185 + 646 = 831, the window's first width.
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({185, 646});
    Splitter1->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Splitter1, 1);

    // Timer1 refreshes the clock in Label1; Timer3 counts the splash ticks until the main window
    // is shown.
    Timer1 = ui::named<ui::Timer>("Timer1", this, 1000, true);
    Timer3 = ui::named<ui::Timer>("Timer3", this, 1000, true);
    connect(Timer1, &ui::Timer::timeout, this, ui::handler(this, &TForm3::Timer1Timer));
    connect(Timer3, &ui::Timer::timeout, this, ui::handler(this, &TForm3::Timer3Timer));
    // Every move of the tree's selection (mouse, keys, type-ahead, code)
    // shows the node's page, so the client highlighted is the client shown.
    connect(TreeView1, &ui::TreeView::nodeChosen, this, ui::handler(this, &TForm3::TreeView1Click));
    connect(PageControl1, &ui::PageControl::pageChangedByUser, this, ui::handler(this, &TForm3::PageControl1Change));
    connect(AdvGlowButton1, &QPushButton::clicked, this, ui::handler(this, &TForm3::Button1Click));
    connect(AdvGlowButton2, &QPushButton::clicked, this, ui::handler(this, &TForm3::Button2Click));
}

void TForm3::buildMenus() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    Main1 = MainMenu1->addMenu(latin(txt::kMenuMain));
    Main1->setObjectName(QStringLiteral("Main1"));
    Help1 = MainMenu1->addMenu(latin(txt::kMenuHelp));
    Help1->setObjectName(QStringLiteral("Help1"));
    struct Item {
        QMenu *menu;
        QAction **action;
        const char *name;
        const char *caption;
        void (TForm3::*handler)();
    };
    // Each entry adds its action to its menu, stores it in the member the pointer names and
    // connects it to its handler; the list order is the menu order.
    const Item items[] = {
        {Main1, &New1, "New1", txt::kMenuNew, &TForm3::New1Click},
        {Main1, &Open1, "Open1", txt::kMenuOpen, &TForm3::Open1Click},
        {Main1, &Save1, "Save1", txt::kMenuSave, &TForm3::Save1Click},
        {Main1, &Exit1, "Exit1", txt::kMenuExit, &TForm3::Exit1Click},
        {Help1, &UserManualPDF1, "UserManualPDF1", txt::kMenuUserManual, &TForm3::UserManualPDF1Click},
        {Help1, &Interoperabilitydocument1, "Interoperabilitydocument1", txt::kMenuInteroperability,
         &TForm3::Interoperabilitydocument1Click},
        {Help1, &onlineDrivermanual1, "onlineDrivermanual1", txt::kMenuOnlineDriverManual,
         &TForm3::onlineDrivermanual1Click},
        {Help1, &Videotutorial1, "Videotutorial1", txt::kMenuVideoTutorial, &TForm3::Videotutorial1Click},
        {Help1, &websiteContact1, "websiteContact1", txt::kMenuWebsiteContact, &TForm3::websiteContact1Click},
        {Help1, &Version1, "Version1", txt::kMenuVersion, &TForm3::Version1Click},
        {Help1, &CheckforUpdates1, "CheckforUpdates1", txt::kMenuCheckForUpdates, &TForm3::CheckforUpdates1Click},
    };
    for (const Item &item : items) {
        *item.action = item.menu->addAction(latin(item.caption));
        (*item.action)->setObjectName(latin(item.name));
        connect(*item.action, &QAction::triggered, this, ui::handler(this, item.handler));
    }
}

void TForm3::FormCreate() {
    // 1. The library's texts.
    stackVersionText_ = latin(txt::kStackVersion) + libraryText(KalvorGetLibraryVersion());
    stackBuildTimeText_ = latin(txt::kStackBuildTime) + libraryText(KalvorGetLibraryBuildTime());

    // 2. The window fills the screen's work area.
    if (QScreen *s = screen()) setGeometry(s->availableGeometry());

    // 6. (first, since the tables below live in it) A fresh program state.
    resetState();
    ProgramState &st = state();
    st.mainForm = this;

    // 3. The root node.
    st.simulatorNode = TreeView1->addRoot(latin(txt::kSimulator));

    // 4. and 5. The overview page and the overview on it.
    st.simulatorTab = PageControl1->addPage(latin(txt::kSimulator), latin(txt::kSimulator));
    // Parented to the page, so deleting the page takes the overview with it.
    auto *overview = new TForm1(st.simulatorTab);
    st.simulatorTab->host(overview);
    overview->setVisible(true);
    overview->setEnabled(true);
    overview->setWindowTitle(st.simulatorTab->caption());
    st.overviewForm = overview;

    // 6. No clients: Add Client on, Delete Client off.
    AdvGlowButton1->setEnabled(true);
    AdvGlowButton2->setEnabled(false);

    // 7. The overview's header and count.
    overview->WriteHeaderRow();
    overview->StringGrid1->endEditing();
    overview->ShowClientCount(0);

    // 8. and 9. The splash, centred, painted at once; the main window waits.
    auto *splash = new Tspalsh(this);
    if (QScreen *s = screen()) splash->move(s->availableGeometry().center() - splash->rect().center());
    // snprintf cuts the text at 511 characters plus the terminator rather than writing past the
    // buffer.
    char versionText[512];
    // The format takes five texts in this order: program version, build date, build time, library
    // version, library build time; the UTF-8 copies stay alive until snprintf returns.
    std::snprintf(versionText, sizeof versionText, txt::kSplashFormat, txt::kProgramVersion, ProgramBuildDate(),
                  ProgramBuildTime(), stackVersionText_.toUtf8().constData(), stackBuildTimeText_.toUtf8().constData());
    splash->Label1->setCaption(QString::fromUtf8(versionText));
    st.splashForm = splash;
    splash->show();
    splash->repaint();
}

void TForm3::Timer1Timer() {
    Label1->setCaption(QDateTime::currentDateTime().toString(latin(txt::kClockFormat)));
}

void TForm3::Timer3Timer() {
    ProgramState &st = state();
    // With splashTicks starting at 0, the first two ticks only count and the third shows the main
    // window and removes the splash, so the splash stays for about three ticks.
    if (st.splashTicks < 2) {
        ++st.splashTicks;
        return;
    }
    showMaximized();
    if (Tspalsh *splash = st.splashForm) {
        splash->hide();
        splash->setEnabled(false);
        delete splash;
    }
    Timer3->setEnabled(false);
}

void TForm3::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // Only window-state changes of a shown window are acted on, so nothing is forced while the
    // window is still hidden during start-up.
    if (event->type() != QEvent::WindowStateChange || !isVisible()) return;
    const Qt::WindowStates s = windowState();
    // Minimised and maximised are left alone; any other state, such as normal after a restore,
    // gets Maximized added back.
    if (!(s & Qt::WindowMinimized) && !(s & Qt::WindowMaximized)) setWindowState(s | Qt::WindowMaximized);
}

void TForm3::TreeView1Click() {
    const ui::NodeId node = TreeView1->selected();
    if (node == 0) {
        ui::desktop().messageBox(this, latin(txt::kNothingSelected), latin(txt::kCaption));
        return;
    }
    ShowNodePage(node);
}

void TForm3::FollowTreeSelection() {
    ui::NodeId node = TreeView1->selected();
    if (node == 0) node = state().simulatorNode;
    // A selection that moves shows its page by itself.
    if (!TreeView1->select(node)) ShowNodePage(node);
}

void TForm3::ShowNodePage(ui::NodeId node) {
    ProgramState &st = state();
    // Node text is the key: pages match by name, and station and group nodes match by the names
    // stored for each slot.
    const QString text = TreeView1->text(node);
    // The root node's page allows only Add Client.
    if (st.simulatorTab && sameText(st.simulatorTab->name(), text)) {
        PageControl1->setActivePage(st.simulatorTab);
        AdvGlowButton1->setEnabled(true);
        AdvGlowButton2->setEnabled(false);
        return;
    }
    // Both buttons stay off unless a client's settings page matches; a text matching nothing
    // leaves the active page unchanged.
    AdvGlowButton1->setEnabled(false);
    AdvGlowButton2->setEnabled(false);
    // Unused slots are skipped and the first match wins; since case is ignored, names differing
    // only in case resolve to the lower slot.
    for (int q = 0; q < MAX_CLIENTS; ++q) {
        if (!st.clientSlotUsed[q]) continue;
        TForm5 *dataObjects = st.clientForm5[q];
        ui::TabSheet *dataPage = st.clientTab[kKindDataObjects][q];
        for (int kind = 0; kind < kNodeKinds; ++kind) {
            ui::TabSheet *page = st.clientTab[kind][q];
            if (!page || !sameText(page->name(), text)) continue;
            // Reaching the data-object page through its own node shows every row again, undoing an
            // earlier station or group filter.
            if (kind == kKindDataObjects && dataObjects) dataObjects->AdvStringGrid1->unhideAllRows();
            PageControl1->setActivePage(page);
            if (kind == kKindSettings) AdvGlowButton2->setEnabled(true);
            return;
        }
        for (int k = 0; k < kStations; ++k) {
            if (!sameText(st.stationNodeName[k][q], text)) continue;
            // All rows are unhidden first so this filter starts from the whole grid, not from what
            // the previous filter left.
            if (dataObjects) dataObjects->AdvStringGrid1->unhideAllRows();
            FilterDataObjectsByStation(TreeView1, q, st.stationNodeName[k][q]);
            if (dataPage) PageControl1->setActivePage(dataPage);
            return;
        }
        for (int g = 0; g < kTypeGroups; ++g) {
            for (int k = 0; k < kStations; ++k) {
                if (!sameText(st.groupNodeName[g][k][q], text)) continue;
                if (dataObjects) dataObjects->AdvStringGrid1->unhideAllRows();
                FilterDataObjectsByGroup(TreeView1, q, st.groupNodeName[g][k][q]);
                if (dataPage) PageControl1->setActivePage(dataPage);
                return;
            }
        }
    }
}

void TForm3::PageControl1Change() {
    ProgramState &st = state();
    TreeView1->setFocus();
    ui::TabSheet *page = PageControl1->activePage();
    if (!page) return;
    const QString caption = page->caption();
    // The reverse of ShowNodePage: the active page's caption is matched against node texts.
    if (sameText(TreeView1->text(st.simulatorNode), caption)) {
        TreeView1->select(st.simulatorNode);
        AdvGlowButton1->setEnabled(true);
        AdvGlowButton2->setEnabled(false);
        return;
    }
    for (int q = 0; q < MAX_CLIENTS; ++q) {
        if (!st.clientSlotUsed[q]) continue;
        const ui::NodeId main = st.clientNode[kKindSettings][q];
        if (sameText(TreeView1->text(main), caption)) {
            TreeView1->select(main);
            AdvGlowButton1->setEnabled(false);
            AdvGlowButton2->setEnabled(true);
            return;
        }
        // Set before the other kinds are checked, so when a used slot exists and nothing matches,
        // both buttons end off.
        AdvGlowButton1->setEnabled(false);
        AdvGlowButton2->setEnabled(false);
        // In the automatic state the configuration node does not exist.
        const ui::NodeId configuration = st.clientNode[kKindConfiguration][q];
        // The configuration node is compared only when settings value 45 reads FALSE in any case;
        // otherwise it is skipped and the later kinds are tried.
        if (SettingsValue(q, 45).compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0 &&
            sameText(TreeView1->text(configuration), caption)) {
            TreeView1->select(configuration);
            return;
        }
        // Every kind from data objects through log, in the order of their kind numbers.
        for (int kind = kKindDataObjects; kind <= kKindLog; ++kind) {
            const ui::NodeId n = st.clientNode[kind][q];
            if (sameText(TreeView1->text(n), caption)) {
                TreeView1->select(n);
                return;
            }
        }
    }
}

bool TForm3::EndProgram(const char *question) {
    // With no clients nothing is asked or deleted; false comes back only when AskToSaveProject
    // answers false, and then nothing ends.
    if (state().clientCount > 0) {
        if (!AskToSaveProject(question)) return false;
        DeleteAllClientNodes();
    }
    ui::desktop().showClosingDialog(this);
    ui::desktop().endProcess(0);
    return true;
}

void TForm3::Exit1Click() { EndProgram(txt::kSaveQuestionExit); }

void TForm3::closeEvent(QCloseEvent *event) {
    bool end = true;
    // end starts true and only a false answer from EndProgram changes it; a refused save question
    // keeps the window open.
    ui::guard([&] { end = EndProgram(txt::kSaveQuestionClose); });
    if (end) event->accept();
    else event->ignore();
}

void TForm3::Version1Click() {
    // The same parts as the splash band, with the library asked for its version and build time
    // again.
    const QString text = latin(txt::kVersionLine1) + latin(txt::kProgramVersion) + latin(txt::kLineBreak) +
                         latin(txt::kVersionBuildOn) + latin(ProgramBuildDate()) + u' ' +
                         latin(ProgramBuildTime()) + latin(txt::kLineBreak) + latin(txt::kStackVersion) +
                         libraryText(KalvorGetLibraryVersion()) + latin(txt::kLineBreak) +
                         latin(txt::kStackBuildTime) + libraryText(KalvorGetLibraryBuildTime());
    ui::desktop().showMessage(this, text);
}

}  // namespace tessivar
