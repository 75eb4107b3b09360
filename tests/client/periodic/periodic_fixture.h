// A client object for the tests of automatic requests and listen mode: its
// status and update callbacks recorded, its connections pointed at scripted
// peers on 127.0.0.1, and a hand-moved tick count so that intervals can be
// tested without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/periodic/database_task.h"
#include "kalvor/kalvor.h"
#include "platform/core/seams.h"
#include "support/iec104_peer.h"

namespace ptest {

using namespace std::chrono_literals;
using ktest::Bytes;

struct StatusEvent {
    u32 status;
    std::string ip;
    u16 port;
};

struct UpdateEvent {
    u32 typeId;
    u32 ioa;
    std::string ip;
    u16 port;
};

// What one client object's callbacks reported, guarded for the test thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> status;
    std::vector<UpdateEvent> updates;
    // Runs in the status callback before the report is recorded (a test's
    // seam to hold the reporting thread there); set before the client runs.
    std::function<void(const StatusEvent &)> onStatus;

    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    std::vector<StatusEvent> Status() {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }
    std::vector<UpdateEvent> Updates() {
        std::lock_guard<std::mutex> lock(mutex);
        return updates;
    }
};

inline Recorder &RecorderFor(u16 id) {
    static Recorder recorders[16];
    return recorders[id % 16];
}

// One dial-out connection to 127.0.0.1:port with timers long enough that a
// hand-moved clock trips none of them in a test.
inline ClientServerSettings Connection(u16 port) {
    ClientServerSettings s{};
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 5;
    s.u8T1 = 60;
    s.u8T2 = 10;
    s.u16T3 = 300;
    s.u32CommandTimeout = 3000;
    s.u32FileTransferTimeout = 60000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", "127.0.0.1");
    return s;
}

// A client object in auto-generate mode (every received object is reported),
// dialling out (direction 0) or listening (direction 1).
class Client {
public:
    explicit Client(std::vector<ClientServerSettings> servers, u8 direction = 0, u16 id = 1)
        : id_(id), servers_(std::move(servers)) {
        Recorder &r = RecorderFor(id);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.status.clear();
            r.updates.clear();
            r.onStatus = nullptr;
        }
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = id;
        create.pfnClientStatusCallback = &Client::OnStatus;
        create.pfnUpdateCallback = &Client::OnUpdate;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        config_.sClientConfig.u8AutoGenerate = 1;
        config_.sClientConfig.u8Direction = direction;
        config_.sClientConfig.u8TimeBase = 1;  // UTC
        config_.sClientConfig.u16NoofServer = static_cast<u16>(servers_.size());
        config_.sClientConfig.psClientServerSettings = servers_.data();
        std::snprintf(config_.sClientConfig.ai8LocalIPAddress, 16, "%s", "127.0.0.1");
        loadCode_ = object_ ? KalvorLoadConfiguration(object_, &config_, &loadValue_) : code;
    }
    ~Client() {
        i16 value = 0;
        if (object_) {
            KalvorStop(object_, &value);
            KalvorFree(object_, &value);
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    i16 LoadCode() const { return loadCode_; }
    i16 Start(i16 *value = nullptr) {
        i16 ignored = 0;
        return KalvorStart(object_, value ? value : &ignored);
    }
    u32 State() {
        u32 state = 0;
        i16 value = 0;
        GetKalvorObjectStatus(object_, &state, &value);
        return state;
    }
    i16 Stop() {
        i16 value = 0;
        return KalvorStop(object_, &value);
    }
    SCLClientParameters *Block() { return object_->psSCLClientParameters; }
    KalvorObject *Object() { return object_; }
    Recorder &Rec() { return RecorderFor(id_); }
    // Makes the database task look at the (moved) clock at once.
    void WakeDataBaseTask() { eClientDataBaseTaskWake(Block()); }

private:
    static i16 OnStatus(u16 id, ConnectionStatus *record, u32 *status, i16 *) {
        Recorder &r = RecorderFor(id);
        const StatusEvent event{*status, record->ai8IPAddress, record->u16PortNumber};
        if (r.onStatus) r.onStatus(event);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.status.push_back(event);
        r.changed.notify_all();
        return 0;
    }
    static i16 OnUpdate(u16 id, PointAddress *address, PointValue *, UpdateInfo *, i16 *) {
        Recorder &r = RecorderFor(id);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.updates.push_back({address->u32TypeId, address->u32IOA, address->ai8IPAddress, address->u16PortNumber});
        r.changed.notify_all();
        return 0;
    }

    u16 id_;
    std::vector<ClientServerSettings> servers_;
    StackConfig config_{};
    KalvorObject *object_ = nullptr;
    i16 loadCode_ = 0, loadValue_ = 0;
};

// The process's tick count, moved by hand for the life of the object: every
// engine timer stands still until the test moves it.
class ManualClock {
public:
    explicit ManualClock(u32 start) {
        Ticks().store(start);
        tgt::SetTickSource([] { return Ticks().load(); });
    }
    ~ManualClock() { tgt::SetTickSource(nullptr); }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    void Advance(u32 ms) { Ticks().fetch_add(ms); }
    u32 Now() const { return Ticks().load(); }

private:
    static std::atomic<u32> &Ticks() {
        static std::atomic<u32> ticks{0};
        return ticks;
    }
};

// A peer that acknowledges the client's I-frames at once.
inline ktest::PeerOptions AckingPeer() {
    ktest::PeerOptions o;
    o.ack_after_ms = 10;
    return o;
}

}  // namespace ptest
