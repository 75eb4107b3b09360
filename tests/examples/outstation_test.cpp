// The example outstation as a user starts it: a separate program on the
// library's public interface, read by this library's client over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "examples/example_outstation.h"
#include "support/child_process.h"
#include "support/e2e_client.h"
#include "support/iec104_peer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using extest::Outstation;

// One monitored information type of the example outstation and the first of its addresses. The
// first test accepts a spontaneous update of this type only from first to first + 2; for M_ME_TD_1
// that is 5000, 5001 or 5002.
struct Family {
    u32 type;
    u32 first;
};
// The monitored families and the first address of each.
const Family kFamilies[] = {
    {M_SP_TB_1, 1000}, {M_DP_TB_1, 2000}, {M_ST_TB_1, 3000}, {M_BO_TB_1, 4000}, {M_ME_TD_1, 5000},
    {M_ME_TE_1, 6000}, {M_ME_TF_1, 7000}, {M_IT_TB_1, 8000}, {M_EP_TD_1, 9000},
};

// Starts the example outstation and connects this library's client to it. It then waits until
// spontaneous updates of all nine families have arrived and checks each of them. Finally it stops
// the client, and SIGTERM must end the program with exit code 0 and its stop line.
TEST_F(Outstation, ItsChangingPointsReachThisLibrarysClientAndItReportsTheConnection) {
    ktest::ChildProcess program;
    Launch(program);
    // Right after the launch, a regular file named 1 must already be in the files directory that
    // the program was given.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "files" / "1")) << "the sample file of a new directory";

    // Client object id 1, with a connection to the launched program's address and port; a failed
    // load prints its value.
    e2e::Client client(1, e2e::Connection(ip_, port_));
    ASSERT_EQ(client.LoadCode(), 0) << client.LoadValue();
    i16 value = 0;
    ASSERT_EQ(client.Start(&value), 0) << value;
    // The client seeing its link up is not enough: the outstation must also print that it saw the
    // connection.
    ASSERT_TRUE(client.WaitUp());
    EXPECT_TRUE(program.WaitForLine("connection up: client ", 10s));

    // Every family changes one of its points each second, spontaneously and
    // with its time tag.
    auto everyFamily = [](const std::vector<e2e::Update> &updates) {
        // A set counts each type once, so many updates of one family add nothing. The wait ends
        // when the distinct spontaneous types reach the nine families. A type outside the table
        // would count too, but the loop below then fails on it.
        std::set<u32> types;
        for (const e2e::Update &u : updates)
            if (u.cause == COT_SPONTANEOUS) types.insert(u.type);
        return types.size() >= std::size(kFamilies);
    };
    // Gives the program up to 30 s for its once-a-second changes to cover every family.
    ASSERT_TRUE(client.WaitUpdates(everyFamily, 30s));
    for (const e2e::Update &u : client.Updates()) {
        // Updates of any other cause are not held to the per-family rules below.
        if (u.cause != COT_SPONTANEOUS) continue;
        SCOPED_TRACE(testing::Message() << "type " << u.type << " address " << u.ioa);
        // Looks the update's type up in kFamilies. A type not in the table leaves family null, and
        // ASSERT_NE ends the test.
        const Family *family = nullptr;
        for (const Family &f : kFamilies)
            if (f.type == u.type) family = &f;
        ASSERT_NE(family, nullptr);
        // Only the first three addresses of a family change; for M_IT_TB_1 the update must come
        // from 8000, 8001 or 8002.
        EXPECT_GE(u.ioa, family->first);
        EXPECT_LT(u.ioa, family->first + 3);
        // Common address 1, a time tag present, and no invalid flag in the quality.
        EXPECT_EQ(u.ca, 1);
        EXPECT_EQ(u.timePresent, 1u);
        EXPECT_EQ(u.quality & IEC_INVALID_FLAG, 0);
    }

    // Stopping the client drops the link, which the outstation must report as connection down
    // before it is signalled.
    ASSERT_EQ(client.Stop(&value), 0) << value;
    EXPECT_TRUE(program.WaitForLine("connection down: client ", 10s));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0) << program.Errors();
    // Checked after the exit, so the stop line must already be in the captured output.
    EXPECT_TRUE(program.WaitForLine("outstation: stopped", 1s));
}

