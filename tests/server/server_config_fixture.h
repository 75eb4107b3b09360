// Server configurations for tests: a valid default that each test bends one
// field at a time, and a server block outside any KalvorObject.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "kalvor/kalvor_records.h"
#include "server/config/server_block.h"
#include "server/server_engine.h"

namespace srvcfg {

// A point-list entry that passes the check as it is.
inline ObjectConfig Entry(u32 type, u32 ioa, u16 range = 1, u16 ca = 1) {
    ObjectConfig e{};
    e.u32TypeId = type;
    e.u32IOA = ioa;
    e.u16Range = range;
    e.u16CommonAddress = ca;
    if ((type >= 45 && type <= 64)) {
        e.u32ControlModel = DIRECT_OPERATE;
    } else if (type == 15 || type == 37) {
        e.u32InterrogationGroup = REQCOGEN;
    } else if (type < 38 || type > 40) {
        e.u32InterrogationGroup = INROGEN;
    }
    if (type >= 110 && type <= 112) e.u32KPA = PARAMETER_THRESHOLDVALUE;
    return e;
}

inline ServerConnectionSettings Connection(u16 port = 2404) {
    ServerConnectionSettings s{};
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 30;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u16EventBufferSize = 100;
    s.u16PortNumber = port;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "127.0.0.1");
    std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "0.0.0.0");
    return s;
}

// Owns the arrays a StackConfig points to; Build() wires the pointers.
struct Config {
    ServerConfig server{};
    std::vector<ServerConnectionSettings> connections;
    std::vector<ObjectConfig> objects;
    StackConfig stack{};

    // One listening connection, one common address, a single-point range
    // and a single command.
    static Config Default() {
        Config c;
        c.server.u8CommonAddressCount = 1;
        c.server.au16CommonAddress[0] = 1;
        c.server.u16ShortPulseTime = 100;
        c.server.u16LongPulseTime = 1000;
        c.server.u32COTSize = COT_TWO_BYTE;
        c.server.u8MeasuredValueEvents = 1;
        c.server.u8MeasuredValueInInterrogation = 1;
        c.connections.push_back(Connection());
        c.objects = {Entry(M_SP_NA_1, 100, 10), Entry(C_SC_NA_1, 200)};
        return c;
    }

    StackConfig *Build() {
        stack = StackConfig{};
        stack.sServerConfig = server;
        stack.sServerConfig.u16NoofConnection = static_cast<u16>(connections.size());
        stack.sServerConfig.psServerConnectionSettings = connections.empty() ? nullptr : connections.data();
        stack.sServerConfig.u16NoofObject = static_cast<u16>(objects.size());
        stack.sServerConfig.psObjectConfig = objects.empty() ? nullptr : objects.data();
        return &stack;
    }
};

// A server engine block outside any KalvorObject; freed as a loaded one.
struct Block {
    KalvorObject object{};
    Block() {
        object.sStackCreateParams.u32AppFlag = APP_SERVER;
        object.u32State = OBJECT_STATE_CREATED;
        i16 value = 0;
        EXPECT_EQ(eServerCreate(&object, &value), 0);
    }
    ~Block() {
        i16 value = 0;
        object.u32State = OBJECT_STATE_LOADED;
        EXPECT_EQ(eServerFree(&object, &value), 0);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    SCLServerParameters *operator->() const { return object.psSCLServerParameters; }
    SCLServerParameters *get() const { return object.psSCLServerParameters; }
};

// Check, then load, as the API does.
inline i16 Load(Block &block, Config &config, i16 *value) {
    StackConfig *stack = config.Build();
    const i16 code = eServerCheckConfiguration(stack, value);
    if (code) return code;
    return eServerLoadConfiguration(block.get(), stack, value);
}

}  // namespace srvcfg
