// Server objects for the link tests: a started server whose callbacks are
// recorded, listening on free ports of 127.0.0.1 (or dialling out from a
// loopback address of its own), and a driver that stands in for the layers
// above the link: it sends the ASDUs a test queues, one per transmit cycle,
// and records what the link hands up.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor.h"
#include "server/data/event_ring.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/transport.h"
#include "server/server_config_fixture.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace srvlink {

using namespace std::chrono_literals;
using ktest::Bytes;

// A port of 127.0.0.1 that nobody listens on right now (the system's pick).
inline u16 FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A loopback address of this test process's own, so that servers of test
// programs running at the same time never bind the same address and port.
inline std::string OwnLoopback(u8 last) {
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250) + "." +
           std::to_string(last);
}

// The address the test servers listen on: one of this process's own, so
// that a port in use elsewhere never clashes with it.
inline std::string ServerAddress() { return OwnLoopback(1); }

struct StatusEvent {
    u32 status;
    ServerConnectionStatus record;
    std::thread::id thread;
};

// What one server object's callbacks reported, and what they answer.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> status;
    std::vector<DebugRecord> debug;
    i16 debugResult = 0;   // what the debug callback returns
    i16 statusResult = 0;  // what the status callback returns
    // Set: the status callback stops this object on "up", from the link task.
    KalvorObject *stopOnUp = nullptr;
    // Runs in the status callback first, without the lock (a test's seam to
    // hold the reporting thread there); set before the server runs.
    std::function<void(u32)> onStatus;
    i16 stopCode = 0, stopValue = 0;

    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    std::vector<u32> Statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<u32> out;
        for (const StatusEvent &e : status) out.push_back(e.status);
        return out;
    }
    std::vector<StatusEvent> StatusEvents() {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }
    std::vector<DebugRecord> Debug() {
        std::lock_guard<std::mutex> lock(mutex);
        return debug;
    }
    bool WaitStatusCount(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        return WaitFor([n](Recorder &r) { return r.status.size() >= n; }, timeout);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        status.clear();
        debug.clear();
        debugResult = 0;
        statusResult = 0;
        stopOnUp = nullptr;
        onStatus = nullptr;
        stopCode = stopValue = 0;
    }
};

inline Recorder &RecorderFor(u16 id) {
    static Recorder recorders[8];
    return recorders[id % 8];
}

// Listening connections on free ports of ServerAddress() with short timers: t1 2 s, t2 1 s,
// t3 20 s, k 12, w 8, cause size 2.
inline srvcfg::Config LinkConfig(std::size_t connections = 1) {
    srvcfg::Config c = srvcfg::Config::Default();
    c.connections.clear();
    for (std::size_t i = 0; i < connections; ++i) {
        ServerConnectionSettings s = srvcfg::Connection(FreePort());
        std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", ServerAddress().c_str());
        s.u8T1 = 2;
        s.u8T2 = 1;
        s.u16T3 = 20;
        c.connections.push_back(s);
    }
    c.server.u32DebugOptions = DEBUG_OPTION_ERROR;
    return c;
}

// A server object with recorded callbacks; freed (stopped first) at the end.
class Server {
public:
    // options: the create record's option bits (bit 0: sequences of objects).
    explicit Server(srvcfg::Config config, u16 id = 1, u32 options = 0) : id_(id), config_(std::move(config)) {
        Rec().Clear();
        StackCreateParams create{};
        create.u32AppFlag = APP_SERVER;
        create.u32Options = options;
        create.u16ObjectId = id;
        create.pfnDebugCallback = &Server::OnDebug;
        create.pfnServerStatusCallback = &Server::OnStatus;
        i16 code = 0;
        object_ = KalvorCreate(&create, &code, &loadValue_);
        loadCode_ = object_ ? KalvorLoadConfiguration(object_, config_.Build(), &loadValue_) : code;
    }
    ~Server() {
        i16 value = 0;
        if (object_) {
            EXPECT_EQ(KalvorFree(object_, &value), 0) << value;
        }
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    i16 LoadCode() const { return loadCode_; }
    i16 LoadValue() const { return loadValue_; }
    i16 Start(i16 *value = nullptr) {
        i16 ignored = 0;
        return KalvorStart(object_, value ? value : &ignored);
    }
    i16 Stop(i16 *value = nullptr) {
        i16 ignored = 0;
        return KalvorStop(object_, value ? value : &ignored);
    }
    KalvorObject *Object() { return object_; }
    SCLServerParameters *Block() { return object_->psSCLServerParameters; }
    Recorder &Rec() { return RecorderFor(id_); }
    u16 Port(std::size_t connection = 0) const { return config_.connections[connection].u16PortNumber; }
    ServerKalvorDataLink &Link(u16 connection = 0) { return slink::Link(Block(), connection); }

private:
    static i16 OnDebug(u16 id, DebugRecord *record, i16 *) {
        Recorder &r = RecorderFor(id);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.debug.push_back(*record);
        r.changed.notify_all();
        return r.debugResult;
    }
    static i16 OnStatus(u16 id, ServerConnectionStatus *record, u32 *status, i16 *) {
        Recorder &r = RecorderFor(id);
        if (r.onStatus) r.onStatus(*status);
        KalvorObject *stop = nullptr;
        i16 result;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.status.push_back({*status, *record, std::this_thread::get_id()});
            if (*status == 1) stop = r.stopOnUp;
            result = r.statusResult;
        }
        if (stop) {
            i16 value = 0;
            const i16 code = KalvorStop(stop, &value);
            std::lock_guard<std::mutex> lock(r.mutex);
            r.stopCode = code;
            r.stopValue = value;
        }
        r.changed.notify_all();
        return result;
    }

