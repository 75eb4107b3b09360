// A running client object linked to the scripted peer over loopback, with a
// temporary directory for received files, and the outstation side of a file
// transfer (file-transfer ASDUs, the commands the client sends).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace ft_test {

using namespace std::chrono_literals;
using ktest::Bytes;

constexpr u16 kCa = 1;
constexpr u32 kFileIoa = 0x000A0B;

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvor-ft-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &Path() const { return path_; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto &e : std::filesystem::directory_iterator(path_, ignored)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<Bytes> Read(const std::string &name) const {
        std::ifstream in(path_ + "/" + name, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// What the directory callback received, copied out of the library's records.
struct DirectoryCall {
    PointAddress sAddress;
    std::vector<DirectoryEntry> entries;
};

struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DirectoryCall> directories;
    std::function<void()> inDirectoryCallback;  // set under mutex; the callback runs it outside
    std::atomic<int> up{0};
    int ups = 0;    // reports of a connection up, under mutex
    int downs = 0;  // reports of a connection down, under mutex

    // Waits until `ups` connections were reported up and `downs` down.
    bool WaitReports(int wantUps, int wantDowns, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return ups >= wantUps && downs >= wantDowns; });
    }
};

// The Observed of each client object, by the object id its callbacks carry.
inline std::mutex gObservedMutex;
inline std::map<u16, Observed *> gObserved;

inline Observed *ObservedOf(u16 objectId) {
    std::lock_guard<std::mutex> lock(gObservedMutex);
    auto it = gObserved.find(objectId);
    return it == gObserved.end() ? nullptr : it->second;
}

inline i16 OnDirectory(u16 objectId, PointAddress *address, DirectoryListing *listing, i16 *) {
    Observed *seen = ObservedOf(objectId);
    if (!seen) return 0;
    DirectoryCall call{*address, {}};
    for (u16 i = 0; i < listing->u16NoofEntries; ++i) call.entries.push_back(listing->psDirectoryEntry[i]);
    std::function<void()> inside;
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        inside = seen->inDirectoryCallback;
    }
    if (inside) inside();
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->directories.push_back(call);
    return 0;
}

inline i16 OnStatus(u16 objectId, ConnectionStatus *, u32 *status, i16 *) {
    Observed *seen = ObservedOf(objectId);
    if (!seen) return 0;
    seen->up.store(*status == 1 ? 1 : 0);
    std::lock_guard<std::mutex> lock(seen->mutex);
    ++(*status == 1 ? seen->ups : seen->downs);
    seen->changed.notify_all();
    return 0;
}

struct LinkOptions {
    u8 fileTransfer = 1;
    u32 fileTimeoutMs = 5000;
    u32 commandTimeoutMs = 3000;
    bool start = true;   // KalvorStart
    bool accept = true;  // the peer takes the connection and data transfer starts
    const char *subdirectory = nullptr;  // files go to this (absent) directory under the temporary one
    u16 k = 12;          // the client's k
    int peerAckMs = 0;   // the peer also acknowledges frames this old (0: only after 8)
    u16 connections = 1; // server connections, each to a peer of its own
    std::string directory;  // files go here instead of the link's own temporary directory
};

