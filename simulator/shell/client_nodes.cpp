#include "shell/client_nodes.h"

#include <QDir>
#include <cstring>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/loaded_configuration.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "monitor/log_line.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "shell/callbacks.h"
#include "shell/client_generation.h"
#include "shell/client_queue.h"
#include "shell/client_presets.h"
#include "shell/client_workers.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "shell/stack_calls.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

void refuse(const char *text) { ui::desktop().messageBox(state().mainForm, latin(text), latin(txt::kCaption)); }

void reportFailure(const txt::FailureFormat &format, i16 code, i16 value) {
    ShowFailureReport(state().mainForm, format, code, value);
}

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

int firstFreeSlot() {
    for (int q = 0; q < MAX_CLIENTS; ++q)
        if (!state().clientSlotUsed[q]) return q;
    return -1;
}

// ------------------------------------------------------------- windows

// A page of the main window's page control with the kind's name, hosting a
// new form of that kind: visible, enabled, captioned as its page, with the
// client number in its label.
template <class Form>
Form *addPageWithForm(TForm3 &main, int kind, int q) {
    ProgramState &st = state();
    const QString name = ClientNodeName(kind, q);
    ui::TabSheet *page = main.PageControl1->addPage(name, name);
    st.clientTab[kind][q] = page;
    auto *form = new Form(page);
    page->host(form);
    form->setVisible(true);
    form->setEnabled(true);
    form->setWindowTitle(page->caption());
    form->setClientNumber(q + 1);
    return form;
}

void buildTree(TForm3 &main, int q) {
    ProgramState &st = state();
    st.clientNode[kKindSettings][q] = main.TreeView1->addChild(st.simulatorNode, ClientNodeName(kKindSettings, q));
    for (int kind = kKindConfiguration; kind <= kKindLog; ++kind)
        st.clientNode[kind][q] = main.TreeView1->addChild(st.clientNode[kKindSettings][q], ClientNodeName(kind, q));
}

void buildWindows(TForm3 &main, int q) {
    ProgramState &st = state();

    TForm2 *settings = addPageWithForm<TForm2>(main, kKindSettings, q);
    st.clientForm2[q] = settings;
    // The grid takes three quarters of the window, also as the window grows.
    // The window gets its page's size now, which it would get only when
    // first shown.
    if (QWidget *shown = main.PageControl1->currentWidget()) settings->resize(shown->size());
    const int gridWidth = settings->width() / 4 * 3;
    settings->Splitter1->setStretchFactor(0, 3);
    settings->Splitter1->setStretchFactor(1, 1);
    settings->Splitter1->setSizes({gridWidth, settings->width() - gridWidth});
    settings->WriteDefaultRows(QDir::currentPath());

    TForm4 *points = addPageWithForm<TForm4>(main, kKindConfiguration, q);
    st.clientForm4[q] = points;
    PresetPointListWindow(*points);

    TForm5 *dataObjects = addPageWithForm<TForm5>(main, kKindDataObjects, q);
    st.clientForm5[q] = dataObjects;
    dataObjects->AdvGlowButton2->setEnabled(false);
    dataObjects->AdvGlowButton3->setEnabled(false);
    PresetDataObjectGrid(*dataObjects);

    st.clientForm6[q] = addPageWithForm<TForm6>(main, kKindTraffic, q);
    st.clientForm7[q] = addPageWithForm<TForm7>(main, kKindLog, q);
    // The command windows come on first use (StationCommandWindow).
}

void appendOverviewRow(int q) {
    TForm1 *overview = state().overviewForm;
    if (!overview) return;
    ui::Grid *grid = overview->StringGrid1;
    const int row = grid->rowCount();
    grid->setRowCount(row + 1);
    grid->setCell(TForm1::kColNumber, row, QString::number(state().clientCount));
    grid->setCell(TForm1::kColName, row, ClientNodeName(kKindSettings, q));
    grid->setCell(TForm1::kColStatus, row, ClientNodeStateName(OBJECT_STATE_CREATED));
    overview->ShowClientCount(state().clientCount);
}

// The automatic state of a new client, matching the default "TRUE" of the
// auto-generate setting: no point list, no configuration page or node.
void showAutomaticState(TForm3 &main, int q) {
    ProgramState &st = state();
    // The configuration page loses its tab. (Making it the active page just
    // before, only to leave it again below, would show and lay it out for
    // nothing.)
    ui::TabSheet *configurationPage = st.clientTab[kKindConfiguration][q];
    main.PageControl1->setPageVisible(configurationPage, false);
    main.TreeView1->deleteNode(main.TreeView1->findFirst(configurationPage->caption()));

    TForm2 *settings = st.clientForm2[q];
    for (int row = kRowStationCount; row <= kRowStation5; ++row) {
        settings->SetValueReadOnly(row, true);
        settings->SetValue(row, QStringLiteral("0"));
    }
    TForm4 *points = st.clientForm4[q];
    for (ui::GlowButton *b : {points->AdvGlowButton1, points->AdvGlowButton2, points->AdvGlowButton3})
        b->setEnabled(false);
    points->AdvStringGrid1->setRowCount(1);
    st.clientForm5[q]->AdvGlowButton2->setEnabled(true);
    st.clientForm5[q]->AdvGlowButton3->setEnabled(false);

    main.PageControl1->setActivePage(st.clientTab[kKindSettings][q]);
    main.TreeView1->select(st.clientNode[kKindSettings][q]);
    main.AdvGlowButton1->setEnabled(false);
    main.AdvGlowButton2->setEnabled(true);
}

