// The lines the four callbacks write, compared whole with the program's
// formats: the traffic line of each frame kind and of errors, the log lines
// of an update for each data type, quality and time tag, of a directory
// listing and of a connection change; records with missing parts or
// over-long counts are read only as far as they go.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstring>

#include "kalvor/kalvor.h"
#include "shell/callback_lines.h"
#include "shell/error_text.h"
#include "support/gui_test.h"

namespace {

using namespace tessivar;

const QString P = QStringLiteral("P");  // stands for the date and time

DebugRecord debugRecord(u32 kind, std::initializer_list<u8> tx, std::initializer_list<u8> rx) {
    DebugRecord r{};
    r.u32DebugType = kind;
    r.u16PortNumber = 2404;
    std::strcpy(r.ai8IPAddress, "192.168.1.10");
    for (u8 b : tx) r.au8TxData[r.u16TxCount++] = b;
    for (u8 b : rx) r.au8RxData[r.u16RxCount++] = b;
    return r;
}

TEST(CallbackLines, TrafficLineOfEachFrameKind) {
    // Each frame part of a line begins with this peer text, so a record carrying both kinds
    // repeats it before each part.
    const QString peer = QStringLiteral(" IP Address 192.168.1.10 Port number 2404");
    DebugRecord error = debugRecord(DEBUG_OPTION_ERROR, {}, {});
    std::strcpy(error.ai8ErrorMessage, "link lost");
    error.i16ErrorCode = -4518;
    error.i16ErrorValue = -4536;
    // The expected error text is built from ErrorCodeText and ErrorValueText themselves, so the
    // case holds whatever texts those return for −4518 and −4536.
    const QString errorText = QStringLiteral(":Error message link lost  ErrorCode -4518 - ") + ErrorCodeText(-4518) +
                              QStringLiteral("  ErrorValue -4536 - ") + ErrorValueText(-4536);
    // This is a copy of the error record with TX added; its line must show the sent frame first
    // and the error text after it.
    DebugRecord errorAndSent = error;
    errorAndSent.u32DebugType = DEBUG_OPTION_ERROR | DEBUG_OPTION_TX;
    errorAndSent.u16TxCount = 6;
    const u8 startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    std::memcpy(errorAndSent.au8TxData, startdt, 6);

    struct Case {
        const char *name;
        DebugRecord record;
        QString line;
    };
    // Bytes print as lowercase two-digit hex, each preceded by a space. "T -> " keeps a trailing
    // space and "R <-" does not, so sent bytes start after two spaces and received bytes after
    // one. Kind 0x2 sets neither bit, so the line is the prefix alone.
    const std::vector<Case> cases = {
        {"sent U frame", debugRecord(DEBUG_OPTION_TX, {0x68, 0x04, 0x07, 0x00, 0x00, 0x00}, {}),
         P + peer + ":  T ->  68 04 07 00 00 00"},
        {"received U frame", debugRecord(DEBUG_OPTION_RX, {}, {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00}),
         P + peer + ":  R <- 68 04 0b 00 00 00"},
        {"received S frame", debugRecord(DEBUG_OPTION_RX, {}, {0x68, 0x04, 0x01, 0x00, 0xFE, 0xFF}),
         P + peer + ":  R <- 68 04 01 00 fe ff"},
        {"received I frame",
         debugRecord(DEBUG_OPTION_RX, {},
                     {0x68, 0x0E, 0x02, 0x00, 0x02, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01}),
         P + peer + ":  R <- 68 0e 02 00 02 00 01 01 03 00 01 00 64 00 00 01"},
        {"both frames in one line", debugRecord(DEBUG_OPTION_TX | DEBUG_OPTION_RX, {0x68, 0x04, 0x43, 0x00, 0x00, 0x00},
                                                {0x68, 0x04, 0x83, 0x00, 0x00, 0x00}),
         P + peer + ":  T ->  68 04 43 00 00 00" + peer + ":  R <- 68 04 83 00 00 00"},
        {"sent, nothing in it", debugRecord(DEBUG_OPTION_TX, {}, {}), P + peer + ":  T -> "},
        {"error", error, P + errorText},
        {"error after the frame it was about", errorAndSent, P + peer + ":  T ->  68 04 07 00 00 00" + errorText},
        {"no kind bit", debugRecord(0x2, {0x68}, {0x68}), P},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrafficLine(P, c.record), c.line);
    }

