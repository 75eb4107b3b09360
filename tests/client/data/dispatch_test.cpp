// Received ASDUs through the decode dispatch, the update queue's ring rules
// and the update task, without a network.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "client/data/database.h"
#include "client/data/database_atomic.h"
#include "client/data/decode_dispatch.h"
#include "client/data/update_queue.h"
#include "client/data/update_task.h"
#include "database_fixture.h"
#include "support/asdu_builder.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::LoadedClient;
using dbtest::Update;
using dbtest::UpdateLog;

namespace {

// An I-frame around an ASDU given in hex.
ktest::Bytes Frame(const ktest::Bytes &asdu) {
    // The length octet counts the four control octets plus the ASDU, so a six-octet ASDU gives 10;
    // the control octets are all zero.
    ktest::Bytes f = {0x68, static_cast<u8>(asdu.size() + 4), 0, 0, 0, 0};
    f.insert(f.end(), asdu.begin(), asdu.end());
    return f;
}

// Decodes on connection 0; the return is the error code, and `value` receives the detail that goes
// with it.
i16 Decode(LoadedClient &client, const ktest::Bytes &frame, i16 *value) {
    return ClientDecodeApdu(client.Block(), 0, frame.data(), static_cast<u16>(frame.size()), value);
}

// Everything queued so far, delivered.
std::vector<Update> Deliver(LoadedClient &client) {
    // Prepare comes before any pass, and the callbacks that the passes make are what UpdateLog
    // collects.
    ClientUpdateDelivery delivery;
    ClientUpdateDeliveryPrepare(client.Block(), &delivery);
    // A pass returns how many entries it delivered, so the loop ends on the first pass that finds
    // the queue empty.
    while (ClientUpdateDeliverPass(client.Block(), &delivery, 0) != 0) {
    }
    return UpdateLog::Instance().Take();
}

// Tests read the first command response slot; a `u64Generation` still at 0 means nothing was ever
// posted to it.
ClientCommandResponse &Mailbox(LoadedClient &client) {
    return client.Block()->psCommandResponseList->psCommandResponse[0];
}

class DispatchTest : public ::testing::Test {
protected:
    // Clearing on both sides keeps one test's updates out of the next test's log.
    void SetUp() override { UpdateLog::Instance().Clear(); }
    void TearDown() override { UpdateLog::Instance().Clear(); }
};

}  // namespace