// ------------------------------------------------------------ deletion

// Stops (when running and `stopFirst`) and frees the slot's library object.
// False, after the failure message, when the client must stay.
bool stopAndFree(int q, bool stopFirst) {
    ProgramState &st = state();
    KalvorObject *handle = st.clients[q].psHandle;
    if (!handle) return true;
    i16 value = 0;
    if (stopFirst) {
        u32 objectState = 0;
        const i16 code = stackCalls().objectStatus(handle, &objectState, &value);
        if (code != 0) {
            reportFailure(txt::fail::kStatusTab, code, value);
            objectState = 0;
        }
        if (objectState == OBJECT_STATE_RUNNING) {
            value = 0;
            const i16 stopCode = stackCalls().stop(handle, &value);
            // What the stop reported comes before what follows it.
            DrainClientEvents(q);
            if (stopCode != 0) {
                reportFailure(txt::fail::kStopOneBlank, stopCode, value);
                return false;
            }
            if (TForm5 *dataObjects = st.clientForm5[q]) {
                dataObjects->AdvGlowButton2->setEnabled(true);
                dataObjects->AdvGlowButton3->setEnabled(false);
            }
            AppendLogLine(q, latin(txt::kStopSuccessLog));
        }
    }
    value = 0;
    const i16 code = stackCalls().free(handle, &value);
    if (code != 0) {
        reportFailure(txt::fail::kFree, code, value);
        return false;
    }
    st.clients[q].psHandle = nullptr;
    return true;
}

void removeOverviewRow(int q) {
    TForm1 *overview = state().overviewForm;
    if (!overview) return;
    ui::Grid *grid = overview->StringGrid1;
    if (grid->rowCount() == 2) {
        grid->setRowCount(1);
    } else if (const int row = overview->FindClientRow(ClientNodeName(kKindSettings, q)); row > 0) {
        const int rows = grid->allRowCount();
        for (int r = row; r + 1 < rows; ++r)
            for (int c = 0; c < grid->colCount(); ++c) grid->setCell(c, r, grid->cell(c, r + 1));
        grid->setRowCount(grid->rowCount() - 1);
        for (int r = 1; r < grid->allRowCount(); ++r) grid->setCell(TForm1::kColNumber, r, QString::number(r));
    }
}

// The slot's library object is gone: its workers are waited for, whatever
// is still queued for it is dropped, and its windows, branch and overview
// row go.
void removeClient(int q) {
    ProgramState &st = state();
    RenewClientGeneration(q);
    JoinClientWorkers(q);
    st.clients[q] = ClientRecord{};
    st.loadedConfig[q] = LoadedConfiguration{};
    removeOverviewRow(q);
    if (TForm3 *main = st.mainForm) {
        main->TreeView1->deleteNode(st.clientNode[kKindSettings][q]);
        for (int kind = 0; kind < kNodeKinds; ++kind)
            if (ui::TabSheet *page = st.clientTab[kind][q]) main->PageControl1->removePage(page);
    }
    --st.clientCount;
    st.clientSlotUsed[q] = 0;
    if (TForm1 *overview = st.overviewForm) overview->ShowClientCount(st.clientCount);
}

}  // namespace

