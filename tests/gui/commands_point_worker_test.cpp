// Point commands sent from the point-command window against a live
// outstation on loopback: what goes on the wire for each page, the result
// lines of every page and operation, select-before-operate, commands the
// window refuses, and windows of two clients each sending for their own.
#include <QLineEdit>
#include <QRegularExpression>
#include <cmath>
#include <cstring>

#include "commands/Unit9.h"
#include "commands/point_command_menu.h"
#include "monitor/Unit5.h"
#include "shell/client_workers.h"
#include "support/live_client.h"

namespace {

using guitest::LiveClientsTest;
using guitest::PointEntry;
using guitest::saveShot;
using guitest::settle;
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

// The result formats, as the window writes them.
const char *const F2 = "\r\n%1 Command Failed , errorcode %2 - %3,  errorvalue %4 - %5";
const char *const S2 = "\r\n%1 Command Success , errorcode %2 - %3,  errorvalue %4 - %5";
const char *const F1 = "\r\n%1 Command Failed , errorcode %2 - %3, errorvalue %4 - %5";
const char *const S1 = "\r\n%1 Command Success , errorcode %2 - %3, errorvalue %4 - %5";
const char *const F0 = "\r\n%1 Command Failed, errorcode %2 - %3, errorvalue %4 - %5";
const char *const PF = "\r\n %1 Command Failed , errorcode %2 - %3, errorvalue %4 - %5";
const char *const PS = "\r\n %1 Command Success , errorcode %2 - %3, errorvalue %4 - %5";

// The line a format gives for a code and value, at the time the line itself
// names (which must be a time of day).
void expectLine(const QString &line, const char *format, i16 code, i16 value) {
    static const QRegularExpression time(QStringLiteral("^\r\n ?(\\d\\d:\\d\\d:\\d\\d) "));
    const QRegularExpressionMatch m = time.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QString expected = QString::fromLatin1(format).arg(m.captured(1), QString::number(code), codeText(code),
                                                             QString::number(value), valueText(value));
    EXPECT_EQ(line, expected);
}

class PointWorkerTest : public LiveClientsTest {
protected:
    // A live client in automatic state with its window prepared (every
    // page, common address 1, address 1).
    int addPrepared() {
        const int q = addLiveClient();
        PointCommandMenuClick(*state().clientForm5[q], 0);
        return q;
    }

    TForm9 &window(int q) { return *PointCommandWindow(q); }

