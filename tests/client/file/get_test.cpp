// KalvorGetFile against the scripted outstation: a file of two sections
// arrives byte for byte with the acknowledgements of the protocol, and every
// way a transfer can fail reports its value and leaves no file behind.
#include <condition_variable>
#include <functional>
#include <memory>

#include "client/file/file_transfer.h"
#include "filetransfer_fixture.h"

namespace ft_test {
namespace {

constexpr u16 kName = 7;

// Reads the next command and checks it is the one expected.
::testing::AssertionResult Expect(ktest::Iec104Peer &peer, u8 type, u8 cause, u16 name, u8 section, u8 qualifier) {
    auto c = NextFileCommand(peer);
    if (!c) return ::testing::AssertionFailure() << "no command for qualifier " << int(qualifier);
    if (c->type != type || c->cause != cause || c->ca != kCa || c->ioa != kFileIoa || c->name != name ||
        c->section != section || c->qualifier != qualifier)
        return ::testing::AssertionFailure()
               << "got type " << int(c->type) << " cause " << int(c->cause) << " ca " << c->ca << " ioa " << c->ioa
               << " name " << c->name << " section " << int(c->section) << " qualifier " << int(c->qualifier)
               << ", wanted type " << int(type) << " name " << name << " section " << int(section)
               << " qualifier " << int(qualifier);
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult ExpectRequest(ktest::Iec104Peer &peer, u16 name, u8 section, u8 scq) {
    return Expect(peer, ktest::tid::F_SC_NA_1, ktest::cot::FILE, name, section, scq);
}
::testing::AssertionResult ExpectAck(ktest::Iec104Peer &peer, u16 name, u8 section, u8 afq) {
    return Expect(peer, ktest::tid::F_AF_NA_1, ktest::cot::FILE, name, section, afq);
}

// The outstation's side up to the point where section 1 is requested.
::testing::AssertionResult OpenSection(ktest::Iec104Peer &peer, u32 fileLength, u32 sectionLength) {
    if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
    peer.SendI(FileReady(kName, fileLength));
    if (auto r = ExpectRequest(peer, kName, 0, 2); !r) return r;
    peer.SendI(SectionReady(kName, 1, sectionLength));
    return ExpectRequest(peer, kName, 1, 6);
}

TEST(FileTransferGet, TwoSectionFileArrivesWhole) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    const Bytes first = Pattern(5000, 1);
    const Bytes second = Pattern(1000, 2);

    auto call = link.GetFileAsync(kName);
    ASSERT_TRUE(OpenSection(peer, 6000, 5000));
    ASSERT_TRUE(SendSegments(peer, kName, 1, first));
    // Segments of another file or another section are not this transfer's.
    const Bytes stray = Pattern(50, 3);
    peer.SendI(Segment(kName + 1, 1, stray.data(), 50));
    peer.SendI(Segment(kName, 2, stray.data(), 50));
    peer.SendI(LastSection(kName, 1, 3, Sum(first.data(), first.size())));
    ASSERT_TRUE(ExpectAck(peer, kName, 1, 3));

    peer.SendI(SectionReady(kName, 2, 1000));
    ASSERT_TRUE(ExpectRequest(peer, kName, 2, 6));
    ASSERT_TRUE(SendSegments(peer, kName, 2, second));
    peer.SendI(LastSection(kName, 2, 3, Sum(second.data(), second.size())));
    ASSERT_TRUE(ExpectAck(peer, kName, 2, 3));

    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    peer.SendI(LastSection(kName, 0, 1, Sum(whole.data(), whole.size())));
    ASSERT_TRUE(ExpectAck(peer, kName, 0, 1));

    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    const auto outcome = call.get();
    EXPECT_EQ(outcome.code, 0) << outcome.value;
    EXPECT_EQ(link.Dir().Names(), std::vector<std::string>{"7"});
    EXPECT_EQ(link.Dir().Read("7"), whole);

    // The transfer is over: a late segment changes nothing, and the next
    // request waits for its own file.
    peer.SendI(Segment(kName, 2, stray.data(), 50));
    auto next = link.GetFileAsync(9);
    ASSERT_TRUE(ExpectRequest(peer, 9, 0, 1));
    EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
    peer.SendI(FileReady(9, 10, 0x80));
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(next.get().value, APP_ERRORVALUE_FILE_NOT_READY);
    EXPECT_EQ(link.Dir().Read("7"), whole);
    EXPECT_EQ(link.Dir().Names(), std::vector<std::string>{"7"});
}

// The outstation announces a file and its one section and sends another
// number of octets, each with its right checksum. Only a file of the octets
// announced is taken; any other ends with its reason and a negative
// acknowledgement (at the segment that runs past the length, or at the end
// that comes short), and leaves no file.
TEST(FileTransferGet, OnlyTheAnnouncedLengthIsTaken) {
    struct Ack {
        u8 section;
        u8 afq;
    };
    struct Case {
        const char *name;
        u32 fileLength;
        u32 sectionLength;
        std::size_t sent;
        std::vector<Ack> acks;  // the client's acknowledgements, in order
        i16 value;              // 0: the file is taken
    } cases[] = {
        {"as announced", 500, 500, 500, {{1, 3}, {0, 1}}, 0},
        {"file and section short", 1000, 1000, 500, {{1, 4}}, APP_ERRORVALUE_SECTION_LENGTH_UNEXPECTED},
        {"file and section long", 100, 100, 500, {{1, 4}}, APP_ERRORVALUE_SECTION_LENGTH_UNEXPECTED},
        {"section whole, file short", 1000, 500, 500, {{1, 3}, {0, 2}}, APP_ERRORVALUE_FILE_LENGTH_UNEXPECTED},
        {"section whole, file long", 100, 500, 500, {{0, 2}}, APP_ERRORVALUE_FILE_LENGTH_UNEXPECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientLink link;
        ASSERT_TRUE(link.Ready());
        auto &peer = link.Peer();
        const Bytes data = Pattern(c.sent, 5);
        const u8 sum = Sum(data.data(), data.size());

        auto call = link.GetFileAsync(kName);
        ASSERT_TRUE(OpenSection(peer, c.fileLength, c.sectionLength));
        ASSERT_TRUE(SendSegments(peer, kName, 1, data));
        peer.SendI(LastSection(kName, 1, 3, sum));
        peer.SendI(LastSection(kName, 0, 1, sum));
        for (const Ack &a : c.acks) EXPECT_TRUE(ExpectAck(peer, kName, a.section, a.afq));

        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        const auto outcome = call.get();
        if (c.value == 0) {
            EXPECT_EQ(outcome.code, 0) << outcome.value;
            EXPECT_EQ(link.Dir().Names(), std::vector<std::string>{"7"});
            EXPECT_EQ(link.Dir().Read("7"), data);
        } else {
            EXPECT_EQ(outcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
            EXPECT_EQ(outcome.value, c.value);
            EXPECT_TRUE(link.Dir().Names().empty());
        }
    }
}

// How a failing transfer goes on after the client's select.
struct Failure {
    const char *name;
    std::function<::testing::AssertionResult(ktest::Iec104Peer &)> script;
    i16 value;
    u32 fileTimeoutMs = 5000;
    const char *subdirectory = nullptr;
};

::testing::AssertionResult Ok() { return ::testing::AssertionSuccess(); }

const Bytes kData = Pattern(600, 4);

::testing::AssertionResult FullSection(ktest::Iec104Peer &peer) {
    if (auto r = OpenSection(peer, 600, 600); !r) return r;
    SendSegments(peer, kName, 1, kData);
    return Ok();
}

TEST(FileTransferGet, FailuresReportTheirValueAndLeaveNoFile) {
    const Failure failures[] = {
        {"section checksum wrong",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             peer.SendI(LastSection(kName, 1, 3, static_cast<u8>(Sum(kData.data(), kData.size()) + 1)));
             return ExpectAck(peer, kName, 1, 0x24);
         },
         APP_ERRORVALUE_SECTION_CHECKSUM_FAILED},
        {"file checksum wrong",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             const u8 sum = Sum(kData.data(), kData.size());
             peer.SendI(LastSection(kName, 1, 3, sum));
             if (auto r = ExpectAck(peer, kName, 1, 3); !r) return r;
             peer.SendI(LastSection(kName, 0, 1, static_cast<u8>(sum + 1)));
             return ExpectAck(peer, kName, 0, 0x22);
         },
         APP_ERRORVALUE_FILE_CHECKSUM_FAILED},
        {"file not ready",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName, 600, 0x80));
             return Ok();
         },
         APP_ERRORVALUE_FILE_NOT_READY},
        {"another file is ready",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName + 1, 600));
             return Ok();
         },
         APP_ERRORVALUE_FILE_NAME_UNEXPECTED},
        {"section not ready",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName, 600));
             if (auto r = ExpectRequest(peer, kName, 0, 2); !r) return r;
             peer.SendI(SectionReady(kName, 1, 600, 0x80));
             return Ok();
         },
         APP_ERRORVALUE_SECTION_NOT_READY},
        {"file transfer aborted",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             peer.SendI(LastSection(kName, 1, 2, 0));
             return Ok();
         },
         APP_ERRORVALUE_FILETRANSFER_INTERUPTTED},
        {"section transfer aborted",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             peer.SendI(LastSection(kName, 1, 4, 0));
             return Ok();
         },
         APP_ERRORVALUE_SECTIONTRANSFER_INTERUPTTED},
        // Every file-transfer object comes alone and whole: anything else
        // of the connection ends the transfer as a malformed frame.
        {"file ready announcing two objects",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(ktest::AsduBuilder(ktest::tid::F_FR_NA_1, ktest::cot::FILE, kCa)
                            .Count(2).Ioa(kFileIoa).U16(kName).U24(600).U8(0).Build());
             return Ok();
         },
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"section ready cut short",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName, 600));
             if (auto r = ExpectRequest(peer, kName, 0, 2); !r) return r;
             Bytes cut = SectionReady(kName, 1, 600);
             cut.pop_back();
             peer.SendI(cut);
             return Ok();
         },
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"segment with octets past its length",
         [](ktest::Iec104Peer &peer) {
             if (auto r = OpenSection(peer, 600, 600); !r) return r;
             Bytes segment = Segment(kName, 1, kData.data(), 100);
             segment.push_back(0x55);
             peer.SendI(segment);
             return Ok();
         },
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"last section cut short",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             Bytes cut = LastSection(kName, 1, 3, Sum(kData.data(), kData.size()));
             cut.pop_back();
             peer.SendI(cut);
             return Ok();
         },
         APP_ERRORVALUE_INVALID_FRAMEFORMAT},
        {"unknown object address",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName, 600, 0, ktest::cot::UNKNOWN_IOA));
             return Ok();
         },
         APP_ERRORVALUE_INVALID_IOA},
        // The select or a call refused by its own mirror.
        {"select refused for its object address",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(CallMirror(kName, 0, 1, ktest::cot::UNKNOWN_IOA, true));
             return Ok();
         },
         APP_ERRORVALUE_INVALID_IOA},
        {"select refused for its type",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(CallMirror(kName, 0, 1, ktest::cot::UNKNOWN_TYPE, true));
             return Ok();
         },
         APP_ERRORVALUE_INVALID_TYPEID},
        {"call of the section refused",
         [](ktest::Iec104Peer &peer) {
             if (auto r = OpenSection(peer, 600, 600); !r) return r;
             peer.SendI(CallMirror(kName, 1, 6, ktest::cot::FILE, true));
             return Ok();
         },
         APP_ERRORVALUE_COMMAND_REFUSED},
        {"link lost in a section",
         [](ktest::Iec104Peer &peer) {
             if (auto r = FullSection(peer); !r) return r;
             peer.Close();
             return Ok();
         },
         APP_ERRORVALUE_CLIENT_NOTCONNECTED},
        {"no answer",
         [](ktest::Iec104Peer &peer) { return ExpectRequest(peer, kName, 0, 1); },
         APP_ERRORVALUE_FILETRANSFER_TIMEOUT, 400},
        {"directory missing",
         [](ktest::Iec104Peer &peer) {
             if (auto r = ExpectRequest(peer, kName, 0, 1); !r) return r;
             peer.SendI(FileReady(kName, 600));
             return Ok();
         },
         APP_ERRORVALUE_FILE_OPEN_FAILED, 5000, "absent"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        LinkOptions options;
        options.fileTimeoutMs = f.fileTimeoutMs;
        options.subdirectory = f.subdirectory;
        ClientLink link(options);
        ASSERT_TRUE(link.Ready());
        const auto started = std::chrono::steady_clock::now();
        auto call = link.GetFileAsync(kName);
        EXPECT_TRUE(f.script(link.Peer()));
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        const auto outcome = call.get();
        EXPECT_EQ(outcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
        EXPECT_EQ(outcome.value, f.value);
        if (f.value == APP_ERRORVALUE_FILETRANSFER_TIMEOUT) {
            // The engine counts whole milliseconds of its tick: allow one tick.
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(f.fileTimeoutMs - 1));
        }
        EXPECT_TRUE(link.Dir().Names().empty());
    }
}

