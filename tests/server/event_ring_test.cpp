// The per-connection event rings: queueing, taking groups, overflow, putting
// unacknowledged events back (across the end of the array and the 32767 -> 0
// wrap, never into a later session), dropping responses and the answers of
// an ended session; and producers on several threads with one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/core/seams.h"
#include "server/data/event_ring.h"
#include "server/server_config_fixture.h"

namespace {

using srvcfg::Block;
using srvcfg::Config;

enum class Op { Queue, Answer, Interrogated, Reply, Take, Ack, Reset, State, Drain };

// One step of a scenario. Queue: n point events from id on (the id is the
// address). Answer: one prebuilt answer with that address. Interrogated: n
// point events from id on that answer a request. Answers are for the
// session `session` (0: the one in force). Take: one group with V(S) = seq,
// whose ids must be `ids`. Ack: the connection goes down with N(R) = ack
// and V(S) = seq. State: read, write and count of the ring. Drain:
// everything left, in order.
struct Step {
    Op op;
    u8 ring = SERVER_RING_DATA;
    u32 id = 0;
    u32 n = 1;
    u8 cause = COT_SPONTANEOUS;
    u32 type = M_SP_NA_1;
    u16 seq = 0;
    u16 ack = 0;
    std::vector<u32> ids = {};
    u16 read = 0, write = 0, count = 0;
    u32 session = 0;
};

Step Queue(u32 id, u32 n, u8 cause = COT_SPONTANEOUS, u32 type = M_SP_NA_1, u8 ring = SERVER_RING_DATA) {
    return {Op::Queue, ring, id, n, cause, type};
}
Step Answer(u32 id, u8 cause = COT_ACTIVATION_CON, u8 ring = SERVER_RING_RESPONSES) {
    return {Op::Answer, ring, id, 1, cause, C_SC_NA_1};
}
Step AnswerFor(u32 session, u32 id, u8 cause, u8 ring) {
    Step s = Answer(id, cause, ring);
    s.session = session;
    return s;
}
Step Interrogated(u32 id, u32 n) { return {Op::Interrogated, SERVER_RING_DATA, id, n, INROGEN}; }
Step Reply(u32 id, u32 n, u32 session = 0) {
    Step s{Op::Reply, SERVER_RING_DATA, id, n, COT_REQUEST};
    s.session = session;
    return s;
}
Step Take(u16 seq, std::vector<u32> ids, u8 ring = SERVER_RING_DATA) {
    Step s{Op::Take, ring};
    s.seq = seq;
    s.ids = std::move(ids);
    return s;
}
Step Ack(u16 ack, u16 seq) {
    Step s{Op::Ack};
    s.ack = ack;
    s.seq = seq;
    return s;
}
Step Reset() { return {Op::Reset}; }
Step State(u16 read, u16 write, u16 count, u8 ring = SERVER_RING_DATA) {
    Step s{Op::State, ring};
    s.read = read;
    s.write = write;
    s.count = count;
    return s;
}
Step Drain(std::vector<u32> ids, u8 ring = SERVER_RING_DATA) {
    Step s{Op::Drain, ring};
    s.ids = std::move(ids);
    return s;
}

std::vector<u32> Ids(u32 first, u32 last) {
    std::vector<u32> v;
    for (u32 i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// Single entries whose neighbours differ in cause, so each goes alone.
std::vector<Step> Alone(u32 first, u32 n) {
    std::vector<Step> v;
    for (u32 i = 0; i < n; ++i) v.push_back(Queue(first + i, 1, i % 2 ? COT_PERIODIC : COT_SPONTANEOUS));
    return v;
}

struct Scenario {
    const char *name;
    u16 eventBuffer;  // ring capacity with no points: max(this, 100)
    std::vector<std::vector<Step>> steps;
};

std::vector<u32> TakeIds(SCLServerParameters *b, u8 ring, u16 seq) {
    ServerEventGroup group;
    i16 value = 0;
    EXPECT_EQ(eServerEventTakeGroup(b, 0, ring, seq, &group, &value), 0);
    std::vector<u32> ids;
    for (u16 i = 0; i < group.u16Count; ++i)
        ids.push_back(group.u32Kind == SERVER_EVENT_ASDU ? group.sAsdu.u32IOA : group.asEvent[i].u32IOA);
    return ids;
}

void Play(const Scenario &s) {
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    config.connections[0].u16EventBufferSize = s.eventBuffer;
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    int index = 0;
    for (const std::vector<Step> &part : s.steps) {
        for (const Step &step : part) {
            SCOPED_TRACE(::testing::Message() << s.name << ", step " << index++);
            const ServerEventRing &ring = b->ppsEventBuffer[0]->asRing[step.ring];
            switch (step.op) {
            case Op::Queue:
                for (u32 i = 0; i < step.n; ++i) {
                    PointAddress a{};
                    a.u32TypeId = step.type;
                    a.u32IOA = step.id + i;
                    u8 octets[4] = {static_cast<u8>(i), 0, 0, 0};
                    PointValue v{};
                    v.u32DataType = SINGLE_POINT_DATA;
                    v.u32DataSize = 1;
                    v.pvValue = octets;
                    ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_POINT, 0, step.ring, step.cause, &a, &v, nullptr, 0,
                                                0, 1, &value),
                              0);
                }
                break;
            case Op::Answer: {
                PointAddress a{};
                a.u32TypeId = step.type;
                ServerDecodedAsdu request{};
                request.u32TypeId = step.type;
                request.u32IOA = step.id;
                request.u32Session = step.session;
                ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, step.ring, step.cause, &a, nullptr, &request, 0,
                                            0, 1, &value),
                          0);
                break;
            }
            case Op::Interrogated: {
                std::vector<ServerEvent> events(step.n);
                for (u32 i = 0; i < step.n; ++i) {
                    events[i].u32TypeId = step.type;
                    events[i].u8Cause = step.cause;
                    events[i].u32IOA = step.id + i;
                    events[i].u32DataType = SINGLE_POINT_DATA;
                    events[i].u32DataSize = 1;
                    events[i].u16CommonAddress = 1;
                }
                ServerDecodedAsdu request{};
                request.u32Session = step.session;
                ASSERT_EQ(eServerQueuePointBatch(b, 0, step.ring, events.data(), step.n, &request, &value), 0);
                break;
            }
            case Op::Reply: {
                auto point = [&](u32 ioa, u8 cause) {
                    ServerEvent e{};
                    e.u32Kind = SERVER_EVENT_POINT;
                    e.u32TypeId = step.type;
                    e.u8Cause = cause;
                    e.u32IOA = ioa;
                    e.u32DataType = SINGLE_POINT_DATA;
                    e.u32DataSize = 1;
                    e.u16CommonAddress = 1;
                    return e;
                };
                ServerAnswer reply{};
                reply.u8Kind = SERVER_ANSWER_REPLY;
                reply.sRequest.u32Session = step.session;
                reply.sReply = point(step.id, COT_REQUEST);
                std::vector<ServerEvent> refreshed;
                for (u32 i = 1; i <= step.n; ++i) refreshed.push_back(point(step.id + i, COT_SPONTANEOUS));
                ASSERT_EQ(eServerQueueReply(b, 0, &reply, refreshed.data(), step.n, &value), 0);
                break;
            }
            case Op::Take:
                EXPECT_EQ(TakeIds(b, step.ring, step.seq), step.ids);
                break;
            case Op::Ack:
                EXPECT_EQ(eServerEventAcknowledge(b, 0, step.ack, step.seq, &value), 0);
                break;
            case Op::Reset:
                EXPECT_EQ(eServerEventReset(b, 0, &value), 0);
                break;
            case Op::State:
                EXPECT_EQ(ring.u16ReadIndex, step.read);
                EXPECT_EQ(ring.u16WriteIndex, step.write);
                EXPECT_EQ(ring.u16Count, step.count);
                EXPECT_EQ(ServerEventCount(b, 0, step.ring), step.count);
                break;
            case Op::Drain: {
                std::vector<u32> all;
                for (;;) {
                    std::vector<u32> ids = TakeIds(b, step.ring, 0);
                    if (ids.empty()) break;
                    all.insert(all.end(), ids.begin(), ids.end());
                }
                EXPECT_EQ(all, step.ids);
                break;
            }
            }
        }
    }
}

