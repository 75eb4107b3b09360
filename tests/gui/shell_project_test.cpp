// Save, Open and New of the main window with real clients: the example file
// read and written byte for byte, fifty clients saved and reopened cell by
// cell, the states and marks a file brings back, damaged files refused with
// nothing lost, and a cancelled or failed save that deletes nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/point_classes.h"
#include "config/settings_rows.h"
#include "shell/project_file.h"
#include "shell/project_open.h"
#include "shell/project_task.h"
#include "support/clients_fixture.h"
#include "support/point_list_driver.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;

// The 46 settings of a freshly added client in the automatic state.
QStringList defaultSettings(const QString &directory) {
    QStringList s{"127.0.0.1", "2404", "DATA_MODE", "0", "0", "0", "0", "0", "0", "12", "8", "30", "15", "10", "20",
                  "10000", "TRUE", "FALSE", directory, "1000"};
    for (int i = 0; i < 22; ++i) s << "0";
    s << "10000" << "TRUE" << "TRUE" << "COT_TWO_BYTE";
    return s;
}

QByteArray fileOf(const QList<QStringList> &clients, const QList<QList<QStringList>> &points,
                  const char *lineEnd = "\r\n") {
    QByteArray file = QByteArray::number(clients.size()) + lineEnd;
    for (int c = 0; c < clients.size(); ++c) {
        for (const QString &v : clients[c]) file += v.toUtf8() + lineEnd;
        const QList<QStringList> rows = c < points.size() ? points[c] : QList<QStringList>{};
        file += QByteArray::number(rows.size() + 1) + lineEnd;
        for (const QStringList &row : rows)
            for (const QString &v : row) file += v.toUtf8() + lineEnd;
    }
    return file;
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Everything a client's two grids hold: values and read-only marks.
struct ClientGrids {
    QStringList settings, settingsMarks;
    QList<QStringList> points, pointMarks;
    bool operator==(const ClientGrids &) const = default;
};

class ProjectTest : public guitest::ClientsTest {
protected:
    void SetUp() override {
        guitest::ClientsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    TForm2 *settings(int q) const { return state().clientForm2[q]; }
    ui::Grid *points(int q) const { return state().clientForm4[q]->AdvStringGrid1; }

    ClientGrids grids(int q) const {
        ClientGrids g;
        for (int r = 1; r <= 46; ++r) {
            g.settings << settings(q)->Value(r);
            g.settingsMarks << (settings(q)->IsValueReadOnly(r) ? "R" : "E");
        }
        for (int r = 1; r < points(q)->rowCount(); ++r) {
            QStringList cells, marks;
            for (int c = 0; c < 10; ++c) {
                cells << points(q)->cell(c, r);
                marks << (points(q)->isReadOnly(c, r) ? "R" : "E");
            }
            g.points << cells;
            g.pointMarks << marks;
        }
        return g;
    }

    // Every client in use, in slot order, with its handle.
    std::vector<std::pair<ClientGrids, KalvorObject *>> project() const {
        std::vector<std::pair<ClientGrids, KalvorObject *>> all;
        for (int q = 0; q < MAX_CLIENTS; ++q)
            if (state().clientSlotUsed[q]) all.emplace_back(grids(q), state().clients[q].psHandle);
        return all;
    }

    // A client in the configured state with its own values and points.
    void configure(int q, int stations, int pointRows) {
        TForm2 *s = settings(q);
        s->SetValue(kRowAutoGenerate, QStringLiteral("FALSE"));
        s->AdvStringGrid1EditCellDone(1, kRowAutoGenerate);
        s->SetValue(kRowStationCount, QString::number(stations));
        for (int k = 0; k < stations; ++k) s->SetValue(5 + k, QString::number(q * 10 + k + 1));
        ui::Grid *g = points(q);
        g->setRowCount(pointRows + 1);
        for (int r = 1; r <= pointRows; ++r) {
            const QStringList row{QString::number(r), "Single Point", "M_SP_TB_1 = 30", QString::number(1000 * q + r),
                                  "1", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", s->Value(5)};
            for (int c = 0; c < 10; ++c) g->setCell(c, r, row[c]);
            for (int c = 3; c <= 9; ++c) g->setReadOnly(c, r, c >= 6 && c <= 8);
        }
        state().clientForm4[q]->AdvGlowButton2->setEnabled(pointRows > 0);
        state().clientForm4[q]->AdvGlowButton3->setEnabled(pointRows > 0);
    }

    // Values of every row that a user can set, different for each client.
    void vary(int q) {
        TForm2 *s = settings(q);
        s->SetValue(1, QStringLiteral("10.0.%1.%2").arg(q / 250).arg(q % 250 + 1));
        s->SetValue(2, QString::number(2404 + q));
        s->SetValue(3, q % 2 ? "TEST_MODE" : "DATA_MODE");
        for (int r = 10; r <= 16; ++r) s->SetValue(r, QString::number(r * 3 + q));
        s->SetValue(18, q % 3 ? "FALSE" : "TRUE");
        s->AdvStringGrid1EditCellDone(1, 18);
        s->SetValue(19, QStringLiteral("/var/lib/tessivar/files %1").arg(q));
        for (int r = 20; r <= 43; ++r) s->SetValue(r, QString::number(1000 + r + q));
        s->SetValue(44, q % 4 ? "TRUE" : "FALSE");
        s->SetValue(46, q % 5 ? "COT_TWO_BYTE" : "COT_ONE_BYTE");
    }

    void addClients(int count) {
        for (int i = 0; i < count; ++i) AddClientNode();
        ASSERT_EQ(state().clientCount, count);
    }

    QTemporaryDir dir;
};

TEST_F(ProjectTest, ExampleFileReadAndWrittenByteForByte) {
    const QByteArray example = fileOf({defaultSettings("/home/op/sim")}, {});
    ASSERT_EQ(example.count('\n'), 48);
    struct Case {
        const char *what;
        QByteArray file;
    };
    const Case cases[] = {
        {"as written", example},
        {"line feeds, byte-order mark", "\xEF\xBB\xBF" + fileOf({defaultSettings("/home/op/sim")}, {}, "\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("example.kalvorclientsim"), c.file);
        if (state().clientCount > 0) desktop.answers.push_back(ui::Answer::No);
        desktop.fileNames.push_back(path("example.kalvorclientsim"));
        form->Open1Click();
        ASSERT_EQ(state().clientCount, 1);
        EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - example.kalvorclientsim");
        EXPECT_EQ(grids(0).settings, defaultSettings("/home/op/sim"));
        // The automatic state; Add Row ends enabled although its page is hidden.
        EXPECT_FALSE(form->PageControl1->isPageVisible(state().clientTab[kKindConfiguration][0]));
        EXPECT_TRUE(state().clientForm4[0]->AdvGlowButton1->isEnabled());
        EXPECT_FALSE(state().clientForm4[0]->AdvGlowButton2->isEnabled());
        EXPECT_FALSE(state().clientForm4[0]->AdvGlowButton3->isEnabled());

        desktop.fileNames.push_back(path("copy"));
        form->Save1Click();
        EXPECT_EQ(readFile(path("copy.kalvorclientsim")), example);
        EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - copy.kalvorclientsim");
    }
    // Filters of the two dialogs.
    QStringList filters;
    for (const guitest::Shown &s : desktop.shown)
        if (s.kind == "open" || s.kind == "save") filters << s.text;
    EXPECT_EQ(filters.first(), "IEC 104 Client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|");
    EXPECT_EQ(filters.last(), "IEC 104 client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|");
}

// Save gives the file its extension unless the file's own name holds it:
// a folder named with it does not count, and Open in that folder finds the
// file by its extension.
TEST_F(ProjectTest, SaveJudgesTheExtensionByTheFilesNameNotItsFolders) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("site.kalvorclientsim.d")));
    addClients(1);
    const struct {
        const char *chosen;
        const char *written;
    } cases[] = {
        {"site.kalvorclientsim.d/proj", "site.kalvorclientsim.d/proj.kalvorclientsim"},
        {"site.kalvorclientsim.d/other.kalvorclientsim", "site.kalvorclientsim.d/other.kalvorclientsim"},
        {"plain", "plain.kalvorclientsim"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        desktop.fileNames.push_back(path(QString::fromLatin1(c.chosen)));
        EXPECT_TRUE(form->SaveProject());
        EXPECT_EQ(readFile(path(QString::fromLatin1(c.written))).left(3), "1\r\n");
        EXPECT_EQ(form->windowTitle(),
                  "DIZ 60870-5-104 Azuzez Ozaredoze - " + QFileInfo(QString::fromLatin1(c.written)).fileName());
    }
    EXPECT_EQ(QDir(path("site.kalvorclientsim.d")).entryList({QStringLiteral("*.kalvorclientsim")}, QDir::Files),
              (QStringList{"other.kalvorclientsim", "proj.kalvorclientsim"}));
    EXPECT_EQ(QDir(path("site.kalvorclientsim.d")).entryList(QDir::Files).size(), 2);
}

TEST_F(ProjectTest, FiftyClientsSavedAndReopenedCellByCell) {
    addClients(50);
    for (int q = 0; q < 50; ++q) {
        if (q % 2) configure(q, 1 + q % 5, q % 7);
        vary(q);
    }
    const auto before = project();
    desktop.fileNames.push_back(path("fifty.kalvorclientsim"));
    form->Save1Click();
    EXPECT_EQ(readFile(path("fifty.kalvorclientsim")).left(4), "50\r\n");

    desktop.answers.push_back(ui::Answer::No);
    form->New1Click();
    ASSERT_EQ(state().clientCount, 0);
    EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - Untitled");

    desktop.fileNames.push_back(path("fifty.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(state().clientCount, 50);
    const auto after = project();
    ASSERT_EQ(after.size(), 50u);
    for (int q = 0; q < 50; ++q) {
        SCOPED_TRACE(q);
        EXPECT_EQ(after[q].first.settings, before[q].first.settings);
        EXPECT_EQ(after[q].first.points, before[q].first.points);
        EXPECT_EQ(after[q].first.pointMarks, before[q].first.pointMarks);
        // Reading applies the station rule, then the state's: with a point
        // list only rows 4 and 5 are editable whatever the count says.
        EXPECT_EQ(after[q].first.settingsMarks.mid(3, 6).join(""), q % 2 ? "EERRRR" : "RRRRRR");
        EXPECT_EQ(after[q].first.settingsMarks.mid(18, 2).join(""), q % 3 ? "RR" : "EE");
        EXPECT_EQ(form->PageControl1->isPageVisible(state().clientTab[kKindConfiguration][q]), q % 2 == 1);
        const bool hasPoints = q % 2 && q % 7;
        EXPECT_EQ(state().clientForm4[q]->AdvGlowButton3->isEnabled(), hasPoints);
        EXPECT_NE(after[q].second, nullptr);
        // The overview names the file's server, where Start (after a load,
        // with a point list) connects.
        const int row = state().overviewForm->FindClientRow(QStringLiteral("KALVOR_CLIENT_%1").arg(q + 1));
        ASSERT_GT(row, 0);
        const ui::Grid *overview = state().overviewForm->StringGrid1;
        EXPECT_EQ(overview->cell(TForm1::kColAddress, row), before[q].first.settings[0]);
        EXPECT_EQ(overview->cell(TForm1::kColPort, row), before[q].first.settings[1]);
    }
    // The file written again is the same file.
    desktop.fileNames.push_back(path("again.kalvorclientsim"));
    form->Save1Click();
    EXPECT_EQ(readFile(path("again.kalvorclientsim")), readFile(path("fifty.kalvorclientsim")));
    form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][13]);
    saveShot(form.get(), QStringLiteral("client_14_points"));
}

// The project file has one form whatever the user's locale: the same
// project, its numbers typed through the grids' editors, is the same bytes
// saved under C, German and Japanese, and each file opens under another
// locale to the same cells.
TEST_F(ProjectTest, TheSameBytesInEveryLocale) {
    form->resize(1200, 700);
    form->show();
    addClients(2);
    configure(1, 2, 2);
    vary(0);
    settings(0)->SetValue(19, QStringLiteral("/srv/Prüfstand/テスト 1,5"));
    desktop.fileNames.push_back(path("base"));
    form->Save1Click();

    struct Case {
        const char *name;
        const QLocale &locale;
    };
    const QLocale c = QLocale::c();
    const Case cases[] = {{"c", c}, {"german", guitest::kGerman}, {"japanese", guitest::kJapanese}};
    std::vector<QByteArray> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.name);
        guitest::LocaleScope locale(k.locale);
        desktop.answers.push_back(ui::Answer::No);
        desktop.fileNames.push_back(path("base.kalvorclientsim"));
        form->Open1Click();
        ASSERT_EQ(state().clientCount, 2);
        form->PageControl1->setActivePage(state().clientTab[kKindSettings][0]);
        settle();
        guitest::typeCell(settings(0)->AdvStringGrid1, 1, kRowPort, QStringLiteral("2410"));
        guitest::typeCell(settings(0)->AdvStringGrid1, 1, kRowT3, QStringLiteral("65535"));
        form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][1]);
        settle();
        guitest::typeCell(points(1), kColAddress, 2, QStringLiteral("16777215"));
        EXPECT_EQ(settings(0)->Value(kRowPort), "2410");
        EXPECT_EQ(points(1)->cell(kColAddress, 2), "16777215");
        const auto typed = project();
        desktop.fileNames.push_back(path(QString::fromLatin1(k.name)));
        form->Save1Click();
        files.push_back(readFile(path(QString::fromLatin1(k.name) + ".kalvorclientsim")));

        // Opened under the next locale round, and written again the same.
        guitest::LocaleScope next(cases[(i + 1) % std::size(cases)].locale);
        desktop.answers.push_back(ui::Answer::No);
        desktop.fileNames.push_back(path(QString::fromLatin1(k.name) + ".kalvorclientsim"));
        form->Open1Click();
        const auto opened = project();
        ASSERT_EQ(opened.size(), typed.size());
        for (size_t q = 0; q < typed.size(); ++q) EXPECT_EQ(opened[q].first, typed[q].first) << q;
        desktop.fileNames.push_back(path(QStringLiteral("again")));
        form->Save1Click();
        EXPECT_EQ(readFile(path("again.kalvorclientsim")), files.back());
    }
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[0], readFile(path("base.kalvorclientsim")));
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
    EXPECT_TRUE(files[0].contains("2410\r\n"));
    EXPECT_TRUE(files[0].contains("/srv/Pr\xC3\xBC"));
}

