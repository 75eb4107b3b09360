// A client start that meets the process's descriptor limit says so: the
// step that could not make its descriptor fails with its code and the
// system's error number (EMFILE), never as a shortage of memory; the
// start takes down what it made, and starts once descriptors are back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

int OpenDescriptors() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count - 1;  // the listing's own
}

int HighestDescriptor() {
    int highest = 2;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') highest = std::max(highest, std::atoi(e->d_name));
        closedir(d);
    }
    return highest;
}

// Every descriptor the process may still open but `spare` is taken, under
// a limit a little above those open now; both undone at the end.
class DescriptorsRunOut {
public:
    explicit DescriptorsRunOut(int spare) {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1 + 32);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        fillers_.reserve(64);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
        for (int i = 0; i < spare && !fillers_.empty(); ++i) {
            close(fillers_.back());
            fillers_.pop_back();
        }
    }
    ~DescriptorsRunOut() {
        for (const int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &old_);
    }
    DescriptorsRunOut(const DescriptorsRunOut &) = delete;
    DescriptorsRunOut &operator=(const DescriptorsRunOut &) = delete;

private:
    rlimit old_{};
    std::vector<int> fillers_;
};

// A dial-out start makes, in turn, the connect task's wake-up, the
// connection's socket and its link's wake-up.
TEST(ClientDescriptors, AStartWithoutADescriptorNamesTheSystemsReason) {
    ktest::Iec104Peer peer;
    ASSERT_TRUE(peer.Listen());
    dbtest::ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer.Port());
    Client client(builder.Build());
    ASSERT_NE(client.Object(), nullptr);
    const int threads = ThreadBaseline();
    // Once with descriptors first: the undefined-behaviour checker needs a
    // pipe to look at an object it meets for the first time, and has none
    // at the limit.
    i16 warm = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &warm), 0) << warm;
    ASSERT_TRUE(LinkUp(peer));
    ASSERT_EQ(KalvorStop(client.Object(), &warm), 0) << warm;
    const struct {
        const char *step;
        int spare;
        i16 code;
    } rows[] = {
        {"the connect task's wake-up", 0, APP_ERROR_INITIALIZE},
        {"the connection's socket", 1, EC_SOCKET_CREATE},
        {"the link's wake-up", 2, APP_ERROR_DATALINKINITIALIZE_FAILED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.step);
        const int open = OpenDescriptors();
        i16 code = 0, value = 0;
        {
            DescriptorsRunOut limit(row.spare);
            code = KalvorStart(client.Object(), &value);
        }
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(value, EMFILE);
        EXPECT_EQ(client.State(), static_cast<u32>(OBJECT_STATE_STOPPED)) << "as it was";
        EXPECT_EQ(OpenDescriptors(), open) << "the start took down what it made";
        EXPECT_EQ(ThreadsSettleAt(threads), threads);
    }
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    EXPECT_TRUE(LinkUp(peer)) << "the link comes up";
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

}  // namespace
