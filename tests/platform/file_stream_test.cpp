/*
 * Drives the stream and path calls of tgt_file against real files in a TempDir. A TgtFileRecord
 * carries the stream, the path and an fopen-style mode. Open fills the stream and close clears it,
 * while size, delete and rename work by path without an open stream. A TgtFileBuffer gives the
 * data pointer, element size, element count and a transferred count that read and write set. Each
 * call tested returns a code and writes a detail, an EV_ value or the errno of a failed system
 * call, through a value pointer, and does nothing when that pointer is null.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_temp_dir.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_file.h"

namespace {

// Pairs a name with a call taking the value pointer, so one loop can run every call with null or
// with a real pointer.
struct Call {
    const char *name;
    std::function<i16(i16 *)> run;
};

// Every call with a null value pointer: -2 and nothing done; with null
// arguments: -1 / -1.
TEST(FileStream, NullValuePointerAndNullArguments) {
    TempDir dir;
    // keep must come through the null-value round: no open, rename or delete may act on it.
    const std::string keep = dir.Write("keep", "abc");
    TgtFileRecord rec{nullptr, keep.c_str(), "rb"};
    TgtFileRecord empty{};
    TgtFileBuffer buf{};
    u32 size = 0;
    char cwd[TGT_CURRENT_DIRECTORY_LENGTH];

    const std::vector<Call> nullValue = {
        {"open", [&](i16 *v) { return TgtFileOpen(&rec, v); }},
        {"close", [&](i16 *v) { return TgtFileClose(&rec, v); }},
        {"read", [&](i16 *v) { return TgtFileRead(&rec, &buf, v); }},
        {"write", [&](i16 *v) { return TgtFileWrite(&rec, &buf, v); }},
        {"end", [&](i16 *v) { return TgtFileCheckEnd(&rec, v); }},
        {"seek", [&](i16 *v) { return TgtFileSeek(&rec, 0, v); }},
        {"rename", [&](i16 *v) { return TgtRenameFile(keep.c_str(), dir.At("gone").c_str(), v); }},
        {"delete", [&](i16 *v) { return TgtFileDelete(&rec, v); }},
        {"size", [&](i16 *v) { return TgtGetFileSize(&rec, &size, v); }},
        {"mkdir", [&](i16 *v) { return TgtCreateDirectory(dir.At("d").c_str(), v); }},
        {"rmdir", [&](i16 *v) { return TgtRemoveDirectory(dir.path().c_str(), v); }},
        {"chdir", [&](i16 *v) { return TgtChangeDirectory("/", v); }},
        {"getcwd", [&](i16 *v) { return TgtGetCurrentDirectory(cwd, v); }},
    };
    // Each call with a null value pointer returns EC_ERROR_VALUE_NULL. The checks after the loop
    // show that no stream was opened, keep still exists and d was not created.
    for (const auto &c : nullValue) {
        EXPECT_EQ(c.run(nullptr), EC_ERROR_VALUE_NULL) << c.name;
    }
    EXPECT_EQ(rec.psFile, nullptr);
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_FALSE(std::filesystem::exists(dir.At("d")));

    // A record with path but no mode, and the zeroed record empty with neither stream nor path,
    // supply the null arguments.
    TgtFileRecord noMode{nullptr, keep.c_str(), nullptr};
    const std::vector<Call> nullArgs = {
        {"open null", [&](i16 *v) { return TgtFileOpen(nullptr, v); }},
        {"open no path", [&](i16 *v) { return TgtFileOpen(&empty, v); }},
        {"open no mode", [&](i16 *v) { return TgtFileOpen(&noMode, v); }},
        {"close closed", [&](i16 *v) { return TgtFileClose(&empty, v); }},
        {"read closed", [&](i16 *v) { return TgtFileRead(&empty, &buf, v); }},
        {"write closed", [&](i16 *v) { return TgtFileWrite(&empty, &buf, v); }},
        {"end closed", [&](i16 *v) { return TgtFileCheckEnd(&empty, v); }},
        {"seek closed", [&](i16 *v) { return TgtFileSeek(&empty, 0, v); }},
        {"rename", [&](i16 *v) { return TgtRenameFile(nullptr, "x", v); }},
        {"delete no path", [&](i16 *v) { return TgtFileDelete(&empty, v); }},
        {"size no path", [&](i16 *v) { return TgtGetFileSize(&empty, &size, v); }},
        {"size no out", [&](i16 *v) { return TgtGetFileSize(&rec, nullptr, v); }},
        {"mkdir", [&](i16 *v) { return TgtCreateDirectory(nullptr, v); }},
        {"rmdir", [&](i16 *v) { return TgtRemoveDirectory(nullptr, v); }},
        {"chdir", [&](i16 *v) { return TgtChangeDirectory(nullptr, v); }},
        {"getcwd", [&](i16 *v) { return TgtGetCurrentDirectory(nullptr, v); }},
    };
    // Each refusal changes value from 99 to EV_PARAM_NULL, including calls on a record whose
    // stream is null.
    for (const auto &c : nullArgs) {
        i16 value = 99;
        EXPECT_EQ(c.run(&value), EC_PARAMETER) << c.name;
        EXPECT_EQ(value, EV_PARAM_NULL) << c.name;
    }
}

TEST(FileStream, WriteReadSeekAndEnd) {
    TempDir dir;
    const std::string path = dir.At("data.bin");
    i16 value = 0;
    TgtFileRecord rec{nullptr, path.c_str(), "wb"};
    ASSERT_EQ(TgtFileOpen(&rec, &value), EC_NONE);
    ASSERT_NE(rec.psFile, nullptr);
    u32 out[3] = {0x11111111, 0x22222222, 0x33333333};
    // Three 4-byte elements; the transferred count starts at 99 and must end at 3.
    TgtFileBuffer wbuf{out, 0, 4, 3, 99};
    ASSERT_EQ(TgtFileWrite(&rec, &wbuf, &value), EC_NONE);
    EXPECT_EQ(wbuf.u32ElementsTransferred, 3u);
    ASSERT_EQ(TgtFileClose(&rec, &value), EC_NONE);
    EXPECT_EQ(rec.psFile, nullptr);
    // Close clears psFile, so a second close finds no stream and is refused.
    EXPECT_EQ(TgtFileClose(&rec, &value), EC_PARAMETER) << "second close";
    EXPECT_EQ(value, EV_PARAM_NULL);

    u32 size = 0;
    // Size works by path on a closed record: 3 elements of 4 bytes give 12.
    ASSERT_EQ(TgtGetFileSize(&rec, &size, &value), EC_NONE) << "size without opening";
    EXPECT_EQ(size, 12u);

    rec.pcMode = "rb";
    ASSERT_EQ(TgtFileOpen(&rec, &value), EC_NONE);
    // Right after open, not at the end, the check returns EC_FILE_END with EV_NOT_END_OF_FILE;
    // once all data is read it returns EC_NONE.
    EXPECT_EQ(TgtFileCheckEnd(&rec, &value), EC_FILE_END);
    EXPECT_EQ(value, EV_NOT_END_OF_FILE);

    u32 in[8] = {};
    TgtFileBuffer rbuf{in, 0, 4, 8, 0};
    // Asking for 8 elements from a 12-byte file reads 3 and still succeeds.
    ASSERT_EQ(TgtFileRead(&rec, &rbuf, &value), EC_NONE);
    EXPECT_EQ(rbuf.u32ElementsTransferred, 3u);
    EXPECT_EQ(std::memcmp(in, out, sizeof out), 0);
    EXPECT_EQ(TgtFileCheckEnd(&rec, &value), EC_NONE);

    // A read that gets nothing fails with EC_FILE_READ and a count of 0.
    EXPECT_EQ(TgtFileRead(&rec, &rbuf, &value), EC_FILE_READ) << "at end of file";
    EXPECT_EQ(rbuf.u32ElementsTransferred, 0u);

    // Seek takes a byte offset: 4 lands on the second element, 0x22222222, and a negative offset
    // fails with EINVAL.
    ASSERT_EQ(TgtFileSeek(&rec, 4, &value), EC_NONE);
    TgtFileBuffer one{in, 0, 4, 1, 0};
    ASSERT_EQ(TgtFileRead(&rec, &one, &value), EC_NONE);
    EXPECT_EQ(in[0], 0x22222222u);
    EXPECT_EQ(TgtFileSeek(&rec, -1, &value), EC_FILE_SEEK);
    EXPECT_EQ(value, EINVAL);

    TgtFileBuffer zeroCount{in, 0, 4, 0, 0}, zeroSize{in, 0, 0, 1, 0}, noBuffer{nullptr, 0, 4, 1, 0};
    // A count of 0, an element size of 0 and a null data pointer are each refused by both read and
    // write.
    for (TgtFileBuffer *b : {&zeroCount, &zeroSize, &noBuffer}) {
        EXPECT_EQ(TgtFileRead(&rec, b, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
        EXPECT_EQ(TgtFileWrite(&rec, b, &value), EC_PARAMETER);
    }

    TgtFileBuffer wr{out, 0, 4, 1, 7};
    // Writing to a read-only stream fails and resets the count from 7 to 0.
    EXPECT_EQ(TgtFileWrite(&rec, &wr, &value), EC_FILE_WRITE) << "stream opened read-only";
    EXPECT_EQ(wr.u32ElementsTransferred, 0u);
    EXPECT_EQ(TgtFileClose(&rec, &value), EC_NONE);
}

// A refused read or write reports no elements: the count of an earlier
// call must not read as a part done.
TEST(FileStream, RefusedTransfersCountNothing) {
    TempDir dir;
    const std::string path = dir.At("data.bin");
    i16 value = 0;
    TgtFileRecord open{nullptr, path.c_str(), "w+b"};
    ASSERT_EQ(TgtFileOpen(&open, &value), EC_NONE);
    TgtFileRecord closed{nullptr, path.c_str(), "rb"};
    u32 data[2] = {1, 2};
    struct Row {
        const char *name;
        TgtFileRecord *file;
        TgtFileBuffer buffer;
    };
    const Row rows[] = {
        {"count 0", &open, {data, 0, 4, 0, 7}},
        {"element size 0", &open, {data, 0, 0, 2, 7}},
        {"no buffer", &open, {nullptr, 0, 4, 2, 7}},
        {"closed stream", &closed, {data, 0, 4, 2, 7}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each call gets a fresh copy of the row's buffer with count 7, so a 0 seen afterwards
        // comes from that call alone.
        TgtFileBuffer write = row.buffer;
        EXPECT_EQ(TgtFileWrite(row.file, &write, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
        EXPECT_EQ(write.u32ElementsTransferred, 0u);
        TgtFileBuffer read = row.buffer;
        EXPECT_EQ(TgtFileRead(row.file, &read, &value), EC_PARAMETER);
        EXPECT_EQ(value, EV_PARAM_NULL);
        EXPECT_EQ(read.u32ElementsTransferred, 0u);
    }
    // Without a value pointer nothing is done, the record included.
    TgtFileBuffer untouched{data, 0, 4, 0, 7};
    EXPECT_EQ(TgtFileWrite(&open, &untouched, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtFileRead(&open, &untouched, nullptr), EC_ERROR_VALUE_NULL);
    // Neither call touched the buffer, so the count of 7 set above remains.
    EXPECT_EQ(untouched.u32ElementsTransferred, 7u);
    EXPECT_EQ(TgtFileClose(&open, &value), EC_NONE);
}

TEST(FileStream, FailuresCarryErrno) {
    TempDir dir;
    i16 value = 0;
    const std::string missing = dir.At("missing");
    // psFile starts non-null, and a failed open must leave it null rather than keep that value.
    TgtFileRecord rec{reinterpret_cast<FILE *>(0x1), missing.c_str(), "rb"};
    EXPECT_EQ(TgtFileOpen(&rec, &value), EC_FILE_OPEN);
    EXPECT_EQ(value, ENOENT);
    EXPECT_EQ(rec.psFile, nullptr) << "stream cleared before the attempt";

    u32 size = 5;
    // Size of a missing file fails with ENOENT and leaves size at 5.
    EXPECT_EQ(TgtGetFileSize(&rec, &size, &value), EC_FILE_SIZE);
    EXPECT_EQ(value, ENOENT);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(TgtFileDelete(&rec, &value), EC_FILE_DELETE);
    EXPECT_EQ(value, ENOENT);
    EXPECT_EQ(TgtRenameFile(missing.c_str(), dir.At("other").c_str(), &value), EC_FILE_RENAME);
    EXPECT_EQ(value, ENOENT);

    // Deleting by name never takes a directory along.
    ASSERT_EQ(TgtCreateDirectory(dir.At("sub").c_str(), &value), EC_NONE);
    TgtFileRecord asDir{nullptr, nullptr, nullptr};
    const std::string sub = dir.At("sub");
    asDir.pcFilePath = sub.c_str();
    // The path names the directory made just before; delete fails and the directory remains.
    EXPECT_EQ(TgtFileDelete(&asDir, &value), EC_FILE_DELETE);
    EXPECT_TRUE(std::filesystem::is_directory(sub));
}

TEST(FileStream, RenameAndDelete) {
    TempDir dir;
    i16 value = 0;
    const std::string a = dir.Write("a.txt", "12345");
    const std::string b = dir.At("b.txt");
    // After the rename the size is read by the new name: 5 bytes from 12345.
    ASSERT_EQ(TgtRenameFile(a.c_str(), b.c_str(), &value), EC_NONE);
    EXPECT_FALSE(std::filesystem::exists(a));
    TgtFileRecord rec{nullptr, b.c_str(), "rb"};
    u32 size = 0;
    ASSERT_EQ(TgtGetFileSize(&rec, &size, &value), EC_NONE);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(TgtFileDelete(&rec, &value), EC_NONE);
    EXPECT_FALSE(std::filesystem::exists(b));
}

TEST(FileStream, Directories) {
    TempDir dir;
    // Restores the process's working directory at the end, because chdir changes it for the whole
    // run.
    CwdGuard guard;
    i16 value = 0;
    const std::string sub = dir.At("sub");
    ASSERT_EQ(TgtCreateDirectory(sub.c_str(), &value), EC_NONE);
    // Creating an existing directory fails with EEXIST.
    EXPECT_EQ(TgtCreateDirectory(sub.c_str(), &value), EC_CREATE_DIRECTORY);
    EXPECT_EQ(value, EEXIST);

    ASSERT_EQ(TgtChangeDirectory(sub.c_str(), &value), EC_NONE);
    char cwd[TGT_CURRENT_DIRECTORY_LENGTH];
    ASSERT_EQ(TgtGetCurrentDirectory(cwd, &value), EC_NONE);
    // Compared with canonical(sub) because the reported directory is the resolved path, which can
    // differ from the temporary path string.
    EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::canonical(sub));
    EXPECT_EQ(TgtChangeDirectory(dir.At("none").c_str(), &value), EC_CHANGE_DIRECTORY);
    EXPECT_EQ(value, ENOENT);

    dir.Write("sub/f", "x");
    // A non-empty directory is refused with ENOTEMPTY.
    EXPECT_EQ(TgtRemoveDirectory(sub.c_str(), &value), EC_REMOVE_DIRECTORY);
    EXPECT_EQ(value, ENOTEMPTY);
    std::filesystem::remove(dir.At("sub/f"));
    // The working directory moves out of sub before sub is removed.
    ASSERT_EQ(TgtChangeDirectory(dir.path().c_str(), &value), EC_NONE);
    EXPECT_EQ(TgtRemoveDirectory(sub.c_str(), &value), EC_NONE);
    EXPECT_FALSE(std::filesystem::exists(sub));
}

TEST(FileStream, CurrentDirectoryLongerThanTheBufferIsRefused) {
    TempDir dir;
    CwdGuard guard;
    std::string deep = dir.path();
    while (deep.size() < TGT_CURRENT_DIRECTORY_LENGTH + 10) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    i16 value = 0;
    ASSERT_EQ(TgtChangeDirectory(deep.c_str(), &value), EC_NONE);
    // The buffer is 16 bytes longer than the call may use and filled with 0x5A, so any byte
    // written from index TGT_CURRENT_DIRECTORY_LENGTH on shows.
    char cwd[TGT_CURRENT_DIRECTORY_LENGTH + 16];
    std::memset(cwd, 0x5A, sizeof cwd);
    // A working directory too long for the buffer fails with ERANGE.
    EXPECT_EQ(TgtGetCurrentDirectory(cwd, &value), EC_GET_CURRENT_DIRECTORY);
    EXPECT_EQ(value, ERANGE);
    for (std::size_t i = TGT_CURRENT_DIRECTORY_LENGTH; i < sizeof cwd; ++i)
        ASSERT_EQ(cwd[i], 0x5A) << "written past the buffer at " << i;
}

}  // namespace
