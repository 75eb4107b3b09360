// The update queue that the configuration load builds: ring order, the
// overwrite of the oldest entry, value copies, and producers on several
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "client/data/update_queue.h"
#include "platform/socket/engine_stream.h"
#include "support/asdu_builder.h"

namespace {

using namespace std::chrono_literals;

struct Queue {
    ClientUpdateQueue *q;
    explicit Queue(u32 capacity) : q(ClientUpdateQueueCreate(capacity)) {}
    ~Queue() { ClientUpdateQueueFree(q); }
};

kalvor::ClientUpdateRecord Record(u32 ioa, const void *value = nullptr, u32 size = 0) {
    kalvor::ClientUpdateRecord r{};
    r.u32TypeId = M_ME_NC_1;
    r.u32IOA = ioa;
    r.u32DataSize = size;
    r.pu8Value = static_cast<u8 *>(const_cast<void *>(value));
    return r;
}

void Push(ClientUpdateQueue *q, u32 ioa, u16 connection = 0) {
    const kalvor::ClientUpdateRecord r = Record(ioa);
    ClientUpdateQueuePushObject(q, &r, connection);
}

// Everything waiting, oldest first (a connection event as 0).
std::vector<u32> TakeIoas(ClientUpdateQueue *q) {
    // An ASDU comes out whole: room for one of the largest beyond the ring.
    std::vector<ClientUpdateEntry> entries(ClientUpdateQueueCapacity(q) + 127);
    std::vector<u32> ioas;
    while (const u32 n = ClientUpdateQueueTakeAll(q, entries.data(), static_cast<u32>(entries.size())))
        for (u32 i = 0; i < n; ++i)
            ioas.push_back(entries[i].u32Kind == UPDATE_ENTRY_CONNECTION_EVENT ? 0 : entries[i].sRecord.u32IOA);
    return ioas;
}

TEST(UpdateQueue, OldestFirstAndTheOldestGoesWhenFull) {
    struct Row {
        u32 capacity;
        u32 puts;
        u32 takenBefore;  // entries taken one by one after the first half of the puts
        std::vector<u32> early;  // what those takes got
        std::vector<u32> rest;
    };
    const Row rows[] = {
        {3, 2, 0, {}, {1, 2}},
        {3, 3, 0, {}, {1, 2, 3}},
        {3, 4, 0, {}, {2, 3, 4}},
        {3, 7, 0, {}, {5, 6, 7}},
        {4, 6, 2, {1, 2}, {3, 4, 5, 6}},  // puts 1..3, takes two, puts 4..6
        {2, 6, 1, {2}, {5, 6}},           // 1 was overwritten before the take
        {1000, 1500, 0, {}, {}},          // the last 1000 of 1500
    };
    for (const Row &row : rows) {
        Queue queue(row.capacity);
        const u32 half = row.puts / 2;
        std::vector<u32> takenEarly;
        for (u32 i = 1; i <= row.puts; ++i) {
            Push(queue.q, i);
            if (i == half) {
                for (u32 t = 0; t < row.takenBefore; ++t) {
                    ClientUpdateEntry entry{};
                    ASSERT_TRUE(ClientUpdateQueueTake(queue.q, &entry));
                    takenEarly.push_back(entry.sRecord.u32IOA);
                }
            }
        }
        EXPECT_LE(ClientUpdateQueueCount(queue.q), row.capacity);
        std::vector<u32> rest = TakeIoas(queue.q);
        if (row.rest.empty()) {
            ASSERT_EQ(rest.size(), row.capacity);
            EXPECT_EQ(rest.front(), row.puts - row.capacity + 1);
            EXPECT_EQ(rest.back(), row.puts);
        } else {
            EXPECT_EQ(rest, row.rest) << "capacity " << row.capacity << " puts " << row.puts;
        }
        EXPECT_EQ(takenEarly, row.early);
        EXPECT_EQ(ClientUpdateQueueCount(queue.q), 0u);
        ClientUpdateEntry entry{};
        EXPECT_FALSE(ClientUpdateQueueTake(queue.q, &entry));
    }
}

// The addresses of the records of a claimed batch, in order (records only).
std::vector<u32> BatchIoas(const ClientUpdateBatch &batch) {
    std::vector<u32> ioas;
    for (const ClientUpdateItem *item = batch.First(); item; item = batch.Next(item)) {
        EXPECT_EQ(item->u16Kind, UPDATE_ENTRY_OBJECT);
        ioas.push_back(reinterpret_cast<const ClientUpdateRecordItem *>(item)->sRecord.u32IOA);
    }
    return ioas;
}

// The update task's take: every waiting entry at once, in order, and the
// batch is not touched by the puts that follow until the next claim.
TEST(UpdateQueue, ClaimHandsOverEveryWaitingEntryAndLaterPutsMissIt) {
    struct Row {
        u32 capacity;
        u32 puts;                // 1..puts before the first claim
        std::vector<u32> first;  // what the first claim gets
        u32 morePuts;            // puts + 1 .. puts + morePuts after it
        std::vector<u32> second;
    };
    const Row rows[] = {
        {4, 0, {}, 2, {1, 2}},
        {4, 3, {1, 2, 3}, 4, {4, 5, 6, 7}},
        {4, 6, {3, 4, 5, 6}, 5, {8, 9, 10, 11}},  // full rings lost their oldest
        {1, 2, {2}, 1, {3}},
    };
    for (const Row &row : rows) {
        Queue queue(row.capacity);
        for (u32 i = 1; i <= row.puts; ++i) Push(queue.q, i);
        ClientUpdateBatch first{};
        const u32 n = ClientUpdateQueueClaim(queue.q, &first);
        EXPECT_EQ(n, row.first.size());
        EXPECT_EQ(BatchIoas(first), row.first) << "capacity " << row.capacity;
        EXPECT_EQ(ClientUpdateQueueCount(queue.q), 0u);
        for (u32 i = 1; i <= row.morePuts; ++i) Push(queue.q, row.puts + i);
        EXPECT_EQ(BatchIoas(first), row.first) << "the batch changed under later puts";
        ClientUpdateBatch second{};
        ClientUpdateQueueClaim(queue.q, &second);
        EXPECT_EQ(BatchIoas(second), row.second) << "capacity " << row.capacity;
        ClientUpdateBatch none{};
        EXPECT_EQ(ClientUpdateQueueClaim(queue.q, &none), 0u);
        EXPECT_EQ(none.First(), nullptr);
    }
}

// A monitor ASDU goes in as it came and takes one place per object; it comes
// out decoded, in its place among the other entries.
struct AsduPut {
    ClientUpdateAsduBuffer buffer;
    u32 records = 0;
    // Floats at first, first + 1 ... (value 10 x address), each with its address.
    AsduPut(u32 first, u32 count) {
        ktest::AsduBuilder b(ktest::tid::M_ME_NC_1, ktest::cot::SPONT, 1);
        for (u32 i = 0; i < count; ++i) b.Ioa(first + i).R32(10.0f * static_cast<float>(first + i), 0);
        const ktest::Bytes asdu = b.Build();
        kalvor::AsduHeader header{};
        EXPECT_TRUE(kalvor::AsduDecodeHeader(asdu.data(), asdu.size(), COT_TWO_BYTE, &header));
        records = count;
        SETTime when{};
        when.u16Year = 2026;
        EXPECT_TRUE(ClientUpdateQueueAsdu(&buffer, 3, header, asdu.data() + header.u8HeaderSize,
                                          asdu.size() - header.u8HeaderSize, count, when, "10.0.0.9", 2404));
    }
};

// A stop that interrupts the taker's batch gives back the item it stopped
// at and every one after it: in front of what was put meanwhile, an ASDU
// going on after the objects it had handled; none of them is lost, however
// full the ring has become meanwhile.
TEST(UpdateQueue, WhatAStopInterruptsGoesBackInFrontOfLaterPuts) {
    struct Row {
        const char *what;
        u32 capacity;
        u32 from;               // the batch item the stop interrupted
        u32 handled;            // its objects handled already
        u32 later;              // entries put after the claim: 900, 901, ...
        std::vector<u32> ioas;  // what the next take gets
    };
    // The batch: an ASDU of 1..3, the object 10, an ASDU of 11 and 12.
    const Row rows[] = {
        {"from an ASDU part-way", 20, 0, 1, 2, {2, 3, 10, 11, 12, 900, 901}},
        {"from an object", 20, 1, 0, 1, {10, 11, 12, 900}},
        {"the last item alone", 20, 2, 0, 0, {11, 12}},
        {"into a ring filled meanwhile", 6, 0, 1, 3, {2, 3, 10, 11, 12, 900, 901, 902}},
        {"into a ring filled to its capacity", 6, 1, 0, 6, {10, 11, 12, 900, 901, 902, 903, 904, 905}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Queue queue(row.capacity);
        AsduPut first(1, 3), last(11, 2);
        ClientUpdateQueuePushAsdu(queue.q, &first.buffer, true);
        Push(queue.q, 10);
        ClientUpdateQueuePushAsdu(queue.q, &last.buffer, true);
        ClientUpdateBatch batch{};
        ASSERT_EQ(ClientUpdateQueueClaim(queue.q, &batch), 6u);
        for (u32 i = 0; i < row.later; ++i) Push(queue.q, 900 + i);
        const ClientUpdateItem *from = batch.First();
        for (u32 i = 0; i < row.from; ++i) from = batch.Next(from);
        ClientUpdateQueueGiveBack(queue.q, batch, from, row.handled);
        EXPECT_EQ(TakeIoas(queue.q), row.ioas);
    }
}

TEST(UpdateQueue, AsdusTakeOnePlacePerObjectAndComeOutDecodedInOrder) {
    struct Row {
        const char *what;
        u32 capacity;
        std::vector<u32> asdus;  // objects of each ASDU put, in turn (0: a connection event)
        bool overwrite;
        std::vector<u32> ioas;   // what comes out (0: the event)
        u32 count;               // places taken before the take
    };
    const Row rows[] = {
        {"ASDUs and an event in their order", 10, {4, 0, 3}, true, {1, 2, 3, 4, 0, 6, 7, 8}, 8},
        {"the oldest ASDU goes whole to make room", 10, {4, 4, 4}, true, {5, 6, 7, 8, 9, 10, 11, 12}, 8},
        {"without overwriting the last one stays out", 10, {4, 4, 4}, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"more objects than the ring has places take them all", 3, {2, 5}, true, {3, 4, 5, 6, 7}, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Queue queue(row.capacity);
        u32 next = 1;
        for (const u32 objects : row.asdus) {
            if (objects == 0) {
                ClientUpdateQueuePushConnectionEvent(queue.q, 3);
                ++next;
                continue;
            }
            AsduPut put(next, objects);
            ClientUpdateQueuePushAsdu(queue.q, &put.buffer, row.overwrite);
            next += objects;
        }
        EXPECT_EQ(ClientUpdateQueueCount(queue.q), row.count);
        std::vector<ClientUpdateEntry> entries(16);
        const u32 n = ClientUpdateQueueTakeAll(queue.q, entries.data(), static_cast<u32>(entries.size()));
        std::vector<u32> ioas;
        for (u32 i = 0; i < n; ++i) {
            const ClientUpdateEntry &e = entries[i];
            EXPECT_EQ(e.u16Connection, 3);
            if (e.u32Kind == UPDATE_ENTRY_CONNECTION_EVENT) {
                ioas.push_back(0);
                continue;
            }
            ioas.push_back(e.sRecord.u32IOA);
            float v = 0;
            std::memcpy(&v, e.sRecord.pu8Value, sizeof v);
            EXPECT_EQ(v, 10.0f * static_cast<float>(e.sRecord.u32IOA));
            EXPECT_STREQ(e.sRecord.ai8ServerIPAddress, "10.0.0.9");
            EXPECT_EQ(e.sRecord.u16ServerPort, 2404);
            EXPECT_EQ(e.sRecord.sTime.u16Year, 2026);
        }
        EXPECT_EQ(ioas, row.ioas);
        EXPECT_EQ(ClientUpdateQueueCount(queue.q), 0u);
    }
}

// A link task stages the ASDUs of one read and puts them with one lock: they
// follow what was put before, in their order, and are put only whole (a
// stage the ring has no room for stays staged, nothing of it put).
TEST(UpdateQueue, StagedAsdusArePutWholeInTheirOrder) {
    struct Row {
        const char *what;
        u32 capacity;
        u32 before;              // single entries put before the stage
        std::vector<u32> asdus;  // objects of each staged ASDU
        bool put;                // the stage went in
        u32 count;               // places taken afterwards
    };
    const Row rows[] = {
        {"into an empty ring", 20, 0, {3, 4}, true, 7},
        {"after what waits", 20, 2, {3, 4, 5}, true, 14},
        {"filling the ring exactly", 10, 3, {3, 4}, true, 10},
        {"one place short", 10, 4, {3, 4}, false, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Queue queue(row.capacity);
        for (u32 i = 0; i < row.before; ++i) Push(queue.q, 900 + i, 3);
        ClientUpdateStage stage;
        std::vector<u32> expected;
        for (u32 i = 0; i < row.before; ++i) expected.push_back(900 + i);
        u32 next = 1;
        for (const u32 objects : row.asdus) {
            AsduPut put(next, objects);
            const auto *item = reinterpret_cast<const ClientUpdateAsduItem *>(put.buffer.au8Octets);
            ASSERT_TRUE(ClientUpdateStageAsdu(&stage, 3, item->sHeader, item->Objects(), item->u16Length, objects,
                                              item->sReceptionTime, "10.0.0.9", 2404));
            for (u32 i = 0; i < objects; ++i) expected.push_back(next + i);
            next += objects;
        }
        const u32 staged = stage.u32Used;
        EXPECT_EQ(ClientUpdateQueuePushStage(queue.q, &stage), row.put);
        EXPECT_EQ(ClientUpdateQueueCount(queue.q), row.count);
        if (!row.put) {
            EXPECT_EQ(stage.u32Used, staged) << "kept for a put item by item";
            continue;
        }
        EXPECT_EQ(stage.u32Used, 0u);
        EXPECT_EQ(TakeIoas(queue.q), expected);
    }
}

// Steps of the tables below: what a link, a tool or a lost connection puts.
struct Step {
    enum Kind { kRecord, kStaged, kEvent, kReserve, kRelease } kind;
    u32 n = 0;          // kRecord: the address; kStaged: objects (addresses next, next + 1, ...); kReserve: places
    u16 connection = 0;
    u32 ahead = 0;      // kReserve: places reserved ahead while the ring has them
};

// Runs the steps on a fresh queue. A link's staged ASDUs (kept) are put
// as soon as they are staged; the stage's reservation lives on between steps.
std::vector<u32> RunSteps(u32 capacity, u32 connections, const std::vector<Step> &steps) {
    ClientUpdateQueue *q = ClientUpdateQueueCreate(capacity, connections);
    ClientUpdateStage stage;
    u32 next = 1;
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::kRecord:
            Push(q, step.n, step.connection);
            break;
        case Step::kStaged: {
            AsduPut put(next, step.n);
            next += step.n;
            const auto *item = reinterpret_cast<const ClientUpdateAsduItem *>(put.buffer.au8Octets);
            EXPECT_TRUE(ClientUpdateStageAsdu(&stage, step.connection, item->sHeader, item->Objects(), item->u16Length,
                                              step.n, item->sReceptionTime, "10.0.0.9", 2404));
            EXPECT_TRUE(ClientUpdateQueuePushStage(q, &stage)) << "staged updates always find their places";
            break;
        }
        case Step::kEvent:
            ClientUpdateQueuePushConnectionEvent(q, step.connection);
            break;
        case Step::kReserve:
            EXPECT_TRUE(ClientUpdateStageReserve(q, &stage, step.n, step.ahead));
            break;
        case Step::kRelease:
            ClientUpdateStageRelease(q, &stage);
            break;
        }
    }
    std::vector<u32> ioas = TakeIoas(q);
    ClientUpdateQueueFree(q);
    return ioas;
}

// What a link put (it acknowledged it) and connection events are never
// overwritten: a record that finds no room is the one that goes; an event
// waits beyond the capacity, one per connection (a repeat with nothing new
// of its connection in between changes nothing; one after newer updates
// takes the place of the older). Overwrites reach only puts of their own
// kind.
TEST(UpdateQueue, AcknowledgedUpdatesAndEventsAreNeverOverwritten) {
    using S = Step;
    const struct {
        const char *what;
        u32 capacity, connections;
        std::vector<Step> steps;
        std::vector<u32> ioas;  // 0: a connection event
    } rows[] = {
        {"a record finds the ring full of acknowledged updates", 4, 1,
         {{S::kStaged, 4}, {S::kRecord, 900}}, {1, 2, 3, 4}},
        {"an event finds the ring full", 4, 1, {{S::kStaged, 4}, {S::kEvent, 0, 1}}, {1, 2, 3, 4, 0}},
        {"a repeated event with nothing new between", 4, 1,
         {{S::kStaged, 4}, {S::kEvent, 0, 1}, {S::kEvent, 0, 1}}, {1, 2, 3, 4, 0}},
        {"events of two connections", 4, 2,
         {{S::kStaged, 4}, {S::kEvent, 0, 1}, {S::kEvent, 0, 0}}, {1, 2, 3, 4, 0, 0}},
        {"a newer event after newer updates of its connection", 4, 1,
         {{S::kReserve, 4}, {S::kStaged, 3}, {S::kEvent}, {S::kStaged, 1}, {S::kEvent}}, {1, 2, 3, 4, 0}},
        {"records overwrite only records", 4, 1,
         {{S::kRecord, 900}, {S::kRecord, 901}, {S::kStaged, 2}, {S::kRecord, 902}, {S::kRecord, 903},
          {S::kRecord, 904}},
         {1, 2, 902, 903}},
        {"reserved places stay the link's", 4, 1,
         {{S::kReserve, 3}, {S::kRecord, 900}, {S::kRecord, 901}, {S::kStaged, 3}}, {901, 1, 2, 3}},
        {"places reserved ahead cover the next ASDUs", 4, 1,
         {{S::kReserve, 1, 0, 2}, {S::kRecord, 900}, {S::kRecord, 901}, {S::kStaged, 1}, {S::kReserve, 2},
          {S::kStaged, 2}},
         {901, 1, 2, 3}},
        {"released places are free again", 4, 1,
         {{S::kReserve, 3}, {S::kRelease}, {S::kRecord, 900}, {S::kRecord, 901}, {S::kRecord, 902}},
         {900, 901, 902}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RunSteps(row.capacity, row.connections, row.steps), row.ioas);
    }
}

// A link that finds no room watches for it: its wake-up descriptor is
// signalled when room is made (another link gives its places back, or the
// taker claims what waits), after which the places are the link's; once
// it no longer watches, nothing signals it.
TEST(UpdateQueue, ALinkWatchingForRoomIsWokenWhenRoomIsMade) {
    const auto signalled = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return false;
        u64 count = 0;
        return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    };
    enum class Room { kClaim, kGiveBack, kLentHandled };
    const struct {
        Room room;
        const char *what;
    } ways[] = {
        {Room::kClaim, "the taker claims"},
        {Room::kGiveBack, "another link gives its places back"},
        {Room::kLentHandled, "the taker has handled what a stop gave back, and nothing new waits"},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        Queue queue(4);
        const int wake = tgt::stream::WakeCreate();
        ASSERT_GE(wake, 0);
        ClientUpdateStage full, waiting;
        ClientUpdateBatch batch{};
        if (way.room == Room::kGiveBack) {
            ASSERT_TRUE(ClientUpdateStageReserve(queue.q, &full, 4));
        } else {
            for (u32 ioa = 1; ioa <= 4; ++ioa) Push(queue.q, ioa);
        }
        if (way.room == Room::kLentHandled) {
            // Given back, then claimed again: lent until handled.
            ASSERT_EQ(ClientUpdateQueueClaim(queue.q, &batch), 4u);
            ClientUpdateQueueGiveBack(queue.q, batch, batch.First(), 0);
            ASSERT_EQ(ClientUpdateQueueClaim(queue.q, &batch), 4u);
        }
        ASSERT_FALSE(ClientUpdateStageReserveOrWatch(queue.q, &waiting, 2, wake));
        signalled(wake);  // a claim before the watch may have signalled
        EXPECT_FALSE(signalled(wake));
        switch (way.room) {
        case Room::kClaim:
            EXPECT_EQ(ClientUpdateQueueClaim(queue.q, &batch), 4u);
            break;
        case Room::kGiveBack:
            ClientUpdateStageRelease(queue.q, &full);
            break;
        case Room::kLentHandled:
            ClientUpdateQueueHandled(queue.q, 4);
            EXPECT_EQ(ClientUpdateQueueClaim(queue.q, &batch), 0u);
            break;
        }
        EXPECT_TRUE(signalled(wake));
        EXPECT_TRUE(ClientUpdateStageReserveOrWatch(queue.q, &waiting, 2, wake));
        EXPECT_EQ(waiting.u32Reserved, 2u);
        ClientUpdateQueueUnwatchRoom(queue.q, wake);
        ClientUpdateStageRelease(queue.q, &waiting);
        EXPECT_FALSE(signalled(wake)) << "no longer watching";
        tgt::stream::WakeClose(wake);
    }
}

// A new configuration's queue takes over what the old one holds: what a
// stop gave back first, then what waited, whatever the new capacity, and
// they count against it; every item goes over under the new connection of
// its server, or stays behind when its server is gone.
TEST(UpdateQueue, ANewQueueTakesOverTheWaitingUpdates) {
    const struct {
        u32 capacity;
        i32 server;             // the new connection of connection 3's server
        std::vector<u32> ioas;  // a record 900 put after the take-over (0: the event)
    } rows[] = {
        {20, 1, {2, 3, 4, 5, 6, 7, 8, 0, 900}},
        {20, -1, {900}},
        {9, 1, {2, 3, 4, 5, 6, 7, 8, 0}},  // full: three places for 1..3, five for 4..8, one for the event
        {4, 1, {2, 3, 4, 5, 6, 7, 8, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.capacity);
        Queue old(8);
        AsduPut first(1, 3);
        ClientUpdateQueuePushAsdu(old.q, &first.buffer, false);
        ClientUpdateBatch batch{};
        ASSERT_EQ(ClientUpdateQueueClaim(old.q, &batch), 3u);
        AsduPut later(4, 5);
        ClientUpdateQueuePushAsdu(old.q, &later.buffer, false);
        ClientUpdateQueuePushConnectionEvent(old.q, 3);
        ClientUpdateQueueGiveBack(old.q, batch, batch.First(), 1);
        Queue fresh(row.capacity);
        i32 server = row.server;
        ASSERT_TRUE(ClientUpdateQueueCarry(
            old.q, fresh.q, [](void *map, u16 connection) { return connection == 3 ? *static_cast<i32 *>(map) : -1; },
            &server));
        EXPECT_EQ(ClientUpdateQueueCount(old.q), 0u);
        EXPECT_EQ(ClientUpdateQueueCount(fresh.q), row.server < 0 ? 0u : 9u);
        Push(fresh.q, 900, 7);
        std::vector<ClientUpdateEntry> entries(32);
        std::vector<u32> ioas;
        std::vector<u16> connections;
        while (const u32 n = ClientUpdateQueueTakeAll(fresh.q, entries.data(), 32))
            for (u32 i = 0; i < n; ++i) {
                const bool event = entries[i].u32Kind == UPDATE_ENTRY_CONNECTION_EVENT;
                ioas.push_back(event ? 0 : entries[i].sRecord.u32IOA);
                if (event || entries[i].sRecord.u32IOA != 900) connections.push_back(entries[i].u16Connection);
            }
        EXPECT_EQ(ioas, row.ioas);
        EXPECT_EQ(connections, std::vector<u16>(row.ioas.size() - (row.ioas.back() == 900 ? 1 : 0), 1));
    }
}

TEST(UpdateQueue, EntriesCarryTheirOwnValueCopy) {
    struct Row {
        u32 size;
        bool withValue;
        u32 stored;
    };
    for (const Row row : {Row{1, true, 1}, Row{2, true, 2}, Row{4, true, 4}, Row{9, true, 4}, Row{4, false, 0}}) {
        Queue queue(4);
        u8 value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        kalvor::ClientUpdateRecord r = Record(77, row.withValue ? value : nullptr, row.size);
        r.u16CA = 3;
        r.u32COT = COT_SPONTANEOUS;
        ClientUpdateQueuePushObject(queue.q, &r, 5);
        value[0] = 0xFF;  // the decoder's buffer is reused at once
        ClientUpdateEntry entry{};
        ASSERT_TRUE(ClientUpdateQueueTake(queue.q, &entry));
        EXPECT_EQ(entry.u32Kind, static_cast<u32>(UPDATE_ENTRY_OBJECT));
        EXPECT_EQ(entry.u16Connection, 5);
        EXPECT_EQ(entry.sRecord.u16CA, 3);
        EXPECT_EQ(entry.sRecord.u32COT, static_cast<u32>(COT_SPONTANEOUS));
        EXPECT_EQ(entry.sRecord.u32DataSize, row.stored);
        EXPECT_EQ(entry.sRecord.pu8Value, entry.au8Value);
        for (u32 i = 0; i < kUpdateValueSize; ++i) EXPECT_EQ(entry.au8Value[i], i < row.stored ? i + 1 : 0) << i;
    }
}

TEST(UpdateQueue, ConnectionEventsKeepTheirPlaceInOrder) {
    Queue queue(8);
    Push(queue.q, 1, 2);
    ClientUpdateQueuePushConnectionEvent(queue.q, 2);
    Push(queue.q, 3, 2);
    ClientUpdateEntry entries[8];
    ASSERT_EQ(ClientUpdateQueueTakeAll(queue.q, entries, 8), 3u);
    EXPECT_EQ(entries[0].u32Kind, static_cast<u32>(UPDATE_ENTRY_OBJECT));
    EXPECT_EQ(entries[1].u32Kind, static_cast<u32>(UPDATE_ENTRY_CONNECTION_EVENT));
    EXPECT_EQ(entries[1].u16Connection, 2);
    EXPECT_EQ(entries[1].sRecord.pu8Value, nullptr);
    EXPECT_EQ(entries[2].sRecord.u32IOA, 3u);
}

// A connection owes its event from the put until the taker has handled it
// whole: claimed or given back it is still owed, a second one in its place
// counts once, and a new queue that takes it over owes it for the
// connection it goes to.
TEST(UpdateQueue, AConnectionOwesItsEventUntilItIsHandled) {
    ClientUpdateQueue *q = ClientUpdateQueueCreate(2, 4);
    ASSERT_NE(q, nullptr);
    Push(q, 1, 2);
    Push(q, 2, 2);  // full
    ClientUpdateQueuePushConnectionEvent(q, 2);  // beyond the capacity
    ClientUpdateQueuePushConnectionEvent(q, 2);  // the same marks: not put again
    EXPECT_TRUE(ClientUpdateQueueOwesEvent(q, 2));
    EXPECT_FALSE(ClientUpdateQueueOwesEvent(q, 1));
    ClientUpdateBatch batch{};
    ASSERT_EQ(ClientUpdateQueueClaim(q, &batch), 3u);
    EXPECT_TRUE(ClientUpdateQueueOwesEvent(q, 2)) << "claimed, not handled";
    ClientUpdateQueueGiveBack(q, batch, batch.First(), 0);
    EXPECT_TRUE(ClientUpdateQueueOwesEvent(q, 2)) << "given back";
    ClientUpdateQueue *fresh = ClientUpdateQueueCreate(8, 4);
    ASSERT_TRUE(ClientUpdateQueueCarry(q, fresh, [](void *, u16 connection) { return connection == 2 ? 0 : -1; },
                                       nullptr));
    EXPECT_FALSE(ClientUpdateQueueOwesEvent(q, 2));
    EXPECT_TRUE(ClientUpdateQueueOwesEvent(fresh, 0)) << "carried to the server's new connection";
    ClientUpdateQueueEventHandled(fresh, 0);
    EXPECT_FALSE(ClientUpdateQueueOwesEvent(fresh, 0));
    ClientUpdateQueueEventHandled(fresh, 0);  // never below none
    ClientUpdateQueuePushConnectionEvent(fresh, 0);
    EXPECT_TRUE(ClientUpdateQueueOwesEvent(fresh, 0));
    EXPECT_EQ(TakeIoas(fresh), (std::vector<u32>{1, 2, 0, 0}));
    EXPECT_FALSE(ClientUpdateQueueOwesEvent(fresh, 0)) << "taken by the copying take";
    ClientUpdateQueueFree(fresh);
    ClientUpdateQueueFree(q);
}

TEST(UpdateQueue, ProducersOnSeveralThreadsKeepTheirOwnOrder) {
    constexpr u32 kProducers = 4, kEach = 5000;
    Queue queue(kProducers * kEach);
    std::vector<std::thread> producers;
    for (u32 p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (u32 i = 0; i < kEach; ++i) {
                kalvor::ClientUpdateRecord r = Record(i, &i, sizeof i);
                ClientUpdateQueuePushObject(queue.q, &r, static_cast<u16>(p));
            }
        });
    }
    std::vector<u32> next(kProducers, 0);
    u32 received = 0;
    std::vector<ClientUpdateEntry> batch(256);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (received < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
        ClientUpdateQueueWait(queue.q, 10);
        const u32 n = ClientUpdateQueueTakeAll(queue.q, batch.data(), static_cast<u32>(batch.size()));
        for (u32 i = 0; i < n; ++i) {
            const ClientUpdateEntry &e = batch[i];
            u32 value = 0;
            std::memcpy(&value, e.sRecord.pu8Value, sizeof value);
            ASSERT_EQ(e.sRecord.u32IOA, next[e.u16Connection]);
            ASSERT_EQ(value, e.sRecord.u32IOA);
            ++next[e.u16Connection];
        }
        received += n;
    }
    for (auto &t : producers) t.join();
    EXPECT_EQ(received, kProducers * kEach);
}

