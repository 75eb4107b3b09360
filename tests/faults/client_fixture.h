// The client tests of this folder: a client object on the public API whose
// callbacks allocate nothing (they run on the library's tasks, whose
// allocations a plan may fail), and what they saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/data/database_fixture.h"
#include "faults/machine_faults.h"
#include "kalvor/kalvor_api.h"
#include "support/iec104_peer.h"

namespace clientfaults {

using namespace std::chrono_literals;

// What the callbacks of the client under test saw, in fixed arrays: the
// integrated totals its update callback got, in order, and the link
// reports of its status callback. One client at a time.
struct AppLog {
    static constexpr u32 kValues = 1u << 20;
    static constexpr u32 kReports = 256;
    std::atomic<u32> values{0};
    u32 value[kValues];  // written by the update task only, read once it is stopped
    std::atomic<u32> reports{0};
    u32 report[kReports];

    void Clear() {
        values = 0;
        reports = 0;
    }
    // The last link report, or 2 when none came.
    u32 LastReport() const {
        const u32 n = reports.load();
        return n == 0 ? 2u : report[(n - 1) % kReports];
    }
    bool WaitValues(u32 n, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (values.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return values.load() >= n;
    }
    // Waits until no value came for `quiet`.
    void Settle(std::chrono::milliseconds quiet) const {
        for (u32 before = values.load();; before = values.load()) {
            std::this_thread::sleep_for(quiet);
            if (values.load() == before) return;
        }
    }
    // The values delivered, read once the client is stopped, against the
    // counters the outstation saw acknowledged: neighbours repeated or out
    // of order, and acknowledged counters never delivered.
    struct Delivery {
        std::size_t duplicates = 0, backwards = 0, lost = 0;
    };
    Delivery Against(const std::vector<u32> &acknowledged) const {
        Delivery d;
        const u32 delivered = values.load();
        for (u32 i = 1; i < delivered; ++i) {
            d.duplicates += value[i] == value[i - 1];
            d.backwards += value[i] < value[i - 1];
        }
        std::vector<u32> sorted(value, value + delivered);
        std::sort(sorted.begin(), sorted.end());
        for (const u32 counter : acknowledged) d.lost += !std::binary_search(sorted.begin(), sorted.end(), counter);
        return d;
    }
    bool WaitReport(u32 status, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (LastReport() != status && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return LastReport() == status;
    }
};

inline AppLog &Log() {
    static AppLog log;
    return log;
}

inline i16 OnUpdate(u16, PointAddress *address, PointValue *value, UpdateInfo *, i16 *) {
    AppLog &log = Log();
    if (address->u32TypeId != M_IT_NA_1 || !value->pvValue) return 0;
    const u32 n = log.values.load(std::memory_order_relaxed);
    if (n < AppLog::kValues) {
        std::memcpy(&log.value[n], value->pvValue, sizeof(u32));
        log.values.store(n + 1, std::memory_order_release);
    }
    return 0;
}

inline i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
    AppLog &log = Log();
    const u32 n = log.reports.load(std::memory_order_relaxed);
    log.report[n % AppLog::kReports] = *status;
    log.reports.store(n + 1, std::memory_order_release);
    return 0;
}

// A client object with the log's callbacks, created and loaded (not
// started), freed at the end; every call is the caller's to check.
class Client {
public:
    explicit Client(StackConfig *config) : config_(config) {
        Log().Clear();
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = 69;
        create.pfnUpdateCallback = &OnUpdate;
        create.pfnClientStatusCallback = &OnStatus;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        EXPECT_NE(object_, nullptr) << code << "/" << value;
        if (object_) {
            EXPECT_EQ(KalvorLoadConfiguration(object_, config_, &value), 0) << value;
        }
    }
    ~Client() {
        i16 value = 0;
        if (object_) {
            EXPECT_EQ(KalvorFree(object_, &value), 0) << value;
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    KalvorObject *Object() const { return object_; }
    StackConfig *Config() const { return config_; }
    u32 State() const {
        u32 state = 0;
        i16 value = 0;
        GetKalvorObjectStatus(object_, &state, &value);
        return state;
    }

private:
    StackConfig *config_;
    KalvorObject *object_ = nullptr;
};

// A point's address on the one server at 127.0.0.1:port, common address 1.
inline PointAddress At(u16 port, u32 type, u32 ioa = 0) {
    PointAddress a{};
    a.u16PortNumber = port;
    a.u16CommonAddress = 1;
    a.u32TypeId = type;
    a.u32IOA = ioa;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    return a;
}

// The threads of the process before the client makes any: one made and
// joined first, since a sanitizer starts a thread of its own beside the
// first one.
inline int ThreadBaseline() {
    std::thread([] {}).join();
    return faults::ThreadCount();
}

// The threads of the process once they number `expected`, or after 10 s:
// the scripted outstation's reader of a connection the client closed ends
// a moment after the close.
inline int ThreadsSettleAt(int expected) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    int now = faults::ThreadCount();
    while (now != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
        now = faults::ThreadCount();
    }
    return now;
}

// The value a memory failure of a call gives, whatever its step's code.
inline bool MemoryValue(i16 code, i16 value) {
    return value == APP_ERRORVALUE_NO_MEMORY || (code == EC_MEMORY && value == EV_OUT_OF_MEMORY);
}

// Three servers (the first the peer, the others never reached), a point
// list with commands and file transfer on: every table a load makes.
struct ThreeServers {
    dbtest::ConfigBuilder builder{/*autoGenerate=*/false};
    explicit ThreeServers(u16 port) {
        for (u16 i = 0; i < 3; ++i) {
            builder.Server("127.0.0.1", i == 0 ? port : static_cast<u16>(1 + i));
            // 200 direct execute, 201 select before operate.
            builder.Points(M_IT_NA_1, 1, 10).Points(M_SP_NA_1, 100, 5);
            builder.Points(C_SC_NA_1, 200, 1).Points(C_SC_NA_1, 201, 1);
            ClientServerSettings &s = builder.LastServer();
            s.u8T0 = 2;
            s.u8FileTransferEnable = 1;
            std::strcpy(s.ai8FileDirectory, ".");
        }
    }
    StackConfig *Config() {
        StackConfig *config = builder.Build();
        for (u16 i = 0; i < config->sClientConfig.u16NoofServer; ++i) {
            ObjectConfig &sbo = config->sClientConfig.psClientServerSettings[i].psObjectConfig[3];
            sbo.u32ControlModel = SELECT_BEFORE_OPERATE;
            sbo.u32SBOTimeout = 5000;
        }
        return config;
    }
};

// Brings the client's one reachable link up with the peer (a fresh
// connection after each start).
inline bool LinkUp(ktest::Iec104Peer &peer) {
    Log().reports = 0;
    return peer.Accept(10s) && Log().WaitReport(1, 10s);
}

}  // namespace clientfaults
