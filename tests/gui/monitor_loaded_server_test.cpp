// A client's settings and point list edited after Load Configuration,
// against scripted outstations on loopback: Start of a client with a point
// list refuses every such edit until the configuration is loaded again; the
// overview, the tree filters and the command windows show the server the
// client is connected to, and commands go there; a command window that
// names another server says so instead of sending, whichever way the user
// reached its page.
#include <QHeaderView>
#include <QRegularExpression>
#include <chrono>
#include <functional>

#include "commands/Unit10.h"
#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_cells.h"
#include "shell/Unit1.h"
#include "shell/client_nodes.h"
#include "shell/client_workers.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"
#include "support/point_list_driver.h"
#include "support/tab_steps.h"

namespace {

using guitest::pickCell;
using guitest::saveShot;
using guitest::settle;
using guitest::typeCell;
using namespace tessivar;
using namespace std::chrono_literals;

class LoadedServerTest : public guitest::PointListTest {
protected:
    void TearDown() override {
        // The library objects go first, then the outstations.
        form.reset();
        PointListTest::TearDown();
    }

    TForm5 *data() const { return state().clientForm5[0]; }
    ui::Grid *settingsGrid() const { return settings()->AdvStringGrid1; }
    QString overview(int col) const { return state().overviewForm->StringGrid1->cell(col, 1); }
    void showPage(int kind) {
        form->PageControl1->setActivePage(state().clientTab[kind][0]);
        settle();
    }

    // Settings naming the outstation, and a point list of four single
    // points and one single command, loaded.
    void loadPointList(ktest::Iec104Peer &outstation, bool withParameter = false) {
        showPage(kKindSettings);
        typeCell(settingsGrid(), 1, kRowPort, QString::number(outstation.Port()));
        showPage(kKindConfiguration);
        const int single = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
        typeCell(grid(), kColAddress, single, QStringLiteral("1000"));
        typeCell(grid(), kColRange, single, QStringLiteral("4"));
        const int command = addPoint(QStringLiteral("Single Command"), QStringLiteral("C_SC_NA_1 = 45"));
        typeCell(grid(), kColAddress, command, QStringLiteral("10000"));
        if (withParameter) {
            const int parameter = addPoint(QStringLiteral("Parameter"), QStringLiteral("P_ME_NA_1 = 110"));
            typeCell(grid(), kColAddress, parameter, QStringLiteral("20000"));
        }
        load();
    }

    void load() {
        showPage(kKindConfiguration);
        QTest::mouseClick(points()->AdvGlowButton3, Qt::LeftButton);
        settle();
        EXPECT_EQ(overview(TForm1::kColStatus), "Loaded");
    }

    void start() {
        showPage(kKindDataObjects);
        QTest::mouseClick(data()->AdvGlowButton2, Qt::LeftButton);
        settle();
    }
    void stop() {
        showPage(kKindDataObjects);
        QTest::mouseClick(data()->AdvGlowButton3, Qt::LeftButton);
        settle();
    }
    void editSetting(int row, const QString &value) {
        showPage(kKindSettings);
        typeCell(settingsGrid(), 1, row, value);
    }
    // "Auto Generate Kalvor Data Objects" picked as the user picks it.
    void pickMode(const QString &value) {
        showPage(kKindSettings);
        pickCell(settingsGrid(), 1, kRowAutoGenerate, value);
    }
    // The overview's server columns, "address port".
    QString overviewServer() const { return overview(TForm1::kColAddress) + u' ' + overview(TForm1::kColPort); }

    // The client's connection on the outstation's side, in data transfer,
    // its start-up requests answered as an outstation answers them.
    void acceptLink(ktest::Iec104Peer &outstation) {
        ASSERT_TRUE(outstation.Accept(10s));
        ASSERT_TRUE(outstation.ExpectU(ktest::STARTDT_ACT, 10s));
        for (int i = 0; i < 3; ++i) {
            const auto request = outstation.ExpectI(10s);
            ASSERT_TRUE(request) << "start-up request " << i;
            outstation.SendI(ktest::ActCon(request->asdu));
            if (request->asdu[0] != ktest::tid::C_CS_NA_1) outstation.SendI(ktest::ActTerm(request->asdu));
        }
        TRY_ASSERT(data()->AdvGlowButton1->caption() == "Server Status - Connected");
    }

