/*
 * Exercises TgtListDirectory, which fills a caller's array of TgtDirectoryEntry with the plain
 * files of a directory and sets a count. Each test builds files in a TempDir and reads the result
 * through Listing. Listing wraps the array in a TgtDirectoryListing and plants marks that show
 * what the call wrote: a count of 777 that a refusal must leave alone, and two spare entries past
 * the maximum, filled with 0xEE bytes, that must never change. The tests cover argument refusals,
 * skipped entry kinds, the maximum, name cutting, local modification times, a failed status and a
 * long directory path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_temp_dir.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_file.h"

namespace {

struct Listing {
    std::vector<TgtDirectoryEntry> entries;
    TgtDirectoryListing record{};
    // The array holds maximum plus 2 entries, so the two past the maximum can be watched.
    explicit Listing(u16 maximum) : entries(maximum + 2u) {
        // Entries past the maximum carry a mark that must survive.
        std::memset(entries.data(), 0xEE, entries.size() * sizeof(TgtDirectoryEntry));
        record.u16MaxEntries = maximum;
        record.u16EntriesFound = 777;
        record.psEntries = entries.data();
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        // Reads only the first u16EntriesFound entries, so use it after a successful listing, when
        // the count is at most the maximum.
        for (u16 i = 0; i < record.u16EntriesFound; ++i) names.insert(entries[i].ai8FileName);
        return names;
    }
    bool TailUntouched() const {
        // Starts at index u16MaxEntries and checks the bytes of exactly two entries, the spares
        // added by the constructor.
        const auto *p = reinterpret_cast<const unsigned char *>(&entries[record.u16MaxEntries]);
        return std::all_of(p, p + 2 * sizeof(TgtDirectoryEntry), [](unsigned char c) { return c == 0xEE; });
    }
};

void SetModified(const std::string &path, std::time_t when) {
    // Sets both the access and the modification time to when at a whole second; a failing
    // utimensat stops the test.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileListing, ArgumentChecks) {
    Listing l(4);
    i16 value = 0;
    // A null value pointer is refused first, with EC_ERROR_VALUE_NULL.
    EXPECT_EQ(TgtListDirectory("/", &l.record, nullptr), EC_ERROR_VALUE_NULL);
    struct Case {
        const char *dir;
        TgtDirectoryListing *rec;
        u16 maximum;
        bool entries;
        i16 value;
    } cases[] = {
        {nullptr, &l.record, 4, true, EV_PARAM_NULL},
        {"/", nullptr, 4, true, EV_PARAM_NULL},
        {"/", &l.record, 0, true, EV_INVALID_VALUE},
        {"/", &l.record, 4, false, EV_PARAM_NULL},
    };
    for (const Case &c : cases) {
        // The one record is reused, with its maximum and entry pointer set per case. A maximum of
        // 0 gives EV_INVALID_VALUE and each null gives EV_PARAM_NULL.
        l.record.u16MaxEntries = c.maximum;
        l.record.psEntries = c.entries ? l.entries.data() : nullptr;
        EXPECT_EQ(TgtListDirectory(c.dir, c.rec, &value), EC_PARAMETER);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(l.record.u16EntriesFound, 777) << "not written on a refusal";
    }
}

TEST(FileListing, MissingDirectoryLeavesCountAlone) {
    TempDir dir;
    Listing l(4);
    i16 value = 0;
    // A missing directory gives EC_LIST_DIRECTORY with the errno ENOENT as value.
    EXPECT_EQ(TgtListDirectory(dir.At("none").c_str(), &l.record, &value), EC_LIST_DIRECTORY);
    EXPECT_EQ(value, ENOENT);
    EXPECT_EQ(l.record.u16EntriesFound, 777);
}

TEST(FileListing, PlainFilesOnlyUpToTheMaximum) {
    TempDir dir;
    i16 value = 0;
    // A subdirectory and a named pipe alone must yield a count of 0.
    std::filesystem::create_directory(dir.At("subdir"));
    ASSERT_EQ(::mkfifo(dir.At("pipe").c_str(), 0600), 0);
    {
        Listing l(8);
        EXPECT_EQ(TgtListDirectory(dir.path().c_str(), &l.record, &value), EC_NONE);
        EXPECT_EQ(l.record.u16EntriesFound, 0) << "directories and special files are skipped";
    }
    // Files f0 to f4 hold 1 to 5 bytes, so a name's digit plus 1 is its size: f3 has 4 bytes.
    for (int i = 0; i < 5; ++i) dir.Write("f" + std::to_string(i), std::string(i + 1, 'x'));

    struct Case {
        u16 maximum;
        u16 found;
    } cases[] = {{3, 3}, {5, 5}, {9, 5}, {1, 1}};
    // A maximum below 5 stops the count at the maximum, and one above stops it at 5. Which files
    // come first is not checked, only that each reported entry matches its own size.
    for (const Case &c : cases) {
        Listing l(c.maximum);
        EXPECT_EQ(TgtListDirectory(dir.path().c_str(), &l.record, &value), EC_NONE);
        EXPECT_EQ(value, 0);
        ASSERT_EQ(l.record.u16EntriesFound, c.found) << "maximum " << c.maximum;
        EXPECT_TRUE(l.TailUntouched());
        for (u16 i = 0; i < c.found; ++i) {
            const TgtDirectoryEntry &e = l.entries[i];
            EXPECT_EQ(e.u8Valid, 1);
            ASSERT_EQ(e.ai8FileName[0], 'f');
            EXPECT_EQ(e.u32FileSize, static_cast<u32>(e.ai8FileName[1] - '0' + 1)) << e.ai8FileName;
        }
    }
}

TEST(FileListing, LongNamesAreCutAndTerminated) {
    TempDir dir;
    // A 70-character name comes back as its first 60 characters, and a name of exactly
    // TGT_DIRECTORY_NAME_LENGTH characters comes back whole. Both end with a terminator at index
    // TGT_DIRECTORY_NAME_LENGTH.
    const std::string longName(70, 'n');
    dir.Write(longName, "abc");
    const std::string exact(TGT_DIRECTORY_NAME_LENGTH, 'e');
    dir.Write(exact, "");
    Listing l(4);
    i16 value = 0;
    ASSERT_EQ(TgtListDirectory(dir.path().c_str(), &l.record, &value), EC_NONE);
    ASSERT_EQ(l.record.u16EntriesFound, 2);
    EXPECT_EQ(l.Names(), (std::set<std::string>{std::string(60, 'n'), exact}));
    for (u16 i = 0; i < 2; ++i) EXPECT_EQ(l.entries[i].ai8FileName[TGT_DIRECTORY_NAME_LENGTH], '\0');
}

TEST(FileListing, ModificationTimeInLocalTimeWithMondayFirst) {
    TempDir dir;
    // Noon local time of a Sunday, a Monday and a Saturday.
    struct Day {
        int year, month, day;
        u8 weekday;
    } days[] = {{2024, 6, 2, 7}, {2024, 6, 3, 1}, {2023, 12, 30, 6}};
    for (const Day &d : days) {
        // Write reuses the name t, so the directory holds one file each round, carrying the newly
        // set time.
        const std::string path = dir.Write("t", "");
        struct tm local {};
        local.tm_year = d.year - 1900;
        local.tm_mon = d.month - 1;
        local.tm_mday = d.day;
        local.tm_hour = 12;
        local.tm_min = 34;
        local.tm_sec = 56;
        // mktime with tm_isdst -1 turns local 12:34:56 into an instant in the machine's zone, and
        // the summer flag it settles on is what i8DSTTime must show.
        local.tm_isdst = -1;
        const std::time_t when = std::mktime(&local);
        SetModified(path, when);

        Listing l(2);
        i16 value = 0;
        ASSERT_EQ(TgtListDirectory(dir.path().c_str(), &l.record, &value), EC_NONE);
        ASSERT_EQ(l.record.u16EntriesFound, 1);
        const SETTime &t = l.entries[0].sModificationTime;
        EXPECT_EQ(t.u8Weekday, d.weekday) << d.year << "-" << d.month << "-" << d.day;
        EXPECT_EQ(t.u16Year, d.year);
        EXPECT_EQ(t.u8Month, d.month);
        EXPECT_EQ(t.u8Day, d.day);
        EXPECT_EQ(t.u8Hour, 12);
        EXPECT_EQ(t.u8Minute, 34);
        EXPECT_EQ(t.u8Seconds, 56);
        EXPECT_EQ(t.u16MilliSeconds, 0);
        EXPECT_EQ(t.u16MicroSeconds, 0);
        EXPECT_EQ(t.i8DSTTime, local.tm_isdst > 0 ? 1 : 0);
    }
}

TEST(FileListing, UnreadableEntryIsReportedNotFilled) {
    TempDir dir;
    dir.Write("good", "1234");
    // A symlink to a missing target has no status to give, which yields ENOENT.
    ASSERT_EQ(::symlink(dir.At("nowhere").c_str(), dir.At("broken").c_str()), 0);
    Listing l(4);
    i16 value = 0;
    EXPECT_EQ(TgtListDirectory(dir.path().c_str(), &l.record, &value), EC_LIST_DIRECTORY);
    EXPECT_EQ(value, ENOENT);
    ASSERT_EQ(l.record.u16EntriesFound, 1) << "the listing goes on past the failure";
    EXPECT_STREQ(l.entries[0].ai8FileName, "good");
    EXPECT_EQ(l.entries[0].u32FileSize, 4u);
    // The failed entry adds no row, so entries[1] keeps the 0xEE fill in u8Valid.
    EXPECT_EQ(l.entries[1].u8Valid, 0xEE) << "no entry from a failed status";
}

TEST(FileListing, LongDirectoryPathIsListedWhole) {
    TempDir dir;
    // A parent whose path is exactly 245 characters and a child below it: a
    // listing of the child must not turn into one of the parent.
    const std::size_t fill = 245 - dir.path().size() - 1;
    // A temporary path of 245 characters or more would make the unsigned subtraction wrap, which
    // this assertion stops.
    ASSERT_LT(fill, 245u);
    std::string parent = dir.path() + "/";
    // Components are at most 100 characters, and each slash is taken out of the remaining count.
    for (std::size_t left = fill; left > 0;) {
        const std::size_t part = std::min<std::size_t>(left, 100);
        parent += std::string(part, 'p');
        left -= part;
        if (left > 0) {
            parent += "/";
            --left;
        }
    }
    ASSERT_EQ(parent.size(), 245u);
    const std::string child = parent + "/sub";
    std::filesystem::create_directories(child);
    std::ofstream(parent + "/in_parent") << "p";
    std::ofstream(child + "/in_child") << "c";

    Listing l(4);
    i16 value = 0;
    // The child path is 249 characters long; its listing must hold in_child and nothing from the
    // parent.
    ASSERT_EQ(TgtListDirectory(child.c_str(), &l.record, &value), EC_NONE);
    EXPECT_EQ(l.Names(), std::set<std::string>{"in_child"});
}

}  // namespace
