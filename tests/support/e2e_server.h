// A server object of this library driven only through the exported
// interface: one listening connection, common address 1, a point of every
// served type (one table), a file directory, and every callback recorded
// with the answer the test chose.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kalvor/kalvor.h"

namespace e2e {

using namespace std::chrono_literals;

// One callback the server made.
struct Request {
    std::string callback;  // "read", "clock", "select", "operate", "cancel", "counter", "actterm", "parameter"
    u32 type = 0;
    u32 ioa = 0;
    u16 ca = 0;
    std::vector<u8> value;
    u32 qualifier = 0;    // command qualifier, station qualifier or parameter qualifier
    u32 extra = 0;        // cancel: the operation; counter: the freeze
    SETTime time{};
};

// A point of the server's list.
struct ServerPoint {
    u32 type;
    u32 ioa;
    u32 group;
    u32 controlModel;
    u32 selectTimeout;
    u32 kpa;
};

// One of each served type: monitored types at 100 + type, commands at
// 200 + type (select before operate for single and double commands,
// direct for the rest), parameters at 300 + type.
const std::vector<ServerPoint> &EveryServedPoint();

class Server {
public:
    // files: the directory served ("" for no file transfer).
    Server(u16 id, const std::string &ip, u16 port, const std::string &files = "");
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    KalvorObject *Object() const { return object_; }
    i16 LoadCode() const { return loadCode_; }
    i16 LoadValue() const { return loadValue_; }
    i16 Start(i16 *value);

    // What the command callbacks answer: 0 accepts.
    void Answer(i16 result) { answer_.store(result); }

    bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout = 30s);
    std::vector<Request> Requests();
    void ClearRequests();
    bool WaitUp(std::chrono::milliseconds timeout = 30s);

private:
    static Server *Find(u16 id);
    void Record(Request r);
    static Request Make(const char *callback, const PointAddress *a, const PointValue *v);
    static i16 OnRead(u16, PointAddress *, PointValue *, u8 *, i16 *);
    static i16 OnClockSync(u16, PointAddress *, PointValue *, WriteParams *, i16 *);
    static i16 OnSelect(u16, PointAddress *, PointValue *, CommandParams *, i16 *);
    static i16 OnOperate(u16, PointAddress *, PointValue *, CommandParams *, i16 *);
    static i16 OnCancel(u16, u32, PointAddress *, PointValue *, CommandParams *, i16 *);
    static i16 OnCounter(u16, u32, PointAddress *, PointValue *, WriteParams *, i16 *);
    static i16 OnActTerm(u16, PointAddress *, PointValue *, CommandParams *, i16 *);
    static i16 OnParameter(u16, PointAddress *, PointValue *, ParameterActParams *, i16 *);
    static i16 OnStatus(u16, ServerConnectionStatus *, u32 *, i16 *);

    u16 id_;
    ServerConnectionSettings connection_{};
    std::vector<ObjectConfig> objects_;
    StackConfig config_{};
    KalvorObject *object_ = nullptr;
    i16 loadCode_ = 0;
    i16 loadValue_ = 0;
    std::atomic<i16> answer_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::vector<u32> statuses_;
};

}  // namespace e2e
