// Client configurations for tests: a valid default that each test bends one
// field at a time.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kalvor/kalvor_records.h"

namespace testcfg {

inline ObjectConfig Entry(u32 type, u32 ioa, u16 range = 1, u16 ca = 1) {
    ObjectConfig e{};
    e.u32TypeId = type;
    e.u32IOA = ioa;
    e.u16Range = range;
    e.u16CommonAddress = ca;
    if (type >= 45 && type <= 64) {
        e.u32ControlModel = DIRECT_OPERATE;
    } else if (type == 15 || type == 37) {
        e.u32InterrogationGroup = REQCOGEN;
    } else if (type < 38 || type > 40) {
        e.u32InterrogationGroup = INROGEN;
    }
    if (type >= 110 && type <= 112) e.u32KPA = PARAMETER_THRESHOLDVALUE;
    return e;
}

inline ClientServerSettings Server(const char *address = "127.0.0.1", u16 port = 2404) {
    ClientServerSettings s{};
    s.u32ConnectionMode = DATA_MODE;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16KValue = 12;
    s.u16WValue = 8;
    s.u8T0 = 30;
    s.u8T1 = 15;
    s.u8T2 = 10;
    s.u16T3 = 20;
    s.u32CommandTimeout = 5000;
    s.u32FileTransferTimeout = 60000;
    s.u16PortNumber = port;
    s.u32COTSize = COT_TWO_BYTE;
    std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "%s", address);
    std::snprintf(s.ai8FileDirectory, sizeof s.ai8FileDirectory, "%s", "/tmp");
    return s;
}

// Owns the arrays a StackConfig points to; Build() wires the pointers.
struct Config {
    ClientConfig client{};
    std::vector<ClientServerSettings> servers;
    std::vector<std::vector<ObjectConfig>> objects;
    StackConfig stack{};

    // One connection with a single-point range and a single command.
    static Config Default() {
        Config c;
        c.client.u8AutoGenerate = 0;
        c.client.u8Direction = 0;
        std::snprintf(c.client.ai8LocalIPAddress, sizeof c.client.ai8LocalIPAddress, "127.0.0.1");
        c.servers.push_back(Server());
        c.objects.push_back({Entry(M_SP_NA_1, 100, 10), Entry(C_SC_NA_1, 200)});
        return c;
    }

    // Auto-generate mode: no point list.
    static Config AutoGenerate(u16 connections = 1) {
        Config c;
        c.client.u8AutoGenerate = 1;
        for (u16 i = 0; i < connections; ++i) {
            c.servers.push_back(Server("127.0.0.1", static_cast<u16>(2404 + i)));
            c.objects.emplace_back();
        }
        return c;
    }

    // Point lists whose counts and pointers are taken from the vectors.
    StackConfig *Build() {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (i < objects.size() && !objects[i].empty()) {
                servers[i].u16NoofObject = static_cast<u16>(objects[i].size());
                servers[i].psObjectConfig = objects[i].data();
            }
        }
        client.u16NoofServer = static_cast<u16>(servers.size());
        client.psClientServerSettings = servers.empty() ? nullptr : servers.data();
        stack = StackConfig{};
        stack.sClientConfig = client;
        return &stack;
    }

    // As Build(), but keeps counts and pointers as the test set them.
    StackConfig *BuildRaw() {
        client.psClientServerSettings = servers.empty() ? nullptr : servers.data();
        stack = StackConfig{};
        stack.sClientConfig = client;
        return &stack;
    }
};

}  // namespace testcfg
