// The station-command window of a client and the workers it starts,
// against scripted outstations on loopback: the popup's preparation of the
// window, what each page puts on the wire and the result line it shows,
// the station-address check, file and directory reads, inputs that do not
// fit the library's records, two clients' windows side by side, and a
// client deleted while its command waits.
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "client/file/filetransfer_fixture.h"
#include "commands/Unit10.h"
#include "commands/Unit8.h"
#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "shell/client_workers.h"
#include "support/clients_fixture.h"
#include "support/iec104_peer.h"

// Failure messages show texts as texts.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using guitest::saveShot;
using guitest::settle;
using ktest::Bytes;
using namespace tessivar;
using namespace std::chrono_literals;

QString codeText(i16 code) {
    ErrorTextRequest r{};
    r.i16ErrorNumber = code;
    KalvorErrorCodeString(&r);
    return QString::fromUtf8(r.pcErrorDescription);
}

QString valueText(i16 value) {
    ErrorTextRequest r{};
    r.i16ErrorNumber = value;
    KalvorErrorValueString(&r);
    return QString::fromUtf8(r.pcErrorDescription);
}

// The result lines of pages 0..7 as the user reads them, with "<time>" for
// the time of day: failure, then success.
const char *const kLines[8][2] = {
    {"\r\n <time> : Error C_IC_NA_1() failed errorcode %1  -  %2 , errorvalue %3  - %4",
     "\r\n <time> : C_IC_NA_1() success errorcode %1 - %2 , errorvalue %3 - %4"},
    {"\r\n <time> : Error C_CI_NA_1() failed errorcode %1 - %2, errorvalue %3 - %4",
     "\r\n <time> : C_CI_NA_1() success errorcode %1 - %2,  errorvalue %3 - %4"},
    {"\r\n <time> : Error C_CS_NA_1() failed, errorcode %1 - %2, errorvalue %3 - %4",
     "\r\n <time> : C_CS_NA_1() success, errorcode %1 - %2, errorvalue %3 - %4"},
    {"\r\n <time> :  Error C_RP_NA_1() failed , errorcode %1 - %2, errorvalue %3 - %4",
     "\r\n <time> :C_RP_NA_1() success , errorcode %1 - %2, errorvalue %3 - %4"},
    {"\r\n <time> :  Error C_TS_NA_1() failed , errorcode %1 - %2, errorvalue %3 - %4",
     "\r\n<time> :  C_TS_NA_1() success , errorcode %1 - %2, errorvalue %3 - %4"},
    {"\r\n<time> : Error File read() failed , errorcode %1 - %2, errorvalue %3 - %4",
     "\r\n<time> : File read() success , errorcode %1 - %2, errorvalue %3 - %4"},
    {"\r\n<time> : Error Dir read() failed , errorcode %1 - %2,  errorvalue %3 - %4",
     "\r\n<time> : Dir read() success , errorcode %1 - %2,  errorvalue %3 - %4"},
    {"\r\n <time> : Error KalvorClientChangeState() failed , errorcode %1 - %2,  errorvalue %3 - %4",
     "\r\n<time> : KalvorClientChangeState() success , errorcode %1 - %2,  errorvalue %3 - %4"},
};

QString expectedLine(int page, i16 code, i16 value) {
    return QString::fromLatin1(kLines[page][code == 0 ? 1 : 0])
        .arg(QString::number(code), codeText(code), QString::number(value), valueText(value));
}

// A result line with its time of day (the locale's long format, pinned to
// hh:mm:ss by the test's locale) replaced by "<time>".
QString withoutTime(const QString &line) {
    static const QRegularExpression time(QStringLiteral("\\b\\d\\d:\\d\\d:\\d\\d\\b"));
    QString copy = line;
    return copy.replace(time, QStringLiteral("<time>"));
}

// A command as the outstation read it.
struct Received {
    ktest::ParsedAsdu asdu;
    Bytes raw;  // the ASDU, to mirror back
};

constexpr u16 kStation = 1;  // the common address the library is configured with

class StationCommandsTest : public guitest::ClientsTest {
protected:
    TForm8 *window(int q) { return StationCommandWindow(q); }
    TForm2 *settings(int q) { return state().clientForm2[q]; }