TEST(ServerEventRing, QueueTakeAndOverflow) {
    const Scenario scenarios[] = {
        {"a full ring drops its oldest unsent entry",
         130,
         {{Queue(1, 130, COT_SPONTANEOUS, M_ME_TF_1), State(0, 0, 130), Queue(131, 1, COT_SPONTANEOUS, M_ME_TF_1),
           State(1, 1, 130), Drain(Ids(2, 131)), State(1, 1, 0)}}},
        {"only like neighbours share an ASDU",
         100,
         {{Queue(1, 3), Queue(4, 2, INROGEN), Queue(6, 1, COT_SPONTANEOUS, M_DP_NA_1), Queue(7, 1), Take(0, {1, 2, 3}),
           Take(0, {4, 5}), Take(0, {6}), Take(0, {7}), Take(0, {}), State(7, 7, 0)}}},
        {"a group holds at most the type's objects per ASDU",
         100,
         {{Queue(1, 70), Take(0, Ids(1, 60)), Take(0, Ids(61, 70)), Queue(71, 20, COT_SPONTANEOUS, M_ME_TF_1),
           Take(0, Ids(71, 86)), Take(0, Ids(87, 90))}}},
        {"answers go one per ASDU, ring 0 before nothing else",
         100,
         {{Answer(11), Answer(12), State(0, 2, 2, SERVER_RING_RESPONSES), Take(0, {11}, SERVER_RING_RESPONSES),
           Take(0, {12}, SERVER_RING_RESPONSES), State(0, 0, 0)}}},
        {"responses are dropped, data stays",
         100,
         {{Answer(1), Answer(2), Queue(3, 2), Reset(), State(0, 0, 0, SERVER_RING_RESPONSES), State(0, 2, 2),
           Take(0, {}, SERVER_RING_RESPONSES), Drain({3, 4})}}},
    };
    for (const Scenario &s : scenarios) Play(s);
}