TEST(UpdateQueue, WaitEndsOnAnEntryOnTheTakersStopOrAfterItsTime) {
    Queue queue(4);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ClientUpdateQueueWait(queue.q, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        ClientUpdateQueueStopTaker(queue.q, true);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ClientUpdateQueueWait(queue.q, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    waker.join();
    // A stop that came before the wait began ends it as well.
    EXPECT_FALSE(ClientUpdateQueueWait(queue.q, 60000));
    ClientUpdateQueueStopTaker(queue.q, false);

    std::thread putter([&] {
        std::this_thread::sleep_for(20ms);
        ClientUpdateQueuePushConnectionEvent(queue.q, 0);
    });
    EXPECT_TRUE(ClientUpdateQueueWait(queue.q, 60000));
    putter.join();
}

// A nap between passes ends once three quarters of the ring are filled or
// on the taker's stop; a nap that missed either would hold this test for a
// minute.
TEST(UpdateQueue, NapEndsAtThreeQuartersOfTheRingOrOnTheTakersStop) {
    Queue queue(8);
    std::thread putter([&] {
        std::this_thread::sleep_for(20ms);
        for (u32 i = 0; i < 6; ++i) Push(queue.q, i);
    });
    EXPECT_TRUE(ClientUpdateQueueNap(queue.q, 60000000));
    putter.join();
    EXPECT_EQ(ClientUpdateQueueCount(queue.q), 6u);

    ClientUpdateEntry entries[8];
    ASSERT_EQ(ClientUpdateQueueTakeAll(queue.q, entries, 8), 6u);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        ClientUpdateQueueStopTaker(queue.q, true);
    });
    EXPECT_TRUE(ClientUpdateQueueNap(queue.q, 60000000));
    stopper.join();
    EXPECT_TRUE(ClientUpdateQueueNap(queue.q, 60000000)) << "a stop that came before the nap ends it too";
}