    // The client started on the outstation: its point list loaded for it,
    // or its points generated, with the outstation's port.
    void startOn(ktest::Iec104Peer &outstation, bool pointList) {
        if (pointList) {
            loadPointList(outstation);
        } else {
            pickMode(QStringLiteral("TRUE"));
            editSetting(kRowPort, QString::number(outstation.Port()));
        }
        start();
        acceptLink(outstation);
    }

    // The next command the outstation reads, confirmed and terminated.
    static ktest::ParsedAsdu answerCommand(ktest::Iec104Peer &outstation) {
        const auto apdu = outstation.ExpectI(20s);
        EXPECT_TRUE(apdu);
        if (!apdu) return {};
        outstation.SendI(ktest::ActCon(apdu->asdu));
        outstation.SendI(ktest::ActTerm(apdu->asdu));
        const auto parsed = ktest::ParseAsdu(apdu->asdu);
        EXPECT_TRUE(parsed);
        return parsed ? *parsed : ktest::ParsedAsdu{};
    }

    static QString awaitLine(ui::Label *result) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !result->caption().isEmpty(); }, 30000));
        return result->caption();
    }

    // The station-command window opened on General Interrogation from the
    // popup, as the user opens it.
    TForm8 *openInterrogation() {
        data()->GeneralInterrogation1->trigger();
        settle();
        return StationCommandWindow(0);
    }
    // The point-command window from the popup, after a click on the
    // command row in point-list mode.
    TForm9 *openPointCommand() {
        bool allow = true;
        ui::Grid *g = data()->AdvStringGrid1;
        for (int r = 1; r < g->allRowCount(); ++r)
            if (g->cell(kDoColType, r) == "C_SC_NA_1") data()->AdvStringGrid1CanClickCell(r, kDoColType, allow);
        data()->pointcommand1->trigger();
        settle();
        return PointCommandWindow(0);
    }

    static QString shownServer(const TForm8::Page &page) {
        return page.ipValue->caption() + QLatin1Char(' ') + page.portValue->caption();
    }
    static QString shownServer(const TForm9::Page &page) {
        return page.ipValue->caption() + QLatin1Char(' ') + page.portValue->caption();
    }

    ktest::Iec104Peer outstationA;
};

// A result line with its time of day replaced by "<time>".
QString withoutTime(QString line) {
    static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
    return line.replace(time, QStringLiteral("<time>"));
}

QString notStarted(const QString &what) {
    return QStringLiteral("box: Not started: ") + what +
           " was changed after the configuration was loaded. Load the configuration again (Load Configuration on "
           "Configuration_1) to start with the changes.";
}

