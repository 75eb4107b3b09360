// Start and Stop Communication against a live outstation on loopback (the
// scripted IEC 104 peer): the status button follows the connection, the
// updates the outstation sends fill the grid, Stop gives its log line.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/Unit7.h"
#include "support/asdu_builder.h"
#include "support/clients_fixture.h"
#include "support/iec104_peer.h"

namespace {

using guitest::saveShot;
using guitest::settle;
using namespace tessivar;
using namespace std::chrono_literals;

// Strips a leading day, three-letter month, four-digit year and hh:mm:ss stamp so log lines can be
// compared without their time. A line with no such stamp comes back whole. The static pattern is
// compiled once and shared by every call.
QString afterPrefix(const QString &line) {
    static const QRegularExpression prefix(QStringLiteral("^\\d{1,2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d"));
    const QRegularExpressionMatch m = prefix.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : line;
}

// The row of a point, 0 when the grid has none.
int rowOf(ui::Grid *g, const QString &type, const QString &ioa) {
    // Row 0 is never searched, which lets 0 mean "not found". Column 4 holds the type name and
    // column 5 the address.
    for (int r = 1; r < g->allRowCount(); ++r)
        if (g->cell(4, r) == type && g->cell(5, r) == ioa) return r;
    return 0;
}

using LiveStartTest = guitest::ClientsTest;

// A single client is pointed at a loopback peer listening on a free port. The test clicks Start
// and checks the buttons, the overview and the grid while it runs, then clicks Stop.
TEST_F(LiveStartTest, StartAgainstALiveOutstationFillsTheGridAndStopLogs) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    AddClientNode();
    TForm2 *settings = state().clientForm2[0];
    settings->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
    settings->SetValue(kRowPort, QString::number(peer.Port()));
    TForm5 *d = state().clientForm5[0];
    // Start must be enabled before anything runs, so the later disabled state comes from the
    // click.
    ASSERT_TRUE(d->AdvGlowButton2->isEnabled());
    form->resize(1280, 500);
    form->show();
    // The form is shown on the client's data-objects page, so the clicks land on visible widgets
    // and the shots capture the grid.
    form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][0]);
    settle();

    QTest::mouseClick(d->AdvGlowButton2, Qt::LeftButton);
    ASSERT_TRUE(peer.Accept(5s));
    // Data transfer has begun only once the peer reads STARTDT_ACT on the accepted connection.
    ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
    // Connecting is asynchronous, so the caption is polled rather than read once.
    TRY_ASSERT(d->AdvGlowButton1->caption() == "Server Status - Connected");
    EXPECT_EQ(d->AdvGlowButton1->fontColor(), QColor(0x00, 0x80, 0x00));
    EXPECT_FALSE(d->AdvGlowButton2->isEnabled());
    EXPECT_TRUE(d->AdvGlowButton3->isEnabled());
    // Row 1 of the overview grid is this client, and column 2 is its state.
    EXPECT_EQ(state().overviewForm->StringGrid1->cell(2, 1), "Running");

    // The time tag shared by the time-stamped points. The expected cell turns 3123 ms into second
    // 3 and year 18 into 2018.
    ktest::Cp56 t;
    t.milliseconds = 3123;
    t.minute = 5;
    t.hour = 9;
    t.day = 3;
    t.month = 7;
    t.year = 18;
    // Four points of different types, with common addresses 1 and 2. The step point's address 2
    // shows in column 3.
    ASSERT_TRUE(peer.SendI(ktest::AsduBuilder(ktest::tid::M_ME_NC_1, ktest::cot::SPONT, 1).Ioa(4001).R32(12.5f).Build()));
    ASSERT_TRUE(peer.SendI(
        ktest::AsduBuilder(ktest::tid::M_SP_TB_1, ktest::cot::INROGEN, 1).Ioa(17).Siq(true, ktest::q::NT).Time56(t).Build()));
    ASSERT_TRUE(peer.SendI(ktest::AsduBuilder(ktest::tid::M_ST_NA_1, ktest::cot::SPONT, 2).Ioa(9).Vti(-5, false, ktest::q::BL).Build()));
    // A step position in transition shows its TR letter beside the others.
    ASSERT_TRUE(peer.SendI(
        ktest::AsduBuilder(ktest::tid::M_ST_TB_1, ktest::cot::SPONT, 2).Ioa(10).Vti(5, true, ktest::q::BL).Time56(t).Build()));
    ui::Grid *g = d->AdvStringGrid1;
    // Only the last point sent is awaited. All four rows must then exist before any cell is read.
    TRY_ASSERT(rowOf(g, "M_ST_TB_1", "10") != 0);
    const int measured = rowOf(g, "M_ME_NC_1", "4001");
    const int single = rowOf(g, "M_SP_TB_1", "17");
    const int step = rowOf(g, "M_ST_NA_1", "9");
    const int moving = rowOf(g, "M_ST_TB_1", "10");
    ASSERT_TRUE(measured && single && step && moving);
    EXPECT_EQ(g->cell(6, moving), "5");
    // Each quality flag is printed followed by a space, so BL and TR together give "BL TR ".
    EXPECT_EQ(g->cell(7, moving), "BL TR ");
    // Short floats show six decimals and a trailing space. A value with no flags shows "GD ".
    EXPECT_EQ(g->cell(6, measured), "12.500000 ");
    EXPECT_EQ(g->cell(7, measured), "GD ");
    // This point has no time tag, so its time cell ends differently from the "report " of the
    // tagged point.
    EXPECT_TRUE(g->cell(8, measured).endsWith("  assu ")) << g->cell(8, measured).toStdString();
    EXPECT_EQ(g->cell(9, measured), "SPONT");
    EXPECT_EQ(g->cell(6, single), "1");
    EXPECT_EQ(g->cell(7, single), "NT ");
    EXPECT_EQ(g->cell(8, single), " 9: 5: 3   3/ 7/2018  report ");
    EXPECT_EQ(g->cell(9, single), "INROGEN");
    EXPECT_EQ(g->cell(6, step), "-5");
    EXPECT_EQ(g->cell(7, step), "BL ");
    EXPECT_EQ(g->cell(3, step), "2");
    saveShot(form.get(), QStringLiteral("running"));

    // A later value of the same point replaces it in its row.
    ASSERT_TRUE(peer.SendI(ktest::AsduBuilder(ktest::tid::M_ME_NC_1, ktest::cot::PER_CYC, 1).Ioa(4001).R32(-1.5f).Build()));
    // The update is polled for. The next check proves it overwrote the existing row instead of
    // adding one.
    TRY_EXPECT(g->cell(6, measured) == "-1.500000 ");
    // The PER_CYC cause is displayed as "PERCYC".
    EXPECT_EQ(g->cell(9, measured), "PERCYC");
    EXPECT_EQ(rowOf(g, "M_ME_NC_1", "4001"), measured);

    // Only log lines added by Stop are examined, so the count is taken first.
    const int logBefore = static_cast<int>(state().clientForm7[0]->Memo1->lines().size());
    QTest::mouseClick(d->AdvGlowButton3, Qt::LeftButton);
    const QStringList log = state().clientForm7[0]->Memo1->lines();
    QStringList tail;
    for (int i = logBefore; i < log.size(); ++i) tail << afterPrefix(log[i]);
    EXPECT_TRUE(tail.contains(":Stop Success - IEC 104 Client Node State - Stopped")) << tail.join('\n').toStdString();
    // Stop's line must also be the last one written.
    EXPECT_EQ(afterPrefix(log.last()), ":Stop Success - IEC 104 Client Node State - Stopped");
    EXPECT_EQ(d->AdvGlowButton1->caption(), "Server Status -Disconnected");
    EXPECT_TRUE(d->AdvGlowButton2->isEnabled());
    EXPECT_FALSE(d->AdvGlowButton3->isEnabled());
    EXPECT_FALSE(d->PopupMenu1->autoPopup());
    EXPECT_EQ(state().overviewForm->StringGrid1->cell(2, 1), "Stopped");
    // Stop must close the peer's connection, not just change the buttons.
    EXPECT_TRUE(peer.WaitClosed(5s));
    saveShot(form.get(), QStringLiteral("stopped"));
}