    // Presses page k's send button and plays the outstation: every command
    // is confirmed (or deactivation confirmed), positively or not, until
    // the worker has ended. Returns the ASDUs received.
    std::vector<ktest::Bytes> send(int q, int k, bool positive = true) {
        window(q).pages[static_cast<size_t>(k)].send->click();
        std::vector<ktest::Bytes> received;
        while (true) {
            auto apdu = peer(q).ExpectI(20ms);
            if (apdu) {
                received.push_back(apdu->asdu);
                const auto p = ktest::ParseAsdu(apdu->asdu, 2);
                const uint8_t answer = p && p->cause == ktest::cot::DEACT ? ktest::cot::DEACTCON : ktest::cot::ACTCON;
                peer(q).SendI(ktest::Mirror(apdu->asdu, answer, !positive));
                continue;
            }
            if (RunningClientWorkers(q) == 0) break;
        }
        settle();
        return received;
    }
};

TEST_F(PointWorkerTest, SelectBeforeOperateShowsTheSelectLineThenTheOperateLine) {
    const int q = addPrepared();
    TForm9 &w = window(q);
    w.pages[0].operation->setText(QStringLiteral("SELECT_BEFORE_OPERATE"));
    w.pages[0].value->setValue(1);
    w.pages[0].send->click();

    auto select = peer(q).ExpectI(5s);
    const ktest::ParsedAsdu s = parsed(select);
    EXPECT_EQ(s.type, ktest::tid::C_SC_NA_1);
    EXPECT_EQ(s.cause, ktest::cot::ACT);
    ASSERT_EQ(s.elements.size(), 1u);
    EXPECT_EQ(s.elements[0], 0x81) << "S/E set, SCS 1";
    peer(q).SendI(ktest::ActCon(select->asdu));

    auto operate = peer(q).ExpectI(5s);
    const ktest::ParsedAsdu o = parsed(operate);
    ASSERT_EQ(o.elements.size(), 1u);
    EXPECT_EQ(o.elements[0], 0x01) << "S/E clear, SCS 1";
    // The operate waits for its confirmation: the select's line is shown.
    TRY_EXPECT(w.Label128->caption().contains("Success"));
    expectLine(w.Label128->caption(), S2, 0, 0);
    const QString selectLine = w.Label128->caption();
    EXPECT_EQ(RunningClientWorkers(q), 1);
    saveShot(&w, QStringLiteral("select_confirmed"));

    peer(q).SendI(ktest::ActCon(operate->asdu, true));
    waitForWorkers(q);
    // The line says that the outstation refused, never "Everything is ok".
    expectLine(w.Label128->caption(), F2, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_COMMAND_REFUSED);
    EXPECT_TRUE(w.Label128->caption().endsWith(QStringLiteral("errorvalue -4585 - command refused by server, negative confirmation")))
        << w.Label128->caption().toStdString();
    EXPECT_NE(w.Label128->caption(), selectLine);
    EXPECT_EQ(peer(q).Conn().Pending(), 0u);
    saveShot(&w, QStringLiteral("operate_refused"));
}

TEST_F(PointWorkerTest, AFailedSelectSendsNoOperate) {
    // Refused by the outstation.
    const int q = addPrepared();
    TForm9 &w = window(q);
    w.pages[4].operation->setText(QStringLiteral("SELECT_BEFORE_OPERATE"));
    const auto frames = send(q, 4, false);
    ASSERT_EQ(frames.size(), 1u);
    const auto a = ktest::ParseAsdu(frames[0], 2);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->elements.back(), 0x80) << "a select";
    expectLine(w.Label128->caption(), F1, APP_ERROR_SELECT_FAILED, APP_ERRORVALUE_COMMAND_REFUSED);
}

TEST_F(PointWorkerTest, PointListModeSendsThePointOfTheRow) {
    // A point list with a direct-operate single command (time-tagged) and a
    // select-before-operate double command.
    const int q = addLiveClient({PointEntry(C_SC_TA_1, 100), PointEntry(C_DC_NA_1, 200, SELECT_BEFORE_OPERATE)});
    TForm5 &dataObjects = *state().clientForm5[q];
    ui::Grid *grid = dataObjects.AdvStringGrid1;
    grid->setRowCount(3);
    const char *rows[][3] = {{"1", "C_SC_TA_1", "100"}, {"1", "C_DC_NA_1", "200"}};
    for (int r = 0; r < 2; ++r) {
        grid->setCell(3, r + 1, QString::fromLatin1(rows[r][0]));
        grid->setCell(4, r + 1, QString::fromLatin1(rows[r][1]));
        grid->setCell(5, r + 1, QString::fromLatin1(rows[r][2]));
    }
    TForm9 &w = window(q);

    // The single command: the select is refused by the library (the point
    // is not select-before-operate), nothing goes on the wire.
    PointCommandMenuClick(dataObjects, 1);
    w.pages[0].operation->setText(QStringLiteral("SELECT_BEFORE_OPERATE"));
    EXPECT_TRUE(send(q, 0).empty());
    expectLine(w.Label128->caption(), F2, APP_ERROR_SELECT_FAILED, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT);

    // Its execution carries type 58 and the row's address.
    w.pages[0].operation->setText(QStringLiteral("OPERATE"));
    w.pages[0].value->setValue(1);
    auto frames = send(q, 0);
    ASSERT_EQ(frames.size(), 1u);
    const auto a = ktest::ParseAsdu(frames[0], 2);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, ktest::tid::C_SC_TA_1);
    EXPECT_EQ(a->ioa, 100u);
    expectLine(w.Label128->caption(), S2, 0, 0);

    // The double command selects, then executes.
    PointCommandMenuClick(dataObjects, 2);
    w.pages[1].operation->setText(QStringLiteral("SELECT_BEFORE_OPERATE"));
    w.pages[1].value->setValue(2);
    frames = send(q, 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].back(), 0x82);
    EXPECT_EQ(frames[1].back(), 0x02);
    expectLine(w.Label128->caption(), S1, 0, 0);
}