// Every kind of setting and point-list change a user can make after a
// load: Start refuses it by name and starts nothing. Put back, it is no
// change; a row left without a type is none either (the load drops it); a
// deleted row is one, until the next load takes it.
TEST_F(LoadedServerTest, StartRefusesAnyEditMadeAfterTheLoadUntilItIsLoaded) {
    ASSERT_TRUE(outstationA.Listen());
    // Two stations, and the file-transfer rows open, so that every kind of
    // row can be edited.
    typeCell(settingsGrid(), 1, kRowStationCount, QStringLiteral("2"));
    typeCell(settingsGrid(), 1, kRowStation1 + 1, QStringLiteral("2"));
    pickCell(settingsGrid(), 1, kRowFileTransfer, QStringLiteral("TRUE"));
    loadPointList(outstationA, true);
    const int command = 2, parameter = 3;
    ASSERT_EQ(grid()->cell(kColType, command), "C_SC_NA_1 = 45");
    ASSERT_EQ(grid()->cell(kColType, parameter), "P_ME_NA_1 = 110");
    takeShown();

    enum Way { Type, Pick, Step, AddRow };
    struct Case {
        const char *what;  // as the refusal names it
        bool pointList;    // a point-list cell, else a setting
        int at;            // the column, or the settings row
        int row;           // the point row
        Way way;
        QString value;     // typed, picked, or the number of steps up
    };
    const Case cases[] = {
        {"the setting \"Server IP Address\"", false, kRowServerAddress, 0, Type, "127.0.0.2"},
        {"the setting \"Port Number\"", false, kRowPort, 0, Type, "2404"},
        {"the setting \"Connection Mode\"", false, kRowConnectionMode, 0, Pick, "TEST_MODE"},
        {"the setting \"Total Number of Stations(Common Address)\"", false, kRowStationCount, 0, Type, "3"},
        {"the setting \"Station Address - 1 (CommonAddress 1)\"", false, kRowStation1, 0, Type, "9"},
        {"the setting \"Station Address - 2 (CommonAddress 2)\"", false, kRowStation1 + 1, 0, Type, "8"},
        {"the setting \"K Value\"", false, kRowK, 0, Type, "20"},
        {"the setting \"W Value\"", false, kRowW, 0, Type, "5"},
        {"the setting \"t0\"", false, kRowT0, 0, Type, "31"},
        {"the setting \"t1\"", false, kRowT1, 0, Type, "16"},
        {"the setting \"t2\"", false, kRowT2, 0, Type, "11"},
        {"the setting \"t3\"", false, kRowT3, 0, Type, "21"},
        {"the setting \"Command Timeout\"", false, kRowCommandTimeout, 0, Step, "1"},
        {"the setting \"If Server Generate ACTTERM in command respond\"", false, kRowActTerm, 0, Pick, "FALSE"},
        {"the setting \"File Transfer Timeout\"", false, kRowFileTimeout, 0, Step, "2"},
        {"the setting \"File Transfer Directory Path\"", false, kRowFileDirectory, 0, Type, "/tmp"},
        {"the setting \"Enable File Transfer\"", false, kRowFileTransfer, 0, Pick, "FALSE"},
        {"the setting \"General Interragation Interval\"", false, kRowGeneralInterrogation, 0, Type, "60"},
        {"the setting \"Group 16 Interragation Interval\"", false, kRowGeneralInterrogation + 16, 0, Type, "5"},
        {"the setting \"Counter Interragation Interval\"", false, kRowGeneralInterrogation + 17, 0, Type, "30"},
        {"the setting \"Group 4 Counter Interragation Interval\"", false, kRowClockSync - 1, 0, Type, "7"},
        {"the setting \"Clock Synchronisation Period\"", false, kRowClockSync, 0, Type, "0"},
        {"the setting \"Call Update Callback even  Timestamp changes\"", false, kRowTimestampChange, 0, Pick, "FALSE"},
        {"the setting \"COT Size\"", false, kRowCotSize, 0, Pick, "COT_ONE_BYTE"},
        {"the point list", true, kColType, 1, Pick, "M_SP_TB_1 = 30"},
        {"the point list", true, kColAddress, 1, Type, "2000"},
        {"the point list", true, kColRange, 1, Type, "3"},
        {"the point list", true, kColCause, 1, Pick, "INRO2   = 22"},
        {"the point list", true, kColControlModel, command, Pick, "SELECT_BEFORE_OPERATE"},
        {"the point list", true, kColKpa, parameter, Pick, "PARAMETER_LOWLIMIT"},
        {"the point list", true, kColCommonAddress, 1, Type, "2"},
        {"the point list", true, 0, 0, AddRow, "M_DP_NA_1 = 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + (" " + c.value.toStdString()));
        ui::Grid *g = c.pointList ? grid() : settingsGrid();
        const int col = c.pointList ? c.at : 1;
        const int row = c.pointList ? c.row : c.at;
        showPage(c.pointList ? kKindConfiguration : kKindSettings);
        QStringList before;
        if (c.way != AddRow)
            for (int k = 0; k < g->colCount(); ++k) before << g->cell(k, row);
        switch (c.way) {
        case Type: typeCell(g, col, row, c.value); break;
        case Pick: pickCell(g, col, row, c.value); break;
        case AddRow: addPoint(QStringLiteral("Double Point"), c.value); break;
        case Step: {
            QSignalSpy done(g, &ui::Grid::editCellDone);
            g->editCell(col, row);
            auto *spin = qobject_cast<ui::SpinEdit *>(g->openEditor());
            ASSERT_NE(spin, nullptr);
            for (int i = 0; i < c.value.toInt(); ++i) QTest::keyClick(spin, Qt::Key_Up);
            QTest::keyClick(spin->findChild<QLineEdit *>(), Qt::Key_Return);
            TRY_ASSERT(done.count() == 1);
            settle();
            break;
        }
        }
        if (c.way != AddRow) {
            ASSERT_NE(g->cell(col, row), before[col]);
        }
        EXPECT_EQ(takeShown(), QStringList{});

        start();
        EXPECT_EQ(takeShown(), QStringList{notStarted(QString::fromLatin1(c.what))});
        EXPECT_EQ(overview(TForm1::kColStatus), "Loaded");
        EXPECT_TRUE(data()->AdvGlowButton2->isEnabled());
        EXPECT_FALSE(data()->AdvGlowButton3->isEnabled());
        EXPECT_EQ(overview(TForm1::kColPort), QString::number(outstationA.Port()));
        // The command windows name what was loaded.
        OpenStationCommandPage(0, kPageTestCommand);
        EXPECT_EQ(shownServer(StationCommandWindow(0)->pages[kPageTestCommand]),
                  "127.0.0.1 " + QString::number(outstationA.Port()));
        StationCommandWindow(0)->hide();
        if (c.at == kRowPort && !c.pointList) saveShot(form.get(), QStringLiteral("port_refused"));

        // Put back as it was.
        if (c.way == AddRow) points()->DeleteRow(grid()->allRowCount() - 1);
        else
            for (int k = 0; k < g->colCount(); ++k) g->setCell(k, row, before[k]);
    }

    // A value typed and not yet confirmed counts: Start takes the cell's
    // editor as leaving the cell does.
    showPage(kKindSettings);
    settingsGrid()->editCell(1, kRowPort);
    auto *typing = qobject_cast<ui::SpinEdit *>(settingsGrid()->openEditor());
    ASSERT_NE(typing, nullptr);
    QLineEdit *line = typing->findChild<QLineEdit *>();
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, QStringLiteral("2404"));
    start();
    EXPECT_EQ(takeShown(), QStringList{notStarted("the setting \"Port Number\"")});
    EXPECT_EQ(settingsGrid()->cell(1, kRowPort), "2404");
    EXPECT_EQ(overview(TForm1::kColStatus), "Loaded");
    settingsGrid()->setCell(1, kRowPort, QString::number(outstationA.Port()));

    // Everything as loaded, and a row still without a type: Start starts.
    showPage(kKindConfiguration);
    QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
    start();
    EXPECT_EQ(takeShown(), QStringList{});
    acceptLink(outstationA);
    EXPECT_EQ(overview(TForm1::kColStatus), "Running");
    EXPECT_EQ(overview(TForm1::kColPort), QString::number(outstationA.Port()));
    QTest::mouseClick(data()->AdvGlowButton3, Qt::LeftButton);
    ASSERT_TRUE(outstationA.WaitClosed(10s));

    // A deleted row is a change, until the next load.
    showPage(kKindConfiguration);
    const QRect number = grid()->cellRect(0, parameter);
    QWidget *header = grid()->verticalHeader()->viewport();
    QTest::mouseClick(header, Qt::LeftButton, {}, header->mapFrom(grid(), number.center()));
    settle();
    ASSERT_EQ(grid()->currentRow(), parameter);
    QTest::mouseClick(points()->AdvGlowButton2, Qt::LeftButton);
    ASSERT_EQ(grid()->cell(kColType, parameter), "");
    takeShown();
    start();
    EXPECT_EQ(takeShown(), QStringList{notStarted("the point list")});
    EXPECT_EQ(overview(TForm1::kColStatus), "Stopped");
    load();
    start();
    EXPECT_EQ(takeShown(), QStringList{});
    acceptLink(outstationA);
    EXPECT_EQ(data()->AdvStringGrid1->allRowCount(), 1 + 4 + 1);
}