    u16 id_;
    srvcfg::Config config_;
    KalvorObject *object_ = nullptr;
    i16 loadCode_ = 0, loadValue_ = 0;
};

// Stands in for the transmit scheduler, the end of initialisation, the room
// check and the decoder while it lives: per connection it sends the ASDUs
// queued with Send() one per transmit cycle (I frames, sequence numbers
// from the link), it gives every request room for its answers unless told
// otherwise, and it counts the ASDUs handed up (with the N(S) of their
// frames) and the end-of-initialisation calls.
class LinkDriver {
public:
    LinkDriver() {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.outgoing.clear();
        s.received.clear();
        s.endOfInit.clear();
        s.decodeResult = 0;
        s.fromRing = false;
        s.holdDecode = s.decodeHeld = false;
        s.taken.clear();
        Room().store(true);
        ServerSetLinkHooksForTest(&kHooks);
        ServerSetRoomHookForTest(&RoomStep);
    }
    ~LinkDriver() {
        ReleaseDecode();
        ServerSetRoomHookForTest(nullptr);
        ServerSetLinkHooksForTest(nullptr);
    }
    LinkDriver(const LinkDriver &) = delete;
    LinkDriver &operator=(const LinkDriver &) = delete;

    // Queues ASDUs to go out on the connection and wakes its link task.
    void Send(SCLServerParameters *b, u16 connection, const std::vector<Bytes> &asdus) {
        {
            State &s = Shared();
            std::lock_guard<std::mutex> lock(s.mutex);
            for (const Bytes &a : asdus) s.outgoing[connection].push_back(a);
        }
        eServerLinkWake(b, connection);
    }
    std::size_t Unsent(u16 connection) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.outgoing[connection].size();
    }
    std::size_t Received(u16 connection) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.received[connection];
    }
    bool WaitReceived(u16 connection, std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        State &s = Shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, timeout, [&] { return s.received[connection] >= n; });
    }
    // The N(S) of the I frames handed up, in the order they were taken.
    std::vector<u16> Taken(u16 connection) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.taken[connection];
    }
    // From now on every request finds room for its answers, or none does
    // (the link keeps it waiting, unacknowledged). Room given wakes the
    // connection's link task, which takes what waits.
    void SetRoom(SCLServerParameters *b, u16 connection, bool on) {
        Room().store(on);
        if (on) eServerLinkWake(b, connection);
    }
    std::vector<u16> EndOfInit() {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.endOfInit;
    }
    // From now on the transmit step sends what ring 1 of the connection
    // holds (single points, one group per I frame) instead of Send()'s.
    void SendFromRing(bool on) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fromRing = on;
    }
    // What the decoder step answers from now on (not 0: the link closes).
    void SetDecodeResult(i16 code) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.decodeResult = code;
    }
    // The next ASDU handed up holds its link task in the decoder step until
    // ReleaseDecode(); true once it is held there.
    void HoldNextDecode() {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.holdDecode = true;
        s.decodeHeld = false;
    }
    bool WaitDecodeHeld(std::chrono::milliseconds timeout = 5000ms) {
        State &s = Shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, timeout, [&] { return s.decodeHeld; });
    }
    void ReleaseDecode() {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.holdDecode = false;
        s.decodeHeld = false;
        s.changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<u16, std::deque<Bytes>> outgoing;
        std::map<u16, std::size_t> received;
        std::map<u16, std::vector<u16>> taken;
        std::vector<u16> endOfInit;
        i16 decodeResult = 0;
        bool fromRing = false;
        bool holdDecode = false;
        bool decodeHeld = false;
    };
    static State &Shared() {
        static State state;
        return state;
    }
    static std::atomic<bool> &Room() {
        static std::atomic<bool> room{true};
        return room;
    }
    static bool RoomStep(SCLServerParameters *, u16, const u8 *, u16) { return Room().load(); }

    // The next group of single points in ring 1 as one ASDU; empty when none.
    static Bytes FromRing(SCLServerParameters *b, u16 c) {
        auto group = std::make_unique<ServerEventGroup>();
        i16 value = 0;
        eServerEventTakeGroup(b, c, SERVER_RING_DATA, slink::Link(b, c).u16SendSequenceNo, group.get(), &value);
        if (group->u16Count == 0) return {};
        ktest::AsduBuilder a(static_cast<u8>(group->u32Type), static_cast<u8>(group->u32Cause),
                             group->u16CommonAddress);
        for (u16 i = 0; i < group->u16Count; ++i) {
            const ServerEvent &e = group->asEvent[i];
            a.Ioa(e.u32IOA).Siq(e.au8Value[0] != 0, static_cast<u8>(e.u16Quality));
        }
        return a.Build();
    }

    // The send refuses an I frame beyond the k window; the ASDU then waits
    // for the next cycle.
    static i16 Transmit(SCLServerParameters *b, u16 c, i16 *value) {
        Bytes asdu;
        {
            State &s = Shared();
            std::unique_lock<std::mutex> lock(s.mutex);
            if (s.fromRing) {
                lock.unlock();
                if (slink::Link(b, c).i16SendCredit < 1) return 0;
                asdu = FromRing(b, c);
                if (asdu.empty()) return 0;
                return SendAsdu(b, c, asdu, value);
            }
            std::deque<Bytes> &q = s.outgoing[c];
            if (q.empty()) return 0;
            asdu = q.front();
        }
        // Taken off the queue only once it went, so that Unsent() never
        // counts a frame the window holds back as sent. Only this link task
        // takes from its connection's queue.
        const i16 code = SendAsdu(b, c, asdu, value);
        if (code == EC_SOCKET_SEND && *value == EV_SOCKET_NOT_READY) return 0;
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.outgoing[c].empty()) s.outgoing[c].pop_front();
        return code;
    }
    static i16 SendAsdu(SCLServerParameters *b, u16 c, const Bytes &asdu, i16 *value) {
        FrameArea &f = slink::Frames(b, c);
        std::memcpy(f.au8TransmitFrame + 6, asdu.data(), asdu.size());
        const u16 length = apci::FrameI(f.au8TransmitFrame, asdu.size());
        return eServerSendApdu(b, c, length, f.au8TransmitFrame, value);
    }
    static i16 EndOfInitStep(SCLServerParameters *, u16, u16 ca, i16 *) {
        State &s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.endOfInit.push_back(ca);
        return 0;
    }
    static i16 Decode(SCLServerParameters *b, u16 c, ServerDecodedAsdu *, i16 *value) {
        State &s = Shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        ++s.received[c];
        s.taken[c].push_back(apci::ReadSequence(slink::Frames(b, c).au8ReceiveFrame + 2));
        if (s.holdDecode && !s.decodeHeld) {
            s.decodeHeld = true;
            s.changed.notify_all();
            // Bounded, so a test that fails before its release never hangs.
            s.changed.wait_for(lock, 20s, [&] { return !s.holdDecode; });
        }
        s.changed.notify_all();
        if (s.decodeResult) *value = EV_INVALID_VALUE;
        return s.decodeResult;
    }
    static constexpr ServerLinkHooks kHooks{Transmit, EndOfInitStep, Decode};
};

