// Update delivery end to end: a running client object dials a scripted
// outstation on 127.0.0.1, which sends interrogation answers and drops the
// connection; the application's update callback sees what the point list
// says it should.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "client/data/database.h"
#include "client/link/link.h"
#include "database_fixture.h"
#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using dbtest::ConfigBuilder;
using dbtest::Update;
using dbtest::UpdateLog;
namespace tid = ktest::tid;
namespace cot = ktest::cot;

namespace {

constexpr u16 kObjectId = 7;

// A client object created, loaded and started through the exported API.
class RunningClient {
public:
    explicit RunningClient(StackConfig *config) {
        StackCreateParams params{};
        params.u32AppFlag = APP_CLIENT;
        params.u16ObjectId = kObjectId;
        params.pfnUpdateCallback = &UpdateLog::OnUpdate;
        i16 code = 0;
        object_ = KalvorCreate(&params, &code, &value_);
        if (!object_) {
            code_ = code;
            return;
        }
        code_ = KalvorLoadConfiguration(object_, config, &value_);
        if (code_ == 0) code_ = KalvorStart(object_, &value_);
    }
    ~RunningClient() {
        if (!object_) return;
        i16 value = 0;
        KalvorStop(object_, &value);
        KalvorFree(object_, &value);
    }
    RunningClient(const RunningClient &) = delete;
    RunningClient &operator=(const RunningClient &) = delete;

    bool Ok() const { return object_ && code_ == 0; }
    SCLClientParameters *Block() { return object_->psSCLClientParameters; }
    KalvorObject *Object() { return object_; }
    i16 Stop() { return KalvorStop(object_, &value_); }
    i16 Start() { return KalvorStart(object_, &value_); }
    i16 Load(StackConfig *config) { return KalvorLoadConfiguration(object_, config, &value_); }
    std::string Failure() const { return "code " + std::to_string(code_) + " value " + std::to_string(value_); }

private:
    KalvorObject *object_ = nullptr;
    i16 code_ = 0;
    i16 value_ = 0;
};

// The answer of a station interrogation: 10 single points as one sequence
// (addresses 100..109, on for even addresses) and 5 floats each with its own
// address (200..204, value 1.5 x address).
std::vector<ktest::Bytes> InterrogationAnswer() {
    ktest::AsduBuilder points(tid::M_SP_NA_1, cot::INROGEN, 1);
    points.Sequence().Ioa(100);
    for (int i = 0; i < 10; ++i) points.Siq(i % 2 == 0);
    ktest::AsduBuilder floats(tid::M_ME_NC_1, cot::INROGEN, 1);
    for (u32 ioa = 200; ioa < 205; ++ioa) floats.Ioa(ioa).R32(1.5f * static_cast<float>(ioa), 0);
    return {points.Build(), floats.Build()};
}

void ExpectInterrogationValues(const std::vector<Update> &got, u16 quality, u32 cause) {
    ASSERT_EQ(got.size(), 15u);
    int singles = 0, floats = 0;
    for (const Update &u : got) {
        SCOPED_TRACE(u.sAddress.u32IOA);
        EXPECT_EQ(u.u16ObjectId, kObjectId);
        EXPECT_EQ(u.sAddress.u16CommonAddress, 1);
        EXPECT_STREQ(u.sAddress.ai8IPAddress, "127.0.0.1");
        EXPECT_EQ(u.sValue.u16Quality, quality);
        EXPECT_EQ(u.sInfo.u32COT, cause);
        EXPECT_EQ(u.sValue.u32TimeTagPresent, 0u);
        if (u.sAddress.u32TypeId == M_SP_NA_1) {
            ++singles;
            ASSERT_GE(u.sAddress.u32IOA, 100u);
            ASSERT_LT(u.sAddress.u32IOA, 110u);
            EXPECT_EQ(u.sValue.u32DataType, static_cast<u32>(SINGLE_POINT_DATA));
            EXPECT_EQ(u.au8Value[0], u.sAddress.u32IOA % 2 == 0 ? 1 : 0);
        } else {
            ++floats;
            EXPECT_EQ(u.sAddress.u32TypeId, static_cast<u32>(M_ME_NC_1));
            ASSERT_GE(u.sAddress.u32IOA, 200u);
            ASSERT_LT(u.sAddress.u32IOA, 205u);
            EXPECT_EQ(u.sValue.u32DataType, static_cast<u32>(FLOAT32_DATA));
            EXPECT_EQ(u.As<float>(), 1.5f * static_cast<float>(u.sAddress.u32IOA));
        }
    }
    EXPECT_EQ(singles, 10);
    EXPECT_EQ(floats, 5);
}

class DatabaseLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateLog::Instance().Clear();
        ASSERT_TRUE(peer_.Listen());
    }
    void TearDown() override { UpdateLog::Instance().Clear(); }

    // Accepts the client's connection and lets data transfer start.
    void Connect() {
        ASSERT_TRUE(peer_.Accept(5s));
        ASSERT_TRUE(peer_.ExpectU(ktest::STARTDT_ACT, 5s));
        // STARTDT con goes back by itself; the client's own requests that
        // follow are not looked at here.
    }

    void LossFoundOffTheLinkTask(void (*find)(KalvorObject *client, u16 port));

    ktest::Iec104Peer peer_;
};

}  // namespace

