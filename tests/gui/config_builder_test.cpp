// The configuration builder: the settings grid and the point list become
// the client part of the StackConfig, its one ClientServerSettings entry and
// the ObjectConfig array, compared field by field with tables; values the
// records cannot hold are refused with a message and nothing is built.
#include <QDir>
#include <map>
#include <utility>
#include <vector>

#include "config/config_builder.h"
#include "support/point_list_driver.h"

namespace {

using guitest::saveShot;
using namespace tessivar;

using Fields = std::map<std::string, std::string>;

// Widening to long long prints every unsigned field up to 32 bits as plain decimal.
std::string str(long long v) { return std::to_string(v); }

// Every field of the client part and the settings entry the grids feed.
Fields FieldsOf(const StackConfig &config) {
    const ClientConfig &c = config.sClientConfig;
    Fields f{
        {"client.u8AutoGenerate", str(c.u8AutoGenerate)},
        {"client.u8Direction", str(c.u8Direction)},
        {"client.u16NoofServer", str(c.u16NoofServer)},
        {"client.u8TimeBase", str(c.u8TimeBase)},
        {"client.u32DebugOptions", str(c.u32DebugOptions)},
        {"client.ai8LocalIPAddress", c.ai8LocalIPAddress},
    };
    const ClientServerSettings *s = c.psClientServerSettings;
    // Without a settings entry only the six client fields are returned, so ExpectFields' size
    // check fails against a full table.
    if (!s) return f;
    f["u32ConnectionMode"] = str(s->u32ConnectionMode);
    f["u8CommonAddressCount"] = str(s->u8CommonAddressCount);
    // All five addresses are listed, including those beyond the station count, so that values left
    // beyond the count are checked too.
    for (int i = 0; i < 5; ++i) f["au16CommonAddress[" + str(i) + "]"] = str(s->au16CommonAddress[i]);
    f["u8OriginatorAddress"] = str(s->u8OriginatorAddress);
    f["u16KValue"] = str(s->u16KValue);
    f["u16WValue"] = str(s->u16WValue);
    f["u8T0"] = str(s->u8T0);
    f["u8T1"] = str(s->u8T1);
    f["u8T2"] = str(s->u8T2);
    f["u16T3"] = str(s->u16T3);
    std::string periods;
    // The tables in this file expect 23 comma-joined entries, for example twenty-two zeros and
    // then 10000 by default.
    for (int i = 0; i < PERIODIC_REQUEST_COUNT; ++i) periods += (i ? "," : "") + str(s->au32PeriodicRequest[i]);
    f["au32PeriodicRequest"] = periods;
    f["u32CommandTimeout"] = str(s->u32CommandTimeout);
    f["u32FileTransferTimeout"] = str(s->u32FileTransferTimeout);
    f["u8TerminationExpected"] = str(s->u8TerminationExpected);
    f["u16PortNumber"] = str(s->u16PortNumber);
    f["u8FileTransferEnable"] = str(s->u8FileTransferEnable);
    f["u8TimeOnlyChange"] = str(s->u8TimeOnlyChange);
    f["u32COTSize"] = str(s->u32COTSize);
    f["u16NoofObject"] = str(s->u16NoofObject);
    // Only whether the object array is attached is recorded; its entries are checked with EntryOf.
    f["psObjectConfig"] = s->psObjectConfig ? "set" : "null";
    // strnlen caps the read at 16 and 250 characters, so a buffer filled to the end with no
    // terminator is still read within bounds.
    f["ai8ServerIPAddress"] = std::string(s->ai8ServerIPAddress, strnlen(s->ai8ServerIPAddress, 16));
    f["ai8FileDirectory"] = std::string(s->ai8FileDirectory, strnlen(s->ai8FileDirectory, 250));
    return f;
}

// One ObjectConfig entry as text: type ioa range group model sbo kpa ca
// cyclic background.
std::string EntryOf(const ObjectConfig &e) {
    // The fields are joined by single spaces in the order the tables in
    // EveryPointRowBecomesOneObjectInRowOrder are written in.
    return str(e.u32TypeId) + " " + str(e.u32IOA) + " " + str(e.u16Range) + " " + str(e.u32InterrogationGroup) +
           " " + str(e.u32ControlModel) + " " + str(e.u32SBOTimeout) + " " + str(e.u32KPA) + " " +
           str(e.u16CommonAddress) + " " + str(e.u32CyclicPeriod) + " " + str(e.u32BackgroundPeriod);
}

void ExpectFields(const Fields &actual, const Fields &expected) {
    // Every expected name must exist with the same text; the ASSERT ends only this helper, and the
    // size check afterwards catches extra fields.
    for (const auto &[name, value] : expected) {
        auto it = actual.find(name);
        ASSERT_NE(it, actual.end()) << name;
        EXPECT_EQ(it->second, value) << name;
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// Compares byte by byte, so padding and reserved bytes count as well.
bool AllZero(const void *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (static_cast<const unsigned char *>(bytes)[i] != 0) return false;
    return true;
}

// Returns a reference into the client record, so it keeps showing later builds and releases.
const StackConfig &ConfigOf(int q) { return state().clients[q].sConfig; }

class BuilderTest : public guitest::PointListTest {
protected:
    void TearDown() override {
        // The configuration of slot 0 is released before the base tear-down, so no build attaches
        // settings beyond the test.
        ReleaseClientConfiguration(0);
        guitest::PointListTest::TearDown();
    }
};

// A new client, still in the automatic state, with every setting at its default.
class DefaultBuilderTest : public guitest::ClientsTest {};

TEST_F(DefaultBuilderTest, TheDefaultSettingsBuildTheDefaultConfiguration) {
    AddClientNode();
    // Builds for client 1, whose record is slot 0.
    ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
    const StackConfig &config = ConfigOf(0);
    ExpectFields(FieldsOf(config),
                 {{"client.u8AutoGenerate", "1"},
                  {"client.u8Direction", "0"},
                  {"client.u16NoofServer", "1"},
                  {"client.u8TimeBase", "0"},
                  {"client.u32DebugOptions", "12"},
                  {"client.ai8LocalIPAddress", "0.0.0.0"},
                  {"ai8ServerIPAddress", "127.0.0.1"},
                  {"u16PortNumber", "2404"},
                  {"u32ConnectionMode", "0"},
                  {"u8CommonAddressCount", "0"},
                  {"au16CommonAddress[0]", "0"},
                  {"au16CommonAddress[1]", "0"},
                  {"au16CommonAddress[2]", "0"},
                  {"au16CommonAddress[3]", "0"},
                  {"au16CommonAddress[4]", "0"},
                  {"u8OriginatorAddress", "0"},
                  {"u16KValue", "12"},
                  {"u16WValue", "8"},
                  {"u8T0", "30"},
                  {"u8T1", "15"},
                  {"u8T2", "10"},
                  {"u16T3", "20"},
                  {"u32CommandTimeout", "10000"},
                  {"u8TerminationExpected", "1"},
                  {"u8FileTransferEnable", "0"},
                  {"ai8FileDirectory", QDir::currentPath().toStdString()},
                  {"u32FileTransferTimeout", "1000000"},
                  {"au32PeriodicRequest", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,10000"},
                  {"u8TimeOnlyChange", "1"},
                  {"u32COTSize", "2"},
                  {"u16NoofObject", "0"},
                  {"psObjectConfig", "null"}});
    // The server part stays zero.
    EXPECT_TRUE(AllZero(&config.sServerConfig, sizeof config.sServerConfig));
    // Releasing clears the settings pointer inside the record the reference still points to.
    ReleaseClientConfiguration(0);
    EXPECT_EQ(config.sClientConfig.psClientServerSettings, nullptr);
}

TEST_F(BuilderTest, EverySettingFeedsItsField) {
    // The array is indexed by row, so entry 0 is unused. The texts are spread over rows 1..20 in
    // the order IP address, port, mode, count, five stations, K, W, t0..t3, command time-out,
    // termination, file transfer, folder and file time-out.
    const char *values[kSettingsRowCount + 1] = {
        nullptr,      "10.1.2.3", "2405",  "test_mode", "3",     "11",   "12",   "13",    "0",  "0",
        "20",         "10",       "31",    "16",        "11",    "21",   "12000", "false", "true",
        "/tmp/kalvor files/in",   "2000",
    };
    // Row 3's "test_mode" gives mode 1, and the lowercase "false" and "true" give 0 and 1: list
    // items are compared ignoring case.
    for (int row = 1; row <= 20; ++row) settings()->SetValue(row, QString::fromLatin1(values[row]));
    // The periodic rows run from 21 to 43, so each gets 100 + row, which gives the table's 121 to
    // 143.
    for (int row = kRowGeneralInterrogation; row <= kRowClockSync; ++row)
        settings()->SetValue(row, QString::number(100 + row));
    settings()->SetValue(kRowTimestampChange, QStringLiteral("FALSE"));
    settings()->SetValue(kRowCotSize, QStringLiteral("cot_one_byte"));
    ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
    // The file time-out "2000" becomes 2000000 in the table. With a station count of 3, stations 4
    // and 5 stay 0 even though their rows hold "0".
    ExpectFields(FieldsOf(ConfigOf(0)),
                 {{"client.u8AutoGenerate", "0"},
                  {"client.u8Direction", "0"},
                  {"client.u16NoofServer", "1"},
                  {"client.u8TimeBase", "0"},
                  {"client.u32DebugOptions", "12"},
                  {"client.ai8LocalIPAddress", "0.0.0.0"},
                  {"ai8ServerIPAddress", "10.1.2.3"},
                  {"u16PortNumber", "2405"},
                  {"u32ConnectionMode", "1"},
                  {"u8CommonAddressCount", "3"},
                  {"au16CommonAddress[0]", "11"},
                  {"au16CommonAddress[1]", "12"},
                  {"au16CommonAddress[2]", "13"},
                  {"au16CommonAddress[3]", "0"},
                  {"au16CommonAddress[4]", "0"},
                  {"u8OriginatorAddress", "0"},
                  {"u16KValue", "20"},
                  {"u16WValue", "10"},
                  {"u8T0", "31"},
                  {"u8T1", "16"},
                  {"u8T2", "11"},
                  {"u16T3", "21"},
                  {"u32CommandTimeout", "12000"},
                  {"u8TerminationExpected", "0"},
                  {"u8FileTransferEnable", "1"},
                  {"ai8FileDirectory", "/tmp/kalvor files/in"},
                  {"u32FileTransferTimeout", "2000000"},
                  {"au32PeriodicRequest", "121,122,123,124,125,126,127,128,129,130,131,132,133,134,135,136,137,"
                                          "138,139,140,141,142,143"},
                  {"u8TimeOnlyChange", "0"},
                  {"u32COTSize", "1"},
                  {"u16NoofObject", "0"},
                  {"psObjectConfig", "null"}});
}

TEST_F(BuilderTest, EveryPointRowBecomesOneObjectInRowOrder) {
    // Two stations are configured and station 2 is set to 9, so common address 9 is a configured
    // station for the command row below.
    settings()->SetValue(kRowStationCount, QStringLiteral("2"));
    settings()->SetValue(kRowStation1 + 1, QStringLiteral("9"));
    // Rows as the editor makes them, then cells as a project file may bring them.
    const int single = addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_TB_1 = 30"));
    guitest::typeCell(grid(), kColAddress, single, QStringLiteral("100"));
    guitest::typeCell(grid(), kColRange, single, QStringLiteral("16"));
    const int command = addPoint(QStringLiteral("Single Command"), QStringLiteral("C_SC_TA_1 = 58"));
    guitest::pickCell(grid(), kColControlModel, command, QStringLiteral("SELECT_BEFORE_OPERATE"));
    guitest::typeCell(grid(), kColCommonAddress, command, QStringLiteral("9"));
    const int parameter = addPoint(QStringLiteral("Parameter"), QStringLiteral("P_ME_NC_1 = 112"));
    guitest::pickCell(grid(), kColKpa, parameter, QStringLiteral("PARAMETER_HIGHLIMIT"));
    const int totals = addPoint(QStringLiteral("Integrated Totals"), QStringLiteral("M_IT_TB_1 = 37"));
    guitest::pickCell(grid(), kColCause, totals, QStringLiteral("REQCO4  = 41"));
    const struct {
        QStringList cells;  // columns 2..9; empty: as the editor left them
        const char *entry;
    } rows[] = {
        {{}, "30 100 16 20 0 0 0 1 0 0"},
        {{}, "58 1 1 0 2 3000 0 9 0 0"},
        {{}, "112 1 1 20 0 0 4 1 0 0"},
        {{}, "37 1 1 41 0 0 0 1 0 0"},
        // Lists compared ignoring case; a text of no list gives 0.
        {{"m_sp_tb_1 = 30", "7", "2", "inrogen = 20", "status_only", "0", "parameter_none", " 1 "},
         "30 7 2 20 0 0 0 1 0 0"},
        {{"M_SP_TA_1 = 2", "1", "1", "NOTUSED", "DIRECT_OPERATE", "0", "PARAMETER_NONE", "1"},
         "0 1 1 0 1 0 0 1 0 0"},
        {{"", "1", "1", "INRO = 99", "OPERATE", "0", "LIMIT", "1"}, "0 1 1 0 0 0 0 1 0 0"},
        {{"C_BO_TA_1 = 64", "16777215", "1000", "INRO16  = 36", "select_before_operate", "100000",
          "PARAMETER_SMOOTHINGFACTOR", "65534"},
         "64 16777215 1000 36 2 100000 2 65534 0 0"},
    };
    // The first four rows already come from addPoint. The other four are added with the Add button
    // and written from kColType onward, so an empty cell list keeps the editor's values.
    for (size_t i = 4; i < std::size(rows); ++i) {
        QTest::mouseClick(points()->AdvGlowButton1, Qt::LeftButton);
        const int row = grid()->rowCount() - 1;
        for (int c = 0; c < rows[i].cells.size(); ++c) grid()->setCell(kColType + c, row, rows[i].cells[c]);
    }
    ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
    const ClientServerSettings *s = ConfigOf(0).sClientConfig.psClientServerSettings;
    ASSERT_NE(s, nullptr);
    // One object per point row: eight rows give u16NoofObject 8 and eight entries in row order.
    ASSERT_EQ(s->u16NoofObject, std::size(rows));
    ASSERT_NE(s->psObjectConfig, nullptr);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(EntryOf(s->psObjectConfig[i]), rows[i].entry) << "row " << i + 1;
        EXPECT_TRUE(AllZero(s->psObjectConfig[i].au8Reserved, sizeof s->psObjectConfig[i].au8Reserved));
    }
    // A second build replaces the first, objects included.
    ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
    EXPECT_EQ(ConfigOf(0).sClientConfig.psClientServerSettings->u16NoofObject, std::size(rows));
    EXPECT_TRUE(desktop.shown.empty());
}

TEST_F(BuilderTest, AValueTheRecordsCannotHoldIsRefusedAndNothingIsBuilt) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    // A slash plus 249 characters is 250 octets, one above the 249-octet limit.
    const QString tooLongDirectory = QStringLiteral("/") + QString(249, u'd');
    // 250 octets in 84 characters: the field's limit counts octets.
    const QString wideDirectory = QStringLiteral("/") + QString(83, QChar(0x65E5));
    const struct {
        bool pointList;
        int row;  // settings row, or point row
        int col;  // point column
        QString value;
        QString message;
        // A setting that makes the client use the value (file transfer on for
        // its folder and time-out, a count that reaches the station).
        std::pair<int, QString> user = {0, QString()};
    } cases[] = {
        {false, 2, 0, "70000", "Please check the setting \"Port Number\": the value '70000' is not a number from 0 to 65000"},
        {false, 2, 0, "24o4", "Please check the setting \"Port Number\": the value '24o4' is not a number from 0 to 65000"},
        {false, 4, 0, "6",
         "Please check the setting \"Total Number of Stations(Common Address)\": the value '6' is not a number from 0 "
         "to 5"},
        {false, 7, 0, "65536",
         "Please check the setting \"Station Address - 3 (CommonAddress 3)\": the value '65536' is not a number "
         "from 0 to 65534",
         {kRowStationCount, "3"}},
        {false, 10, 0, "-1", "Please check the setting \"K Value\": the value '-1' is not a number from 1 to 32767"},
        {false, 12, 0, "256", "Please check the setting \"t0\": the value '256' is not a number from 1 to 255"},
        {false, 20, 0, "4294968",
         "Please check the setting \"File Transfer Timeout\": the value '4294968' is not a number from 1000 to "
         "2000000",
         {kRowFileTransfer, "TRUE"}},
        {false, 43, 0, "",
         "Please check the setting \"Clock Synchronisation Period\": the value '' is not a number from 0 to 65535"},
        {false, 1, 0, "192.168.100.1000",
         "Please check the setting \"Server IP Address\": the value '192.168.100.1000' is longer than 15 "
         "octets"},
        {false, 19, 0, tooLongDirectory,
         "Please check the setting \"File Transfer Directory Path\": the value '" + tooLongDirectory +
             "' is longer than 249 octets",
         {kRowFileTransfer, "TRUE"}},
        {false, 19, 0, wideDirectory,
         "Please check the setting \"File Transfer Directory Path\": the value '" + wideDirectory +
             "' is longer than 249 octets",
         {kRowFileTransfer, "TRUE"}},
        // A project file can bring a list setting none of its items: it is
        // not read as the other item.
        {false, 3, 0, "24077",
         "Please check the setting \"Connection Mode\": the value '24077' is not one of DATA_MODE, TEST_MODE"},
        {false, 17, 0, "yes",
         "Please check the setting \"If Server Generate ACTTERM in command respond\": the value 'yes' is not one "
         "of TRUE, FALSE"},
        {false, 45, 0, "",
         "Please check the setting \"Auto Generate Kalvor Data Objects\": the value '' is not one of TRUE, FALSE"},
        {false, 46, 0, "COT_THREE_BYTE",
         "Please check the setting \"COT Size\": the value 'COT_THREE_BYTE' is not one of COT_ONE_BYTE, "
         "COT_TWO_BYTE"},
        {true, 1, kColRange, "65537",
         "Please check the point list row 1, column \"Range\": the value '65537' is not a number from 0 to 65535"},
        // An information object address is three octets, 0 standing for none.
        {true, 1, kColAddress, "-1",
         "Please check the point list row 1, column \"Starting IOA\": the value '-1' is not a number from 1 to "
         "16777215"},
        {true, 1, kColAddress, "0",
         "Please check the point list row 1, column \"Starting IOA\": the value '0' is not a number from 1 to "
         "16777215"},
        {true, 1, kColAddress, "16777216",
         "Please check the point list row 1, column \"Starting IOA\": the value '16777216' is not a number from 1 "
         "to 16777215"},
        {true, 1, kColSelectTimeout, "x",
         "Please check the point list row 1, column \"SBO TimeOut\": the value 'x' is not a number from 0 to "
         "4294967295"},
        {true, 1, kColCommonAddress, "65536",
         "Please check the point list row 1, column \"Common Address\": the value '65536' is not a number from 0 "
         "to 65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The original value is kept so that it can be written back once the case has run.
        const QString before = c.pointList ? grid()->cell(c.col, c.row) : settings()->Value(c.row);
        // A good build first: the refused one must not leave it attached.
        ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
        desktop.shown.clear();
        // The helper setting's old value is saved before the change, so the case can be undone
        // completely.
        const QString userBefore = c.user.first ? settings()->Value(c.user.first) : QString();
        if (c.user.first) settings()->SetValue(c.user.first, c.user.second);
        if (c.pointList) grid()->setCell(c.col, c.row, c.value);
        else settings()->SetValue(c.row, c.value);
        EXPECT_EQ(BuildClientConfiguration(1), BuildResult::Refused);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_EQ(desktop.shown[0].kind, "box");
        EXPECT_EQ(desktop.shown[0].caption, "DIZ 60870-5-104 Azuzez Ozaredoze");
        EXPECT_EQ(desktop.shown[0].text, c.message);
        // A refused build leaves no settings attached, not even the entry from the good build
        // before it.
        EXPECT_EQ(ConfigOf(0).sClientConfig.psClientServerSettings, nullptr);
        // The value is restored first and then the helper setting, so the next case starts from a
        // configuration that builds.
        if (c.pointList) grid()->setCell(c.col, c.row, before);
        else settings()->SetValue(c.row, before);
        if (c.user.first) settings()->SetValue(c.user.first, userBefore);
    }
}

// A setting the client does not use in the mode chosen stops nothing, even
// with a value its field cannot hold (its row cannot be edited then): the
// field is left empty or 0. The same value is refused once it is used.
TEST_F(BuilderTest, ASettingTheClientDoesNotUseIsNotRefused) {
    addPoint(QStringLiteral("Single Point"), QStringLiteral("M_SP_NA_1 = 1"));
    // 301 characters, well beyond the 249-octet limit of the folder field.
    const QString longDirectory = QStringLiteral("/") + QString(300, u'd');
    // 1 + 90 × 3 = 271 octets in UTF-8, beyond the limit even though it is only 91 characters.
    const QString wideDirectory = QStringLiteral("/") + QString(90, QChar(0x65E5));
    const struct {
        const char *what;
        std::vector<std::pair<int, QString>> rows;  // set in order
        const char *field;
        const char *built;
        // Only the setting's name is checked in the refusal text, not the whole message.
        const char *refusedOnceUsed;  // with the rows of `use` set too
        std::vector<std::pair<int, QString>> use;
    } cases[] = {
        {"a folder longer than its field, file transfer off", {{kRowFileDirectory, longDirectory}},
         "ai8FileDirectory", "", "File Transfer Directory Path", {{kRowFileTransfer, "TRUE"}}},
        {"a folder of wide characters, file transfer off", {{kRowFileDirectory, wideDirectory}},
         "ai8FileDirectory", "", "File Transfer Directory Path", {{kRowFileTransfer, "TRUE"}}},
        {"a time-out that is no number, file transfer off", {{kRowFileTimeout, "x"}}, "u32FileTransferTimeout",
         "0", "File Transfer Timeout", {{kRowFileTransfer, "TRUE"}}},
        {"a station beyond the count", {{kRowStationCount, "2"}, {kRowStation1 + 2, "65536"}},
         "au16CommonAddress[2]", "0", "Station Address - 3", {{kRowStationCount, "3"}}},
        {"the last station of five, one counted", {{kRowStation1 + 4, "-1"}}, "au16CommonAddress[4]", "0",
         "Station Address - 5", {{kRowStationCount, "5"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, QString>> before;
        for (const auto &[row, value] : c.rows) {
            // The old value of every row is saved before it is overwritten, so that the rows can
            // be restored in reverse.
            before.emplace_back(row, settings()->Value(row));
            settings()->SetValue(row, value);
        }
        ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
        EXPECT_TRUE(desktop.shown.empty());
        // The unused value is not copied: a string field stays empty and a number field stays 0.
        EXPECT_EQ(FieldsOf(ConfigOf(0))[c.field], c.built);
        for (const auto &[row, value] : c.use) {
            before.emplace_back(row, settings()->Value(row));
            settings()->SetValue(row, value);
        }
        EXPECT_EQ(BuildClientConfiguration(1), BuildResult::Refused);
        ASSERT_EQ(desktop.shown.size(), 1u);
        EXPECT_TRUE(desktop.shown[0].text.contains(QLatin1String(c.refusedOnceUsed))) << desktop.shown[0].text.toStdString();
        desktop.shown.clear();
        // Restoring in reverse order means a row set twice ends at the value it had before the
        // case.
        for (auto it = before.rbegin(); it != before.rend(); ++it) settings()->SetValue(it->first, it->second);
    }
    // After every case has been undone, a build must succeed again, which shows the restores were
    // complete.
    ASSERT_EQ(BuildClientConfiguration(1), BuildResult::Built);
}

TEST_F(BuilderTest, AClientWithoutALibraryObjectBuildsNothing) {
    ClientRecord &record = state().clients[0];
    KalvorObject *handle = record.psHandle;
    // The handle is removed only for this build and put back straight afterwards, so the tear-down
    // and later assertions see the record as before.
    record.psHandle = nullptr;
    EXPECT_EQ(BuildClientConfiguration(1), BuildResult::NoHandle);
    record.psHandle = handle;
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, "myserver null , 0");
    // Without a handle nothing is built or attached.
    EXPECT_EQ(record.sConfig.sClientConfig.psClientServerSettings, nullptr);
    saveShot(settings(), QStringLiteral("settings"));
}

}  // namespace
