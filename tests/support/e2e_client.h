// A client object of this library on one server connection, driven only
// through the exported interface, with every callback recorded: updates,
// link status, directory listings and the frames it sent and received (for
// tshark). Used where the client engine meets a server over loopback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kalvor/kalvor.h"

namespace e2e {

using namespace std::chrono_literals;

struct Update {
    u32 type = 0;
    u32 ioa = 0;
    u16 ca = 0;
    u32 cause = 0;
    u32 kpa = 0;
    u16 quality = 0;
    u32 dataType = 0;
    std::vector<u8> value;
    SETTime time{};
    u32 timePresent = 0;
};

struct Frame {
    bool sent;  // by the client
    std::vector<u8> octets;
};

// A loopback address of this test process's own (127.x.y.last), so that
// test programs running at the same time never bind the same address.
std::string OwnLoopback(u8 last);
// A port free on ip right now (the system's pick).
u16 FreePort(const std::string &ip);

// The connection record a client uses towards ip:port: k 12, w 8, t1 15 s,
// cause size 2, common address 1, commands waiting up to 5 s.
ClientServerSettings Connection(const std::string &ip, u16 port);

class Client {
public:
    // id: the create record's object id, unique among live Client objects.
    Client(u16 id, ClientServerSettings connection, u32 debugOptions = DEBUG_OPTION_RX | DEBUG_OPTION_TX);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    KalvorObject *Object() const { return object_; }
    i16 LoadCode() const { return loadCode_; }
    i16 LoadValue() const { return loadValue_; }
    i16 Start(i16 *value);
    i16 Stop(i16 *value);

    // A point address on this connection.
    PointAddress Address(u32 type, u32 ioa, u16 ca = 1) const;

    bool WaitUp(std::chrono::milliseconds timeout = 30s);
    bool WaitDown(std::chrono::milliseconds timeout = 30s);
    // Waits until pred(updates) holds.
    template <typename Pred>
    bool WaitUpdates(Pred pred, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(updates_); });
    }
    template <typename Pred>
    bool WaitDirectories(Pred pred, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(directories_); });
    }

    std::vector<Update> Updates();
    std::vector<std::vector<DirectoryEntry>> Directories();
    std::vector<Frame> Frames();
    std::vector<u32> Statuses();
    void ClearUpdates();

private:
    static Client *Find(u16 id);
    static i16 OnUpdate(u16 id, PointAddress *a, PointValue *v, UpdateInfo *info, i16 *);
    static i16 OnStatus(u16 id, ConnectionStatus *, u32 *status, i16 *);
    static i16 OnDirectory(u16 id, PointAddress *, DirectoryListing *listing, i16 *);
    static i16 OnDebug(u16 id, DebugRecord *record, i16 *);

    u16 id_;
    ClientServerSettings connection_;
    StackConfig config_{};
    KalvorObject *object_ = nullptr;
    i16 loadCode_ = 0;
    i16 loadValue_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Update> updates_;
    std::vector<std::vector<DirectoryEntry>> directories_;
    std::vector<Frame> frames_;
    std::vector<u32> statuses_;
};

}  // namespace e2e