// A request of this library's client and the line the outstation prints
// for it (`whole`: the line is exactly that; else it starts with it).
struct CommandLine {
    // Shown by SCOPED_TRACE when a row fails.
    const char *name;
    // Runs the request on the client and returns its code, with the error value through the
    // pointer.
    std::function<i16(e2e::Client &, i16 *)> request;
    // Expected in this order; each is waited for before the next.
    std::vector<std::string> lines;
    bool whole = true;
};

// A value record over `octets` with a valid time.
PointValue ValueOf(u32 dataType, std::vector<u8> &octets) {
    PointValue v{};
    v.u32DataType = dataType;
    v.u32DataSize = static_cast<u32>(octets.size());
    v.pvValue = octets.data();
    v.sTime.u16Year = 2030;
    v.sTime.u8Month = 5;
    v.sTime.u8Day = 6;
    v.sTime.u8Hour = 7;
    v.sTime.u8Minute = 8;
    v.sTime.u8Seconds = 9;
    v.sTime.u16MilliSeconds = 123;
    return v;
}

template <typename T>
std::vector<u8> OctetsOf(T value) {
    std::vector<u8> o(sizeof value);
    std::memcpy(o.data(), &value, sizeof value);
    return o;
}

// Builds the address and value of one command and dispatches on what. "select" and "operate" go to
// their calls; any other word, "cancel" in the rows, cancels a select. octets is taken by value so
// that it lives until the call returns, since v points into it.
i16 Command(e2e::Client &c, const char *what, u32 type, u32 ioa, u32 dataType, std::vector<u8> octets,
            u32 qualifier, i16 *value) {
    PointAddress a = c.Address(type, ioa);
    PointValue v = ValueOf(dataType, octets);
    CommandParams p{};
    p.u32Qualifier = qualifier;
    // Wrapping in std::string makes the comparisons compare text, not pointers.
    const std::string w = what;
    if (w == "select") return KalvorSelect(c.Object(), &a, &v, &p, value);
    if (w == "operate") return KalvorOperate(c.Object(), &a, &v, &p, value);
    return KalvorCancel(OPERATION_SELECT, c.Object(), &a, &v, &p, value);
}

// A station-wide request sent as a write at address 0 of type: freeze goes in as the write's
// second argument and qualifier in the write parameters. The one zero octet with data type 0 only
// gives ValueOf something to point at.
i16 Station(e2e::Client &c, u32 type, u32 freeze, u32 qualifier, i16 *value) {
    PointAddress a = c.Address(type, 0);
    std::vector<u8> none{0};
    PointValue v = ValueOf(0, none);
    WriteParams w{};
    w.u32Qualifier = qualifier;
    return KalvorWrite(c.Object(), freeze, &a, &v, &w, value);
}

