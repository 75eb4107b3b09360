// A pulse running when the server stops, is freed or takes a new
// configuration ends as its time would have ended it: the application's
// termination callback is called before the call returns (an application
// that switches its output off there never leaves it on, and records its
// state with KalvorUpdate as at any pulse's end), and once only: a server
// started again runs no old pulse.
#include <gtest/gtest.h>

#include <thread>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;
using codec_test::Hex;

const std::string kPulse = "2D 01 06 00 01 00 DC 00 00 05";  // 220, QU 1, on
const std::string kPulsed = "2D 01 07 00 01 00 DC 00 00 05";

bool WaitClosing(SCLServerParameters *b) {
    for (int n = 0; n < 5000; ++n) {
        if (slink::Closing(b)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class PulseLifecycle : public srvtx::InOwnDirectory {};

TEST_F(PulseLifecycle, APulseRunningAtAStopEndsBeforeTheStopReturns) {
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { Recorded().Release(); }
    } release;
    enum class Call { kStop, kFree, kReload, kStopDuringOperate };
    struct Row {
        const char *name;
        Call call;
    } rows[] = {
        {"stop", Call::kStop},
        {"free", Call::kFree},
        {"new configuration", Call::kReload},
        {"stop while the pulse's operate callback runs", Call::kStopDuringOperate},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(1));
        ktest::Iec104Peer client(Acknowledging(1));
        ASSERT_TRUE(Join(client, server.Port(0), true));
        Recorded().Take();
        {
            std::lock_guard<std::mutex> lock(Recorded().mutex);
            Recorded().updateOnTerm = server.Object();
        }
        i16 code = 0, value = 0;
        switch (row.call) {
        case Call::kStop:
        case Call::kFree:
        case Call::kReload:
            EXPECT_EQ(Ask(client, kPulse, 1), Answers{kPulsed});
            ASSERT_TRUE(Recorded().Wait("operate"));
            if (row.call == Call::kStop) code = KalvorStop(server.Object(), &value);
            if (row.call == Call::kFree) code = KalvorFree(server.Object(), &value);
            if (row.call == Call::kReload)
                code = KalvorLoadConfiguration(server.Object(), server.Config().Build(), &value);
            break;
        case Call::kStopDuringOperate: {
            // The stop begins while the pulse is being taken: it is armed
            // only once its callback returns.
            Recorded().HoldNext("operate");
            ASSERT_TRUE(client.SendI(Hex(kPulse)));
            ASSERT_TRUE(Recorded().Wait("operate"));
            std::thread stopper([&] { code = KalvorStop(server.Object(), &value); });
            EXPECT_TRUE(WaitClosing(server.Object()->psSCLServerParameters));
            Recorded().Release();
            stopper.join();
            break;
        }
        }
        ASSERT_EQ(code, 0) << value;
        {
            std::lock_guard<std::mutex> lock(Recorded().mutex);
            Recorded().updateOnTerm = nullptr;
        }
        const std::vector<Seen> seen = Recorded().Take();
        EXPECT_EQ(seen.size(), 1u);
        for (const Seen &s : seen) {
            EXPECT_EQ(s.kind, "term");
            EXPECT_EQ(s.address.u32IOA, kPulsePoints);
            EXPECT_EQ(s.qualifier, u32{SHORTPULSE});
            EXPECT_EQ(s.updateCode, 0) << s.updateValue;
        }
        if (row.call == Call::kFree) {
            server.Forget();
            continue;
        }
        // Running again: a pulse of its own ends after its time, and the old
        // one does not end a second time.
        if (row.call != Call::kReload) {
            ASSERT_EQ(KalvorStart(server.Object(), &value), 0) << value;
        }
        ktest::Iec104Peer next(Acknowledging(1));
        ASSERT_TRUE(Join(next, server.Port(0), true));
        // The update the termination made during the stop reaches the next
        // client (a new configuration starts afresh).
        if (row.call != Call::kReload) {
            EXPECT_EQ(Read(next, 1), Answers{"01 01 03 00 01 00 64 00 00 01"});
        }
        EXPECT_EQ(Ask(next, "2D 01 06 00 01 00 DD 00 00 05", 1), Answers{"2D 01 07 00 01 00 DD 00 00 05"});
        AdvanceTicks(server.Object(), next, kPulseMs);
        EXPECT_EQ(Read(next, 1), Answers{"2D 01 0A 00 01 00 DD 00 00 05"});
        ASSERT_TRUE(WaitNoPulseRunning(server.Object()));
        std::vector<u32> ended;
        for (const Seen &s : Recorded().Take())
            if (s.kind == "term") ended.push_back(s.address.u32IOA);
        EXPECT_EQ(ended, std::vector<u32>{kPulsePoints + 1});
    }
}

}  // namespace
