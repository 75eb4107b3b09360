// Helpers of the client database tests: a configuration builder, a client
// engine block loaded from it, and a thread-safe log of update callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/config/engine_block.h"
#include "kalvor/kalvor_api.h"
#include "kalvor/kalvor_records.h"

namespace dbtest {

// One update callback, copied out during the call.
struct Update {
    u16 u16ObjectId = 0;
    PointAddress sAddress{};
    PointValue sValue{};  // pvValue cleared; the octets are in au8Value
    UpdateInfo sInfo{};
    // Holds at most four value octets: OnUpdate copies them only when the reported data size fits,
    // so a wider value leaves all four zero.
    u8 au8Value[4]{};

    // Reads the first sizeof(T) octets as a T by memcpy; T must be at most four octets wide.
    template <typename T>
    T As() const {
        T v{};
        std::memcpy(&v, au8Value, sizeof v);
        return v;
    }
};

// Collects the update callbacks of every client object whose create record
// names OnUpdate; tests wait for counts with a time-out.
class UpdateLog {
public:
    // One log built on first use and shared by every client whose callback is OnUpdate.
    static UpdateLog &Instance();
    static i16 OnUpdate(u16 id, PointAddress *address, PointValue *value, UpdateInfo *info, i16 *errorValue);

    void Clear();
    std::vector<Update> Take();  // everything logged so far, then cleared
    std::size_t Count() const;
    // Waits until at least n updates are logged.
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout);
    // Waits until no update arrived for `quiet`.
    void Settle(std::chrono::milliseconds quiet);
    // Makes every callback take this long, like a slow application.
    void SetDelay(std::chrono::microseconds delay) { delayUs_.store(delay.count()); }
    // Holds the callback with this number (1: the first since the last
    // Clear) until `release` returns true, like an application that blocks.
    void HoldAt(std::size_t call, std::function<bool()> release);
    // Set when the held call starts waiting; only HoldAt and Clear set it back to false.
    bool Held() const { return held_.load(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Update> updates_;
    std::atomic<long long> delayUs_{0};
    std::size_t calls_ = 0;   // guarded by mutex_
    std::size_t holdAt_ = 0;  // guarded by mutex_
    std::function<bool()> release_;
    std::atomic<bool> held_{false};
};

// Builds a client configuration: servers, each with its point list.
class ConfigBuilder {
public:
    explicit ConfigBuilder(bool autoGenerate = false);
    ConfigBuilder &Server(const char *address, u16 port, u32 cotSize = COT_TWO_BYTE, u8 timeOnlyChange = 0,
                          u16 commonAddress = 1);
    ConfigBuilder &Points(u32 type, u32 firstAddress, u16 range, u16 commonAddress = 1, u32 kpa = 0);
    // Periodic requests, command time-out and such can be set here.
    ClientServerSettings &LastServer() { return servers_.back(); }
    StackConfig *Build();

private:
    bool autoGenerate_;
    StackConfig config_{};
    std::vector<ClientServerSettings> servers_;
    std::vector<std::vector<ObjectConfig>> objects_;
};

// A client engine block with a loaded configuration, not started.
class LoadedClient {
public:
    explicit LoadedClient(StackConfig *config, u16 objectId = 0);
    ~LoadedClient();
    LoadedClient(const LoadedClient &) = delete;
    LoadedClient &operator=(const LoadedClient &) = delete;

    bool Ok() const { return code_ == 0; }
    i16 Code() const { return code_; }
    SCLClientParameters *Block() { return object_.psSCLClientParameters; }

private:
    KalvorObject object_{};
    i16 code_ = 0;
};

// A station interrogation (KalvorWrite) of common address 1 at the server
// 127.0.0.1:port.
i16 Interrogate(KalvorObject *client, u16 port, i16 *value);

// ---------------------------------------------------------------------
// Definitions (each test file is its own program).

inline UpdateLog &UpdateLog::Instance() {
    static UpdateLog log;
    return log;
}

// Copies address, value and info before any delay or hold, while the client's pointers are fresh;
// the entry is appended only after the hold, so Count, WaitFor and Take do not see a held call
// yet.
inline i16 UpdateLog::OnUpdate(u16 id, PointAddress *address, PointValue *value, UpdateInfo *info, i16 *) {
    Update u;
    u.u16ObjectId = id;
    u.sAddress = *address;
    u.sValue = *value;
    // The value pointer belongs to the client and is not kept; its octets go to au8Value instead.
    u.sValue.pvValue = nullptr;
    u.sInfo = *info;
    if (value->pvValue && value->u32DataSize <= sizeof u.au8Value)
        std::memcpy(u.au8Value, value->pvValue, value->u32DataSize);
    UpdateLog &log = Instance();
    // An atomic read without the mutex, so SetDelay can change the delay while callbacks run.
    if (const long long us = log.delayUs_.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
    std::function<bool()> release;
    {
        std::lock_guard<std::mutex> lock(log.mutex_);
        // The count rises before the compare, so a holdAt_ of 0 matches no call and hold numbers
        // count from 1; release_ is copied so it runs with the lock released.
        if (++log.calls_ == log.holdAt_) release = log.release_;
    }
    if (release) {
        log.held_ = true;
        // The hold ends when release returns true or after about thirty seconds, so a test that
        // never releases still lets the client continue.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(log.mutex_);
        log.updates_.push_back(u);
    }
    // Notified after unlocking; WaitFor and Settle recheck the size under the lock, so a
    // notification between their checks is not missed.
    log.changed_.notify_all();
    return 0;
}

inline void UpdateLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_.clear();
    calls_ = 0;
    holdAt_ = 0;
    release_ = nullptr;
    held_ = false;
}

// Does not reset calls_: a number already passed since the last Clear is not reached again, so
// HoldAt must come before the updates it targets.
inline void UpdateLog::HoldAt(std::size_t call, std::function<bool()> release) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = call;
    release_ = std::move(release);
    held_ = false;
}

inline std::vector<Update> UpdateLog::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Update> out;
    // Swapping leaves an empty log in place, so each update comes out of exactly one Take.
    out.swap(updates_);
    return out;
}

