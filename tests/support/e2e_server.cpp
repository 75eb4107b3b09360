/*
 * Runs one server object of the library over the exported interface and records what it asks of
 * the test. The constructor fills one connection record and one object entry per point of the
 * EveryServedPoint table, enables the file directory when one is given, then creates and loads the
 * stack; the configuration points at these member records. Each callback finds its Server by
 * object id, turns its arguments into a Request through Make, appends it under mutex_ and wakes
 * waiters on changed_. Command callbacks reply with answer_, which a test may change at any time
 * through Answer; OnActTerm replies 0.
 */
#include "support/e2e_server.h"

#include <cstdio>
#include <cstring>

namespace e2e {

namespace {

// This table sits in this file's own anonymous namespace, apart from the client's, so a client and
// a server may use the same object id.
std::mutex gRegistryMutex;
Server *gRegistry[65536];

}  // namespace

const std::vector<ServerPoint> &EveryServedPoint() {
    // Initialised once on first call, which C++ guarantees even with concurrent callers; each
    // entry reads type, ioa, group, control model, select timeout and kpa.
    static const std::vector<ServerPoint> points = [] {
        std::vector<ServerPoint> p;
        // 37 points in all (15 + 2 + 3 + 4 + 10 + 3); the offsets keep every address distinct,
        // e.g. type 30 at 130, type 45 at 245, type 110 at 410.
        for (u32 t : {1u, 3u, 5u, 7u, 9u, 11u, 13u, 21u, 30u, 31u, 32u, 33u, 34u, 35u, 36u})
            p.push_back({t, 100 + t, INROGEN, 0, 0, 0});
        for (u32 t : {15u, 37u}) p.push_back({t, 100 + t, REQCOGEN, 0, 0, 0});
        for (u32 t : {38u, 39u, 40u}) p.push_back({t, 100 + t, NOTUSED, 0, 0, 0});
        // Only these four entries carry a select timeout, 5000.
        for (u32 t : {45u, 46u, 58u, 59u}) p.push_back({t, 200 + t, NOTUSED, SELECT_BEFORE_OPERATE, 5000, 0});
        for (u32 t : {47u, 48u, 49u, 50u, 51u, 60u, 61u, 62u, 63u, 64u})
            p.push_back({t, 200 + t, NOTUSED, DIRECT_OPERATE, 0, 0});
        for (u32 t : {110u, 111u, 112u}) p.push_back({t, 300 + t, INROGEN, 0, 0, PARAMETER_THRESHOLDVALUE});
        return p;
    }();
    return points;
}

Server::Server(u16 id, const std::string &ip, u16 port, const std::string &files) : id_(id) {
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        gRegistry[id] = this;
    }
    connection_.u16KValue = 12;
    connection_.u16WValue = 8;
    connection_.u8T0 = 30;
    connection_.u8T1 = 15;
    connection_.u8T2 = 10;
    connection_.u16T3 = 20;
    connection_.u16EventBufferSize = 1000;
    connection_.u16PortNumber = port;
    std::snprintf(connection_.ai8ServerIPAddress, sizeof connection_.ai8ServerIPAddress, "%s", ip.c_str());
    std::snprintf(connection_.ai8ClientIPAddress, sizeof connection_.ai8ClientIPAddress, "0.0.0.0");
    // Every point is a single object (range 1) at common address 1.
    for (const ServerPoint &p : EveryServedPoint()) {
        ObjectConfig e{};
        e.u32TypeId = p.type;
        e.u32IOA = p.ioa;
        e.u16Range = 1;
        e.u16CommonAddress = 1;
        e.u32InterrogationGroup = p.group;
        e.u32ControlModel = p.controlModel;
        e.u32SBOTimeout = p.selectTimeout;
        e.u32KPA = p.kpa;
        objects_.push_back(e);
    }
    ServerConfig &s = config_.sServerConfig;
    // With no directory given, config_'s zero initialisation leaves file transfer off.
    if (!files.empty()) {
        s.u8FileTransferEnable = 1;
        s.u16MaxFilesInDirectory = 25;
        std::snprintf(s.ai8FileDirectory, sizeof s.ai8FileDirectory, "%s", files.c_str());
    }
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u8TimeBase = 1;
    s.u8MeasuredValueEvents = 1;
    s.u8MeasuredValueInInterrogation = 1;
    s.u16ShortPulseTime = 100;
    s.u16LongPulseTime = 300;
    s.u16NoofConnection = 1;
    s.psServerConnectionSettings = &connection_;
    s.u32COTSize = COT_TWO_BYTE;
    s.u16NoofObject = static_cast<u16>(objects_.size());
    // psObjectConfig points into objects_, so objects_ must not grow after this, or the pointer
    // would be left dangling.
    s.psObjectConfig = objects_.data();

    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = id;
    create.pfnReadCallback = OnRead;
    create.pfnClockSyncCallback = OnClockSync;
    create.pfnSelectCallback = OnSelect;
    create.pfnOperateCallback = OnOperate;
    create.pfnCancelCallback = OnCancel;
    create.pfnCounterInterrogationCallback = OnCounter;
    create.pfnActTermCallback = OnActTerm;
    create.pfnParameterActCallback = OnParameter;
    create.pfnServerStatusCallback = OnStatus;
    // As in the client, a failed create stores the create codes as the load result and leaves
    // object_ null.
    i16 code = 0, value = 0;
    object_ = KalvorCreate(&create, &code, &value);
    if (!object_) {
        loadCode_ = code;
        loadValue_ = value;
        return;
    }
    loadCode_ = KalvorLoadConfiguration(object_, &config_, &loadValue_);
}