TEST(ServerEventRing, UnacknowledgedEventsGoBack) {
    // Three events in one frame with N(S) 5, one in the next with N(S) 6.
    const std::vector<Step> sent = {Queue(1, 3), Queue(4, 1, COT_PERIODIC), Take(5, {1, 2, 3}), Take(6, {4}),
                                    State(4, 4, 0)};
    const Scenario scenarios[] = {
        {"N(R) 6 puts back the last frame", 100, {sent, {Ack(6, 7), State(3, 4, 1), Drain({4})}}},
        {"N(R) 5 puts back both frames", 100, {sent, {Ack(5, 7), State(0, 4, 4), Drain({1, 2, 3, 4})}}},
        {"N(R) 7 puts back nothing", 100, {sent, {Ack(7, 7), State(4, 4, 0), Drain({})}}},
        {"an entry taken for a frame that never left goes back",
         100,
         {Alone(1, 2), {Take(7, {1}), Take(8, {2}), Ack(8, 8), State(1, 2, 1), Drain({2})}}},
        {"across the end of the entry array",
         100,
         {{Queue(1, 98, COT_BACKGROUND), Take(0, Ids(1, 60)), Take(1, Ids(61, 98)), Ack(2, 2), State(98, 98, 0)},
          Alone(99, 4),
          {Take(10, {99}), Take(11, {100}), Take(12, {101}), Take(13, {102}), State(2, 2, 0), Ack(11, 14),
           State(99, 2, 3), Drain({100, 101, 102})}}},
        {"across 32767 -> 0",
         100,
         {Alone(1, 4),
          {Take(32766, {1}), Take(32767, {2}), Take(0, {3}), Take(1, {4}), Ack(32767, 2), State(1, 4, 3),
           Drain({2, 3, 4})}}},
        {"sent entries a full ring overwrote are not put back",
         100,
         {{Queue(1, 10), Take(0, Ids(1, 10)), Queue(11, 100, COT_PERIODIC), State(10, 10, 100), Ack(0, 1),
           State(10, 10, 100), Drain(Ids(11, 110))}}},
        {"sent entries not yet overwritten are",
         100,
         {{Queue(1, 10), Take(0, Ids(1, 10)), Queue(11, 95, COT_PERIODIC), State(10, 5, 95), Ack(0, 1),
           State(5, 5, 100), Drain(Ids(6, 105))}}},
    };
    for (const Scenario &s : scenarios) Play(s);
}