TEST_F(DispatchTest, DataUnitIdentifierAndRouting) {
    // `code` and `value` are the expected return and detail, `updates` the count delivered, and
    // the last four fields are what every delivered update must carry.
    struct Case {
        const char *what;
        u32 cotSize;
        const char *asdu;  // hex, from the type identification on
        i16 code, value;
        std::size_t updates;
        u32 firstIoa, firstType, cause;
        u16 ca;
    } cases[] = {
        {"no objects declared: nothing, not an error", 2, "01 00 03 00 01 00", 0, 0, 0, 0, 0, 0, 0},
        {"type 0 of no objects: not handled, not an error", 2, "00 00 0A 00 01 00", 0, 0, 0, 0, 0, 0, 0},
        {"shorter than its identifier", 2, "01 01 03", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED,
         0, 0, 0, 0, 0},
        {"two declared, one came: that one", 2, "01 02 03 00 01 00 05 00 00 01", 0, 0, 1, 5, 1, 3, 1},
        {"one declared, octets after it: that one", 2, "01 01 03 00 01 00 05 00 00 01 06 00", 0, 0, 1, 5, 1, 3, 1},
        {"CP24 time tag: not handled, not an error", 2, "02 01 03 00 01 00 05 00 00 01 00 00 00", 0, 0, 0, 0, 0, 0, 0},
        {"file call: not handled", 2, "7A 01 0D 00 01 00 00 00 00 01 00 01 01", 0, 0, 0, 0, 0, 0, 0},
        {"ack file: accepted, nothing done", 2, "7C 01 0D 00 01 00 00 00 00 01 00 01 01", 0, 0, 0, 0, 0, 0, 0},
        {"end of initialisation leaves no trace", 2, "46 01 04 00 01 00 00 00 00 00", 0, 0, 0, 0, 0, 0, 0},
        {"test bit set: processed all the same", 2, "01 01 83 00 01 00 05 00 00 01", 0, 0, 1, 5, 1, 3, 1},
        {"originator skipped, address from 10-11", 2, "01 01 03 55 02 01 05 00 00 01", 0, 0, 1, 5, 1, 3, 0x0102},
        {"one-octet cause: address from 9-10", 1, "01 01 14 02 01 06 00 00 01", 0, 0, 1, 6, 1, 20, 0x0102},
        {"sequence: first, first+1, first+2", 2, "09 83 14 00 01 00 E8 03 00 01 00 00 02 00 00 03 00 00", 0, 0, 3,
         1000, 9, 20, 1},
    };
    // Each case gets a client of its own, so a queue entry or mailbox post left by one case cannot
    // reach the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConfigBuilder builder(/*autoGenerate=*/true);
        // The third argument is the cause's width in octets; with 1 the common address moves one
        // octet earlier, as the one-octet case shows.
        builder.Server("127.0.0.1", 2404, c.cotSize);
        LoadedClient client(builder.Build());
        ASSERT_TRUE(client.Ok()) << client.Code();
        i16 value = 0;
        EXPECT_EQ(Decode(client, Frame(ktest::Hex(c.asdu)), &value), c.code);
        // `value` only carries meaning when an error code is returned.
        if (c.code != 0) {
            EXPECT_EQ(value, c.value);
        }
        std::vector<Update> got = Deliver(client);
        ASSERT_EQ(got.size(), c.updates);
        // Updates follow from the first address; in the sequence case VSQ 0x83 declares three
        // objects from IOA E8 03 00 = 1000, so 1000, 1001 and 1002 are expected.
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].sAddress.u32IOA, c.firstIoa + i);
            EXPECT_EQ(got[i].sAddress.u32TypeId, c.firstType);
            EXPECT_EQ(got[i].sAddress.u16CommonAddress, c.ca);
            EXPECT_EQ(got[i].sInfo.u32COT, c.cause);
            // None of the type identifications used here has a time tag.
            EXPECT_EQ(got[i].sValue.u32TimeTagPresent, 0u);
            EXPECT_STREQ(got[i].sAddress.ai8IPAddress, "127.0.0.1");
            EXPECT_EQ(got[i].sAddress.u16PortNumber, 2404);
        }
        // Monitor-direction data never posts to the mailbox, whatever the case's outcome.
        EXPECT_EQ(Mailbox(client).u64Generation, 0u) << "no answer was posted";
    }
}

TEST_F(DispatchTest, NothingIsReadPastTheApdu) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", 2404);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    // The length octet says one object; octets of a second one follow it in
    // the buffer but are not part of the APDU.
    ktest::Bytes frame = Frame(ktest::Hex("01 01 03 00 01 00 05 00 00 01"));
    // These octets sit in the buffer after the APDU that the length octet announces.
    const ktest::Bytes beyond = ktest::Hex("06 00 00 01");
    frame.insert(frame.end(), beyond.begin(), beyond.end());
    i16 value = 0;
    EXPECT_EQ(Decode(client, frame, &value), 0);
    EXPECT_EQ(Deliver(client).size(), 1u);
    // A received length shorter than the length octet cuts the ASDU: the
    // object that came whole is read, the other is not.
    frame = Frame(ktest::Hex("01 02 03 00 01 00 05 00 00 01 06 00 00 01"));
    // The length octet announces two objects, but the received size given is four octets short.
    // Only the first object (IOA 5) lies inside, so exactly one update is expected.
    EXPECT_EQ(ClientDecodeApdu(client.Block(), 0, frame.data(), static_cast<u16>(frame.size() - 4), &value), 0);
    const std::vector<Update> got = Deliver(client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sAddress.u32IOA, 5u);
}