    // Points slot q's settings at the peer, then loads its library object
    // with one dial-out connection to the peer and starts it. The
    // configuration is given to the library here by hand, without a point
    // list, so every command the window lets through reaches the wire.
    // Returns once data transfer runs and the link's start-up requests
    // (clock synchronisation, interrogation, counter interrogation) came.
    void link(int q, ktest::Iec104Peer &peer) {
        ASSERT_TRUE(peer.Listen());
        settings(q)->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
        settings(q)->SetValue(kRowPort, QString::number(peer.Port()));
        ClientServerSettings &s = servers[q];
        s = ClientServerSettings{};
        s.u32ConnectionMode = DATA_MODE;
        s.u8CommonAddressCount = 1;
        s.au16CommonAddress[0] = kStation;
        s.u16KValue = 12;
        s.u16WValue = 8;
        s.u8T0 = 5;
        s.u8T1 = 15;
        s.u8T2 = 10;
        s.u16T3 = 20;
        s.u32CommandTimeout = 30000;
        s.u32FileTransferTimeout = 30000;
        s.u8FileTransferEnable = 1;
        s.u16PortNumber = peer.Port();
        s.u32COTSize = COT_TWO_BYTE;
        std::strcpy(s.ai8ServerIPAddress, "127.0.0.1");
        ASSERT_TRUE(files.isValid());
        std::snprintf(s.ai8FileDirectory, sizeof s.ai8FileDirectory, "%s", files.path().toUtf8().constData());
        StackConfig &config = state().clients[q].sConfig;
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &s;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        KalvorObject *handle = state().clients[q].psHandle;
        i16 value = 0;
        ASSERT_EQ(KalvorLoadConfiguration(handle, &config, &value), 0) << value;
        config.sClientConfig.psClientServerSettings = nullptr;  // the library keeps its own copy
        ASSERT_EQ(KalvorStart(handle, &value), 0) << value;
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        // The start-up requests are answered, as an outstation does: the
        // client gives each answer of a kind to its oldest request.
        for (int i = 0; i < 3; ++i) {
            auto request = peer.ExpectI(5s);
            ASSERT_TRUE(request) << "start-up request " << i;
            peer.SendI(ktest::ActCon(request->asdu));
            if (request->asdu[0] != ktest::tid::C_CS_NA_1) peer.SendI(ktest::ActTerm(request->asdu));
        }
    }

    // The next I frame the outstation reads.
    static std::optional<Received> nextCommand(ktest::Iec104Peer &peer) {
        auto apdu = peer.ExpectI(10s);
        if (!apdu) return std::nullopt;
        auto parsed = ktest::ParseAsdu(apdu->asdu);
        if (!parsed) return std::nullopt;
        return Received{*parsed, apdu->asdu};
    }

    // The user presses a send button.
    static void press(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Waits for a result line in the label (the worker hands it over).
    static QString awaitLine(ui::Label *result) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !result->caption().isEmpty(); }, 20000));
        return result->caption();
    }

    ClientServerSettings servers[MAX_CLIENTS]{};
    QTemporaryDir files;
    ktest::Iec104Peer peer1, peer2;
};

// ------------------------------------------------- the popup's preparation

TEST_F(StationCommandsTest, OpeningAPageShowsOnlyThatPageWithTheClientsServer) {
    AddClientNode();
    AddClientNode();
    TForm8 *w = window(1);
    settings(1)->SetValue(kRowServerAddress, QStringLiteral("192.168.10.20"));
    settings(1)->SetValue(kRowPort, QStringLiteral("2405"));
    EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(state().stationCmdClient, 0);

    for (int page = 0; page < kStationPageCount; ++page) {
        SCOPED_TRACE(page);
        const TForm8::Page &shown = w->pages[static_cast<size_t>(page)];
        shown.result->setCaption(QStringLiteral("\r\n an earlier line"));
        w->Memo1->setLines({QStringLiteral("an earlier listing")});
        OpenStationCommandPage(1, page);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(state().stationCmdClient, 1);
        for (const TForm8::Page &p : w->pages) EXPECT_EQ(w->AdvPageControl1->isPageVisible(p.sheet), &p == &shown);
        EXPECT_EQ(w->AdvPageControl1->activePage(), shown.sheet);
        EXPECT_EQ(shown.ipValue->caption(), "192.168.10.20");
        EXPECT_EQ(shown.portValue->caption(), "2405");
        EXPECT_EQ(shown.result->caption(), "");
        EXPECT_EQ(w->Memo1->lineCount(), page == kPageDirectoryRead ? 0 : 1);
        if (page == kPageGeneralInterrogation || page == kPageDirectoryRead)
            saveShot(w, QStringLiteral("opened_page%1").arg(page));
    }
    // Client 1's window was not touched.
    EXPECT_TRUE(window(0)->isHidden());
    EXPECT_EQ(window(0)->Label6->caption(), "server ipaddress");

    // Settings edited later show only when a page is opened again; another
    // page's line stays in its hidden label.
    OpenStationCommandPage(1, kPageClockSync);
    w->Label31->setCaption(QStringLiteral("\r\n clock line"));
    settings(1)->SetValue(kRowServerAddress, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(w->Label15->caption(), "192.168.10.20");
    OpenStationCommandPage(1, kPageTestCommand);
    EXPECT_EQ(w->Label24->caption(), "10.0.0.1");
    EXPECT_EQ(w->Label15->caption(), "192.168.10.20");
    EXPECT_EQ(w->Label31->caption(), "\r\n clock line");
    EXPECT_FALSE(w->AdvPageControl1->isPageVisible(w->AdvTabSheet3));

    // A slot without a client, or a page that does not exist, opens nothing.
    OpenStationCommandPage(7, kPageClockSync);
    w->hide();
    w->OpenPage(8);
    w->OpenPage(-1);
    EXPECT_TRUE(w->isHidden());
}

// --------------------------------------------------- commands on the wire

TEST_F(StationCommandsTest, GeneralInterrogationShowsItsResultLine) {
    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);
    OpenStationCommandPage(0, kPageGeneralInterrogation);
    w->AdvSpinEdit1->setText(QStringLiteral("1"));
    w->ComboBoxEx1->setCurrentIndex(5);  // the user picks "INRO5   = 25"
    ASSERT_EQ(w->ComboBoxEx1->text(), "INRO5   = 25");
    press(w->Button2);

    auto command = nextCommand(peer1);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->asdu.type, ktest::tid::C_IC_NA_1);
    EXPECT_EQ(command->asdu.cause, ktest::cot::ACT);
    EXPECT_EQ(command->asdu.ca, kStation);
    EXPECT_EQ(command->asdu.ioa, 0u);
    EXPECT_EQ(command->asdu.elements, Bytes{25});
    EXPECT_EQ(w->Label29->caption(), "") << "the line waits for the outstation";
    peer1.SendI(ktest::ActCon(command->raw));
    peer1.SendI(ktest::ActTerm(command->raw));

    const QString line = awaitLine(w->Label29);
    EXPECT_EQ(withoutTime(line), expectedLine(kPageGeneralInterrogation, 0, 0)) << line.toStdString();
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(w, QStringLiteral("general_interrogation"));
}

