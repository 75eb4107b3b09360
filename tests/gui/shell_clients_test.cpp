// Adding and deleting clients with the real library: what one new client is
// made of, the presets of its windows, slot reuse and numbering, the limit
// of 50, deleting one or all, and the refusals.
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSplitter>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit2.h"
#include "config/Unit4.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "monitor/log_line.h"
#include "shell/callbacks.h"
#include "shell/client_generation.h"
#include "support/clients_fixture.h"

namespace {

using guitest::ClientsTest;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

// Caption expected on every message box these tests check; it is compared as exact text.
const QString kCaption = QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze");

TEST_F(ClientsTest, AddedClientHasItsBranchPagesWindowsAndLibraryObject) {
    // The time is read just before and just after the add. The creation log line is stamped
    // somewhere in between, so it must match the printed time of one of the two readings even when
    // the printed time ticks over during AddClientNode.
    const QDateTime before = QDateTime::currentDateTime();
    AddClientNode();
    const QDateTime after = QDateTime::currentDateTime();
    ProgramState &st = state();
    // An empty desktop.shown list means the add raised no message box, so creation went through.
    EXPECT_TRUE(desktop.shown.empty());
    expectClients({1});

    // Pages hosting their windows, each captioned as its page, client 1.
    const char *names[] = {"KALVOR_CLIENT_1", "Configuration_1", "Data_Objects_1", "Traffic_1", "Log_1"};
    // Both this array and names are indexed by node kind, so their order must follow the kind
    // numbering used by clientTab: settings, configuration, data objects, traffic, log.
    QWidget *windows[] = {st.clientForm2[0], st.clientForm4[0], st.clientForm5[0], st.clientForm6[0],
                          st.clientForm7[0]};
    for (int kind = 0; kind < kNodeKinds; ++kind) {
        SCOPED_TRACE(names[kind]);
        ui::TabSheet *page = st.clientTab[kind][0];
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->name(), names[kind]);
        EXPECT_EQ(page->caption(), names[kind]);
        ASSERT_NE(windows[kind], nullptr);
        EXPECT_EQ(windows[kind]->parentWidget(), page);
        EXPECT_EQ(windows[kind]->windowTitle(), names[kind]);
        EXPECT_FALSE(windows[kind]->isHidden());
        EXPECT_TRUE(windows[kind]->isEnabled());
        // Slots are zero-based, so client 1 lives in slot 0.
        EXPECT_EQ(static_cast<ClientForm *>(windows[kind])->slot(), 0);
    }
    // The command windows: made on first use, hidden windows of their own,
    // owned by the data-object window.
    EXPECT_TRUE(st.clientForm8[0].isNull());
    EXPECT_TRUE(st.clientForm9[0].isNull());
    // These calls create the two command windows, which is why the null checks above come first.
    for (ClientForm *commands : {static_cast<ClientForm *>(StationCommandWindow(0)), static_cast<ClientForm *>(PointCommandWindow(0))}) {
        ASSERT_NE(commands, nullptr);
        EXPECT_EQ(commands->parentWidget(), st.clientForm5[0]);
        EXPECT_TRUE(commands->isWindow());
        EXPECT_TRUE(commands->isHidden());
        EXPECT_TRUE(commands->isEnabled());
        EXPECT_EQ(commands->slot(), 0);
    }
    // A second call hands back the window already stored for the slot instead of building another
    // one.
    EXPECT_EQ(StationCommandWindow(0), st.clientForm8[0]);
    EXPECT_EQ(PointCommandWindow(0), st.clientForm9[0]);
    EXPECT_EQ(st.clientForm8[0]->windowTitle(), "Station Commands");
    // The leading space is part of the expected title; the comparison is exact.
    EXPECT_EQ(st.clientForm9[0]->windowTitle(), " Point Command Window");

