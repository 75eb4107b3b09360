/*
 * Defines the table of the 46 client settings and the checks that read their values. Four
 * constexpr helpers, Text, Spin, Buttons and List, build each row's editor by filling the one
 * SettingsEditor struct; spin editors reuse maxLength as their digit count. SettingsRowOf maps a
 * 1-based row number to its table entry by position. SettingsNumber uses that entry's spin limits
 * to check a text parsed by WholeNumber. IsIPv4Address stands apart from the table and checks the
 * server address text.
 */
#include "config/settings_rows.h"

#include <arpa/inet.h>

namespace tessivar {
namespace {

using Kind = SettingsEditor::Kind;

// A text editor's zero minimum and maximum are never treated as bounds, because SettingsNumber
// rejects rows that have no spin editor before it reads the limits.
constexpr SettingsEditor Text(int maxLength) { return {Kind::Text, maxLength, 0, 0, 1, true, {}, nullptr}; }

// maxLength carries the digit count here, so a spin's width comes from the same field a text
// editor uses for its length.
constexpr SettingsEditor Spin(long long minimum, long long maximum, int digits) {
    return {Kind::Spin, digits, minimum, maximum, 1, true, {}, nullptr};
}

// Steps of 1000 through the spin buttons only.
constexpr SettingsEditor Buttons(long long minimum, long long maximum, int digits) {
    // typing false keeps the user to the spin buttons, and each press moves the value by 1000.
    return {Kind::Spin, digits, minimum, maximum, 1000, false, {}, nullptr};
}

// items is a span over a static array such as kTrueFalse, so the list's order is that array's
// order. preselected is stored apart from the row's defaultValue.
constexpr SettingsEditor List(std::span<const char *const> items, const char *preselected) {
    return {Kind::List, 0, 0, 0, 1, true, items, preselected};
}

}  // namespace

const std::array<SettingsRowSpec, kSettingsRowCount> kSettingsRows = {{
    {1, "Server IP Address", "127.0.0.1", false, Text(15),
     "Server IP Address , use 127.0.0.1, 0.0.0.0 / network ip address",
     nullptr},
    {2, "Port Number", "2404", false, Spin(0, 65000, 5),
     "Server Port Number , default 2404",
     nullptr},
    {3, "Connection Mode", "DATA_MODE", false, List(kConnectionModes, "DATA_MODE"),
     "Connection mode - Data mode, - data transfer enabled, Test Mode - socket connection established only test signals transmited",
     nullptr},
    {4, "Total Number of Stations(Common Address)", "1", true, Spin(1, 5, 1),
     "Total number of stations - in a single physical device/ server, we can run many stations - nmuber of stations in our server ,according to common address (1-5)",
     nullptr},
    {5, "Station Address - 1 (CommonAddress 1)", "1", true, Spin(0, 65534, 5),
     "Station address 1- Common Address 1 , range 1-65534",
     nullptr},
    {6, "Station Address - 2 (CommonAddress 2)", "0", true, Spin(0, 65534, 5),
     "Station address 2 - Common Address 2 , range 1-65534",
     nullptr},
    {7, "Station Address - 3 (CommonAddress 3)", "0", true, Spin(0, 65534, 5),
     "Station address 3 - Common Address 3 , range 1-65534",
     nullptr},
    {8, "Station Address - 4 (CommonAddress 4)", "0", true, Spin(0, 65534, 5),
     "Station address 4 - Common Address 4 , range 1-65534",
     nullptr},
    {9, "Station Address - 5 (CommonAddress 5)", "0", true, Spin(0, 65534, 5),
     "Station address 5 - Common Address 5 , range 1-65534",
     nullptr},
    {10, "K Value", "12", false, Spin(1, 32767, 5),
     "Maximum difference receive sequence number to send state variable (k: 1 to 32767) default - 12",
     nullptr},
    {11, "W Value", "8", false, Spin(1, 32767, 5),
     "Latest acknowledge after receiving w I format APDUs (w: 1 to 32767 APDUs, accuracy 1 APDU (Recommendation: w should not exceed two-thirds of k) default :8)",
     nullptr},
    {12, "t0", "30", false, Spin(1, 255, 3),
     "t0- Time out of connection establishment in seconds (1-255s)",
     nullptr},
    {13, "t1", "15", false, Spin(1, 255, 3),
     "t1 - Time out of send or test APDUs in seconds (1-255s)",
     nullptr},
    {14, "t2", "10", false, Spin(1, 255, 3),
     "t2 - Time out for acknowledges in case of no data message t2 M t1 in seconds (1-172800 sec)",
     nullptr},
    {15, "t3", "20", false, Spin(1, 65535, 5),
     "t3 - Time out for sending test frames in case of long idle state in seconds ( 1 to 48h( 172800sec))",
     nullptr},
    {16, "Command Timeout", "10000", false, Buttons(5000, 500000, 6),
     "Command Timeout (command ack timeout) in Milli Second",
     nullptr},
    {17, "If Server Generate ACTTERM in command respond", "TRUE", false, List(kTrueFalse, "TRUE"),
     "if server Generate ACTTERM in command respond",
     nullptr},
    {18, "Enable File Transfer", "FALSE", false, List(kTrueFalse, "TRUE"),
     " Enable File Transmission ",
     nullptr},
    {19, "File Transfer Directory Path", nullptr, true, Text(248),
     "File transmission folder path, File Transfer Directory Path",
     nullptr},
    {20, "File Transfer Timeout", "1000", true, Buttons(1000, 2000000, 7),
     "File transmission timeout",
     "File transmission timeout in Seconds"},
    {21, "General Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "In Sec if 0 , General Interrogation will not send in particular interval, else in particular seconds GI will send to server",
     nullptr},
    {22, "Group 1 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 1 interrogation will not send in particular interval, else in particular seconds group 1 interrogation will send to server",
     nullptr},
    {23, "Group 2 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 2 interrogation will not send in particular interval, else in particular seconds group 2 interrogation will send to server",
     nullptr},
    {24, "Group 3 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 3 interrogation will not send in particular interval, else in particular seconds group 3 interrogation will send to server",
     nullptr},
    {25, "Group 4 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 4 interrogation will not send in particular interval, else in particular seconds group 4 interrogation will send to server",
     nullptr},
    {26, "Group 5 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 5 interrogation will not send in particular interval, else in particular seconds group 5 interrogation will send to server",
     nullptr},
    {27, "Group 6 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 6 interrogation will not send in particular interval, else in particular seconds group 6 interrogation will send to server",
     nullptr},
    {28, "Group 7 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 7 interrogation will not send in particular interval, else in particular seconds group 7 interrogation will send to server",
     nullptr},
    {29, "Group 8 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 8 interrogation will not send in particular interval, else in particular seconds group 8 interrogation will send to server",
     nullptr},
    {30, "Group 9 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 9 interrogation will not send in particular interval, else in particular seconds group 9 interrogation will send to server",
     nullptr},
    {31, "Group 10 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 10 interrogation will not send in particular interval, else in particular seconds group 10 interrogation will send to server",
     nullptr},
    {32, "Group 11 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 11 interrogation will not send in particular interval, else in particular seconds group 11 interrogation will send to server",
     nullptr},
    {33, "Group 12 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 12 interrogation will not send in particular interval, else in particular seconds group 12 interrogation will send to server",
     nullptr},
    {34, "Group 13 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 13 interrogation will not send in particular interval, else in particular seconds group 13 interrogation will send to server",
     nullptr},
    {35, "Group 14 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 14 interrogation will not send in particular interval, else in particular seconds group 14 interrogation will send to server",
     nullptr},
    {36, "Group 15 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 15 interrogation will not send in particular interval, else in particular seconds group 15 interrogation will send to server",
     nullptr},
    {37, "Group 16 Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 16 interrogation will not send in particular interval, else in particular seconds group 16 interrogation will send to server",
     nullptr},
    {38, "Counter Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "In Sec if 0 , General Couter Interrogation will not send in particular interval, else in particular seconds GCI will send to server",
     nullptr},
    {39, "Group 1 Counter Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 1 Counter interrogation will not send in particular interval, else in particular seconds group 1 counter interrogation will send to server",
     nullptr},
    {40, "Group 2 Counter Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 2 Counter interrogation will not send in particular interval, else in particular seconds group 2 counter interrogation will send to server",
     nullptr},
    {41, "Group 3 Counter Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 3 Counter interrogation will not send in particular interval, else in particular seconds group 3 counter interrogation will send to server",
     nullptr},
    {42, "Group 4 Counter Interragation Interval", "0", false, Spin(0, 1000000, 7),
     "in sec if 0 , group 4 Counter interrogation will not send in particular interval, else in particular seconds group 4 counter interrogation will send to server",
     nullptr},
    {43, "Clock Synchronisation Period", "10000", false, Spin(0, 65535, 5),
     "in sec if 0 , clock syncronisation will not send in particular interval, else in particular seconds clock syncronization will send to server",
     nullptr},
    {44, "Call Update Callback even  Timestamp changes", "TRUE", false, List(kTrueFalse, "TRUE"),
     "if true, even the timestamp change will cause the update callback, else only the data & quality field change will cause the update callback ",
     "if true, even the timestamp change will cause the update callback, else only the data & quality field change will cause the update callback"},
    {45, "Auto Generate Kalvor Data Objects", "TRUE", false, List(kTrueFalse, "TRUE"),
     "if true,  Auto Generate Kalvor Data Objects",
     "if true, Auto Generate Kalvor Data Objects"},
    {46, "COT Size", "COT_TWO_BYTE", false, List(kCotSizes, "COT_TWO_BYTE"),
     "Cause of Transmission(COT) Size",
     nullptr},
}};

// Rows are 1-based: row 1 is kSettingsRows[0] and row 46 is kSettingsRows[45]. Zero, negatives and
// 47 upward give null, which SettingsNumber turns into nothing.
const SettingsRowSpec *SettingsRowOf(int row) {
    if (row < 1 || row > kSettingsRowCount) return nullptr;
    return &kSettingsRows[static_cast<size_t>(row - 1)];
}

std::optional<long long> WholeNumber(const QString &text) {
    bool ok = false;
    // toLongLong reports failure through ok for empty text, for stray characters as in "12abc" or
    // "1.5", and for values beyond the 64-bit range. trimmed lets " 12 " read as 12.
    const long long value = text.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

bool IsIPv4Address(const QString &text) {
    // The system's reading is the library's rule; a zero inside the text
    // would end it early.
    const QByteArray octets = text.toLatin1();
    in_addr address;
    // The length check comes first and counts characters, so an overlong text is refused before
    // any conversion. toLatin1 turns characters outside Latin-1 into '?', which inet_pton refuses.
    if (text.size() > 15 || octets.contains('\0') || inet_pton(AF_INET, octets.constData(), &address) != 1)
        return false;
    // s_addr is in network byte order, so ntohl puts the first dotted number in the top 8 bits
    // before the shift.
    const unsigned long host = ntohl(address.s_addr);
    const unsigned long first = host >> 24;
    return host == 0 || (first != 0 && first < 224);
}

std::optional<long long> SettingsNumber(int row, const QString &text) {
    const SettingsRowSpec *spec = SettingsRowOf(row);
    // Rows without a spin editor, such as row 1 (text) or row 3 (list), give nothing whatever the
    // text.
    if (!spec || spec->editor.kind != Kind::Spin) return std::nullopt;
    const std::optional<long long> value = WholeNumber(text);
    // Bounds are inclusive: on row 2, "65000" passes and "65001" fails. On row 16, "4000" fails
    // for being below 5000, while "5500" passes because the 1000 step is not checked.
    if (!value || *value < spec->editor.minimum || *value > spec->editor.maximum) return std::nullopt;
    return value;
}

}  // namespace tessivar