// Pages 0 to 4, each answered positively and then negatively: the request
// on the wire, and the success and failure lines.
TEST_F(StationCommandsTest, StationCommandsOnTheWireAndTheirLines) {
    struct Case {
        const char *what;
        int page;
        std::function<void(TForm8 &)> inputs;
        QPushButton *TForm8::*send;
        ui::Label *TForm8::*result;
        u8 type;
        u16 ca;
        std::function<void(const Bytes &)> elements;
    };
    const auto timeTag = [](const Bytes &cp56) {
        auto t = ktest::DecodeCp56(cp56.data(), cp56.size());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->milliseconds % 1000, 0) << "whole seconds only";
        EXPECT_FALSE(t->invalid);
        EXPECT_GE(t->month, 1);
    };
    const Case cases[] = {
        {"interrogation of group 16, typed in small letters", kPageGeneralInterrogation,
         [](TForm8 &w) {
             w.AdvSpinEdit1->setText(QStringLiteral("1"));
             w.ComboBoxEx1->setText(QStringLiteral("inro16  = 36"));
         },
         &TForm8::Button2, &TForm8::Label29, ktest::tid::C_IC_NA_1, kStation,
         [](const Bytes &e) { EXPECT_EQ(e, Bytes{36}); }},
        {"counter interrogation of group 2, broadcast", kPageCounterInterrogation,
         [](TForm8 &w) { w.ComboBoxEx2->setCurrentIndex(2); },
         &TForm8::Button3, &TForm8::Label30, ktest::tid::C_CI_NA_1, 65535,
         [](const Bytes &e) { EXPECT_EQ(e, Bytes{2}) << "group 2, no freeze"; }},
        {"clock synchronisation, broadcast", kPageClockSync, [](TForm8 &) {},
         &TForm8::Button4, &TForm8::Label31, ktest::tid::C_CS_NA_1, 65535,
         [&](const Bytes &e) {
             ASSERT_EQ(e.size(), 7u);
             timeTag(e);
         }},
        {"reset process", kPageResetProcess, [](TForm8 &w) { w.AdvSpinEdit4->setText(QStringLiteral("1")); },
         &TForm8::Button5, &TForm8::Label32, ktest::tid::C_RP_NA_1, kStation,
         [](const Bytes &e) { EXPECT_EQ(e, Bytes{1}) << "general reset of process"; }},
        {"test command", kPageTestCommand, [](TForm8 &) {},
         &TForm8::Button6, &TForm8::Label33, ktest::tid::C_TS_TA_1, kStation,
         [&](const Bytes &e) {
             ASSERT_EQ(e.size(), 9u) << "test sequence counter and time tag";
             timeTag(Bytes(e.begin() + 2, e.end()));
         }},
    };

    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenStationCommandPage(0, c.page);
        c.inputs(*w);
        // Confirmed; refused for an unknown station; refused by a negative
        // confirmation, which the line names as such.
        struct Answer {
            const char *what;
            uint8_t cause;
            bool negative;
            i16 code, value;
        };
        const Answer answers[] = {
            {"positive", ktest::cot::ACTCON, false, 0, 0},
            {"unknown station", ktest::cot::UNKNOWN_CA, true, APP_ERROR_WRITE_FAILED,
             APP_ERRORVALUE_INVALID_COMMONADDRESS},
            {"negative", ktest::cot::ACTCON, true, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED},
        };
        for (const Answer &answer : answers) {
            SCOPED_TRACE(answer.what);
            (w->*c.result)->setCaption(QString());
            press(w->*c.send);
            auto command = nextCommand(peer1);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->asdu.type, c.type);
            EXPECT_EQ(command->asdu.cause, ktest::cot::ACT);
            EXPECT_EQ(command->asdu.ca, c.ca);
            EXPECT_EQ(command->asdu.ioa, 0u);
            c.elements(command->asdu.elements);
            peer1.SendI(ktest::Mirror(command->raw, answer.cause, answer.negative));
            const QString line = awaitLine(w->*c.result);
            EXPECT_EQ(withoutTime(line), expectedLine(c.page, answer.code, answer.value)) << line.toStdString();
            if (answer.value == APP_ERRORVALUE_COMMAND_REFUSED) {
                EXPECT_TRUE(line.endsWith(QStringLiteral("command refused by server, negative confirmation")))
                    << line.toStdString();
            }
        }
        saveShot(w, QStringLiteral("page%1_failure").arg(c.page));
    }

    // A typed text that is no item of the list (one blank short) asks for
    // qualifier 0, which the library refuses without sending anything.
    OpenStationCommandPage(0, kPageCounterInterrogation);
    w->ComboBoxEx2->setText(QStringLiteral("REQCO1 = 38"));
    press(w->Button3);
    const QString refused = awaitLine(w->Label30);
    EXPECT_EQ(withoutTime(refused),
              expectedLine(kPageCounterInterrogation, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_INVALID_COT));
    // The next frame on the wire is the next command's.
    OpenStationCommandPage(0, kPageResetProcess);
    press(w->Button5);
    auto next = nextCommand(peer1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->asdu.type, ktest::tid::C_RP_NA_1);
    peer1.SendI(ktest::ActCon(next->raw));
    awaitLine(w->Label32);
    EXPECT_TRUE(desktop.shown.empty());
}

