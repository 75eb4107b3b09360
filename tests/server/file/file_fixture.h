// The server's file transfer against this library's client over loopback:
// a server serving one temporary directory, a client storing into another,
// and what the client's directory callback and the server's sent and
// received frames reported.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/periodic/periodic_fixture.h"
#include "platform/file_temp_dir.h"
#include "server/data/transmit_fixture.h"
#include "support/tshark_check.h"

namespace srvfile {

using namespace std::chrono_literals;
using ktest::Bytes;

inline constexpr u16 kClientId = 11;
inline constexpr u16 kServerId = 5;

// What the client's callbacks reported.
struct ClientLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<u32> status;
    std::vector<std::vector<DirectoryEntry>> listings;  // one per directory ASDU
    std::vector<u32> listingIoa;
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        status.clear();
        listings.clear();
        listingIoa.clear();
    }
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(*this); });
    }
};

inline ClientLog &Log() {
    static ClientLog log;
    return log;
}

// A test's step run on the server's link task just before it serves the
// n-th request of a section (for changing the served file in the middle of
// a transfer); the decoder's step stands in front of the engine's.
struct BeforeSection {
    int n = 0;
    std::function<void()> step;
    int seen = 0;
};
inline std::mutex &SectionStepMutex() {
    static std::mutex m;
    return m;
}
inline BeforeSection &SectionStep() {
    static BeforeSection s;
    return s;
}
inline void SetSectionStep(BeforeSection s) {
    std::lock_guard<std::mutex> lock(SectionStepMutex());
    SectionStep() = std::move(s);
}
inline i16 DecodeWithStep(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    const FrameArea &f = slink::Frames(b, c);
    if (f.u16ReceivedLength > 6 && f.au8ReceiveFrame[6] == F_SC_NA_1 &&
        f.au8ReceiveFrame[f.u16ReceivedLength - 1] == 6) {
        std::lock_guard<std::mutex> lock(SectionStepMutex());
        BeforeSection &s = SectionStep();
        if (++s.seen == s.n && s.step) s.step();
    }
    return eServerDecodeAsdu(b, c, request, value);
}
inline const ServerLinkHooks kDecodeHooks{nullptr, nullptr, &DecodeWithStep};

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Octets 0..n-1 of a pattern that makes misplaced octets show.
inline std::string Pattern(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    u32 x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A server with file transfer on over `served`, and a client with file
// transfer on storing into `received`, both started and connected.
class FileSession : public srvtx::InOwnDirectory {
protected:
    void SetUp() override {
        srvtx::InOwnDirectory::SetUp();
        ASSERT_FALSE(base_.path().empty());
        ASSERT_FALSE(received_.path().empty());
        // Served from a directory of the test's own, so that its parent is too.
        servedPath_ = base_.At("served");
        ASSERT_TRUE(std::filesystem::create_directory(servedPath_));
        Log().Clear();
        SetSectionStep(BeforeSection{});
    }
    void TearDown() override {
        i16 value = 0;
        if (client_) {
            KalvorStop(client_, &value);
            KalvorFree(client_, &value);
        }
        server_.reset();
        ServerSetLinkHooksForTest(nullptr);
        SetSectionStep(BeforeSection{});
    }

    // Runs step before the n-th request of a section is served.
    void BeforeSectionRequest(int n, std::function<void()> step) {
        SetSectionStep(BeforeSection{n, std::move(step), 0});
        ServerSetLinkHooksForTest(&kDecodeHooks);
    }

    void Start(u32 cotSize = COT_TWO_BYTE) {
        srvcfg::Config config = srvtx::Points({srvcfg::Entry(M_SP_NA_1, 100)});
        config.server.u32COTSize = cotSize;
        config.server.u8FileTransferEnable = 1;
        config.server.u16MaxFilesInDirectory = 25;
        std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                      servedPath_.c_str());
        config.server.u32DebugOptions = DEBUG_OPTION_ERROR | DEBUG_OPTION_RX | DEBUG_OPTION_TX;
        server_ = std::make_unique<srvlink::Server>(config, kServerId);
        ASSERT_EQ(server_->LoadCode(), 0) << server_->LoadValue();
        ASSERT_EQ(server_->Start(), 0);

        settings_ = ptest::Connection(server_->Port());
        std::snprintf(settings_.ai8ServerIPAddress, sizeof settings_.ai8ServerIPAddress, "%s",
                      srvlink::ServerAddress().c_str());
        settings_.u32COTSize = cotSize;
        settings_.u8FileTransferEnable = 1;
        settings_.u32FileTransferTimeout = 10000;
        std::snprintf(settings_.ai8FileDirectory, sizeof settings_.ai8FileDirectory, "%s", received_.path().c_str());
        StackCreateParams create{};
        create.u32AppFlag = APP_CLIENT;
        create.u16ObjectId = kClientId;
        create.pfnClientStatusCallback = &FileSession::OnStatus;
        create.pfnDirectoryCallback = &FileSession::OnDirectory;
        i16 code = 0, value = 0;
        client_ = KalvorCreate(&create, &code, &value);
        ASSERT_NE(client_, nullptr);
        StackConfig stack{};
        stack.sClientConfig.u8AutoGenerate = 1;
        stack.sClientConfig.u8TimeBase = 1;
        stack.sClientConfig.u16NoofServer = 1;
        stack.sClientConfig.psClientServerSettings = &settings_;
        std::snprintf(stack.sClientConfig.ai8LocalIPAddress, 16, "%s", "0.0.0.0");
        ASSERT_EQ(KalvorLoadConfiguration(client_, &stack, &value), 0) << value;
        ASSERT_EQ(KalvorStart(client_, &value), 0) << value;
        ASSERT_TRUE(Log().WaitFor([](ClientLog &l) { return !l.status.empty() && l.status.back() == 1; }));
    }

    PointAddress Address(u32 ioa = 0) const {
        PointAddress a{};
        a.u16PortNumber = settings_.u16PortNumber;
        std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "%s", settings_.ai8ServerIPAddress);
        a.u16CommonAddress = 1;
        a.u32IOA = ioa;
        return a;
    }

    i16 GetFile(u16 name, u32 ioa, i16 *value) {
        PointAddress a = Address(ioa);
        return KalvorGetFile(client_, &a, name, value);
    }
    i16 ListDirectory(i16 *value) {
        PointAddress a = Address();
        return KalvorListDirectory(client_, &a, value);
    }

    // The server's frames as tshark segments (received: from the client).
    std::vector<kalvor_test::TsharkSegment> Frames() {
        std::vector<kalvor_test::TsharkSegment> out;
        for (const DebugRecord &d : server_->Rec().Debug()) {
            if (d.u32DebugType == DEBUG_OPTION_TX)
                out.push_back({std::vector<uint8_t>(d.au8TxData, d.au8TxData + d.u16TxCount), true});
            else if (d.u32DebugType == DEBUG_OPTION_RX)
                out.push_back({std::vector<uint8_t>(d.au8RxData, d.au8RxData + d.u16RxCount), false});
        }
        return out;
    }
    // The ASDUs of the server's sent I frames of one type.
    std::vector<Bytes> SentAsdus(u8 type) {
        std::vector<Bytes> out;
        for (const kalvor_test::TsharkSegment &s : Frames())
            if (s.fromServer && s.octets.size() > 6 && (s.octets[2] & 1) == 0 && s.octets[6] == type)
                out.emplace_back(s.octets.begin() + 6, s.octets.end());
        return out;
    }

    // Waits until the server reported n sent frames of the type (its report
    // of a frame may come after the client already acted on it).
    std::vector<Bytes> WaitSent(u8 type, std::size_t n) {
        server_->Rec().WaitFor([&](srvlink::Recorder &r) {
            std::size_t count = 0;
            for (const DebugRecord &d : r.debug)
                if (d.u32DebugType == DEBUG_OPTION_TX && d.u16TxCount > 6 && (d.au8TxData[2] & 1) == 0 &&
                    d.au8TxData[6] == type)
                    ++count;
            return count >= n;
        });
        return SentAsdus(type);
    }

