// The texts an update writes into its data-object row, as a table of
// display cases: every type family's value, the quality letters, the time
// tag with its flags, and the cause names.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "monitor/update_format.h"
#include "support/gui_test.h"

namespace {

using namespace tessivar;

// Every field not set here stays zero, and the milliseconds are fixed at 999 so that any expected
// time text that showed them would fail; each part is narrowed to its field's width.
SETTime timeOf(unsigned h, unsigned m, unsigned s, unsigned day, unsigned month, unsigned year) {
    SETTime t{};
    t.u8Hour = static_cast<u8>(h);
    t.u8Minute = static_cast<u8>(m);
    t.u8Seconds = static_cast<u8>(s);
    t.u8Day = static_cast<u8>(day);
    t.u8Month = static_cast<u8>(month);
    t.u16Year = static_cast<u16>(year);
    t.u16MilliSeconds = 999;  // never shown
    return t;
}

// The defaults give quality 0, cause 3, a present and valid time tag and the time 9:05:03 on
// 3/7/2018, which kTime spells out. The listed bytes are appended in order with u.size counting
// them, so a case names only the bytes its type reads.
DisplayedUpdate update(std::initializer_list<u8> bytes, u16 quality = 0, u32 cause = 3, u32 present = 1,
                       u8 invalid = 0, u16 elapsed = 0) {
    DisplayedUpdate u;
    u.time = timeOf(9, 5, 3, 3, 7, 2018);
    u.quality = quality;
    u.cause = cause;
    u.timeTagPresent = present;
    u.timeInvalid = invalid;
    u.elapsedMs = elapsed;
    for (u8 b : bytes) u.bytes[u.size++] = b;
    return u;
}

// The float's four bytes are taken in the host's own order, so the expected texts such as
// "12.500000 " need no byte list written out per value.
DisplayedUpdate floatUpdate(float f) {
    u8 b[4];
    std::memcpy(b, &f, 4);
    return update({b[0], b[1], b[2], b[3]});
}

// Hours, minutes, seconds, day and month are padded to two places with spaces, and two spaces
// separate time from date. "report" follows because the default tag is present (1) and not invalid
// (0), as TimeTagFlags checks case by case.
constexpr const char *kTime = " 9: 5: 3   3/ 7/2018  report ";
// In a case, the quality result must be absent, not an empty text; types 21 and 110 to 112 expect
// this.
constexpr const char *kNone = nullptr;  // the cell is not written

// One row of the display table: rowType picks the formatter, and value, quality, time and cause
// are the texts the row's cells should receive.
struct DisplayCase {
    const char *what;
    u32 rowType;
    DisplayedUpdate u;
    const char *value;
    const char *quality;
    const char *time;
    const char *cause;
};

// Worked values: 0xFB as a signed byte is 251 − 256 = −5, and 0x80 gives −128. The bytes 0x01 0x02
// are read low byte first as 0x0201 = 513, 0x00 0x80 as 0x8000 = −32768, and four 0xFF bytes as
// −1. Types 38 to 40 append "; Elapsed Time:" with elapsedMs, and only 40 puts a tab in the time.
TEST(UpdateFormat, DisplayCasesByType) {
    const DisplayCase cases[] = {
        {"single point on, good, reported", 1, update({1}), "1", "GD ", kTime, "SPONT"},
        {"time-tagged single point", 30, update({0}, 0x1), "0", "IV ", kTime, "SPONT"},
        {"double point", 3, update({2}, 0x30), "2", "OV EI ", kTime, "SPONT"},
        {"double point, tagged", 31, update({3}), "3", "GD ", kTime, "SPONT"},
        {"step position -5", 5, update({0xFB}), "-5", "GD ", kTime, "SPONT"},
        {"step position tagged, transient", 32, update({0x3F}, 0x40), "63", "TR ", kTime, "SPONT"},
        {"step position -128", 5, update({0x80}), "-128", "GD ", kTime, "SPONT"},
        {"bitstring all set", 7, update({0xFF, 0xFF, 0xFF, 0xFF}), "-1", "GD ", kTime, "SPONT"},
        {"bitstring tagged", 33, update({0x01, 0x02, 0x00, 0x00}), "513", "GD ", kTime, "SPONT"},
        {"normalised -32768", 9, update({0x00, 0x80}), "-32768", "GD ", kTime, "SPONT"},
        {"normalised tagged", 34, update({0xFF, 0x7F}), "32767", "GD ", kTime, "SPONT"},
        {"scaled -2", 11, update({0xFE, 0xFF}), "-2", "GD ", kTime, "SPONT"},
        {"scaled tagged", 35, update({0x10, 0x00}), "16", "GD ", kTime, "SPONT"},
        {"float 12.5", 13, floatUpdate(12.5f), "12.500000 ", "GD ", kTime, "SPONT"},
        {"float tagged -0.25", 36, floatUpdate(-0.25f), "-0.250000 ", "GD ", kTime, "SPONT"},
        {"counter", 15, update({0x00, 0x00, 0x00, 0x80}, 0x100), "-2147483648", "CR ", kTime, "SPONT"},
        {"counter tagged", 37, update({0x39, 0x30, 0x00, 0x00}, 0x80), "12345", "CA ", kTime, "SPONT"},
        {"normalised without quality", 21, update({0x01, 0x00}, 0x1), "1", kNone, kTime, "SPONT"},
        {"parameter normalised", 110, update({0x00, 0xC0}), "-16384", kNone, kTime, "SPONT"},
        {"parameter scaled", 111, update({0x64, 0x00}), "100", kNone, kTime, "SPONT"},
        {"parameter float", 112, floatUpdate(1.0f), "1.000000 ", kNone, kTime, "SPONT"},
        {"protection event", 38, update({2}, 0x20, 3, 1, 0, 250), "2; Elapsed Time:250", "EI ", kTime, "SPONT"},
        {"start events SRD and GS", 39, update({0x21}, 0, 3, 1, 0, 250), "SRD GS ; Elapsed Time:250", "GD ", kTime,
         "SPONT"},
        {"start events none, high bits ignored", 39, update({0xC0}, 0, 3, 1, 0, 250), "0 ; Elapsed Time:250", "GD ",
         kTime, "SPONT"},
        {"start events all", 39, update({0x3F}, 0, 3, 1, 0, 7), "SRD SIE SL3 SL2 SL1 GS ; Elapsed Time:7", "GD ",
         kTime, "SPONT"},
        {"output circuits, tab in the time", 40, update({0x0F}, 0, 3, 1, 0, 65535),
         "CL3 CL2 CL1 GC ; Elapsed Time:65535", "GD ", " 9: 5: 3\t 3/ 7/2018  report ", "SPONT"},
        {"output circuits none", 40, update({0x10}), "0 ; Elapsed Time:0", "GD ", " 9: 5: 3\t 3/ 7/2018  report ",
         "SPONT"},
    };
    // SCOPED_TRACE names the failing case, because every case runs through the same few
    // expectations below.
    for (const DisplayCase &c : cases) {
        SCOPED_TRACE(c.what);
        const RowTexts t = FormatUpdate(c.rowType, c.u);
        EXPECT_EQ(t.refusal, RowTexts::Refusal::None);
        EXPECT_EQ(t.value, std::optional<QString>(QString::fromLatin1(c.value)));
        // A null quality in the table means the result must carry no quality at all, which differs
        // from an empty text.
        if (c.quality) {
            EXPECT_EQ(t.quality, std::optional<QString>(QString::fromLatin1(c.quality)));
        } else {
            EXPECT_FALSE(t.quality.has_value());
        }
        EXPECT_EQ(t.time, QString::fromLatin1(c.time));
        EXPECT_EQ(t.cause, QString::fromLatin1(c.cause));
    }
}

// A float's value in the user's form, as the float fields show it: the
// locale's decimal separator and no thousands separators.
TEST(UpdateFormat, FloatsInTheUsersLocale) {
    // The locale is held by reference, so each object named in the cases must outlive the loop
    // below.
    struct Case {
        const char *what;
        const QLocale &locale;
        float value;
        const char *shown;
    };
    // A named local for the C locale, so the cases' references point at an object that lives
    // through the loop.
    const QLocale c = QLocale::c();
    const Case cases[] = {
        {"German", guitest::kGerman, 12.5f, "12,500000 "},
        {"German negative", guitest::kGerman, -0.25f, "-0,250000 "},
        {"German, no thousands separator", guitest::kGerman, 1234567.0f, "1234567,000000 "},
        {"German infinity", guitest::kGerman, std::numeric_limits<float>::infinity(), "inf "},
        // The sign of a negative zero (0x80000000) stays, as "%f" writes it.
        {"German negative zero", guitest::kGerman, -0.0f, "-0,000000 "},
        {"negative zero in C", c, -0.0f, "-0.000000 "},
        {"Japanese", guitest::kJapanese, 12.5f, "12.500000 "},
        {"C, no thousands separator", c, 1234567.0f, "1234567.000000 "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The locale is set only for this iteration, so one case's separator cannot carry into the
        // next; type 13 is the float row.
        guitest::LocaleScope locale(k.locale);
        EXPECT_EQ(FormatUpdate(13, floatUpdate(k.value)).value, std::optional<QString>(QString::fromLatin1(k.shown)));
    }
}

// Each bit adds its letters in bit order: 0x1 IV, 0x2 NT, 0x4 SB, 0x8 BL, 0x10 OV, 0x20 EI, 0x40
// TR, 0x80 CA, 0x100 CR. Only 0 gives GD. For 0x90 that is 0x10 then 0x80, "OV CA ". 0x200 names
// no letter and is not zero, so it gives an empty text.
TEST(UpdateFormat, QualityLetters) {
    const struct {
        u16 quality;
        const char *text;
    } cases[] = {
        {0x0, "GD "},   {0x3, "IV NT "}, {0x300, "CR "}, {0x1FF, "IV NT SB BL OV EI TR CA CR "},
        {0x200, ""},    {0xC, "SB BL "}, {0x90, "OV CA "},
    };
    for (const auto &c : cases) EXPECT_EQ(QualityLetters(c.quality), QString::fromLatin1(c.text)) << c.quality;
}

// A present value of 1 appends "report" and 0 appends "assu"; an invalid value of 1 puts "IV"
// before either. With tab true, a tab takes the place of the two spaces between time and date.
// Flags of 2 add nothing, not even a trailing space.
TEST(UpdateFormat, TimeTagFlags) {
    const struct {
        SETTime time;
        u32 present;
        u8 invalid;
        bool tab;
        const char *text;
    } cases[] = {
        {timeOf(9, 5, 3, 3, 7, 2018), 1, 0, false, " 9: 5: 3   3/ 7/2018  report "},
        {timeOf(9, 5, 3, 3, 7, 2018), 0, 1, false, " 9: 5: 3   3/ 7/2018  IV   assu "},
        {timeOf(23, 59, 59, 31, 12, 2099), 0, 0, false, "23:59:59  31/12/2099  assu "},
        {timeOf(0, 0, 0, 1, 1, 2000), 1, 1, true, " 0: 0: 0\t 1/ 1/2000  IV   report "},
        // Flags other than 0 and 1 add nothing.
        {timeOf(12, 30, 0, 15, 6, 2024), 2, 2, false, "12:30: 0  15/ 6/2024"},
    };
    for (const auto &c : cases) {
        DisplayedUpdate u;
        u.time = c.time;
        u.timeTagPresent = c.present;
        u.timeInvalid = c.invalid;
        EXPECT_EQ(TimeTagText(u, c.tab), QString::fromLatin1(c.text));
    }
}

// Unlisted numbers on both sides of the named ranges fall to NOTUSED, down to 0 and up to the
// largest u32. Causes 20 to 36 run INROGEN, INRO1 to INRO16, and 37 to 41 run REQCOGEN, REQCO1 to
// REQCO4.
TEST(UpdateFormat, CauseNames) {
    const struct {
        u32 cause;
        const char *text;
    } cases[] = {
        {1, "PERCYC"},   {2, "BACK"},     {3, "SPONT"},     {4, "INIT"},     {5, "REQ"},       {6, "NOTUSED"},
        {7, "NOTUSED"},  {10, "NOTUSED"}, {11, "RETREM"},   {12, "RETLOC"},  {13, "FILETRANFER"},
        {14, "NOTUSED"}, {20, "INROGEN"}, {21, "INRO1"},    {36, "INRO16"},  {37, "REQCOGEN"}, {38, "REQCO1"},
        {41, "REQCO4"},  {42, "NOTUSED"}, {0, "NOTUSED"},   {0xFFFFFFFFu, "NOTUSED"},
    };
    for (const auto &c : cases) EXPECT_EQ(CauseName(c.cause), QString::fromLatin1(c.text)) << c.cause;
}

// Type 0 is refused as invalid and other types with no formatter as not implemented. A refused
// result carries no text at all, so nothing reaches the row's cells.
TEST(UpdateFormat, RowTypesWithoutFormatterAreRefused) {
    const struct {
        u32 rowType;
        RowTexts::Refusal refusal;
    } cases[] = {
        {0, RowTexts::Refusal::InvalidType},     {45, RowTexts::Refusal::NotImplemented},
        {2, RowTexts::Refusal::NotImplemented},  {70, RowTexts::Refusal::NotImplemented},
        {113, RowTexts::Refusal::NotImplemented}, {255, RowTexts::Refusal::NotImplemented},
    };
    for (const auto &c : cases) {
        const RowTexts t = FormatUpdate(c.rowType, update({1}));
        EXPECT_EQ(t.refusal, c.refusal) << c.rowType;
        EXPECT_FALSE(t.value || t.quality) << c.rowType;
        EXPECT_TRUE(t.time.isEmpty() && t.cause.isEmpty()) << c.rowType;
    }
}

// A value shorter than its type is named, never shown as a number built
// from bytes that did not come.
TEST(UpdateFormat, ShortValueIsNamedNotShown) {
    // Each case gives fewer bytes than its type needs: float 4, normalised 2, single point 1. The
    // value names the size, and the cause is still formatted.
    const struct {
        u32 rowType;
        DisplayedUpdate u;
        const char *value;
    } cases[] = {
        {13, update({0x00, 0x00}), "invalid data size 2, expected 4"},
        {9, update({0x01}), "invalid data size 1, expected 2"},
        {1, update({}), "invalid data size 0, expected 1"},
    };
    for (const auto &c : cases) {
        const RowTexts t = FormatUpdate(c.rowType, c.u);
        EXPECT_EQ(t.value, std::optional<QString>(QString::fromLatin1(c.value))) << c.rowType;
        EXPECT_EQ(t.cause, QStringLiteral("SPONT"));
    }
}

// The record keeps at most 8 bytes, so sizes 16 and 0xFFFFFFFF copy 8. Bytes past the copied count
// must read zero, and the cause comes from the info's first field.
TEST(UpdateFormat, CopyTakesNoMoreThanTheRecordHolds) {
    u8 bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<u8>(0xA0 + i);
    PointValue v{};
    v.pvValue = bytes;
    UpdateInfo info{20, 0};
    const struct {
        u32 size;
        u32 copied;
    } cases[] = {{0, 0}, {2, 2}, {4, 4}, {8, 8}, {16, 8}, {0xFFFFFFFFu, 8}};
    for (const auto &c : cases) {
        v.u32DataSize = c.size;
        const DisplayedUpdate u = CopyForDisplay(info, v);
        EXPECT_EQ(u.size, c.copied);
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(u.bytes[i], i < c.copied ? bytes[i] : 0) << c.size << " " << i;
        EXPECT_EQ(u.cause, 20u);
    }
    // A null value pointer yields size 0 whatever the size field claims.
    v.pvValue = nullptr;
    v.u32DataSize = 4;
    EXPECT_EQ(CopyForDisplay(info, v).size, 0u);
}

}  // namespace