TEST_F(Outstation, CommandsOfThisLibrarysClientEachPrintTheirLine) {
    ktest::ChildProcess program;
    Launch(program);
    ClientServerSettings connection = e2e::Connection(ip_, port_);
    connection.u32CommandTimeout = 1000;  // a read waits it out
    e2e::Client client(1, connection);
    ASSERT_EQ(client.LoadCode(), 0) << client.LoadValue();
    i16 value = 0;
    ASSERT_EQ(client.Start(&value), 0) << value;
    ASSERT_TRUE(client.WaitUp());
    // The client's own start-up clock synchronisation comes first.
    ASSERT_TRUE(program.WaitForLine("clock synchronisation ca 1 time ", 10s));

    // All rows run in order over one connection. A row's second request follows its select on the
    // same point, and the pulse row waits for its end line before the next row starts.
    const CommandLine rows[] = {
        {"single command, direct",
         [](e2e::Client &c, i16 *v) { return Command(c, "operate", C_SC_NA_1, 10000, SINGLE_POINT_DATA, {1}, 0, v); },
         {"operate C_SC_NA_1 ca 1 ioa 10000 value 1 qualifier 0 pulse 0 ms"}},
        {"short pulse and its end",
         [](e2e::Client &c, i16 *v) { return Command(c, "operate", C_SC_NA_1, 10000, SINGLE_POINT_DATA, {0}, SHORTPULSE, v); },
         {"operate C_SC_NA_1 ca 1 ioa 10000 value 0 qualifier 1 pulse 500 ms",
          "pulse ended C_SC_NA_1 ca 1 ioa 10000 value 0"}},
        {"double command, select then operate",
         [](e2e::Client &c, i16 *v) {
             // The operate runs only when the select returned 0; otherwise the select's code is
             // the row's result.
             const i16 code = Command(c, "select", C_DC_NA_1, 10100, DOUBLE_POINT_DATA, {2}, 0, v);
             return code ? code : Command(c, "operate", C_DC_NA_1, 10100, DOUBLE_POINT_DATA, {2}, 0, v);
         },
         {"select C_DC_NA_1 ca 1 ioa 10100 value 2 qualifier 0",
          "operate C_DC_NA_1 ca 1 ioa 10100 value 2 qualifier 0 pulse 0 ms"}},
        {"double command, select then cancel",
         [](e2e::Client &c, i16 *v) {
             // As above: the cancel is sent only after a select that returned 0.
             const i16 code = Command(c, "select", C_DC_NA_1, 10100, DOUBLE_POINT_DATA, {1}, 0, v);
             return code ? code : Command(c, "cancel", C_DC_NA_1, 10100, DOUBLE_POINT_DATA, {1}, 0, v);
         },
         {"select C_DC_NA_1 ca 1 ioa 10100 value 1 qualifier 0", "cancel select C_DC_NA_1 ca 1 ioa 10100 value 1"}},
        {"set point",
         [](e2e::Client &c, i16 *v) {
             // 12.5 is exactly representable as a float, so the outstation prints it as 12.5.
             return Command(c, "operate", C_SE_NC_1, 10200, FLOAT32_DATA, OctetsOf(12.5f), 0, v);
         },
         {"operate C_SE_NC_1 ca 1 ioa 10200 value 12.5 qualifier 0 pulse 0 ms"}},
        {"parameter of the set point's measured value",
         [](e2e::Client &c, i16 *v) {
             // A threshold parameter for address 7000, the first M_ME_TF_1 point, carrying the
             // value 0.25.
             PointAddress a = c.Address(P_ME_NC_1, 7000);
             std::vector<u8> octets = OctetsOf(0.25f);
             PointValue pv = ValueOf(FLOAT32_DATA, octets);
             ParameterActParams p{};
             p.u8Qualifier = PARAMETER_THRESHOLDVALUE;
             return KalvorParameterAct(c.Object(), &a, &pv, &p, v);
         },
         {"parameter P_ME_NC_1 ca 1 ioa 7000 value 0.25 qualifier 1"}},
        {"clock synchronisation",
         [](e2e::Client &c, i16 *v) { return Station(c, C_CS_NA_1, 0, 0, v); },
         {"clock synchronisation ca 1 time 2030-05-06 07:08:09.123"}},
        // Requests the library answers on its own, printed from their frames.
        {"general interrogation",
         [](e2e::Client &c, i16 *v) { return Station(c, C_IC_NA_1, 0, INROGEN, v); },
         {"interrogation ca 1 qualifier 20"}},
        {"test command", [](e2e::Client &c, i16 *v) { return Station(c, C_TS_TA_1, 0, 0, v); }, {"test command ca 1"}},
        {"counter interrogation",
         [](e2e::Client &c, i16 *v) { return Station(c, C_CI_NA_1, COUNTER_READ, REQCOGEN, v); },
         {"counter interrogation ca 1 qualifier 37 freeze 0"}},
        {"counter freeze",
         [](e2e::Client &c, i16 *v) { return Station(c, C_CI_NA_1, COUNTER_FREEZE_NO_RESET, REQCOGEN, v); },
         {"counter interrogation ca 1 qualifier 37 freeze 1"}},
        {"read",
         [](e2e::Client &c, i16 *v) {
             // Reads the second M_ME_TF_1 point, whose value changes over time. The row therefore
             // sets whole to false and matches only the start of the line.
             PointAddress a = c.Address(M_ME_TF_1, 7001);
             PointValue pv{};
             return KalvorRead(c.Object(), &a, &pv, v);
         },
         {"read M_ME_TF_1 ca 1 ioa 7001 value "},
         false},
    };
    for (const CommandLine &row : rows) {
        SCOPED_TRACE(row.name);
        // Each request must return 0; otherwise the failure shows its error value.
        EXPECT_EQ(row.request(client, &value), 0) << value;
        for (const std::string &expected : row.lines) {
            std::string line;
            // ASSERT stops at the first missing line, since every later row would only wait out
            // its timeout as well.
            ASSERT_TRUE(program.WaitForLine(expected, 10s, &line)) << expected;
            if (row.whole) {
                EXPECT_EQ(line, expected);
            } else {
                // rfind(expected, 0) == 0 holds exactly when line starts with expected.
                EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
            }
        }
    }

    ASSERT_EQ(client.Stop(&value), 0) << value;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0) << program.Errors();
}