TEST_F(StationCommandsTest, LinkModeStopsAndRestartsDataTransfer) {
    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);

    OpenStationCommandPage(0, kPageChangeLinkMode);
    w->ComboBoxEx3->setCurrentIndex(1);  // "TEST_MODE"
    press(w->Button9);
    EXPECT_TRUE(peer1.ExpectU(ktest::STOPDT_ACT, 10s));
    EXPECT_EQ(withoutTime(awaitLine(w->Label53)), expectedLine(kPageChangeLinkMode, 0, 0));
    saveShot(w, QStringLiteral("test_mode"));

    // Without data transfer the outstation gets no command.
    OpenStationCommandPage(0, kPageGeneralInterrogation);
    press(w->Button2);
    EXPECT_EQ(withoutTime(awaitLine(w->Label29)),
              expectedLine(kPageGeneralInterrogation, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED));

    // Back to data transfer ("data_mode" typed in small letters).
    OpenStationCommandPage(0, kPageChangeLinkMode);
    w->ComboBoxEx3->setText(QStringLiteral("data_mode"));
    press(w->Button9);
    EXPECT_TRUE(peer1.ExpectU(ktest::STARTDT_ACT, 10s));
    EXPECT_EQ(withoutTime(awaitLine(w->Label53)), expectedLine(kPageChangeLinkMode, 0, 0));

    // A port the client has no connection to.
    settings(0)->SetValue(kRowPort, QString::number(peer1.Port() == 1 ? 2 : peer1.Port() - 1));
    OpenStationCommandPage(0, kPageChangeLinkMode);
    press(w->Button9);
    EXPECT_EQ(withoutTime(awaitLine(w->Label53)),
              expectedLine(kPageChangeLinkMode, APP_ERROR_CLIENT_CHANGESTATE_FAILED, APP_ERRORVALUE_INVALID_CA));
}

// ------------------------------------------------ file and directory reads

TEST_F(StationCommandsTest, FileReadStoresTheFileAndShowsItsLine) {
    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);
    OpenStationCommandPage(0, kPageFileRead);
    w->AdvSpinEdit8->setText(QString::number(ft_test::kFileIoa));
    w->AdvSpinEdit9->setText(QStringLiteral("7"));
    press(w->Button7);

    // The outstation's side: file 7 of one section in segments.
    const Bytes data = ft_test::Pattern(700, 5);
    auto select = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->ca, kStation);
    EXPECT_EQ(select->ioa, ft_test::kFileIoa);
    EXPECT_EQ(select->name, 7);
    EXPECT_EQ(select->qualifier, 1) << "select file";
    peer1.SendI(ft_test::FileReady(7, 700));
    auto call = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->qualifier, 2) << "request file";
    peer1.SendI(ft_test::SectionReady(7, 1, 700));
    auto section = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->qualifier, 6) << "request section";
    ASSERT_TRUE(ft_test::SendSegments(peer1, 7, 1, data));
    const u8 sum = ft_test::Sum(data.data(), data.size());
    peer1.SendI(ft_test::LastSection(7, 1, 3, sum));
    auto sectionAck = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(sectionAck);
    EXPECT_EQ(sectionAck->qualifier, 3) << "section acknowledged";
    peer1.SendI(ft_test::LastSection(7, 0, 1, sum));
    auto fileAck = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(fileAck);
    EXPECT_EQ(fileAck->qualifier, 1) << "file acknowledged";

    EXPECT_EQ(withoutTime(awaitLine(w->Label39)), expectedLine(kPageFileRead, 0, 0));
    QFile stored(files.filePath(QStringLiteral("7")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray content = stored.readAll();
    EXPECT_EQ(Bytes(content.begin(), content.end()), data);
    saveShot(w, QStringLiteral("file_read"));

    // A file the outstation does not have.
    w->AdvSpinEdit9->setText(QStringLiteral("9"));
    w->Label39->setCaption(QString());
    press(w->Button7);
    auto missing = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->name, 9);
    peer1.SendI(ft_test::FileReady(9, 0, 0x80));
    EXPECT_EQ(withoutTime(awaitLine(w->Label39)),
              expectedLine(kPageFileRead, APP_ERROR_FILE_TRANSFER_FAILED, APP_ERRORVALUE_FILE_NOT_READY));
    EXPECT_FALSE(QFile::exists(files.filePath(QStringLiteral("9"))));
}