TEST_F(DispatchTest, ConfirmationsFillTheMailboxWhole) {
    ConfigBuilder builder;
    // The parameter point at 300 is needed for the cause-20 case, whose update must carry
    // PARAMETER_LOWLIMIT as its `u32KPA`.
    builder.Server("127.0.0.1", 2404).Points(M_SP_NA_1, 1, 1).Points(P_ME_NA_1, 300, 1, 1, PARAMETER_LOWLIMIT);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Code();
    struct Case {
        const char *what;
        ktest::Bytes asdu;
        u32 type, ioa, cause;
        u8 negative;
        std::size_t updates;
    } cases[] = {
        {"single command confirmed", ktest::AsduBuilder(45, 7, 1).Ioa(100).U8(0x81).Build(), 45, 100, 7, 0, 0},
        {"negative, unknown address", ktest::AsduBuilder(45, 47, 1).Negative().Ioa(100).U8(1).Build(), 45, 100, 47, 1,
         0},
        {"two objects: the first one's address",
         ktest::AsduBuilder(46, 7, 1).Ioa(7).U8(1).Ioa(8).U8(2).Build(), 46, 7, 7, 0, 0},
        {"interrogation terminated", ktest::AsduBuilder(100, 10, 1).Ioa(0).U8(20).Build(), 100, 0, 10, 0, 0},
        {"test bit set", ktest::AsduBuilder(103, 7, 1).Test().Ioa(0).Raw(ktest::EncodeCp56({})).Build(), 103, 0, 7, 0,
         0},
        {"parameter answering an interrogation: mailbox and update",
         ktest::AsduBuilder(110, 20, 1).Ioa(300).I16(5).U8(PARAMETER_LOWLIMIT).Build(), 110, 300, 20, 0, 1},
        {"parameter confirmed: mailbox only", ktest::AsduBuilder(110, 7, 1).Ioa(300).I16(6).U8(3).Build(), 110, 300, 7,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClientCommandResponse &box = Mailbox(client);
        // The generation returned here is the baseline that the wait compares against, so only a
        // post made after this clear counts as an answer.
        u64 seen = ClientCommandResponseClear(&box);
        i16 value = 0;
        ASSERT_EQ(Decode(client, Frame(c.asdu), &value), 0);
        ClientCommandAnswer answer{};
        // A bounded wait: if nothing is posted, the result is not Answer and the case stops here.
        ASSERT_EQ(ClientCommandResponseWait(client.Block(), &box, &seen, 100, &answer), ClientWaitResult::Answer);
        EXPECT_EQ(answer.u32TypeId, c.type);
        EXPECT_EQ(answer.u32IOA, c.ioa);
        EXPECT_EQ(answer.u32COT, c.cause);
        EXPECT_EQ(answer.u8Negative, c.negative);
        std::vector<Update> got = Deliver(client);
        ASSERT_EQ(got.size(), c.updates);
        // Only the parameter that answers an interrogation (cause 20) is also queued as an update;
        // the confirmation with cause 7 goes to the mailbox alone.
        if (c.updates) {
            EXPECT_EQ(got[0].sInfo.u32KPA, u32{PARAMETER_LOWLIMIT});
        }
    }
}

TEST_F(DispatchTest, InvalidTimeTagMarksTheConnectionClockOnce) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", 2404);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    ClientServerRecord &server = client.Block()->psClientServerList->psClientServer[0];
    // A well-formed CP56 date; only the invalid bit separates the two tags.
    ktest::Cp56 valid{};
    valid.day = 12;
    valid.month = 12;
    valid.year = 26;
    ktest::Cp56 invalid = valid;
    invalid.invalid = true;
    i16 value = 0;

    // The mark is set where the objects are decoded: as they are delivered.
    std::vector<Update> got;
    // Type 30 is a single point with a CP56 tag. Each call decodes one such ASDU and delivers at
    // once, so the mark can be checked between receptions.
    auto receive = [&](const ktest::Cp56 &tag) {
        ASSERT_EQ(Decode(client, Frame(ktest::AsduBuilder(30, 3, 1).Ioa(1).Siq(true).Time56(tag).Build()), &value), 0);
        for (const Update &u : Deliver(client)) got.push_back(u);
    };
    receive(valid);
    // A valid tag leaves the connection's clock mark clear.
    EXPECT_EQ(DatabaseWord(server.u8ClockInvalidMark).load(), 0);

    receive(invalid);
    EXPECT_EQ(DatabaseWord(server.u8ClockInvalidMark).load(), 1);
    // The tick is taken when the mark is first set. The 5 ms sleep gives a second setting time to
    // produce a different tick.
    const u32 tick = DatabaseWord(server.u32ClockInvalidTick).load();
    std::this_thread::sleep_for(5ms);
    // A second invalid tag finds the mark already set.
    receive(invalid);
    EXPECT_EQ(DatabaseWord(server.u32ClockInvalidTick).load(), tick) << "a mark already set keeps its tick";

    // Every reception is delivered as an update, whatever its tag, one per call.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].sValue.u8TimeTagInvalid, 0);
    EXPECT_EQ(got[1].sValue.u8TimeTagInvalid, 1);
}

