// Helpers of the command tests: a client object configured against scripted
// loopback peers, addresses and values of requests, and a peer-side
// answerer that replies to the commands it receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace cmdtest {

using namespace std::chrono_literals;
using ktest::Bytes;
using ktest::Ms;

constexpr char kLoopback[] = "127.0.0.1";
// Written into an error value before a call whose failure leaves it alone.
constexpr i16 kUntouched = 0x1234;

inline ObjectConfig Point(u32 type, u32 ioa, u16 ca, u32 control = STATUS_ONLY, u32 sbo = 0, u32 kpa = 0) {
    ObjectConfig o{};
    o.u32TypeId = type;
    o.u32IOA = ioa;
    o.u16Range = 1;
    o.u16CommonAddress = ca;
    o.u32ControlModel = control;
    o.u32SBOTimeout = sbo;
    o.u32KPA = kpa;
    const bool command = type >= C_SC_NA_1 && type <= C_BO_TA_1;
    o.u32InterrogationGroup = command ? NOTUSED : (type == M_IT_NA_1 || type == M_IT_TB_1 ? REQCOGEN : INROGEN);
    return o;
}

struct Connection {
    uint16_t port = 0;
    u32 mode = DATA_MODE;
    std::vector<ObjectConfig> objects;  // point-list mode only
};

struct ClientSetup {
    u8 autoGenerate = 1;
    u32 cotSize = COT_TWO_BYTE;
    u8 originator = 3;
    u16 commonAddress = 1;
    u32 commandTimeout = 3000;
    u16 k = 12;
    u16 w = 8;
    std::vector<Connection> connections;
};

// 2024-03-15 10:20:30.456, the time of every request that needs one.
inline SETTime SampleTime() {
    SETTime t{};
    t.u8Day = 15;
    t.u8Month = 3;
    t.u16Year = 2024;
    t.u8Hour = 10;
    t.u8Minute = 20;
    t.u8Seconds = 30;
    t.u16MilliSeconds = 456;
    return t;
}
// The same time as CP56Time2a octets.
inline const char *SampleCp56() { return "F8 76 14 0A 0F 03 18"; }

inline PointAddress Address(uint16_t port, u32 type, u16 ca, u32 ioa) {
    PointAddress a{};
    a.u16PortNumber = port;
    a.u16CommonAddress = ca;
    a.u32IOA = ioa;
    a.u32TypeId = type;
    std::strncpy(a.ai8IPAddress, kLoopback, sizeof a.ai8IPAddress - 1);
    return a;
}

// A value record that points at its own octets.
struct Value {
    PointValue pv{};
    u8 octets[8]{};

    Value(u32 dataType, u32 size, const void *bytes) {
        pv.sTime = SampleTime();
        pv.u32DataType = dataType;
        pv.u32DataSize = size;
        std::memcpy(octets, bytes, size);
        pv.pvValue = octets;
    }
    Value(const Value &other) : pv(other.pv) {
        std::memcpy(octets, other.octets, sizeof octets);
        pv.pvValue = other.pv.pvValue ? octets : nullptr;
    }
    Value &operator=(const Value &other) {
        pv = other.pv;
        std::memcpy(octets, other.octets, sizeof octets);
        pv.pvValue = other.pv.pvValue ? octets : nullptr;
        return *this;
    }
    template <typename T>
    static Value Of(u32 dataType, T v) {
        return Value(dataType, sizeof v, &v);
    }
};

// A client object of the library, freed when it goes.
class Client {
public:
    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client() { Free(); }

    bool Create(u32 role = APP_CLIENT) {
        StackCreateParams p{};
        p.u32AppFlag = role;
        p.u16ObjectId = 1;
        return Create(p);
    }
    bool Create(const StackCreateParams &p) {
        i16 code = 0, value = 0;
        handle_ = KalvorCreate(&p, &code, &value);
        return handle_ != nullptr;
    }