TEST(ServerEventRing, NoReplayIntoALaterSession) {
    const Scenario scenarios[] = {
        {"what a session delivered stays delivered",
         100,
         {Alone(1, 3),
          {Take(0, {1}), Take(1, {2}), Take(2, {3}), Ack(3, 3), State(3, 3, 0),
           // STOPDT and close, a new connection: V(S) starts at 0 again.
           Ack(0, 0), State(3, 3, 0), Queue(4, 1), Take(0, {4}), Ack(0, 1), State(3, 4, 1), Drain({4})}}},
        {"an earlier session's frame with the same N(S) stays delivered",
         100,
         {Alone(1, 2),
          {Take(0, {1}), Ack(1, 1), Take(0, {2}), Ack(0, 1), State(1, 2, 1), Drain({2})}}},
        {"what was put back goes out once more, in the next session",
         100,
         {Alone(1, 2),
          {Take(0, {1}), Take(1, {2}), Ack(1, 2), State(1, 2, 1), Take(0, {2}), Ack(1, 1), State(2, 2, 0),
           Ack(0, 0), State(2, 2, 0)}}},
    };
    for (const Scenario &s : scenarios) Play(s);
}

// A read's reply carries the events of its refresh to its session: they
// leave the ring with its frame, under its N(S), and come back when that
// frame is not acknowledged; when the reply never goes they stay, for the
// next session, in their order.
TEST(ServerEventRing, AReplyCarriesTheEventsBehindIt) {
    const std::vector<Step> sent = {Queue(1, 1), Reply(10, 2), Queue(20, 1, COT_PERIODIC), Take(0, {1}),
                                    Take(1, {10}), Take(2, {20}), State(4, 4, 0)};
    const Scenario scenarios[] = {
        {"the reply acknowledged: none of them comes again", 100, {sent, {Ack(3, 3), State(4, 4, 0), Drain({})}}},
        {"the reply unacknowledged: they come back with what followed",
         100,
         {sent, {Ack(1, 3), State(1, 4, 3), Drain({11, 12, 20})}}},
        {"the reply's frame never left: they come back",
         100,
         {{Queue(1, 1), Reply(10, 2), Take(0, {1}), Take(1, {10}), Ack(1, 1), State(1, 3, 2), Drain({11, 12})}}},
        {"the reply never taken: they stay when it is dropped",
         100,
         {{Queue(1, 1), Reply(10, 2), Take(0, {1}), Ack(1, 1), Reset(), State(1, 3, 2), Drain({11, 12})}}},
        {"a full ring dropped the first of them: the reply takes the other",
         100,
         {{Reply(10, 2), Queue(20, 99, COT_PERIODIC), Take(0, {10}), Ack(1, 1), State(2, 1, 99),
           Drain(Ids(20, 118))}}},
        {"a reply of a session that has ended: they are queued all the same",
         100,
         {{Ack(0, 0), Reply(10, 2, 1), State(0, 2, 2), Drain({11, 12})}}},
    };
    for (const Scenario &s : scenarios) Play(s);
}