    // The create record and the library object.
    const StackCreateParams &create = st.clients[0].sCreateParams;
    // A client object is created with no option bits and object id 0.
    EXPECT_EQ(create.u32AppFlag, static_cast<u32>(APP_CLIENT));
    EXPECT_EQ(create.u32Options, 0u);
    EXPECT_EQ(create.u16ObjectId, 0);
    EXPECT_EQ(create.pfnUpdateCallback, &cbUPDATE);
    EXPECT_EQ(create.pfnDebugCallback, &cbDEBUG);
    EXPECT_EQ(create.pfnDirectoryCallback, &cbDIRECTORY);
    EXPECT_EQ(create.pfnClientStatusCallback, &cbCLIENTSTATUS);
    // Every server-side callback in the create record must be null; only the update, debug,
    // directory and client-status callbacks are set.
    for (const void *serverCallback :
         {(const void *)create.pfnReadCallback, (const void *)create.pfnClockSyncCallback,
          (const void *)create.pfnSelectCallback, (const void *)create.pfnOperateCallback,
          (const void *)create.pfnCancelCallback, (const void *)create.pfnCounterInterrogationCallback,
          (const void *)create.pfnActTermCallback, (const void *)create.pfnParameterActCallback,
          (const void *)create.pfnServerStatusCallback})
        EXPECT_EQ(serverCallback, nullptr);
    // A created slot carries a nonzero generation, against which hand-overs posted to the slot are
    // matched.
    EXPECT_NE(ClientGeneration(0), 0u);

    // Traffic empty; the log holds the creation line after date and time.
    EXPECT_EQ(st.clientForm6[0]->Memo1->lineCount(), 0);
    const QStringList log = st.clientForm7[0]->Memo1->lines();
    ASSERT_EQ(log.size(), 1);
    const QString created = QStringLiteral(":IEC 104 Client Node Created");
    // Either stamp is accepted. For example, if the add starts at 10:00:00.999 and ends at
    // 10:00:01.001, the line may carry either second.
    EXPECT_TRUE(log[0] == LogDateTimeText(before) + created || log[0] == LogDateTimeText(after) + created)
        << log[0].toStdString();

    // The automatic state: settings rows 4..9 "0" and read-only, no point
    // list, Start on, Stop off; the settings page shown, its node selected.
    ui::Grid *settings = st.clientForm2[0]->AdvStringGrid1;
    // Rows 4 to 9 are the automatic-mode fields: each reads 0 and cannot be edited.
    for (int row = 4; row <= 9; ++row) {
        EXPECT_EQ(settings->cell(1, row), "0") << row;
        EXPECT_TRUE(settings->isReadOnly(1, row)) << row;
    }
    // The settings rows with their defaults; the file-transfer directory is
    // the working directory when the client was added.
    EXPECT_EQ(settings->cell(1, 1), "127.0.0.1");
    // The directory is captured when the client is added, so this check holds only if nothing
    // changes the working directory in between.
    EXPECT_EQ(settings->cell(1, 19), QDir::currentPath());
    EXPECT_EQ(settings->cell(1, 45), "TRUE");
    EXPECT_TRUE(settings->isReadOnly(1, 19));
    EXPECT_TRUE(settings->isReadOnly(1, 20));
    EXPECT_FALSE(settings->isReadOnly(1, 18));
    const QList<int> split = st.clientForm2[0]->Splitter1->sizes();
    ASSERT_EQ(split.size(), 2);
    // A three-to-one split, such as 600 and 200, gives 600 >= 400. The factor of two leaves room
    // for rounding of the pane sizes.
    EXPECT_GE(split[0], 2 * split[1]) << "the grid takes three quarters";