// With capacity C and no take, C + 1 puts keep the C newest, and one pass
// delivers them all, oldest first.
TEST_F(DispatchTest, FullRingLosesTheOldestAndDeliversTheRestAtOnce) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", 2404);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    ClientUpdateQueue *queue = client.Block()->psUpdateQueue;
    const u32 capacity = ClientUpdateQueueCapacity(queue);
    // The arithmetic below depends on a ring of 4000 places.
    ASSERT_EQ(capacity, 4000u);

    // The record is built by hand and put straight into the queue, with no decoding; each value
    // mirrors its IOA so that order can be checked.
    kalvor::ClientUpdateRecord r{};
    std::strcpy(r.ai8ServerIPAddress, "127.0.0.1");
    r.u16ServerPort = 2404;
    r.u32TypeId = M_ME_NB_1;
    r.u32DataType = SIGNED_WORD_DATA;
    r.u32DataSize = 2;
    u8 octets[2];
    r.pu8Value = octets;
    for (u32 i = 1; i <= capacity + 1; ++i) {
        r.u32IOA = i;
        std::memcpy(octets, &i, 2);
        // The loop makes 4001 puts into 4000 places, so the entry for IOA 1 is overwritten.
        ClientUpdateQueuePutObject(client.Block(), &r, 0);
    }
    EXPECT_EQ(ClientUpdateQueueCount(queue), capacity);

    ClientUpdateDelivery delivery;
    ClientUpdateDeliveryPrepare(client.Block(), &delivery);
    // A single pass empties the whole ring.
    EXPECT_EQ(ClientUpdateDeliverPass(client.Block(), &delivery, 0), capacity);
    EXPECT_EQ(ClientUpdateQueueCount(queue), 0u);
    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), capacity);
    for (u32 i = 0; i < capacity; ++i) {
        // The survivors start at IOA 2 and end at 4001, oldest first.
        ASSERT_EQ(got[i].sAddress.u32IOA, i + 2);
        ASSERT_EQ(got[i].As<i16>(), static_cast<i16>(i + 2));
    }
}