Bytes Directory(u16 name, u32 length) {
    return ktest::AsduBuilder(ktest::tid::F_DR_TA_1, ktest::cot::REQ, kStation)
        .Sequence()
        .Count(1)
        .Ioa(0)
        .U16(name)
        .U24(length)
        .U8(0x20)  // last file of the directory
        .Raw(ktest::EncodeCp56({10011, 9, 8, 2, 1, 1, 23}))
        .Build();
}

TEST_F(StationCommandsTest, DirectoryReadEmptiesTheListingAndShowsItsLine) {
    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);
    EXPECT_EQ(w->Memo1->lines(), QStringList{"Memo1"});
    OpenStationCommandPage(0, kPageDirectoryRead);
    EXPECT_EQ(w->Memo1->lineCount(), 0);

    w->Memo1->setLines({QStringLiteral("a listing from before")});
    press(w->Button8);
    EXPECT_EQ(w->Memo1->lineCount(), 0) << "emptied before the worker starts";
    auto request = ft_test::NextFileCommand(peer1);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, ktest::tid::F_SC_NA_1);
    EXPECT_EQ(request->cause, ktest::cot::REQ);
    EXPECT_EQ(request->ca, kStation);
    peer1.SendI(Directory(3, 1234));
    EXPECT_EQ(withoutTime(awaitLine(w->Label45)), expectedLine(kPageDirectoryRead, 0, 0));
    saveShot(w, QStringLiteral("directory_read"));
}

// ------------------------------------------------ the station-address check

// A client with a point list (settings row 45 "FALSE") and stations 3 and 7
// accepts on pages 0 to 3 the broadcast address and 3 and 7, on pages 4 to
// 6 only 3 and 7; an accepted address goes to the outstation as the common
// address, a refused one shows its message and sends nothing. In
// auto-generate mode every address goes.
TEST_F(StationCommandsTest, StationAddressCheck) {
    struct Case {
        const char *mode;  // settings row 45
        int page;
        const char *address;
        const char *message;  // null: accepted
    };
    const char *broadcastOrConfig = "Station address may be broadcast address 65535 / config station address";
    const char *configOnly = "Station address must any one of  config station address";
    const Case cases[] = {
        {"FALSE", kPageGeneralInterrogation, "65535", nullptr},
        {"FALSE", kPageGeneralInterrogation, "3", nullptr},
        {"FALSE", kPageGeneralInterrogation, "7", nullptr},
        {"FALSE", kPageGeneralInterrogation, "5", broadcastOrConfig},
        {"false", kPageCounterInterrogation, "65535", nullptr},
        {"FALSE", kPageCounterInterrogation, "1", broadcastOrConfig},
        {"FALSE", kPageClockSync, "7", nullptr},
        {"FALSE", kPageClockSync, "4", broadcastOrConfig},
        {"FALSE", kPageResetProcess, "65535", nullptr},
        {"FALSE", kPageResetProcess, "8", broadcastOrConfig},
        // The field holds at most 65534: refused by it, not brought to 65534.
        {"FALSE", kPageTestCommand, "65535",
         "Station Address: \"65535\" is outside the field's range, 1 to 65534; nothing was sent."},
        {"FALSE", kPageTestCommand, "3", nullptr},
        {"FALSE", kPageFileRead, "7", nullptr},
        {"FALSE", kPageFileRead, "65534", configOnly},
        {"FALSE", kPageDirectoryRead, "3", nullptr},
        {"FALSE", kPageDirectoryRead, "1", configOnly},
        {"TRUE", kPageGeneralInterrogation, "5", nullptr},
        {"TRUE", kPageTestCommand, "9", nullptr},
        {"anything", kPageDirectoryRead, "12", nullptr},
    };

    AddClientNode();
    link(0, peer1);
    TForm8 *w = window(0);
    const char *stations[] = {"3", "7", "0", "0", "0"};
    for (int i = 0; i < 5; ++i) settings(0)->SetValue(kRowStation1 + i, QString::fromLatin1(stations[i]));

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " page " + std::to_string(c.page) + " address " + c.address);
        settings(0)->SetValue(kRowAutoGenerate, QString::fromLatin1(c.mode));
        OpenStationCommandPage(0, c.page);
        const TForm8::Page &page = w->pages[static_cast<size_t>(c.page)];
        page.stationAddress->setText(QString::fromLatin1(c.address));
        page.result->setCaption(QStringLiteral("the last line"));
        desktop.shown.clear();
        press(page.send);
        if (c.message) {
            ASSERT_EQ(desktop.shown.size(), 1u);
            EXPECT_EQ(desktop.shown[0].kind, "message");
            EXPECT_EQ(desktop.shown[0].text, c.message);
            EXPECT_EQ(RunningClientWorkers(0), 0);
            settle();
            EXPECT_EQ(page.result->caption(), "the last line");
            continue;
        }
        EXPECT_TRUE(desktop.shown.empty());
        // The outstation answers whatever came, as the station and object
        // it names, so the worker ends.
        if (c.page == kPageFileRead || c.page == kPageDirectoryRead) {
            auto request = ft_test::NextFileCommand(peer1);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->ca, QString::fromLatin1(c.address).toUInt());
            const Bytes answer = c.page == kPageFileRead ? ft_test::FileReady(request->name, 0, 0x80) : Directory(1, 1);
            peer1.SendI(ft_test::Elsewhere(answer, request->ca, request->ioa));
        } else {
            auto command = nextCommand(peer1);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->asdu.ca, QString::fromLatin1(c.address).toUInt());
            peer1.SendI(ktest::ActCon(command->raw));
        }
        TRY_EXPECT(page.result->caption().startsWith(QLatin1String("\r\n")));
    }
}