    TForm4 *points = st.clientForm4[0];
    // A single row means the grid holds only its header and no point rows yet.
    EXPECT_EQ(points->AdvStringGrid1->rowCount(), 1);
    EXPECT_EQ(points->AdvStringGrid1->colCount(), 10);
    // The headers are compared with their padding spaces, so a trimmed header fails the check.
    const QStringList pointHeader{" S.No ", " IEC 60870-5 group to Choose ", " Event Report Type Id ",
                                  " Starting IOA ", " Range ", " IEC870COTCause ", " Control Model Configuration ",
                                  " SBO TimeOut ", "   Kind of Parameter - KPA   ", " Common Address "};
    for (int c = 0; c < 10; ++c) EXPECT_EQ(points->AdvStringGrid1->cell(c, 0), pointHeader[c]);
    EXPECT_FALSE(points->AdvGlowButton1->isEnabled());
    EXPECT_FALSE(points->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(points->AdvGlowButton3->isEnabled());

    TForm5 *data = st.clientForm5[0];
    EXPECT_TRUE(data->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(data->AdvGlowButton3->isEnabled());
    const QStringList dataHeader{
        " S.No ", " Server IP Address ", " Port ", " Common Address ", " Event Report Type Id ", "....IOA....",
        "---.............................Value.............................---", ".......Quality Bits.......",
        "---............Time Stamp............---", "  IEC870 COT Cause  ", " Control Model", " SBO TimeOut ",
        " Kind of Parameter - KPA "};
    ASSERT_EQ(data->AdvStringGrid1->colCount(), 13);
    // Widths are measured in the header's own font, since that font draws the header text.
    const QFontMetrics headerFont(data->AdvStringGrid1->horizontalHeader()->font());
    for (int c = 0; c < 13; ++c) {
        EXPECT_EQ(data->AdvStringGrid1->cell(c, 0), dataHeader[c]);
        // Each column must be strictly wider than its header text. A column exactly as wide as its
        // text would already count as cut off.
        EXPECT_GT(data->AdvStringGrid1->colWidth(c), headerFont.horizontalAdvance(dataHeader[c])) << "cut off: " << c;
    }

    // A new client leaves its settings page active and its settings node selected.
    EXPECT_EQ(form->PageControl1->activePage()->name(), "KALVOR_CLIENT_1");
    EXPECT_EQ(form->TreeView1->text(form->TreeView1->selected()), "KALVOR_CLIENT_1");
    // In the automatic state the configuration node is not in the tree, although its page pointer
    // exists.
    EXPECT_FALSE(form->TreeView1->exists(st.clientNode[kKindConfiguration][0]));
    // With a client node selected, Add is off and Delete is on.
    EXPECT_FALSE(form->AdvGlowButton1->isEnabled());
    EXPECT_TRUE(form->AdvGlowButton2->isEnabled());
    saveShot(form.get(), QStringLiteral("settings_page"));

    // The remaining pages are made active only to capture them.
    form->PageControl1->setActivePage(st.clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("data_objects_page"));
    form->PageControl1->setActivePage(st.clientTab[kKindLog][0]);
    saveShot(form.get(), QStringLiteral("log_page"));
    form->PageControl1->setActivePage(st.simulatorTab);
    saveShot(form.get(), QStringLiteral("overview"));
}

TEST_F(ClientsTest, CommandWindowsCarryTheirListsDefaultsAndLimits) {
    AddClientNode();
    TForm8 *station = StationCommandWindow(0);
    TForm9 *point = PointCommandWindow(0);

    struct Spin {
        QWidget *window;
        const char *name;
        qint64 min, max;
        bool isSigned;
        // -1 means this row checks only range, sign and text.
        int maxLength;  // -1: not set
        // Null means the spin's current text is not compared.
        const char *text;  // null: not set
    };
    // 0xFFFFFFFF held as qint64 is 4294967295, the full unsigned 32-bit range, without going
    // negative.
    const qint64 all32 = 0xFFFFFFFFLL;
    const Spin spins[] = {
        {station, "AdvSpinEdit1", 1, 65535, false, 5, "65535"},
        {station, "AdvSpinEdit2", 1, 65535, false, 5, "65535"},
        {station, "AdvSpinEdit3", 1, 65535, false, 5, "65535"},
        {station, "AdvSpinEdit4", 1, 65535, false, 5, "65535"},
        {station, "AdvSpinEdit5", 1, 65534, false, 5, "1"},
        {station, "AdvSpinEdit6", 1, 65534, false, 5, "1"},
        {station, "AdvSpinEdit7", 1, 65534, false, 5, "1"},
        {station, "AdvSpinEdit8", 0, all32, false, 8, "0"},
        {station, "AdvSpinEdit9", 1, 65534, false, 5, "1"},
        {station, "AdvSpinEdit10", 0, all32, false, 8, "0"},
        {point, "AdvSpinEdit1", 0, 1, false, -1, nullptr},
        {point, "AdvSpinEdit2", 0, 3, false, -1, nullptr},
        {point, "AdvSpinEdit3", 0, 3, false, -1, nullptr},
        {point, "AdvSpinEdit4", -32768, 32767, true, -1, nullptr},
        {point, "AdvSpinEdit5", -32768, 32767, true, -1, nullptr},
        {point, "AdvSpinEdit6", 0, 0, true, 20, nullptr},
        {point, "AdvSpinEdit7", 0, all32, false, 8, nullptr},
        {point, "AdvSpinEdit8", -32768, 32767, true, -1, nullptr},
        {point, "AdvSpinEdit9", -32768, 32767, true, -1, nullptr},
        {point, "AdvSpinEdit10", 0, 0, true, 20, nullptr},
    };
    for (const Spin &s : spins) {
        SCOPED_TRACE(s.window->objectName().toStdString() + "." + s.name);
        // The child is found by object name at any depth; the ASSERT ends the case if the name no
        // longer matches.
        auto *spin = s.window->findChild<ui::SpinEdit *>(QString::fromLatin1(s.name));
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minValue(), s.min);
        EXPECT_EQ(spin->maxValue(), s.max);
        EXPECT_EQ(spin->isSigned(), s.isSigned);
        if (s.maxLength >= 0) {
            EXPECT_EQ(spin->maxLength(), s.maxLength);
        }
        if (s.text) {
            EXPECT_EQ(spin->text(), QString::fromLatin1(s.text));
        }
    }
    // Station address and IOA of every point-command page.
    for (const TForm9::Page &page : point->pages) {
        SCOPED_TRACE(page.sheet->caption().toStdString());
        EXPECT_EQ(page.commonAddress->minValue(), 1);
        EXPECT_EQ(page.commonAddress->maxValue(), 65534);
        EXPECT_FALSE(page.commonAddress->isSigned());
        EXPECT_EQ(page.ioa->minValue(), 1);
        // 16777215 is the largest value that fits in 24 bits.
        EXPECT_EQ(page.ioa->maxValue(), 16777215);
        EXPECT_FALSE(page.ioa->isSigned());
    }

    struct Combo {
        QWidget *window;
        const char *name;
        QStringList items;
        const char *text;
    };
    // One pulse list is shared by three combos, so a change to it has to hold for all three.
    const QStringList pulses{"NOADDDEF", "SHORTPULSE", "LONGPULSE", "PERSISTANT"};
    const QStringList operations{"SELECT", "OPERATE", "SELECT_BEFORE_OPERATE", "DEACTIVATE - SELECT",
                                 "DEACTIVATE - OPERATE"};
    const QStringList kpa{"PARAMETER_NONE", "PARAMETER_THRESHOLDVALUE", "PARAMETER_SMOOTHINGFACTOR",
                          "PARAMETER_LOWLIMIT", "PARAMETER_HIGHLIMIT"};
    // Items are compared as a whole list, in order and with their spacing; text is the preset
    // selection.
    const Combo combos[] = {
        {station, "ComboBoxEx1",
         {"INROGEN = 20", "INRO1   = 21", "INRO2   = 22", "INRO3   = 23", "INRO4   = 24", "INRO5   = 25",
          "INRO6   = 26", "INRO7   = 27", "INRO8   = 28", "INRO9   = 29", "INRO10  = 30", "INRO11  = 31",
          "INRO12  = 32", "INRO13  = 33", "INRO14  = 34", "INRO15  = 35", "INRO16  = 36"},
         "INROGEN = 20"},
        {station, "ComboBoxEx2", {"REQCOGEN= 37", "REQCO1  = 38", "REQCO2  = 39", "REQCO3  = 40", "REQCO4  = 41"},
         "REQCOGEN= 37"},
        {station, "ComboBoxEx3", {"DATA_MODE", "TEST_MODE"}, "DATA_MODE"},
        {point, "ComboBoxEx1", pulses, "NOADDDEF"},
        {point, "ComboBoxEx3", pulses, "NOADDDEF"},
        {point, "ComboBoxEx5", pulses, "NOADDDEF"},
        {point, "ComboBoxEx2", operations, "OPERATE"},
        {point, "ComboBoxEx4", operations, "OPERATE"},
        {point, "ComboBoxEx6", operations, "OPERATE"},
        {point, "ComboBoxEx7", operations, "OPERATE"},
        {point, "ComboBoxEx8", operations, "OPERATE"},
        {point, "ComboBoxEx9", operations, "OPERATE"},
        {point, "ComboBoxEx10", {"OPERATE", "DEACTIVATE - OPERATE"}, "OPERATE"},
        {point, "ComboBoxEx11", {"C_SC_NA_1", "C_SC_TA_1"}, "C_SC_NA_1"},
        {point, "ComboBoxEx12", {"C_DC_NA_1", "C_DC_TA_1"}, "C_DC_NA_1"},
        {point, "ComboBoxEx13", {"C_RC_NA_1", "C_RC_TA_1"}, "C_RC_NA_1"},
        {point, "ComboBoxEx14", {"C_SE_NA_1", "C_SE_TA_1"}, "C_SE_NA_1"},
        {point, "ComboBoxEx15", {"C_SE_NB_1", "C_SE_TB_1"}, "C_SE_NB_1"},
        {point, "ComboBoxEx16", {"C_SE_NC_1", "C_SE_TC_1"}, "C_SE_NC_1"},
        {point, "ComboBoxEx18", {"C_BO_NA_1", "C_BO_TA_1"}, "C_BO_NA_1"},
        {point, "ComboBoxEx17", {"P_ME_NA_1"}, "P_ME_NA_1"},
        {point, "ComboBoxEx20", {"P_ME_NB_1"}, "P_ME_NB_1"},
        {point, "ComboBoxEx19", {"P_ME_NC_1"}, "P_ME_NC_1"},
        {point, "ComboBoxEx21", kpa, "PARAMETER_NONE"},
        {point, "ComboBoxEx22", kpa, "PARAMETER_NONE"},
        {point, "ComboBoxEx23", kpa, "PARAMETER_NONE"},
    };
    for (const Combo &c : combos) {
        SCOPED_TRACE(c.window->objectName().toStdString() + "." + c.name);
        auto *combo = c.window->findChild<ui::ComboBox *>(QString::fromLatin1(c.name));
        ASSERT_NE(combo, nullptr);
        // The comparison covers order and padding, so the expected lists must mirror the widget
        // exactly.
        EXPECT_EQ(combo->items(), c.items);
        EXPECT_EQ(combo->text(), QString::fromLatin1(c.text));
    }

    // What the user types outside the limits stays as typed, for Send to
    // refuse by name: brought to a limit, another number would go out.
    // Negative values on the float pages read.
    struct Typed {
        ui::SpinEdit *spin;
        const char *typed;
        const char *shown;
        ui::NumberReading reading;
    };
    // AdvSpinEdit11 accepts 1 to 65534: 0 and 70000 stay as typed but read OutOfRange, while
    // 65534, on the limit, reads. The float pages accept negatives and show them with three
    // decimals, so -12.5 becomes -12.500.
    const Typed typed[] = {
        {point->AdvSpinEdit11, "0", "0", ui::NumberReading::OutOfRange},
        {point->AdvSpinEdit11, "70000", "70000", ui::NumberReading::OutOfRange},
        {point->AdvSpinEdit11, "65534", "65534", ui::NumberReading::Read},
        {point->AdvSpinEdit6, "-12.5", "-12.500", ui::NumberReading::Read},
        {point->AdvSpinEdit10, "-0.25", "-0.250", ui::NumberReading::Read},
        {station->AdvSpinEdit1, "0", "0", ui::NumberReading::OutOfRange},
    };
    point->show();
    station->show();
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.spin->objectName().toStdString() + " " + t.typed);
        QLineEdit *edit = t.spin->findChild<QLineEdit *>();
        // Selecting and deleting the old text first makes the typed text replace it rather than be
        // appended.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(t.typed));
        // Return ends the edit, so text() and reading() report the committed result.
        QTest::keyClick(t.spin, Qt::Key_Return);
        EXPECT_EQ(t.spin->text(), QString::fromLatin1(t.shown));
        EXPECT_EQ(t.spin->reading(), t.reading);
    }
    // The station spin gets its preset back and the point spin is emptied before the screenshots
    // are taken.
    station->AdvSpinEdit1->setText(QStringLiteral("65535"));
    point->AdvSpinEdit11->setText(QString());
    saveShot(station, QStringLiteral("station_commands"));
    // The float page is shown for the screenshot.
    point->AdvPageControl1->setCurrentIndex(5);
    saveShot(point, QStringLiteral("point_commands_float"));
}

