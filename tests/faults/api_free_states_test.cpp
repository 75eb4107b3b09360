// A free of any state, a running one included (it stops first), makes no
// allocation on the calling thread: it cannot fail for want of memory. The
// net under the exports is never reached.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/export_net.h"
#include "api/object_registry.h"
#include "client/config/config_fixture.h"
#include "faults/machine_faults.h"
#include "kalvor/kalvor_api.h"
#include "server/server_config_fixture.h"
#include "support/e2e_client.h"
#include "support/iec104_peer.h"

namespace {

KalvorObject *CreateObject(u32 role, i16 *code, i16 *value) {
    StackCreateParams params{};
    params.u32AppFlag = role;
    params.u16ObjectId = 3;
    return KalvorCreate(&params, code, value);
}

class ApiSweep : public ::testing::Test {
protected:
    void SetUp() override {
        liveBefore_ = kalvor::api::LiveObjectCount();
        catchesBefore_ = kalvor::api::ExportNetCatches();
    }
    void TearDown() override {
        EXPECT_EQ(kalvor::api::LiveObjectCount(), liveBefore_) << "objects left alive";
        EXPECT_EQ(kalvor::api::ExportNetCatches(), catchesBefore_) << "the net under the exports was reached";
    }

    // A real object of the role in the state (1..4). Running, with a link: in
    // data transfer with a scripted peer; without: a client dials a port
    // nobody listens on, a server listens on a free one.
    KalvorObject *InState(u32 role, u32 state, bool link = false) {
        i16 code = 0, value = 0;
        KalvorObject *object = CreateObject(role, &code, &value);
        EXPECT_NE(object, nullptr) << code << "/" << value;
        if (!object || state == OBJECT_STATE_CREATED) return object;
        peer_ = std::make_unique<ktest::Iec104Peer>();
        u16 port = e2e::FreePort("127.0.0.1");
        if (link && role == APP_CLIENT) {
            EXPECT_TRUE(peer_->Listen());
            port = peer_->Port();
        }
        StackConfig *config = nullptr;
        if (role == APP_CLIENT) {
            client_ = testcfg::Config::Default();
            client_.servers[0].u16PortNumber = port;
            config = client_.Build();
        } else {
            server_ = srvcfg::Config::Default();
            server_.connections[0].u16PortNumber = port;
            config = server_.Build();
        }
        EXPECT_EQ(KalvorLoadConfiguration(object, config, &value), 0) << value;
        if (state >= OBJECT_STATE_RUNNING) {
            EXPECT_EQ(KalvorStart(object, &value), 0) << value;
        }
        if (link && role == APP_CLIENT) {
            EXPECT_TRUE(peer_->Accept(std::chrono::seconds(10)));
            EXPECT_TRUE(peer_->ExpectU(ktest::STARTDT_ACT, std::chrono::seconds(10)));
            // Its first start-up request: the client took the confirmation.
            EXPECT_TRUE(peer_->ExpectI(std::chrono::seconds(10)));
        } else if (link) {
            EXPECT_TRUE(peer_->Dial(port, std::chrono::seconds(10)));
            EXPECT_TRUE(peer_->Conn().SendU(ktest::STARTDT_ACT));
            EXPECT_TRUE(peer_->ExpectU(ktest::STARTDT_CON, std::chrono::seconds(10)));
        }
        if (state >= OBJECT_STATE_STOPPED) {
            EXPECT_EQ(KalvorStop(object, &value), 0) << value;
        }
        return object;
    }

    testcfg::Config client_;
    srvcfg::Config server_;
    std::unique_ptr<ktest::Iec104Peer> peer_;
    std::size_t liveBefore_ = 0;
    long catchesBefore_ = 0;
};

// A free of any state, a running one included (it stops first), makes no
// allocation on the calling thread: it cannot fail for want of memory.
TEST_F(ApiSweep, FreeOfEachStateNeedsNoMemory) {
    for (const u32 role : {APP_CLIENT, APP_SERVER}) {
        const struct {
            u32 state;
            bool link;
        } states[] = {{OBJECT_STATE_CREATED, false},
                      {OBJECT_STATE_LOADED, false},
                      {OBJECT_STATE_RUNNING, false},
                      {OBJECT_STATE_RUNNING, true},
                      {OBJECT_STATE_STOPPED, false}};
        for (const auto &[state, link] : states) {
            SCOPED_TRACE(testing::Message() << "role " << role << " state " << state << (link ? " with a link" : ""));
            KalvorObject *object = InState(role, state, link);
            ASSERT_NE(object, nullptr);
            i16 value = 0;
            i16 code = 0;
            long seen = 0;
            bool fired = false;
            {
                faults::FailNthAllocation fail(1);
                code = KalvorFree(object, &value);
                fired = fail.Fired();
                seen = fail.Seen();
            }
            EXPECT_FALSE(fired) << seen << " allocations";
            EXPECT_EQ(code, 0) << value;
            if (code != 0) {
                EXPECT_EQ(KalvorFree(object, &value), 0) << value;
            }
        }
    }
}

}  // namespace
