// Server objects for the tests of the machine failing under the server
// engine: made through the exported interface, with callbacks that only
// count (none of them allocates, so a plan armed on a thread meets the
// library's allocations alone), listening on ports of this process's own
// loopback address; a scripted client.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/export_net.h"
#include "faults/machine_faults.h"
#include "kalvor/kalvor.h"
#include "platform/core/seams.h"
#include "server/server_config_fixture.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace srvfault {

using namespace std::chrono_literals;

// What one object's callbacks saw. Plain atomics: nothing here allocates.
struct Counters {
    std::atomic<int> up{0}, down{0};
    std::atomic<int> select{0}, operate{0}, cancel{0}, clock{0}, counter{0}, parameter{0}, read{0}, actterm{0};
    void Clear() {
        for (std::atomic<int> *a : {&up, &down, &select, &operate, &cancel, &clock, &counter, &parameter, &read,
                                    &actterm})
            a->store(0);
    }
};

inline Counters &CountersFor(u16 id) {
    static Counters counters[4];
    return counters[id % 4];
}

namespace callbacks {
inline i16 Status(u16 id, ServerConnectionStatus *, u32 *status, i16 *) {
    (*status ? CountersFor(id).up : CountersFor(id).down).fetch_add(1);
    return 0;
}
inline i16 Select(u16 id, PointAddress *, PointValue *, CommandParams *, i16 *) {
    CountersFor(id).select.fetch_add(1);
    return 0;
}
inline i16 Operate(u16 id, PointAddress *, PointValue *, CommandParams *, i16 *) {
    CountersFor(id).operate.fetch_add(1);
    return 0;
}
inline i16 Cancel(u16 id, u32, PointAddress *, PointValue *, CommandParams *, i16 *) {
    CountersFor(id).cancel.fetch_add(1);
    return 0;
}
inline i16 Clock(u16 id, PointAddress *, PointValue *, WriteParams *, i16 *) {
    CountersFor(id).clock.fetch_add(1);
    return 0;
}
inline i16 Counter(u16 id, u32, PointAddress *, PointValue *, WriteParams *, i16 *) {
    CountersFor(id).counter.fetch_add(1);
    return 0;
}
inline i16 Parameter(u16 id, PointAddress *, PointValue *, ParameterActParams *, i16 *) {
    CountersFor(id).parameter.fetch_add(1);
    return 0;
}
inline i16 Read(u16 id, PointAddress *, PointValue *, u8 *, i16 *) {
    CountersFor(id).read.fetch_add(1);
    return 0;
}
inline i16 ActTerm(u16 id, PointAddress *, PointValue *, CommandParams *, i16 *) {
    CountersFor(id).actterm.fetch_add(1);
    return 0;
}
}  // namespace callbacks

// Every server callback set, each only counting.
inline StackCreateParams CreateParams(u16 id) {
    StackCreateParams p{};
    p.u32AppFlag = APP_SERVER;
    p.u16ObjectId = id;
    p.pfnServerStatusCallback = callbacks::Status;
    p.pfnSelectCallback = callbacks::Select;
    p.pfnOperateCallback = callbacks::Operate;
    p.pfnCancelCallback = callbacks::Cancel;
    p.pfnClockSyncCallback = callbacks::Clock;
    p.pfnCounterInterrogationCallback = callbacks::Counter;
    p.pfnParameterActCallback = callbacks::Parameter;
    p.pfnReadCallback = callbacks::Read;
    p.pfnActTermCallback = callbacks::ActTerm;
    return p;
}

// A loopback address of this test process's own, so that servers of test
// programs running at the same time never meet.
inline std::string OwnLoopback() {
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250) + ".9";
}

// A port of that address nobody listens on right now (the system's pick).
// A bind the system refuses for the moment (its ports of the address
// taken by connections still closing, with many tests at once) is tried
// again, rather than handing out port 0.
inline u16 FreePort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, OwnLoopback().c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                           getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
        if (fd >= 0) close(fd);
        if (bound && a.sin_port != 0) return ntohs(a.sin_port);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no free port on " << OwnLoopback();
    return 0;
}

inline constexpr u32 kBitstringIoa = 1000;
inline constexpr u32 kDirectCommandIoa = 200;
inline constexpr u32 kSelectCommandIoa = 201;

