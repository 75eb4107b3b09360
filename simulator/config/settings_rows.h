// The 46 connection settings of a client, one row each in the settings
// grid: caption, the value a new client gets, whether the value is
// read-only once creation has finished, the value editor with its limits,
// and the help texts. Everything that reads or writes a setting names its
// row by the numbers here; the table is in row order.
#ifndef TESSIVAR_CONFIG_SETTINGS_ROWS_H
#define TESSIVAR_CONFIG_SETTINGS_ROWS_H

#include <QString>
#include <array>
#include <optional>
#include <span>

namespace tessivar {

inline constexpr int kSettingsRowCount = 46;

// Rows named by code outside the table.
enum SettingsRow : int {
    kRowServerAddress = 1,
    kRowPort = 2,
    kRowConnectionMode = 3,
    kRowStationCount = 4,
    kRowStation1 = 5,
    kRowStation5 = 9,
    kRowK = 10,
    kRowW = 11,
    kRowT0 = 12,
    kRowT1 = 13,
    kRowT2 = 14,
    kRowT3 = 15,
    kRowCommandTimeout = 16,
    kRowActTerm = 17,
    kRowFileTransfer = 18,
    kRowFileDirectory = 19,
    kRowFileTimeout = 20,
    kRowGeneralInterrogation = 21,
    kRowClockSync = 43,
    kRowTimestampChange = 44,
    kRowAutoGenerate = 45,
    kRowCotSize = 46,
};

// The items of the settings' drop-down lists, in list order.
inline constexpr std::array<const char *, 2> kConnectionModes = {"DATA_MODE", "TEST_MODE"};
inline constexpr std::array<const char *, 2> kTrueFalse = {"TRUE", "FALSE"};
inline constexpr std::array<const char *, 2> kCotSizes = {"COT_ONE_BYTE", "COT_TWO_BYTE"};

struct SettingsEditor {
    enum class Kind { Text, Spin, List };
    Kind kind;
    int maxLength;        // Text: characters; Spin: digits
    long long minimum;    // Spin
    long long maximum;    // Spin
    long long step;       // Spin
    bool typing;          // Spin: false = the buttons only
    std::span<const char *const> items;  // List, in order
    const char *preselected;             // List
};

struct SettingsRowSpec {
    int row;
    const char *caption;        // column 0
    const char *defaultValue;   // column 1 of a new client; null: the working directory
    bool readOnlyAfterCreation;
    SettingsEditor editor;
    const char *hint;           // the cell hint
    const char *details;        // the "Details" label; null: the hint
};

// Rows 1..46; kSettingsRows[r - 1] is row r.
extern const std::array<SettingsRowSpec, kSettingsRowCount> kSettingsRows;

// The description of row r, or null outside 1..46.
const SettingsRowSpec *SettingsRowOf(int row);

// A settings text read as a whole decimal number within the row's spin
// limits; nothing for a row without a spin editor, text that is not a
// number (blanks around it are allowed) or a number outside the limits.
std::optional<long long> SettingsNumber(int row, const QString &text);

// A whole decimal number with optional sign and blanks around it; nothing
// for anything else or a number beyond 64 bits.
std::optional<long long> WholeNumber(const QString &text);

// Dotted IPv4 text as the library takes it for a server to dial: four
// decimal numbers of 0..255 joined by dots, none with a leading zero,
// nothing around them, naming an address a host can have (0.0.0.0 is this
// host; the rest of 0.x.x.x and everything from 224 up are nobody's).
bool IsIPv4Address(const QString &text);

}  // namespace tessivar

#endif