// The largest project the program lets a user make: 50 clients of 65,535
// point rows, each cell the longest text its editor offers (a file of
// about 560 MB). Saved, with the event loop turning (a timer ticks, the
// window can repaint) while the file is written, it opens again in place
// of the project, cell by cell. Under the sanitizers, which take several times the memory and
// time, 3 such clients: still a file beyond what Open took before (about
// 35 MB).
TEST_F(ProjectTest, TheLargestProjectIsSavedAndOpensAgainCellByCell) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kClients = 3;
#else
    constexpr int kClients = MAX_CLIENTS;
#endif
    constexpr int kRows = kProjectMaxPointRows;
    const QStringList longest{"", "Packed Output Circuit Information of Protection Equipment", "P_ME_NA_1 = 110", "",
                              "1000", "INROGEN = 20", "SELECT_BEFORE_OPERATE", "100000", "PARAMETER_SMOOTHINGFACTOR",
                              "65534"};
    auto rowOf = [&](int q, int r) {
        QStringList row = longest;
        row[0] = QString::number(r);
        row[3] = QString::number(16777215 - 65535 * q - r);
        return row;
    };
    const quint64 marks = PointRowReadOnlyColumns(longest[2], longest[6]);
    addClients(kClients);
    for (int q = 0; q < kClients; ++q) {
        configure(q, 1, 0);
        vary(q);
        QList<QStringList> rows;
        rows.reserve(kRows);
        for (int r = 1; r <= kRows; ++r) rows << rowOf(q, r);
        points(q)->setRowCount(kRows + 1);
        points(q)->setRows(1, rows);
        points(q)->setReadOnlyMasks(1, QList<quint64>(kRows, marks));
    }
    QList<QStringList> settingsBefore;
    for (int q = 0; q < kClients; ++q) settingsBefore << grids(q).settings;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    std::vector<int> writingTicks;  // the ticks so far at each value the bar shows while writing
    desktop.onProgressValue = [&](int) {
        if (desktop.progress.back()->texts.last() == "Writing the project file ...") writingTicks.push_back(ticks);
    };
    desktop.fileNames.push_back(path("largest.kalvorclientsim"));
    form->Save1Click();
    ticker.stop();
    desktop.onProgressValue = nullptr;
    ASSERT_EQ(desktop.progress.size(), 1u);
    EXPECT_EQ(desktop.progress[0]->texts.first(), "Checking the project ...");
    EXPECT_TRUE(desktop.progress[0]->closed);
    EXPECT_GE(writingTicks.size(), 2u);
    for (size_t i = 1; i < writingTicks.size(); ++i) EXPECT_GT(writingTicks[i], writingTicks[i - 1]) << "value " << i;
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(path("largest.kalvorclientsim"));
    form->Open1Click();
    EXPECT_EQ(desktop.count("box"), 0) << desktop.shown.back().text.toStdString();
    ASSERT_EQ(state().clientCount, kClients);
    EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - largest.kalvorclientsim");
    for (int q = 0; q < kClients; ++q) {
        SCOPED_TRACE(q);
        EXPECT_EQ(grids(q).settings, settingsBefore[q]);
        const ui::Grid *g = points(q);
        ASSERT_EQ(g->rowCount(), kRows + 1);
        int differing = 0;
        for (int r = 1; r <= kRows; ++r) {
            const QStringList row = rowOf(q, r);
            for (int c = 0; c < kProjectPointColumns; ++c) differing += g->text(c, r) != row[c];
        }
        EXPECT_EQ(differing, 0);
        for (const int r : {1, kRows})
            for (int c = 3; c < kProjectPointColumns; ++c) EXPECT_EQ(g->isReadOnly(c, r), bool(marks >> c & 1)) << r << "," << c;
    }
}

