// The server's directory as this library's client lists it: one entry per
// served file with its name, length and time, the last one marked; an
// empty answer the client finishes on when nothing can be served.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "file_fixture.h"

namespace {

using namespace srvfile;

class Directory : public FileSession {
protected:
    // Writes a file of n octets whose modification time is t.
    void Make(const std::string &name, std::size_t n, std::time_t t) {
        const std::string path = Served(name);
        std::ofstream(path, std::ios::binary) << std::string(n, 'x');
        timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(Directory, ListsEachServedFileWithNameLengthAndTime) {
    std::ofstream(Outside("secret")) << "secret";
    // Served: canonical decimal names of regular files.
    const std::map<u16, std::pair<std::size_t, std::time_t>> served = {
        {7, {10, 1700000000}}, {12, {5000, 1710000123}}, {65535, {70000, 1720000456}}};
    for (const auto &[name, file] : served) Make(std::to_string(name), file.first, file.second);
    // Never listed: other names, a link, a directory.
    for (const char *other : {"abc", "00003", "123456", "65536", "5.dat", "-1", "+2"}) Make(other, 3, 1700000000);
    std::filesystem::create_symlink(Outside("secret"), Served("9"));
    std::filesystem::create_directory(Served("8"));
    Start();

    i16 value = 0;
    ASSERT_EQ(ListDirectory(&value), 0) << value;
    ASSERT_TRUE(Log().WaitFor([](ClientLog &l) { return l.listings.size() >= 3; }));
    std::this_thread::sleep_for(100ms);  // nothing more may come
    std::lock_guard<std::mutex> lock(Log().mutex);
    ASSERT_EQ(Log().listings.size(), 3u);
    std::map<u16, DirectoryEntry> got;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Log().listings[i].size(), 1u);
        const DirectoryEntry &e = Log().listings[i][0];
        // The last entry of the directory, and only it, is marked.
        EXPECT_EQ(e.u8LastFile, i == 2 ? 1 : 0);
        got[e.u16FileName] = e;
    }
    for (const auto &[name, file] : served) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.count(name), 1u);
        const DirectoryEntry &e = got[name];
        EXPECT_EQ(e.u8Valid, 1);
        EXPECT_EQ(e.u32FileLength, file.first);
        std::tm local{};
        localtime_r(&file.second, &local);
        EXPECT_EQ(e.sCreationTime.u16Year, local.tm_year + 1900);
        EXPECT_EQ(e.sCreationTime.u8Month, local.tm_mon + 1);
        EXPECT_EQ(e.sCreationTime.u8Day, local.tm_mday);
        EXPECT_EQ(e.sCreationTime.u8Hour, local.tm_hour);
        EXPECT_EQ(e.sCreationTime.u8Minute, local.tm_min);
        EXPECT_EQ(e.sCreationTime.u8Seconds, local.tm_sec);
    }
}

struct EmptyRow {
    const char *what;
    std::vector<std::string> files;
};

// Nothing to serve: one F_DR_TA_1 of no entry, which the client takes as
// the whole (empty) listing; tshark decodes it cleanly.
TEST_F(Directory, NothingToServeGivesAnAnswerTheClientFinishesOn) {
    const std::vector<EmptyRow> rows = {{"empty", {}}, {"no numeric names", {"abc", "0012", "99999", "1.txt"}}};
    Start();
    std::vector<kalvor_test::TsharkSegment> all;
    for (const EmptyRow &row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto &e : std::filesystem::directory_iterator(servedPath_)) std::filesystem::remove(e.path());
        for (const std::string &f : row.files) Make(f, 4, 1700000000);
        Log().Clear();
        server_->Rec().Clear();
        i16 value = 0;
        ASSERT_EQ(ListDirectory(&value), 0) << value;
        {
            std::lock_guard<std::mutex> lock(Log().mutex);
            ASSERT_EQ(Log().listings.size(), 1u);
            EXPECT_TRUE(Log().listings[0].empty());
        }
        const std::vector<Bytes> sent = WaitSent(F_DR_TA_1, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][1], 0x80);  // SQ = 1, no object
        const std::vector<kalvor_test::TsharkSegment> frames = Frames();
        all.insert(all.end(), frames.begin(), frames.end());
    }
    if (!kalvor_test::TsharkAvailable()) return;
    kalvor_test::TsharkTempDir dir;
    const std::string pcap = dir.File("empty.pcap");
    std::string error;
    ASSERT_TRUE(kalvor_test::WriteIec104Pcap(pcap, all, server_->Port(), &error)) << error;
    EXPECT_EQ(kalvor_test::TsharkProblemCount(pcap, server_->Port(), &error), 0) << error;
}

}  // namespace