// One client object with server connections to peers of their own.
class ClientLink {
public:
    explicit ClientLink(const LinkOptions &options = {}) : options_(options), objectId_(NextObjectId()) {
        {
            std::lock_guard<std::mutex> lock(gObservedMutex);
            gObserved[objectId_] = &observed_;
        }
        const u16 count = options.connections ? options.connections : 1;
        settings_.resize(count);
        for (u16 i = 0; i < count; ++i) {
            peers_.push_back(std::make_unique<ktest::Iec104Peer>());
            ktest::PeerOptions peerOptions = peers_[i]->Options();
            peerOptions.ack_after_ms = options.peerAckMs;
            peers_[i]->SetOptions(peerOptions);
            if (!peers_[i]->Listen()) return;
        }
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = objectId_;
        create.pfnDirectoryCallback = OnDirectory;
        create.pfnClientStatusCallback = OnStatus;
        i16 code = 0, value = 0;
        object_ = KalvorCreate(&create, &code, &value);
        if (!object_) return;

        const std::string directory = options.directory.empty() ? dir_.Path() : options.directory;
        for (u16 i = 0; i < count; ++i) {
            ClientServerSettings &settings = settings_[i];
            settings.u32ConnectionMode = DATA_MODE;
            settings.u8CommonAddressCount = 1;
            settings.au16CommonAddress[0] = kCa;
            settings.u16KValue = options.k;
            settings.u16WValue = 8;
            settings.u8T0 = 10;
            settings.u8T1 = 15;
            settings.u8T2 = 10;
            settings.u16T3 = 20;
            settings.u32CommandTimeout = options.commandTimeoutMs;
            settings.u32FileTransferTimeout = options.fileTimeoutMs;
            settings.u16PortNumber = peers_[i]->Port();
            settings.u8FileTransferEnable = options.fileTransfer;
            settings.u32COTSize = COT_TWO_BYTE;
            std::strcpy(settings.ai8ServerIPAddress, "127.0.0.1");
            std::snprintf(settings.ai8FileDirectory, sizeof settings.ai8FileDirectory, "%s%s%s", directory.c_str(),
                          options.subdirectory ? "/" : "", options.subdirectory ? options.subdirectory : "");
        }
        StackConfig config{};
        config.sClientConfig.u8AutoGenerate = 1;
        config.sClientConfig.u16NoofServer = count;
        config.sClientConfig.psClientServerSettings = settings_.data();
        std::strcpy(config.sClientConfig.ai8LocalIPAddress, "127.0.0.1");
        if (KalvorLoadConfiguration(object_, &config, &value) != 0) return;
        if (!options.start) {
            ready_ = true;
            return;
        }
        if (KalvorStart(object_, &value) != 0) return;
        if (!options.accept) {
            ready_ = true;
            return;
        }
        for (auto &peer : peers_)
            if (!peer->Accept(3s) || !peer->ExpectU(ktest::STARTDT_ACT, 3s)) return;
        if (!observed_.WaitReports(count, 0)) return;
        // The clock synchronisation, station and counter interrogation that
        // every new link sends first; taken here so the tests count only
        // their own frames.
        for (auto &peer : peers_)
            for (int i = 0; i < 3; ++i)
                if (!peer->ExpectI(3s)) return;
        ready_ = true;
    }
    ~ClientLink() {
        if (object_) {
            i16 value = 0;
            KalvorFree(object_, &value);
        }
        std::lock_guard<std::mutex> lock(gObservedMutex);
        gObserved.erase(objectId_);
    }

    bool Ready() const { return ready_; }
    KalvorObject *Object() const { return object_; }
    ktest::Iec104Peer &Peer(u16 connection = 0) { return *peers_[connection]; }
    const TempDir &Dir() const { return dir_; }
    Observed &Seen() { return observed_; }

    PointAddress Address(u32 ioa = kFileIoa, u16 ca = kCa, u16 connection = 0) const {
        PointAddress a{};
        a.u16PortNumber = settings_[connection].u16PortNumber;
        a.u16CommonAddress = ca;
        a.u32IOA = ioa;
        a.u32TypeId = F_SC_NA_1;
        std::strcpy(a.ai8IPAddress, "127.0.0.1");
        return a;
    }

    struct Outcome {
        i16 code;
        i16 value;
    };
    std::future<Outcome> GetFileAsync(u16 name, u16 connection = 0) {
        const PointAddress a = Address(kFileIoa, kCa, connection);
        return std::async(std::launch::async, [this, a, name] {
            i16 value = 0;
            const i16 code = KalvorGetFile(object_, &a, name, &value);
            return Outcome{code, value};
        });
    }
    std::future<Outcome> ListDirectoryAsync() {
        const PointAddress a = Address();
        return std::async(std::launch::async, [this, a] {
            i16 value = 0;
            const i16 code = KalvorListDirectory(object_, &a, &value);
            return Outcome{code, value};
        });
    }

private:
    static u16 NextObjectId() {
        static std::atomic<u16> next{7};
        return next++;
    }

    LinkOptions options_;
    const u16 objectId_;
    TempDir dir_;
    Observed observed_;
    std::vector<std::unique_ptr<ktest::Iec104Peer>> peers_;
    KalvorObject *object_ = nullptr;
    std::vector<ClientServerSettings> settings_;
    bool ready_ = false;
};

// A command the client sent, as the peer read it.
struct Command {
    u8 type = 0;
    u8 cause = 0;
    u16 ca = 0;
    u32 ioa = 0;
    u16 name = 0;
    u8 section = 0;
    u8 qualifier = 0;
};

