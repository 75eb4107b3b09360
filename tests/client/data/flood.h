// A scripted outstation's flood of numbered counters for the update tests:
// each I frame carries ten integrated totals (addresses 1 .. 10, spontaneous)
// numbered on from the last one sent, and the flood tells which counters
// the client acknowledged on its connection.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kalvor/kalvor_types.h"
#include "support/asdu_builder.h"
#include "support/iec104_peer.h"

namespace dbtest {

inline constexpr u32 kCountersPerAsdu = 10;

// Counters first .. first + 9 at addresses 1 .. 10, spontaneous.
inline ktest::Bytes Counters(u32 first) {
    ktest::AsduBuilder a(ktest::tid::M_IT_NA_1, ktest::cot::SPONT, 1);
    for (u32 i = 0; i < kCountersPerAsdu; ++i) a.Ioa(i + 1).Bcr(static_cast<int32_t>(first + i), 0);
    return a.Build();
}

// One connection's flood, on a thread of its own: the first counter of each
// I frame sent, by N(S) (each connection starts at 0).
class Flood {
public:
    Flood(ktest::PeerConnection &conn, u32 *next) : conn_(conn) {
        using namespace std::chrono_literals;
        thread_ = std::thread([this, next] {
            const auto guard = std::chrono::steady_clock::now() + 10s;
            while (!conn_.DataTransferStarted() && !stop_ && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(1ms);
            while (!stop_ && conn_.IsOpen() && firsts_.size() < 30000) {
                const u32 first = *next;
                *next += kCountersPerAsdu;  // a frame that did not go is never sent again
                if (conn_.SendI(Counters(first))) {
                    firsts_.push_back(first);
                } else if (!conn_.IsOpen()) {
                    break;
                }
            }
        });
    }
    ~Flood() { End(); }
    // Ends the flood; the counters of every frame the client acknowledged
    // on the connection, once it has closed it.
    std::vector<u32> Acknowledged() {
        using namespace std::chrono_literals;
        End();
        EXPECT_TRUE(conn_.WaitClosed(10s));
        return Counted();
    }
    // Ends the flood and closes the outstation's side of the connection
    // itself; the counters of every frame the client acknowledged before.
    std::vector<u32> CloseAndAcknowledged() {
        End();
        conn_.Close();
        return Counted();
    }

private:
    std::vector<u32> Counted() {
        const u16 nr = conn_.LastAckReceived();
        EXPECT_LE(nr, firsts_.size()) << "acknowledged frames never sent";
        std::vector<u32> counters;
        for (u16 ns = 0; ns < nr && ns < firsts_.size(); ++ns)
            for (u32 i = 0; i < kCountersPerAsdu; ++i) counters.push_back(firsts_[ns] + i);
        return counters;
    }

    void End() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    ktest::PeerConnection &conn_;
    std::vector<u32> firsts_;  // flood thread until joined
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dbtest