// A scripted client in data transfer with the outstation, past its end of
// initialisation.
std::unique_ptr<ktest::Iec104Peer> Dial(const std::string &ip, u16 port) {
    ktest::PeerOptions o;
    o.auto_startdt = false;
    auto peer = std::make_unique<ktest::Iec104Peer>(o);
    EXPECT_TRUE(peer->Dial(port, 10s, ip));
    EXPECT_TRUE(peer->SendU(ktest::STARTDT_ACT));
    EXPECT_TRUE(peer->ExpectU(ktest::STARTDT_CON, 10s));
    const std::optional<ktest::Apdu> init = peer->ExpectI(10s);
    // init is empty when nothing arrived within 10 s; asdu[0] is the type identification.
    EXPECT_TRUE(init && !init->asdu.empty() && init->asdu[0] == M_EI_NA_1);
    return peer;
}

// Its answers up to a quiet gap.
void Drain(ktest::Iec104Peer &peer) {
    while (peer.ExpectI(300ms)) {
    }
}

// The library writes diagnostic texts of its own to standard output, not
// all of them ending their line; each line of the outstation still starts a
// line of its own.
TEST_F(Outstation, ItsLinesStartALineWhateverTheLibraryPrintedBefore) {
    ktest::ChildProcess program;
    Launch(program);
    auto peer = Dial(ip_, port_);
    // An F_SC_NA_1 request to common address 1 at object address 0, with the given cause and last
    // octet. The rows use it as the request after which the library prints a text of its own.
    const auto file = [](u8 cause, u8 scq) {
        return ktest::AsduBuilder(F_SC_NA_1, cause, 1).Ioa(0).U16(1).U8(0).U8(scq).Build();
    };
    struct Row {
        const char *what;
        ktest::Bytes before;  // a request the library prints a text of its own for
        ktest::Bytes request;
        std::string line;
    } rows[] = {
        {"after a directory", file(COT_REQUEST, 0),
         ktest::AsduBuilder(C_IC_NA_1, COT_ACTIVATION, 1).Ioa(0).U8(20).Build(), "interrogation ca 1 qualifier 20"},
        {"after a refused delete", file(COT_FILE_TRANSFER, 4),
         ktest::AsduBuilder(C_TS_TA_1, COT_ACTIVATION, 1).Ioa(0).U16(0x55AA).Raw(ktest::Bytes(7, 0)).Build(),
         "test command ca 1"},
    };
    // The library's answers to the before request are drained first. The outstation's line must
    // then equal row.line exactly, which fails if library text sits in front of it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(peer->SendI(row.before));
        Drain(*peer);
        ASSERT_TRUE(peer->SendI(row.request));
        std::string line;
        ASSERT_TRUE(program.WaitForLine(row.line, 10s, &line));
        EXPECT_EQ(line, row.line);
        Drain(*peer);
    }
    // One more file request right before closing, so the connection-down line also follows text of
    // the library.
    ASSERT_TRUE(peer->SendI(file(COT_FILE_TRANSFER, 4)));
    Drain(*peer);
    peer->Close();
    std::string line;
    ASSERT_TRUE(program.WaitForLine("connection down: client ", 10s, &line));
    // The line must start with the prefix, not merely contain it.
    EXPECT_EQ(line.rfind("connection down: client ", 0), 0u) << line;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0) << program.Errors();
}

