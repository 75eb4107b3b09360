// Times direct-execute single commands to one point, as both command benches do.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kalvor/kalvor_api.h"

namespace bench {

struct OperateTimes {
    std::vector<double> micros;  // sorted, warm-up left out
    int failures = 0;
    double At(double share) const { return micros[static_cast<std::size_t>(share * (micros.size() - 1))]; }
};

// Waits for the client's connection to 127.0.0.1:port, lets its start-up
// requests go first, then sends `count` C_SC_NA_1 to address 100 after 500
// that warm up.
inline OperateTimes TimeDirectOperate(KalvorObject *client, u16 port, int count) {
    using Clock = std::chrono::steady_clock;
    i16 value = 0;
    PointAddress a{};
    a.u16PortNumber = port;
    a.u16CommonAddress = 1;
    a.u32IOA = 100;
    a.u32TypeId = C_SC_NA_1;
    std::strcpy(a.ai8IPAddress, "127.0.0.1");
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (u32 status = 0; status != 1 && Clock::now() < until;) {
        KalvorClientStatus(client, &a, &status, &value);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    u8 on = 1;
    PointValue v{};
    v.sTime.u8Day = 1;
    v.sTime.u8Month = 1;
    v.sTime.u16Year = 2024;
    v.u32DataType = SINGLE_POINT_DATA;
    v.u32DataSize = 1;
    v.pvValue = &on;
    CommandParams cp{};

    OperateTimes t;
    t.micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count + 500; ++i) {
        const auto start = Clock::now();
        const i16 result = KalvorOperate(client, &a, &v, &cp, &value);
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (result != 0) ++t.failures;
        if (i >= 500) t.micros.push_back(took);
    }
    std::sort(t.micros.begin(), t.micros.end());
    return t;
}

}  // namespace bench