TEST_F(DispatchTest, AStopLeavesEntriesQueuedForTheNextStart) {
    ConfigBuilder builder;
    builder.Server("127.0.0.1", 2404).Points(M_SP_NA_1, 1, 5);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    SCLClientParameters *b = client.Block();
    // Each of the five single points, IOA 1 to 5, queues one update.
    for (u32 ioa = 1; ioa <= 5; ++ioa) {
        i16 value = 0;
        ASSERT_EQ(Decode(client, Frame(ktest::AsduBuilder(1, 3, 1).Ioa(ioa).Siq(true).Build()), &value), 0);
    }
    // The connection event for connection 0 is the sixth entry, behind the values.
    ClientUpdateQueuePutConnectionEvent(b, 0);

    ClientUpdateDelivery delivery;
    ClientUpdateDeliveryPrepare(b, &delivery);
    // With a stop already requested, the pass delivers nothing and leaves all six entries where
    // they are.
    DatabaseWord(b->u32UpdateTaskState).store(TASK_STOP_REQUESTED);
    EXPECT_EQ(ClientUpdateDeliverPass(b, &delivery, 0), 0u);
    EXPECT_EQ(ClientUpdateQueueCount(b->psUpdateQueue), 6u);
    EXPECT_EQ(UpdateLog::Instance().Count(), 0u);

    // The task runs again: first the five values, then the loss marks them.
    i16 value = 0;
    ASSERT_EQ(eClientDataBaseUpdateCallbackTaskStart(b, &value), 0);
    // Ten updates are expected: the five values, then one invalid, non-topical mark for each of
    // connection 0's five points.
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(10, 5s));
    // Waits until updates stop coming, so that a stray extra one would show in the count.
    UpdateLog::Instance().Settle(100ms);
    ASSERT_EQ(eClientDataBaseUpdateCallbackTaskStop(b, &value), 0);
    EXPECT_EQ(DatabaseWord(b->u32UpdateTaskState).load(), u32{TASK_STOPPED});
    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 10u);
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].sAddress.u32IOA, i + 1);
        EXPECT_EQ(got[i].sValue.u16Quality, 0);
        EXPECT_EQ(got[5 + i].sAddress.u32IOA, i + 1);
        EXPECT_EQ(got[5 + i].sValue.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG);
    }
}

// A queue full of what a link acknowledged when both connections of a
// client are lost (as at a stop): nothing of it is lost, and every point of
// both servers ends marked, the marks after the values.
TEST_F(DispatchTest, LostConnectionsAreMarkedAfterAFullQueue) {
    // Each sequence ASDU covers IOA 1 to 50, but only 1 to 10 are configured. Twenty rounds
    // therefore deliver 200 values, and the two connection events add 20 marks: 220 in all.
    constexpr u32 kPoints = 10, kRounds = 20, kPerAsdu = 50;  // twenty ASDUs fill the 1000 places
    ConfigBuilder builder;
    builder.Server("127.0.0.1", 2404).Points(M_ME_NB_1, 1, kPoints);
    builder.Server("127.0.0.2", 2404).Points(M_ME_NB_1, 1, kPoints);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    SCLClientParameters *b = client.Block();
    ASSERT_EQ(ClientUpdateQueueCapacity(b->psUpdateQueue), kRounds * kPerAsdu);
    // As the links put them: each ASDU's places reserved before it came;
    // the two servers take turns.
    ClientUpdateStage stage;
    for (u32 round = 1; round <= kRounds; ++round) {
        const u16 connection = round % 2;
        ktest::AsduBuilder a(M_ME_NB_1, 3, 1);
        a.Sequence().Ioa(1);
        for (u32 i = 0; i < kPerAsdu; ++i) a.Sva(static_cast<int16_t>(round), 0);
        const ktest::Bytes asdu = a.Build();
        kalvor::AsduHeader header{};
        // The header size tells where the objects begin; the stage is given only the octets after
        // it.
        ASSERT_TRUE(kalvor::AsduDecodeHeader(asdu.data(), asdu.size(), COT_TWO_BYTE, &header));
        // Places are reserved before the ASDU is staged, and the flush then puts them into the
        // queue.
        ASSERT_TRUE(ClientUpdateStageReserve(b->psUpdateQueue, &stage, kPerAsdu));
        ASSERT_TRUE(ClientUpdateStageAsdu(&stage, connection, header, asdu.data() + header.u8HeaderSize,
                                          asdu.size() - header.u8HeaderSize, kPerAsdu, SETTime{},
                                          connection == 0 ? "127.0.0.1" : "127.0.0.2", 2404));
        ClientUpdateStageFlush(b, &stage);
    }
    // These events go in with the ring already full, yet every mark is still expected after the
    // values.
    ClientUpdateQueuePutConnectionEvent(b, 0);
    ClientUpdateQueuePutConnectionEvent(b, 1);

    const std::vector<Update> got = Deliver(client);
    ASSERT_EQ(got.size(), kRounds * kPoints + 2 * kPoints);
    for (u32 i = 0; i < kRounds * kPoints; ++i) {
        // The round follows from the position; for example, i = 25 gives round 3 and IOA 6.
        const u32 round = i / kPoints + 1;
        EXPECT_STREQ(got[i].sAddress.ai8IPAddress, round % 2 == 0 ? "127.0.0.1" : "127.0.0.2");
        EXPECT_EQ(got[i].sAddress.u32IOA, i % kPoints + 1);
        EXPECT_EQ(got[i].As<i16>(), static_cast<i16>(round));
    }
    for (u32 i = 0; i < 2 * kPoints; ++i) {
        const Update &u = got[kRounds * kPoints + i];
        // Connection 0's event was put first, so its ten marks come first.
        EXPECT_STREQ(u.sAddress.ai8IPAddress, i < kPoints ? "127.0.0.1" : "127.0.0.2");
        EXPECT_EQ(u.sValue.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG);
    }
}