// A new client's file-transfer folder is the working folder. While file
// transfer is off the client does not use it, so a folder longer than the
// library's field holds (counted in octets, whatever the characters) never
// stops the client from starting.
TEST_F(LiveStartTest, AClientStartsFromALongWorkingFolderWithFileTransferOff) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The working folder is restored right after the client is added. A new client takes the
    // current folder as its file directory.
    const QString home = QDir::currentPath();
    const struct {
        const char *what;
        QString folder;  // one name under the temporary folder
    } cases[] = {
        {"250 octets and more of plain letters", QString(240, u'w')},
        {"80 wide characters, 240 octets", QString(80, QChar(0x65E5))},
    };
    // Each case adds a further client, so q indexes that client's forms.
    int q = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = base.filePath(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        // The temporary base path comes on top of the name's 240 octets, so the encoded full path
        // reaches at least 250 octets in both cases.
        ASSERT_GE(QFile::encodeName(folder).size(), 250);
        ASSERT_TRUE(QDir::setCurrent(folder));
        AddClientNode();
        QDir::setCurrent(home);
        TForm2 *settings = state().clientForm2[q];
        EXPECT_EQ(settings->Value(kRowFileDirectory), folder);
        // File transfer starts off, so the long folder must not be used at Start.
        EXPECT_EQ(settings->Value(kRowFileTransfer), "FALSE");

        ktest::Iec104Peer peer;
        ASSERT_TRUE(peer.Listen());
        settings->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
        settings->SetValue(kRowPort, QString::number(peer.Port()));
        TForm5 *d = state().clientForm5[q];
        form->PageControl1->setActivePage(state().clientTab[kKindDataObjects][q]);
        QTest::mouseClick(d->AdvGlowButton2, Qt::LeftButton);
        // Any message box shown by Start is collected in desktop.shown. The first one's text is
        // printed on failure.
        EXPECT_TRUE(desktop.shown.empty()) << (desktop.shown.empty() ? "" : desktop.shown[0].text.toStdString());
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        EXPECT_FALSE(d->AdvGlowButton2->isEnabled());
        EXPECT_TRUE(d->AdvGlowButton3->isEnabled());
        saveShot(form.get(), QStringLiteral("started_%1").arg(q + 1));
        // Stopping closes this client's link before the next case makes another peer and client.
        QTest::mouseClick(d->AdvGlowButton3, Qt::LeftButton);
        EXPECT_TRUE(peer.WaitClosed(5s));
        ++q;
    }
}

}  // namespace