TEST_F(DatabaseLoopbackTest, PointListReportsChangesAndTheLossOfTheServer) {
    ConfigBuilder builder;
    builder.Server("127.0.0.1", peer_.Port()).Points(M_SP_NA_1, 100, 10).Points(M_ME_NC_1, 200, 5);
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();

    const std::vector<ktest::Bytes> answer = InterrogationAnswer();
    for (const ktest::Bytes &asdu : answer) ASSERT_TRUE(peer_.SendI(asdu));
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(15, 5s));
    UpdateLog::Instance().Settle(300ms);
    ExpectInterrogationValues(UpdateLog::Instance().Take(), 0, cot::INROGEN);

    // The same answer again changes nothing. An object after it shows the
    // repeat has been handled before the check.
    for (const ktest::Bytes &asdu : answer) ASSERT_TRUE(peer_.SendI(asdu));
    ASSERT_TRUE(peer_.SendI(ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(101).Siq(true).Build()));
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(1, 5s));
    UpdateLog::Instance().Settle(300ms);
    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 1u) << "only the spontaneous change is reported";
    EXPECT_EQ(got[0].sAddress.u32IOA, 101u);
    EXPECT_EQ(got[0].au8Value[0], 1);
    EXPECT_EQ(got[0].sInfo.u32COT, cot::SPONT);

    // The outstation goes away: every point of it turns invalid and not
    // topical, with the cause of its last report.
    peer_.StopListening();
    peer_.Reset();
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(15, 5s));
    UpdateLog::Instance().Settle(300ms);
    got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 15u);
    for (const Update &u : got) {
        SCOPED_TRACE(u.sAddress.u32IOA);
        EXPECT_EQ(u.sValue.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG);
        EXPECT_EQ(u.sInfo.u32COT, u.sAddress.u32IOA == 101 ? cot::SPONT : cot::INROGEN);
        if (u.sAddress.u32TypeId == M_ME_NC_1) {
            EXPECT_EQ(u.As<float>(), 1.5f * static_cast<float>(u.sAddress.u32IOA));
        }
    }
}

// An application thread finds the connection lost (`find`, after the
// outstation reset it) while the link task holds the updates of a frame it
// accepted before, not yet queued, and a second frame not yet looked at:
// the loss's invalid marks come after the first frame's updates, so each
// point ends invalid, as its outstation is gone; the second frame came after
// the loss and is not taken.
void DatabaseLoopbackTest::LossFoundOffTheLinkTask(void (*find)(KalvorObject *, u16)) {
    ConfigBuilder builder;
    builder.Server("127.0.0.1", peer_.Port()).Points(M_SP_NA_1, 100, 2);
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();
    ASSERT_TRUE(peer_.ExpectI(5s)) << "the link is in data transfer";

    // The link task is held before its second frame of one read, the first
    // one's update staged.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
        bool holding = false, released = false;
    } hold;
    struct Unhook {
        ~Unhook() { ClientSetLinkStepHookForTest(nullptr); }
    } unhook;
    ClientSetLinkStepHookForTest([&](u16, u32 state) {
        if (state != LINK_READ_APDU) return;
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (++hold.reads != 2) return;
        hold.holding = true;
        hold.changed.notify_all();
        hold.changed.wait_for(lock, 20s, [&] { return hold.released; });
    });
    ASSERT_TRUE(peer_.SendIs({ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(100).Siq(true).Build(),
                              ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(101).Siq(true).Build()}));
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, 5s, [&] { return hold.holding; }));
    }
    peer_.StopListening();
    peer_.Reset();
    find(client.Object(), peer_.Port());
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    }
    // Point 101 is still marked as loaded, and not reported again.
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(2, 5s));
    UpdateLog::Instance().Settle(300ms);
    const std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 2u);
    for (const Update &u : got) {
        EXPECT_EQ(u.sAddress.u32IOA, 100u);
        EXPECT_EQ(u.au8Value[0], 1);
    }
    EXPECT_EQ(got[0].sValue.u16Quality, 0) << "the update accepted before the loss";
    EXPECT_EQ(got[1].sValue.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG) << "then the loss";
}