// Clients added and deleted in turn: a freed slot is taken again by the
// next client, with its number, and its overview row goes to the end.
TEST_F(ClientsTest, SlotsAreReusedWithTheirNumbers) {
    struct Step {
        const char *action;  // "add" or "delete"
        int client;          // deleted client's number
        // Expected client numbers, in overview-row order.
        std::vector<int> expected;
    };
    // Trace: after 1, 2, 3, deleting 1 frees slot 0; the next add takes slot 0 as number 1 and its
    // row goes last, giving 2, 3, 1. Deleting 3 and adding again reuses number 3; the next add is
    // 4, a fresh slot.
    const Step steps[] = {
        {"add", 0, {1}},           {"add", 0, {1, 2}},     {"add", 0, {1, 2, 3}}, {"delete", 1, {2, 3}},
        {"add", 0, {2, 3, 1}},     {"delete", 3, {2, 1}},  {"add", 0, {2, 1, 3}}, {"add", 0, {2, 1, 3, 4}},
        {"delete", 2, {1, 3, 4}},  {"delete", 4, {1, 3}},  {"delete", 1, {3}},    {"delete", 3, {}},
        {"add", 0, {1}},
    };
    ProgramState &st = state();
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.action) + " " + std::to_string(s.client));
        // Slot is the client number minus one; for adds the value is unused.
        const u32 generationBefore = s.client > 0 ? ClientGeneration(s.client - 1) : 0;
        if (std::string(s.action) == "add") {
            // The root is selected before each add, the state in which Add is offered.
            form->TreeView1->select(st.simulatorNode);
            AddClientNode();
        } else {
            // The command windows, once made, go with the client.
            ASSERT_NE(StationCommandWindow(s.client - 1), nullptr);
            deleteByUser(s.client);
            // Deletion must change the slot's generation, so anything still queued for the old
            // client no longer matches.
            EXPECT_NE(ClientGeneration(s.client - 1), generationBefore);
            EXPECT_TRUE(st.clientForm5[s.client - 1].isNull());
            EXPECT_TRUE(st.clientForm8[s.client - 1].isNull());
            // After deletion the lookup reports no window instead of making one for the empty
            // slot.
            EXPECT_EQ(StationCommandWindow(s.client - 1), nullptr);
            EXPECT_TRUE(st.clientTab[kKindLog][s.client - 1].isNull());
            EXPECT_EQ(st.clients[s.client - 1].psHandle, nullptr);
        }
        EXPECT_TRUE(desktop.shown.empty());
        expectClients(s.expected);
        // Deleting the last client brings "Add Client" back.
        const bool none = s.expected.empty();
        if (std::string(s.action) == "delete") {
            EXPECT_EQ(form->AdvGlowButton1->isEnabled(), none);
            EXPECT_EQ(form->AdvGlowButton2->isEnabled(), !none);
        }
    }
    saveShot(form.get(), QStringLiteral("after_reuse"));
}