// Answers belong to the session that asked: the end of a session drops
// those still queued on ring 1 too (the monitor data among them close up in
// their order), and an answer for a session that has ended is never queued.
TEST(ServerEventRing, AnswersEndWithTheirSession) {
    const u8 data = SERVER_RING_DATA;
    const Scenario scenarios[] = {
        {"an interrogation's answers go, the data among them stay",
         100,
         {{AnswerFor(0, 1, COT_ACTIVATION_CON, data), Interrogated(2, 2), Queue(10, 1),
           AnswerFor(0, 4, COT_ACTIVATION_TERM, data), Queue(11, 1), Take(0, {1}), Ack(0, 1), State(0, 6, 6), Reset(),
           State(0, 2, 2), Drain({10, 11})}}},
        {"across the end of the entry array",
         100,
         {{Queue(1, 98, COT_BACKGROUND), Take(0, Ids(1, 60)), Take(1, Ids(61, 98)), Ack(2, 2),
           AnswerFor(0, 99, COT_ACTIVATION_CON, data), Queue(100, 1), Interrogated(101, 1), Queue(102, 1, COT_PERIODIC),
           AnswerFor(0, 103, COT_ACTIVATION_TERM, data), State(98, 3, 5), Reset(), State(98, 0, 2),
           Drain({100, 102})}}},
        {"an answer of an ended session is not queued",
         100,
         {{Ack(0, 0), AnswerFor(1, 1, COT_ACTIVATION_CON, SERVER_RING_RESPONSES), AnswerFor(1, 2, COT_ACTIVATION_CON, data),
           State(0, 0, 0, SERVER_RING_RESPONSES), State(0, 0, 0), AnswerFor(2, 3, COT_ACTIVATION_CON, data),
           State(0, 1, 1), Drain({3})}}},
    };
    for (const Scenario &s : scenarios) Play(s);
}

TEST(ServerEventRing, APointEventReleasesTheAnswerItOverwrites) {
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    const ServerEventRing &ring = b->ppsEventBuffer[0]->asRing[SERVER_RING_RESPONSES];
    PointAddress a{};
    a.u32TypeId = C_SE_NC_1;
    ServerDecodedAsdu request{};
    request.u32TypeId = C_SE_NC_1;
    request.f32R32 = 2.5f;
    ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_RESPONSES, COT_ACTIVATION_CON, &a, nullptr,
                                &request, 7, 0, 1, &value),
              0);
    ASSERT_NE(ring.psEvent[0].psAsdu, nullptr);
    ServerEventGroup group;
    ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_RESPONSES, 0, &group, &value), 0);
    ASSERT_EQ(group.u16Count, 1);
    EXPECT_EQ(group.u32Kind, static_cast<u32>(SERVER_EVENT_ASDU));
    EXPECT_EQ(group.sAsdu.f32R32, 2.5f);
    EXPECT_EQ(group.u8Originator, 7);
    EXPECT_EQ(group.asEvent[0].psAsdu, nullptr);  // copies never share the ring's answer
    EXPECT_EQ(ring.psEvent[0].psAsdu, nullptr) << "a sent answer holds no memory";
    // An answer not sent yet on ring 1 (the ring that drops its oldest
    // unsent entry when full), then around the ring once with point events:
    // its slot is refilled and the answer released.
    const ServerEventRing &data = b->ppsEventBuffer[0]->asRing[SERVER_RING_DATA];
    ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_DATA, COT_ACTIVATION_CON, &a, nullptr, &request,
                                7, 0, 1, &value),
              0);
    ASSERT_NE(data.psEvent[0].psAsdu, nullptr);
    PointAddress p{};
    p.u32TypeId = M_SP_NA_1;
    PointValue v{};
    for (u16 i = 0; i < data.u16Capacity; ++i)
        ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_POINT, 0, SERVER_RING_DATA, COT_SPONTANEOUS, &p, &v, nullptr, 0,
                                    0, 1, &value),
                  0);
    EXPECT_EQ(data.psEvent[0].psAsdu, nullptr);
    EXPECT_EQ(data.psEvent[0].u32Kind, static_cast<u32>(SERVER_EVENT_POINT));
}