// A producer waiting for room on a full ring returns as soon as the taker's
// stop begins (it then overwrites), and waits no more until the taker runs
// again. Each wait is given a minute; one that missed the end would outlast
// the test's 30 s guard.
TEST(UpdateQueue, RoomWaitsEndWhenTheTakersStopBegins) {
    Queue queue(4);
    for (u32 i = 0; i < 4; ++i) Push(queue.q, i);
    // Runs a one-minute wait for room on a thread; true when it returned
    // (with *room its result) within the guard.
    auto waitEnds = [&](bool *room, const std::function<void()> &meanwhile) {
        std::atomic<bool> begun{false}, returned{false};
        std::thread producer([&] {
            begun = true;
            *room = ClientUpdateQueueWaitForRoom(queue.q, 1, 60000, nullptr);
            returned = true;
        });
        while (!begun) std::this_thread::sleep_for(1ms);
        meanwhile();
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (!returned && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
        const bool ended = returned;
        producer.join();
        return ended;
    };
    bool room = true;
    EXPECT_TRUE(waitEnds(&room, [&] {
        std::this_thread::sleep_for(20ms);  // most likely inside the wait by now; either way it must end
        ClientUpdateQueueStopTaker(queue.q, true);
    }));
    EXPECT_FALSE(room);
    room = true;
    EXPECT_TRUE(waitEnds(&room, [] {})) << "ended before the wait began";
    EXPECT_FALSE(room);

    ClientUpdateQueueStopTaker(queue.q, false);
    EXPECT_FALSE(ClientUpdateQueueWaitForRoom(queue.q, 1, 0, nullptr)) << "still full";
    ClientUpdateEntry entry{};
    ASSERT_TRUE(ClientUpdateQueueTake(queue.q, &entry));
    EXPECT_TRUE(ClientUpdateQueueWaitForRoom(queue.q, 1, 0, nullptr));
}

}  // namespace