TEST_F(DatabaseLoopbackTest, ALossFoundByARequestComesAfterWhatTheLinkAcceptedBefore) {
    LossFoundOffTheLinkTask([](KalvorObject *client, u16 port) {
        i16 value = 0;
        EXPECT_NE(dbtest::Interrogate(client, port, &value), 0) << "the connection is gone";
    });
}

// The switch's STOPDT act finds the connection lost: what the outstation
// sends between the act and its con is taken only while the connection
// lasts.
TEST_F(DatabaseLoopbackTest, ALossFoundByASwitchToTestModeComesAfterWhatTheLinkAcceptedBefore) {
    LossFoundOffTheLinkTask([](KalvorObject *client, u16 port) {
        PointAddress a{};
        a.u16PortNumber = port;
        a.u16CommonAddress = 1;
        std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "%s", "127.0.0.1");
        i16 value = 0;
        EXPECT_EQ(KalvorClientChangeState(client, &a, TEST_MODE, &value), 0) << value;
        u32 status = 1;
        EXPECT_NE(KalvorClientStatus(client, &a, &status, &value), 0) << "the connection is gone";
    });
}

TEST_F(DatabaseLoopbackTest, AutoGenerateReportsEveryObjectWithItsReceivedType) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer_.Port());
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();

    ktest::Cp56 tag{};
    tag.milliseconds = 12345;
    tag.minute = 7;
    tag.hour = 8;
    tag.day = 12;
    tag.weekday = 6;
    tag.month = 12;
    tag.year = 26;
    const ktest::Bytes tagged =
        ktest::AsduBuilder(tid::M_SP_TB_1, cot::SPONT, 3).Ioa(42).Siq(true, ktest::q::SB).Time56(tag).Build();
    ASSERT_TRUE(peer_.SendI(tagged));
    ASSERT_TRUE(peer_.SendI(tagged));
    // An interrogation answer of 500 points reaches the application whole.
    for (u32 first = 1000; first < 1500; first += 50) {
        ktest::AsduBuilder burst(tid::M_ME_NB_1, cot::INROGEN, 3);
        burst.Sequence().Ioa(first);
        for (u32 i = 0; i < 50; ++i) burst.Sva(static_cast<int16_t>(first + i), 0);
        ASSERT_TRUE(peer_.SendI(burst.Build()));
    }
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(502, 5s));
    UpdateLog::Instance().Settle(300ms);
    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), 502u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].sAddress.u32TypeId, static_cast<u32>(M_SP_TB_1));
        EXPECT_EQ(got[i].sAddress.u32IOA, 42u);
        EXPECT_EQ(got[i].sAddress.u16CommonAddress, 3);
        EXPECT_EQ(got[i].sValue.u16Quality, IEC_SUBSTITUTED_FLAG);
        EXPECT_EQ(got[i].sValue.u32TimeTagPresent, 1u);
        EXPECT_EQ(got[i].sValue.sTime.u8Hour, 8);
        EXPECT_EQ(got[i].sValue.sTime.u8Minute, 7);
        EXPECT_EQ(got[i].sValue.sTime.u8Seconds, 12);
        EXPECT_EQ(got[i].sValue.sTime.u16MilliSeconds, 345);
        EXPECT_EQ(got[i].sValue.sTime.u16Year, 2026);
        EXPECT_EQ(got[i].sInfo.u32COT, cot::SPONT);
    }
    for (u32 i = 0; i < 500; ++i) {
        const Update &u = got[2 + i];
        ASSERT_EQ(u.sAddress.u32TypeId, static_cast<u32>(M_ME_NB_1));
        ASSERT_EQ(u.sAddress.u32IOA, 1000 + i) << "in the order received";
        ASSERT_EQ(u.As<i16>(), static_cast<i16>(1000 + i));
    }

    // Without a point list a lost connection has nothing to mark.
    peer_.StopListening();
    peer_.Reset();
    UpdateLog::Instance().Settle(300ms);
    EXPECT_EQ(UpdateLog::Instance().Count(), 0u);
}