// Ring 0 holds answers only: full, it refuses what would overwrite one not
// sent yet (a batch whole or not at all), and the answers go out intact.
TEST(ServerEventRing, RingZeroNeverOverwritesAnUnsentAnswer) {
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    const ServerEventRing &ring = b->ppsEventBuffer[0]->asRing[SERVER_RING_RESPONSES];
    PointAddress a{};
    a.u32TypeId = C_SE_NC_1;
    ServerDecodedAsdu request{};
    request.u32TypeId = C_SE_NC_1;
    request.f32R32 = 2.5f;
    ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_RESPONSES, COT_ACTIVATION_CON, &a, nullptr,
                                &request, 7, 0, 1, &value),
              0);
    std::vector<ServerEvent> replies(ring.u16Capacity);
    for (ServerEvent &e : replies) e.u32TypeId = M_SP_NA_1;
    // One more than the room left: nothing of the batch is queued.
    value = 0;
    EXPECT_EQ(eServerQueuePointBatch(b, 0, SERVER_RING_RESPONSES, replies.data(), ring.u16Capacity, &request, &value),
              APP_ERROR_INITIALIZE);
    EXPECT_EQ(value, EV_MAX_LIMIT);
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_RESPONSES), 1);
    ASSERT_EQ(
        eServerQueuePointBatch(b, 0, SERVER_RING_RESPONSES, replies.data(), ring.u16Capacity - 1, &request, &value), 0);
    EXPECT_FALSE(ServerResponseRoom(b, 0));
    value = 0;
    EXPECT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_RESPONSES, COT_ACTIVATION_TERM, &a, nullptr,
                                &request, 7, 0, 1, &value),
              APP_ERROR_INITIALIZE);
    EXPECT_EQ(value, EV_MAX_LIMIT);
    ServerEventGroup group;
    ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_RESPONSES, 0, &group, &value), 0);
    ASSERT_EQ(group.u16Count, 1);
    EXPECT_EQ(group.u32Kind, static_cast<u32>(SERVER_EVENT_ASDU));
    EXPECT_EQ(group.sAsdu.f32R32, 2.5f);
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_RESPONSES), ring.u16Capacity - 1);
}

// An answer is made in a spare copy, ready before its request was taken:
// with no memory at all the answers of a request still queue. A request is
// taken only with the spares for one request's answers and every pulse's
// termination there; without memory for them it finds no room until the
// answers queued leave and give their copies back.
TEST(ServerEventRing, AnswersNeedNoMemoryOnceTheirRequestIsTaken) {
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    PointAddress a{};
    a.u32TypeId = C_SC_NA_1;
    ServerDecodedAsdu request{};
    request.u32TypeId = C_SC_NA_1;
    tgt::ScopedAllocFailureHook noMemory([](std::size_t) { return true; });
    ASSERT_TRUE(ServerResponseRoom(b, 0)) << "the spares are made with the rings";
    // A request's answers and every pulse's termination, all without memory.
    for (u16 i = 0; i < kServerResponseReserve; ++i) {
        request.u32IOA = i;
        ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_RESPONSES, COT_ACTIVATION_CON, &a, nullptr,
                                    &request, 0, 0, 1, &value),
                  0)
            << "answer " << i;
    }
    EXPECT_FALSE(ServerResponseRoom(b, 0)) << "no spares left and none can be made";
    // The answers leave one by one and give their copies back; the room
    // comes back with the last one needed.
    for (u16 i = 0; i < kServerResponseReserve; ++i) {
        EXPECT_FALSE(ServerResponseRoom(b, 0)) << i << " answers gone";
        ServerEventGroup group;
        ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_RESPONSES, i, &group, &value), 0);
        ASSERT_EQ(group.u16Count, 1);
        EXPECT_EQ(group.sAsdu.u32IOA, i);
    }
    EXPECT_TRUE(ServerResponseRoom(b, 0));
}