// A request the library refuses (an unknown common address, a qualifier it
// does not serve, a cause with its test or P/N bit) prints nothing; the
// request after them prints its line, and it is the first since.
TEST_F(Outstation, RequestsTheLibraryRefusedPrintNothing) {
    ktest::ChildProcess program;
    Launch(program);
    auto peer = Dial(ip_, port_);
    const auto interrogation = [](u16 ca, u8 qoi) {
        return ktest::AsduBuilder(C_IC_NA_1, COT_ACTIVATION, ca).Ioa(0).U8(qoi).Build();
    };
    const auto counters = [](u16 ca, u8 qcc) {
        return ktest::AsduBuilder(C_CI_NA_1, COT_ACTIVATION, ca).Ioa(0).U8(qcc).Build();
    };
    const auto test = [](u16 ca) {
        return ktest::AsduBuilder(C_TS_TA_1, COT_ACTIVATION, ca).Ioa(0).U16(0x55AA).Raw(ktest::Bytes(7, 0)).Build();
    };
    // Each entry is one of the refused kinds named above. Common address 7 is one the outstation
    // does not serve, as it serves 1. The others are qualifiers the library does not serve and the
    // test and negative flags set by Test() and Negative().
    const ktest::Bytes refused[] = {
        counters(7, 5),
        counters(1, 0),
        counters(1, 6),
        counters(7, 0x45),  // a freeze
        interrogation(7, 20),
        interrogation(1, 0),
        interrogation(1, 37),
        ktest::AsduBuilder(C_IC_NA_1, COT_ACTIVATION, 1).Test().Ioa(0).U8(20).Build(),
        ktest::AsduBuilder(C_IC_NA_1, COT_ACTIVATION, 1).Negative().Ioa(0).U8(20).Build(),
        test(7),
        ktest::AsduBuilder(C_RP_NA_1, COT_ACTIVATION, 7).Ioa(0).U8(1).Build(),
    };
    for (const ktest::Bytes &request : refused) {
        ASSERT_TRUE(peer->SendI(request));
        const std::optional<ktest::Apdu> answer = peer->ExpectI(10s);
        ASSERT_TRUE(answer);
        // asdu[2] is the cause octet, and its 0x40 bit, the P/N bit, must be set. Each request is
        // thus answered negatively before the next one is sent.
        EXPECT_TRUE(answer->asdu.size() > 2 && (answer->asdu[2] & 0x40) != 0) << answer->Describe();
    }
    ASSERT_TRUE(peer->SendI(test(1)));
    std::string line;
    // A valid test command on common address 1; its line must be the first one printed after the
    // refusals.
    ASSERT_TRUE(program.WaitForLine("test command", 10s, &line));
    EXPECT_EQ(line, "test command ca 1");
    // Every line before the test command's line is checked. Counter interrogation lines also
    // contain "interrogation", so no refused request of any kind may have printed.
    for (const std::string &l : program.Lines()) {
        if (l == line) break;
        EXPECT_EQ(l.find("interrogation"), std::string::npos) << l;
        EXPECT_EQ(l.find("reset process"), std::string::npos) << l;
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0) << program.Errors();
}

// Each row of arguments must end the program with exit code 2 and the usage text in its error
// output. The rows cover out-of-range ports and point counts, malformed addresses, negative
// seconds, an empty files path and an unknown flag.
TEST_F(Outstation, BadFlagsAreRefusedWithTheUsage) {
    const std::vector<std::vector<std::string>> rows = {
        {"--port", "0"},     {"--port", "65001"},        {"--port", "24x"},        {"--port", "-1"},
        {"--port"},          {"--points", "0"},          {"--points", "1001"},     {"--address", "1.2.3"},
        {"--address", "x"},  {"--address", "1.2.3.256"}, {"--seconds", "-5"},      {"--files", ""},
        {"--bogus"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(testing::Message() << args[0] << " " << (args.size() > 1 ? args[1] : ""));
        ktest::ChildProcess program;
        ASSERT_TRUE(program.Start(OUTSTATION_PROGRAM, args));
        EXPECT_EQ(program.Wait(20s), 2);
        EXPECT_NE(program.Errors().find("usage: outstation"), std::string::npos) << program.Errors();
    }
}

TEST_F(Outstation, APortInUseEndsItWithTheLibrarysErrorText) {
    // SOCK_CLOEXEC keeps this descriptor from being inherited across the exec of the program.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Binding and listening first makes the port busy, so the outstation's own listen on it must
    // fail.
    ASSERT_EQ(listen(fd, 1), 0);
    ktest::ChildProcess program;
    ASSERT_TRUE(program.Start(OUTSTATION_PROGRAM, {"--port", std::to_string(port_), "--address", ip_, "--files",
                                                   (dir_ / "files").string()}));
    // Exit code 1, unlike the usage errors, which end with 2.
    EXPECT_EQ(program.Wait(30s), 1);
    EXPECT_NE(program.Errors().find("failed: "), std::string::npos) << program.Errors();
    // Closed only after the program has ended, so the port stays busy for its whole run.
    close(fd);
}

}  // namespace
