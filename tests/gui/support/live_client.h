// Clients of the program connected to a live outstation on loopback: the
// scripted IEC 104 peer listens on 127.0.0.1, the client's settings name
// it, and the client's library object is loaded and started through the
// library's exports (the way Start Communication will do it) until the link
// is in data transfer.
#ifndef TESSIVAR_TESTS_LIVE_CLIENT_H
#define TESSIVAR_TESTS_LIVE_CLIENT_H

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "shell/client_workers.h"
#include "support/clients_fixture.h"
#include "support/iec104_peer.h"

namespace guitest {

using namespace std::chrono_literals;

class LiveClientsTest : public ClientsTest {
protected:
    void TearDown() override {
        // The library objects go first (their frees end any command wait),
        // then the peers.
        form.reset();
        peers.clear();
        ClientsTest::TearDown();
    }

    // Adds a client with its own peer, in automatic state (every point is
    // accepted) or with the point list given, connected and in data
    // transfer. Returns the slot q.
    int addLiveClient(std::vector<ObjectConfig> points = {}) {
        using namespace tessivar;
        AddClientNode();
        int q = -1;
        for (int s = 0; s < MAX_CLIENTS; ++s)
            if (state().clientSlotUsed[s] && !started[static_cast<size_t>(s)]) q = s;
        EXPECT_GE(q, 0);
        if (q < 0) return -1;
        auto peer = std::make_unique<ktest::Iec104Peer>();
        EXPECT_TRUE(peer->Listen());
        TForm2 *settings = state().clientForm2[q];
        settings->SetValue(kRowServerAddress, QStringLiteral("127.0.0.1"));
        settings->SetValue(kRowPort, QString::number(peer->Port()));
        settings->SetValue(kRowAutoGenerate, points.empty() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));

        objects[static_cast<size_t>(q)] = std::move(points);
        ClientServerSettings &server = servers[static_cast<size_t>(q)];
        server = ClientServerSettings{};
        server.u32ConnectionMode = DATA_MODE;
        server.u8CommonAddressCount = 1;
        server.au16CommonAddress[0] = 1;
        server.u16KValue = 12;
        server.u16WValue = 8;
        server.u8T0 = 5;
        server.u8T1 = 15;
        server.u8T2 = 10;
        server.u16T3 = 20;
        server.u32CommandTimeout = 60000;
        server.u16PortNumber = peer->Port();
        server.u32COTSize = COT_TWO_BYTE;
        server.u16NoofObject = static_cast<u16>(objects[static_cast<size_t>(q)].size());
        server.psObjectConfig = objects[static_cast<size_t>(q)].empty() ? nullptr : objects[static_cast<size_t>(q)].data();
        std::strcpy(server.ai8ServerIPAddress, "127.0.0.1");
        StackConfig &config = state().clients[q].sConfig;
        config.sClientConfig.u8AutoGenerate = server.u16NoofObject == 0 ? 1 : 0;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = &server;
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        KalvorObject *handle = state().clients[q].psHandle;
        i16 value = 0;
        EXPECT_EQ(KalvorLoadConfiguration(handle, &config, &value), 0) << value;
        config.sClientConfig.psClientServerSettings = nullptr;  // the library keeps its own copy
        EXPECT_EQ(KalvorStart(handle, &value), 0) << value;
        EXPECT_TRUE(peer->Accept(5s));
        EXPECT_TRUE(peer->ExpectU(ktest::STARTDT_ACT, 5s));
        // The client has taken the confirmation once it reports data transfer.
        PointAddress target{};
        target.u16PortNumber = peer->Port();
        target.u16CommonAddress = 1;
        std::strcpy(target.ai8IPAddress, "127.0.0.1");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                u32 status = 0;
                i16 v = 0;
                return KalvorClientStatus(handle, &target, &status, &v) == 0 && status == 1;
            },
            5000));
        // The start-up requests the client sends on its own once data
        // transfer runs: clock synchronisation, station interrogation,
        // counter interrogation. They want no answer.
        std::vector<int> startup;
        for (int i = 0; i < 3; ++i)
            if (auto apdu = peer->ExpectI(5s); apdu && !apdu->asdu.empty()) startup.push_back(apdu->asdu[0]);
        EXPECT_EQ(startup, (std::vector<int>{ktest::tid::C_CS_NA_1, ktest::tid::C_IC_NA_1, ktest::tid::C_CI_NA_1}));
        started[static_cast<size_t>(q)] = true;
        peers.push_back(std::move(peer));
        peerOf[static_cast<size_t>(q)] = peers.back().get();
        return q;
    }

    ktest::Iec104Peer &peer(int q) { return *peerOf[static_cast<size_t>(q)]; }

    // Waits until the slot's workers have ended and what they handed over
    // has been applied.
    void waitForWorkers(int q) {
        TRY_EXPECT(tessivar::RunningClientWorkers(q) == 0);
        settle();
    }

    // An I frame's ASDU as the outstation received it.
    static ktest::ParsedAsdu parsed(const std::optional<ktest::Apdu> &apdu) {
        EXPECT_TRUE(apdu.has_value());
        if (!apdu) return {};
        auto p = ktest::ParseAsdu(apdu->asdu, 2);
        EXPECT_TRUE(p.has_value());
        return p ? *p : ktest::ParsedAsdu{};
    }

    std::array<ClientServerSettings, tessivar::MAX_CLIENTS> servers{};
    std::array<std::vector<ObjectConfig>, tessivar::MAX_CLIENTS> objects{};
    std::array<bool, tessivar::MAX_CLIENTS> started{};
    std::array<ktest::Iec104Peer *, tessivar::MAX_CLIENTS> peerOf{};
    std::vector<std::unique_ptr<ktest::Iec104Peer>> peers;
};

// One point-list entry of a single address.
inline ObjectConfig PointEntry(u32 typeId, u32 ioa, u32 controlModel = DIRECT_OPERATE, u32 kpa = 0, u16 ca = 1) {
    ObjectConfig o{};
    o.u32TypeId = typeId;
    o.u32IOA = ioa;
    o.u16Range = 1;
    o.u32ControlModel = controlModel;
    o.u32KPA = kpa;
    o.u32SBOTimeout = controlModel == SELECT_BEFORE_OPERATE ? 5000 : 0;
    o.u16CommonAddress = ca;
    return o;
}

}  // namespace guitest

#endif