public:
    std::string Served(const std::string &name) const { return servedPath_ + "/" + name; }
    // The parent of the served directory.
    std::string Outside(const std::string &name) const { return base_.At(name); }

protected:
    std::string Received(const std::string &name) const { return received_.At(name); }
    std::vector<std::string> ReceivedNames() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(received_.path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempDir base_;
    std::string servedPath_;
    TempDir received_;
    ClientServerSettings settings_{};
    std::unique_ptr<srvlink::Server> server_;
    KalvorObject *client_ = nullptr;

private:
    static i16 OnStatus(u16, ConnectionStatus *, u32 *status, i16 *) {
        ClientLog &l = Log();
        std::lock_guard<std::mutex> lock(l.mutex);
        l.status.push_back(*status);
        l.changed.notify_all();
        return 0;
    }
    static i16 OnDirectory(u16, PointAddress *address, DirectoryListing *listing, i16 *) {
        ClientLog &l = Log();
        std::lock_guard<std::mutex> lock(l.mutex);
        std::vector<DirectoryEntry> entries;
        for (u16 i = 0; i < listing->u16NoofEntries; ++i) entries.push_back(listing->psDirectoryEntry[i]);
        l.listings.push_back(entries);
        l.listingIoa.push_back(address->u32IOA);
        l.changed.notify_all();
        return 0;
    }
};

}  // namespace srvfile
