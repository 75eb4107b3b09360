// The client configuration check: one faulty field per case, and the
// configurations at the edges that must pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>

#include "client/config/config_fixture.h"
#include "client/config/engine_block.h"
#include "kalvor/kalvor_api.h"
#include "support/address_texts.h"

namespace {

using testcfg::Config;
using testcfg::Entry;
using testcfg::Server;

// Shorthand for the two return codes: the cases show C5 for faults in an entry's address, range,
// cyclic or background time, and a protection event's group, and C6 for every other refusal.
constexpr i16 C5 = APP_ERROR_LOADCONFIG_FAILED;
constexpr i16 C6 = APP_ERROR_CHECKALLOCLOGICNODE;
// A sentinel written into the value before each check; a check that passes must leave it in place,
// so Check expects it, not zero, whenever a case's code is 0.
constexpr i16 kUntouched = 0x5A5A;

// One scenario: bend edits the builder's records before Build wires them, and rewire edits the
// built StackConfig for fields Build sets itself, such as counts and pointers; code 0 means the
// configuration must pass and value is then ignored.
struct Case {
    const char *name;
    std::function<void(Config &)> bend;          // on the records before they are wired
    std::function<void(StackConfig &)> rewire;   // on the wired configuration
    i16 code;
    i16 value;
};

// Precondition: connection 0 has at least one entry, which the Default and TwoServers builders
// provide.
ObjectConfig &FirstEntry(Config &c) { return c.objects[0][0]; }

// Runs one case against an already bent Config: build, rewire, check, then compare both the
// returned code and the value the check reports.
void Check(Config &c, const Case &k) {
    StackConfig *config = c.Build();
    // Rewire runs after Build so that its changes to counts and pointers are not overwritten by
    // the wiring.
    if (k.rewire) k.rewire(*config);
    i16 value = kUntouched;
    const i16 code = eClientCheckConfiguration(config, &value);
    EXPECT_EQ(code, k.code) << k.name;
    // For a passing case such as {"port 65000", ..., 0, 0} the expected value is 0x5A5A from
    // kUntouched, not the case's 0, so a check that writes a value on success fails here.
    EXPECT_EQ(value, k.code ? k.value : kUntouched) << k.name;
}

// Each case gets a fresh Config from make, so one case's bend never carries into the next.
void RunCases(const std::vector<Case> &cases, Config (*make)()) {
    for (const Case &k : cases) {
        // The configuration comes from the builder each time, not from a shared copy, which keeps
        // the cases independent in any order.
        Config c = make();
        if (k.bend) k.bend(c);
        Check(c, k);
    }
}

Config TwoServers() {
    Config c = Config::Default();
    c.servers.push_back(Server("127.0.0.2", 2404));
    c.objects.push_back({Entry(M_ME_NC_1, 100, 5)});
    return c;
}

TEST(ConfigCheck, ClientPartAndConnectionFields) {
    // Bounds seen here: 1 to 500 connections, one to five common addresses, each below 65535 and
    // distinct; k of 0 or 32768 and w of 0 or 65535 are refused; every timer must be nonzero;
    // cause sizes 0 and 3 are refused; 1 to 100 objects; port 0 and 65001 are refused.
    const std::vector<Case> cases = {
        {"no connection", nullptr, [](StackConfig &s) { s.sClientConfig.u16NoofServer = 0; }, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"501 connections", nullptr, [](StackConfig &s) { s.sClientConfig.u16NoofServer = 501; }, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"settings pointer null", nullptr, [](StackConfig &s) { s.sClientConfig.psClientServerSettings = nullptr; },
         C6, APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"debug options 16", [](Config &c) { c.client.u32DebugOptions = 16; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_DEBUG_OPTION},
        {"listen mode with a point list", [](Config &c) { c.client.u8Direction = 1; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"auto-generate flag 2", [](Config &c) { c.client.u8AutoGenerate = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_INPUTPARAMETERS},
        {"direction 2", [](Config &c) { c.client.u8Direction = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION},
        {"connection mode 2", [](Config &c) { c.servers[0].u32ConnectionMode = 2; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_CONNECTION_MODE},
        {"no common address", [](Config &c) { c.servers[0].u8CommonAddressCount = 0; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"six common addresses", [](Config &c) { c.servers[0].u8CommonAddressCount = 6; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common address 65535", [](Config &c) { c.servers[0].au16CommonAddress[0] = 65535; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common addresses 5, 5",
         [](Config &c) {
             auto &s = c.servers[0];
             s.u8CommonAddressCount = 2;
             s.au16CommonAddress[0] = s.au16CommonAddress[1] = 5;
             // The entry is moved to common address 5 so that only the duplicate address is at
             // fault, not an entry naming an address the connection lacks.
             FirstEntry(c).u16CommonAddress = 5;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"second of three is 65535",
         [](Config &c) {
             auto &s = c.servers[0];
             s.u8CommonAddressCount = 3;
             // Only the second of three slots is bad and the third is valid, so the check must
             // walk every configured slot, not just the first.
             s.au16CommonAddress[1] = 65535;
             s.au16CommonAddress[2] = 3;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"k 0", [](Config &c) { c.servers[0].u16KValue = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        {"k 32768", [](Config &c) { c.servers[0].u16KValue = 32768; }, nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        {"w 0", [](Config &c) { c.servers[0].u16WValue = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_W_VALUE},
        {"w 65535", [](Config &c) { c.servers[0].u16WValue = 65535; }, nullptr, C6, APP_ERRORVALUE_INVALID_W_VALUE},
        {"t0 0", [](Config &c) { c.servers[0].u8T0 = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"t1 0", [](Config &c) { c.servers[0].u8T1 = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"t2 0", [](Config &c) { c.servers[0].u8T2 = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"t3 0", [](Config &c) { c.servers[0].u16T3 = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_TIMEOUT},
        {"cause size 0", [](Config &c) { c.servers[0].u32COTSize = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_COT_SIZE},
        {"cause size 3", [](Config &c) { c.servers[0].u32COTSize = 3; }, nullptr, C6, APP_ERRORVALUE_INVALID_COT_SIZE},
        {"object count 0", nullptr, [](StackConfig &s) { s.sClientConfig.psClientServerSettings[0].u16NoofObject = 0; },
         C6, APP_ERRORVALUE_INVALID_NUMBEROFOBJECT},
        {"object count 101", nullptr,
         [](StackConfig &s) { s.sClientConfig.psClientServerSettings[0].u16NoofObject = 101; }, C6,
         APP_ERRORVALUE_INVALID_NUMBEROFOBJECT},
        {"objects pointer null", nullptr,
         [](StackConfig &s) { s.sClientConfig.psClientServerSettings[0].psObjectConfig = nullptr; }, C6,
         APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER},
        {"port 0", [](Config &c) { c.servers[0].u16PortNumber = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"port 65001", [](Config &c) { c.servers[0].u16PortNumber = 65001; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_PORTNUMBER},
    };
    // Every case here starts from the single-connection Default configuration.
    RunCases(cases, Config::Default);
}

TEST(ConfigCheck, SecondConnectionIsReportedAfterTheFirstPasses) {
    // All cases start from two connections; copying connection 0 over connection 1 gives the same
    // address and port, which a dial-out client refuses as an address fault.
    const std::vector<Case> cases = {
        {"same address and port", [](Config &c) { c.servers[1] = c.servers[0]; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_IPADDRESS},
        {"second k 0", [](Config &c) { c.servers[1].u16KValue = 0; }, nullptr, C6, APP_ERRORVALUE_INVALID_K_VALUE},
        // Stage 2 covers every connection before any entry is looked at.
        {"bad entry first, bad connection second",
         [](Config &c) {
             // Connection 0's entry is faulty and connection 1's port is faulty; the expected port
             // fault shows that every connection is checked before any entry.
             FirstEntry(c).u32TypeId = 2;
             // Port 0 is the same refused value as in the single-connection cases, now placed on
             // the second connection.
             c.servers[1].u16PortNumber = 0;
         },
         nullptr, C6, APP_ERRORVALUE_INVALID_PORTNUMBER},
        {"same address, other port", [](Config &c) { c.servers[1] = Server("127.0.0.1", 2405); }, nullptr, 0, 0},
        // Not a duplicate but no address either: the second record is refused.
        {"address differing in a trailing blank", [](Config &c) { c.servers[1] = Server("127.0.0.1 ", 2404); },
         nullptr, C6, APP_ERRORVALUE_INVALID_IPADDRESS},
    };
    // TwoServers gives every case a second connection whose fields can collide with or follow the
    // first.
    RunCases(cases, TwoServers);
}

// A dial-out client refuses a server address or a local address that is
// not an address a host can have (the local address may be empty: any); a
// listening client refuses such an address to listen on (its first
// connection's) and takes what its other connections say as they are.
TEST(ConfigCheck, AddressesThatAreNotAddressesAreRefused) {
    // A list never moves its elements when one is added, so the c_str pointers stored as case
    // names stay valid; a vector could reallocate and leave them dangling.
    std::list<std::string> names;  // the cases' names, kept in place
    // Builds a name such as "server address 'text'" and returns a pointer into the kept string.
    auto named = [&](const char *field, const char *text) {
        return names.emplace_back(std::string(field) + " '" + text + "'").c_str();
    };
    std::vector<Case> cases;
    // Each text from kNoAddresses yields two cases: one in the server address, which is always
    // refused, and one in the local address.
    for (const char *text : ktest::kNoAddresses) {
        cases.push_back({named("server address", text),
                         [text](Config &c) { ktest::SetAddress(c.servers[0].ai8ServerIPAddress, text); }, nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        // An empty local address is the any-address.
        const bool any = *text == '\0';
        // An empty text gives code 0 and value 0, which Check turns into an expected kUntouched;
        // any other text expects C6 with the address fault.
        const i16 code = any ? i16{0} : C6;
        const i16 value = any ? i16{0} : i16{APP_ERRORVALUE_INVALID_IPADDRESS};
        cases.push_back({named("local address", text),
                         [text](Config &c) { ktest::SetAddress(c.client.ai8LocalIPAddress, text); }, nullptr, code,
                         value});
    }
    // Texts from kAddresses pass in both fields.
    for (const char *text : ktest::kAddresses) {
        cases.push_back({named("server address", text),
                         [text](Config &c) { ktest::SetAddress(c.servers[0].ai8ServerIPAddress, text); }, nullptr, 0,
                         0});
        cases.push_back({named("local address", text),
                         [text](Config &c) { ktest::SetAddress(c.client.ai8LocalIPAddress, text); }, nullptr, 0, 0});
    }
    // Addresses no host can have: no server to dial, no address to dial from.
    for (const char *text : ktest::kNoPeerAddresses) {
        // Texts from kNoPeerAddresses are refused in both fields, unlike kNoAddresses, where an
        // empty local address passes.
        cases.push_back({named("server address", text),
                         [text](Config &c) { ktest::SetAddress(c.servers[0].ai8ServerIPAddress, text); }, nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
        cases.push_back({named("local address", text),
                         [text](Config &c) { ktest::SetAddress(c.client.ai8LocalIPAddress, text); }, nullptr, C6,
                         APP_ERRORVALUE_INVALID_IPADDRESS});
    }
    // Sixteen characters fill the field with no end: no address either.
    cases.push_back({"a server address field without an end",
                     [](Config &c) { std::memcpy(c.servers[0].ai8ServerIPAddress, "255.255.255.2555", 16); }, nullptr,
                     C6, APP_ERRORVALUE_INVALID_IPADDRESS});
    // The address cases use two connections, so the first connection's address is checked against
    // a second valid connection.
    RunCases(cases, TwoServers);

    // Listening cases start from AutoGenerate(2): the "listen mode with a point list" case shows
    // that direction 1 is refused when a point list is configured.
    std::vector<Case> listening;
    auto listen = [&](const char *text, bool refused) {
        // Empty is any address.
        refused = refused && *text != '\0';
        listening.push_back({named("listening, address to listen on", text),
                             [text](Config &c) {
                                 c.client.u8Direction = 1;
                                 // In listen mode the first connection's server address is the
                                 // address to listen on, so this is the only field checked as an
                                 // address.
                                 ktest::SetAddress(c.servers[0].ai8ServerIPAddress, text);
                             },
                             nullptr, refused ? C6 : i16{0}, refused ? i16{APP_ERRORVALUE_INVALID_IPADDRESS} : i16{0}});
        listening.push_back({named("listening, second connection's and local address", text),
                             [text](Config &c) {
                                 c.client.u8Direction = 1;
                                 // The second connection's server address and the local address
                                 // both get the same text, including texts refused above, and the
                                 // case must still pass.
                                 ktest::SetAddress(c.servers[1].ai8ServerIPAddress, text);
                                 ktest::SetAddress(c.client.ai8LocalIPAddress, text);
                             },
                             nullptr, 0, 0});
    };
    // Texts in kNoAddresses and kNoPeerAddresses are refused as the address to listen on, unless
    // empty.
    for (const char *text : ktest::kNoAddresses) listen(text, true);
    for (const char *text : ktest::kNoPeerAddresses) listen(text, true);
    for (const char *text : ktest::kAddresses) listen(text, false);
    // Built fresh with two auto-generating connections for each listening case.
    RunCases(listening, [] { return Config::AutoGenerate(2); });
}

// What a program sees: the load refuses the configuration and the object
// stays as it was, instead of a start that reports success and never
// connects.
TEST(ConfigCheck, TheLoadRefusesAServerAddressThatIsNoAddress) {
    Config config = Config::Default();
    // A path, not an address: the load must refuse it during the check.
    ktest::SetAddress(config.servers[0].ai8ServerIPAddress, "/tmp/x/");
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    i16 code = 0, value = 0;
    // Creates a client object; the load below is the first step that sees the configuration.
    KalvorObject *object = KalvorCreate(&params, &code, &value);
    ASSERT_NE(object, nullptr);
    // The load reports the same code and value as a direct call to eClientCheckConfiguration.
    EXPECT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_IPADDRESS);
    u32 state = 0;
    EXPECT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    // A refused load leaves the object in its created state rather than moving it on.
    EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_CREATED));
    // The object is freed even though no configuration was loaded.
    EXPECT_EQ(KalvorFree(object, &value), 0);
}

TEST(ConfigCheck, AutoGenerateMode) {
    // In auto-generate mode a connection may have no common address and no point list; a nonzero
    // object count is accepted only without a pointer, and a pointer only with a count of 0; equal
    // servers pass only in listen mode.
    const std::vector<Case> cases = {
        {"no common address", [](Config &c) { c.servers[0].u8CommonAddressCount = 0; }, nullptr, 0, 0},
        {"count 5 with objects", nullptr,
         [](StackConfig &s) {
             // Static so that the array still exists when the check reads it after this lambda
             // returns.
             static ObjectConfig entries[5];
             s.sClientConfig.psClientServerSettings[0].u16NoofObject = 5;
             s.sClientConfig.psClientServerSettings[0].psObjectConfig = entries;
         },
         C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER},
        {"count 5, no pointer", nullptr,
         [](StackConfig &s) { s.sClientConfig.psClientServerSettings[0].u16NoofObject = 5; }, 0, 0},
        {"pointer, count 0", nullptr,
         [](StackConfig &s) {
             // Static for the same reason: the pointer is read after the lambda has returned.
             static ObjectConfig entry;
             s.sClientConfig.psClientServerSettings[0].psObjectConfig = &entry;
         },
         0, 0},
        {"listen mode, equal servers",
         [](Config &c) {
             c.client.u8Direction = 1;
             c.servers[1] = c.servers[0];
         },
         nullptr, 0, 0},
        {"dial-out, equal servers", [](Config &c) { c.servers[1] = c.servers[0]; }, nullptr, C6,
         APP_ERRORVALUE_INVALID_IPADDRESS},
        {"k 32767", [](Config &c) { c.servers[0].u16KValue = 32767; }, nullptr, 0, 0},
        {"w above k", [](Config &c) { c.servers[0].u16WValue = 100; }, nullptr, 0, 0},
        {"port 65000", [](Config &c) { c.servers[0].u16PortNumber = 65000; }, nullptr, 0, 0},
    };
    RunCases(cases, [] { return Config::AutoGenerate(2); });
}

TEST(ConfigCheck, PointListEntries) {
    // Wraps an edit of connection 0's first entry as a bend.
    auto entry = [](std::function<void(ObjectConfig &)> f) {
        return [f](Config &c) { f(FirstEntry(c)); };
    };
    // Replaces the whole first entry, so fields such as the control model come from Entry and the
    // helpers below.
    auto replace = [](ObjectConfig e) { return [e](Config &c) { FirstEntry(c) = e; }; };
    // Each helper edits a copy and returns it, leaving the original entry unchanged.
    auto withCyclic = [](ObjectConfig e, u32 cyclic, u32 background) {
        e.u32CyclicPeriod = cyclic;
        e.u32BackgroundPeriod = background;
        return e;
    };
    auto withModel = [](ObjectConfig e, u32 model, u32 sbo) {
        e.u32ControlModel = model;
        e.u32SBOTimeout = sbo;
        return e;
    };
    auto withGroup = [](ObjectConfig e, u32 group) {
        e.u32InterrogationGroup = group;
        return e;
    };
    // An entry's last address is its first address plus range minus one: address 16777215 with
    // range 2 ends at 16777216 and is refused, while range 1 ends at 16777215 and passes. Ranges
    // run 1 to 1000, and first addresses 1 to 16777215.
    const std::vector<Case> cases = {
        {"common address 65535", entry([](ObjectConfig &e) { e.u16CommonAddress = 65535; }), nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"common address not configured", entry([](ObjectConfig &e) { e.u16CommonAddress = 7; }), nullptr, C6,
         APP_ERRORVALUE_INVALID_COMMONADDRESS},
        {"type 2", entry([](ObjectConfig &e) { e.u32TypeId = 2; }), nullptr, C6, APP_ERRORVALUE_INVALID_TYPEID},
        {"type 113", entry([](ObjectConfig &e) { e.u32TypeId = 113; }), nullptr, C6, APP_ERRORVALUE_INVALID_TYPEID},
        {"type 0", entry([](ObjectConfig &e) { e.u32TypeId = 0; }), nullptr, C6, APP_ERRORVALUE_INVALID_TYPEID},
        {"first address 0", entry([](ObjectConfig &e) { e.u32IOA = 0; }), nullptr, C5,
         APP_ERRORVALUE_INVALID_IOA_ADDRESS},
        {"first address 16777216", entry([](ObjectConfig &e) { e.u32IOA = 16777216; }), nullptr, C5,
         APP_ERRORVALUE_INVALID_IOA_ADDRESS},
        {"range 0", entry([](ObjectConfig &e) { e.u16Range = 0; }), nullptr, C5, APP_ERRORVALUE_INVALID_RANGE},
        {"range 1001", entry([](ObjectConfig &e) { e.u16Range = 1001; }), nullptr, C5, APP_ERRORVALUE_INVALID_RANGE},
        {"last address past 16777215", replace(Entry(M_SP_NA_1, 16777215, 2)), nullptr, C5,
         APP_ERRORVALUE_INVALID_RANGE},
        {"last address 16777215", replace(Entry(M_SP_NA_1, 16777215, 1)), nullptr, 0, 0},
        {"monitor type, direct operate", replace(withModel(Entry(M_SP_NA_1, 1), DIRECT_OPERATE, 0)), nullptr, C6,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"monitor type, select time-out", replace(withModel(Entry(M_ME_NC_1, 1), STATUS_ONLY, 100)), nullptr, C6,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"parameter, select time-out", replace(withModel(Entry(P_ME_NA_1, 1), STATUS_ONLY, 1)), nullptr, C6,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"integrated total, group 20", replace(withGroup(Entry(M_IT_NA_1, 1), INROGEN)), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"integrated total, group 41", replace(withGroup(Entry(M_IT_TB_1, 1), REQCO4)), nullptr, 0, 0},
        {"protection event, cyclic 60", replace(withCyclic(Entry(M_EP_TD_1, 1), 60, 0)), nullptr, C5,
         APP_ERRORVALUE_INVALID_CYCLICTRANSTIME},
        {"protection event, background 60", replace(withCyclic(Entry(M_EP_TE_1, 1), 0, 60)), nullptr, C5,
         APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME},
        {"protection event, group 20", replace(withGroup(Entry(M_EP_TF_1, 1), INROGEN)), nullptr, C5,
         APP_ERRORVALUE_INVALID_COT},
        {"protection event", replace(Entry(M_EP_TD_1, 1)), nullptr, 0, 0},
        {"measured value, group 0", replace(withGroup(Entry(M_ME_NA_1, 1), NOTUSED)), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"measured value, group 37", replace(withGroup(Entry(M_ME_TE_1, 1), REQCOGEN)), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"type 21, group 36", replace(withGroup(Entry(M_ME_ND_1, 1), INRO16)), nullptr, 0, 0},
        {"parameter, group 0", replace(withGroup(Entry(P_ME_NC_1, 1), NOTUSED)), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"command, status only", replace(withModel(Entry(C_SC_NA_1, 1), STATUS_ONLY, 0)), nullptr, C6,
         APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, direct operate with time-out", replace(withModel(Entry(C_SC_NA_1, 1), DIRECT_OPERATE, 5000)),
         nullptr, C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, select without time-out", replace(withModel(Entry(C_DC_TA_1, 1), SELECT_BEFORE_OPERATE, 0)),
         nullptr, C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"command, select with time-out", replace(withModel(Entry(C_SE_TC_1, 1), SELECT_BEFORE_OPERATE, 5000)),
         nullptr, 0, 0},
        {"command, control model 7", replace(withModel(Entry(C_RC_NA_1, 1), 7, 0)), nullptr, 0, 0},
        {"command, group 20", replace(withGroup(Entry(C_SE_NA_1, 1), INROGEN)), nullptr, C6,
         APP_ERRORVALUE_INVALID_COT},
        {"bitstring command, select", replace(withModel(Entry(C_BO_NA_1, 1), SELECT_BEFORE_OPERATE, 5000)), nullptr,
         C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT},
        {"bitstring command, direct", replace(Entry(C_BO_TA_1, 1)), nullptr, 0, 0},
        {"parameter, kind 0", entry([](ObjectConfig &e) { e = Entry(P_ME_NA_1, 1); e.u32KPA = 0; }), nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"parameter, kind 5", entry([](ObjectConfig &e) { e = Entry(P_ME_NB_1, 1); e.u32KPA = 5; }), nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"single point, kind 1", entry([](ObjectConfig &e) { e.u32KPA = 1; }), nullptr, C6,
         APP_ERRORVALUE_INVALID_KPA},
        {"parameter, kind 4", entry([](ObjectConfig &e) { e = Entry(P_ME_NC_1, 1); e.u32KPA = 4; }), nullptr, 0, 0},
    };
    // Every case edits or replaces the first entry of the Default configuration.
    RunCases(cases, Config::Default);
}

TEST(ConfigCheck, DuplicatePoints) {
    // Adds common address 2 to connection 0 so that entries can be placed under it, then replaces
    // the whole point list.
    auto list = [](std::vector<ObjectConfig> entries) {
        return [entries](Config &c) {
            c.servers[0].u8CommonAddressCount = 2;
            c.servers[0].au16CommonAddress[1] = 2;
            c.objects[0] = entries;
        };
    };
    // Overlap is refused only within one family under one common address: 100 with range 10 covers
    // 100 to 109, so 105 clashes; ranges 1 to 10 and 10 to 14 overlap at 10, while 1 to 10 and 11
    // to 15 only meet and pass.
    const std::vector<Case> cases = {
        {"time-tagged twin inside a range", list({Entry(M_SP_NA_1, 100, 10), Entry(M_SP_TB_1, 105)}), nullptr, C6,
         APP_ERRORVALUE_INVALID_IOA},
        {"other family at the same address", list({Entry(M_SP_NA_1, 100, 10), Entry(M_DP_NA_1, 105)}), nullptr, 0, 0},
        {"twin under another common address", list({Entry(M_SP_NA_1, 100, 10), Entry(M_SP_TB_1, 105, 1, 2)}),
         nullptr, 0, 0},
        {"ranges overlapping at the last address", list({Entry(M_ME_NC_1, 1, 10), Entry(M_ME_TF_1, 10, 5)}), nullptr,
         C6, APP_ERRORVALUE_INVALID_IOA},
        {"ranges meeting", list({Entry(M_ME_NC_1, 1, 10), Entry(M_ME_TF_1, 11, 5)}), nullptr, 0, 0},
        {"single commands 45 and 58", list({Entry(C_SC_NA_1, 7), Entry(C_SC_TA_1, 7)}), nullptr, C6,
         APP_ERRORVALUE_INVALID_IOA},
        {"type 21 and 9 are other families", list({Entry(M_ME_ND_1, 7), Entry(M_ME_NA_1, 7)}), nullptr, 0, 0},
        {"parameters 110 and 111", list({Entry(P_ME_NA_1, 7), Entry(P_ME_NB_1, 7)}), nullptr, 0, 0},
        {"the same entry twice", list({Entry(M_EP_TE_1, 9), Entry(M_EP_TE_1, 9)}), nullptr, C6,
         APP_ERRORVALUE_INVALID_IOA},
    };
    // The duplicate cases all use Default with the point list replaced.
    RunCases(cases, Config::Default);
}

TEST(ConfigCheck, DuplicatesAcrossConnections) {
    Config c = TwoServers();
    // The same points under another connection are not duplicates; the check compares entries only
    // within a connection.
    c.objects[1] = {Entry(M_SP_NA_1, 100, 10)};  // same point as connection 0, other server
    Check(c, {"same point at another server", nullptr, nullptr, 0, 0});
}

TEST(ConfigCheck, PointCountBeyondSixteenBitsIsRefused) {
    Config c = Config::Default();
    c.objects[0].clear();
    // Entries of 1000 points each, starting at 1, 1001, 2001 and so on, do not overlap; 66 of them
    // make 66000 points, beyond what sixteen bits can count.
    for (u32 i = 0; i < 66; ++i) c.objects[0].push_back(Entry(M_SP_NA_1, 1 + i * 1000, 1000));
    Check(c, {"66000 points", nullptr, nullptr, C6, APP_ERRORVALUE_INVALID_OBJECTNUMBER});
    // Keeping 65 entries gives 65000 points at addresses 1 to 65000; adding 535 more from address
    // 70000 makes exactly 65535 without overlap.
    c.objects[0].resize(65);
    c.objects[0].push_back(Entry(M_SP_NA_1, 70000, 535));
    Check(c, {"65535 points", nullptr, nullptr, 0, 0});
}

// A passing check must not write defaults or normalised values back into the caller's records.
TEST(ConfigCheck, LeavesTheConfigurationAsItWas) {
    Config c = Config::Default();
    // A periodic request and a zero command time-out are the kind of fields a check might be
    // tempted to fill in.
    c.servers[0].au32PeriodicRequest[0] = 5;
    c.servers[0].u32CommandTimeout = 0;
    StackConfig *config = c.Build();
    const std::vector<ObjectConfig> before = c.objects[0];
    const ClientServerSettings settings = c.servers[0];
    i16 value = 0;
    // The check must pass here; otherwise the comparisons below would say nothing.
    ASSERT_EQ(eClientCheckConfiguration(config, &value), 0);
    // Byte-wise comparison against copies taken before the check, covering the connection record
    // and every entry.
    EXPECT_EQ(std::memcmp(&settings, &c.servers[0], sizeof settings), 0);
    EXPECT_EQ(std::memcmp(before.data(), c.objects[0].data(), sizeof(ObjectConfig) * before.size()), 0);
}

}  // namespace
