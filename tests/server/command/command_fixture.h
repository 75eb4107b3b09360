// A started server whose command callbacks are recorded, and a scripted
// client dialled into it: the requests go over loopback, the answers come
// back as the client reads them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/codec_support.h"
#include "server/data/transmit_fixture.h"

namespace srvcmd {

using namespace std::chrono_literals;
using ktest::Bytes;

// One call of a command callback, copied.
struct Call {
    std::string kind;  // "read", "clock", "counter"
    u32 freeze = 0;
    PointAddress address{};
    PointValue value{};
    u32 raw = 0;       // the read's value octets
    u32 qualifier = 0;
    u8 originator = 0;
};

// What the callbacks saw and what they answer.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    i16 result = 0;                 // every callback's answer
    // The read callback's refresh: set, it writes these into its records.
    bool refresh = false;
    u16 refreshQuality = 0;
    u32 refreshRaw = 0;
    u32 refreshType = 0;            // not 0: written into the address's type
    u32 refreshSize = 0;            // not 0: written into the value's size
    // Set: the read callback's refresh edits the value record with it too.
    std::function<void(PointValue &)> refreshWith;
    // The next callback of this kind ("read", "counter") is recorded and
    // then held (the link task waits in it) until Release(); a read's
    // refresh is written once it goes on.
    std::string holdKind;
    bool held = false;

    void HoldNext(const std::string &kind) {
        std::lock_guard<std::mutex> lock(mutex);
        holdKind = kind;
        held = false;
    }
    bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        holdKind.clear();
        changed.notify_all();
    }
    // Under the mutex: holds the callback that calls it when its kind is
    // the one to hold (bounded, so a test that fails before its release
    // never hangs).
    void HoldIf(const std::string &kind, std::unique_lock<std::mutex> &lock) {
        if (holdKind != kind || held) return;
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return holdKind.empty(); });
    }

    std::vector<Call> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }
    void SetResult(i16 r) {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        result = 0;
        refresh = false;
        refreshQuality = 0;
        refreshRaw = refreshType = refreshSize = 0;
        refreshWith = nullptr;
        holdKind.clear();
        held = false;
        changed.notify_all();
    }
};

inline Calls &Recorded() {
    static Calls calls;
    return calls;
}

inline i16 OnRead(u16, PointAddress *a, PointValue *v, u8 *originator, i16 *) {
    Calls &r = Recorded();
    std::unique_lock<std::mutex> lock(r.mutex);
    Call c{"read"};
    c.address = *a;
    c.value = *v;
    std::memcpy(&c.raw, v->pvValue, v->u32DataSize <= 4 ? v->u32DataSize : 4);
    c.originator = *originator;
    r.calls.push_back(c);
    r.HoldIf("read", lock);
    if (r.refresh) {
        v->u16Quality = r.refreshQuality;
        std::memcpy(v->pvValue, &r.refreshRaw, v->u32DataSize <= 4 ? v->u32DataSize : 4);
        if (r.refreshType) a->u32TypeId = r.refreshType;
        if (r.refreshSize) v->u32DataSize = r.refreshSize;
    }
    if (r.refreshWith) r.refreshWith(*v);
    return r.result;
}

inline i16 OnClock(u16, PointAddress *a, PointValue *v, WriteParams *p, i16 *) {
    Calls &r = Recorded();
    std::lock_guard<std::mutex> lock(r.mutex);
    Call c{"clock"};
    c.address = *a;
    c.value = *v;
    c.qualifier = p->u32Qualifier;
    c.originator = p->u8OriginatorAddress;
    r.calls.push_back(c);
    return r.result;
}

inline i16 OnCounter(u16, u32 freeze, PointAddress *a, PointValue *v, WriteParams *p, i16 *) {
    Calls &r = Recorded();
    std::unique_lock<std::mutex> lock(r.mutex);
    Call c{"counter"};
    c.freeze = freeze;
    c.address = *a;
    c.value = *v;
    c.qualifier = p->u32Qualifier;
    c.originator = p->u8OriginatorAddress;
    r.calls.push_back(c);
    r.HoldIf("counter", lock);
    return r.result;
}