// A running client whose settings are edited keeps showing and using its
// connection; the next Start takes the edit (generated points) or asks for
// a load first (a point list); afterwards every window follows the new
// connection, and a command window still naming the old one says so.
TEST_F(LoadedServerTest, WindowsAndCommandsFollowTheConnectionNotTheEditedSettings) {
    for (const bool pointList : {true, false}) {
        SCOPED_TRACE(pointList ? "point list" : "generated points");
        ktest::Iec104Peer a, b;
        ASSERT_TRUE(a.Listen());
        ASSERT_TRUE(b.Listen());
        const QString portA = QString::number(a.Port());
        const QString portB = QString::number(b.Port());
        startOn(a, pointList);
        EXPECT_EQ(overview(TForm1::kColPort), portA);

        // Edited while running: the port, and with a point list the station.
        showPage(kKindSettings);
        typeCell(settingsGrid(), 1, kRowPort, portB);
        if (pointList) typeCell(settingsGrid(), 1, kRowStation1, QStringLiteral("9"));
        EXPECT_EQ(overview(TForm1::kColPort), portA);

        // The station node still shows the connection's station 1.
        if (pointList) {
            clickNode(state().stationNode[0][0]);
            EXPECT_EQ(data()->AdvStringGrid1->hiddenRowCount(), 0);
            clickNode(state().clientNode[kKindDataObjects][0]);
        }

        // The commands go to the connection the windows show.
        TForm8 *station = openInterrogation();
        const TForm8::Page &gi = station->pages[kPageGeneralInterrogation];
        EXPECT_EQ(shownServer(gi), "127.0.0.1 " + portA);
        station->AdvSpinEdit1->setValue(1);
        QTest::mouseClick(station->Button2, Qt::LeftButton);
        const ktest::ParsedAsdu interrogation = answerCommand(a);
        EXPECT_EQ(interrogation.type, ktest::tid::C_IC_NA_1);
        EXPECT_EQ(interrogation.ca, 1);
        EXPECT_TRUE(awaitLine(gi.result).contains("C_IC_NA_1() success errorcode 0")) << gi.result->caption().toStdString();
        saveShot(station, pointList ? QStringLiteral("interrogation_list") : QStringLiteral("interrogation_generated"));

        TForm9 *point = pointList ? openPointCommand() : (data()->pointcommand1->trigger(), PointCommandWindow(0));
        settle();
        ASSERT_TRUE(point->isVisible());
        EXPECT_EQ(shownServer(point->pages[0]), "127.0.0.1 " + portA);
        point->pages[0].value->setValue(1);
        QTest::mouseClick(point->pages[0].send, Qt::LeftButton);
        const ktest::ParsedAsdu single = answerCommand(a);
        EXPECT_EQ(single.type, ktest::tid::C_SC_NA_1);
        EXPECT_EQ(single.ioa, pointList ? 10000u : 1u);
        EXPECT_TRUE(awaitLine(point->Label128).contains("Command Success")) << point->Label128->caption().toStdString();
        saveShot(point, pointList ? QStringLiteral("point_list") : QStringLiteral("point_generated"));

        // Stop and Start: generated points take the new port at once; a
        // point list asks for a load first.
        showPage(kKindDataObjects);
        QTest::mouseClick(data()->AdvGlowButton3, Qt::LeftButton);
        ASSERT_TRUE(a.WaitClosed(10s));
        takeShown();
        if (pointList) {
            // The station goes back to the one the points name.
            showPage(kKindSettings);
            typeCell(settingsGrid(), 1, kRowStation1, QStringLiteral("1"));
        }
        start();
        if (pointList) {
            EXPECT_EQ(takeShown(), QStringList{notStarted("the setting \"Port Number\"")});
            EXPECT_EQ(overview(TForm1::kColStatus), "Stopped");
            load();
            start();
        }
        EXPECT_EQ(takeShown(), QStringList{});
        acceptLink(b);
        EXPECT_EQ(overview(TForm1::kColPort), portB);
        saveShot(form.get(), pointList ? QStringLiteral("reloaded_list") : QStringLiteral("reloaded_generated"));
        form->PageControl1->setActivePage(state().simulatorTab);
        saveShot(form.get(), pointList ? QStringLiteral("overview_list") : QStringLiteral("overview_generated"));

        // The windows opened for the old connection say they have none.
        station->AdvSpinEdit1->setValue(65535);
        gi.result->setCaption(QString());
        QTest::mouseClick(station->Button2, Qt::LeftButton);
        const QString noConnection = QStringLiteral("no connection to 127.0.0.1 port %1 (its server is 127.0.0.1 port %2 now); ")
                                         .arg(portA, portB);
        EXPECT_EQ(withoutTime(gi.result->caption()),
                  "\r\n<time> : Error C_IC_NA_1() failed , this client has " + noConnection +
                      "open the page again from the data-object window")
            << gi.result->caption().toStdString();
        point->Label128->setCaption(QString());
        QTest::mouseClick(point->pages[0].send, Qt::LeftButton);
        EXPECT_EQ(withoutTime(point->Label128->caption()),
                  "\r\n<time> Command Failed , this client has " + noConnection +
                      "open the window again from the data-object window");
        EXPECT_EQ(RunningClientWorkers(0), 0);
        saveShot(point, pointList ? QStringLiteral("stale_list") : QStringLiteral("stale_generated"));

        // Opened again, they name the new connection and reach it.
        station = openInterrogation();
        EXPECT_EQ(shownServer(gi), "127.0.0.1 " + portB);
        station->AdvSpinEdit1->setValue(1);
        QTest::mouseClick(station->Button2, Qt::LeftButton);
        EXPECT_EQ(answerCommand(b).type, ktest::tid::C_IC_NA_1);
        EXPECT_TRUE(awaitLine(gi.result).contains("C_IC_NA_1() success errorcode 0")) << gi.result->caption().toStdString();
        EXPECT_EQ(a.ConnectionCount(), 1u);
        EXPECT_EQ(b.ConnectionCount(), 1u);

        showPage(kKindDataObjects);
        QTest::mouseClick(data()->AdvGlowButton3, Qt::LeftButton);
        ASSERT_TRUE(b.WaitClosed(10s));
        station->hide();
        point->hide();
        takeShown();
    }
}