    // Counts past the frame field are read only to its end; texts without
    // their NUL only to the end of their field.
    DebugRecord full = debugRecord(DEBUG_OPTION_RX | DEBUG_OPTION_TX, {}, {});
    // Both frame fields are filled whole and given counts past them (rx 300, tx 255). Each byte
    // still appears 255 times, because 300 is cut to the field's end.
    std::memset(full.au8RxData, 0xAB, sizeof full.au8RxData);
    std::memset(full.au8TxData, 0xCD, sizeof full.au8TxData);
    full.u16RxCount = 300;
    full.u16TxCount = 255;
    // The address field has no NUL, so it is read only to its 16 bytes, as the startsWith check
    // expects.
    std::memset(full.ai8IPAddress, '9', sizeof full.ai8IPAddress);
    const QString line = TrafficLine(P, full);
    EXPECT_EQ(line.count(QStringLiteral(" ab")), 255);
    EXPECT_EQ(line.count(QStringLiteral(" cd")), 255);
    EXPECT_TRUE(line.startsWith(P + " IP Address " + QString(16, u'9') + " Port number 2404:  T -> "));
}

// The bytes and size are kept apart so that a case can claim more than it supplies.
struct UpdateCase {
    const char *name;
    u32 dataType;
    std::vector<u8> bytes;  // as the record holds them
    u32 size;               // what the record says
    QString data;           // the value's line
};

// Worked values: 0xFB as a signed byte is −5, FE FF FF FF as a signed double word is −2, and four
// 0xFF bytes unsigned are 4294967295. An unknown type code, a value shorter than its type or a
// null value all give the invalid-data-type line in place of the value.
TEST(CallbackLines, UpdateLogLinesForEachDataType) {
    const std::vector<UpdateCase> cases = {
        {"single point", SINGLE_POINT_DATA, {1}, 1, "Data : 1"},
        {"double point", DOUBLE_POINT_DATA, {2}, 1, "Data : 2"},
        {"unsigned byte", UNSIGNED_BYTE_DATA, {0xFF}, 1, "Data : 255"},
        {"signed byte", SIGNED_BYTE_DATA, {0xFB}, 1, "Data : -5"},
        {"unsigned word", UNSIGNED_WORD_DATA, {0xFF, 0xFF}, 2, "Data : 65535"},
        {"signed word", SIGNED_WORD_DATA, {0x00, 0x80}, 2, "Data : -32768"},
        {"unsigned double word", UNSIGNED_DWORD_DATA, {0xFF, 0xFF, 0xFF, 0xFF}, 4, "Data : 4294967295"},
        {"signed double word", SIGNED_DWORD_DATA, {0xFE, 0xFF, 0xFF, 0xFF}, 4, "Data : -2"},
        {"float", FLOAT32_DATA, {0x00, 0x00, 0x48, 0x41}, 4, "Data : 12.500000"},
        {"float, negative", FLOAT32_DATA, {0x00, 0x00, 0x80, 0xBF}, 4, "Data : -1.000000"},
        {"float, negative zero", FLOAT32_DATA, {0x00, 0x00, 0x00, 0x80}, 4, "Data : -0.000000"},
        {"unknown code", 9, {1, 2, 3, 4}, 4, "\r\nprint invalid data type"},
        {"fewer bytes than the type has", SIGNED_DWORD_DATA, {1, 2}, 2, "\r\nprint invalid data type"},
        {"no value bytes at all", SINGLE_POINT_DATA, {}, 1, "\r\nprint invalid data type"},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        PointAddress a{};
        a.u16PortNumber = 2404;
        a.u16CommonAddress = 7;
        a.u32IOA = 4001;
        a.u32TypeId = 36;
        std::strcpy(a.ai8IPAddress, "10.0.0.5");
        std::vector<u8> bytes = c.bytes;
        PointValue v{};
        v.u32DataType = c.dataType;
        v.u32DataSize = c.size;
        // An empty list passes a null pointer, so CopyValueBytes keeps no bytes and the value line
        // reports an invalid type.
        v.pvValue = bytes.empty() ? nullptr : bytes.data();
        // The positional fields are read by the expected lines as day, month, year, day of week,
        // hour, minute, second and milliseconds, then 17, which the time line pads to 017.
        v.sTime = SETTime{3, 7, 2018, 3, 9, 5, 3, 250, 17, 0, 0};
        // Cause 3 and 0 appear in the final "COT  3 KPA 0 " line.
        UpdateInfo info{3, 0};
        // The value bytes are copied beforehand and passed beside the record, so the line builder
        // formats the copy within its size.
        const QStringList lines = UpdateLogLines(P, &a, &v, CopyValueBytes(v), &info);
        const QStringList expected = {
            P + ":Data Update from Server",
            "Server IP Address - 10.0.0.5 port number - 2404 ",
            "Common Address 7 Typeid ID is  36 IOA 4001 ",
            QStringLiteral("Datatype->%1 Datasize->%2  ").arg(c.dataType).arg(c.size),
            c.data,
            "Date : 3-7-2018  DOW -3",
            "Time : 9:05:03:250:017",
            "COT  3 KPA 0 ",
        };
        EXPECT_EQ(lines, expected);
    }
}