// Listening connections on free ports of OwnLoopback(), k 12, w 8, t1 15 s,
// room for 1000 events; a bitstring at 1000, single points at 100..109,
// single commands at 200 (direct execute) and 201 (select before operate).
inline srvcfg::Config ListenConfig(std::size_t connections = 1) {
    srvcfg::Config c = srvcfg::Config::Default();
    c.connections.clear();
    for (std::size_t i = 0; i < connections; ++i) {
        ServerConnectionSettings s = srvcfg::Connection(FreePort());
        std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", OwnLoopback().c_str());
        s.u16EventBufferSize = 1000;
        c.connections.push_back(s);
    }
    ObjectConfig sbo = srvcfg::Entry(C_SC_NA_1, kSelectCommandIoa);
    sbo.u32ControlModel = SELECT_BEFORE_OPERATE;
    sbo.u32SBOTimeout = 10000;
    c.objects = {srvcfg::Entry(M_BO_NA_1, kBitstringIoa), srvcfg::Entry(M_SP_NA_1, 100, 10),
                 srvcfg::Entry(C_SC_NA_1, kDirectCommandIoa), sbo};
    return c;
}

// The same server dialling out to a client at OwnLoopback() and the port.
inline srvcfg::Config DialOutConfig(u16 clientPort) {
    srvcfg::Config c = ListenConfig(1);
    c.server.u8Direction = 1;
    ServerConnectionSettings &s = c.connections[0];
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", OwnLoopback().c_str());
    std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "%s", OwnLoopback().c_str());
    s.u16PortNumber = clientPort;
    return c;
}

// Descriptors and threads of the process now.
inline std::size_t Descriptors() {
    std::size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}
// Counted once a thread has been made: the thread sanitizer starts one of
// its own beside the process's first, so a count taken before it never
// settles again in a process that runs one test.
inline std::size_t Threads() {
    static const bool warm = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warm;
    return static_cast<std::size_t>(faults::ThreadCount());
}

// Waits (bounded) until the count has come down to at most expected: a
// joined thread leaves /proc a moment later.
inline bool SettlesAt(std::size_t (*count)(), std::size_t expected) {
    for (int i = 0; i < 400 && count() > expected; ++i) std::this_thread::sleep_for(5ms);
    return count() <= expected;
}

// Checks, as it goes, that no exception reached the last nets under the
// exports and the library's task entries while it lived: every failure was
// met where it happened.
class NetsUnreached {
public:
    ~NetsUnreached() {
        EXPECT_EQ(kalvor::api::ExportNetCatches(), exports_) << "an exception reached the net under the exports";
        EXPECT_EQ(tgt::TaskEntryExceptions(), tasks_) << "an exception reached the net under the task entries";
    }

private:
    long exports_ = kalvor::api::ExportNetCatches();
    long tasks_ = tgt::TaskEntryExceptions();
};

// An update of the bitstring at 1000 with the value given, events on.
inline i16 UpdateBitstring(KalvorObject *object, u32 bits, i16 *errorValue) {
    PointAddress address{};
    address.u16CommonAddress = 1;
    address.u32IOA = kBitstringIoa;
    address.u32TypeId = M_BO_NA_1;
    PointValue value{};
    value.u32DataType = UNSIGNED_DWORD_DATA;
    value.u32DataSize = 4;
    value.pvValue = &bits;
    value.sTime.u8Day = 1;
    value.sTime.u8Month = 1;
    value.sTime.u16Year = 2024;
    return KalvorUpdate(object, 1, &address, &value, 1, errorValue);
}

// Dials the server's connection (from this process's own address) and
// starts data transfer.
inline bool DialAndStart(ktest::Iec104Peer &peer, u16 port, std::chrono::milliseconds timeout = 5000ms) {
    return peer.Dial(port, timeout, OwnLoopback()) && peer.SendU(ktest::STARTDT_ACT) &&
           peer.ExpectU(ktest::STARTDT_CON, timeout);
}

// A scripted client that answers nothing by itself but TESTFR, and
// acknowledges after w (8) I frames.
inline ktest::PeerOptions ClientPeer() {
    ktest::PeerOptions o;
    o.auto_startdt = false;
    o.auto_stopdt = false;
    return o;
}

// The bitstring values an I frame carries (type 7 objects, any cause;
// objects of 3 address, 4 value and 1 quality octets).
inline std::vector<u32> BitstringsOf(const ktest::Apdu &frame) {
    std::vector<u32> values;
    const auto asdu = ktest::ParseAsdu(frame.asdu);
    if (!asdu || asdu->type != M_BO_NA_1 || asdu->sq) return values;
    const ktest::Bytes &o = asdu->objects;
    for (std::size_t at = 0; at + 8 <= o.size() && values.size() < asdu->count; at += 8)
        values.push_back(u32{o[at + 3]} | u32{o[at + 4]} << 8 | u32{o[at + 5]} << 16 | u32{o[at + 6]} << 24);
    return values;
}

}  // namespace srvfault