// The pages the popup did not open are out of the user's reach: the wheel
// over the tabs, the keys and a screen reader's press leave each window on
// a page that names the server of the connection. After a reload for
// another server the page so reached refuses in its window's words, and
// nothing reaches either server until the window is opened again.
TEST_F(LoadedServerTest, EveryPageTheUserReachesNamesItsServerAndChecksIt) {
    for (const bool pointList : {true, false}) {
        SCOPED_TRACE(pointList ? "point list" : "generated points");
        ktest::Iec104Peer a, b;
        ASSERT_TRUE(a.Listen());
        ASSERT_TRUE(b.Listen());
        const QString portA = QString::number(a.Port());
        const QString portB = QString::number(b.Port());
        startOn(a, pointList);

        TForm8 *station = openInterrogation();
        TForm9 *point = pointList ? openPointCommand() : (data()->pointcommand1->trigger(), PointCommandWindow(0));
        settle();
        ASSERT_TRUE(point->isVisible());
        const auto shownStationPage = [&]() -> const TForm8::Page & {
            for (const TForm8::Page &p : station->pages)
                if (p.sheet == station->AdvPageControl1->activePage()) return p;
            return station->pages[0];
        };
        const auto shownPointPage = [&]() -> const TForm9::Page & {
            for (const TForm9::Page &p : point->pages)
                if (p.sheet == point->AdvPageControl1->activePage()) return p;
            return point->pages[0];
        };

        // Each way the user moves between tabs, on each window.
        for (const guitest::TabStep &step : guitest::TabSteps(station->AdvPageControl1)) {
            SCOPED_TRACE(step.name.toStdString());
            step.take(station->AdvPageControl1);
            settle();
            EXPECT_EQ(station->AdvPageControl1->activePage(), station->pages[kPageGeneralInterrogation].sheet);
            EXPECT_EQ(shownServer(shownStationPage()).toStdString(), "127.0.0.1 " + portA.toStdString());
            step.take(point->AdvPageControl1);
            settle();
            EXPECT_EQ(shownServer(shownPointPage()).toStdString(), "127.0.0.1 " + portA.toStdString());
            if (pointList) {
                EXPECT_EQ(point->AdvPageControl1->activePage(), point->pages[0].sheet);
                EXPECT_FALSE(shownPointPage().type->isEnabled());
            }
        }
        saveShot(station, pointList ? QStringLiteral("station_stepped_list") : QStringLiteral("station_stepped_generated"));
        saveShot(point, pointList ? QStringLiteral("point_stepped_list") : QStringLiteral("point_stepped_generated"));

        // Loaded again for B and started.
        stop();
        ASSERT_TRUE(a.WaitClosed(10s));
        editSetting(kRowPort, portB);
        if (pointList) load();
        start();
        takeShown();
        acceptLink(b);

        const QString noConnection =
            QStringLiteral("no connection to 127.0.0.1 port %1 (its server is 127.0.0.1 port %2 now); ").arg(portA, portB);
        for (const guitest::TabStep &step : guitest::TabSteps(station->AdvPageControl1)) {
            SCOPED_TRACE(step.name.toStdString());
            step.take(station->AdvPageControl1);
            settle();
            const TForm8::Page &page = shownStationPage();
            page.result->setCaption(QString());
            QTest::mouseClick(page.send, Qt::LeftButton);
            EXPECT_EQ(withoutTime(page.result->caption()).toStdString(),
                      ("\r\n<time> : Error C_IC_NA_1() failed , this client has " + noConnection +
                       "open the page again from the data-object window")
                          .toStdString());

            step.take(point->AdvPageControl1);
            settle();
            const TForm9::Page &pointPage = shownPointPage();
            point->Label128->setCaption(QString());
            QTest::mouseClick(pointPage.send, Qt::LeftButton);
            EXPECT_EQ(withoutTime(point->Label128->caption()).toStdString(),
                      ("\r\n<time> Command Failed , this client has " + noConnection +
                       "open the window again from the data-object window")
                          .toStdString());
            EXPECT_EQ(RunningClientWorkers(0), 0);
        }
        saveShot(station, pointList ? QStringLiteral("station_refused_list") : QStringLiteral("station_refused_generated"));
        saveShot(point, pointList ? QStringLiteral("point_refused_list") : QStringLiteral("point_refused_generated"));

        // Opened again, the windows name B: their commands are the first B
        // reads, so none went there before.
        station = openInterrogation();
        station->AdvSpinEdit1->setValue(1);
        QTest::mouseClick(station->Button2, Qt::LeftButton);
        EXPECT_EQ(answerCommand(b).type, ktest::tid::C_IC_NA_1);
        point = pointList ? openPointCommand() : (data()->pointcommand1->trigger(), PointCommandWindow(0));
        settle();
        point->pages[0].value->setValue(1);
        QTest::mouseClick(point->pages[0].send, Qt::LeftButton);
        EXPECT_EQ(answerCommand(b).type, ktest::tid::C_SC_NA_1);
        EXPECT_TRUE(awaitLine(point->Label128).contains("Command Success")) << point->Label128->caption().toStdString();
        EXPECT_EQ(a.ConnectionCount(), 1u);

        stop();
        ASSERT_TRUE(b.WaitClosed(10s));
        station->hide();
        point->hide();
        takeShown();
    }
}