// ------------------------------------------------------ inputs that don't fit

// A setting or input that does not fit the library's records is refused in
// the page's line, with no worker: it is never cut into another address.
TEST_F(StationCommandsTest, InputsThatDoNotFitAreRefusedInTheLine) {
    struct Case {
        const char *what;
        const char *ip;  // UTF-8
        const char *port;
        int page;
        const char *ioa;  // pages 5 and 6
        const char *line;
    };
    const Case cases[] = {
        {"address of 16 characters", "127.000.000.0001", "2404", kPageClockSync, nullptr,
         "\r\n<time> : Error C_CS_NA_1() failed , the server IP address \"127.000.000.0001\" of the settings is "
         "longer than 15 octets"},
        // The field counts octets: six characters can be too many.
        {"address of 6 wide characters, 18 octets", "\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5", "2404", kPageClockSync,
         nullptr,
         "\r\n<time> : Error C_CS_NA_1() failed , the server IP address \"\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\" of "
         "the settings is longer than 15 octets"},
        {"port not a number", "127.0.0.1", "24o4", kPageGeneralInterrogation, nullptr,
         "\r\n<time> : Error C_IC_NA_1() failed , the port number \"24o4\" of the settings is not a number from 0 "
         "to 65535"},
        {"port beyond 16 bits", "127.0.0.1", "70000", kPageChangeLinkMode, nullptr,
         "\r\n<time> : Error KalvorClientChangeState() failed , the port number \"70000\" of the settings is not a "
         "number from 0 to 65535"},
        {"empty port", "127.0.0.1", "", kPageTestCommand, nullptr,
         "\r\n<time> : Error C_TS_NA_1() failed , the port number \"\" of the settings is not a number from 0 to "
         "65535"},
        {"file address beyond 24 bits", "127.0.0.1", "2404", kPageFileRead, "16777216",
         "\r\n<time> : Error File read() failed , the IOA \"16777216\" is not a number from 0 to 16777215"},
        {"directory address beyond 24 bits", "127.0.0.1", "2404", kPageDirectoryRead, "99999999",
         "\r\n<time> : Error Dir read() failed , the IOA \"99999999\" is not a number from 0 to 16777215"},
    };
    AddClientNode();
    TForm8 *w = window(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings(0)->SetValue(kRowServerAddress, QString::fromUtf8(c.ip));
        settings(0)->SetValue(kRowPort, QString::fromLatin1(c.port));
        OpenStationCommandPage(0, c.page);
        if (c.ioa) (c.page == kPageFileRead ? w->AdvSpinEdit8 : w->AdvSpinEdit10)->setText(QString::fromLatin1(c.ioa));
        press(w->pages[static_cast<size_t>(c.page)].send);
        EXPECT_EQ(withoutTime(w->pages[static_cast<size_t>(c.page)].result->caption()), c.line);
        EXPECT_EQ(RunningClientWorkers(0), 0);
    }
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(w, QStringLiteral("refused"));

    // The longest address that fits, with the client's object not running:
    // the command goes to the library, which refuses it in the line.
    settings(0)->SetValue(kRowServerAddress, QStringLiteral("127.000.000.001"));
    settings(0)->SetValue(kRowPort, QStringLiteral("2404"));
    OpenStationCommandPage(0, kPageClockSync);
    press(w->Button4);
    EXPECT_EQ(withoutTime(awaitLine(w->Label31)),
              expectedLine(kPageClockSync, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_INVALID_STATE));
    EXPECT_TRUE(desktop.shown.empty());

    // A client whose library object could not be made: the library refuses
    // the null handle, and the line says so.
    KalvorObject *const handle = state().clients[0].psHandle;
    state().clients[0].psHandle = nullptr;
    w->Label31->setCaption(QString());
    press(w->Button4);
    const QString nullLine = awaitLine(w->Label31);
    state().clients[0].psHandle = handle;
    EXPECT_EQ(withoutTime(nullLine),
              expectedLine(kPageClockSync, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_INVALID_KALVOROBJECT));
    EXPECT_TRUE(desktop.shown.empty());

    // The program's spare window belongs to no client: its buttons do nothing.
    QWidget owner;
    TForm8 spare(&owner);
    press(spare.Button4);
    EXPECT_TRUE(desktop.shown.empty());
    EXPECT_EQ(spare.Label31->caption(), "");
}

