// The server configuration check: one faulty field per case, in the order
// the check visits the fields, and the configurations at the edges that
// must pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>

#include "server/server_config_fixture.h"
#include "support/address_texts.h"

namespace {

using srvcfg::Config;
using srvcfg::Entry;

// C5 and C6 alias the two error codes the check can return, so the case tables stay short; each
// case states which of the two it expects, and the point-list cases use both.
constexpr i16 C5 = APP_ERROR_LOADCONFIG_FAILED;
constexpr i16 C6 = APP_ERROR_CHECKALLOCLOGICNODE;
// Sentinel written into the value out-parameter before each call. A passing case must find it
// unchanged, which shows the check leaves value alone when it returns 0.
constexpr i16 kUntouched = 0x5A5A;

// One run of the check: a name for failure messages, two optional hooks that edit the
// configuration before and after it is wired, and the expected code and value.
struct Case {
    const char *name;
    std::function<void(Config &)> bend;         // on the records before they are wired
    std::function<void(StackConfig &)> rewire;  // on the wired configuration
    // 0 means the configuration must pass. The value field is then ignored, and the out-parameter
    // must keep kUntouched.
    i16 code;
    i16 value;
};

// The index is not checked. A case that reaches connection 1 must push a second connection first,
// as the shared-socket rows do.
ServerConnectionSettings &Conn(Config &c, std::size_t i = 0) { return c.connections[i]; }
// Entry 0 of the default point list. Cases also edit objects[1], so the default holds at least two
// entries.
ObjectConfig &First(Config &c) { return c.objects[0]; }

// Each case starts from a fresh default, so no case sees another's edits. The order is fixed: bend
// edits the builder's records, Build wires them into the StackConfig the check reads, and only
// then does rewire edit wired fields directly, such as nulling an array pointer or zeroing a
// count.
void RunCases(const std::vector<Case> &cases) {
    for (const Case &k : cases) {
        Config c = Config::Default();
        if (k.bend) k.bend(c);
        StackConfig *config = c.Build();
        if (k.rewire) k.rewire(*config);
        // A byte copy of the top-level record, compared after the call to show the check writes
        // nothing into it. The arrays it points to are not part of this comparison.
        StackConfig before;
        std::memcpy(&before, config, sizeof before);
        i16 value = kUntouched;
        const i16 code = eServerCheckConfiguration(config, &value);
        EXPECT_EQ(code, k.code) << k.name;
        // On a refusal the value must match the case; on a pass it must still be the sentinel.
        EXPECT_EQ(value, k.code ? k.value : kUntouched) << k.name;
        EXPECT_EQ(std::memcmp(&before, config, sizeof before), 0) << k.name << ": the caller's record changed";
    }
}

// A server refuses a client address (the one a dial-out server dials, a
// listener's filter, "0.0.0.0" for any) or a server address (its own, empty
// for any) that is not a dotted IPv4 address; a listener's redundant pair
// is checked alike when redundancy is on, and not looked at when it is off.
TEST(ServerConfigCheck, AddressesThatAreNotAddressesAreRefused) {
    // A list, because emplace_back on it never moves the strings already stored. The c_str()
    // pointers kept in earlier Case entries stay valid, whereas a vector could reallocate and
    // leave them dangling.
    std::list<std::string> names;  // the cases' names, kept in place
    // Builds a name of the form field 'text' and returns a pointer into the stored string, which
    // lives until the test ends.
    auto named = [&](const char *field, const char *text) {
        return names.emplace_back(std::string(field) + " '" + text + "'").c_str();
    };
    // field points to one of the 16-byte address members. The bend makes the server dial out
    // (direction 1) and writes text into that member of connection 0, leaving every other field at
    // its default.
    auto dialOut = [](char(ServerConnectionSettings::*field)[16], const char *text) {
        return [field, text](Config &c) {
            c.server.u8Direction = 1;
            ktest::SetAddress(Conn(c).*field, text);
        };
    };
    // Turns redundancy on with a valid redundant pair on port 2405, which the passing kAddresses
    // cases show does not clash with the primary, so a refusal can only come from the target
    // field. The target is written last, so it may overwrite one of those redundant defaults.
    auto listening = [](char(ServerConnectionSettings::*field)[16], const char *text) {
        return [field, text](Config &c) {
            ServerConnectionSettings &s = Conn(c);
            s.u8Redundancy = 1;
            s.u16RedundantPortNumber = 2405;
            ktest::SetAddress(s.ai8RedundantServerIPAddress, "127.0.0.1");
            ktest::SetAddress(s.ai8RedundantClientIPAddress, "0.0.0.0");
            ktest::SetAddress(s.*field, text);
        };
    };
    // Writes text into both redundant fields but leaves redundancy at its default. Every such case
    // expects a pass, so the check must not read the pair when redundancy is off.
    auto listeningPairOff = [](const char *text) {
        return [text](Config &c) {
            ServerConnectionSettings &s = Conn(c);
            ktest::SetAddress(s.ai8RedundantServerIPAddress, text);
            ktest::SetAddress(s.ai8RedundantClientIPAddress, text);
        };
    };
    std::vector<Case> cases;
    // For each malformed text, client fields are always refused, while server fields are refused
    // unless the text is empty.
    for (const char *text : ktest::kNoAddresses) {
        // An empty server address is the any-address.
        const bool any = *text == '\0';
        // Used only for the three server-address fields: empty text passes there, and any other
        // text in this list fails.
        const i16 code = any ? i16{0} : C6;
        const i16 value = any ? i16{0} : i16{APP_ERRORVALUE_INVALID_IPADDRESS};
        // The dial-out client address is what the server dials, so even the empty text is refused.
        cases.push_back({named("dial-out, client address", text),
                         dialOut(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("dial-out, server address", text),
                         dialOut(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, code, value});
        // The listening client filter and its redundant twin get the same treatment as the
        // dial-out client address, with no empty-text exception.
        cases.push_back({named("listening, client filter", text),
                         listening(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, redundant client filter", text),
                         listening(&ServerConnectionSettings::ai8RedundantClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, server address", text),
                         listening(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, code, value});
        cases.push_back({named("listening, redundant server address", text),
                         listening(&ServerConnectionSettings::ai8RedundantServerIPAddress, text), nullptr, code,
                         value});
        // Redundancy stays off here, so even texts refused above must pass in both redundant
        // fields.
        cases.push_back({named("listening, redundant pair without redundancy", text), listeningPairOff(text),
                         nullptr, 0, 0});
    }
    // Addresses no host can have: no client to take or to dial, and no
    // address to listen on or dial from.
    for (const char *text : ktest::kNoPeerAddresses) {
        // Unlike the loop above, no text here has an exception: all six fields refuse each one,
        // server fields included. The redundant pair with redundancy off is not tried.
        cases.push_back({named("dial-out, client address", text),
                         dialOut(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, client filter", text),
                         listening(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, redundant client filter", text),
                         listening(&ServerConnectionSettings::ai8RedundantClientIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("dial-out, server address", text),
                         dialOut(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, server address", text),
                         listening(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("listening, redundant server address", text),
                         listening(&ServerConnectionSettings::ai8RedundantServerIPAddress, text), nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
    }
    for (const char *text : ktest::kAddresses) {
        // Well-formed addresses must pass in every one of the six fields, in both modes.
        cases.push_back({named("dial-out, client address", text),
                         dialOut(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, 0, 0});
        cases.push_back({named("dial-out, server address", text),
                         dialOut(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, 0, 0});
        cases.push_back({named("listening, client filter", text),
                         listening(&ServerConnectionSettings::ai8ClientIPAddress, text), nullptr, 0, 0});
        cases.push_back({named("listening, redundant client filter", text),
                         listening(&ServerConnectionSettings::ai8RedundantClientIPAddress, text), nullptr, 0, 0});
        cases.push_back({named("listening, server address", text),
                         listening(&ServerConnectionSettings::ai8ServerIPAddress, text), nullptr, 0, 0});
        cases.push_back({named("listening, redundant server address", text),
                         listening(&ServerConnectionSettings::ai8RedundantServerIPAddress, text), nullptr, 0, 0});
    }
    // Each case still builds its own configuration, so pushing them all into one list changes
    // nothing between them.
    RunCases(cases);
}

// Two listeners of a listening server that one socket cannot hold (the
// same port, and the same address or the any address on either side) are
// refused at load, since they would fail only at start; another address
// or another port is a socket of its own.
TEST(ServerConfigCheck, ListenersThatShareASocketAreRefused) {
    // An address text and a port for one listener.
    struct Listen {
        const char *address;
        u16 port;
    };
    struct Row {
        const char *name;
        Listen primary, redundant;  // redundant port 0: no redundancy
        Listen second;              // port 0: no second connection
        i16 value;                  // 0: loads
    };
    const Row rows[] = {
        {"redundant \"0.0.0.0\" beside primary \"\"", {"", 2404}, {"0.0.0.0", 2404}, {"", 0},
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"redundant \"\" beside primary 127.0.0.1", {"127.0.0.1", 2404}, {"", 2404}, {"", 0},
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"redundant 127.0.0.1 beside primary \"0.0.0.0\"", {"0.0.0.0", 2404}, {"127.0.0.1", 2404}, {"", 0},
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"two connections on 127.0.0.1", {"127.0.0.1", 2404}, {"", 0}, {"127.0.0.1", 2404},
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"two connections, \"0.0.0.0\" and \"\"", {"0.0.0.0", 2404}, {"", 0}, {"", 2404},
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"a second connection on the first's redundant listener", {"127.0.0.1", 2404}, {"127.0.0.1", 2405},
         {"0.0.0.0", 2405}, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"two connections on two addresses of one port", {"127.0.0.1", 2404}, {"", 0}, {"127.0.0.2", 2404}, 0},
        {"redundant listener on another address of the port", {"127.0.0.1", 2404}, {"127.0.0.2", 2404}, {"", 0}, 0},
        {"every listener on a port of its own", {"", 2404}, {"", 2405}, {"0.0.0.0", 2406}, 0},
    };
    std::vector<Case> cases;
    for (const Row &r : rows) {
        // [r] copies the row into the lambda, so the bend does not depend on the loop variable.
        cases.push_back({r.name,
                         [r](Config &c) {
                             ServerConnectionSettings &s = Conn(c);
                             ktest::SetAddress(s.ai8ServerIPAddress, r.primary.address);
                             s.u16PortNumber = r.primary.port;
                             if (r.redundant.port) {
                                 s.u8Redundancy = 1;
                                 s.u16RedundantPortNumber = r.redundant.port;
                                 ktest::SetAddress(s.ai8RedundantServerIPAddress, r.redundant.address);
                                 ktest::SetAddress(s.ai8RedundantClientIPAddress, "0.0.0.0");
                             }
                             // A second port of 0 means the row has one connection. Otherwise a
                             // connection on that port is appended and given the row's address.
                             if (r.second.port) {
                                 c.connections.push_back(srvcfg::Connection(r.second.port));
                                 ktest::SetAddress(Conn(c, 1).ai8ServerIPAddress, r.second.address);
                             }
                         },
                         nullptr, static_cast<i16>(r.value ? C6 : 0), r.value});
    }
    RunCases(cases);
}

// Ranges of 1000 points each, side by side, and one of `rest` points.
std::vector<ObjectConfig> ManyPoints(u16 thousands, u16 rest) {
    // With thousands 65 and rest 436 this yields entries at 1, 1001, ..., 64001 of 1000 points
    // each, plus 436 single points at 1. That makes 65436 points, one more than the 65435 the
    // passing edge accepts.
    std::vector<ObjectConfig> v;
    // i * 1000u is unsigned, and 1000 is the largest range an entry may have, since range 1001 is
    // refused.
    for (u16 i = 0; i < thousands; ++i) v.push_back(Entry(M_ME_NC_1, 1 + i * 1000u, 1000));
    // The rest shares address 1 with the first range but has another type; the passing 65435 case
    // shows this overlap is accepted.
    if (rest) v.push_back(Entry(M_SP_NA_1, 1, rest));
    return v;
}

TEST(ServerConfigCheck, ConnectionsAndServerFields) {
    // Cases follow the order in which the check visits the fields. Where a case holds two faults,
    // the expected value names the one found first.
    RunCases({
        {"no connection", nullptr, [](StackConfig &s) { s.sServerConfig.u16NoofConnection = 0; }, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"dial-out flag 2", [](Config &c) { c.server.u8Direction = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"dial-out with two connections",
         [](Config &c) {
             // Dial-out allows only one connection. A second is refused with the connection-count
             // value, as is a sixth when listening.
             c.server.u8Direction = 1;
             c.connections.push_back(srvcfg::Connection(2405));
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"six connections", [](Config &c) { c.connections.resize(6, srvcfg::Connection()); }, nullptr, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"connection array missing", nullptr,
         [](StackConfig &s) { s.sServerConfig.psServerConnectionSettings = nullptr; }, C6,
         APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER},
        {"port 0", [](Config &c) { Conn(c).u16PortNumber = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"port 65001", [](Config &c) { Conn(c).u16PortNumber = 65001; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"port 0 on the second connection, k 0 on the first",
         [](Config &c) {
             // Connection(0) appends a record on port 0. The expected k value shows every field of
             // connection 0 is checked before connection 1 is reached.
             c.connections.push_back(srvcfg::Connection(0));
             Conn(c).u16KValue = 0;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        {"dial-out with redundancy",
         [](Config &c) {
             // Dial-out with redundancy is refused with the connection-count value, not a port
             // value, even though the redundant port is valid.
             c.server.u8Direction = 1;
             Conn(c).u8Redundancy = 1;
             Conn(c).u16RedundantPortNumber = 2405;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"redundant port 0", [](Config &c) { Conn(c).u8Redundancy = 1; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"redundant port 65001",
         [](Config &c) {
             // The redundant port has the same bounds as the primary: 0 and 65001 are refused.
             Conn(c).u8Redundancy = 1;
             Conn(c).u16RedundantPortNumber = 65001;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"redundant listener on the primary's address and port",
         [](Config &c) {
             Conn(c).u8Redundancy = 1;
             Conn(c).u16RedundantPortNumber = 2404;
             std::strcpy(Conn(c).ai8RedundantServerIPAddress, "127.0.0.1");
             std::strcpy(Conn(c).ai8RedundantClientIPAddress, "0.0.0.0");
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"redundancy 2", [](Config &c) { Conn(c).u8Redundancy = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"k 0", [](Config &c) { Conn(c).u16KValue = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        {"k 40000", [](Config &c) { Conn(c).u16KValue = 40000; }, nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        {"w 0", [](Config &c) { Conn(c).u16WValue = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_W_VALUE},
        {"w 40000", [](Config &c) { Conn(c).u16WValue = 40000; }, nullptr, C6, APP_ERRORVALUE_INVALID_W_VALUE},
        {"w 9 with k 8",
         [](Config &c) {
             // w may not exceed k: 9 over 8 fails, while equal values of 32767 pass.
             Conn(c).u16KValue = 8;
             Conn(c).u16WValue = 9;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_W_VALUE},
        {"t2 11 with t1 10",
         [](Config &c) {
             // t2 may not exceed t1: 11 over 10 fails.
             Conn(c).u8T1 = 10;
             Conn(c).u8T2 = 11;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        // A link with t1 or t3 of 0 would close itself at once.
        {"t1 0 (and t2 0)",
         [](Config &c) {
             // t2 of 0 alone passes, as the edges show, so this refusal comes from t1 of 0.
             Conn(c).u8T1 = 0;
             Conn(c).u8T2 = 0;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"t3 0", [](Config &c) { Conn(c).u16T3 = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"event buffer 49", [](Config &c) { Conn(c).u16EventBufferSize = 49; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_BUFFERSIZE},
        {"file transfer without a file count",
         [](Config &c) {
             // File transfer flag 1 needs both a file count and a directory. Each case gives only
             // one of the two, while flag 2 without either passes.
             c.server.u8FileTransferEnable = 1;
             std::strcpy(c.server.ai8FileDirectory, "/tmp");
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_FILETRANSFER_PARAMETER},
        {"file transfer without a directory",
         [](Config &c) {
             c.server.u8FileTransferEnable = 1;
             c.server.u16MaxFilesInDirectory = 25;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_FILETRANSFER_PARAMETER},
        {"long pulse 0", [](Config &c) { c.server.u16LongPulseTime = 0; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PULSETIME},
        {"short pulse 0", [](Config &c) { c.server.u16ShortPulseTime = 0; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PULSETIME},
        {"cause size 3, long pulse below short",
         [](Config &c) {
             // Both faults are present and the cause-size value is reported. So cause size is
             // checked before the order of the pulse times, though after the zero-pulse checks
             // above.
             c.server.u32COTSize = 3;
             c.server.u16LongPulseTime = 50;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_COT_SIZE},
        {"cause size 0", [](Config &c) { c.server.u32COTSize = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_COT_SIZE},
        {"long pulse below short", [](Config &c) { c.server.u16LongPulseTime = 99; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PULSETIME},
        {"debug options 16, no common address",
         [](Config &c) {
             // Debug options 16 is reported ahead of the zero common-address count.
             c.server.u32DebugOptions = 16;
             c.server.u8CommonAddressCount = 0;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_DEBUG_OPTION},
        {"no common address", [](Config &c) { c.server.u8CommonAddressCount = 0; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"six common addresses", [](Config &c) { c.server.u8CommonAddressCount = 6; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"one common address, 65535", [](Config &c) { c.server.au16CommonAddress[0] = 65535; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common addresses 1, 2, 1",
         [](Config &c) {
             // The repeat need not be adjacent: 1, 2, 1 is refused.
             c.server.u8CommonAddressCount = 3;
             c.server.au16CommonAddress[1] = 2;
             c.server.au16CommonAddress[2] = 1;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common addresses 1, 65535",
         [](Config &c) {
             // 65535 is refused in any slot, while 0 and 65534 pass in the edge cases.
             c.server.u8CommonAddressCount = 2;
             c.server.au16CommonAddress[1] = 65535;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"101 entries", [](Config &c) { c.objects.resize(101, Entry(M_SP_NA_1, 1)); }, nullptr, C6,
         APP_ERRORVALUE_INVALID_NUMBEROFOBJECT},
        {"initial quality 4", [](Config &c) { c.server.u8InitialQuality = 4; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_DB_QUALITYFLAG},
        {"three entries, no array", nullptr,
         [](StackConfig &s) {
             // Count and pointer must agree. Three entries with no array fail, and so does an
             // array with zero entries, while zero entries and no array pass.
             s.sServerConfig.u16NoofObject = 3;
             s.sServerConfig.psObjectConfig = nullptr;
         },
         C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER},
        {"no entries, an array", nullptr, [](StackConfig &s) { s.sServerConfig.u16NoofObject = 0; }, C6,
         APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER},
    });
}

TEST(ServerConfigCheck, PointListEntries) {
    // Returns a bend that appends a copy of e after the default entries.
    auto entry = [](ObjectConfig e) { return [e](Config &c) { c.objects.push_back(e); }; };
    // Applies f to a copy of e and returns it, so a table row can state a built entry and its edit
    // in one expression.
    auto with = [](ObjectConfig e, const std::function<void(ObjectConfig &)> &f) {
        f(e);
        return e;
    };
    // Entry fields are visited in the order of these cases. Mixed faults show that order: type 2
    // with address 0 reports the type id.
    RunCases({
        {"common address 65535", [](Config &c) { First(c).u16CommonAddress = 65535; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common address not configured", [](Config &c) { First(c).u16CommonAddress = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"type 2, address 0", entry(with(Entry(M_SP_TA_1, 1), [](ObjectConfig &e) { e.u32IOA = 0; })), nullptr, C6,
         APP_ERRORVALUE_INVALID_TYPEID},
        {"type 70", entry(Entry(M_EI_NA_1, 900)), nullptr, C6, APP_ERRORVALUE_INVALID_TYPEID},
        {"type 113", entry(Entry(P_AC_NA_1, 900)), nullptr, C6, APP_ERRORVALUE_INVALID_TYPEID},
        {"address 0", [](Config &c) { First(c).u32IOA = 0; }, nullptr, C5, APP_ERRORVALUE_INVALID_IOA_ADDRESS},
        {"address 16777216", [](Config &c) { First(c).u32IOA = 16777216; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_IOA_ADDRESS},
        {"range 0", [](Config &c) { First(c).u16Range = 0; }, nullptr, C5, APP_ERRORVALUE_INVALID_RANGE},
        {"range 1001", [](Config &c) { First(c).u16Range = 1001; }, nullptr, C5, APP_ERRORVALUE_INVALID_RANGE},
        {"range past the last address",
         [](Config &c) {
             // 16777215 is the last address accepted (16777216 is refused), and a range of 2 from
             // it would reach 16777216.
             First(c).u32IOA = 16777215;
             First(c).u16Range = 2;
         },
         nullptr, C5, APP_ERRORVALUE_INVALID_RANGE},
        {"single point, direct operate", [](Config &c) { First(c).u32ControlModel = DIRECT_OPERATE; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"single point, select time-out", [](Config &c) { First(c).u32SBOTimeout = 100; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"integrated total, cyclic", entry(with(Entry(M_IT_NA_1, 900), [](ObjectConfig &e) { e.u32CyclicPeriod = 60; })),
         nullptr, C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"integrated total, background",
         entry(with(Entry(M_IT_TB_1, 900), [](ObjectConfig &e) { e.u32BackgroundPeriod = 60; })), nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"integrated total, group 36",
         entry(with(Entry(M_IT_NA_1, 900), [](ObjectConfig &e) { e.u32InterrogationGroup = INRO16; })), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"protection event, cyclic", entry(with(Entry(M_EP_TD_1, 900), [](ObjectConfig &e) { e.u32CyclicPeriod = 60; })),
         nullptr, C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"protection event, background",
         entry(with(Entry(M_EP_TE_1, 900), [](ObjectConfig &e) { e.u32BackgroundPeriod = 60; })), nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"protection event, group 20",
         entry(with(Entry(M_EP_TF_1, 900), [](ObjectConfig &e) { e.u32InterrogationGroup = INROGEN; })), nullptr, C5,
         APP_ERRORVALUE_INVALID_COT},
        {"single point, cyclic 59", [](Config &c) { First(c).u32CyclicPeriod = 59; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"single point, cyclic 3601", [](Config &c) { First(c).u32CyclicPeriod = 3601; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"single point, background 59", [](Config &c) { First(c).u32BackgroundPeriod = 59; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"single point, group 37", [](Config &c) { First(c).u32InterrogationGroup = REQCOGEN; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"single point, group 0", [](Config &c) { First(c).u32InterrogationGroup = NOTUSED; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"command, cyclic", [](Config &c) { c.objects[1].u32CyclicPeriod = 60; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"command, background", [](Config &c) { c.objects[1].u32BackgroundPeriod = 60; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"command, status only", [](Config &c) { c.objects[1].u32ControlModel = STATUS_ONLY; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, select before operate without time-out",
         [](Config &c) { c.objects[1].u32ControlModel = SELECT_BEFORE_OPERATE; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, direct operate with time-out", [](Config &c) { c.objects[1].u32SBOTimeout = 5000; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, group 20", [](Config &c) { c.objects[1].u32InterrogationGroup = INROGEN; }, nullptr, C5,
         APP_ERRORVALUE_INVALID_COT},
        {"bitstring command, select before operate",
         entry(with(Entry(C_BO_NA_1, 900),
                    [](ObjectConfig &e) {
                        // A bitstring command with select before operate and a time-out is refused
                        // with C6.
                        e.u32ControlModel = SELECT_BEFORE_OPERATE;
                        e.u32SBOTimeout = 5000;
                    })),
         nullptr, C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"single point, kind of parameter 1", [](Config &c) { First(c).u32KPA = 1; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"parameter, kind 0", entry(with(Entry(P_ME_NA_1, 900), [](ObjectConfig &e) { e.u32KPA = 0; })), nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"parameter, kind 5", entry(with(Entry(P_ME_NC_1, 900), [](ObjectConfig &e) { e.u32KPA = 5; })), nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"parameter, cyclic 60", entry(with(Entry(P_ME_NB_1, 900), [](ObjectConfig &e) { e.u32CyclicPeriod = 60; })),
         nullptr, C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"parameter, background 60",
         entry(with(Entry(P_ME_NB_1, 900), [](ObjectConfig &e) { e.u32BackgroundPeriod = 60; })), nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"an address twice, the second entry's address 0 first",
         [](Config &c) {
             // Two faults: the new entry repeats address 105, and the next has address 0. The
             // address-0 value with C5 is what returns, so every entry's own fields are checked
             // before any overlap.
             c.objects.push_back(Entry(M_SP_TB_1, 105));
             c.objects.push_back(Entry(M_SP_NA_1, 0));
         },
         nullptr, C5, APP_ERRORVALUE_INVALID_IOA_ADDRESS},
        {"types 1 and 30 overlapping", entry(Entry(M_SP_TB_1, 105, 20)), nullptr, C6, APP_ERRORVALUE_INVALID_IOA},
        {"types 45 and 58 on one address", entry(Entry(C_SC_TA_1, 200)), nullptr, C6, APP_ERRORVALUE_INVALID_IOA},
        {"65436 points", [](Config &c) { c.objects = ManyPoints(65, 436); }, nullptr, C6,
         APP_ERRORVALUE_INVALID_OBJECTNUMBER},
    });
}

TEST(ServerConfigCheck, EdgesThatPass) {
    RunCases({
        {"the default", nullptr, nullptr, 0, 0},
        {"no entries and no array", [](Config &c) { c.objects.clear(); }, nullptr, 0, 0},
        {"k 32767, w 32767",
         [](Config &c) {
             // k and w of 32767 pass, while 40000 fails for either.
             Conn(c).u16KValue = 32767;
             Conn(c).u16WValue = 32767;
         },
         nullptr, 0, 0},
        {"t1 1, t2 0, t3 1",
         [](Config &c) {
             // The smallest timers that pass: t1 and t3 of 1, and t2 of 0.
             Conn(c).u8T1 = 1;
             Conn(c).u8T2 = 0;
             Conn(c).u16T3 = 1;
         },
         nullptr, 0, 0},
        {"event buffer 50", [](Config &c) { Conn(c).u16EventBufferSize = 50; }, nullptr, 0, 0},
        {"cyclic 60 and background 3600",
         [](Config &c) {
             // Cyclic 60 and background 3600 pass, while cyclic 59 or 3601 and background 59 fail.
             First(c).u32CyclicPeriod = 60;
             First(c).u32BackgroundPeriod = 3600;
         },
         nullptr, 0, 0},
        {"redundant listener on the same port, another address",
         [](Config &c) {
             // Only the address differs from the primary, which is enough for a socket of its own.
             Conn(c).u8Redundancy = 1;
             Conn(c).u16RedundantPortNumber = 2404;
             std::strcpy(Conn(c).ai8RedundantServerIPAddress, "127.0.0.2");
             std::strcpy(Conn(c).ai8RedundantClientIPAddress, "0.0.0.0");
         },
         nullptr, 0, 0},
        {"file transfer flag 2 without files", [](Config &c) { c.server.u8FileTransferEnable = 2; }, nullptr, 0, 0},
        {"dial-out, one connection", [](Config &c) { c.server.u8Direction = 1; }, nullptr, 0, 0},
        {"five connections and common address 0",
         [](Config &c) {
             // Four more ports make five connections, the most allowed. The common addresses show
             // that 0 and 65534 are accepted and that values need not be in order.
             for (u16 port = 2405; port <= 2408; ++port) c.connections.push_back(srvcfg::Connection(port));
             c.server.u8CommonAddressCount = 5;
             const u16 cas[] = {1, 0, 7, 300, 65534};
             std::memcpy(c.server.au16CommonAddress, cas, sizeof cas);
         },
         nullptr, 0, 0},
        {"overlapping ranges on two common addresses, types 1 and 3 on one address",
         [](Config &c) {
             // The fourth argument of Entry puts the first range on common address 2, so it may
             // cover the same addresses as entries on common address 1.
             c.server.u8CommonAddressCount = 2;
             c.server.au16CommonAddress[1] = 2;
             c.objects.push_back(Entry(M_SP_TB_1, 100, 10, 2));
             c.objects.push_back(Entry(M_DP_NA_1, 100, 10));
         },
         nullptr, 0, 0},
        {"command with control model 3", [](Config &c) { c.objects[1].u32ControlModel = 3; }, nullptr, 0, 0},
        {"65435 points", [](Config &c) { c.objects = ManyPoints(65, 435); }, nullptr, 0, 0},
    });
}

}  // namespace