TEST_F(PointWorkerTest, ValuesAsTheyGoOnTheWire) {
    struct Case {
        int page;
        QString type;
        QString value;      // the value editor's text
        QString qualifier;  // qualifier (pages 0..2) or kind of parameter (7..9)
        uint8_t typeId;
        const char *elements;  // before the time tag
        bool timeTag;
    };
    const Case cases[] = {
        {0, "C_SC_NA_1", "1", "SHORTPULSE", 45, "05", false},
        {0, "C_SC_TA_1", "1", "NOADDDEF", 58, "01", true},
        {1, "C_DC_NA_1", "2", "LONGPULSE", 46, "0A", false},
        {2, "C_RC_NA_1", "1", "persistant", 47, "0D", false},
        {2, "C_RC_TA_1", "2", "no such qualifier", 60, "02", true},
        {3, "C_SE_NA_1", "-32768", "", 48, "00 80 00", false},
        {3, "C_SE_TA_1", "32767", "", 61, "FF 7F 00", true},
        {4, "C_SE_NB_1", "12345", "", 49, "39 30 00", false},
        {4, "C_SE_TB_1", "-1", "", 62, "FF FF 00", true},
        {5, "C_SE_NC_1", "1.5", "", 50, "00 00 C0 3F 00", false},
        {5, "C_SE_TC_1", "-0.1", "", 63, "CD CC CC BD 00", true},
        {6, "C_BO_NA_1", "DEADBEEF", "", 51, "EF BE AD DE", false},
        {6, "C_BO_TA_1", "0x1", "", 64, "01 00 00 00", true},
        {7, "P_ME_NA_1", "-2", "parameter_lowlimit", 110, "FE FF 03", false},
        {8, "P_ME_NB_1", "300", "PARAMETER_HIGHLIMIT", 111, "2C 01 04", false},
        {9, "P_ME_NC_1", "2.25", "PARAMETER_SMOOTHINGFACTOR", 112, "00 00 10 40 02", false},
        {9, "P_ME_NC_1", "-7", "anything else", 112, "00 00 E0 C0 00", false},
    };
    const int q = addPrepared();
    TForm9 &w = window(q);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString() + " " + c.value.toStdString());
        const TForm9::Page &page = w.pages[static_cast<size_t>(c.page)];
        page.type->setText(c.type);
        page.value->setText(c.value);
        page.ioa->setValue(4001);
        if (page.qualifier) page.qualifier->setText(c.qualifier);
        if (page.kpa) page.kpa->setText(c.qualifier);
        const QDateTime before = QDateTime::currentDateTime();
        const auto frames = send(q, c.page);
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_EQ(frames.size(), 1u);
        const auto a = ktest::ParseAsdu(frames[0], 2);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, c.typeId);
        EXPECT_EQ(a->cause, ktest::cot::ACT);
        EXPECT_EQ(a->ca, 1);
        EXPECT_EQ(a->ioa, 4001u);
        const ktest::Bytes expected = ktest::Hex(c.elements);
        ASSERT_EQ(a->elements.size(), expected.size() + (c.timeTag ? 7 : 0));
        EXPECT_EQ(ktest::ToHex(ktest::Bytes(a->elements.begin(), a->elements.begin() + expected.size())),
                  ktest::ToHex(expected));
        if (c.timeTag) {
            // The local time of the send, to the second.
            const auto t = ktest::DecodeCp56(a->elements.data() + expected.size(), 7);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->milliseconds % 1000, 0);
            const QDateTime tag(QDate(2000 + t->year, t->month, t->day),
                                QTime(t->hour, t->minute, t->milliseconds / 1000));
            EXPECT_GE(tag, before.addMSecs(-before.time().msec()));
            EXPECT_LE(tag, after);
            EXPECT_FALSE(t->invalid);
        }
        EXPECT_TRUE(w.Label128->caption().contains("Success")) << w.Label128->caption().toStdString();
    }
}