// A burst larger than the ring reaches a slow application whole: the
// connection's receiving waits for the update task instead of overwriting
// entries it has not delivered.
TEST_F(DatabaseLoopbackTest, BurstLargerThanTheRingIsNotLostWhileTheApplicationKeepsUp) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer_.Port());
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();

    UpdateLog::Instance().SetDelay(20us);
    constexpr u32 kObjects = 9000;  // the ring holds 4000
    for (u32 first = 1; first <= kObjects; first += 60) {
        ktest::AsduBuilder burst(tid::M_SP_NA_1, cot::INROGEN, 1);
        burst.Sequence().Ioa(first);
        for (u32 i = 0; i < 60; ++i) burst.Siq(((first + i) & 1) != 0);
        ASSERT_TRUE(peer_.SendI(burst.Build()));
    }
    const bool all = UpdateLog::Instance().WaitFor(kObjects, 20s);
    UpdateLog::Instance().SetDelay(0us);
    ASSERT_TRUE(all) << UpdateLog::Instance().Count() << " of " << kObjects;
    std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), kObjects);
    for (u32 i = 0; i < kObjects; ++i) ASSERT_EQ(got[i].sAddress.u32IOA, i + 1);
}

// ASDUs whose count and octets disagree, and ASDUs of no objects (as some
// outstations end an interrogation), keep the link: every object that came
// whole is reported, the rest is skipped, and the frames are acknowledged as
// usual (an S-frame after w = 8 of them).
TEST_F(DatabaseLoopbackTest, ShortLongAndEmptyAsdusKeepTheLink) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer_.Port());
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();

    const ktest::Bytes frames[] = {
        // Type 0, no objects, activation termination.
        ktest::Hex("00 00 0A 00 01 00"),
        // Two single points declared, one came.
        ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Count(2).Ioa(5).Siq(true).Build(),
        // No objects declared, octets of one after the identifier.
        ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Count(0).Ioa(99).Siq(true).Build(),
        // One float and two octets after it.
        ktest::AsduBuilder(tid::M_ME_NC_1, cot::SPONT, 1).Ioa(6).R32(2.5f, 0).U16(0xFFFF).Build(),
        // An interrogation termination of no objects.
        ktest::AsduBuilder(tid::C_IC_NA_1, cot::ACTTERM, 1).Count(0).Build(),
        // A sequence of three elements declared, two and a half came.
        ktest::AsduBuilder(tid::M_ME_NB_1, cot::SPONT, 1).Sequence().Count(3).Ioa(7).Sva(70, 0).Sva(80, 0).U8(1).Build(),
        ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(9).Siq(false).Build(),
        ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(10).Siq(true).Build(),
    };
    for (const ktest::Bytes &asdu : frames) ASSERT_TRUE(peer_.SendI(asdu));

    const auto acked = peer_.WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == 8; }, 5s);
    EXPECT_TRUE(acked.has_value()) << "the eight I-frames are acknowledged";
    ASSERT_TRUE(UpdateLog::Instance().WaitFor(6, 5s));
    UpdateLog::Instance().Settle(300ms);
    const std::vector<Update> got = UpdateLog::Instance().Take();
    const u32 ioas[] = {5, 6, 7, 8, 9, 10};
    ASSERT_EQ(got.size(), std::size(ioas));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sAddress.u32IOA, ioas[i]);
    EXPECT_EQ(got[1].As<float>(), 2.5f);
    EXPECT_EQ(got[3].As<i16>(), 80);
    EXPECT_TRUE(peer_.Conn().IsOpen()) << "the link stays";
    EXPECT_EQ(peer_.ConnectionCount(), 1u) << "no reconnection";
}

// While frames stream in, the client's wait gathers several of them before
// it ends; a burst that stops before w frames are unacknowledged still
// reaches the application at once (not at t2, 10 s here), in order, and the
// frames are acknowledged after w of them as usual.
TEST_F(DatabaseLoopbackTest, BurstsThatStopShortOfWAreDeliveredAtOnce) {
    ConfigBuilder builder(/*autoGenerate=*/true);
    builder.Server("127.0.0.1", peer_.Port());
    RunningClient client(builder.Build());
    ASSERT_TRUE(client.Ok()) << client.Failure();
    Connect();

    u32 sent = 0;
    for (const u32 burst : {3u, 5u, 1u, 7u, 12u, 2u, 6u}) {
        for (u32 i = 0; i < burst; ++i) {
            ++sent;
            ASSERT_TRUE(peer_.SendI(ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(sent).Siq(true).Build()));
        }
        ASSERT_TRUE(UpdateLog::Instance().WaitFor(sent, 3s)) << UpdateLog::Instance().Count() << " of " << sent;
    }
    const auto acked = peer_.WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == 32; }, 5s);
    EXPECT_TRUE(acked.has_value()) << "32 of the 36 I-frames are acknowledged by w";
    const std::vector<Update> got = UpdateLog::Instance().Take();
    ASSERT_EQ(got.size(), sent);
    for (u32 i = 0; i < sent; ++i) EXPECT_EQ(got[i].sAddress.u32IOA, i + 1);
}

