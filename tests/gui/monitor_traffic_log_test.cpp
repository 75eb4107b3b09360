// The traffic and log windows: Clear, Save writing what the window shows
// (file names, the notice of dropped lines, a failed save that changes
// nothing), and both windows filled by a real client object talking to an
// outstation, stopped on the GUI thread while its callbacks still come.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "monitor/log_line.h"
#include "shell/client_generation.h"
#include "shell/client_queue.h"
#include "shell/texts.h"
#include "support/callbacks_fixture.h"
#include "support/iec104_peer.h"

namespace {

using guitest::CallbacksTest;
using guitest::displayed;
using guitest::reportFrame;
using guitest::saveShot;
using guitest::settle;
using namespace tessivar;
using namespace std::chrono_literals;

QByteArray fileText(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

QByteArray asFile(const QStringList &lines) {
    QByteArray out;
    for (const QString &l : lines) out += l.toUtf8() + '\n';
    return out;
}

class TrafficLogTest : public CallbacksTest {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(TrafficLogTest, SaveWritesWhatTheWindowShows) {
    ASSERT_TRUE(dir.isValid());
    AddClientNode();
    TForm6 *traffic = state().clientForm6[0];
    TForm7 *log = state().clientForm7[0];
    for (int i = 0; i < 3; ++i) reportFrame(0, {0x68, 0x04, 0x01, 0x00, static_cast<u8>(2 * i), 0x00});
    AppendLogLine(0, QStringLiteral(":Load config Success - IEC 104 Client Node State - Loaded"));
    log->Memo1->addLine(QStringLiteral("a\ttab"));

    struct Case {
        const char *name;
        MemoWindow *window;
        QString chosen;
        QString written;
        QString filter;
    };
    const std::vector<Case> cases = {
        {"traffic, no extension", traffic, "trace", "trace.txt", "traffic Files (*.txt)|*.txt|"},
        {"log, name with .txt", log, "events.txt", "events.txt", "log Files (*.txt)|*.txt|"},
        {"another case is no .txt", traffic, "trace.TXT", "trace.TXT.txt", "traffic Files (*.txt)|*.txt|"},
        {".txt inside the name, not at its end", log, "a.txt.bak", "a.txt.bak.txt", "log Files (*.txt)|*.txt|"},
        // A folder's name does not give the file its extension.
        {"in a folder named with .txt", traffic, "logs.txt.d/trace", "logs.txt.d/trace.txt",
         "traffic Files (*.txt)|*.txt|"},
        {"in a folder named with .txt, the name with it", log, "logs.txt.d/events.txt", "logs.txt.d/events.txt",
         "log Files (*.txt)|*.txt|"},
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs.txt.d")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.shown.clear();
        desktop.fileNames.push_back(path(c.chosen));
        const QStringList before = c.window->Memo1->shownLines();
        QTest::mouseClick(c.window->AdvGlowButton2, Qt::LeftButton);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "save");
        EXPECT_EQ(desktop.shown[0].text, c.filter);
        EXPECT_EQ(fileText(path(c.written)), asFile(before));
        EXPECT_EQ(c.window->Memo1->shownLines(), before);
    }
    EXPECT_EQ(fileText(path("trace.txt")).count('\n'), 3);
    EXPECT_TRUE(fileText(path("events.txt")).endsWith("a\ttab\n"));
    EXPECT_EQ(QDir(path("logs.txt.d")).entryList(QDir::Files), (QStringList{"events.txt", "trace.txt"}));

    // Replacing a file; cancelling writes nothing.
    desktop.fileNames.push_back(QString());
    QTest::mouseClick(traffic->AdvGlowButton2, Qt::LeftButton);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);

    // Clear, then Save: an empty file in place of the old one.
    QTest::mouseClick(traffic->AdvGlowButton1, Qt::LeftButton);
    EXPECT_EQ(traffic->Memo1->lineCount(), 0);
    desktop.fileNames.push_back(path("trace"));
    QTest::mouseClick(traffic->AdvGlowButton2, Qt::LeftButton);
    EXPECT_EQ(fileText(path("trace.txt")), QByteArray());
    EXPECT_EQ(log->Memo1->lineCount(), 3) << "Clear of the traffic window leaves the log";
}

TEST_F(TrafficLogTest, SavedFileStartsWithTheNoticeOfDroppedLines) {
    ASSERT_TRUE(dir.isValid());
    AddClientNode();
    TForm7 *log = state().clientForm7[0];
    log->Memo1->setLineLimit(3, 1000);
    for (int i = 1; i <= 5; ++i) log->Memo1->addLine(QStringLiteral("line %1").arg(i));
    desktop.fileNames.push_back(path("log"));
    log->Button2Click();
    EXPECT_EQ(fileText(path("log.txt")),
              "[3 older lines were dropped: this window keeps only its newest 3 lines or 1000 characters]\n"
              "line 3\nline 4\nline 5\n");
    saveShot(log, QStringLiteral("log_with_notice"));
}

// Both windows at their own limits, filled three times over in blocks as
// the drains hand them over: lines of the traffic's length (the character
// limit binds) and of the log's (the line limit binds), other scripts
// among them, a line longer than any block after blocks have been reused,
// and lines dropped on their way. Save writes every character of the
// newest lines as they were added, after the notice of what was dropped.
TEST_F(TrafficLogTest, SaveWritesEveryCharacterOfAFullWindow) {
    ASSERT_TRUE(dir.isValid());
    AddClientNode();
    const QString frame = QStringLiteral(
        " 68 1A 0E 00 02 00 24 01 03 00 01 00 %1 00 00 00 00 C8 42 00 0C 2F 13 0E 05 07 18 2A 00 05 00 01 00 02 00 03");
    struct Case {
        const char *name;
        MemoWindow *window;
        std::function<QString(int)> line;
    };
    const std::vector<Case> cases = {
        {"traffic", state().clientForm6[0],
         [&](int i) {
             if (i % 97 == 0) return QString::fromUtf8("Z\u00fcrich \u20ac %1 \u4e2d").arg(i);
             return QStringLiteral("12:00:%1 Rx<-").arg(i % 60, 2, 10, QLatin1Char('0')) + frame.arg(i % 256, 2, 16);
         }},
        {"log", state().clientForm7[0],
         [](int i) {
             if (i % 89 == 0) return QString::fromUtf8("\U0001F600 \u00e9 %1").arg(i);
             return i % 89 == 1 ? QString() : QStringLiteral("CA 1 TypeID 36 IOA %1 COT 3").arg(i);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui::Memo *memo = c.window->Memo1;
        ASSERT_EQ(memo->maxLines(), ui::kMemoMaxLines);
        ASSERT_EQ(memo->maxChars(), ui::kMemoMaxChars);
        memo->clearLines();  // of what adding the client wrote
        QStringList texts;
        for (int i = 0; i < 3 * ui::kMemoMaxLines; ++i) texts << c.line(i);
        const int longAt = static_cast<int>(texts.size()) - 5000;
        texts[longAt] = QString::fromUtf8("\u00e9\u20ac\u4e2d").repeated(40000);
        const qint64 onTheirWay = 123;
        for (qsizetype i = 0; i < texts.size(); i += 1000) {
            if (i == texts.size() / 2) memo->noteDroppedLines(onTheirWay);
            memo->addLines(texts.mid(i, 1000));
        }
        QStringList kept;
        qsizetype chars = 0;
        for (qsizetype i = texts.size() - 1; i >= 0 && kept.size() < memo->maxLines(); --i) {
            if (chars + texts[i].size() > memo->maxChars()) break;
            chars += texts[i].size();
            kept.prepend(texts[i]);
        }
        ASSERT_TRUE(kept.first() != texts[longAt] && kept.contains(texts[longAt]));
        const qint64 dropped = texts.size() + onTheirWay - kept.size();
        EXPECT_EQ(memo->droppedLineCount(), dropped);
        EXPECT_EQ(memo->lineCount(), kept.size());

        desktop.fileNames.push_back(path(c.name));
        QTest::mouseClick(c.window->AdvGlowButton2, Qt::LeftButton);
        kept.prepend(QString::fromLatin1(tessivar::txt::kDroppedLinesNotice).arg(dropped).arg(ui::kMemoMaxLines).arg(ui::kMemoMaxChars));
        EXPECT_TRUE(fileText(path(c.name) + ".txt") == asFile(kept));
    }
}

TEST_F(TrafficLogTest, AFailedSaveIsShownAndChangesNothing) {
    ASSERT_TRUE(dir.isValid());
    AddClientNode();
    TForm6 *traffic = state().clientForm6[0];
    reportFrame(0, {0x68, 0x04, 0x07, 0x00, 0x00, 0x00});
    const QStringList shown = traffic->Memo1->shownLines();
    QFile old(path("kept.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier contents\n");
    old.close();

    struct Case {
        const char *name;
        QString chosen;
        QString written;  // the path named in the message
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    const std::vector<Case> cases = {
        {"no such folder", path("missing/trace"), path("missing/trace.txt")},
        {"a folder of that name", path("folder.txt"), path("folder.txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.shown.clear();
        desktop.fileNames.push_back(c.chosen);
        traffic->Button2Click();
        ASSERT_EQ(desktop.shown.size(), 2u);
        EXPECT_EQ(desktop.shown[1].kind, "error");
        EXPECT_TRUE(desktop.shown[1].text.startsWith("Cannot create file \"" + c.written + "\". "))
            << desktop.shown[1].text.toStdString();
        EXPECT_EQ(traffic->Memo1->shownLines(), shown);
    }
    // Nothing left beside the file that was there.
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, QStringList{"kept.txt"});
    EXPECT_EQ(fileText(path("kept.txt")), "earlier contents\n");
}

// A client object of the library connected to the scripted outstation: its
// frames in the traffic window, its connection on the status button, an
// update in the grid, and a stop on the GUI thread while another thread
// keeps reporting: nothing waits for the GUI thread, and the stop's report
// is shown before what the handler writes after it.
TEST_F(TrafficLogTest, ARealClientFillsBothWindowsAndStopsOnTheGuiThread) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    AddClientNode();
    ProgramState &st = state();
    KalvorObject *handle = st.clients[0].psHandle;
    ASSERT_NE(handle, nullptr);

    ClientServerSettings server{};
    server.u32ConnectionMode = DATA_MODE;
    server.u8CommonAddressCount = 1;
    server.au16CommonAddress[0] = 1;
    server.u16KValue = 12;
    server.u16WValue = 8;
    server.u8T0 = 5;
    server.u8T1 = 15;
    server.u8T2 = 10;
    server.u16T3 = 20;
    server.u32CommandTimeout = 5000;
    server.u16PortNumber = peer.Port();
    server.u32COTSize = COT_TWO_BYTE;
    std::strcpy(server.ai8ServerIPAddress, "127.0.0.1");
    StackConfig &config = st.clients[0].sConfig;
    config.sClientConfig.u8AutoGenerate = 1;
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.u32DebugOptions = DEBUG_OPTION_TX | DEBUG_OPTION_RX | DEBUG_OPTION_ERROR;
    config.sClientConfig.psClientServerSettings = &server;
    std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
    i16 value = 0;
    ASSERT_EQ(KalvorLoadConfiguration(handle, &config, &value), 0) << value;
    config.sClientConfig.psClientServerSettings = nullptr;
    ASSERT_EQ(KalvorStart(handle, &value), 0) << value;
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));

    TForm5 *dataObjects = st.clientForm5[0];
    TRY_ASSERT(dataObjects->AdvGlowButton1->caption() == "Server Status - Connected");
    const QString port = QString::number(peer.Port());
    const QString peerText = " IP Address 127.0.0.1 Port number " + port;
    auto trafficHas = [&](const QString &tail) {
        for (const QString &line : st.clientForm6[0]->Memo1->lines())
            if (line.endsWith(peerText + tail)) return true;
        return false;
    };
    TRY_EXPECT(trafficHas(":  T ->  68 04 07 00 00 00"));
    TRY_EXPECT(trafficHas(":  R <- 68 04 0b 00 00 00"));

    // A single point, spontaneous, from the outstation.
    ASSERT_TRUE(peer.SendI(ktest::AsduBuilder(M_SP_NA_1, 3, 1).Ioa(1001).Siq(true).Build()));
    TRY_ASSERT(!displayed().empty());
    EXPECT_EQ(displayed().back().row, 1);
    EXPECT_EQ(displayed().back().rowType, 1u);
    EXPECT_EQ(displayed().back().value & 0xFF, 1u);
    EXPECT_EQ(st.clientForm5[0]->AdvStringGrid1->cell(5, 1), "1001");
    EXPECT_EQ(st.clientForm5[0]->AdvStringGrid1->cell(2, 1), port);
    const QStringList log = st.clientForm7[0]->Memo1->lines();
    EXPECT_TRUE(log.contains("Server IP Address - 127.0.0.1 port number - " + port + " "));
    EXPECT_TRUE(log.contains("Common Address 1 Typeid ID is  1 IOA 1001 "));
    EXPECT_TRUE(log.contains("Data : 1"));

    // Another thread keeps reporting for the client while the GUI thread
    // stops it.
    std::atomic<bool> stop{false};
    std::atomic<int> reported{0};
    std::thread other([&] {
        while (!stop.load() && reported.load() < 5000) {
            reportFrame(0, {0x68, 0x04, 0x01, 0x00, 0x00, 0x00}, 1);
            ++reported;
            std::this_thread::sleep_for(50us);
        }
    });
    while (reported.load() < 100) std::this_thread::yield();
    ASSERT_EQ(KalvorStop(handle, &value), 0) << value;
    // The library reports the connection down on its link task or, when
    // that task ended first, on this thread from inside the stop (then it is
    // shown already). Either way, what the stop reported is applied before
    // the handler's own writes.
    DrainClientEvents(0);
    EXPECT_EQ(dataObjects->AdvGlowButton1->caption(), "Server Status - Disconnected");
    EXPECT_EQ(st.clientConnected[0], 0);
    EXPECT_EQ(st.clientForm7[0]->Memo1->lines().last(), "Disconnected");
    stop = true;
    other.join();
    AppendLogLine(0, QStringLiteral(":Stop Success - IEC 104 Client Node State - Stopped"));
    EXPECT_TRUE(st.clientForm7[0]->Memo1->lines().last().endsWith(":Stop Success - IEC 104 Client Node State - Stopped"));
    TRY_EXPECT(st.clientForm6[0]->Memo1->lineCount() + st.clientForm6[0]->Memo1->droppedLineCount() >=
               reported.load());
    EXPECT_TRUE(peer.WaitClosed(5s));

    form->PageControl1->setActivePage(st.clientTab[kKindTraffic][0]);
    saveShot(form.get(), QStringLiteral("traffic"));
    form->PageControl1->setActivePage(st.clientTab[kKindLog][0]);
    saveShot(form.get(), QStringLiteral("log"));
    form->PageControl1->setActivePage(st.clientTab[kKindDataObjects][0]);
    saveShot(form.get(), QStringLiteral("data_objects"));
}

}  // namespace