// A separator or a letter typed into a number field stays there, and so
// does a number outside the field's range: the command is refused with a
// message naming the field and its text. Dropped, a separator would make 15
// of "1,5" and send that; brought to the limit, 65536 would go out as 65535.
TEST_F(StationCommandsTest, NumbersThatDoNotReadOrFitAreRefusedWithAMessage) {
    struct Case {
        const char *what;
        int page;
        ui::SpinEdit *TForm8::*field;
        const char *typed;
        QString message;
    };
    const QString whole =
        QStringLiteral("\" is not a whole number. Type digits only, without separators or spaces; nothing was sent.");
    const auto outside = [](const char *caption, const char *typed, const char *range) {
        return QStringLiteral("%1: \"%2\" is outside the field's range, %3; nothing was sent.")
            .arg(QLatin1String(caption), QLatin1String(typed), QLatin1String(range));
    };
    const Case cases[] = {
        {"station address with a comma", kPageTestCommand, &TForm8::AdvSpinEdit5, "1,5", "Station Address: \"1,5" + whole},
        {"station address with a point", kPageGeneralInterrogation, &TForm8::AdvSpinEdit1, "1.000",
         "Station Address: \"1.000" + whole},
        {"file address with a point", kPageFileRead, &TForm8::AdvSpinEdit8, "4.001", "IOA: \"4.001" + whole},
        {"file name with a comma", kPageFileRead, &TForm8::AdvSpinEdit9, "7,5", "File Name: \"7,5" + whole},
        {"directory address with a blank", kPageDirectoryRead, &TForm8::AdvSpinEdit10, "1 000", "IOA: \"1 000" + whole},
        {"station address with a hex prefix", kPageClockSync, &TForm8::AdvSpinEdit3, "0x10",
         "Station Address: \"0x10" + whole},
        {"file name with a letter", kPageFileRead, &TForm8::AdvSpinEdit9, "1m5", "File Name: \"1m5" + whole},
        {"station address above its range", kPageGeneralInterrogation, &TForm8::AdvSpinEdit1, "65536",
         outside("Station Address", "65536", "1 to 65535")},
        {"station address 0", kPageTestCommand, &TForm8::AdvSpinEdit5, "0",
         outside("Station Address", "0", "1 to 65534")},
        {"file name past its five characters", kPageFileRead, &TForm8::AdvSpinEdit9, "100000",
         outside("File Name", "100000", "1 to 65534")},
        {"directory address beyond 32 bits", kPageDirectoryRead, &TForm8::AdvSpinEdit10, "4294967296",
         outside("IOA", "4294967296", "0 to 4294967295")},
    };
    guitest::LocaleScope german(guitest::kGerman);
    AddClientNode();
    TForm8 *w = window(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenStationCommandPage(0, c.page);
        const TForm8::Page &page = w->pages[static_cast<size_t>(c.page)];
        QLineEdit *edit = (w->*c.field)->findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        page.result->setCaption(QStringLiteral("the last line"));
        desktop.shown.clear();
        press(page.send);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "message");
        EXPECT_EQ(desktop.shown[0].text, c.message);
        EXPECT_EQ((w->*c.field)->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(RunningClientWorkers(0), 0);
        settle();
        EXPECT_EQ(page.result->caption(), "the last line");
        if (c.page == kPageFileRead) saveShot(w, QStringLiteral("separator_refused"));
        (w->*c.field)->setValue(1);
    }
}

// ------------------------------------------------------- clients side by side