    bool Load(const ClientSetup &setup) {
        settings_.assign(setup.connections.size(), ClientServerSettings{});
        objects_.clear();
        objects_.reserve(setup.connections.size());
        for (std::size_t i = 0; i < setup.connections.size(); ++i) {
            const Connection &c = setup.connections[i];
            ClientServerSettings &s = settings_[i];
            s.u32ConnectionMode = c.mode;
            s.u8CommonAddressCount = 1;
            s.au16CommonAddress[0] = setup.commonAddress;
            s.u8OriginatorAddress = setup.originator;
            s.u16KValue = setup.k;
            s.u16WValue = setup.w;
            s.u8T0 = 10;
            s.u8T1 = 15;
            s.u8T2 = 10;
            s.u16T3 = 20;
            s.u32CommandTimeout = setup.commandTimeout;
            s.u32FileTransferTimeout = 10000;
            s.u16PortNumber = c.port;
            s.u32COTSize = setup.cotSize;
            std::strncpy(s.ai8ServerIPAddress, kLoopback, sizeof s.ai8ServerIPAddress - 1);
            objects_.push_back(c.objects);
            if (!setup.autoGenerate) {
                s.u16NoofObject = static_cast<u16>(objects_.back().size());
                s.psObjectConfig = objects_.back().data();
            }
        }
        StackConfig config{};
        config.sClientConfig.u8AutoGenerate = setup.autoGenerate;
        config.sClientConfig.u16NoofServer = static_cast<u16>(settings_.size());
        config.sClientConfig.psClientServerSettings = settings_.data();
        std::strncpy(config.sClientConfig.ai8LocalIPAddress, kLoopback,
                     sizeof config.sClientConfig.ai8LocalIPAddress - 1);
        i16 value = 0;
        return KalvorLoadConfiguration(handle_, &config, &value) == 0;
    }

    bool Start() {
        i16 value = 0;
        return KalvorStart(handle_, &value) == 0;
    }
    bool Stop() {
        i16 value = 0;
        return KalvorStop(handle_, &value) == 0;
    }
    void Free() {
        if (!handle_) return;
        i16 value = 0;
        KalvorFree(handle_, &value);
        handle_ = nullptr;
    }
    KalvorObject *Handle() const { return handle_; }
    // After a KalvorFree made elsewhere: the handle is dead.
    void Forget() { handle_ = nullptr; }

    // True once the connection is in data transfer.
    bool WaitLinkUp(uint16_t port, u16 ca, Ms timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        PointAddress a = Address(port, C_IC_NA_1, ca, 0);
        do {
            u32 status = 0;
            i16 value = 0;
            if (KalvorClientStatus(handle_, &a, &status, &value) == 0 && status == 1) return true;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

private:
    KalvorObject *handle_ = nullptr;
    std::vector<ClientServerSettings> settings_;
    std::vector<std::vector<ObjectConfig>> objects_;
};

// Peer options of the command tests: every I-frame of the client is
// acknowledged soon, so its window never closes.
inline ktest::PeerOptions PeerAcking() {
    ktest::PeerOptions o;
    o.ack_after_ms = 20;
    return o;
}

// One peer and a started client in data transfer with it.
struct Linked {
    ktest::Iec104Peer peer{PeerAcking()};
    Client client;
    ClientSetup setup;

    uint16_t Port() const { return peer.Port(); }

    // Listens, configures the client (its first connection is the peer),
    // starts it and waits for data transfer.
    bool Bring(ClientSetup s) {
        setup = std::move(s);
        if (!peer.Listen()) return false;
        if (setup.connections.empty()) setup.connections.push_back({});
        setup.connections[0].port = peer.Port();
        if (!client.Create() || !client.Load(setup) || !client.Start()) return false;
        if (!peer.Accept(5s)) return false;
        if (!peer.ExpectU(ktest::STARTDT_ACT, 5s)) return false;
        return client.WaitLinkUp(peer.Port(), setup.commonAddress, 5s);
    }

    // The next I-frame whose ASDU satisfies the test; the client's own
    // automatic requests are passed over.
    std::optional<ktest::Apdu> ExpectAsdu(const std::function<bool(const Bytes &)> &match, Ms timeout = 5s) {
        return peer.WaitFor([&](const ktest::Apdu &a) { return a.IsI() && match(a.asdu); }, timeout);
    }
    std::optional<ktest::Apdu> ExpectType(uint8_t type, Ms timeout = 5s) {
        return ExpectAsdu([type](const Bytes &a) { return !a.empty() && a[0] == type; }, timeout);
    }
};

// Runs a call on its own thread; Join() gives its result.
class Async {
public:
    explicit Async(std::function<i16()> call) : thread_([this, call] { result_ = call(); }) {}
    ~Async() {
        if (thread_.joinable()) thread_.join();
    }
    i16 Join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    std::atomic<i16> result_{0};
    std::thread thread_;
};

// The ASDU with a two-octet cause made from the one with a one-octet cause:
// the originator octet goes in after the cause.
inline Bytes WithOriginator(Bytes asdu, uint8_t originator) {
    asdu.insert(asdu.begin() + 3, originator);
    return asdu;
}

}  // namespace cmdtest
