/*
 * Checks the two error-text lookups, which fill an ErrorTextRequest's name and description
 * pointers from the code table or the value table by number. A few chosen cases are compared byte
 * for byte with their expected texts, including numbers that fall back to the INVALID rows. Every
 * row listed in error_rows.inc is then looked up and counted, and the counts must equal the table
 * sizes. Further tests check that the tables have fixed sizes with each number only once, that
 * some enumerators equal their table numbers, and that a null request returns without crashing.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/error_tables.h"

namespace {

// One expected lookup: which table to use (true for the value table), the number, and the exact
// name and description.
struct Case {
    bool value;  // false: code lookup
    i16 number;
    const char *name;
    const char *description;
};

// Numbers such as 5 or -4578 are expected to get the INVALID_ERRORCODE or INVALID_ERRORVALUE row.
// -302 gives different texts in the two tables. Spaces and tabs in the texts are compared exactly.
const Case kCases[] = {
    {false, 0, "EC_NONE", "Everything is ok"},
    {true, 0, "EV_NONE ", "Everything is ok"},
    {false, 5, "INVALID_ERRORCODE", "Invalid, os related errorcode"},
    {true, 5, "INVALID_ERRORVALUE", "Invalid, os related errorvalue"},
    {true, -4578, "INVALID_ERRORVALUE", "Invalid, os related errorvalue"},
    {false, -4532, "INVALID_ERRORCODE", "Invalid, os related errorcode"},
    {true, -4548, "APP_ERRORVALUE_INVALID_COT", "For commands the COT must be NOTUSED"},
    {true, -4549, "APP_ERRORVALUE_INVALID_CA", "For commands the COT must be NOTUSED"},
    {false, -254, "EC_TIMER_DESTROY", "Timer Start Error"},
    {true, -4542, " APP_ERRORVALUE_INVALID_DATAPOINTER", "Invalid data pointer"},
    {false, -4531, "APP_ERROR_PARAMETERACT_FAILED", "Kalvor api Parameter act function\tinvalid"},
    {true, -4518, "APP_ERRORVALUE_INVALID_COMMONADDRESS",
     "Invalid common address Slave cant use the common address -> global address\t65535 "},
    {false, -302, "EC_SOCKET_CLOSE", "Socket Close Error"},
    {true, -302, "EV_SOCKET_CONNECTION_CLOSED", "Socket Connection closed"},
    {true, -4582, "APP_ERRORVALUE_INVALID_COT_SIZE", "Invalid cause of transmission (COT)size"},
    {true, -4558, "APP_ERRORVALUE_FILETRANSFER_TIMEOUT ", "file transfer timeout, no response from server"},
};

TEST(ErrorText, LookupsReturnTheTableTexts) {
    for (const Case &c : kCases) {
        ErrorTextRequest r{};
        r.i16ErrorNumber = c.number;
        if (c.value) KalvorErrorValueString(&r); else KalvorErrorCodeString(&r);
        // Stops the case before STREQ if no name was set.
        ASSERT_NE(r.pcErrorName, nullptr);
        EXPECT_STREQ(r.pcErrorName, c.name) << c.number;
        EXPECT_STREQ(r.pcErrorDescription, c.description) << c.number;
    }
}

// Each row of error_rows.inc is one Case; the counts per table below must equal the table sizes.
const Case kEveryRow[] = {
#include "error_rows.inc"
};

TEST(ErrorText, EveryRowOfBothTables) {
    std::size_t codes = 0, values = 0;
    for (const Case &c : kEveryRow) {
        ErrorTextRequest r{};
        r.i16ErrorNumber = c.number;
        if (c.value) { KalvorErrorValueString(&r); ++values; } else { KalvorErrorCodeString(&r); ++codes; }
        EXPECT_STREQ(r.pcErrorName, c.name) << c.number;
        EXPECT_STREQ(r.pcErrorDescription, c.description) << c.number;
    }
    EXPECT_EQ(codes, kalvor::ErrorCodeTableSize);
    EXPECT_EQ(values, kalvor::ErrorValueTableSize);
}

// The sizes are fixed at 106 and 107; a repeated number makes insert return false in second.
TEST(ErrorText, TablesHaveTheirRowsOnceEach) {
    EXPECT_EQ(kalvor::ErrorCodeTableSize, 106u);
    EXPECT_EQ(kalvor::ErrorValueTableSize, 107u);
    using Table = std::pair<const kalvor::ErrorTableRow *, std::size_t>;
    for (auto [table, size] : {Table{kalvor::ErrorCodeTable, kalvor::ErrorCodeTableSize},
                               Table{kalvor::ErrorValueTable, kalvor::ErrorValueTableSize}}) {
        std::set<int> seen;
        for (std::size_t i = 0; i < size; ++i) EXPECT_TRUE(seen.insert(table[i].number).second) << table[i].number;
    }
}

TEST(ErrorText, EnumeratorsMatchTheTables) {
    EXPECT_EQ(EC_SOCKET_CLOSE, -302);
    EXPECT_EQ(APP_ERRORVALUE_INVALID_DATAPOINTER, -4542);
    EXPECT_EQ(APP_ERRORVALUE_INVALID_COT_SIZE, -4582);
    EXPECT_EQ(APP_ERROR_PARAMETERACT_FAILED, -4531);
}

// Passes as long as neither lookup crashes on a null request.
TEST(ErrorText, NullRequestIsIgnored) {
    KalvorErrorCodeString(nullptr);
    KalvorErrorValueString(nullptr);
}

}  // namespace