TEST_F(ProjectTest, ConfiguredClientComesBackWithItsPageNodeAndMarks) {
    QStringList s = defaultSettings("/srv");
    s[3] = "2";      // two stations
    s[4] = "5";
    s[5] = "6";
    s[44] = "false";  // any case
    auto row = [](int n, const char *group, const char *type, const char *cause, const char *model,
                  const char *timeout, const char *kpa) {
        return QStringList{QString::number(n), group, type, "100", "1", cause, model, timeout, kpa, "5"};
    };
    const QList<QStringList> rows = {
        row(1, "Single Command", "C_SC_NA_1 = 45", "NOTUSED", "DIRECT_OPERATE", "0", "PARAMETER_NONE"),
        row(2, "Double Command", "c_dc_ta_1 = 59", "NOTUSED", "SELECT_BEFORE_OPERATE", "3000", "PARAMETER_NONE"),
        row(3, "Integrated Totals", "M_IT_TB_1 = 37", "REQCOGEN= 37", "STATUS_ONLY", "0", "PARAMETER_NONE"),
        row(4, "Parameter", "P_ME_NC_1 = 112", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_LOWLIMIT"),
        row(5, "Event of Protection Equipment", "M_EP_TD_1 = 38", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"),
        row(6, "Single Point", "M_SP_NA_1 = 1", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE"),
        row(7, "Choose a Group", "", "INROGEN = 20", "odd model", "0", "PARAMETER_NONE"),
        // A command with a model the list does not know: its class decides.
        row(8, "Single Command", "C_SC_TA_1 = 58", "NOTUSED", "something", "0", "PARAMETER_NONE"),
    };
    writeFile(path("configured.kalvorclientsim"), fileOf({s}, {rows}));
    desktop.fileNames.push_back(path("configured.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(state().clientCount, 1);
    EXPECT_TRUE(form->PageControl1->isPageVisible(state().clientTab[kKindConfiguration][0]));
    const QList<ui::NodeId> children = form->TreeView1->childrenOf(state().clientNode[kKindSettings][0]);
    ASSERT_FALSE(children.isEmpty());
    EXPECT_EQ(form->TreeView1->text(children.first()), "Configuration_1");
    const ClientGrids g = grids(0);
    EXPECT_EQ(g.settingsMarks.mid(3, 6).join(""), "EERRRR");
    EXPECT_EQ(g.settings[44], "false");
    EXPECT_EQ(g.points, rows);
    // Columns 3..9: read-only R, editable E.
    const char *marks[] = {"EERERRE", "EERERRE" /* select: editable */, "EEERRRE", "EEERREE",
                           "EERRRRE", "EEERRRE", "EEERRRE", "EERERRE"};
    const char *timeoutMarks = "RERRRRRE";  // column 7 of each row
    for (int r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r + 1);
        QString m = g.pointMarks[r].mid(3).join("");
        EXPECT_EQ(m[4], QChar(timeoutMarks[r]));
        m[4] = u'?';
        QString expected = QString::fromLatin1(marks[r]);
        expected[4] = u'?';
        EXPECT_EQ(m, expected);
    }
    for (ui::GlowButton *b : {state().clientForm4[0]->AdvGlowButton1, state().clientForm4[0]->AdvGlowButton2,
                              state().clientForm4[0]->AdvGlowButton3})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(state().clientForm5[0]->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(state().clientForm5[0]->AdvGlowButton3->isEnabled());
    form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][0]);
    saveShot(form.get(), QStringLiteral("point_list"));
    form->PageControl1->setActivePage(state().clientTab[kKindSettings][0]);
    saveShot(form.get(), QStringLiteral("settings"));
    saveShot(settings(0), QStringLiteral("settings_window"));
}

// A project file is the user's data: one whose server address is no
// address opens as it is, and Load Configuration names the setting
// instead of loading a client that would never connect.
TEST_F(ProjectTest, AServerAddressThatIsNoAddressOpensAndLoadConfigurationNamesIt) {
    QStringList s = defaultSettings("/srv");
    s[0] = "/tmp/x/";
    s[3] = "1";
    s[4] = "1";
    s[44] = "FALSE";
    const QList<QStringList> rows = {{"1", "Single Point", "M_SP_NA_1 = 1", "100", "1", "INROGEN = 20",
                                      "STATUS_ONLY", "0", "PARAMETER_NONE", "1"}};
    writeFile(path("address.kalvorclientsim"), fileOf({s}, {rows}));
    desktop.fileNames.push_back(path("address.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(state().clientCount, 1);
    EXPECT_EQ(grids(0).settings, s);
    for (const guitest::Shown &shown : desktop.shown) EXPECT_NE(shown.kind, "box") << shown.text.toStdString();

    desktop.shown.clear();
    QTest::mouseClick(state().clientForm4[0]->AdvGlowButton3, Qt::LeftButton);
    settle();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "box");
    EXPECT_EQ(desktop.shown[0].text,
              "Please check the setting \"Server IP Address\": the value '/tmp/x/' is not the IP address of a "
              "host, such as 10.0.0.1");
    u32 objectState = 0;
    i16 value = 0;
    ASSERT_EQ(GetKalvorObjectStatus(state().clients[0].psHandle, &objectState, &value), 0);
    EXPECT_EQ(objectState, static_cast<u32>(OBJECT_STATE_CREATED));
    EXPECT_EQ(settings(0)->Value(kRowServerAddress), "/tmp/x/");
}

TEST_F(ProjectTest, DamagedFilesAreRefusedAndNothingIsLost) {
    addClients(2);
    configure(1, 3, 2);
    vary(0);
    form->setWindowTitle(QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim"));
    const auto before = project();
    const QByteArray good = fileOf({defaultSettings("/d")}, {});
    const QString corrupted = " Sorry, Project file correpted ";
    const QString notOpened = " Sorry, The file could not be opened ";
    ASSERT_EQ(::mkfifo(path("pipe").toLocal8Bit().constData(), 0600), 0);
    QDir(dir.path()).mkdir("folder");
    struct Case {
        const char *what;
        QString name;
        QByteArray bytes;  // written to the file first unless empty and the name is special
        QString message;
    };
    const Case cases[] = {
        {"empty", "empty", "", corrupted},
        {"count 0", "zero", "0\r\n", corrupted},
        {"count 51", "many", "51\r\n" + good.mid(3), corrupted},
        {"negative count", "negative", "-2\r\n" + good.mid(3), corrupted},
        {"no number", "words", "Project\r\n" + good.mid(3), corrupted},
        {"cut short", "cut", good.left(good.size() / 2), corrupted},
        {"second client missing", "two", "2\r\n" + good.mid(3), corrupted},
        {"point count not a number", "rows", good.left(good.size() - 3) + "many\r\n", corrupted},
        {"point rows missing", "norows", good.left(good.size() - 3) + "4\r\n1\r\n", corrupted},
        {"a line of 999 characters", "long", "1\r\n" + QByteArray(999, '1') + "\r\n", corrupted},
        {"oversized", "huge", "1\r\n" + QByteArray(16 * 1024 * 1024, ' '), corrupted},
        {"binary", "binary", QByteArray("\x00\xff\xfe\x01\x02", 5), corrupted},
        {"missing", "missing", "", notOpened},
        {"a folder", "folder", "", notOpened},
        {"a pipe", "pipe", "", notOpened},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = path(c.name);
        if (!c.bytes.isEmpty() || QString(c.what) == "empty") writeFile(name, c.bytes);
        desktop.shown.clear();
        desktop.answers.push_back(ui::Answer::No);
        desktop.fileNames.push_back(name);
        form->Open1Click();
        ASSERT_EQ(desktop.shown.size(), 3u);
        EXPECT_EQ(desktop.shown[0].kind, "question");
        EXPECT_EQ(desktop.shown[0].text, "Do you like to Save the Current Project ?");
        EXPECT_EQ(desktop.shown[2].kind, "box");
        EXPECT_EQ(desktop.shown[2].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        EXPECT_EQ(desktop.shown[2].text, c.message);
        EXPECT_EQ(project(), before);
        EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim");
    }
}

// A file of more point rows than a project holds, well formed, is too
// large; cut short, it is damaged as ever. Either leaves the project as it
// was.
TEST_F(ProjectTest, AFileBeyondWhatAProjectHoldsIsTooLargeUnlessDamaged) {
    addClients(2);
    configure(1, 1, 2);
    const auto before = project();
    QList<QStringList> rows;
    for (int r = 1; r <= kProjectMaxPointRows + 1; ++r)
        rows << QStringList{QString::number(r), "Single Point", "M_SP_TB_1 = 30", QString::number(r), "1",
                            "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"};
    QStringList s = defaultSettings("/big");
    s[kRowAutoGenerate - 1] = "FALSE";
    const QByteArray large = fileOf({s}, {rows});
    struct Case {
        const char *what;
        QByteArray file;
        QString message;
    };
    const Case cases[] = {
        {"well formed", large,
         " Sorry, The project file is too large: this program opens at most 65535 point rows per client and "
         "600000000 characters of values in all "},
        {"cut short", large.left(large.size() - 40), " Sorry, Project file correpted "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("large.kalvorclientsim"), c.file);
        desktop.shown.clear();
        desktop.answers.push_back(ui::Answer::No);
        desktop.fileNames.push_back(path("large.kalvorclientsim"));
        form->Open1Click();
        ASSERT_EQ(desktop.count("box"), 1);
        EXPECT_EQ(desktop.shown.back().text, c.message);
        EXPECT_EQ(project(), before);
    }
}

// A file is read as it was written: UTF-8, or Latin-1 when it has no UTF-8
// sequence at all; a file mixing both is refused as damaged and the
// project stays as it was (read as Latin-1 whole, its UTF-8 texts would
// come back changed without a word, and the next save would keep them so).
TEST_F(ProjectTest, TextOfAnotherEncodingIsReadAsWrittenOrRefused) {
    addClients(1);
    vary(0);
    form->setWindowTitle(QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim"));
    const auto before = project();
    auto fileWith = [](const QByteArray &folder, const QByteArray &address) {
        QByteArray file = fileOf({defaultSettings("/dir")}, {});
        file.replace("/dir", folder);
        file.replace("127.0.0.1", address);
        return file;
    };
    writeFile(path("mixed.kalvorclientsim"), fileWith("/home/j\xC3\xB6rg", "10.0.0.\xB9"));
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(path("mixed.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(desktop.count("box"), 1);
    EXPECT_EQ(desktop.shown.back().text, " Sorry, Project file correpted ");
    EXPECT_EQ(project(), before);
    EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim");

    // An 8-bit file opens, and is saved back as UTF-8.
    writeFile(path("latin.kalvorclientsim"), fileWith("/home/j\xF6rg", "10.0.0.1"));
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(path("latin.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(state().clientCount, 1);
    EXPECT_EQ(settings(0)->Value(kRowFileDirectory), QStringLiteral(u"/home/j\u00F6rg"));
    EXPECT_EQ(settings(0)->Value(1), "10.0.0.1");
    EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - latin.kalvorclientsim");
    desktop.fileNames.push_back(path("again"));
    form->Save1Click();
    EXPECT_EQ(readFile(path("again.kalvorclientsim")), fileWith("/home/j\xC3\xB6rg", "10.0.0.1"));
    EXPECT_EQ(desktop.count("box"), 1);
}

// The file is read and checked while a progress dialog is up; Cancel there
// ends the open with the project, its windows and title as they were.
TEST_F(ProjectTest, CancelWhileTheFileIsReadLeavesTheProjectAsItWas) {
    addClients(2);
    configure(1, 2, 3);
    vary(0);
    form->setWindowTitle(QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim"));
    const auto before = project();
    writeFile(path("other.kalvorclientsim"), fileOf({defaultSettings("/other")}, {}));
    desktop.cancelProgressAt = 0;
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(path("other.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(desktop.progress.size(), 1u);
    const guitest::ShownProgress &dialog = *desktop.progress[0];
    EXPECT_EQ(dialog.caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
    EXPECT_EQ(dialog.texts.first(), "Reading and checking the project file ...");
    EXPECT_TRUE(dialog.cancelled);
    EXPECT_TRUE(dialog.closed);
    EXPECT_EQ(desktop.count("box"), 0);
    EXPECT_EQ(project(), before);
    EXPECT_EQ(form->windowTitle(), "DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim");
    EXPECT_FALSE(ProjectTask::inProgress());

    // Not cancelled, the same file opens; Cancel is gone once the clients
    // are being replaced.
    desktop.cancelProgressAt = -1;
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(path("other.kalvorclientsim"));
    form->Open1Click();
    ASSERT_EQ(state().clientCount, 1);
    EXPECT_EQ(grids(0).settings, defaultSettings("/other"));
    ASSERT_EQ(desktop.progress.size(), 2u);
    EXPECT_FALSE(desktop.progress[1]->cancellable);
    EXPECT_TRUE(desktop.progress[1]->closed);
    EXPECT_EQ(desktop.progress[1]->texts.last(), "Adding client 1 of 1");
}

// A large file fills its point lists a part at a time: the event loop turns
// (a timer ticks, the window can repaint) between the parts, and the rows
// come out as the file has them with their marks.
TEST_F(ProjectTest, LargePointListsFillWhileTheWindowKeepsRepainting) {
    form->show();
    constexpr int kRows = 20000;
    QList<QStringList> rows;
    for (int r = 1; r <= kRows; ++r) {
        const bool command = r % 3 == 0;
        rows << QStringList{QString::number(r), command ? "Single Command" : "Single Point",
                            command ? "C_SC_NA_1 = 45" : "M_SP_TB_1 = 30", QString::number(r), "1",
                            command ? "NOTUSED" : "INROGEN = 20", command ? "SELECT_BEFORE_OPERATE" : "STATUS_ONLY",
                            command ? "3000" : "0", "PARAMETER_NONE", "1"};
    }
    QStringList s = defaultSettings("/big");
    s[kRowAutoGenerate - 1] = "FALSE";
    s[kRowStationCount - 1] = "1";
    s[kRowStation1 - 1] = "1";
    writeFile(path("big.kalvorclientsim"), fileOf({s, s}, {rows, rows}));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    std::vector<std::pair<int, int>> updates;  // (value, ticks so far)
    desktop.onProgressValue = [&](int permille) { updates.emplace_back(permille, ticks); };
    desktop.fileNames.push_back(path("big.kalvorclientsim"));
    form->Open1Click();
    ticker.stop();

    ASSERT_EQ(state().clientCount, 2);
    // Filling: updates from the half on, each in a turn of its own.
    std::vector<int> fillTicks;
    for (const auto &[value, at] : updates)
        if (value >= 500) fillTicks.push_back(at);
    // At least a part of 4096 rows or less per update.
    EXPECT_GE(fillTicks.size(), size_t(2 * kRows / 4096));
    for (size_t i = 1; i < fillTicks.size(); ++i) EXPECT_GT(fillTicks[i], fillTicks[i - 1]) << "update " << i;

    for (int q = 0; q < 2; ++q) {
        SCOPED_TRACE(q);
        const ClientGrids g = grids(q);
        ASSERT_EQ(g.points.size(), kRows);
        EXPECT_EQ(g.points.front(), rows.front());
        EXPECT_EQ(g.points[kRows / 2], rows[kRows / 2]);
        EXPECT_EQ(g.points.back(), rows.back());
        EXPECT_EQ(g.pointMarks[0].join(""), "EEEEEERRRE");  // a point: model, time-out and parameter locked
        EXPECT_EQ(g.pointMarks[2].join(""), "EEEEEREERE");  // a command with select before operate
        EXPECT_TRUE(state().clientForm4[q]->AdvGlowButton3->isEnabled());
    }
    form->PageControl1->setActivePage(state().clientTab[kKindConfiguration][1]);
    ui::Grid *g = points(1);
    g->scrollToBottom();
    saveShot(form.get(), QStringLiteral("last_rows"));
}

TEST_F(ProjectTest, CancelledOrFailedSaveDeletesNothing) {
    struct Command {
        const char *name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"New", [this] { form->New1Click(); }},
        {"Open", [this] { form->Open1Click(); }},
        {"Exit", [this] { form->Exit1Click(); }},
        {"close", [this] { form->close(); }},
    };
    struct Save {
        const char *what;
        QString name;  // null: the dialog is cancelled
        const char *message;
        int cancelAt = -1;  // the user cancels the progress dialog at this value
    };
    const Save saves[] = {
        {"dialog cancelled", QString(), nullptr},
        {"folder missing", path("no/such/folder/p"), " Sorry, The file could not be opened "},
        {"progress cancelled", path("p"), " Sorry, Nothing was saved: the save was cancelled ", 0},
    };
    form->show();
    addClients(2);
    vary(1);
    const auto before = project();
    for (const Command &c : commands) {
        for (const Save &s : saves) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << s.what);
            desktop.shown.clear();
            desktop.answers.push_back(ui::Answer::Yes);
            desktop.fileNames.push_back(s.name);
            desktop.cancelProgressAt = s.cancelAt;
            c.run();
            settle();
            desktop.cancelProgressAt = -1;
            EXPECT_FALSE(QFile::exists(path("p.kalvorclientsim")));
            EXPECT_EQ(project(), before);
            EXPECT_TRUE(desktop.endedWith.empty());
            EXPECT_EQ(desktop.count("closing"), 0);
            EXPECT_EQ(desktop.count("open"), 0);  // Open stopped before its dialog
            EXPECT_EQ(desktop.count("box"), s.message ? 1 : 0);
            if (s.message) {
                EXPECT_EQ(desktop.shown.back().text, s.message);
            }
            EXPECT_TRUE(form->isVisible());
        }
    }
    // Cancel at the question, and Open's own dialog cancelled after No.
    desktop.answers.push_back(ui::Answer::Cancel);
    form->New1Click();
    desktop.answers.push_back(ui::Answer::No);
    desktop.fileNames.push_back(QString());
    form->Open1Click();
    EXPECT_EQ(project(), before);

    // A save that worked: Exit then deletes the clients and ends.
    desktop.answers.push_back(ui::Answer::Yes);
    desktop.fileNames.push_back(path("last"));
    form->Exit1Click();
    EXPECT_EQ(readFile(path("last.kalvorclientsim")).left(3), "2\r\n");
    EXPECT_EQ(state().clientCount, 0);
    EXPECT_EQ(desktop.count("closing"), 1);
    EXPECT_EQ(desktop.endedWith, std::vector<int>{0});
}

// New leaves the window as a fresh start does: no file's name in the
// caption, the overview shown with its node selected, "Add Client" on and
// "Delete Client" off. An open that replaced the clients only in part names
// no file either.
TEST_F(ProjectTest, NewLeavesTheCaptionAndButtonsOfAFreshStart) {
    form->show();
    addClients(2);
    desktop.fileNames.push_back(path("mine"));
    form->Save1Click();
    const QString named = QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - mine.kalvorclientsim");
    const QString untitled = QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - Untitled");
    static int versionCalls;  // the library's version, as AddClientNode asks it
    const struct {
        const char *what;
        std::function<void()> run;
        int clientsLeft;
    } cases[] = {
        {"New, answering No",
         [&] {
             desktop.answers.push_back(ui::Answer::No);
             form->New1Click();
         },
         0},
        {"New after deleting every client by hand",
         [&] {
             deleteByUser(1);
             deleteByUser(2);
             EXPECT_EQ(form->windowTitle(), named);  // a deletion keeps the name
             form->New1Click();
         },
         0},
        {"Open refused at the file's second client",
         [&] {
             versionCalls = 0;
             stackCalls().libraryVersion = [] { return ++versionCalls > 1 ? "21.04.009" : "21.04.008"; };
             desktop.answers.push_back(ui::Answer::No);
             desktop.fileNames.push_back(path("mine.kalvorclientsim"));
             form->Open1Click();
             stackCalls().libraryVersion = kLibraryCalls.libraryVersion;
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The saved project open, its second client's page shown.
        if (state().clientCount > 0) DeleteAllClientNodes();
        desktop.fileNames.push_back(path("mine.kalvorclientsim"));
        form->Open1Click();
        ASSERT_EQ(state().clientCount, 2);
        ASSERT_EQ(form->windowTitle(), named);
        clickNode(state().clientNode[kKindSettings][1]);
        ASSERT_FALSE(form->AdvGlowButton1->isEnabled());
        desktop.shown.clear();

        c.run();
        settle();
        EXPECT_EQ(state().clientCount, c.clientsLeft);
        EXPECT_EQ(form->windowTitle(), untitled);
        if (c.clientsLeft == 0) {
            EXPECT_TRUE(form->AdvGlowButton1->isEnabled());
            EXPECT_FALSE(form->AdvGlowButton2->isEnabled());
            EXPECT_EQ(form->PageControl1->activePage(), state().simulatorTab);
            EXPECT_EQ(form->TreeView1->selected(), state().simulatorNode);
            EXPECT_EQ(desktop.count("box"), 0);
            saveShot(form.get(), QStringLiteral("after_new"));
        } else {
            EXPECT_EQ(desktop.count("box"), 1);  // the version message
        }
    }
}

TEST_F(ProjectTest, SaveNamesAndTheOldFileKeptOnFailure) {
    form->Save1Click();
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, " Sorry, Nothing to save in the project ");
    EXPECT_EQ(desktop.count("save"), 0);
    form->New1Click();  // nothing to ask
    EXPECT_EQ(desktop.shown.size(), 1u);

    addClients(1);
    struct Case {
        const char *chosen;
        const char *written;
    };
    const Case cases[] = {{"plain", "plain.kalvorclientsim"},
                          // Open lists only names that end with it.
                          {"a.kalvorclientsim.bak", "a.kalvorclientsim.bak.kalvorclientsim"},
                          {"b.KALVORCLIENTSIM", "b.KALVORCLIENTSIM.kalvorclientsim"},
                          {"c.kalvorclientsim", "c.kalvorclientsim"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        desktop.fileNames.push_back(path(c.chosen));
        form->Save1Click();
        EXPECT_TRUE(QFile::exists(path(c.written)));
        EXPECT_EQ(form->windowTitle(), QStringLiteral("DIZ 60870-5-104 Azuzez Ozaredoze - ") + c.written);
    }

    // What a file cannot hold, so that Open would refuse it, is refused
    // before the old file is touched: more point rows than a file holds,
    // then (checked first) a value the format cannot hold.
    const QByteArray old = readFile(path("c.kalvorclientsim"));
    const struct {
        const char *what;
        std::function<void()> make;
        const char *message;
    } refused[] = {
        {"more point rows than a file holds",
         [this] {
             configure(0, 1, 0);
             points(0)->setRowCount(kProjectMaxPointRows + 2);
         },
         " Sorry, The project could not be saved: KALVOR_CLIENT_1 has 65536 point rows, a project file holds at most "
         "65535 per client "},
        {"a line break in a value",
         [this] { settings(0)->SetValue(kRowFileDirectory, QStringLiteral("/tmp/two\nlines")); },
         " Sorry, The project could not be saved: a value holds a line break or is 999 characters or longer, in "
         "KALVOR_CLIENT_1 settings row 19"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        c.make();
        desktop.shown.clear();
        desktop.fileNames.push_back(path("c.kalvorclientsim"));
        form->Save1Click();
        ASSERT_EQ(desktop.count("box"), 1);
        EXPECT_EQ(desktop.shown.back().text, c.message);
        EXPECT_EQ(readFile(path("c.kalvorclientsim")), old);
        // Only the files written above: no temporary file is left behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 4);
    }
}

// A save that fails part-way, or that the user cancels while the file is
// written, leaves the old file whole and no file beside it, and says so;
// the window's caption keeps its name. The event loop turns meanwhile.
TEST_F(ProjectTest, ASaveThatFailsOrIsCancelledPartWayKeepsTheOldFile) {
    // Three clients of 65,535 rows: a file of about 25 MB, more than the
    // save queues for its writer at once.
    constexpr int kClients = 3;
    addClients(kClients);
    for (int q = 0; q < kClients; ++q) {
        configure(q, 1, 0);
        QList<QStringList> rows;
        for (int r = 1; r <= kProjectMaxPointRows; ++r)
            rows << QStringList{QString::number(r), "Measured Short Float", "M_ME_NC_1 = 13", QString::number(r), "1",
                                "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"};
        points(q)->setRowCount(kProjectMaxPointRows + 1);
        points(q)->setRows(1, rows);
    }
    desktop.fileNames.push_back(path("old.kalvorclientsim"));
    form->Save1Click();
    const QByteArray old = readFile(path("old.kalvorclientsim"));
    ASSERT_GT(old.size(), 16 << 20);
    const QString title = form->windowTitle();
    vary(1);

    struct Case {
        const char *what;
        rlim_t fileSizeLimit;  // of the process: a write beyond it fails
        int cancelAt;          // the user cancels the progress dialog at this value
        const char *message;
    };
    const Case cases[] = {
        {"a write fails at 4 MiB", 4 << 20, -1, " Sorry, The file could not be written "},
        {"Cancel once the writing is under way", RLIM_INFINITY, 300, " Sorry, Nothing was saved: the save was cancelled "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        desktop.shown.clear();
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit unlimited = limit;
        limit.rlim_cur = c.fileSizeLimit;
        // Beyond the limit write() fails with EFBIG instead of the signal ending the process.
        const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        desktop.cancelProgressAt = c.cancelAt;
        desktop.fileNames.push_back(path("old.kalvorclientsim"));
        form->Save1Click();
        desktop.cancelProgressAt = -1;
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, oldHandler);
        ticker.stop();

        EXPECT_GT(ticks, 0);
        ASSERT_EQ(desktop.count("box"), 1);
        EXPECT_EQ(desktop.shown.back().text, c.message);
        EXPECT_EQ(form->windowTitle(), title);
        EXPECT_TRUE(readFile(path("old.kalvorclientsim")) == old);
        // A writer left by a cancel removes its file on its own.
        TRY_EXPECT(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System) ==
                   QStringList{"old.kalvorclientsim"});
    }
}

}  // namespace
