/*
 * Tests the message queue calls: creating a queue by name or by key with a generated name, finding
 * it by name, destroying it by handle, and sending and receiving byte messages within the limits
 * on queue count, message size and queue depth. SetUp resets the library's queue counter, so
 * generated names and the lifetime limit start fresh in each test. TearDown destroys every handle
 * in created and ignores the results. In the threaded tests, mode 0 receives wait for a message
 * and mode 1 receives return at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/message_queue.h"

namespace {

class MessageTest : public ::testing::Test {
protected:
    // Generated name letters and the lifetime queue limit both follow this counter.
    void SetUp() override { tgt::msg::ResetQueueCounterForTest(); }
    void TearDown() override {
        for (u32 h : created) {
            i16 v = 0;
            TgtDestroyMessage(nullptr, &h, &v);
        }
    }
    // Copies at most four name bytes. The zeroed name field ends a shorter name with NUL bytes. A
    // null name leaves the field empty so the library can generate one for a large key. Only
    // nonzero handles are recorded for teardown.
    u32 Create(const char *name, i32 key = 0) {
        TgtMessageParams p{key, 0, {}};
        if (name) std::memcpy(p.ai8Name, name, strnlen(name, 4));
        u32 h = 0;
        i16 v = 0;
        EXPECT_EQ(TgtCreateMessage(&p, &h, &v), EC_NONE) << (name ? name : "generated");
        if (h) created.push_back(h);
        return h;
    }
    std::vector<u32> created;
    i16 value = 0;
};

TEST_F(MessageTest, CreateChecksAndGeneratedNames) {
    u32 h = 0;
    TgtMessageParams p{5, 0, {}};
    // A null value pointer is rejected before the parameters are looked at.
    EXPECT_EQ(TgtCreateMessage(&p, &h, nullptr), EC_ERROR_VALUE_NULL);
    struct Case {
        i32 key;
        const char *name;
        bool params, handle;
        i16 code, value;
    } cases[] = {
        {5, "", true, true, EC_PARAMETER, EV_INVALID_VALUE},      // small key needs a name
        {100, "ABCD", true, true, EC_PARAMETER, EV_INVALID_VALUE},  // large key must not have one
        {5, "ABCD", false, true, EC_PARAMETER, EV_PARAM_NULL},
        {5, "ABCD", true, false, EC_PARAMETER, EV_PARAM_NULL},
    };
    for (const Case &c : cases) {
        p = {c.key, 0, {}};
        // The name is copied without its terminator; p was just reset, so the remaining bytes are
        // zero.
        std::memcpy(p.ai8Name, c.name, std::strlen(c.name));
        EXPECT_EQ(TgtCreateMessage(c.params ? &p : nullptr, c.handle ? &h : nullptr, &value), c.code);
        EXPECT_EQ(value, c.value) << c.key << " " << c.name;
    }

    // Generated: "M", the key's middle digits, a letter per queue created.
    TgtMessageParams a{123, 0, {}}, b{4567, 0, {}};
    u32 ha = 0, hb = 0;
    ASSERT_EQ(TgtCreateMessage(&a, &ha, &value), EC_NONE);
    created.push_back(ha);
    ASSERT_EQ(TgtCreateMessage(&b, &hb, &value), EC_NONE);
    created.push_back(hb);
    // The generated name is written back into the caller's params. Its letter follows creation
    // order since the counter reset, A for the first queue and B for the second.
    EXPECT_EQ(std::string(a.ai8Name, 4), "M23A");
    EXPECT_EQ(std::string(b.ai8Name, 4), "M56B");
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);

    // Looking up the generated name returns the second handle.
    TgtMessageParams find{0, 0, {'M', '5', '6', 'B'}};
    u32 found = 0;
    ASSERT_EQ(TgtFindMessage(&find, &found, &value), EC_NONE);
    EXPECT_EQ(found, hb);
}

TEST_F(MessageTest, NamesAreUniqueAndFindable) {
    const u32 h = Create("Q1");
    TgtMessageParams dup{0, 0, {'Q', '1', 0, 'x'}};  // bytes after the NUL are not part of the name
    u32 other = 0;
    // A duplicate name fails with EC_MESSAGE_CREATE, passes back the errno value EEXIST, and
    // leaves the handle at 0.
    EXPECT_EQ(TgtCreateMessage(&dup, &other, &value), EC_MESSAGE_CREATE);
    EXPECT_EQ(value, EEXIST);
    EXPECT_EQ(other, 0u);

    u32 found = 0;
    // The same params, read up to the NUL, resolve to the first queue.
    ASSERT_EQ(TgtFindMessage(&dup, &found, &value), EC_NONE);
    EXPECT_EQ(found, h);
    TgtMessageParams none{0, 0, {'N', 'O', 'N', 'E'}}, empty{0, 0, {}};
    EXPECT_EQ(TgtFindMessage(&none, &found, &value), EC_MESSAGE_FIND);
    EXPECT_EQ(value, ENOENT);
    // An empty name is an invalid value, while missing params are a null parameter.
    EXPECT_EQ(TgtFindMessage(&empty, &found, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
    EXPECT_EQ(TgtFindMessage(nullptr, &found, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);

    // Once destroyed, the name is free again and the old handle is dead.
    u32 dead = h;
    // Destroy clears the caller's handle. A second destroy with the old value fails with
    // EV_NOT_EXISTED, and recreating the name yields a new handle.
    ASSERT_EQ(TgtDestroyMessage(nullptr, &dead, &value), EC_NONE);
    EXPECT_EQ(dead, 0u);
    EXPECT_EQ(TgtFindMessage(&dup, &found, &value), EC_MESSAGE_FIND);
    dead = h;
    EXPECT_EQ(TgtDestroyMessage(nullptr, &dead, &value), EC_MESSAGE_DESTROY);
    EXPECT_EQ(value, EV_NOT_EXISTED);
    const u32 again = Create("Q1");
    EXPECT_NE(again, h);
}

TEST_F(MessageTest, TwentySeventhQueueIsRefused) {
    // Keys from 100 up take generated names until TGT_MESSAGE_MAX_QUEUES queues exist.
    for (int i = 0; i < TGT_MESSAGE_MAX_QUEUES; ++i) ASSERT_NE(Create(nullptr, 100 + i), 0u) << i;
    // Destroying does not give back a place: the limit is per process lifetime.
    u32 first = created.front();
    // Taking the handle out of created keeps TearDown from destroying it twice.
    created.erase(created.begin());
    ASSERT_EQ(TgtDestroyMessage(nullptr, &first, &value), EC_NONE);
    TgtMessageParams p{0, 0, {'L', 'A', 'S', 'T'}};
    u32 h = 0;
    // Even with one queue destroyed, a named create is refused with EC_PARAMETER and EV_MAX_LIMIT.
    EXPECT_EQ(TgtCreateMessage(&p, &h, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_MAX_LIMIT);
}

TEST_F(MessageTest, SendAndReceiveChecks) {
    const u32 h = Create("CHK");
    u8 data[16] = {};
    // Sizes 13 and 0 cannot be sent. Handle h+1 names no queue, since h is the only one created
    // here. Receive mode 2 is invalid, and a mode 1 receive with nothing queued returns
    // EV_MESSAGE_NOT_AVAILABLE at once.
    struct Case {
        const char *what;
        bool send;
        u32 handle;
        u32 mode;
        bool buffer;
        u32 size;
        i16 code, value;
    } cases[] = {
        {"send 13 bytes", true, h, 0, true, 13, EC_PARAMETER, EV_INVALID_VALUE},
        {"send 0 bytes", true, h, 0, true, 0, EC_PARAMETER, EV_INVALID_VALUE},
        {"send to 0", true, 0, 0, true, 4, EC_PARAMETER, EV_INVALID_VALUE},
        {"send no data", true, h, 0, false, 4, EC_PARAMETER, EV_PARAM_NULL},
        {"send to a dead handle", true, h + 1, 0, true, 4, EC_MESSAGE_SEND, EV_NOT_EXISTED},
        {"receive mode 2", false, h, 2, true, 12, EC_PARAMETER, EV_INVALID_VALUE},
        {"receive from 0", false, 0, 1, true, 12, EC_PARAMETER, EV_INVALID_VALUE},
        {"receive no buffer", false, h, 1, false, 12, EC_PARAMETER, EV_PARAM_NULL},
        {"receive no room", false, h, 1, true, 0, EC_PARAMETER, EV_INVALID_VALUE},
        {"receive nothing pending", false, h, 1, true, 12, EC_MESSAGE_RECEIVE, EV_MESSAGE_NOT_AVAILABLE},
        {"receive from a dead handle", false, h + 1, 1, true, 12, EC_MESSAGE_RECEIVE, EV_NOT_EXISTED},
    };
    for (const Case &c : cases) {
        TgtMessageRecord r{c.handle, c.mode, 0, c.buffer ? data : nullptr, c.size};
        EXPECT_EQ(c.send ? TgtSendMessage(&r, &value) : TgtReceiveMessage(&r, &value), c.code) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    TgtMessageRecord r{h, 0, 0, data, 4};
    EXPECT_EQ(TgtSendMessage(&r, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtReceiveMessage(&r, nullptr), EC_ERROR_VALUE_NULL);
    u32 zero = 0;
    // A zero handle is invalid, while a missing handle pointer is a null parameter.
    EXPECT_EQ(TgtDestroyMessage(nullptr, &zero, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_INVALID_VALUE);
    EXPECT_EQ(TgtDestroyMessage(nullptr, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
}

TEST_F(MessageTest, MessagesArriveWholeInOrderAndWithinTheBuffer) {
    const u32 h = Create("ORD");
    const u8 twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TgtMessageRecord s{h, 0, 0, const_cast<u8 *>(twelve), 12};
    ASSERT_EQ(TgtSendMessage(&s, &value), EC_NONE);
    // The second send carries only the first 3 bytes of the same buffer.
    s.u32Size = 3;
    ASSERT_EQ(TgtSendMessage(&s, &value), EC_NONE);

    // Too little room: the message stays queued and its size is reported.
    u8 buffer[20];
    std::memset(buffer, 0xCC, sizeof buffer);
    // A mode 1 receive with room 8 is smaller than the 12 queued bytes. The message stays queued,
    // its size is reported, and the buffer is not touched.
    TgtMessageRecord r{h, 1, 0, buffer, 8};
    EXPECT_EQ(TgtReceiveMessage(&r, &value), EC_MESSAGE_RECEIVE);
    EXPECT_EQ(value, EV_MESSAGE_INCOMPLETE);
    EXPECT_EQ(r.u32Size, 12u);
    for (u8 b : buffer) ASSERT_EQ(b, 0xCC);

    r.u32Size = 12;
    ASSERT_EQ(TgtReceiveMessage(&r, &value), EC_NONE);
    EXPECT_EQ(r.u32Size, 12u);
    EXPECT_EQ(std::memcmp(buffer, twelve, 12), 0);
    std::memset(buffer, 0xCC, sizeof buffer);
    // With room 20 the 3-byte message arrives, and everything past its length keeps the 0xCC fill.
    r.u32Size = sizeof buffer;
    ASSERT_EQ(TgtReceiveMessage(&r, &value), EC_NONE);
    EXPECT_EQ(r.u32Size, 3u);
    EXPECT_EQ(std::memcmp(buffer, twelve, 3), 0);
    for (std::size_t i = 3; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC);

    // A full queue refuses instead of growing without bound.
    s.u32Size = 1;
    // Both earlier messages have been received, so the queue takes exactly TGT_MESSAGE_QUEUE_DEPTH
    // one-byte messages before refusing.
    for (int i = 0; i < TGT_MESSAGE_QUEUE_DEPTH; ++i) ASSERT_EQ(TgtSendMessage(&s, &value), EC_NONE);
    EXPECT_EQ(TgtSendMessage(&s, &value), EC_MESSAGE_SEND);
    EXPECT_EQ(value, EV_MAX_LIMIT);
}

TEST_F(MessageTest, WaitingReceiverGetsMessageOrDestruction) {
    const u32 h = Create("WAIT");
    u8 got[12] = {};
    i16 code = 1, v = 1;
    // A mode 0 receive waits. The test passes whether the send lands before or after the receiver
    // starts waiting.
    std::thread receiver([&] {
        TgtMessageRecord r{h, 0, 0, got, sizeof got};
        code = TgtReceiveMessage(&r, &v);
    });
    const u8 twelve[12] = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    TgtMessageRecord s{h, 0, 0, const_cast<u8 *>(twelve), 12};
    ASSERT_EQ(TgtSendMessage(&s, &value), EC_NONE);
    receiver.join();
    EXPECT_EQ(code, EC_NONE);
    EXPECT_EQ(std::memcmp(got, twelve, 12), 0);

    // A receiver waiting on a queue that is destroyed is told so.
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        TgtMessageRecord r{h, 0, 0, got, sizeof got};
        // The flag is set just before the call and the 20 ms sleep gives the receiver time to
        // block; neither guarantees it has blocked.
        waiting = true;
        code = TgtReceiveMessage(&r, &v);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    u32 doomed = h;
    // Clearing created stops TearDown from destroying the queue again.
    created.clear();
    ASSERT_EQ(TgtDestroyMessage(nullptr, &doomed, &value), EC_NONE);
    waiter.join();
    EXPECT_EQ(code, EC_MESSAGE_RECEIVE);
    EXPECT_EQ(v, EV_MESSAGE_NOT_AVAILABLE);
}

TEST_F(MessageTest, ConcurrentQueuesKeepTheirOwnMessages) {
    // Each queue gets its own receiver and sender thread. Every message carries the queue index, a
    // sequence number and that number's complement, so a message from another queue, out of order
    // or corrupted counts as a mismatch.
    constexpr int kQueues = 4, kMessages = 300;
    std::vector<u32> queues;
    // The temporary std::string lives until Create returns, so c_str() stays valid for the copy.
    for (int q = 0; q < kQueues; ++q) queues.push_back(Create(("C" + std::to_string(q)).c_str()));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int q = 0; q < kQueues; ++q) {
        threads.emplace_back([&, q] {  // receiver
            for (int i = 0; i < kMessages; ++i) {
                u32 msg[3] = {};
                TgtMessageRecord r{queues[q], 0, 0, msg, sizeof msg};
                i16 v = 0;
                if (TgtReceiveMessage(&r, &v) != EC_NONE || r.u32Size != sizeof msg ||
                    msg[0] != static_cast<u32>(q) || msg[1] != static_cast<u32>(i) || msg[2] != ~msg[1])
                    ++mismatches;
            }
        });
        threads.emplace_back([&, q] {  // sender
            for (int i = 0; i < kMessages;) {
                u32 msg[3] = {static_cast<u32>(q), static_cast<u32>(i), ~static_cast<u32>(i)};
                TgtMessageRecord s{queues[q], 0, 0, msg, sizeof msg};
                i16 v = 0;
                // The bounded depth makes EV_MAX_LIMIT expected when the sender outruns the
                // receiver, so it yields and retries the same message; any other failure ends the
                // sender.
                const i16 rc = TgtSendMessage(&s, &v);
                if (rc == EC_NONE) ++i;
                else if (v == EV_MAX_LIMIT) std::this_thread::yield();
                else { ++mismatches; break; }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
