// The client's requests with the nth allocation of the call failing, swept
// over n: each failure gives the call's own code with the memory value, and
// the link stays up; without a failure the request works.
#include <atomic>
#include <functional>
#include <thread>

#include "faults/client_fixture.h"
#include "faults/machine_faults.h"
#include "kalvor/tgt_core.h"
#include "support/iec104_peer.h"

namespace {

using namespace clientfaults;

// The peer answers every single command it gets with a positive
// confirmation, on a thread of its own, while it lives.
class Confirmer {
public:
    explicit Confirmer(ktest::Iec104Peer &peer)
        : thread_([this, &peer] {
              while (!stop_) {
                  const auto command = peer.WaitFor(
                      [](const ktest::Apdu &a) { return a.IsI() && !a.asdu.empty() && a.asdu[0] == C_SC_NA_1; },
                      20ms);
                  if (command) peer.SendI(ktest::ActCon(command->asdu));
              }
          }) {}
    ~Confirmer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Requests of a client whose link is in data transfer: a select (of a point
// selected before it is operated) and an operate (of one executed at once),
// a read of a point whose server is not reached (the stored value, into a
// block the library allocates) and a status.
TEST(ClientUnderFailingMemory, RequestsFailWithTheirCodeOrWorkAndTheLinkStaysUp) {
    ktest::PeerOptions options;
    options.ack_after_ms = 20;
    ktest::Iec104Peer peer(options);
    ASSERT_TRUE(peer.Listen());
    ThreeServers servers(peer.Port());
    Client client(servers.Config());
    ASSERT_NE(client.Object(), nullptr);
    i16 value = 0;
    ASSERT_EQ(KalvorStart(client.Object(), &value), 0) << value;
    ASSERT_TRUE(LinkUp(peer));
    Confirmer confirmer(peer);

    u8 on = 1;
    PointValue command{};
    command.sTime.u8Day = 1;
    command.sTime.u8Month = 1;
    command.sTime.u16Year = 2024;
    command.u32DataType = SINGLE_POINT_DATA;
    command.u32DataSize = 1;
    command.pvValue = &on;
    CommandParams params{};
    const PointAddress direct = At(peer.Port(), C_SC_NA_1, 200);
    const PointAddress selected = At(peer.Port(), C_SC_NA_1, 201);
    const PointAddress counter = At(peer.Port(), M_IT_NA_1, 1);
    const PointAddress unreached = At(2, M_IT_NA_1, 1);
    struct Request {
        const char *name;
        std::function<i16(i16 *)> call;
        i16 code;
    };
    const Request requests[] = {
        {"select", [&](i16 *v) { return KalvorSelect(client.Object(), &selected, &command, &params, v); },
         APP_ERROR_SELECT_FAILED},
        {"operate", [&](i16 *v) { return KalvorOperate(client.Object(), &direct, &command, &params, v); },
         APP_ERROR_OPERATE_FAILED},
        {"read",
         [&](i16 *v) {
             PointValue pv{};
             const i16 code = KalvorRead(client.Object(), &unreached, &pv, v);
             if (pv.pvValue) TgtFreeMem(pv.pvValue, nullptr);
             return code;
         },
         APP_ERROR_READ_FAILED},
        {"status",
         [&](i16 *v) {
             u32 status = 0;
             return KalvorClientStatus(client.Object(), &counter, &status, v);
         },
         APP_ERROR_CLIENTSTATUS_FAILED},
    };
    for (const Request &request : requests) {
        SCOPED_TRACE(request.name);
        faults::SweepAllocations([&](long n) {
            i16 code = 0;
            bool fired = false;
            {
                faults::FailNthAllocation fail(n);
                code = request.call(&value);
                fired = fail.Fired();
            }
            if (fired) {
                EXPECT_EQ(code, request.code) << n;
                EXPECT_TRUE(MemoryValue(code, value)) << n << ": " << value;
            } else {
                EXPECT_EQ(code, 0) << value;
            }
            EXPECT_EQ(Log().LastReport(), 1u) << n << ": the link stays up";
            return fired;
        });
    }
    EXPECT_EQ(KalvorStop(client.Object(), &value), 0) << value;
}

}  // namespace