inline std::size_t UpdateLog::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_.size();
}

inline bool UpdateLog::WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return updates_.size() >= n; });
}

// Returns once a whole quiet interval passes with no new entry; each arrival starts the interval
// again, so a steady stream keeps it waiting.
inline void UpdateLog::Settle(std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const std::size_t before = updates_.size();
        changed_.wait_for(lock, quiet, [&] { return updates_.size() != before; });
        if (updates_.size() == before) return;
    }
}

inline ConfigBuilder::ConfigBuilder(bool autoGenerate) : autoGenerate_(autoGenerate) {}

inline ConfigBuilder &ConfigBuilder::Server(const char *address, u16 port, u32 cotSize, u8 timeOnlyChange,
                                            u16 commonAddress) {
    ClientServerSettings s{};
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = commonAddress;
    // With w 8 the client acknowledges after eight received I-frames, the count SendAcknowledged
    // in the callback tests sends.
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 10;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 3000;
    s.u32FileTransferTimeout = 10000;
    s.u16PortNumber = port;
    s.u8TimeOnlyChange = timeOnlyChange;
    s.u32COTSize = cotSize;
    // Copies at most one less than the buffer, and the zeroed struct keeps the last byte as
    // terminator, so a long address is cut short.
    std::strncpy(s.ai8ServerIPAddress, address, sizeof s.ai8ServerIPAddress - 1);
    servers_.push_back(s);
    objects_.emplace_back();
    return *this;
}

inline ConfigBuilder &ConfigBuilder::Points(u32 type, u32 firstAddress, u16 range, u16 commonAddress, u32 kpa) {
    ObjectConfig o{};
    o.u32TypeId = type;
    o.u32IOA = firstAddress;
    o.u16Range = range;
    o.u16CommonAddress = commonAddress;
    o.u32KPA = kpa;
    // Type identifiers 45 to 64 are set up as direct-operate commands, every other type as status
    // only.
    const bool command = (type >= 45 && type <= 64);
    o.u32ControlModel = command ? DIRECT_OPERATE : STATUS_ONLY;
    // Types 15 and 37 get REQCOGEN, the rest INROGEN, and commands and types 38 to 40 are then
    // moved to NOTUSED.
    o.u32InterrogationGroup = (type == 15 || type == 37) ? REQCOGEN : INROGEN;
    if (command || (type >= 38 && type <= 40)) o.u32InterrogationGroup = NOTUSED;
    objects_.back().push_back(o);
    return *this;
}

// Pointers are set on every call because the vectors may have moved since the last Build; with
// autoGenerate, or for a server without points, no point list is passed.
inline StackConfig *ConfigBuilder::Build() {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        if (autoGenerate_ || objects_[i].empty()) {
            servers_[i].u16NoofObject = 0;
            servers_[i].psObjectConfig = nullptr;
        } else {
            servers_[i].u16NoofObject = static_cast<u16>(objects_[i].size());
            servers_[i].psObjectConfig = objects_[i].data();
        }
    }
    // Reset each time so an earlier Build leaves nothing behind; the returned pointer is this
    // member, valid while the builder lives and changed by the next Build.
    config_ = StackConfig{};
    ClientConfig &c = config_.sClientConfig;
    c.u8AutoGenerate = autoGenerate_ ? 1 : 0;
    c.u8Direction = 0;
    c.u16NoofServer = static_cast<u16>(servers_.size());
    c.psClientServerSettings = servers_.data();
    std::strcpy(c.ai8LocalIPAddress, "127.0.0.1");
    return &config_;
}

// Calls create, check and load of the engine directly, stopping at the first nonzero code that Ok
// and Code report; the state becomes LOADED only when all three pass, and nothing is started.
inline LoadedClient::LoadedClient(StackConfig *config, u16 objectId) {
    object_.u32State = OBJECT_STATE_CREATED;
    object_.sStackCreateParams.u32AppFlag = APP_CLIENT;
    object_.sStackCreateParams.u16ObjectId = objectId;
    object_.sStackCreateParams.pfnUpdateCallback = &UpdateLog::OnUpdate;
    i16 value = 0;
    code_ = eClientCreate(&object_, &value);
    if (code_ != 0) return;
    code_ = eClientCheckConfiguration(config, &value);
    if (code_ != 0) return;
    code_ = eClientLoadConfiguration(object_.psSCLClientParameters, config, &value);
    if (code_ == 0) object_.u32State = OBJECT_STATE_LOADED;
}

inline LoadedClient::~LoadedClient() {
    i16 value = 0;
    // Frees whenever a parameter block exists, so a client whose check or load failed is still
    // released.
    if (object_.psSCLClientParameters) eClientFree(&object_, &value);
}

// Leaves the IOA zero and names only port, common address and type, with the general interrogation
// qualifier; the time fields are given explicit day, month and year.
inline i16 Interrogate(KalvorObject *client, u16 port, i16 *value) {
    PointAddress a{};
    a.u16PortNumber = port;
    a.u16CommonAddress = 1;
    a.u32TypeId = C_IC_NA_1;
    std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "%s", "127.0.0.1");
    PointValue v{};
    v.sTime.u8Day = 1;
    v.sTime.u8Month = 1;
    v.sTime.u16Year = 2024;
    WriteParams wp{};
    wp.u32Qualifier = INROGEN;
    return KalvorWrite(client, 0, &a, &v, &wp, value);
}

}  // namespace dbtest