// Every step of a fetch is answered first by another station and for
// another object: none of it is taken, written or answered, and the fetch
// goes on with its own station's answers, acknowledging to that station.
TEST(FileTransferGet, AnswersOfAnotherStationOrObjectAreLeftAlone) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    const Bytes data = Pattern(200, 6);
    const Bytes other = Pattern(200, 7);
    const u8 sum = Sum(data.data(), data.size());
    // Sent by station 2 and for object 999; true when the client answers neither.
    auto strays = [&](const Bytes &asdu) {
        peer.SendI(Elsewhere(asdu, 2, kFileIoa));
        peer.SendI(Elsewhere(asdu, kCa, 999));
        return !NextFileCommand(peer, 200ms).has_value();
    };

    auto call = link.GetFileAsync(kName);
    ASSERT_TRUE(ExpectRequest(peer, kName, 0, 1));
    EXPECT_TRUE(strays(FileReady(kName, 200)));
    peer.SendI(FileReady(kName, 200));
    ASSERT_TRUE(ExpectRequest(peer, kName, 0, 2));
    EXPECT_TRUE(strays(SectionReady(kName, 1, 200)));
    peer.SendI(SectionReady(kName, 1, 200));
    ASSERT_TRUE(ExpectRequest(peer, kName, 1, 6));
    EXPECT_TRUE(strays(Segment(kName, 1, other.data(), 200)));
    ASSERT_TRUE(SendSegments(peer, kName, 1, data));
    EXPECT_TRUE(strays(LastSection(kName, 1, 3, Sum(other.data(), other.size()))));
    peer.SendI(LastSection(kName, 1, 3, sum));
    ASSERT_TRUE(ExpectAck(peer, kName, 1, 3));
    EXPECT_TRUE(strays(LastSection(kName, 0, 1, sum)));
    peer.SendI(LastSection(kName, 0, 1, sum));
    ASSERT_TRUE(ExpectAck(peer, kName, 0, 1));

    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get().code, 0);
    EXPECT_EQ(link.Dir().Names(), std::vector<std::string>{"7"});
    EXPECT_EQ(link.Dir().Read("7"), data);
}