// Fills every slot up to MAX_CLIENTS, the limit of 50.
TEST_F(ClientsTest, FiftyClientsThenTheLimitThenDeleteAll) {
    std::vector<int> all;
    for (int n = 1; n <= MAX_CLIENTS; ++n) {
        AddClientNode();
        all.push_back(n);
    }
    EXPECT_TRUE(desktop.shown.empty());
    expectClients(all);
    std::vector<KalvorObject *> handles;
    for (int q = 0; q < MAX_CLIENTS; ++q) handles.push_back(state().clients[q].psHandle);
    std::sort(handles.begin(), handles.end());
    // After sorting, std::unique returns end() only if no two neighbours are equal, so all handles
    // are distinct.
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "each client has its own object";
    form->PageControl1->setActivePage(state().simulatorTab);
    saveShot(form.get(), QStringLiteral("fifty_clients"));

    // The 51st: refused; a wrong library version is named first.
    AddClientNode();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "box");
    EXPECT_EQ(desktop.shown[0].caption, kCaption);
    EXPECT_EQ(desktop.shown[0].text, "Can not add another client node, Reached the limit");
    // With a different version reported, the add names the version mismatch instead of the limit,
    // which shows that the version is checked first.
    stackCalls().libraryVersion = [] { return "21.04.009"; };
    AddClientNode();
    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[1].text, " Error: IEC 60870-5-104 Library Version Number Mismatch");
    EXPECT_EQ(desktop.shown[1].caption, kCaption);
    // The real version call is put back, and the refused adds must not have changed the client
    // list.
    stackCalls().libraryVersion = kLibraryCalls.libraryVersion;
    expectClients(all);

    // Delete all: every object freed, every window gone; the buttons and
    // the page are those of a fresh start.
    form->AdvGlowButton1->setEnabled(false);
    form->AdvGlowButton2->setEnabled(true);
    // Handles are saved before deletion because the slots are cleared.
    std::vector<KalvorObject *> freed;
    for (int q = 0; q < MAX_CLIENTS; ++q) freed.push_back(state().clients[q].psHandle);
    DeleteAllClientNodes();
    // Still two boxes: a successful Delete All shows nothing new.
    EXPECT_EQ(desktop.shown.size(), 2u);
    expectClients({});
    for (KalvorObject *h : freed) {
        u32 objectState = 0;
        i16 value = 0;
        // Each freed handle must be refused by the library as an invalid object.
        EXPECT_EQ(GetKalvorObjectStatus(h, &objectState, &value), APP_ERROR_GET_OBJECTSTATUS_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_KALVOROBJECT);
    }
    // The point-command windows go with their clients as well.
    for (int q = 0; q < MAX_CLIENTS; ++q) EXPECT_TRUE(state().clientForm9[q].isNull());
    EXPECT_TRUE(form->AdvGlowButton1->isEnabled());
    EXPECT_FALSE(form->AdvGlowButton2->isEnabled());
    EXPECT_EQ(form->PageControl1->activePage(), state().simulatorTab);
    EXPECT_EQ(form->TreeView1->selected(), state().simulatorNode);
    saveShot(form.get(), QStringLiteral("after_delete_all"));

    // And once more with nothing left.
    DeleteAllClientNodes();
    ASSERT_EQ(desktop.shown.size(), 3u);
    EXPECT_EQ(desktop.shown[2].text, " Nothing to delete ");
    EXPECT_EQ(desktop.shown[2].caption, kCaption);
}

