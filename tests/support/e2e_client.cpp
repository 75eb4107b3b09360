/*
 * Wraps one client object of the library for end-to-end tests. The constructor enters this object
 * in a global table indexed by its u16 object id, creates the stack with the static callbacks, and
 * loads a configuration that points at the object's own connection_ record. The library calls back
 * with the object id only; each callback finds its Client through the table and appends to the
 * recorded vectors under mutex_, notifying changed_ so the Wait methods recheck their conditions.
 * Accessors hand out copies taken under the same lock.
 */
#include "support/e2e_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace e2e {

namespace {

// Live clients by object id, for the callbacks.
std::mutex gRegistryMutex;
// One slot per possible u16 id, zero-initialised as a static, so a callback for an id with no live
// Client finds null and is ignored. A second Client with the same id replaces the entry, and
// either destructor clears it.
Client *gRegistry[65536];

}  // namespace

// The second octet runs 1..250 and the third 0..249: pid 1234 gives 1 + 234 = 235 and 4 % 250 = 4,
// so "127.235.4.last".
std::string OwnLoopback(u8 last) {
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250) + "." +
           std::to_string(last);
}

// The zeroed sin_port asks the system for any free port and getsockname reads back the one chosen;
// the socket is closed again, so the port is free only as of this call.
u16 FreePort(const std::string &ip) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

ClientServerSettings Connection(const std::string &ip, u16 port) {
    ClientServerSettings s{};
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 10;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 5000;
    s.u32FileTransferTimeout = 20000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    // snprintf cuts ip to the field size and keeps it terminated.
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", ip.c_str());
    return s;
}

// Registered before KalvorCreate so callbacks made while creating or loading already find this
// object.
Client::Client(u16 id, ClientServerSettings connection, u32 debugOptions) : id_(id), connection_(connection) {
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        gRegistry[id] = this;
    }
    StackCreateParams create{};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = id;
    create.pfnUpdateCallback = &Client::OnUpdate;
    create.pfnClientStatusCallback = &Client::OnStatus;
    create.pfnDirectoryCallback = &Client::OnDirectory;
    create.pfnDebugCallback = &Client::OnDebug;
    i16 code = 0, value = 0;
    object_ = KalvorCreate(&create, &code, &value);
    config_.sClientConfig.u8AutoGenerate = 1;
    config_.sClientConfig.u8TimeBase = 1;  // UTC
    config_.sClientConfig.u16NoofServer = 1;
    config_.sClientConfig.u32DebugOptions = debugOptions;
    // The configuration points at connection_, a member, so the record it names lives exactly as
    // long as this Client.
    config_.sClientConfig.psClientServerSettings = &connection_;
    std::snprintf(config_.sClientConfig.ai8LocalIPAddress, 16, "%s", "0.0.0.0");
    // On a failed create the create codes are reported as the load result and object_ stays null,
    // which Start and Stop then hand to the library as is.
    if (!object_) {
        loadCode_ = code;
        loadValue_ = value;
        return;
    }
    loadCode_ = KalvorLoadConfiguration(object_, &config_, &loadValue_);
}

Client::~Client() {
    i16 value = 0;
    // The stack is freed before the registry entry is cleared, so callbacks up to that point still
    // reach this object.
    if (object_) KalvorFree(object_, &value);
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gRegistry[id_] = nullptr;
}

i16 Client::Start(i16 *value) { return KalvorStart(object_, value); }
i16 Client::Stop(i16 *value) { return KalvorStop(object_, value); }

PointAddress Client::Address(u32 type, u32 ioa, u16 ca) const {
    PointAddress a{};
    a.u16PortNumber = connection_.u16PortNumber;
    a.u16CommonAddress = ca;
    a.u32IOA = ioa;
    a.u32TypeId = type;
    std::memcpy(a.ai8IPAddress, connection_.ai8ServerIPAddress, sizeof a.ai8IPAddress);
    return a;
}

bool Client::WaitUp(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only the latest status counts: a sequence 1, 0 reads as down even though the link was up
    // once.
    return changed_.wait_for(lock, timeout, [&] { return !statuses_.empty() && statuses_.back() == 1; });
}

bool Client::WaitDown(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !statuses_.empty() && statuses_.back() == 0; });
}

// Copies under the lock, so the caller reads a snapshot while callbacks keep appending.
std::vector<Update> Client::Updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
}
std::vector<std::vector<DirectoryEntry>> Client::Directories() {
    std::lock_guard<std::mutex> lock(mutex_);
    return directories_;
}
std::vector<Frame> Client::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}
std::vector<u32> Client::Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}
void Client::ClearUpdates() {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_.clear();
}

Client *Client::Find(u16 id) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gRegistry[id];
}

// info may be null, and then cause and kpa read 0; a null value pointer or zero size leaves value
// empty, otherwise the bytes are copied out.
i16 Client::OnUpdate(u16 id, PointAddress *a, PointValue *v, UpdateInfo *info, i16 *) {
    Client *c = Find(id);
    if (!c) return 0;
    Update u;
    u.type = a->u32TypeId;
    u.ioa = a->u32IOA;
    u.ca = a->u16CommonAddress;
    u.cause = info ? info->u32COT : 0;
    u.kpa = info ? info->u32KPA : 0;
    u.quality = v->u16Quality;
    u.dataType = v->u32DataType;
    if (v->pvValue && v->u32DataSize)
        u.value.assign(static_cast<const u8 *>(v->pvValue), static_cast<const u8 *>(v->pvValue) + v->u32DataSize);
    u.time = v->sTime;
    u.timePresent = v->u32TimeTagPresent;
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->updates_.push_back(std::move(u));
    c->changed_.notify_all();
    return 0;
}

i16 Client::OnStatus(u16 id, ConnectionStatus *, u32 *status, i16 *) {
    Client *c = Find(id);
    if (!c) return 0;
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->statuses_.push_back(*status);
    c->changed_.notify_all();
    return 0;
}

// A listing with no entries still appends an empty vector, so each callback adds exactly one
// element to directories_.
i16 Client::OnDirectory(u16 id, PointAddress *, DirectoryListing *listing, i16 *) {
    Client *c = Find(id);
    if (!c) return 0;
    std::vector<DirectoryEntry> entries;
    if (listing && listing->psDirectoryEntry)
        entries.assign(listing->psDirectoryEntry, listing->psDirectoryEntry + listing->u16NoofEntries);
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->directories_.push_back(std::move(entries));
    c->changed_.notify_all();
    return 0;
}

i16 Client::OnDebug(u16 id, DebugRecord *record, i16 *) {
    Client *c = Find(id);
    if (!c || !record) return 0;
    Frame f;
    // Only transmit or receive records with a non-zero count are kept, each cut to 255 octets: a
    // count of 300 keeps the first 255. No wait method looks at frames_, so changed_ is not
    // notified.
    if (record->u32DebugType == DEBUG_OPTION_TX && record->u16TxCount) {
        f.sent = true;
        f.octets.assign(record->au8TxData, record->au8TxData + std::min<u16>(record->u16TxCount, 255));
    } else if (record->u32DebugType == DEBUG_OPTION_RX && record->u16RxCount) {
        f.sent = false;
        f.octets.assign(record->au8RxData, record->au8RxData + std::min<u16>(record->u16RxCount, 255));
    } else {
        return 0;
    }
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->frames_.push_back(std::move(f));
    return 0;
}

}  // namespace e2e