// The user's locale from before the client starts until it is gone.
class GermanPointWorkerTest : public PointWorkerTest {
protected:
    // The user types into a field of page k.
    void type(ui::SpinEdit *field, const QString &text) {
        QLineEdit *edit = field->findChild<QLineEdit *>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    guitest::LocaleScope locale{guitest::kGerman};
};

// What the field shows after Send is the value on the wire, whichever
// decimal separator was typed: the single nearest to the text, shown with
// every digit it needs, never rounded to a count of decimals.
TEST_F(GermanPointWorkerTest, FloatValuesTypedWithTheLocalesSeparator) {
    struct Case {
        int page;
        const char *typed;
        const char *shown;
        const char *value;  // the four octets on the wire
    };
    const Case cases[] = {
        {5, "1,5", "1,500", "00 00 C0 3F"},  {5, "0,75", "0,750", "00 00 40 3F"},
        {5, "1.5", "1,500", "00 00 C0 3F"},  {5, "2,5", "2,500", "00 00 20 40"},
        {5, "-0,1", "-0,100", "CD CC CC BD"}, {5, ",25", "0,250", "00 00 80 3E"},
        {9, "2,25", "2,250", "00 00 10 40"},  {9, "-7,125", "-7,125", "00 00 E4 C0"},
        // Beyond 2^24 a single holds even numbers only: the field shows the
        // one sent.
        {5, "16777217", "16777216,000", "00 00 80 4B"},
        {5, "0,0001", "0,0001", "17 B7 D1 38"},
        {9, "0,0005", "0,0005", "6F 12 03 3A"},
        {5, "1.2345", "1,2345", "19 04 9E 3F"},
        {5, "-0", "-0,000", "00 00 00 80"},
        // Past the field's 20 characters: taken whole, the largest single.
        {5, "340282350000000000000000000000000000000", "340282346638528859811704183484516925440,000", "FF FF 7F 7F"},
    };
    const int q = addPrepared();
    TForm9 &w = window(q);
    EXPECT_EQ(w.pages[5].value->text(), "0,000");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.typed);
        ui::SpinEdit *field = w.pages[static_cast<size_t>(c.page)].value;
        type(field, QString::fromLatin1(c.typed));
        const auto frames = send(q, c.page);
        ASSERT_EQ(frames.size(), 1u);
        const auto a = ktest::ParseAsdu(frames[0], 2);
        ASSERT_TRUE(a);
        ASSERT_GE(a->elements.size(), 4u);
        EXPECT_EQ(ktest::ToHex(ktest::Bytes(a->elements.begin(), a->elements.begin() + 4)), c.value);
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        EXPECT_TRUE(w.Label128->caption().contains("Success")) << w.Label128->caption().toStdString();
    }
    EXPECT_TRUE(desktop.shown.empty());
    saveShot(&w, QStringLiteral("german_float_sent"));
}