// The first spare copies are made in the buffer's own block: whichever way
// they come back, none is ever released apart from it, and the spares keep
// every one of them (the copies made later are the ones let go).
TEST(ServerEventRing, TheCopiesOfTheBufferStayWithIt) {
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    config.connections[0].u16EventBufferSize = 400;
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    const ServerEventBuffer &buffer = *b->ppsEventBuffer[0];
    auto own = [&] {
        int n = 0;
        for (u16 i = 0; i < buffer.u16SpareCount; ++i) {
            const ServerDecodedAsdu *copy = buffer.apsSpare[i];
            n += copy >= buffer.psOwnCopies && copy < buffer.psOwnCopies + kServerResponseReserve;
        }
        return n;
    };
    ASSERT_EQ(own(), kServerResponseReserve);
    PointAddress a{};
    a.u32TypeId = C_SC_NA_1;
    ServerDecodedAsdu request{};
    request.u32TypeId = C_SC_NA_1;
    auto queue = [&](u8 ring, u16 n) {
        for (u16 i = 0; i < n; ++i)
            ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, ring, COT_ACTIVATION_CON, &a, nullptr, &request, 0, 0,
                                        1, &value),
                      0);
    };
    // The block's copies go to answers of ring 1, then copies made for ring
    // 0's answers fill the spares as those leave.
    queue(SERVER_RING_DATA, kServerResponseReserve);
    EXPECT_EQ(buffer.u16SpareCount, 0);
    queue(SERVER_RING_RESPONSES, kServerSpareCopies);
    for (u16 i = 0; i < kServerSpareCopies; ++i) {
        ServerEventGroup group;
        ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_RESPONSES, i, &group, &value), 0);
        ASSERT_EQ(group.u16Count, 1);
    }
    EXPECT_EQ(buffer.u16SpareCount, kServerSpareCopies);
    EXPECT_EQ(own(), 0);
    // The block's copies come back to full spares: each takes the place of
    // one made later.
    ASSERT_EQ(eServerEventReset(b, 0, &value), 0);
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0);
    EXPECT_EQ(buffer.u16SpareCount, kServerSpareCopies);
    EXPECT_EQ(own(), kServerResponseReserve);
}

TEST(ServerEventRing, RefusesWhatNamesNoRing) {
    Block block;
    Config config = Config::Default();
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();
    PointAddress a{};
    u8 octets[8] = {};
    PointValue v{};
    struct Row {
        const char *name;
        u16 connection;
        u8 ring;
        u32 size;
        void *data;
        i16 value;
    } rows[] = {
        {"connection 1 of 1", 1, SERVER_RING_DATA, 1, octets, EV_PARAM_NULL},
        {"ring 2", 0, 2, 1, octets, EV_PARAM_NULL},
        {"a value of 5 octets", 0, SERVER_RING_DATA, 5, octets, APP_ERRORVALUE_INVALID_DATASIZE},
        {"a value without octets", 0, SERVER_RING_DATA, 2, nullptr, APP_ERRORVALUE_INVALID_DATASIZE},
    };
    for (const Row &row : rows) {
        v.u32DataSize = row.size;
        v.pvValue = row.data;
        value = 0;
        EXPECT_EQ(eServerQueueEvent(b, SERVER_SOURCE_POINT, row.connection, row.ring, COT_SPONTANEOUS, &a, &v, nullptr,
                                    0, 0, 1, &value),
                  EC_PARAMETER)
            << row.name;
        EXPECT_EQ(value, row.value) << row.name;
    }
    EXPECT_EQ(ServerEventCount(b, 0, SERVER_RING_DATA), 0);
    EXPECT_EQ(eServerEventAcknowledge(b, 5, 0, 0, &value), EC_PARAMETER);
    EXPECT_EQ(eServerEventReset(b, 5, &value), EC_PARAMETER);
}