// A fetch from every station (65535) goes on with the first station whose
// file is ready: its calls and acknowledgements go to that station, and
// another station's answers are left alone from then on.
TEST(FileTransferGet, AFetchFromEveryStationGoesOnWithTheFirstReady) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    constexpr u16 kStation = 3;
    const Bytes data = Pattern(100, 8);
    const u8 sum = Sum(data.data(), data.size());
    const PointAddress every = link.Address(kFileIoa, 65535);
    auto call = std::async(std::launch::async, [&] {
        i16 value = 0;
        return KalvorGetFile(link.Object(), &every, kName, &value);
    });
    auto select = NextFileCommand(peer);
    ASSERT_TRUE(select.has_value());
    EXPECT_EQ(select->ca, 65535);
    peer.SendI(Elsewhere(FileReady(kName, 100), kStation, kFileIoa));
    auto request = NextFileCommand(peer);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->ca, kStation);
    EXPECT_EQ(request->qualifier, 2);
    peer.SendI(Elsewhere(SectionReady(kName, 1, 100), kCa, kFileIoa));
    EXPECT_FALSE(NextFileCommand(peer, 200ms).has_value());
    peer.SendI(Elsewhere(SectionReady(kName, 1, 100), kStation, kFileIoa));
    auto section = NextFileCommand(peer);
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(section->ca, kStation);
    peer.SendI(Elsewhere(Segment(kName, 1, data.data(), 100), kStation, kFileIoa));
    peer.SendI(Elsewhere(LastSection(kName, 1, 3, sum), kStation, kFileIoa));
    auto ack = NextFileCommand(peer);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->ca, kStation);
    peer.SendI(Elsewhere(LastSection(kName, 0, 1, sum), kStation, kFileIoa));
    ack = NextFileCommand(peer);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->ca, kStation);
    EXPECT_EQ(ack->qualifier, 1);
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(link.Dir().Read("7"), data);
}

