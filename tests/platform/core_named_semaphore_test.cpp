/*
 * Tests named semaphores from end to end: creation with owner-only permissions, several handles
 * sharing one semaphore, removal of the system object with its last handle, generated names, the
 * per-process cap and sharing with a forked process. Before each test the fixture sets a namespace
 * prefix built from the process id and resets the named-semaphore counter, so the letter each
 * named creation receives starts again at 'A'. TearDown clears the namespace. PathOf lets a test
 * stat the object behind a name to see whether it still exists.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"

namespace {

// Each test process gets names of its own, so parallel runs never meet.
class NamedSemaphore : public ::testing::Test {
protected:
    // The prefix is set before any semaphore is created. A child forked later keeps this setting,
    // so it resolves names under the parent's pid.
    void SetUp() override {
        prefix_ = "/kalvor_test_" + std::to_string(getpid()) + "_";
        tgt::SetSemaphoreNamespace(prefix_.c_str());
        tgt::ResetNamedSemaphoreCount();
    }
    void TearDown() override { tgt::SetSemaphoreNamespace(nullptr); }

    // Where the system keeps a name's object.
    std::string PathOf(const std::string &escapedName) const {
        // substr(1) drops the prefix's leading slash. With pid 42 and "ABCD", the object is looked
        // for at "/dev/shm/kalvor_test_42_ABCD".
        return "/dev/shm/" + prefix_.substr(1) + escapedName;
    }

    // Builds a binary named record. At most four characters are copied, and the zero-initialised
    // record pads shorter names with NULs. The 20 ms default wait keeps the expected time-outs
    // short.
    static TgtSemaphoreRecord Named(const char *name, u32 timeoutMs = 20) {
        TgtSemaphoreRecord record{};
        record.u32Unnamed = TGT_SEMAPHORE_NAMED;
        record.u32Kind = TGT_SEMAPHORE_BINARY;
        std::memcpy(record.ai8Name, name, strnlen(name, 4));
        record.u32WaitTimeout = timeoutMs;
        return record;
    }

    std::string prefix_;
};

// Reads all four name bytes, including any NULs, so a generated name is compared exactly.
std::string NameOf(const TgtSemaphoreRecord &record) { return std::string(record.ai8Name, 4); }

TEST_F(NamedSemaphore, CreatedOwnerOnlyAndRemovedWithItsLastHandle) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord first = Named("ABCD");
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &first, &value), EC_NONE);
    struct stat info;
    // Creation leaves an object in the file system whose permission bits allow only the owner to
    // read and write (0600).
    ASSERT_EQ(stat(PathOf("ABCD").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The name is taken: refused, but the record gets a handle to the existing one.
    TgtSemaphoreRecord second = Named("ABCD");
    EXPECT_EQ(TgtCreateSemaphore(&params, &second, &value), EC_SEM_CREATE);
    EXPECT_EQ(value, EV_ALREADY_EXISTED);
    ASSERT_NE(second.u32Handle, 0u);

    TgtSemaphoreRecord found = Named("ABCD");
    ASSERT_EQ(TgtFindSemaphore(&params, &found, &value), EC_NONE);
    ASSERT_NE(found.u32Handle, 0u);

    // All three handles are one semaphore.
    ASSERT_EQ(TgtGetSemaphore(&first, &value), EC_NONE);
    EXPECT_EQ(TgtGetSemaphore(&found, &value), EC_SEM_GET);
    EXPECT_EQ(value, TGT_WAIT_TIMEOUT);
    ASSERT_EQ(TgtReleaseSemaphore(&second, &value), EC_NONE);
    EXPECT_EQ(TgtReleaseSemaphore(&found, &value), EC_SEM_RELEASE) << "binary: maximum 1";
    EXPECT_EQ(value, EOVERFLOW);
    EXPECT_EQ(TgtGetSemaphore(&found, &value), EC_NONE);
    EXPECT_EQ(TgtReleaseSemaphore(&found, &value), EC_NONE);

    // Each destroy closes only its own handle. After two of the three, the object stays until
    // found is destroyed as well.
    ASSERT_EQ(TgtDestroySemaphore(&first, &value), EC_NONE);
    ASSERT_EQ(TgtDestroySemaphore(&second, &value), EC_NONE);
    EXPECT_EQ(stat(PathOf("ABCD").c_str(), &info), 0) << "one handle still open";
    EXPECT_EQ(TgtGetSemaphore(&first, &value), EC_SEM_GET) << "destroyed handle refused";
    EXPECT_EQ(value, EBADF);
    ASSERT_EQ(TgtDestroySemaphore(&found, &value), EC_NONE);
    EXPECT_NE(stat(PathOf("ABCD").c_str(), &info), 0) << "unlinked with the last handle";

    // After the last handle is gone, Find fails with ENOENT and leaves the handle at 0.
    TgtSemaphoreRecord again = Named("ABCD");
    EXPECT_EQ(TgtFindSemaphore(&params, &again, &value), EC_SEM_FIND);
    EXPECT_EQ(value, ENOENT);
    EXPECT_EQ(again.u32Handle, 0u);
}

// A nonzero key with no name makes Create write a name whose last character is the letter of that
// creation's position in the process. The two other record fields hold guard patterns to show the
// write stays within the four name bytes.
TEST_F(NamedSemaphore, GeneratedNamesStayInTheirField) {
    struct Case {
        i32 key;
        const char *name;  // with the letter of its position
    } cases[] = {
        {100, "S00A"}, {123, "S23B"}, {999, "S99C"}, {4567, "S56D"}, {2147483647, "S14E"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        TgtSemaphoreParams params{};
        params.i32Key = c.key;
        TgtSemaphoreRecord record{};
        record.u32Unnamed = TGT_SEMAPHORE_NAMED;
        record.u32Reserved = 0xA5A5A5A5u;
        record.u32WaitTimeout = 0x5A5A5A5Au;
        i16 value = 0;
        ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
        EXPECT_EQ(NameOf(record), c.name);
        EXPECT_EQ(record.u32Reserved, 0xA5A5A5A5u) << "nothing written past the name";
        EXPECT_EQ(record.u32WaitTimeout, 0x5A5A5A5Au);
        // Destroying returns nothing to the counter, so the next row still receives the next
        // letter.
        EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    }
}

// The cap counts creations, not open semaphores. Every even-numbered one is destroyed at once, yet
// after TGT_SEMAPHORE_NAMED_MAX creations the next named one is still refused with EV_MAX_LIMIT.
TEST_F(NamedSemaphore, TwentySixPerProcess) {
    i16 value = 0;
    std::vector<TgtSemaphoreRecord> open;
    for (int i = 0; i < TGT_SEMAPHORE_NAMED_MAX; ++i) {
        TgtSemaphoreParams params{};
        params.i32Key = 500;
        TgtSemaphoreRecord record{};
        record.u32Unnamed = TGT_SEMAPHORE_NAMED;
        ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE) << i;
        // The i-th creation gets the letter 'A' + i, so the third gets 'C'.
        EXPECT_EQ(record.ai8Name[3], 'A' + i);
        if (i % 2 == 0)
            EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE) << "destroying frees no letter";
        else
            open.push_back(record);
    }
    TgtSemaphoreParams params{};
    TgtSemaphoreRecord last = Named("LAST");
    // 1234 is a marker. The check below shows a refusal at the cap never writes the record's
    // handle.
    last.u32Handle = 1234;
    EXPECT_EQ(TgtCreateSemaphore(&params, &last, &value), EC_SEM_CREATE);
    EXPECT_EQ(value, EV_MAX_LIMIT);
    EXPECT_EQ(last.u32Handle, 1234u) << "refused before anything is touched";
    // Unnamed ones are not counted.
    TgtSemaphoreRecord unnamed = Named("FREE");
    // The same record made unnamed is not counted, so the exhausted cap does not apply.
    unnamed.u32Unnamed = TGT_SEMAPHORE_UNNAMED;
    EXPECT_EQ(TgtCreateSemaphore(&params, &unnamed, &value), EC_NONE);
    EXPECT_EQ(TgtDestroySemaphore(&unnamed, &value), EC_NONE);
    for (auto &record : open) EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
}

// Creations refused for their kind still consume a letter. The counting record with maximum 0
// (EV_INVALID_VALUE) takes 'A' and kind 5 (EV_OUT_OF_RANGE) takes 'B', so the first accepted
// generated name ends in 'C'.
TEST_F(NamedSemaphore, KindRefusalsStillUseALetter) {
    TgtSemaphoreParams params{};
    TgtSemaphoreRecord counting = Named("KND1");
    counting.u32Kind = TGT_SEMAPHORE_COUNTING;
    i16 value = 0;
    EXPECT_EQ(TgtCreateSemaphore(&params, &counting, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
    TgtSemaphoreRecord badKind = Named("KND2");
    badKind.u32Kind = 5;
    EXPECT_EQ(TgtCreateSemaphore(&params, &badKind, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_OUT_OF_RANGE);

    params.i32Key = 100;
    TgtSemaphoreRecord generated{};
    generated.u32Unnamed = TGT_SEMAPHORE_NAMED;
    ASSERT_EQ(TgtCreateSemaphore(&params, &generated, &value), EC_NONE);
    EXPECT_EQ(NameOf(generated), "S00C");
    EXPECT_EQ(TgtDestroySemaphore(&generated, &value), EC_NONE);
}

// The characters of "../" are stored percent-escaped as %2E%2E%2F. The object therefore stays a
// single file under the namespace prefix, and destroying it removes that escaped file.
TEST_F(NamedSemaphore, NamesNeverFormAPath) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record{};
    record.u32Unnamed = TGT_SEMAPHORE_NAMED;
    std::memcpy(record.ai8Name, "../", 3);  // three characters and a terminator
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    struct stat info;
    EXPECT_EQ(stat(PathOf("%2E%2E%2F").c_str(), &info), 0);
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    EXPECT_NE(stat(PathOf("%2E%2E%2F").c_str(), &info), 0);
}

// A null value pointer gives EC_ERROR_VALUE_NULL because there is nowhere to write a detail. Null
// params or a null record give EV_PARAM_NULL, an empty name gives EV_INVALID_VALUE, and an unknown
// name gives the system's ENOENT.
TEST_F(NamedSemaphore, FindRefusals) {
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Named("NONE");
    TgtSemaphoreRecord empty{};
    i16 value = 0;
    EXPECT_EQ(TgtFindSemaphore(&params, &record, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtFindSemaphore(nullptr, &record, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtFindSemaphore(&params, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    EXPECT_EQ(TgtFindSemaphore(&params, &empty, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
    EXPECT_EQ(TgtFindSemaphore(&params, &record, &value), EC_SEM_FIND);
    EXPECT_EQ(value, ENOENT);
}

// Another process finds the semaphore by name and shares its count.
TEST_F(NamedSemaphore, SharedWithAnotherProcess) {
    // The child inherits the prefix set in SetUp, so both processes resolve "PROC" to the same
    // object.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Wait for the parent to create it, take it, hold it a moment.
        const TgtSemaphoreParams params{};
        TgtSemaphoreRecord record = Named("PROC", 5000);
        i16 value = 0;
        int status = 1;
        // Polls Find once a millisecond for about five seconds. Each failing step leaves its own
        // exit status (1 not found, 2 get, 3 release, 4 destroy) for the parent to report.
        for (int i = 0; i < 5000 && status != 0; ++i) {
            if (TgtFindSemaphore(&params, &record, &value) == EC_NONE)
                status = 0;
            else
                usleep(1000);
        }
        if (status == 0 && TgtGetSemaphore(&record, &value) != EC_NONE) status = 2;
        usleep(100000);
        if (status == 0 && TgtReleaseSemaphore(&record, &value) != EC_NONE) status = 3;
        if (status == 0 && TgtDestroySemaphore(&record, &value) != EC_NONE) status = 4;
        // _exit ends the child without running atexit handlers or static destructors in a second
        // copy of the test process.
        _exit(status);
    }
    const TgtSemaphoreParams params{};
    TgtSemaphoreRecord record = Named("PROC", 5000);
    i16 value = 0;
    ASSERT_EQ(TgtCreateSemaphore(&params, &record, &value), EC_NONE);
    // Let the child take it first.
    record.u32WaitTimeout = 1;
    for (int i = 0; i < 5000; ++i) {
        if (TgtGetSemaphore(&record, &value) != EC_NONE) break;  // the child holds it
        ASSERT_EQ(TgtReleaseSemaphore(&record, &value), EC_NONE);
        usleep(1000);
    }
    // The child holds the semaphore for 100 ms, so a 5 s wait covers its release.
    record.u32WaitTimeout = 5000;
    EXPECT_EQ(TgtGetSemaphore(&record, &value), EC_NONE) << "the child's release reaches us";
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info;
    // The parent's open handle keeps the object in place after the child destroyed its own handle.
    EXPECT_EQ(stat(PathOf("PROC").c_str(), &info), 0) << "still open here";
    EXPECT_EQ(TgtDestroySemaphore(&record, &value), EC_NONE);
    EXPECT_NE(stat(PathOf("PROC").c_str(), &info), 0);
}

}  // namespace