// A field whose text is not its number (a letter kept as typed), a number
// outside the field's range, or a decimal a 32-bit float cannot hold: a
// message names the field and its text (and range), the text stays,
// nothing is sent.
TEST_F(GermanPointWorkerTest, ValuesThatDoNotReadAreRefusedWithAMessage) {
    enum Field { Value, Ioa, CommonAddress };
    struct Case {
        int page;
        Field field;
        QString typed;
        QString message;
    };
    const QString notDecimal = QStringLiteral(
        "\" is not a number. Type digits with at most one decimal separator (\".\" or \",\"), without thousands "
        "separators or spaces; nothing was sent.");
    const QString notWhole =
        QStringLiteral("\" is not a whole number. Type digits only, without separators or spaces; nothing was sent.");
    const QString huge = QStringLiteral("1") + QString(39, u'0');
    // Half a unit of the last place above the largest single: no longer
    // rounds to it.
    const QString pastLargest = QStringLiteral("340282356779733661637539395458142568448");
    const auto outside = [](const char *caption, const QString &typed, const char *range) {
        return QStringLiteral("%1: \"%2\" is outside the field's range, %3; nothing was sent.")
            .arg(QLatin1String(caption), typed, QLatin1String(range));
    };
    const QString beyondInt = QStringLiteral("99999999999999999999");
    const Case cases[] = {
        {5, Value, "1.500",
         "Value: \"1.500\" is ambiguous, as the point may separate thousands. Type 1,500 for a decimal fraction, or "
         "1500 for a whole number; nothing was sent."},
        {5, Value, "1.500,5", "Value: \"1.500,5" + notDecimal},
        {5, Value, "1,2,5", "Value: \"1,2,5" + notDecimal},
        {9, Value, "1e3", "Value: \"1e3" + notDecimal},
        {9, Value, "2 5", "Value: \"2 5" + notDecimal},
        {5, Value, huge,
         "Value: \"" + huge +
             "\" is beyond the range of a 32-bit floating-point number (about 3,4 × 10^38 at most); nothing was "
             "sent."},
        {4, Value, "1,5", "Value: \"1,5" + notWhole},
        {3, Value, "-1.000", "Value: \"-1.000" + notWhole},
        {3, Ioa, "4.001", "IOA: \"4.001" + notWhole},
        {0, CommonAddress, "1,0", "Station Address: \"1,0" + notWhole},
        {6, Value, "FF.FF",
         "Value: \"FF.FF\" is not a hexadecimal number. Type hexadecimal digits only, with or without \"0x\"; "
         "nothing was sent."},
        {6, Value, "0x1G",
         "Value: \"0x1G\" is not a hexadecimal number. Type hexadecimal digits only, with or without \"0x\"; "
         "nothing was sent."},
        // Letters stay: dropped, they made 10, 15 and 2 of these.
        {5, Value, "0x10", "Value: \"0x10" + notDecimal},
        {5, Value, "1m5", "Value: \"1m5" + notDecimal},
        {9, Value, "2 m", "Value: \"2 m" + notDecimal},
        {3, Ioa, "0x10", "IOA: \"0x10" + notWhole},
        {3, Ioa, "1m5", "IOA: \"1m5" + notWhole},
        {4, Value, "0x7f", "Value: \"0x7f" + notWhole},
        // Outside the range: brought to a limit, another number went out.
        {0, Ioa, "16777216", outside("IOA", "16777216", "1 to 16777215")},
        {0, Ioa, beyondInt, outside("IOA", beyondInt, "1 to 16777215")},
        {0, CommonAddress, "65535", outside("Station Address", "65535", "1 to 65534")},
        {0, Value, "5", outside("Value", "5", "0 to 1")},
        {0, Value, "-1", outside("Value", "-1", "0 to 1")},
        {1, Value, "4", outside("Value", "4", "0 to 3")},
        {4, Value, "40000", outside("Value", "40000", "-32768 to 32767")},
        {4, Value, "-40000", outside("Value", "-40000", "-32768 to 32767")},
        {6, Value, "0x100000000", outside("Value", "0x100000000", "0x0 to 0xFFFFFFFF")},
        {5, Value, pastLargest,
         "Value: \"" + pastLargest +
             "\" is beyond the range of a 32-bit floating-point number (about 3,4 × 10^38 at most); nothing was "
             "sent."},
        // Digits only, beyond any double: the range is named, not "not a number".
        {5, Value, QStringLiteral("9").repeated(400),
         "Value: \"" + QStringLiteral("9").repeated(400) +
             "\" is beyond the range of a 32-bit floating-point number (about 3,4 × 10^38 at most); nothing was "
             "sent."},
        // Nothing typed, or a sign or prefix alone: no 0 goes out unwritten.
        {5, Value, "", "Value: \"" + notDecimal},
        {9, Value, "-", "Value: \"-" + notDecimal},
        {4, Value, "  ", "Value: \"  " + notWhole},
        {6, Value, "0x",
         "Value: \"0x\" is not a hexadecimal number. Type hexadecimal digits only, with or without \"0x\"; "
         "nothing was sent."},
    };
    const int q = addPrepared();
    TForm9 &w = window(q);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.typed.toStdString());
        const TForm9::Page &page = w.pages[static_cast<size_t>(c.page)];
        ui::SpinEdit *field = c.field == Value ? page.value : c.field == Ioa ? page.ioa : page.commonAddress;
        type(field, c.typed);
        w.Label128->setCaption(QStringLiteral("last line"));
        desktop.shown.clear();
        EXPECT_TRUE(send(q, c.page).empty());
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "message");
        EXPECT_EQ(desktop.shown[0].text, c.message);
        EXPECT_EQ(field->text(), c.typed);
        EXPECT_EQ(w.Label128->caption(), "last line");
        if (c.page == 5 && c.typed == "1.500") saveShot(&w, QStringLiteral("ambiguous_refused"));
        field->setValue(1);
    }
    EXPECT_EQ(peer(q).Conn().Pending(), 0u);
}