// A stop while the application's callback blocks (it returns once the stop
// has returned), in the middle of a batch of values or of the marks of a
// lost connection: what the stop interrupted stays queued, whole and in order, and the next start hands it on, also
// after a reload in between (into the new point list). Every value the link
// acknowledged reaches the point database and the callback once, in order,
// and every point of the closed connection ends marked invalid.
TEST_F(DatabaseLoopbackTest, AStopKeepsWhatItInterruptedForTheNextStart) {
    constexpr u32 kPoints = 10;
    constexpr u32 kRounds = 8;  // eight frames: acknowledged at w
    const struct {
        const char *name;
        std::size_t holdAt;  // the callback that blocks until the stop
        bool reload;         // the configuration is loaded again before the start
    } cases[] = {
        {"a value in the middle of a batch", 3 * kPoints + 3, false},
        {"a mark of the lost connection", kRounds * kPoints + 3, false},
        {"a value in the middle of a batch, then a reload", 3 * kPoints + 3, true},
    };
    const auto value = [](u32 round, u32 ioa) { return static_cast<i16>(round * 100 + ioa); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateLog::Instance().Clear();
        ktest::Iec104Peer peer;
        ASSERT_TRUE(peer.Listen());
        ConfigBuilder builder;
        builder.Server("127.0.0.1", peer.Port()).Points(M_ME_NB_1, 1, kPoints);
        RunningClient client(builder.Build());
        ASSERT_TRUE(client.Ok()) << client.Failure();
        SCLClientParameters *b = client.Block();
        // The held callback returns once the stop has returned.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        UpdateLog::Instance().HoldAt(c.holdAt, [stopped] { return stopped->load(); });
        ASSERT_TRUE(peer.Accept(5s));
        ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 5s));
        for (u32 round = 0; round < kRounds; ++round) {
            ktest::AsduBuilder asdu(tid::M_ME_NB_1, cot::SPONT, 1);
            for (u32 ioa = 1; ioa <= kPoints; ++ioa) asdu.Ioa(ioa).Sva(value(round, ioa), 0);
            ASSERT_TRUE(peer.SendI(asdu.Build()));
        }
        ASSERT_TRUE(peer.WaitFor([](const ktest::Apdu &a) { return a.IsS() && a.nr == kRounds; }, 5s).has_value())
            << "every frame is acknowledged";
        peer.StopListening();
        peer.Reset();
        const auto guard = std::chrono::steady_clock::now() + 10s;
        while (!UpdateLog::Instance().Held() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(UpdateLog::Instance().Held());
        ASSERT_EQ(client.Stop(), 0) << client.Failure();
        stopped->store(true);
        if (c.reload) {
            ASSERT_EQ(client.Load(builder.Build()), 0) << client.Failure();
            b = client.Block();
        }

        ASSERT_EQ(client.Start(), 0) << client.Failure();
        const std::size_t total = kRounds * kPoints + kPoints;
        EXPECT_TRUE(UpdateLog::Instance().WaitFor(total, 10s)) << UpdateLog::Instance().Count() << " of " << total;
        UpdateLog::Instance().Settle(300ms);
        const std::vector<Update> got = UpdateLog::Instance().Take();
        ASSERT_EQ(got.size(), total);
        for (u32 i = 0; i < kRounds * kPoints; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].sAddress.u32IOA, i % kPoints + 1);
            EXPECT_EQ(got[i].As<i16>(), value(i / kPoints, i % kPoints + 1));
            EXPECT_EQ(got[i].sValue.u16Quality, 0);
        }
        for (u32 ioa = 1; ioa <= kPoints; ++ioa) {
            SCOPED_TRACE(ioa);
            const Update &u = got[kRounds * kPoints + ioa - 1];
            EXPECT_EQ(u.sAddress.u32IOA, ioa);
            EXPECT_EQ(u.sValue.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG);
            ClientPointSnapshot point{};
            ASSERT_TRUE(ClientDatabaseReadPoint(b, static_cast<long>(ioa - 1), &point));
            EXPECT_EQ(point.u32IOA, ioa);
            i16 stored = 0;
            std::memcpy(&stored, point.au8Value, sizeof stored);
            EXPECT_EQ(stored, value(kRounds - 1, ioa));
            EXPECT_EQ(point.u16Quality, IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG);
        }
    }
}