// Four producers (updates, link tasks, the timer task) and the connection's
// link task as consumer, which also takes the connection down now and then.
// Every event arrives once, each producer's in its order.
TEST(ServerEventRing, FourProducersOneConsumer) {
    constexpr u32 kProducers = 4;
    constexpr u32 kEach = 4000;
    Block block;
    Config config = Config::Default();
    config.objects.clear();
    config.connections[0].u16EventBufferSize = 65535;  // room for every event
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    SCLServerParameters *b = block.get();

    std::atomic<u32> finished{0};
    std::vector<std::thread> producers;
    for (u32 p = 0; p < kProducers; ++p) {
        producers.emplace_back([b, p, &finished] {
            for (u32 i = 0; i < kEach; ++i) {
                PointAddress a{};
                a.u32TypeId = p % 2 ? M_ME_NC_1 : M_SP_NA_1;
                a.u32IOA = p * 1000000 + i;
                const float reading = static_cast<float>(i);
                PointValue v{};
                v.u32DataSize = 4;
                v.pvValue = const_cast<float *>(&reading);
                i16 e = 0;
                ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_POINT, 0, SERVER_RING_DATA, COT_SPONTANEOUS, &a, &v,
                                            nullptr, 0, 0, 1, &e),
                          0);
                // Answers on ring 0 too, which the consumer drops now and then.
                ServerDecodedAsdu request{};
                request.u32IOA = i;
                ASSERT_EQ(eServerQueueEvent(b, SERVER_SOURCE_ASDU, 0, SERVER_RING_RESPONSES, COT_ACTIVATION_CON, &a,
                                            nullptr, &request, 0, 0, 1, &e),
                          0);
            }
            ++finished;
        });
    }

    std::vector<u32> next(kProducers, 0);
    u32 received = 0;
    u16 vs = 0;
    ServerEventGroup group;
    u32 rounds = 0;
    while (received < kProducers * kEach) {
        i16 e = 0;
        ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_RESPONSES, vs, &group, &e), 0);
        ASSERT_EQ(eServerEventTakeGroup(b, 0, SERVER_RING_DATA, vs, &group, &e), 0);
        if (group.u16Count == 0) {
            if (finished.load() == kProducers && ServerEventCount(b, 0, SERVER_RING_DATA) == 0) break;
            std::this_thread::yield();
            continue;
        }
        for (u16 i = 0; i < group.u16Count; ++i) {
            const ServerEvent &ev = group.asEvent[i];
            const u32 producer = ev.u32IOA / 1000000;
            ASSERT_LT(producer, kProducers);
            ASSERT_EQ(ev.u32IOA % 1000000, next[producer]) << "producer " << producer;
            float reading;
            std::memcpy(&reading, ev.au8Value, sizeof reading);
            ASSERT_EQ(reading, static_cast<float>(next[producer]));
            ++next[producer];
            ++received;
        }
        vs = (vs + 1) & 0x7FFF;
        // Every frame acknowledged: a loss now puts nothing back.
        if (++rounds % 64 == 0) {
            ASSERT_EQ(eServerEventAcknowledge(b, 0, vs, vs, &e), 0);
            ASSERT_EQ(eServerEventReset(b, 0, &e), 0);
            vs = 0;
        }
    }
    for (std::thread &t : producers) t.join();
    EXPECT_EQ(received, kProducers * kEach);
    for (u32 p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
}

}  // namespace