TEST_F(PointWorkerTest, ResultLineOfEveryPageAndOperation) {
    struct PageFormats {
        int page;
        std::vector<QString> operations;
        const char *success;
        const char *failure;
    };
    const std::vector<QString> all = {"SELECT", "OPERATE", "SELECT_BEFORE_OPERATE", "DEACTIVATE - SELECT",
                                      "DEACTIVATE - OPERATE"};
    const PageFormats pages[] = {
        {0, all, S2, F2}, {1, all, S1, F1}, {2, all, S1, F1}, {3, all, S1, F1}, {4, all, S1, F1},
        {5, all, S1, F1}, {6, {"OPERATE", "DEACTIVATE - OPERATE"}, S1, F1},
        {7, {""}, PS, PF}, {8, {""}, PS, PF}, {9, {""}, PS, PF},
    };
    // Where one line differs from the rest of its page.
    struct Exception {
        int page;
        QString operation;
        bool success;
        const char *format;
    };
    const Exception exceptions[] = {{0, "DEACTIVATE - OPERATE", true, S1}, {4, "SELECT", false, F0}};
    const auto failureCode = [](int page, const QString &operation) -> i16 {
        if (page >= 7) return APP_ERROR_PARAMETERACT_FAILED;
        if (operation.startsWith("DEACTIVATE")) return APP_ERROR_CANCEL_FAILED;
        if (operation == "OPERATE") return APP_ERROR_OPERATE_FAILED;
        return APP_ERROR_SELECT_FAILED;  // a select, alone or before an execution
    };

    const int q = addPrepared();
    TForm9 &w = window(q);
    for (const PageFormats &p : pages) {
        for (const QString &operation : p.operations) {
            for (const bool positive : {true, false}) {
                SCOPED_TRACE(QStringLiteral("page %1 %2 %3").arg(p.page).arg(operation).arg(positive).toStdString());
                const char *format = positive ? p.success : p.failure;
                for (const Exception &e : exceptions)
                    if (e.page == p.page && e.operation == operation && e.success == positive) format = e.format;
                const TForm9::Page &page = w.pages[static_cast<size_t>(p.page)];
                if (page.operation) page.operation->setText(operation);
                w.Label128->setCaption(QString());

                const auto frames = send(q, p.page, positive);

                const bool both = operation == "SELECT_BEFORE_OPERATE" && positive;
                EXPECT_EQ(frames.size(), both ? 2u : 1u);
                for (const auto &f : frames) {
                    const auto a = ktest::ParseAsdu(f, 2);
                    ASSERT_TRUE(a);
                    EXPECT_EQ(a->cause, operation.startsWith("DEACTIVATE") ? ktest::cot::DEACT : ktest::cot::ACT);
                }
                if (positive) expectLine(w.Label128->caption(), format, 0, 0);
                else
                    expectLine(w.Label128->caption(), format, failureCode(p.page, operation),
                               APP_ERRORVALUE_COMMAND_REFUSED);
                // The page sent is the only one shown.
                for (int k = 0; k < 10; ++k)
                    EXPECT_EQ(w.AdvPageControl1->isPageVisible(w.pages[static_cast<size_t>(k)].sheet), k == p.page);
            }
        }
    }
    saveShot(&w, QStringLiteral("parameter_float_refused"));
}