// Producers on several threads, the update task delivering and an API
// thread reading points, all at once: every object arrives once, in each
// producer's order, and reads see whole points.
TEST_F(DispatchTest, ConcurrentProducersReadersAndTheTask) {
    ConfigBuilder builder;
    builder.Server("127.0.0.1", 2404).Points(M_ME_NB_1, 1, 100);
    builder.Server("127.0.0.2", 2404).Points(M_ME_NB_1, 1, 100);
    LoadedClient client(builder.Build());
    ASSERT_TRUE(client.Ok());
    SCLClientParameters *b = client.Block();
    i16 value = 0;
    // The task runs before any producer starts, so delivery overlaps with production.
    ASSERT_EQ(eClientDataBaseUpdateCallbackTaskStart(b, &value), 0);

    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    auto produce = [&](u16 connection) {
        for (int round = 1; round <= kRounds; ++round) {
            // Stay inside the ring so nothing is lost by design.
            while (ClientUpdateQueueCount(b->psUpdateQueue) > 100) std::this_thread::yield();
            ktest::AsduBuilder a(M_ME_NB_1, 3, 1);
            a.Sequence().Ioa(1);
            // Twenty values, all equal to the round, at IOA 1 to 20 of a sequence.
            for (int i = 0; i < 20; ++i) a.Sva(static_cast<int16_t>(round), 0);
            const ktest::Bytes frame = Frame(a.Build());
            i16 v = 0;
            ClientDecodeApdu(b, connection, frame.data(), static_cast<u16>(frame.size()), &v);
        }
    };
    // Indexes 0 to 199 cover both servers' 100 points each, read while they are being written.
    std::thread reader([&] {
        while (!done.load()) {
            ClientPointSnapshot s{};
            for (long i = 0; i < 200; ++i) ClientDatabaseReadPoint(b, i, &s);
        }
    });
    std::thread p0(produce, 0), p1(produce, 1);
    p0.join();
    p1.join();
    // The target is 2 × 300 × 20 = 12000 updates.
    EXPECT_TRUE(UpdateLog::Instance().WaitFor(2 * kRounds * 20, 10s));
    done = true;
    reader.join();
    ASSERT_EQ(eClientDataBaseUpdateCallbackTaskStop(b, &value), 0);

    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 2u * kRounds * 20);
    // Index 1 to 20 is the IOA. Since each round's value is one more than the last, `v == last +
    // 1` catches any loss, duplicate or reordering per point.
    i16 last[2][21] = {};
    for (const Update &u : got) {
        // Character 8 of "127.0.0.x" is x, so it tells the two servers apart.
        const int server = u.sAddress.ai8IPAddress[8] == '1' ? 0 : 1;
        const i16 v = u.As<i16>();
        EXPECT_EQ(v, last[server][u.sAddress.u32IOA] + 1);
        last[server][u.sAddress.u32IOA] = v;
    }
}