TEST_F(ClientsTest, DeleteRefusesOrIgnoresWhatIsNotAClient) {
    // With no clients at all, Delete reports that the project is empty.
    form->Button2Click();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, " Nothing to delete in the project");
    EXPECT_EQ(desktop.shown[0].caption, kCaption);

    AddClientNode();
    AddClientNode();
    desktop.shown.clear();
    // With clients present but no node selected, a different message is shown.
    form->TreeView1->clearSelection();
    form->Button2Click();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, "Nothing selected ! ");
    EXPECT_EQ(desktop.shown[0].caption, kCaption);

    // A child node or the root: nothing happens, nothing is shown.
    desktop.shown.clear();
    // A child node of client 1, a child node of client 2 and the root: Delete ignores each one
    // without any message.
    for (ui::NodeId node : {state().clientNode[kKindLog][0], state().clientNode[kKindTraffic][1], state().simulatorNode}) {
        form->TreeView1->select(node);
        form->Button2Click();
    }
    EXPECT_TRUE(desktop.shown.empty());
    expectClients({1, 2});
}

// After a deletion the tree selects a neighbour of the deleted branch, and
// the page shown and the buttons are that node's, as a click on it gives.
TEST_F(ClientsTest, AfterADeletionThePageShownIsTheOneTheTreeSelects) {
    form->show();
    for (int i = 0; i < 3; ++i) AddClientNode();
    ProgramState &st = state();
    // The cases run in order on the same clients, each acting on what the previous one left.
    const struct {
        const char *what;
        int deleted;
        int selected;  // client number, 0: the root
    } cases[] = {
        {"the last client of three", 3, 2},
        {"the first of two", 1, 2},
        {"the only client", 2, 0},
    };
    // Trace: with 1, 2, 3, deleting 3 selects 2; of 1 and 2, deleting 1 selects 2; deleting 2, the
    // only one, selects the root.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        deleteByUser(c.deleted);
        // Queued events are processed so that selection changes reach the page and button handlers
        // before the checks.
        settle();
        // A client is represented by its settings node, the branch head; 0 stands for the root.
        const ui::NodeId node = c.selected ? st.clientNode[kKindSettings][c.selected - 1] : st.simulatorNode;
        EXPECT_EQ(form->TreeView1->selected(), node);
        ui::TabSheet *page = form->PageControl1->activePage();
        ASSERT_NE(page, nullptr);
        // The active page is named after the selected node's text, just as a click on that node
        // would show it.
        EXPECT_EQ(page->name().toStdString(), form->TreeView1->text(node).toStdString());
        // Add is on only when the root is selected, and Delete only when a client is.
        EXPECT_EQ(form->AdvGlowButton1->isEnabled(), c.selected == 0);
        EXPECT_EQ(form->AdvGlowButton2->isEnabled(), c.selected != 0);
        saveShot(form.get(), QStringLiteral("after_deleting_%1").arg(c.deleted));
    }
    EXPECT_TRUE(desktop.shown.empty());
}

}  // namespace