// Client 1's window is left open on Clock Sync while client 2's is opened on
// Test Command: each window sends its own page's command to its own
// client's outstation, and its line comes back to it.
TEST_F(StationCommandsTest, EachWindowSendsForItsOwnClient) {
    AddClientNode();
    AddClientNode();
    link(0, peer1);
    link(1, peer2);
    TForm8 *first = window(0);
    TForm8 *second = window(1);
    OpenStationCommandPage(0, kPageClockSync);
    first->AdvSpinEdit3->setText(QStringLiteral("1"));
    OpenStationCommandPage(1, kPageTestCommand);
    ASSERT_EQ(state().stationCmdClient, 1) << "client 2's window was prepared last";

    press(first->Button4);
    auto clock = nextCommand(peer1);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->asdu.type, ktest::tid::C_CS_NA_1);
    EXPECT_EQ(clock->asdu.ca, kStation);
    peer1.SendI(ktest::ActCon(clock->raw));
    EXPECT_EQ(withoutTime(awaitLine(first->Label31)), expectedLine(kPageClockSync, 0, 0));
    EXPECT_EQ(peer2.Conn().Pending(), 0u);
    EXPECT_EQ(second->Label33->caption(), "");

    press(second->Button6);
    auto test = nextCommand(peer2);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->asdu.type, ktest::tid::C_TS_TA_1);
    peer2.SendI(ktest::Mirror(test->raw, ktest::cot::UNKNOWN_CA, true));
    EXPECT_EQ(withoutTime(awaitLine(second->Label33)),
              expectedLine(kPageTestCommand, APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_INVALID_COMMONADDRESS));
    EXPECT_EQ(peer1.Conn().Pending(), 0u);
    EXPECT_EQ(first->Label33->caption(), "");
    EXPECT_EQ(withoutTime(first->Label31->caption()), expectedLine(kPageClockSync, 0, 0));
    saveShot(first, QStringLiteral("client1"));
    saveShot(second, QStringLiteral("client2"));
}

// Client 1's interrogation waits for an answer that never comes when the
// user deletes client 1: the wait ends, the worker is joined, the window
// goes, and client 2's window goes on working.
TEST_F(StationCommandsTest, DeletingAClientWhileItsCommandWaits) {
    AddClientNode();
    AddClientNode();
    link(0, peer1);
    link(1, peer2);
    QPointer<TForm8> first = window(0);
    OpenStationCommandPage(0, kPageGeneralInterrogation);
    press(first->Button2);
    press(first->Button2);  // two presses, two workers
    ASSERT_TRUE(nextCommand(peer1));
    EXPECT_EQ(RunningClientWorkers(0), 2);

    deleteByUser(1);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(RunningClientWorkers(0), 0);
    EXPECT_TRUE(peer1.WaitClosed(10s));
    settle();
    EXPECT_TRUE(desktop.shown.empty());
    EXPECT_EQ(state().clientCount, 1);
    EXPECT_EQ(state().clientSlotUsed[0], 0);

    // The slot's next client has a fresh window that got nothing of the old one.
    AddClientNode();
    settle();
    EXPECT_EQ(window(0)->Label29->caption(), "");

    TForm8 *second = window(1);
    OpenStationCommandPage(1, kPageGeneralInterrogation);
    press(second->Button2);
    auto command = nextCommand(peer2);
    ASSERT_TRUE(command);
    peer2.SendI(ktest::ActCon(command->raw));
    EXPECT_EQ(withoutTime(awaitLine(second->Label29)), expectedLine(kPageGeneralInterrogation, 0, 0));
}

// ------------------------------------------------------- the worker's tables

TEST(StationCommandTables, QualifiersFromTheListTexts) {
    for (int group = 0; group <= 16; ++group) {
        const QString text = group == 0 ? QStringLiteral("INROGEN = 20")
                                        : QStringLiteral("INRO%1%2= %3")
                                              .arg(group)
                                              .arg(QString(group < 10 ? 3 : 2, u' '))
                                              .arg(20 + group);
        EXPECT_EQ(InterrogationQualifier(text), static_cast<u32>(20 + group)) << text.toStdString();
        EXPECT_EQ(InterrogationQualifier(text.toLower()), static_cast<u32>(20 + group));
    }
    const char *counters[] = {"REQCOGEN= 37", "REQCO1  = 38", "REQCO2  = 39", "REQCO3  = 40", "REQCO4  = 41"};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(CounterInterrogationQualifier(QString::fromLatin1(counters[i])), 37 + i);

    struct Other {
        const char *text;
        u32 interrogation, counter, linkMode;
    };
    const Other others[] = {
        {"INRO5  = 25", 0, 0, DATA_MODE},  // one blank short
        {"INRO5   = 25 ", 0, 0, DATA_MODE},
        {"REQCOGEN = 37", 0, 0, DATA_MODE},
        {"", 0, 0, DATA_MODE},
        {"TEST_MODE", 0, 0, TEST_MODE},
        {"Test_Mode", 0, 0, TEST_MODE},
        {"TEST MODE", 0, 0, DATA_MODE},
        {"REQCO4  = 41", 0, 41, DATA_MODE},
    };
    for (const Other &o : others) {
        SCOPED_TRACE(o.text);
        EXPECT_EQ(InterrogationQualifier(QString::fromLatin1(o.text)), o.interrogation);
        EXPECT_EQ(CounterInterrogationQualifier(QString::fromLatin1(o.text)), o.counter);
        EXPECT_EQ(LinkMode(QString::fromLatin1(o.text)), o.linkMode);
    }
}

}  // namespace
