// The project file's text: written with CR LF, read with either line end,
// a byte-order mark and blanks around values, in UTF-8 or (with no UTF-8 in
// it at all) Latin-1; a damaged file is refused whole before anything of it
// is used.
#include <QBuffer>
#include <QStringEncoder>
#include <algorithm>
#include <functional>

#include "shell/project_file.h"
#include "support/gui_test.h"

namespace {

using namespace tessivar;

// The 46 settings of a freshly added client in the automatic state.
QStringList defaultSettings(const QString &directory) {
    QStringList s{"127.0.0.1", "2404", "DATA_MODE", "0", "0", "0", "0", "0", "0", "12", "8", "30", "15", "10", "20",
                  "10000", "TRUE", "FALSE", directory, "1000"};
    for (int i = 0; i < 22; ++i) s << "0";
    s << "10000" << "TRUE" << "TRUE" << "COT_TWO_BYTE";
    return s;
}

// The file of one such client with no points: 48 lines.
QByteArray exampleFile(const char *lineEnd = "\r\n") {
    QByteArray file = "1";
    file += lineEnd;
    for (const QString &v : defaultSettings("/home/op/sim")) file += v.toUtf8() + lineEnd;
    file += "1";
    file += lineEnd;
    return file;
}

QStringList pointRow(int n) {
    return {QString::number(n), "Single Point", "M_SP_NA_1 = 1", QString::number(100 + n), "1", "INROGEN = 20",
            "STATUS_ONLY", "0", "PARAMETER_NONE", "1"};
}

TEST(ProjectFile, ExampleReadAndWrittenByteForByte) {
    const QByteArray file = exampleFile();
    EXPECT_EQ(file.count('\n'), 48);
    const std::optional<Project> project = ParseProject(file);
    ASSERT_TRUE(project);
    ASSERT_EQ(project->clients.size(), 1);
    EXPECT_EQ(project->clients[0].settings, defaultSettings("/home/op/sim"));
    EXPECT_TRUE(project->clients[0].points.isEmpty());
    EXPECT_EQ(FormatProject(*project), file);

    // The same file with bare line feeds, a byte-order mark, blanks around
    // values or in UTF-16 reads the same and is written back as above.
    QByteArray padded;
    for (const QByteArray &line : file.split('\n'))
        if (!line.isEmpty()) padded += " \t" + line.trimmed() + "  \r\n";
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray variants[] = {exampleFile("\n"), "\xEF\xBB\xBF" + file, padded,
                                   QByteArray(utf16(QString::fromUtf8(file)))};
    for (const QByteArray &variant : variants) {
        SCOPED_TRACE(variant.left(12).toHex().toStdString());
        const std::optional<Project> again = ParseProject(variant);
        ASSERT_TRUE(again);
        EXPECT_EQ(FormatProject(*again), file);
    }
}

TEST(ProjectFile, PointRowsInColumnOrderAndTextsAsTheGridHoldsThem) {
    Project project;
    for (int c = 0; c < 3; ++c) {
        ProjectClient client;
        client.settings = defaultSettings(QStringLiteral("/tmp/ü dir %1").arg(c));
        for (int n = 1; n <= c * 2; ++n) client.points << pointRow(n);
        project.clients << client;
    }
    project.clients[2].points[1][5] = "INRO1   = 21";  // inner blanks are kept
    const QByteArray file = FormatProject(project);
    const QList<QByteArray> lines = file.split('\n');
    EXPECT_EQ(lines[0], "3\r");
    EXPECT_EQ(lines[47], "1\r");                            // client 1: no points
    EXPECT_EQ(lines[48 + 46], "3\r");                       // client 2: header + 2 rows
    EXPECT_EQ(lines[48 + 47], "1\r");                       // its first row's column 0
    EXPECT_EQ(lines[48 + 48], "Single Point\r");
    const std::optional<Project> back = ParseProject(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->clients.size(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(back->clients[c].settings, project.clients[c].settings);
        EXPECT_EQ(back->clients[c].points, project.clients[c].points);
    }
}

TEST(ProjectFile, WhatTheReaderAcceptsAsThePartsReadIt) {
    struct Case {
        const char *what;
        QByteArray file;
        int clients;
        int points;  // of the first client
    };
    QByteArray noCountText = exampleFile();
    noCountText.replace(0, 1, "1 client");
    QByteArray zeroRows = exampleFile();
    zeroRows.chop(3);
    zeroRows += "0\r\n";
    QByteArray trailing = exampleFile() + "\r\n\r\nleft over\r\n";
    QByteArray noLastEnd = exampleFile();
    noLastEnd.chop(2);
    QByteArray withPoints = exampleFile();
    withPoints.chop(3);
    withPoints += "2\r\n";
    for (const QString &v : pointRow(1)) withPoints += v.toUtf8() + "\r\n";
    const Case cases[] = {
        {"count followed by text", noCountText, 1, 0},
        {"point count 0", zeroRows, 1, 0},
        {"lines after the last client", trailing, 1, 0},
        {"no line end after the last line", noLastEnd, 1, 0},
        {"one point row", withPoints, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Project> p = ParseProject(c.file);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->clients.size(), c.clients);
        EXPECT_EQ(p->clients[0].points.size(), c.points);
    }
}

TEST(ProjectFile, DamagedFilesAreRefusedWhole) {
    const QByteArray good = exampleFile();
    const QList<QByteArray> lines = good.split('\n');
    struct Case {
        QString what;
        QByteArray file;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"only line ends", "\r\n\r\n"},
        {"count 0", "0\r\n"},
        {"count 51", "51\r\n" + good.mid(3)},
        {"negative count", "-1\r\n" + good.mid(3)},
        {"count not a number", "abc\r\n" + good.mid(3)},
        {"count of two, one client", "2\r\n" + good.mid(3)},
        {"point count not a number", good.left(good.size() - 3) + "x\r\n"},
        {"negative point count", good.left(good.size() - 3) + "-2\r\n"},
        {"point rows missing", good.left(good.size() - 3) + "3\r\n1\r\n"},
        {"point count beyond any loadable list", good.left(good.size() - 3) + "65537\r\n"},
        {"point count beyond 32 bits", good.left(good.size() - 3) + "99999999999999999999\r\n"},
        {"a value of 999 characters", good.left(good.size() - 3).replace("/home/op/sim", QByteArray(999, 'a')) + "1\r\n"},
        {"a line of 16 MB", "1\r\n" + QByteArray(16 * 1024 * 1024, 'x')},
        {"16 MB of line feeds", QByteArray(16 * 1024 * 1024, '\n')},
    };
    // Cut after every line but the last.
    for (int n = 1; n < 48; ++n) {
        QByteArray cut;
        for (int i = 0; i < n; ++i) cut += lines[i] + '\n';
        cases.push_back({QStringLiteral("cut after line %1").arg(n), cut});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        EXPECT_FALSE(ParseProject(c.file));
    }
    // Just within the limits.
    QByteArray longest = good;
    longest.replace("/home/op/sim", QByteArray(998, 'a'));
    EXPECT_TRUE(ParseProject(longest));
}

// The octets of a file without a byte-order mark read as UTF-8 when every
// octet above 127 is part of a well-formed sequence, as Latin-1 when none
// is, and not at all when both kinds are there.
TEST(ProjectFile, TextKindOfTheOctets) {
    struct Case {
        const char *what;
        QByteArray bytes;
        ProjectTextKind kind;
    };
    const Case cases[] = {
        {"ASCII", "/home/op\r\n", ProjectTextKind::Utf8},
        {"two-octet sequence", "/home/j\xC3\xB6rg", ProjectTextKind::Utf8},
        {"three and four octets", "\xE2\x82\xAC \xF0\x9F\x98\x80", ProjectTextKind::Utf8},
        {"last code point", "\xF4\x8F\xBF\xBF", ProjectTextKind::Utf8},
        {"Latin-1 letter", "/home/j\xF6rg", ProjectTextKind::Latin1},
        {"Latin-1 letters side by side", "Gr\xFC\xDF", ProjectTextKind::Latin1},
        {"overlong form", "\xC0\xAF", ProjectTextKind::Latin1},
        {"surrogate", "\xED\xA0\x80", ProjectTextKind::Latin1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", ProjectTextKind::Latin1},
        {"sequence cut at the end", "ab\xC3", ProjectTextKind::Latin1},
        {"continuation octet alone", "\x80", ProjectTextKind::Latin1},
        {"UTF-8, then one Latin-1 octet", "/home/j\xC3\xB6rg\r\nS\xE9rie", ProjectTextKind::Mixed},
        {"Latin-1, then UTF-8", "\xE9t\xE9\r\n\xE2\x82\xAC", ProjectTextKind::Mixed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClassifyProjectText(c.bytes), c.kind);
    }
}

// A value's text as the file holds it: UTF-8, or Latin-1 in a file with no
// UTF-8 sequence at all; a file mixing both, or one whose byte-order mark
// does not fit its octets, is refused rather than read with text changed.
TEST(ProjectFile, TextIsReadAsWrittenOrTheFileIsRefused) {
    auto fileWith = [](const QByteArray &folder, const QByteArray &address) {
        QByteArray file = exampleFile();
        file.replace("/home/op/sim", folder);
        file.replace("127.0.0.1", address);
        return file;
    };
    struct Case {
        const char *what;
        QByteArray file;
        std::optional<QString> folder;  // nothing: refused
    };
    const Case cases[] = {
        {"UTF-8", fileWith("/home/j\xC3\xB6rg", "127.0.0.1"), QStringLiteral(u"/home/j\u00F6rg")},
        {"Latin-1", fileWith("/home/j\xF6rg", "127.0.0.1"), QStringLiteral(u"/home/j\u00F6rg")},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + fileWith("/home/j\xC3\xB6rg", "127.0.0.1"),
         QStringLiteral(u"/home/j\u00F6rg")},
        {"UTF-8 and a Latin-1 octet elsewhere", fileWith("/home/j\xC3\xB6rg", "127.0.0.\xB9"), std::nullopt},
        {"a byte-order mark of UTF-8 on Latin-1", "\xEF\xBB\xBF" + fileWith("/home/j\xF6rg", "127.0.0.1"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Project> project = ParseProject(c.file);
        ASSERT_EQ(project.has_value(), c.folder.has_value());
        if (project) {
            EXPECT_EQ(project->clients[0].settings[18], *c.folder);
        }
    }
}

// Reading reports how far it got and stops when told to.
TEST(ProjectFile, ReadingReportsItsProgressAndStopsWhenAsked) {
    QByteArray file = exampleFile();
    file.chop(3);
    file += "20001\r\n";
    for (int n = 1; n <= 20000; ++n)
        for (const QString &v : pointRow(n)) file += v.toUtf8() + "\r\n";
    std::vector<int> reports;
    const std::optional<Project> whole = ParseProject(file, [&](int permille) {
        reports.push_back(permille);
        return true;
    });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->clients[0].points.size(), 20000);
    EXPECT_EQ(whole->clients[0].points.back(), pointRow(20000));
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GE(reports.front(), 0);
    EXPECT_LE(reports.back(), 1000);

    int asked = 0;
    EXPECT_FALSE(ParseProject(file, [&](int) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2);
}

// Beyond the limits a file is too large, told apart from a damaged one by
// reading it to its end: a file cut short, or whose text is mixed, is
// damaged whatever its counts say. (Limits of a few rows and characters
// here; the program's own are 65,535 rows and 600 million characters.)
TEST(ProjectFile, BeyondTheLimitsIsTooLargeUnlessDamaged) {
    const ProjectLimits limits{3, 0};
    auto client = [](int rows, int present, const QByteArray &folder = "/home/op/sim") {
        QByteArray c;
        for (const QString &v : defaultSettings("/home/op/sim")) c += v.toUtf8() + "\r\n";
        c.replace("/home/op/sim", folder);
        c += QByteArray::number(rows + 1) + "\r\n";
        for (int n = 1; n <= present; ++n)
            for (const QString &v : pointRow(n)) c += v.toUtf8() + "\r\n";
        return c;
    };
    auto charsOf = [](int rows) {
        qint64 chars = 0;
        for (const QString &v : defaultSettings("/home/op/sim")) chars += v.size();
        for (int n = 1; n <= rows; ++n)
            for (const QString &v : pointRow(n)) chars += v.size();
        return chars;
    };
    struct Case {
        const char *what;
        QByteArray file;
        qint64 chars;  // the limit
        ProjectReadOutcome outcome;
    };
    const Case cases[] = {
        {"rows at the limit", "1\r\n" + client(3, 3), charsOf(3), ProjectReadOutcome::Read},
        {"a row over", "1\r\n" + client(4, 4), charsOf(4), ProjectReadOutcome::TooLarge},
        {"a row over, cut short", "1\r\n" + client(4, 3), charsOf(4), ProjectReadOutcome::Damaged},
        {"a row over, the next client cut short", "2\r\n" + client(4, 4) + client(2, 1), 2 * charsOf(4),
         ProjectReadOutcome::Damaged},
        {"a row over, then a text of two kinds", "2\r\n" + client(4, 4, "/home/j\xC3\xB6rg") + client(1, 1, "S\xE9rie"),
         2 * charsOf(4), ProjectReadOutcome::Damaged},
        {"a count far beyond, no rows", "1\r\n" + client(99999999, 0), charsOf(0), ProjectReadOutcome::Damaged},
        {"characters at the limit", "2\r\n" + client(2, 2) + client(1, 1), charsOf(2) + charsOf(1),
         ProjectReadOutcome::Read},
        {"a character over", "2\r\n" + client(2, 2) + client(1, 1), charsOf(2) + charsOf(1) - 1,
         ProjectReadOutcome::TooLarge},
        {"a character over, cut short", "2\r\n" + client(2, 2) + client(1, 0), charsOf(2) + charsOf(1) - 1,
         ProjectReadOutcome::Damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer buffer;
        buffer.setData(c.file);
        buffer.open(QIODevice::ReadOnly);
        const ProjectReading reading = ReadProject(buffer, {}, ProjectLimits{limits.pointRows, c.chars});
        EXPECT_EQ(reading.outcome, c.outcome);
        EXPECT_EQ(reading.project.clients.isEmpty(), c.outcome != ProjectReadOutcome::Read);
    }
    // What Save checks before it writes: the first client over the rows,
    // else the characters (counted as the grids hold them).
    Project project;
    for (int rows : {2, 4, 5}) {
        ProjectClient c;
        c.settings = defaultSettings("/home/op/sim");
        for (int n = 1; n <= rows; ++n) c.points << pointRow(n);
        project.clients << c;
    }
    const ProjectListSource source(project);
    const qint64 all = charsOf(2) + charsOf(4) + charsOf(5);
    const struct {
        ProjectLimits limits;
        std::optional<std::pair<int, qint64>> excess;
    } checks[] = {
        {{5, all}, std::nullopt},
        {{3, all}, std::make_pair(1, qint64{4})},
        {{5, all - 1}, std::make_pair(-1, all)},
    };
    for (const auto &c : checks) {
        const std::optional<ProjectExcess> excess = FindExcess(source, c.limits);
        ASSERT_EQ(excess.has_value(), c.excess.has_value());
        if (excess) {
            EXPECT_EQ(excess->client, c.excess->first);
            EXPECT_EQ(excess->count, c.excess->second);
        }
    }
    // The program's own limit: a well-formed client of 65,536 rows.
    QByteArray many = "1\r\n" + client(kProjectMaxPointRows + 1, 0);
    for (int n = 1; n <= kProjectMaxPointRows + 1; ++n) many += QByteArray::number(n) + "\n1\n1\n1\n1\n1\n1\n1\n1\n1\n";
    QBuffer buffer(&many);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadProject(buffer).outcome, ProjectReadOutcome::TooLarge);
}

// The file is read a part of 1 MiB at a time: a character whose octets lie
// on both sides of a part's end reads whole, in each encoding the reader
// takes, and the kinds of text of two parts are checked together.
TEST(ProjectFile, TextAcrossTheReadersPartsReadsWhole) {
    constexpr qsizetype kPart = 1 << 20;
    // A file whose last point row holds `special` in column 1, after `rows`
    // rows alike and one with `pad` characters of padding.
    auto textOf = [](int rows, int pad, const QString &special) {
        QString t = QStringLiteral("1\r\n");
        for (const QString &v : defaultSettings("/home/op/sim")) t += v + "\r\n";
        t += QString::number(rows + 3) + "\r\n";
        for (int n = 1; n <= rows; ++n)
            for (const QString &v : pointRow(1)) t += v + "\r\n";
        QStringList padded = pointRow(rows + 1);
        padded[1] = QString(pad, u'x');
        for (const QString &v : padded) t += v + "\r\n";
        QStringList last = pointRow(rows + 2);
        last[1] = QStringLiteral("ab") + special + QStringLiteral("cd");
        for (const QString &v : last) t += v + "\r\n";
        return t;
    };
    struct Case {
        const char *what;
        QString special;
        std::function<QByteArray(const QString &)> encode;
        int splitAfter;  // octets of the character before the first part's end
    };
    auto utf8 = [](const QString &t) { return t.toUtf8(); };
    auto marked = [](const QString &t) { return "\xEF\xBB\xBF" + t.toUtf8(); };
    auto latin1 = [](const QString &t) { return t.toLatin1(); };
    auto wide = [](QStringConverter::Encoding e) {
        return [e](const QString &t) {
            QStringEncoder encoder(e, QStringConverter::Flag::WriteBom);
            return QByteArray(encoder(t));
        };
    };
    const QString o = QStringLiteral(u"\u00F6"), euro = QStringLiteral(u"\u20AC"), smile = QString::fromUcs4(U"\U0001F600");
    const Case cases[] = {
        {"UTF-8, 2 octets", o, utf8, 1},
        {"UTF-8, 3 octets", euro, utf8, 2},
        {"UTF-8, 4 octets", smile, utf8, 1},
        {"UTF-8, 4 octets", smile, utf8, 3},
        {"UTF-8 with its mark", smile, marked, 2},
        {"Latin-1", o, latin1, 1},
        {"UTF-16LE, a surrogate pair", smile, wide(QStringConverter::Utf16LE), 2},
        {"UTF-16BE, a surrogate pair", smile, wide(QStringConverter::Utf16BE), 2},
        // A code point of UTF-32 is one unit: the part ends after it.
        {"UTF-32LE", smile, wide(QStringConverter::Utf32LE), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", split after " << c.splitAfter);
        // Rows and padding that put the character's first octet splitAfter
        // octets before the end of the first part.
        auto offsetOf = [&](int rows, int pad) {
            const QString t = textOf(rows, pad, c.special);
            return c.encode(t.left(t.indexOf(c.special))).size();
        };
        const qsizetype rowOctets = offsetOf(2, 0) - offsetOf(1, 0);
        const int rows = static_cast<int>((kPart - offsetOf(0, 0)) / rowOctets) - 1;
        const qsizetype unit = offsetOf(rows, 1) - offsetOf(rows, 0);
        const int pad = static_cast<int>((kPart - c.splitAfter - offsetOf(rows, 0)) / unit);
        ASSERT_EQ(offsetOf(rows, pad), kPart - c.splitAfter);
        const std::optional<Project> p = ParseProject(c.encode(textOf(rows, pad, c.special)));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->clients[0].points.size(), rows + 2);
        EXPECT_EQ(p->clients[0].points.back()[1], QStringLiteral("ab") + c.special + QStringLiteral("cd"));
    }
    // A Latin-1 octet in the first part and UTF-8 in the second: refused as
    // mixed, as a file of one part is.
    QString text = textOf(kPart / 60, 0, smile);
    text.replace(QStringLiteral("/home/op/sim"), QStringLiteral(u"/home/op/S\u00E9rie"));
    QByteArray mixed = text.toUtf8();
    mixed.replace("/home/op/S\xC3\xA9rie", "/home/op/S\xE9rie");
    ASSERT_GT(mixed.size(), kPart);
    EXPECT_EQ(ClassifyProjectText(mixed), ProjectTextKind::Mixed);
    EXPECT_FALSE(ParseProject(mixed));
}

TEST(ProjectFile, ValuesTheFormatCannotHoldAreFound) {
    Project project;
    ProjectClient client;
    client.settings = defaultSettings(QString(998, u'd'));
    client.points << pointRow(1) << pointRow(2);
    project.clients << client << client;
    EXPECT_FALSE(FindUnwritableValue(project));
    struct Case {
        const char *what;
        bool pointList;
        int row, col;
        QString value;
    };
    const Case cases[] = {
        {"line feed in a folder", false, 19, 1, "/tmp/a\nb"},
        {"carriage return", false, 1, 1, "127.0.0.1\r"},
        {"999 characters", false, 19, 1, QString(999, u'd')},
        {"point cell", true, 2, 7, "0\n1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Project bad = project;
        if (c.pointList) bad.clients[1].points[c.row - 1][c.col] = c.value;
        else bad.clients[1].settings[c.row - 1] = c.value;
        const std::optional<ProjectValuePlace> at = FindUnwritableValue(bad);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->client, 1);
        EXPECT_EQ(at->pointList, c.pointList);
        EXPECT_EQ(at->row, c.row);
        EXPECT_EQ(at->col, c.col);
    }
}

TEST(ProjectFile, LeadingNumbers) {
    struct Case {
        const char *line;
        std::optional<long long> value;
    };
    const Case cases[] = {{"12", 12},       {"  7 clients", 7}, {"+3", 3},           {"-4", -4},
                          {"0", 0},         {"abc", std::nullopt}, {"", std::nullopt}, {"- 3", std::nullopt},
                          {"99999999999999999999", 2147483648LL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(LeadingNumber(QString::fromLatin1(c.line)), c.value);
    }
}

}  // namespace