// A spontaneous single point, the frames the driver sends in tests.
inline Bytes SinglePoint(u32 ioa, bool on = true) {
    return ktest::AsduBuilder(ktest::tid::M_SP_NA_1, ktest::cot::SPONT, 1).Ioa(ioa).Siq(on).Build();
}

// An interrogation command, the I frames the peer sends in tests.
inline Bytes Interrogation() {
    return ktest::AsduBuilder(ktest::tid::C_IC_NA_1, ktest::cot::ACT, 1).Ioa(0).U8(20).Build();
}

// Frames as one write (one TCP segment on loopback), in order.
inline Bytes Segment(std::initializer_list<Bytes> frames) {
    Bytes out;
    for (const Bytes &f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Options of a scripted client that answers nothing by itself but TESTFR act
// and acknowledges the server's I frames after w of them.
inline ktest::PeerOptions ClientPeer() {
    ktest::PeerOptions o;
    o.auto_startdt = false;
    o.auto_stopdt = false;
    return o;
}

// Dials the server's connection and starts data transfer.
inline bool DialAndStart(ktest::Iec104Peer &peer, u16 port) {
    return peer.Dial(port, 5s, ServerAddress()) && peer.SendU(ktest::STARTDT_ACT) && peer.ExpectU(ktest::STARTDT_CON, 5s);
}

}  // namespace srvlink
