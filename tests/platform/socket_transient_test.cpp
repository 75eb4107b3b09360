// TCP transfers when a system call fails for a moment: a kernel short of
// memory or buffers is waited out and the frame moves whole; any failure
// once part of a frame has moved tears the stream and says so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/socket_helpers.h"

namespace {

using tgt::sock::SystemCall;

// What the seam does to the next matching system calls, in order: fail with
// the errno, or (errno 0) cut the length to `cut` octets.
struct Step {
    // The kind of system call a step waits for; a step fires only when it is the next unused step
    // and names the same kind.
    SystemCall call;
    int err;
    std::size_t cut = 0;
};

// The steps in order and the index of the first unused one, which the hook advances.
struct Script {
    std::vector<Step> steps;
    std::size_t next = 0;
};

// Installs the scripted hook for its own lifetime. The braced scopes below keep the script on the
// single transfer under test, so the checking transfer runs on real calls.
class ScriptedCalls {
public:
    explicit ScriptedCalls(Script *script) {
        tgt::sock::SetSystemCallHookForTest([script](SystemCall call, std::size_t *length) {
            // Returning 0 leaves the call unchanged. A call of another kind does not use up a
            // step: in "poll ENOMEM" the receive takes EAGAIN, then the next two polls take the
            // two ENOMEMs.
            if (script->next >= script->steps.size() || script->steps[script->next].call != call) return 0;
            const Step &step = script->steps[script->next++];
            // With errno 0 the call goes ahead on a cut length, e.g. cut 1 lets a six-octet send
            // move one octet.
            if (step.err == 0) *length = step.cut;
            return step.err;
        });
    }
    // Removes the hook so calls made after this scope are not scripted.
    ~ScriptedCalls() { tgt::sock::SetSystemCallHookForTest(nullptr); }
};

constexpr u32 kTimeout = 5000 * 1000;  // 5 s, in the open's units

// Each case scripts failures the transfer must retry; it must still end with EC_NONE and all six
// octets delivered intact.
TEST(SocketTransient, AKernelShortOfMemoryIsWaitedOut) {
    struct Case {
        const char *name;
        bool send;
        std::vector<Step> steps;
    } cases[] = {
        {"send ENOMEM", true, {{SystemCall::kSend, ENOMEM}, {SystemCall::kSend, ENOMEM}}},
        {"send ENOBUFS", true, {{SystemCall::kSend, ENOBUFS}, {SystemCall::kSend, ENOBUFS}}},
        {"receive ENOMEM", false, {{SystemCall::kReceive, ENOMEM}, {SystemCall::kReceive, ENOMEM}}},
        {"receive ENOBUFS", false, {{SystemCall::kReceive, ENOBUFS}}},
        {"poll ENOMEM", false, {{SystemCall::kReceive, EAGAIN}, {SystemCall::kPoll, ENOMEM}, {SystemCall::kPoll, ENOMEM}}},
        {"poll EAGAIN", false, {{SystemCall::kReceive, EAGAIN}, {SystemCall::kPoll, EAGAIN}}},
    };
    for (const Case &c : cases) {
        // A fresh connected pair for each case, so one case's socket state cannot reach the next.
        sockettest::Pair pair(0, kTimeout);
        const u8 frame[6] = {0x68, 4, 0x07, 0, 0, 0};
        u8 got[6] = {};
        Script script{c.steps};
        sockettest::Result result{};
        // For a send, only the send is scripted; the server then receives on real calls to show
        // the frame arrived whole.
        if (c.send) {
            {
                ScriptedCalls calls(&script);
                result = sockettest::Send(pair.client.u32Socket, frame, sizeof frame);
            }
            EXPECT_EQ(sockettest::Receive(pair.server, got, sizeof got).code, EC_NONE) << c.name;
        } else {
            // For a receive, the frame is sent first on real calls so that data is waiting when
            // the scripted receive runs.
            EXPECT_EQ(sockettest::Send(pair.client.u32Socket, frame, sizeof frame).code, EC_NONE) << c.name;
            ScriptedCalls calls(&script);
            result = sockettest::Receive(pair.server, got, sizeof got);
        }
        // If next equals the step count, every scripted failure was met rather than skipped.
        EXPECT_EQ(script.next, script.steps.size()) << c.name << ": every failure was met";
        EXPECT_EQ(result.code, EC_NONE) << c.name << ", value " << result.value;
        EXPECT_EQ(result.count, sizeof frame) << c.name;
        EXPECT_EQ(std::memcmp(got, frame, sizeof frame), 0) << c.name;
    }
}

// A failure before any octet moves reports the errno and leaves the stream usable. Once an octet
// has moved, the transfer reports EV_SOCKET_CONNECTION_CLOSED with the count moved so far.
TEST(SocketTransient, AFailureAfterPartOfAFrameTearsTheStream) {
    struct Case {
        const char *name;
        bool send;
        std::vector<Step> steps;
        i16 code, value;
        u32 count;
        bool streamWhole;
    } cases[] = {
        {"send fails first", true, {{SystemCall::kSend, EIO}}, EC_SOCKET_SEND, EIO, 0, true},
        {"send fails after a part", true, {{SystemCall::kSend, 0, 1}, {SystemCall::kSend, EIO}}, EC_SOCKET_SEND,
         EV_SOCKET_CONNECTION_CLOSED, 1, false},
        {"receive fails first", false, {{SystemCall::kReceive, EIO}}, EC_SOCKET_RECEIVE, EIO, 0, true},
        {"receive fails after a part", false, {{SystemCall::kReceive, 0, 1}, {SystemCall::kReceive, EIO}},
         EC_SOCKET_RECEIVE, EV_SOCKET_CONNECTION_CLOSED, 1, false},
    };
    for (const Case &c : cases) {
        sockettest::Pair pair(0, kTimeout);
        u8 frame[6] = {0x68, 4, 0x43, 0, 0, 0};
        Script script{c.steps};
        // The socket under test, which is also the one probed by the follow-up send.
        const u32 own = c.send ? pair.client.u32Socket : pair.server;
        if (!c.send) {
            ASSERT_EQ(sockettest::Send(pair.client.u32Socket, frame, sizeof frame).code, EC_NONE);
        }
        sockettest::Result result{};
        {
            ScriptedCalls calls(&script);
            // In the "after a part" cases, the first step cuts the call to one octet and the
            // second fails with EIO, so count is 1.
            result = c.send ? sockettest::Send(own, frame, sizeof frame) : sockettest::Receive(own, frame, sizeof frame);
        }
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.value, c.value) << c.name;
        EXPECT_EQ(result.count, c.count) << c.name;
        // A whole stream takes the next frame; a torn one was shut down.
        const sockettest::Result after = sockettest::Send(own, frame, sizeof frame);
        // A whole stream accepts the next frame; a torn one reports the connection closed.
        if (c.streamWhole) {
            EXPECT_EQ(after.code, EC_NONE) << c.name;
        } else {
            EXPECT_EQ(after.value, EV_SOCKET_CONNECTION_CLOSED) << c.name;
        }
    }
}

}  // namespace
