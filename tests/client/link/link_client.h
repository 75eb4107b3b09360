// A client object running against the test server of link_harness.h, with
// its status and debug callbacks recorded.
#pragma once

#include <atomic>
#include <functional>

#include "kalvor/kalvor.h"
#include "link_harness.h"

namespace linktest {

struct Settings {
    u32 mode = DATA_MODE;
    u16 k = 12, w = 8;
    u8 t0 = 2, t1 = 2, t2 = 1;
    u16 t3 = 20;
    u32 debug = DEBUG_OPTION_ERROR | DEBUG_OPTION_RX | DEBUG_OPTION_TX;
    KalvorUpdateCallback update = nullptr;  // the application's update callback, if any
    bool fileTransfer = false;              // file calls on, into the working directory
};

// Everything the client's callbacks reported, guarded for the test thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<u32> status;
    std::vector<DebugRecord> debug;
    // Runs in the status callback before the report is recorded (a test's
    // seam to hold the reporting thread there); set before the client runs.
    std::function<void(u32)> onStatus;
    // What the status callback returns.
    std::atomic<i16> statusResult{0};

    template <typename Pred>
    bool WaitFor(Pred pred, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
    }
    std::vector<u32> Status() {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }
    std::vector<DebugRecord> Debug() {
        std::lock_guard<std::mutex> lock(mutex);
        return debug;
    }
};

Recorder &RecorderFor(u16 id);

// A started client object with one dial-out connection to the server.
class Client {
public:
    Client(u16 port, const Settings &s, u16 id = 1) : id_(id) {
        {
            Recorder &r = RecorderFor(id);
            std::lock_guard<std::mutex> lock(r.mutex);
            r.status.clear();
            r.debug.clear();
            r.onStatus = nullptr;
            r.statusResult = 0;
        }
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = id;
        create.pfnDebugCallback = &Client::OnDebug;
        create.pfnClientStatusCallback = &Client::OnStatus;
        create.pfnUpdateCallback = s.update;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        settings_.u32ConnectionMode = s.mode;
        settings_.u8CommonAddressCount = 1;
        settings_.u16KValue = s.k;
        settings_.u16WValue = s.w;
        settings_.u8T0 = s.t0;
        settings_.u8T1 = s.t1;
        settings_.u8T2 = s.t2;
        settings_.u16T3 = s.t3;
        settings_.u32CommandTimeout = 3000;
        settings_.u16PortNumber = port;
        settings_.u32COTSize = COT_TWO_BYTE;
        settings_.au16CommonAddress[0] = 1;
        std::strcpy(settings_.ai8ServerIPAddress, "127.0.0.1");
        if (s.fileTransfer) {
            settings_.u8FileTransferEnable = 1;
            std::strcpy(settings_.ai8FileDirectory, ".");
        }
        config_.sClientConfig.u8AutoGenerate = 1;
        config_.sClientConfig.u16NoofServer = 1;
        config_.sClientConfig.u32DebugOptions = s.debug;
        config_.sClientConfig.psClientServerSettings = &settings_;
        std::strcpy(config_.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        loadCode_ = KalvorLoadConfiguration(object_, &config_, &value);
        loadValue_ = value;
    }
    ~Client() {
        i16 value = 0;
        if (object_) KalvorFree(object_, &value);
    }
    KalvorObject *Object() { return object_; }
    i16 LoadCode() const { return loadCode_; }
    i16 LoadValue() const { return loadValue_; }
    i16 Start() {
        i16 value = 0;
        return KalvorStart(object_, &value);
    }
    i16 Stop() {
        i16 value = 0;
        return KalvorStop(object_, &value);
    }
    i16 Stop(i16 *value) { return KalvorStop(object_, value); }
    // The same configuration again (a running client is stopped, reloaded
    // and started).
    i16 Reload(i16 *value) { return KalvorLoadConfiguration(object_, &config_, value); }
    // The handle is dead after a free that succeeds.
    i16 Free(i16 *value) {
        const i16 code = KalvorFree(object_, value);
        if (code == 0) object_ = nullptr;
        return code;
    }
    Recorder &Rec() { return RecorderFor(id_); }

private:
    static i16 OnDebug(u16 id, DebugRecord *record, i16 *) {
        Recorder &r = RecorderFor(id);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.debug.push_back(*record);
        r.changed.notify_all();
        return 0;
    }
    static i16 OnStatus(u16 id, ConnectionStatus *, u32 *status, i16 *) {
        Recorder &r = RecorderFor(id);
        if (r.onStatus) r.onStatus(*status);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.status.push_back(*status);
        r.changed.notify_all();
        return r.statusResult.load();
    }

    u16 id_;
    KalvorObject *object_ = nullptr;
    ClientServerSettings settings_{};
    StackConfig config_{};
    i16 loadCode_ = 0, loadValue_ = 0;
};

// The three calls that close a client's connections themselves.
struct OwnClose {
    const char *name;
    i16 (*close)(Client &, i16 *);
};
inline constexpr OwnClose kOwnCloses[] = {
    {"stop", [](Client &c, i16 *v) { return c.Stop(v); }},
    {"free", [](Client &c, i16 *v) { return c.Free(v); }},
    {"reload", [](Client &c, i16 *v) { return c.Reload(v); }},
};

inline Recorder &RecorderFor(u16 id) {
    static Recorder recorders[64];
    return recorders[id % 64];
}

}  // namespace linktest