TEST_F(PointWorkerTest, CommandsThatCannotBeSent) {
    const int q = addPrepared();
    TForm9 &w = window(q);
    TForm2 *settings = state().clientForm2[q];

    // Settings the library's address record cannot carry: refused with a
    // line that says why, nothing sent, no worker started.
    struct Case {
        QString address, port;
        QString line;  // after the time
    };
    const QString port = QString::number(peer(q).Port());
    const Case cases[] = {
        {"127.000.000.0001", port,
         " Command Failed , the server IP address \"127.000.000.0001\" of the settings is longer than 15 octets"},
        // The field counts octets: six characters can be too many.
        {QString(6, QChar(0x65E5)), port,
         " Command Failed , the server IP address \"" + QString(6, QChar(0x65E5)) +
             "\" of the settings is longer than 15 octets"},
        {"127.0.0.1", "abc", " Command Failed , the port number \"abc\" of the settings is not a number from 0 to 65535"},
        {"127.0.0.1", "65536", " Command Failed , the port number \"65536\" of the settings is not a number from 0 to 65535"},
        {"127.0.0.1", "", " Command Failed , the port number \"\" of the settings is not a number from 0 to 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        settings->SetValue(kRowServerAddress, c.address);
        settings->SetValue(kRowPort, c.port);
        w.pages[3].send->click();
        EXPECT_EQ(RunningClientWorkers(q), 0);
        const QString line = w.Label128->caption();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\r\n\\d\\d:\\d\\d:\\d\\d ")).match(line).hasMatch())
            << line.toStdString();
        EXPECT_EQ(line.mid(10), c.line);
    }
    saveShot(&w, QStringLiteral("port_refused"));
    settings->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
    settings->SetValue(kRowPort, port);

    // An operation typed that the page does not offer: nothing is sent and
    // the last line stays.
    w.pages[6].operation->setText(QStringLiteral("SELECT"));
    w.Label128->setCaption(QStringLiteral("last line"));
    EXPECT_TRUE(send(q, 6).empty());
    EXPECT_EQ(w.Label128->caption(), "last line");

    // A type typed that the page does not send: the library refuses type 0.
    w.pages[0].type->setText(QStringLiteral("C_SC_NB_1"));
    EXPECT_TRUE(send(q, 0).empty());
    expectLine(w.Label128->caption(), F2, APP_ERROR_OPERATE_FAILED, APP_ERRORVALUE_INVALID_TYPEID);
    EXPECT_EQ(peer(q).Conn().Pending(), 0u);
}

TEST_F(PointWorkerTest, EachWindowSendsForItsOwnClient) {
    const int a = addPrepared();
    const int b = addPrepared();  // prepared last
    ASSERT_NE(a, b);
    EXPECT_EQ(state().pointCmdClient, b);

    window(a).pages[3].value->setValue(-5);
    const auto frames = send(a, 3);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ktest::ToHex(ktest::Bytes(frames[0].end() - 3, frames[0].end())), "FB FF 00");
    EXPECT_EQ(peer(b).Conn().Pending(), 0u);
    expectLine(window(a).Label128->caption(), S1, 0, 0);
    EXPECT_TRUE(window(b).Label128->caption().isEmpty());
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(window(a).AdvPageControl1->isPageVisible(window(a).pages[static_cast<size_t>(k)].sheet), k == 3);
        EXPECT_TRUE(window(b).AdvPageControl1->isPageVisible(window(b).pages[static_cast<size_t>(k)].sheet));
    }
}

TEST_F(PointWorkerTest, DeletingTheClientEndsAWaitingCommand) {
    const int q = addPrepared();
    window(q).pages[0].send->click();
    ASSERT_TRUE(peer(q).ExpectI(5s)) << "the command is on the wire, unanswered";
    EXPECT_EQ(RunningClientWorkers(q), 1);
    deleteByUser(q + 1);
    // The free ended the wait and the worker was joined; its line went
    // nowhere.
    EXPECT_EQ(RunningClientWorkers(q), 0);
    EXPECT_EQ(state().clientSlotUsed[q], 0);
    settle();
    EXPECT_TRUE(desktop.shown.empty());
}

}  // namespace
