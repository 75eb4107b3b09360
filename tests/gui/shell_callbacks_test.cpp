// The four callbacks reaching a client's windows: an update's row found in
// the data-object grid or appended, the status button, the directory pane,
// and the hand-over itself: order kept per client across library threads,
// nothing applied to a deleted client, waiting updates of one point shown
// once with the latest value, waiting lines bounded, and a report made on
// the GUI thread applied at once after what was queued before it.
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "commands/Unit8.h"
#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "shell/client_generation.h"
#include "shell/client_queue.h"
#include "support/callbacks_fixture.h"

namespace {

using guitest::CallbacksTest;
using guitest::displayed;
using guitest::reportFrame;
using guitest::reportStatus;
using guitest::reportUpdate;
using guitest::saveShot;
using guitest::settle;
using guitest::Update;
using namespace tessivar;

ui::Grid *gridOf(int q) { return state().clientForm5[q]->AdvStringGrid1; }
QStringList logOf(int q) { return state().clientForm7[q]->Memo1->lines(); }
QStringList trafficOf(int q) { return state().clientForm6[q]->Memo1->lines(); }

QStringList rowCells(ui::Grid *grid, int row, int from, int to) {
    QStringList cells;
    for (int c = from; c <= to; ++c) cells << grid->cell(c, row);
    return cells;
}

void setAutoGenerate(int q, const char *text) { state().clientForm2[q]->AdvStringGrid1->setCell(1, kRowAutoGenerate, text); }

int count(const QStringList &lines, const QString &line) { return static_cast<int>(lines.count(line)); }

// The text a log line holds after its date and time (short date and long
// time of the pinned locale: "12 Dec 2026 17:05:09").
QString afterPrefix(const QString &line) {
    static const QRegularExpression prefix(QStringLiteral("^\\d{1,2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d"));
    const QRegularExpressionMatch m = prefix.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : line;
}

// A posted drain applies one update a turn of the event loop while this lives.
struct OneUpdateATurn {
    std::chrono::microseconds before = ClientDrainSlice();
    OneUpdateATurn() { ClientDrainSlice() = std::chrono::microseconds{0}; }
    ~OneUpdateATurn() { ClientDrainSlice() = before; }
};

TEST_F(CallbacksTest, UpdatesOfGeneratedPointsAppendTheirRowsOnce) {
    AddClientNode();
    ui::Grid *grid = gridOf(0);
    ASSERT_EQ(grid->rowCount(), 1);
    const QRegularExpression time(QStringLiteral("^ \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4} $"));

    struct Step {
        const char *name;
        Update update;
        int row;             // the row displayed, 0: none
        u32 rowType;         // the type the display is given
        int rows;            // data rows afterwards
        QStringList cells;   // columns 0 to 7 and 9 to 12 of a new row (column 8 is the time)
        int notImplemented;  // "need to implement" lines of this update
    };
    const QString ip = QStringLiteral("127.0.0.1");
    const std::vector<Step> steps = {
        {"first update of a point appends its row", {1, 100}, 1, 1, 1,
         {"1", ip, "2404", "1", "M_SP_NA_1", "100", "0", "IV NT", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 0},
        {"the second finds it", {1, 100, 1, 2404, "127.0.0.1", 0}, 1, 1, 1, {}, 0},
        {"a time-tagged twin finds it too", {30, 100}, 1, 1, 1, {}, 0},
        {"another point", {36, 200, 5}, 2, 36, 2,
         {"2", ip, "2404", "5", "M_ME_TF_1", "200", "0", "IV NT", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 0},
        {"protection event", {38, 300}, 3, 38, 3,
         {"3", ip, "2404", "1", "M_EP_TD_1", "300", "0; Elapsed Time:0", "IV NT", "NOTUSED", "STATUS_ONLY", "0",
          "PARAMETER_NONE"},
         0},
        {"integrated totals", {37, 301}, 4, 37, 4,
         {"4", ip, "2404", "1", "M_IT_TB_1", "301", "0", "IV", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 0},
        {"parameter with its kind", {112, 302, 1, 2404, "127.0.0.1", 1, 20, 3}, 5, 112, 5,
         {"5", ip, "2404", "1", "P_ME_NC_1", "302", "0", "GD", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_LOWLIMIT"}, 0},
        {"kind of parameter out of range", {21, 303, 1, 2404, "127.0.0.1", 1, 3, 9}, 6, 21, 6,
         {"6", ip, "2404", "1", "M_ME_ND_1", "303", "0", "GD", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 0},
        {"another server of the client", {1, 100, 1, 2405, "10.0.0.2"}, 7, 1, 7,
         {"7", "10.0.0.2", "2405", "1", "M_SP_NA_1", "100", "0", "IV NT", "NOTUSED", "STATUS_ONLY", "0",
          "PARAMETER_NONE"},
         0},
        {"type outside the twin rule: a line per row of its address, then a row of its own", {2, 100}, 8, 0, 8,
         {"8", ip, "2404", "1", "2", "100", "0", "IV NT", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 1},
        {"again: its own row does not match either", {2, 100}, 9, 0, 9,
         {"9", ip, "2404", "1", "2", "100", "0", "IV NT", "NOTUSED", "STATUS_ONLY", "0", "PARAMETER_NONE"}, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        displayed().clear();
        const int logBefore = state().clientForm7[0]->Memo1->lineCount();
        reportUpdate(0, s.update);  // on the GUI thread: applied at once
        ASSERT_EQ(displayed().size(), 1u);
        EXPECT_EQ(displayed()[0].row, s.row);
        EXPECT_EQ(displayed()[0].rowType, s.rowType);
        EXPECT_EQ(displayed()[0].value, s.update.value);
        EXPECT_EQ(displayed()[0].cause, s.update.cause);
        EXPECT_EQ(grid->rowCount(), s.rows + 1);
        if (!s.cells.isEmpty()) {
            QStringList cells = rowCells(grid, s.row, 0, 7);
            cells << rowCells(grid, s.row, 9, 12);
            EXPECT_EQ(cells, s.cells);
            EXPECT_TRUE(time.match(grid->cell(8, s.row)).hasMatch()) << grid->cell(8, s.row).toStdString();
        }
        // The update's own lines, then those of the row search.
        const QStringList added = logOf(0).mid(logBefore);
        EXPECT_EQ(afterPrefix(added.first()), ":Data Update from Server");
        EXPECT_EQ(count(added, ":  cbUPDATE() match row need to implement "), s.notImplemented);
        if (s.notImplemented > 0) {
            EXPECT_TRUE(added[added.size() - s.notImplemented - 1].startsWith("COT  "));
            EXPECT_EQ(added.last(), ":  cbUPDATE() match row need to implement ");
        }
    }
    grid->autoSizeColumns();
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("generated_rows"));
}

TEST_F(CallbacksTest, RowSearchCoversHiddenRowsAndFollowsTheGrid) {
    AddClientNode();
    setAutoGenerate(0, "FALSE");
    ui::Grid *grid = gridOf(0);
    // Rows as a point list fills them: IP, port, common address, type, IOA.
    const std::vector<QStringList> rows = {
        {"127.0.0.1", "2404", "1", "M_SP_NA_1", "100"},   // 1
        {"127.0.0.1", "2404", "1", "m_me_nc_1", "200"},   // 2: the name in any case
        {"127.0.0.1", "2405", "1", "M_ME_NC_1", "200"},   // 3: another port
        {"127.0.0.1", "2404", "2", "M_DP_TB_1", "300"},   // 4: hidden by a filter
        {"127.0.0.1", "2404", "1x", "M_SP_NA_1", "500"},  // 5: no number
        {"127.0.0.1 ", "2404", "1", "M_SP_NA_1", "600"},  // 6: another address text
        {"127.0.0.1", "2404", "1", "C_SC_NA_1", "400"},   // 7: a command
        {"127.0.0.1", "2404", "1", "M_SP_TB_1", "700"},   // 8
        {"127.0.0.1", "2404", "1", "M_SP_NA_1", "700"},   // 9: same point, later row
    };
    for (const QStringList &r : rows) {
        grid->addRow();
        const int row = grid->allRowCount() - 1;
        grid->setCell(0, row, QString::number(row));
        for (int c = 0; c < r.size(); ++c) grid->setCell(c + 1, row, r[c]);
    }
    grid->hideRow(4);

    struct Case {
        const char *name;
        Update update;
        int row;  // 0: only logged
        u32 rowType;
        int notImplemented;
    };
    const std::vector<Case> cases = {
        {"time-tagged twin of the row's type", {30, 100}, 1, 1, 0},
        {"row type in lower case", {13, 200}, 2, 13, 0},
        {"port tells the rows apart", {36, 200, 1, 2405}, 3, 13, 0},
        {"a hidden row is found", {3, 300, 2}, 4, 31, 0},
        {"a cell without a number matches nothing", {1, 500}, 0, 0, 0},
        {"the address text must be the same", {1, 600}, 0, 0, 0},
        {"a monitor type never matches a command row", {1, 400}, 0, 0, 0},
        {"a command type is outside the twin rule", {45, 400}, 0, 0, 1},
        {"the first matching row ends the search", {1, 700}, 8, 30, 0},
        {"no row of that address", {1, 800}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        displayed().clear();
        const int logBefore = state().clientForm7[0]->Memo1->lineCount();
        reportUpdate(0, c.update);
        if (c.row == 0) {
            EXPECT_TRUE(displayed().empty());
        } else {
            ASSERT_EQ(displayed().size(), 1u);
            EXPECT_EQ(displayed()[0].row, c.row);
            EXPECT_EQ(displayed()[0].rowType, c.rowType);
        }
        EXPECT_EQ(count(logOf(0).mid(logBefore), ":  cbUPDATE() match row need to implement "), c.notImplemented);
        EXPECT_EQ(grid->allRowCount(), static_cast<int>(rows.size()) + 1) << "a point list gets no rows appended";
        EXPECT_TRUE(grid->isRowHidden(4));
    }

    // Rows the grid gets or changes later are found from then on.
    grid->setCell(5, 1, QStringLiteral("101"));
    displayed().clear();
    reportUpdate(0, {1, 101});
    ASSERT_EQ(displayed().size(), 1u);
    EXPECT_EQ(displayed()[0].row, 1);
    grid->setRowCount(1);
    displayed().clear();
    reportUpdate(0, {1, 101});
    EXPECT_TRUE(displayed().empty());
}

TEST_F(CallbacksTest, GeneratedRowsStopAtTheGridsLimit) {
    AddClientNode();
    ui::Grid *grid = gridOf(0);
    grid->setRowCount(kMaxGeneratedRows + 1);  // full, with rows no update matches
    reportUpdate(0, {1, 100});
    reportUpdate(0, {1, 101});
    EXPECT_TRUE(displayed().empty());
    EXPECT_EQ(grid->allRowCount(), kMaxGeneratedRows + 1);
    const QString full = QStringLiteral(":Data object grid holds 10000 rows, the most it takes: new points are only logged");
    EXPECT_EQ(count(logOf(0), full), 1) << "said once";
    grid->setRowCount(1);
    reportUpdate(0, {1, 100});
    ASSERT_EQ(displayed().size(), 1u);
    EXPECT_EQ(displayed()[0].row, 1);
}

TEST_F(CallbacksTest, ConnectionChangesShowOnTheStatusButtonAndInTheLog) {
    AddClientNode();
    TForm5 *dataObjects = state().clientForm5[0];
    EXPECT_EQ(dataObjects->AdvGlowButton1->caption(), "Server Status -Disconnected");

    reportStatus(0, true, 2404, "10.0.0.7");
    EXPECT_EQ(state().clientConnected[0], 1);
    EXPECT_EQ(dataObjects->AdvGlowButton1->caption(), "Server Status - Connected");
    EXPECT_EQ(dataObjects->AdvGlowButton1->fontColor(), QColor(0x00, 0x80, 0x00));
    QStringList log = logOf(0);
    ASSERT_GE(log.size(), 5);
    EXPECT_EQ(afterPrefix(log[log.size() - 4]), ":Client Connection status Change ");
    EXPECT_EQ(log.mid(log.size() - 3), (QStringList{"Server IP Address 10.0.0.7 ", "Server Port Number 2404", "Connected"}));
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("connected"));

    reportStatus(0, false, 2404, "10.0.0.7");
    EXPECT_EQ(state().clientConnected[0], 0);
    EXPECT_EQ(dataObjects->AdvGlowButton1->caption(), "Server Status - Disconnected");
    EXPECT_EQ(dataObjects->AdvGlowButton1->fontColor(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(logOf(0).last(), "Disconnected");
    saveShot(form.get(), QStringLiteral("disconnected"));

    // A report without its status changes nothing.
    const int lines = state().clientForm7[0]->Memo1->lineCount();
    i16 value = 0;
    cbCLIENTSTATUS(0, nullptr, nullptr, &value);
    EXPECT_EQ(state().clientForm7[0]->Memo1->lineCount(), lines);
}

TEST_F(CallbacksTest, DirectoryListingGoesToTheLogAndTheDirectoryPane) {
    AddClientNode();
    std::vector<DirectoryEntry> entries(40);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].u16FileName = static_cast<u16>(i + 1);
        entries[i].u32FileLength = static_cast<u32>(100 * (i + 1));
        entries[i].sCreationTime = SETTime{1, 2, 2024, 5, 10, 20, 30, 400, 0, 0, 0};
    }
    DirectoryListing listing{static_cast<u16>(entries.size()), 0, entries.data()};
    PointAddress a{};
    a.u16PortNumber = 2404;
    a.u16CommonAddress = 1;
    a.u32TypeId = 126;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    i16 value = 0;
    const int logBefore = state().clientForm7[0]->Memo1->lineCount();
    cbDIRECTORY(0, &a, &listing, &value);

    ui::Memo *pane = state().clientForm8[0]->Memo1;
    const QStringList lines = pane->lines();
    // The design text, then two lines per file (each text starts with a line break).
    ASSERT_EQ(lines.size(), 1 + 2 * 40);
    EXPECT_EQ(lines[0], "Memo1");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], " File Name:1\tSizeofFile:100  Time:10:20:30:400:00 Date:01:02:2024:05");
    EXPECT_EQ(lines.last(), " File Name:40\tSizeofFile:4000  Time:10:20:30:400:00 Date:01:02:2024:05");
    EXPECT_EQ(pane->topRow(), 0) << "the directory pane does not scroll";

    const QStringList log = logOf(0).mid(logBefore);
    EXPECT_EQ(log.mid(0, 4), (QStringList{"Directory Response from Server", "", "Server ip 127.0.0.1", ""}));
    EXPECT_EQ(count(log, " Object Index:39\tFile Name:40\tSizeofFile:4000"), 1);
    EXPECT_GT(state().clientForm7[0]->Memo1->topRow(), 0) << "the log scrolls";

    TForm8 *commands = state().clientForm8[0];
    commands->AdvPageControl1->setActivePage(commands->AdvTabSheet7);
    saveShot(commands, QStringLiteral("directory_pane"));
}

// 4 threads x 10,000 events for 3 clients, as several link, update and
// API threads of the library would make them.
TEST_F(CallbacksTest, EachClientKeepsTheOrderOfItsEventsAcrossThreads) {
    constexpr int kThreads = 4, kEvents = 10000, kClients = 3;
    for (int q = 0; q < kClients; ++q) AddClientNode();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEvents; ++i) {
                const int q = i % kClients;
                switch (i % 5) {
                case 3: reportUpdate(q, {13, static_cast<u32>(t * 100000 + i % 50), 1, 2404, "127.0.0.1",
                                         static_cast<u32>(i), static_cast<u32>(i), static_cast<u32>(t)});
                    break;
                case 4: {
                    const QByteArray ip = QByteArray::number(t) + ".0.0.1";
                    reportStatus(q, i % 2 == 0, static_cast<u16>(i), ip.constData());
                    break;
                }
                default: reportFrame(q, {0x68, static_cast<u8>(t), static_cast<u8>(i >> 8), static_cast<u8>(i & 0xFF)});
                }
            }
        });
    }
    go = true;
    for (std::thread &t : threads) t.join();

    // Each client had a third of the events: 3/5 of them frames.
    for (int q = 0; q < kClients; ++q) {
        int frames = 0;
        for (int i = 0; i < kEvents; ++i) frames += (i % kClients == q && i % 5 < 3) ? kThreads : 0;
        TRY_ASSERT(state().clientForm6[q]->Memo1->lineCount() == frames);
    }
    settle();

    const QRegularExpression frame(QStringLiteral(":  T ->  68 ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})$"));
    const QRegularExpression cause(QStringLiteral("^COT  (\\d+) KPA (\\d+) $"));
    const QRegularExpression statusIp(QStringLiteral("^Server IP Address (\\d)\\.0\\.0\\.1 $"));
    for (int q = 0; q < kClients; ++q) {
        SCOPED_TRACE(q);
        std::map<int, int> last;  // thread -> last event seen
        for (const QString &line : trafficOf(q)) {
            const QRegularExpressionMatch m = frame.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const int t = m.captured(1).toInt(nullptr, 16);
            const int i = m.captured(2).toInt(nullptr, 16) * 256 + m.captured(3).toInt(nullptr, 16);
            ASSERT_EQ(i % kClients, q);
            ASSERT_GT(i, last.count(t) ? last[t] : -1) << "frames of thread " << t;
            last[t] = i;
        }
        // The log: each update's and each status change's lines together and
        // in their thread's order.
        last.clear();
        const QStringList log = logOf(q);
        int updates = 0, changes = 0;
        for (int n = 0; n < log.size(); ++n) {
            int t = -1, i = -1;
            if (afterPrefix(log[n]) == ":Data Update from Server") {
                ASSERT_LT(n + 5, log.size());
                EXPECT_TRUE(log[n + 1].startsWith("Server IP Address - 127.0.0.1 port number - 2404"));
                EXPECT_TRUE(log[n + 3].startsWith("Datatype->8 Datasize->4"));
                const QRegularExpressionMatch m = cause.match(log[n + 5]);
                ASSERT_TRUE(m.hasMatch()) << log[n + 5].toStdString();
                EXPECT_EQ(log[n + 4], "Data : " + m.captured(1));
                i = m.captured(1).toInt();
                t = m.captured(2).toInt();
                ++updates;
                n += 5;
            } else if (afterPrefix(log[n]) == ":Client Connection status Change ") {
                ASSERT_LT(n + 3, log.size());
                const QRegularExpressionMatch m = statusIp.match(log[n + 1]);
                ASSERT_TRUE(m.hasMatch()) << log[n + 1].toStdString();
                t = m.captured(1).toInt();
                ASSERT_TRUE(log[n + 2].startsWith("Server Port Number "));
                i = log[n + 2].mid(19).toInt();
                EXPECT_EQ(log[n + 3], i % 2 == 0 ? "Connected" : "Disconnected");
                ++changes;
                n += 3;
            } else {
                continue;
            }
            ASSERT_EQ(i % kClients, q);
            ASSERT_GT(i, last.count(t) ? last[t] : -1) << "log of thread " << t;
            last[t] = i;
        }
        int expectedUpdates = 0, expectedChanges = 0;
        for (int i = 0; i < kEvents; ++i) {
            if (i % kClients != q) continue;
            expectedUpdates += i % 5 == 3 ? kThreads : 0;
            expectedChanges += i % 5 == 4 ? kThreads : 0;
        }
        EXPECT_EQ(updates, expectedUpdates);
        EXPECT_EQ(changes, expectedChanges);
    }
    // Every display was for the slot its update came for, latest value last.
    for (const guitest::Displayed &d : displayed()) EXPECT_EQ(d.rowType, 13u);
    form->PageControl1->setActivePage(state().clientTab[kKindLog][1]);
    saveShot(form.get(), QStringLiteral("log_of_client_2"));
    form->PageControl1->setActivePage(state().clientTab[kKindTraffic][1]);
    saveShot(form.get(), QStringLiteral("traffic_of_client_2"));
}

TEST_F(CallbacksTest, DeletingAClientDropsWhatWasQueuedForIt) {
    AddClientNode();
    AddClientNode();
    const u32 before = ClientGeneration(0);
    std::thread library([] {
        for (int i = 0; i < 100; ++i) {
            reportFrame(0, {0x68, 0x04, 0x01, 0x00, static_cast<u8>(i), 0x00});
            reportUpdate(0, {1, static_cast<u32>(100 + i)});
            reportFrame(1, {0x68, 0x04, 0x01, 0x00, static_cast<u8>(i), 0x00});
        }
        reportStatus(0, true);
    });
    library.join();
    // Deleted and replaced before the GUI thread drains anything.
    form->TreeView1->select(state().clientNode[kKindSettings][0]);
    form->Button2Click();
    AddClientNode();
    EXPECT_NE(ClientGeneration(0), before);
    settle();

    EXPECT_TRUE(trafficOf(0).isEmpty());
    ASSERT_EQ(logOf(0).size(), 1);
    EXPECT_EQ(afterPrefix(logOf(0)[0]), ":IEC 104 Client Node Created");
    EXPECT_EQ(gridOf(0)->rowCount(), 1);
    EXPECT_EQ(state().clientConnected[0], 0);
    EXPECT_EQ(state().clientForm5[0]->AdvGlowButton1->caption(), "Server Status -Disconnected");
    EXPECT_TRUE(displayed().empty());
    // The other client got all of its own.
    TRY_EXPECT(trafficOf(1).size() == 100);
}

TEST_F(CallbacksTest, WaitingUpdatesOfAPointShowTheLatestValueOnce) {
    AddClientNode();
    std::thread library([] {
        for (int i = 0; i < 1000; ++i) {
            // Ten points, each first of type 1; the first two switch between
            // the twins every round.
            const u32 ioa = static_cast<u32>(i % 10);
            const u32 type = ioa < 2 && (i / 10) % 2 == 1 ? 30 : 1;
            reportUpdate(0, {type, ioa, 1, 2404, "127.0.0.1", static_cast<u32>(i + 1), static_cast<u32>(i + 1)});
        }
    });
    library.join();
    settle();
    // The drain found ten points waiting, each once, with its last value.
    ASSERT_EQ(displayed().size(), 10u);
    std::map<int, u32> valueOfRow;
    for (const guitest::Displayed &d : displayed()) {
        EXPECT_EQ(d.rowType, 1u);
        EXPECT_EQ(d.addressType, 1u) << "keeps the first update's type";
        EXPECT_EQ(d.value, d.cause);
        valueOfRow[d.row] = d.value;
    }
    ui::Grid *grid = gridOf(0);
    ASSERT_EQ(grid->rowCount(), 11);
    for (int row = 1; row <= 10; ++row) {
        const u32 ioa = grid->cell(5, row).toUInt();
        EXPECT_EQ(valueOfRow[row], 991 + ioa) << "row " << row;
        EXPECT_EQ(grid->cell(4, row), "M_SP_NA_1");
    }
    // Every update's lines are in the log.
    int causes = 0;
    for (const QString &line : logOf(0)) causes += line.startsWith("COT  ") ? 1 : 0;
    EXPECT_EQ(causes, 1000);
}

TEST_F(CallbacksTest, LinesWaitingBeyondThePanesLimitAreDroppedAndCounted) {
    AddClientNode();
    constexpr int kLines = 60000;
    std::thread library([] {
        for (int i = 0; i < kLines; ++i)
            reportFrame(0, {static_cast<u8>(i >> 16), static_cast<u8>(i >> 8), static_cast<u8>(i)});
    });
    library.join();
    settle();
    auto frameText = [](int i) {
        return QStringLiteral(":  T ->  %1 %2 %3")
            .arg(i >> 16, 2, 16, QLatin1Char('0'))
            .arg((i >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
            .arg(i & 0xFF, 2, 16, QLatin1Char('0'));
    };
    // The newest lines within the pane's limits, the rest counted.
    ui::Memo *pane = state().clientForm6[0]->Memo1;
    const QStringList lines = pane->lines();
    const qint64 dropped = pane->droppedLineCount();
    EXPECT_EQ(lines.size() + dropped, kLines);
    EXPECT_GT(dropped, kLines - ui::kMemoMaxLines - 1);
    qsizetype chars = 0;
    for (const QString &line : lines) chars += line.size();
    EXPECT_LE(chars, ui::kMemoMaxChars);
    EXPECT_TRUE(lines.first().endsWith(frameText(static_cast<int>(dropped))));
    EXPECT_TRUE(lines.last().endsWith(frameText(kLines - 1)));
    EXPECT_EQ(pane->shownLines().first(),
              QStringLiteral("[%1 older lines were dropped: this window keeps only its newest 50000 lines or "
                             "2000000 characters]")
                  .arg(dropped));
    form->PageControl1->setActivePage(state().clientTab[kKindTraffic][0]);
    saveShot(form.get(), QStringLiteral("traffic_with_notice"));
}

// A burst of updates, more than a turn of the event loop displays (here one
// update a turn): the log and traffic panes end with the newest lines
// handed over long before the displays are done: after the first turn, or
// for a burst of more lines than a turn shows, after the turns those
// lines take; those of bursts that came meanwhile included. Beyond what
// may wait, the oldest lines are dropped and counted. Every point ends
// showing its latest value.
TEST_F(CallbacksTest, UnderABurstThePanesShowTheirNewestLines) {
    AddClientNode();
    settle();
    const OneUpdateATurn slice;
    constexpr u32 kPoints = 100;
    qint64 lines = state().clientForm7[0]->Memo1->lineCount();  // handed over so far, the dropped included
    int sent = 0;
    auto burst = [&](int updates) {
        std::thread library([from = sent, updates] {
            for (int i = from; i < from + updates; ++i) {
                reportUpdate(0, {13, 1 + static_cast<u32>(i) % kPoints, 1, 2404, "127.0.0.1", static_cast<u32>(i)});
                reportFrame(0, {0x68, 0x04, 0x01, 0x00, static_cast<u8>(i >> 8), static_cast<u8>(i)});
            }
        });
        library.join();
        sent += updates;
        lines += 6 * updates;  // per update: header, server, point, data type, value, cause
    };
    const ui::Memo *log = state().clientForm7[0]->Memo1;
    auto newestShown = [&] {
        const QStringList shown = log->lines();
        const QString frame = QStringLiteral(":  T ->  68 04 01 00 %1 %2")
                                  .arg((sent - 1) >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
                                  .arg((sent - 1) & 0xFF, 2, 16, QLatin1Char('0'));
        return shown.size() >= 2 && shown.last() == "COT  3 KPA 0 " &&
               shown[shown.size() - 2] == QStringLiteral("Data : %1").arg(sent - 1) && trafficOf(0).last().endsWith(frame);
    };
    struct Step {
        const char *what;
        int updates;   // handed over before the turns
        int turns;     // at most, until the newest lines show
        bool dropped;  // lines beyond what may wait
    };
    const Step steps[] = {
        {"a burst", 300, 1, false},
        {"another while the first is displayed", 300, 1, false},
        {"more lines than may wait", ui::kMemoMaxLines / 6 + 1000, kPoints / 2, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const size_t shownBefore = displayed().size();
        burst(s.updates);
        int turns = 0;
        while (!newestShown() && turns < 1000) {
            QCoreApplication::sendPostedEvents();
            ++turns;
        }
        EXPECT_TRUE(newestShown());
        EXPECT_LE(turns, s.turns);
        EXPECT_EQ(displayed().size(), shownBefore + turns) << "one update displayed a turn";
        EXPECT_EQ(log->lineCount() + log->droppedLineCount(), lines);
        EXPECT_EQ(log->droppedLineCount() > 0, s.dropped);
    }
    saveShot(form.get(), QStringLiteral("log_under_a_burst"));
    settle();
    ASSERT_FALSE(ClientEventsWaiting());
    EXPECT_TRUE(newestShown());
    std::map<int, u32> latest;
    for (const guitest::Displayed &d : displayed()) latest[d.row] = d.value;
    ASSERT_EQ(latest.size(), size_t{kPoints});
    for (const auto &[row, value] : latest) {
        EXPECT_EQ(static_cast<int>(value) % static_cast<int>(kPoints), row - 1);
        EXPECT_GE(static_cast<int>(value), sent - static_cast<int>(kPoints));
    }
}

TEST_F(CallbacksTest, AReportOnTheGuiThreadIsAppliedAtOnceAfterWhatWasQueued) {
    AddClientNode();
    std::thread library([] {
        for (int i = 0; i < 5; ++i) reportUpdate(0, {1, static_cast<u32>(100 + i)});
        reportFrame(0, {0x68, 0x04, 0x43, 0x00, 0x00, 0x00});
    });
    library.join();
    // As a stop on the GUI thread reports the connection down: no event is
    // processed in between.
    reportStatus(0, false);
    const QStringList log = logOf(0);
    int updates = 0;
    for (const QString &line : log) updates += afterPrefix(line) == ":Data Update from Server" ? 1 : 0;
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(log.last(), "Disconnected");
    EXPECT_EQ(afterPrefix(log[log.size() - 4]), ":Client Connection status Change ");
    EXPECT_EQ(trafficOf(0).size(), 1);
    EXPECT_EQ(displayed().size(), 5u);
    EXPECT_EQ(state().clientForm5[0]->AdvGlowButton1->caption(), "Server Status - Disconnected");
}

// A posted drain gives up the event loop when its time is up (here after
// each update) and goes on in the next turns: a call waiting behind it runs
// in between, clients take turns, each keeps its order, and a handler's own
// drain still applies all of its client's at once.
TEST_F(CallbacksTest, AFloodOfReportsIsAppliedOverSeveralTurnsInTurnAndInOrder) {
    constexpr int kClients = 3, kPoints = 40;
    for (int q = 0; q < kClients; ++q) AddClientNode();
    const OneUpdateATurn slice;
    std::thread library([] {
        for (int q = 0; q < kClients; ++q) {
            for (int i = 0; i < kPoints; ++i)
                reportUpdate(q, {13, static_cast<u32>(100 + i), 1, 2404, "127.0.0.1", static_cast<u32>(i)});
            reportStatus(q, true);
        }
    });
    library.join();
    int shownWhenTheCallRan = -1;
    QMetaObject::invokeMethod(
        qApp, [&] { shownWhenTheCallRan = static_cast<int>(displayed().size()); }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(shownWhenTheCallRan, 1);
    EXPECT_EQ(displayed().size(), 1u);

    DrainClientEvents(2);
    auto shownFor = [](int q) {
        return std::count_if(displayed().begin(), displayed().end(), [q](const guitest::Displayed &d) { return d.slot == q; });
    };
    EXPECT_EQ(shownFor(2), kPoints);
    EXPECT_EQ(state().clientConnected[2], 1);
    EXPECT_EQ(state().clientConnected[0], 0);

    TRY_ASSERT(state().clientConnected[0] == 1 && state().clientConnected[1] == 1);
    ASSERT_EQ(displayed().size(), size_t{kClients * kPoints});
    // Clients 0 and 1 in turn, one update each turn.
    std::vector<int> turns;
    for (const guitest::Displayed &d : displayed())
        if (d.slot != 2) turns.push_back(d.slot);
    for (size_t k = 1; k < turns.size(); ++k) ASSERT_NE(turns[k], turns[k - 1]) << "turn " << k;
    // Each client's rows in the order its points came, its status after them.
    for (int q = 0; q < kClients; ++q) {
        SCOPED_TRACE(q);
        std::vector<u32> values;
        for (const guitest::Displayed &d : displayed())
            if (d.slot == q) {
                EXPECT_EQ(d.row, static_cast<int>(values.size()) + 1);
                values.push_back(d.value);
            }
        for (int i = 0; i < kPoints; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], static_cast<u32>(i));
        ASSERT_EQ(gridOf(q)->rowCount(), kPoints + 1);
        EXPECT_EQ(gridOf(q)->cell(5, kPoints), QString::number(100 + kPoints - 1));
        EXPECT_EQ(logOf(q).last(), "Connected");
    }
}

}  // namespace

namespace stopscript {

i16 running(KalvorObject *, u32 *objectState, i16 *) {
    *objectState = OBJECT_STATE_RUNNING;
    return 0;
}

// A stop as the library makes it: it waits for its task to end while the
// task still reports (frames, the connection coming up), then reports the
// link down on the thread that called it.
i16 stopWithReports(KalvorObject *, i16 *) {
    std::thread task([] {
        for (int i = 0; i < 1000; ++i) reportFrame(0, {0x68, 0x04, 0x01, 0x00, static_cast<u8>(i >> 8), static_cast<u8>(i)});
        reportStatus(0, true);
    });
    task.join();
    reportStatus(0, false);
    return 0;
}

i16 refusedFree(KalvorObject *, i16 *value) {
    *value = APP_ERRORVALUE_INVALID_STATE;
    return APP_ERROR_FREE_FAILED;
}

}  // namespace stopscript

// The GUI thread inside a stop, waiting for a task whose callbacks keep
// coming, then the stop's own report on the GUI thread: nothing waits for
// the GUI thread, and the log holds the task's reports, the stop's, then the
// handler's line. (The free is refused, so the client stays to be looked at.)
TEST_F(CallbacksTest, AStatusReportInsideAStopOnTheGuiThreadNeitherWaitsNorReorders) {
    AddClientNode();
    stackCalls().objectStatus = &stopscript::running;
    stackCalls().stop = &stopscript::stopWithReports;
    stackCalls().free = &stopscript::refusedFree;
    deleteByUser(1);
    stackCalls() = kLibraryCalls;

    ASSERT_TRUE(state().clientSlotUsed[0]);
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_TRUE(desktop.shown[0].text.startsWith("Error KalvorFree() failed")) << desktop.shown[0].text.toStdString();
    QStringList log = logOf(0);
    ASSERT_EQ(log.size(), 10);
    for (QString &line : log) line = afterPrefix(line);
    EXPECT_EQ(log, (QStringList{":IEC 104 Client Node Created", ":Client Connection status Change ",
                                "Server IP Address 127.0.0.1 ", "Server Port Number 2404", "Connected",
                                ":Client Connection status Change ", "Server IP Address 127.0.0.1 ",
                                "Server Port Number 2404", "Disconnected",
                                ":Stop Success - IEC 104 Client Node State - Stopped"}));
    const QStringList traffic = trafficOf(0);
    ASSERT_EQ(traffic.size(), 1000);
    EXPECT_TRUE(traffic.last().endsWith(":  T ->  68 04 01 00 03 e7")) << traffic.last().toStdString();
    EXPECT_EQ(state().clientConnected[0], 0);
    EXPECT_EQ(state().clientForm5[0]->AdvGlowButton1->caption(), "Server Status - Disconnected");
}