// The test holds the caller's file wait after one of its slices, until
// released: what happens meanwhile happens between two looks of the wait.
class HoldWaiter {
public:
    HoldWaiter() {
        ClientSetFileWaitSliceHookForTest([this](u16) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!armed_) return;
            armed_ = false;
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 20s, [this] { return released_; });
        });
    }
    ~HoldWaiter() {
        Release();
        ClientSetFileWaitSliceHookForTest(nullptr);
    }
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool entered_ = false;
    bool released_ = false;
};

// The outstation resets the connection in the middle of a request, and the
// client is connected again before its caller's wait looks at the link. The
// request ends as not connected, and what the new connection brings is not
// taken as its continuation: the rest of the file, sent whole, or a
// directory. No file is left.
TEST(FileTransferGet, ResetAndReconnectBetweenTwoLooksEndTheRequest) {
    struct Case {
        const char *name;
        bool directory;
        i16 code;
    } cases[] = {
        {"file fetch in a section", false, APP_ERROR_FILE_TRANSFER_FAILED},
        {"directory call", true, APP_ERROR_LIST_DIRECTORY_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HoldWaiter hold;
        ClientLink link;
        ASSERT_TRUE(link.Ready());
        std::future<ClientLink::Outcome> call;
        if (c.directory) {
            call = link.ListDirectoryAsync();
            ASSERT_TRUE(NextFileCommand(link.Peer()));
        } else {
            call = link.GetFileAsync(kName);
            ASSERT_TRUE(FullSection(link.Peer()));
        }
        hold.Arm();
        ASSERT_TRUE(hold.WaitEntered());

        link.Peer().Reset();
        ASSERT_TRUE(link.Peer().Accept(10s));
        ASSERT_TRUE(link.Seen().WaitReports(2, 1, 10s)) << "not connected again";
        auto &peer = link.Peer();
        if (c.directory) {
            peer.SendI(ktest::AsduBuilder(ktest::tid::F_DR_TA_1, ktest::cot::SPONT, kCa).Sequence().Count(0).Ioa(0).Build());
        } else {
            const u8 sum = Sum(kData.data(), kData.size());
            peer.SendI(LastSection(kName, 1, 3, sum));
            peer.SendI(LastSection(kName, 0, 1, sum));
        }
        EXPECT_FALSE(NextFileCommand(peer, 300ms)) << "the old request went on";
        hold.Release();

        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        const auto outcome = call.get();
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
        EXPECT_TRUE(link.Dir().Names().empty());
    }
}

// Octets added to or taken from the transfer's file by someone else while
// it is received: the checks count what the file holds, so the transfer
// fails at the section's end and leaves no file.
TEST(FileTransferGet, OnlyWhatTheFileHoldsIsChecked) {
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> change;
    } cases[] = {
        {"octets appended", [](const std::string &p) { std::ofstream(p, std::ios::binary | std::ios::app) << "xy"; }},
        {"file cut", [](const std::string &p) { std::filesystem::resize_file(p, 100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientLink link;
        ASSERT_TRUE(link.Ready());
        auto &peer = link.Peer();
        auto call = link.GetFileAsync(kName);
        ASSERT_TRUE(FullSection(peer));
        // A directory round trip: the segments before it have been written.
        auto listing = link.ListDirectoryAsync();
        ASSERT_TRUE(NextFileCommand(peer));
        peer.SendI(ktest::AsduBuilder(ktest::tid::F_DR_TA_1, ktest::cot::REQ, kCa).Sequence().Count(0).Ioa(0).Build());
        ASSERT_EQ(listing.wait_for(5s), std::future_status::ready);
        std::string part;
        for (const std::string &name : link.Dir().Names())
            if (name.rfind("7.part", 0) == 0) part = link.Dir().Path() + "/" + name;
        ASSERT_FALSE(part.empty()) << "no file being received";
        c.change(part);

        peer.SendI(LastSection(kName, 1, 3, Sum(kData.data(), kData.size())));
        peer.SendI(LastSection(kName, 0, 1, Sum(kData.data(), kData.size())));
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        const auto outcome = call.get();
        EXPECT_EQ(outcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
        EXPECT_EQ(outcome.value, APP_ERRORVALUE_FILE_WRITE_FAILED);
        EXPECT_TRUE(link.Dir().Names().empty());
    }
}

// Two outstations send file 7 into one folder at once, their steps
// interleaved: from two client objects, and from two connections of one.
// Each transfer writes a file of its own, both complete, and the folder
// ends with the whole file of the transfer that ended last, nothing else.
TEST(FileTransferGet, TwoFetchesOfOneNameIntoOneFolder) {
    for (const bool twoObjects : {true, false}) {
        SCOPED_TRACE(twoObjects ? "two objects" : "two connections of one object");
        TempDir folder;
        LinkOptions options;
        options.directory = folder.Path();
        options.connections = twoObjects ? 1 : 2;
        std::vector<std::unique_ptr<ClientLink>> links;
        links.push_back(std::make_unique<ClientLink>(options));
        if (twoObjects) links.push_back(std::make_unique<ClientLink>(options));
        for (auto &l : links) ASSERT_TRUE(l->Ready());

        struct Side {
            ClientLink *link;
            u16 connection;
            Bytes data;
            std::future<ClientLink::Outcome> call;
            ktest::Iec104Peer &Peer() { return link->Peer(connection); }
        };
        Side sides[2] = {{links[0].get(), 0, Pattern(1000, 11), {}},
                         {links.back().get(), static_cast<u16>(twoObjects ? 0 : 1), Pattern(1000, 12), {}}};
        for (Side &side : sides) {
            side.call = side.link->GetFileAsync(kName, side.connection);
            ASSERT_TRUE(ExpectRequest(side.Peer(), kName, 0, 1));
            side.Peer().SendI(FileReady(kName, 1000));
            ASSERT_TRUE(ExpectRequest(side.Peer(), kName, 0, 2));
        }
        for (Side &side : sides) {
            side.Peer().SendI(SectionReady(kName, 1, 1000));
            ASSERT_TRUE(ExpectRequest(side.Peer(), kName, 1, 6));
            ASSERT_TRUE(SendSegments(side.Peer(), kName, 1, side.data, 200));
            side.Peer().SendI(LastSection(kName, 1, 3, Sum(side.data.data(), side.data.size())));
            ASSERT_TRUE(ExpectAck(side.Peer(), kName, 1, 3));
        }
        for (Side &side : sides) {
            side.Peer().SendI(LastSection(kName, 0, 1, Sum(side.data.data(), side.data.size())));
            EXPECT_TRUE(ExpectAck(side.Peer(), kName, 0, 1));
            ASSERT_EQ(side.call.wait_for(5s), std::future_status::ready);
            const auto outcome = side.call.get();
            EXPECT_EQ(outcome.code, 0) << outcome.value;
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"7"});
        EXPECT_EQ(folder.Read("7"), sides[1].data);
    }
}

TEST(FileTransferGet, StopEndsTheWait) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto call = link.GetFileAsync(kName);
    ASSERT_TRUE(FullSection(link.Peer()));
    i16 value = 0;
    EXPECT_EQ(KalvorStop(link.Object(), &value), 0) << value;
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    const auto outcome = call.get();
    EXPECT_EQ(outcome.code, APP_ERROR_FILE_TRANSFER_FAILED);
    EXPECT_EQ(outcome.value, APP_ERRORVALUE_CLIENT_NOTCONNECTED);
    EXPECT_TRUE(link.Dir().Names().empty());
}

// The call returns only once the file's acknowledgement has gone, so the
// caller's next request never overtakes it: an outstation that takes a new
// select as the end of the last transfer would refuse the late
// acknowledgement. The test holds the acknowledgement before its send.
TEST(FileTransferGet, TheCallReturnsAfterTheFilesAcknowledgement) {
    ClientLink link;
    ASSERT_TRUE(link.Ready());
    auto &peer = link.Peer();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    ClientSetFileAckHookForTest([&](u16, u8 qualifier) {
        if (qualifier != 1) return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return released; });
    });
    const Bytes content = Pattern(300, 4);
    auto call = link.GetFileAsync(kName);
    ASSERT_TRUE(OpenSection(peer, 300, 300));
    ASSERT_TRUE(SendSegments(peer, kName, 1, content));
    peer.SendI(LastSection(kName, 1, 3, Sum(content.data(), content.size())));
    ASSERT_TRUE(ExpectAck(peer, kName, 1, 3));
    peer.SendI(LastSection(kName, 0, 1, Sum(content.data(), content.size())));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return held; }));
    }
    EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout) << "returned before its acknowledgement went";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(ExpectAck(peer, kName, 0, 1));
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get().code, 0);
    ClientSetFileAckHookForTest(nullptr);
    EXPECT_EQ(link.Dir().Read("7"), content);
}

}  // namespace
}  // namespace ft_test
