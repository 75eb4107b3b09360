// I-frames of short floats and a write loop, for the benches' own
// outstations on loopback sockets.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "kalvor/kalvor.h"

namespace bench {

// M_ME_NC_1 with a two-octet cause, common address 1: `count` objects with
// their own addresses from firstIoa on (after `wrapAfter`, 1 again; 0: no
// wrap) and the values firstValue, firstValue + 1, ...
inline std::vector<u8> FloatAsdu(u32 firstIoa, float firstValue, int count = 30, u8 cause = 3, u32 wrapAfter = 0) {
    std::vector<u8> a{M_ME_NC_1, static_cast<u8>(count), cause, 0, 1, 0};
    a.reserve(6 + static_cast<size_t>(count) * 8);
    for (int i = 0; i < count; ++i) {
        u32 ioa = firstIoa + static_cast<u32>(i);
        if (wrapAfter != 0) ioa = (ioa - 1) % wrapAfter + 1;
        a.push_back(static_cast<u8>(ioa));
        a.push_back(static_cast<u8>(ioa >> 8));
        a.push_back(static_cast<u8>(ioa >> 16));
        const float v = firstValue + static_cast<float>(i);
        u32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k) a.push_back(static_cast<u8>(bits >> (8 * k)));
        a.push_back(0);
    }
    return a;
}

inline std::vector<u8> IFrame(const std::vector<u8> &asdu, u16 ns, u16 nr) {
    std::vector<u8> f(6 + asdu.size());
    f[0] = 0x68;
    f[1] = static_cast<u8>(asdu.size() + 4);
    f[2] = static_cast<u8>(ns << 1);
    f[3] = static_cast<u8>(ns >> 7);
    f[4] = static_cast<u8>(nr << 1);
    f[5] = static_cast<u8>(nr >> 7);
    std::memcpy(f.data() + 6, asdu.data(), asdu.size());
    return f;
}

// Sends all n octets; false when the connection is gone.
inline bool WriteAll(int fd, const u8 *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace bench