// The next file command (122 or 124) the client sends; frames of other
// types (automatic requests) are passed over.
inline std::optional<Command> NextFileCommand(ktest::Iec104Peer &peer, std::chrono::milliseconds timeout = 3s) {
    auto apdu = peer.WaitFor(
        [](const ktest::Apdu &a) {
            return a.IsI() && !a.asdu.empty() && (a.asdu[0] == ktest::tid::F_SC_NA_1 || a.asdu[0] == ktest::tid::F_AF_NA_1);
        },
        timeout);
    if (!apdu) return std::nullopt;
    auto parsed = ktest::ParseAsdu(apdu->asdu);
    if (!parsed || !parsed->ioa || parsed->elements.size() != 4) return std::nullopt;
    Command c;
    c.type = parsed->type;
    c.cause = parsed->cause;
    c.ca = parsed->ca;
    c.ioa = *parsed->ioa;
    c.name = static_cast<u16>(parsed->elements[0] | parsed->elements[1] << 8);
    c.section = parsed->elements[2];
    c.qualifier = parsed->elements[3];
    return c;
}

// The file-transfer ASDUs an outstation sends (cause 13 unless given).
inline Bytes FileReady(u16 name, u32 length, u8 frq = 0, u8 cause = ktest::cot::FILE) {
    return ktest::AsduBuilder(ktest::tid::F_FR_NA_1, cause, kCa).Ioa(kFileIoa).U16(name).U24(length).U8(frq).Build();
}
inline Bytes SectionReady(u16 name, u8 section, u32 length, u8 srq = 0) {
    return ktest::AsduBuilder(ktest::tid::F_SR_NA_1, ktest::cot::FILE, kCa)
        .Ioa(kFileIoa).U16(name).U8(section).U24(length).U8(srq).Build();
}
inline Bytes Segment(u16 name, u8 section, const u8 *data, u8 length) {
    return ktest::AsduBuilder(ktest::tid::F_SG_NA_1, ktest::cot::FILE, kCa)
        .Ioa(kFileIoa).U16(name).U8(section).U8(length).Raw(Bytes(data, data + length)).Build();
}
inline Bytes LastSection(u16 name, u8 section, u8 lsq, u8 checksum) {
    return ktest::AsduBuilder(ktest::tid::F_LS_NA_1, ktest::cot::FILE, kCa)
        .Ioa(kFileIoa).U16(name).U8(section).U8(lsq).U8(checksum).Build();
}

// The client's F_SC_NA_1 as the outstation mirrors it back to refuse it
// (the directory call: name 0, section 0, select, at address 0).
inline Bytes CallMirror(u16 name, u8 section, u8 scq, u8 cause, bool negative, u32 ioa = kFileIoa) {
    return ktest::AsduBuilder(ktest::tid::F_SC_NA_1, cause, kCa)
        .Negative(negative).Ioa(ioa).U16(name).U8(section).U8(scq).Build();
}

// The same ASDU (two-octet cause) from another station or for another object.
inline Bytes Elsewhere(Bytes asdu, u16 ca, u32 ioa) {
    asdu[4] = static_cast<u8>(ca);
    asdu[5] = static_cast<u8>(ca >> 8);
    asdu[6] = static_cast<u8>(ioa);
    asdu[7] = static_cast<u8>(ioa >> 8);
    asdu[8] = static_cast<u8>(ioa >> 16);
    return asdu;
}

inline u8 Sum(const u8 *data, std::size_t n) {
    u8 s = 0;
    for (std::size_t i = 0; i < n; ++i) s = static_cast<u8>(s + data[i]);
    return s;
}

// Sends a section's data in segments of at most `segment` octets.
inline bool SendSegments(ktest::Iec104Peer &peer, u16 name, u8 section, const Bytes &data, std::size_t segment = 233) {
    for (std::size_t at = 0; at < data.size(); at += segment) {
        const std::size_t n = std::min(segment, data.size() - at);
        if (!peer.SendI(Segment(name, section, data.data() + at, static_cast<u8>(n)))) return false;
    }
    return true;
}

inline Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    unsigned x = seed;
    for (auto &o : b) {
        x = x * 1103515245u + 12345u;
        o = static_cast<u8>(x >> 16);
    }
    return b;
}

}  // namespace ft_test
