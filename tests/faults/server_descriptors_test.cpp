// A server's load or start when the process may open no more descriptors:
// the step that could not make one names it with the system's error number
// (EMFILE, 24), never as memory, leaves the object as it was, and the call
// works once descriptors are there again.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>

#include "faults/server_fault_fixture.h"

namespace {

using namespace srvfault;

// While it lives, the process can make only `more` descriptors besides
// those it has (the limit counts descriptor numbers: the lowest free one
// and those above it).
class DescriptorLimit {
public:
    explicit DescriptorLimit(int more) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = dup(0);
        close(lowest);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(lowest + more);
        setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
    rlimit saved_{};
};

TEST(ServerDescriptors, ADescriptorThatCannotBeMadeIsNamedByItsErrorNumber) {
    struct Case {
        const char *what;
        bool listen;
        bool atStart;  // the step runs in KalvorStart, else in KalvorLoadConfiguration
        int more;      // descriptors the process may still make
        i16 code;
    };
    const Case cases[] = {
        {"listening: the transport's wake-up at the load", true, false, 0, APP_ERROR_INITIALIZE},
        {"listening: a link's wake-up at the load", true, false, 1, APP_ERROR_DATALINKINITIALIZE_FAILED},
        {"listening: the listener at the start", true, true, 0, EC_SOCKET_CREATE},
        {"dialling out: the transport's wake-up at the start", false, true, 0, APP_ERROR_INITIALIZE},
        {"dialling out: the link's wake-up at the start", false, true, 2, APP_ERROR_DATALINKINITIALIZE_FAILED},
    };
    const NetsUnreached net;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srvcfg::Config config = c.listen ? ListenConfig(2) : DialOutConfig(FreePort());
        const StackCreateParams create = CreateParams(1);
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&create, &code, &value);
        ASSERT_NE(object, nullptr);
        const StackConfig *stack = config.Build();
        if (c.atStart) {
            ASSERT_EQ(KalvorLoadConfiguration(object, stack, &value), 0) << value;
        }
        const std::size_t descriptors = Descriptors();
        {
            DescriptorLimit limit(c.more);
            code = c.atStart ? KalvorStart(object, &value) : KalvorLoadConfiguration(object, stack, &value);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(value, EMFILE);
        EXPECT_TRUE(SettlesAt(Descriptors, descriptors)) << "what the step made is closed again";
        u32 state = 0;
        ASSERT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
        EXPECT_EQ(state, c.atStart ? u32{OBJECT_STATE_LOADED} : u32{OBJECT_STATE_CREATED});
        // With descriptors there again the call works.
        if (!c.atStart) {
            ASSERT_EQ(KalvorLoadConfiguration(object, stack, &value), 0) << value;
        }
        ASSERT_EQ(KalvorStart(object, &value), 0) << value;
        ASSERT_EQ(KalvorFree(object, &value), 0) << value;
    }
}

}  // namespace