// A load the library refuses leaves the object with the configuration it
// had. When the mode was switched since that one was loaded, Start names
// the switch, not the station rows the switch rewrote by itself; loaded
// again, the client starts.
TEST_F(LoadedServerTest, AfterAModeSwitchAndARefusedLoadStartNamesTheSwitch) {
    struct Case {
        const char *what;
        bool generated;  // the configuration loaded last generates its points
    };
    const Case cases[] = {
        {"generated points started and stopped, then a point list", true},
        {"two stations loaded, then generated points and back", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::Iec104Peer outstation;
        ASSERT_TRUE(outstation.Listen());
        const QString port = QString::number(outstation.Port());
        if (c.generated) {
            pickMode(QStringLiteral("TRUE"));
            editSetting(kRowPort, port);
            start();
            acceptLink(outstation);
            stop();
            ASSERT_TRUE(outstation.WaitClosed(10s));
        } else {
            editSetting(kRowStationCount, QStringLiteral("2"));
            editSetting(kRowStation1 + 1, QStringLiteral("2"));
            loadPointList(outstation);
            pickMode(QStringLiteral("TRUE"));
        }
        pickMode(QStringLiteral("FALSE"));
        ASSERT_EQ(settingsGrid()->cell(1, kRowStationCount), "1");
        // A point list with a port the library refuses: the object keeps
        // what it had, and Start is offered.
        editSetting(kRowPort, QStringLiteral("0"));
        showPage(kKindConfiguration);
        addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
        takeShown();
        QTest::mouseClick(points()->AdvGlowButton3, Qt::LeftButton);
        settle();
        const QStringList refused = takeShown();
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains("-4529")) << refused[0].toStdString();
        ASSERT_TRUE(data()->AdvGlowButton2->isEnabled());

        editSetting(kRowPort, port);
        start();
        EXPECT_EQ(takeShown(), QStringList{notStarted("the setting \"Auto Generate Kalvor Data Objects\"")});
        EXPECT_EQ(outstation.ConnectionCount(), c.generated ? 1u : 0u);
        saveShot(form.get(),
                 c.generated ? QStringLiteral("switch_refused_generated") : QStringLiteral("switch_refused_list"));

        load();
        start();
        EXPECT_EQ(takeShown(), QStringList{});
        acceptLink(outstation);
        stop();
        ASSERT_TRUE(outstation.WaitClosed(10s));
    }
}