// A float's line in the user's form, as the data-object grid and the float
// fields show it, whatever locale the C library was given.
TEST(CallbackLines, FloatLineInTheUsersLocale) {
    struct Case {
        const char *what;
        const QLocale &locale;
        float value;
        const char *line;
    };
    const Case cases[] = {
        {"German", guitest::kGerman, 12.5f, "Data : 12,500000"},
        {"German, no thousands separator", guitest::kGerman, 1e6f, "Data : 1000000,000000"},
        {"Japanese", guitest::kJapanese, -0.25f, "Data : -0.250000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        guitest::LocaleScope locale(c.locale);
        PointAddress a{};
        std::strcpy(a.ai8IPAddress, "10.0.0.5");
        float f = c.value;
        PointValue v{};
        v.u32DataType = FLOAT32_DATA;
        v.u32DataSize = 4;
        // The float itself is the value buffer, so its bytes are in host order.
        v.pvValue = &f;
        const QStringList lines = PrintDataUpdate(&a, &v, CopyValueBytes(v));
        // Without update information, the last line is the value line, which carries the locale's
        // separator.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QString::fromLatin1(c.line));
    }
}

// The value's time is zero-initialised, so a year of 0 leaves out both the date and time lines.
// Quality names come on their own line before the data. A missing address drops every line through
// the value, and a missing value does the same. Missing information drops the COT line.
TEST(CallbackLines, UpdateLogLinesForQualityTimeAndMissingRecords) {
    u8 one = 1;
    PointAddress a{};
    a.u16PortNumber = 2404;
    a.u16CommonAddress = 1;
    a.u32IOA = 100;
    a.u32TypeId = 1;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    PointValue v{};
    v.u32DataType = SINGLE_POINT_DATA;
    v.u32DataSize = 1;
    v.pvValue = &one;
    UpdateInfo info{20, 2};
    const QString head = P + ":Data Update from Server";
    const QString server = "Server IP Address - 127.0.0.1 port number - 2404 ";
    const QString point = "Common Address 1 Typeid ID is  1 IOA 100 ";
    const QString type = "Datatype->1 Datasize->1  ";

    struct Case {
        const char *name;
        u16 quality;
        bool withAddress, withValue, withInfo;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {"good, year 0: no date and time", 0, true, true, true, {head, server, point, type, "Data : 1", "COT  20 KPA 2 "}},
        {"invalid and not topical", 0x3, true, true, true,
         {head, server, point, type, "IEC_INVALID_FLAG IEC_NONTOPICAL_FLAG", "Data : 1", "COT  20 KPA 2 "}},
        {"every named bit", 0x1FF, true, true, true,
         {head, server, point, type,
          "IEC_INVALID_FLAG IEC_NONTOPICAL_FLAG IEC_SUBSTITUTED_FLAG IEC_BLOCKED_FLAG IEC_OVERFLOW_FLAG "
          "IEC_Elapsed time_FLAG IEC_Transient_State_FLAG IEC_Counter_Adjusted_FLAG IEC_Carry_FLAG",
          "Data : 1", "COT  20 KPA 2 "}},
        {"carry and an unnamed bit", 0x300, true, true, true,
         {head, server, point, type, " IEC_Carry_FLAG", "Data : 1", "COT  20 KPA 2 "}},
        {"no address", 0, false, true, true, {head, "Data Attribute ID is NULL", "COT  20 KPA 2 "}},
        {"no value", 0, true, false, true, {head, "Data is NULL", "COT  20 KPA 2 "}},
        {"no update information", 0, true, true, false, {head, server, point, type, "Data : 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        v.u16Quality = c.quality;
        // The bytes are copied from v even when v itself is not passed, so only the null record
        // decides the "Data is NULL" line.
        const QStringList lines = UpdateLogLines(P, c.withAddress ? &a : nullptr, c.withValue ? &v : nullptr,
                                                 CopyValueBytes(v), c.withInfo ? &info : nullptr);
        EXPECT_EQ(lines, c.lines);
    }
}

// At most 8 bytes are kept, so a claimed 1000 gives 8. A null pointer gives 0 even with a size of
// 4.
TEST(CallbackLines, ValueBytesAreCopiedWithinTheRecordsSize) {
    u8 bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<u8>(i + 1);
    PointValue v{};
    v.pvValue = bytes;
    for (const auto &[said, kept] : std::vector<std::pair<u32, u32>>{{0, 0}, {1, 1}, {4, 4}, {8, 8}, {1000, 8}}) {
        v.u32DataSize = said;
        const ValueBytes copied = CopyValueBytes(v);
        EXPECT_EQ(copied.size, kept) << said;
        EXPECT_EQ(std::memcmp(copied.bytes, bytes, kept), 0);
    }
    v.pvValue = nullptr;
    v.u32DataSize = 4;
    EXPECT_EQ(CopyValueBytes(v).size, 0u);
}

// Each directory entry gives three log lines: index, name and size, then a time as
// hour:minute:second:milliseconds:00, then a date as day:month:year:day of week, all zero-padded.
// The memo lines join these three per entry.
TEST(CallbackLines, DirectoryAndStatusLines) {
    PointAddress a{};
    a.u16PortNumber = 2404;
    a.u16CommonAddress = 3;
    a.u32TypeId = 126;
    a.u32IOA = 0;
    std::strcpy(a.ai8IPAddress, "10.1.1.1");
    DirectoryEntry entries[2]{};
    entries[0].u16FileName = 1;
    entries[0].u32FileLength = 5000;
    entries[0].sCreationTime = SETTime{4, 12, 2023, 2, 13, 7, 9, 45, 0, 0, 0};
    entries[1].u16FileName = 65535;
    entries[1].u32FileLength = 4294967295u;
    entries[1].sCreationTime = SETTime{31, 1, 2024, 4, 0, 0, 0, 0, 0, 0, 0};
    DirectoryListing listing{2, 0, entries};

    EXPECT_EQ(DirectoryLogLines(&a, &listing),
              (QStringList{"Directory Response from Server", "\r\nServer ip 10.1.1.1", "\r\nServer port 2404",
                           "\r\nServer Common Address 3", "\r\n Data Attribute ID is  126 IOA 0 ",
                           "\r\n Number Of Files in the Directory :2",
                           "\r\n Object Index:0\tFile Name:1\tSizeofFile:5000", "\n Time:13:07:09:45:00",
                           " Date:04:12:2023:02\n", "\r\n Object Index:1\tFile Name:65535\tSizeofFile:4294967295",
                           "\n Time:00:00:00:00:00", " Date:31:01:2024:04\n"}));
    EXPECT_EQ(DirectoryMemoLines(&listing),
              (QStringList{"\n File Name:1\tSizeofFile:5000  Time:13:07:09:45:00 Date:04:12:2023:02",
                           "\n File Name:65535\tSizeofFile:4294967295  Time:00:00:00:00:00 Date:31:01:2024:04"}));

    // A listing that claims entries without its array shows the count only.
    DirectoryListing empty{5, 0, nullptr};
    // Six header lines and no entry lines, since the entries array is null; the memo has nothing
    // to list.
    EXPECT_EQ(DirectoryLogLines(&a, &empty).size(), 6);
    EXPECT_EQ(DirectoryLogLines(&a, &empty).last(), "\r\n Number Of Files in the Directory :5");
    EXPECT_TRUE(DirectoryMemoLines(&empty).isEmpty());

    ConnectionStatus s{};
    s.u16PortNumber = 2404;
    std::strcpy(s.ai8IPAddress, "10.1.1.1");
    // The final line follows the flag passed in, "Connected" for true and "Disconnected" for
    // false, after the address and port lines.
    EXPECT_EQ(StatusLogLines(P, &s, true), (QStringList{P + ":Client Connection status Change ",
                                                        "Server IP Address 10.1.1.1 ", "Server Port Number 2404",
                                                        "Connected"}));
    EXPECT_EQ(StatusLogLines(P, &s, false).last(), "Disconnected");
}

}  // namespace