// Common addresses 1 and 2; points at both; cause size as given.
inline srvcfg::Config CommandConfig(u32 cotSize = 2) {
    std::vector<ObjectConfig> o = {
        srvcfg::Entry(M_SP_NA_1, 100, 2),  srvcfg::Entry(M_SP_NA_1, 100, 1, 2), srvcfg::Entry(C_SC_NA_1, 200),
        srvcfg::Entry(M_IT_NA_1, 300, 2),  srvcfg::Entry(P_ME_NB_1, 400),       srvcfg::Entry(M_SP_TB_1, 500),
        srvcfg::Entry(M_ME_NB_1, 600),
    };
    srvcfg::Config c = srvtx::Points(o, {1, 2});
    c.server.u32COTSize = cotSize;
    return c;
}

// A server with every station-command callback recorded (each one can be
// left out), started, and a scripted client in data transfer with it.
class CommandServer {
public:
    struct Options {
        bool read = true, clock = true, counter = true;
        u32 cotSize = 2;
        u8 fileTransfer = 0;
        u32 watchdogMs = 0;
    };
    explicit CommandServer(Options o) : CommandServer(CommandConfig(o.cotSize), o) {}
    CommandServer() : CommandServer(Options{}) {}
    CommandServer(srvcfg::Config config, Options o) : config_(std::move(config)), peer_(srvlink::ClientPeer()) {
        Recorded().Reset();
        srvlink::RecorderFor(kId).Clear();
        config_.server.u8FileTransferEnable = o.fileTransfer;
        if (o.fileTransfer) {
            std::snprintf(config_.server.ai8FileDirectory, sizeof config_.server.ai8FileDirectory, "/tmp");
            config_.server.u16MaxFilesInDirectory = 25;
        }
        config_.connections[0].u32ClockSyncWatchdog = o.watchdogMs;
        config_.server.u32DebugOptions = DEBUG_OPTION_ERROR;
        StackCreateParams create{};
        create.u32AppFlag = APP_SERVER;
        create.u16ObjectId = kId;
        if (o.read) create.pfnReadCallback = OnRead;
        if (o.clock) create.pfnClockSyncCallback = OnClock;
        if (o.counter) create.pfnCounterInterrogationCallback = OnCounter;
        create.pfnDebugCallback = OnDebug;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        EXPECT_NE(object_, nullptr);
        EXPECT_EQ(KalvorLoadConfiguration(object_, config_.Build(), &value), 0) << value;
        EXPECT_EQ(KalvorStart(object_, &value), 0) << value;
        EXPECT_TRUE(srvlink::DialAndStart(peer_, Port()));
        // The ends of initialisation come first.
        for (u8 i = 0; i < config_.server.u8CommonAddressCount; ++i) {
            const Bytes eoi = srvtx::NextAsdu(peer_);
            EXPECT_EQ(eoi.empty() ? 0 : eoi[0], 70);
        }
    }
    ~CommandServer() {
        i16 value = 0;
        if (object_) {
            EXPECT_EQ(KalvorFree(object_, &value), 0) << value;
        }
    }
    CommandServer(const CommandServer &) = delete;
    CommandServer &operator=(const CommandServer &) = delete;

    u16 Port() const { return config_.connections[0].u16PortNumber; }
    KalvorObject *Object() { return object_; }
    SCLServerParameters *Block() { return object_->psSCLServerParameters; }
    ktest::Iec104Peer &Peer() { return peer_; }
    u32 CotSize() const { return config_.server.u32COTSize; }

    // Sends a request; the ASDUs of the answers that follow within the
    // time-out (a quiet gap ends the list).
    std::vector<std::string> Ask(const Bytes &request, std::size_t expected, std::chrono::milliseconds quiet = 30ms) {
        EXPECT_TRUE(peer_.SendI(request));
        return Read(expected, quiet);
    }
    std::vector<std::string> Read(std::size_t expected, std::chrono::milliseconds quiet = 30ms) {
        std::vector<std::string> out;
        while (true) {
            const std::optional<ktest::Apdu> a = peer_.ExpectI(out.size() < expected ? 5000ms : quiet);
            if (!a) break;
            out.push_back(codec_test::ToHex(a->asdu));
        }
        return out;
    }
    std::vector<DebugRecord> Debug() { return srvlink::RecorderFor(kId).Debug(); }

    static constexpr u16 kId = 5;

private:
    static i16 OnDebug(u16 id, DebugRecord *record, i16 *) {
        srvlink::Recorder &r = srvlink::RecorderFor(id);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.debug.push_back(*record);
        r.changed.notify_all();
        return 0;
    }

    srvcfg::Config config_;
    ktest::Iec104Peer peer_;
    KalvorObject *object_ = nullptr;
};

}  // namespace srvcmd