void AddClientNode() {
    ProgramState &st = state();
    TForm3 *main = st.mainForm;
    if (!main) return;

    // 1. and 2. The library this program was built for, and a free slot.
    const char *version = stackCalls().libraryVersion();
    if (!version || std::strcmp(version, txt::kProgramVersion) != 0) {
        refuse(txt::kVersionMismatch);
        return;
    }
    const int q = st.clientCount >= MAX_CLIENTS ? -1 : firstFreeSlot();
    if (q < 0) {
        refuse(txt::kClientLimit);
        return;
    }

    // 3. to 6. The slot's record, branch, pages, windows and command windows.
    RenewClientGeneration(q);
    st.clients[q] = ClientRecord{};
    st.loadedConfig[q] = LoadedConfiguration{};
    st.clients[q].u32ClientNumber = static_cast<u32>(q + 1);
    buildTree(*main, q);
    buildWindows(*main, q);

    // 7. and 8. The slot is in use; overview row and the first log line.
    ++st.clientCount;
    st.clientSlotUsed[q] = 1;
    main->TreeView1->expandAllNodes();
    appendOverviewRow(q);
    st.clientForm6[q]->Memo1->clearLines();
    st.clientForm7[q]->Memo1->clearLines();
    AppendLogLine(q, latin(txt::kLogClientCreated));

    // 9. The library object.
    StackCreateParams &create = st.clients[q].sCreateParams;
    create = StackCreateParams{};
    create.u32AppFlag = APP_CLIENT;
    create.u32Options = 0;
    create.u16ObjectId = static_cast<u16>(q);
    create.pfnUpdateCallback = &cbUPDATE;
    create.pfnDebugCallback = &cbDEBUG;
    create.pfnDirectoryCallback = &cbDIRECTORY;
    create.pfnClientStatusCallback = &cbCLIENTSTATUS;
    st.clients[q].psHandle = nullptr;
    i16 code = 0, value = 0;
    st.clients[q].psHandle = stackCalls().create(&create, &code, &value);

    // 10. and 11.
    if (st.clients[q].psHandle) {
        showAutomaticState(*main, q);
        ShowClientServer(q);
        return;
    }
    reportFailure(txt::fail::kCreate, code, value);
    if (st.clientCount == 1) {
        ui::desktop().showClosingDialog(main);
        ui::desktop().endProcess(0);
    }
}

namespace {

// A client's command window, made hidden under its data-object window the
// first time it is needed and kept in its slot from then on.
template <typename Form>
Form *MadeOnFirstUse(int q, QPointer<Form> (&made)[MAX_CLIENTS], void (*preset)(Form &)) {
    ProgramState &st = state();
    if (q < 0 || q >= MAX_CLIENTS || !st.clientSlotUsed[q]) return nullptr;
    if (!made[q] && st.clientForm5[q]) {
        auto *window = new Form(st.clientForm5[q]);
        window->setEnabled(true);
        window->setClientNumber(q + 1);
        preset(*window);
        made[q] = window;
    }
    return made[q];
}

}  // namespace

TForm8 *StationCommandWindow(int q) { return MadeOnFirstUse(q, state().clientForm8, PresetStationCommands); }

TForm9 *PointCommandWindow(int q) { return MadeOnFirstUse(q, state().clientForm9, PresetPointCommands); }

void TForm3::Button1Click() { AddClientNode(); }

void TForm3::Button2Click() {
    ProgramState &st = state();
    if (st.clientCount <= 0) {
        refuse(txt::kNothingToDeleteInProject);
        return;
    }
    const ui::NodeId node = TreeView1->selected();
    if (node == 0) {
        refuse(txt::kNothingSelected);
        return;
    }
    const QString text = TreeView1->text(node);
    int q = 0;
    while (q < MAX_CLIENTS && !(st.clientSlotUsed[q] && sameText(TreeView1->text(st.clientNode[kKindSettings][q]), text)))
        ++q;
    if (q == MAX_CLIENTS) return;  // not a client's main node

    if (!stopAndFree(q, true)) return;
    removeClient(q);
    // The tree has moved its selection to a neighbour of the deleted node
    // (the root once no client is left: Add Client on, Delete Client off);
    // the page control would show whichever tab came next to the removed
    // ones.
    FollowTreeSelection();
}

void DeleteAllClientNodes() {
    ProgramState &st = state();
    if (st.clientCount < 1) {
        refuse(txt::kNothingToDelete);
        return;
    }
    // The overview shows meanwhile: a selection on a client's branch would
    // go to the next client's at each deletion, and show its page for nothing.
    if (TForm3 *main = st.mainForm) main->TreeView1->select(st.simulatorNode);
    while (st.clientCount > 0 && DeleteFirstClientNode()) continue;
    // Page and buttons as the tree's selection gives them: with every
    // client gone, those of a fresh start.
    if (TForm3 *main = st.mainForm) main->FollowTreeSelection();
}

bool DeleteFirstClientNode() {
    ProgramState &st = state();
    for (int q = 0; q < MAX_CLIENTS; ++q) {
        if (!st.clientSlotUsed[q]) continue;
        // The library stops a running object itself when it is freed.
        if (!stopAndFree(q, false)) return false;
        removeClient(q);
        return true;
    }
    return false;
}

void ReleaseClientsAtExit() {
    ProgramState &st = state();
    for (int q = 0; q < MAX_CLIENTS; ++q) {
        if (!st.clientSlotUsed[q]) continue;
        i16 value = 0;
        if (st.clients[q].psHandle && stackCalls().free(st.clients[q].psHandle, &value) == 0)
            st.clients[q].psHandle = nullptr;
        RenewClientGeneration(q);
        JoinClientWorkers(q);
    }
}

}  // namespace tessivar