// The overview names the server the client is connected to, or the one
// Start connects to, after every step that changes it: a load (a refused
// one changes nothing), a start, a stop, an edit of a stopped client that
// generates its points, a switch of mode. A running client keeps its live
// connection; a point list not loaded (or reset by a switch) names the
// settings a load would take. The data-object rows name the same server.
TEST_F(LoadedServerTest, TheOverviewNamesTheServerOfTheConnectionOrOfTheNextStart) {
    ktest::Iec104Peer a, b, c;
    ASSERT_TRUE(a.Listen());
    ASSERT_TRUE(b.Listen());
    ASSERT_TRUE(c.Listen());
    const QString portA = QString::number(a.Port()), portB = QString::number(b.Port()),
                  portC = QString::number(c.Port());
    const auto at = [](const QString &port) { return QStringLiteral("127.0.0.1 ") + port; };
    struct Step {
        const char *what;
        std::function<void()> act;
        QString shown;
    };
    const Step steps[] = {
        {"a point list not loaded", [] {}, at(QStringLiteral("2404"))},
        {"loaded", [&] { loadPointList(a); }, at(portA)},
        {"started", [&] { start(); acceptLink(a); }, at(portA)},
        {"the port edited while running", [&] { editSetting(kRowPort, portB); }, at(portA)},
        {"stopped", [&] { stop(); ASSERT_TRUE(a.WaitClosed(10s)); }, at(portA)},
        {"loaded again",
         [&] {
             load();
             showPage(kKindDataObjects);
             saveShot(form.get(), QStringLiteral("reloaded_rows"));
             form->PageControl1->setActivePage(state().simulatorTab);
             saveShot(form.get(), QStringLiteral("reloaded_overview"));
         },
         at(portB)},
        {"a load the library refuses",
         [&] {
             editSetting(kRowPort, QStringLiteral("0"));
             showPage(kKindConfiguration);
             QTest::mouseClick(points()->AdvGlowButton3, Qt::LeftButton);
             settle();
             EXPECT_EQ(takeShown().size(), 1);
             editSetting(kRowPort, portC);
         },
         at(portB)},
        {"switched to generated points", [&] { pickMode(QStringLiteral("TRUE")); }, at(portC)},
        {"back to a point list", [&] { pickMode(QStringLiteral("FALSE")); }, at(portC)},
        {"generated points started", [&] { pickMode(QStringLiteral("TRUE")); start(); acceptLink(c); }, at(portC)},
        {"the port edited while running", [&] { editSetting(kRowPort, portA); }, at(portC)},
        {"stopped", [&] { stop(); ASSERT_TRUE(c.WaitClosed(10s)); }, at(portA)},
        {"the port edited while stopped", [&] { editSetting(kRowPort, portB); }, at(portB)},
        {"the address edited while stopped", [&] { editSetting(kRowServerAddress, QStringLiteral("127.0.0.2")); },
         QStringLiteral("127.0.0.2 ") + portB},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(overviewServer().toStdString(), s.shown.toStdString());
        const ui::Grid *rows = data()->AdvStringGrid1;
        for (int r = 1; r < rows->allRowCount(); ++r) {
            const QString row = rows->cell(kDoColAddress, r) + u' ' + rows->cell(kDoColPort, r);
            EXPECT_EQ(row.toStdString(), s.shown.toStdString()) << "row " << r;
        }
    }
    form->PageControl1->setActivePage(state().simulatorTab);
    saveShot(form.get(), QStringLiteral("overview_next_start"));
}

}  // namespace