Server::~Server() {
    i16 value = 0;
    // Freed before unregistering so callbacks until then still reach this object.
    if (object_) KalvorFree(object_, &value);
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistry[id_] = nullptr;
}

i16 Server::Start(i16 *value) { return KalvorStart(object_, value); }

// Counts every request since construction or the last ClearRequests, not only new ones: with 2
// recorded, WaitRequests(3) waits for one more.
bool Server::WaitRequests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<Request> Server::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void Server::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool Server::WaitUp(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !statuses_.empty() && statuses_.back() == 1; });
}

Server *Server::Find(u16 id) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gRegistry[id];
}

void Server::Record(Request r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(r));
    changed_.notify_all();
}

// A null address or value leaves the matching fields at their defaults; value bytes are copied
// only when both pointer and size are set.
Request Server::Make(const char *callback, const PointAddress *a, const PointValue *v) {
    Request r;
    r.callback = callback;
    if (a) {
        r.type = a->u32TypeId;
        r.ioa = a->u32IOA;
        r.ca = a->u16CommonAddress;
    }
    if (v) {
        if (v->pvValue && v->u32DataSize)
            r.value.assign(static_cast<const u8 *>(v->pvValue), static_cast<const u8 *>(v->pvValue) + v->u32DataSize);
        r.time = v->sTime;
    }
    return r;
}

i16 Server::OnRead(u16 id, PointAddress *a, PointValue *v, u8 *, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    s->Record(Make("read", a, v));
    // answer_ is read at the moment of the callback, so Answer takes effect from the next request
    // on without locking.
    return s->answer_.load();
}

i16 Server::OnClockSync(u16 id, PointAddress *a, PointValue *v, WriteParams *w, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("clock", a, v);
    r.qualifier = w ? w->u32Qualifier : 0;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnSelect(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("select", a, v);
    r.qualifier = p ? p->u32Qualifier : 0;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnOperate(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("operate", a, v);
    r.qualifier = p ? p->u32Qualifier : 0;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnCancel(u16 id, u32 operation, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("cancel", a, v);
    r.qualifier = p ? p->u32Qualifier : 0;
    // The cancelled operation goes into extra, as the freeze does for counter requests.
    r.extra = operation;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnCounter(u16 id, u32 freeze, PointAddress *a, PointValue *v, WriteParams *w, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("counter", a, v);
    r.qualifier = w ? w->u32Qualifier : 0;
    r.extra = freeze;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnActTerm(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("actterm", a, v);
    r.qualifier = p ? p->u32Qualifier : 0;
    s->Record(r);
    // Termination is recorded but answered 0 whatever Answer set.
    return 0;
}

i16 Server::OnParameter(u16 id, PointAddress *a, PointValue *v, ParameterActParams *p, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    Request r = Make("parameter", a, v);
    // Parameter requests carry an 8-bit qualifier, widened into the same field as the others.
    r.qualifier = p ? p->u8Qualifier : 0;
    s->Record(r);
    return s->answer_.load();
}

i16 Server::OnStatus(u16 id, ServerConnectionStatus *, u32 *status, i16 *) {
    Server *s = Find(id);
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(s->mutex_);
    // The status list feeds WaitUp, which looks only at the latest value.
    s->statuses_.push_back(*status);
    s->changed_.notify_all();
    return 0;
}

}  // namespace e2e
