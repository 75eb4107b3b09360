// What a client acknowledged before its connection was lost stays
// acknowledged, seen by scripted clients over loopback: a client holding
// twelve frames sends a command whose N(R) covers half of them and an S
// frame that covers all, and resets the connection while the command's
// callback runs; the next client gets none of the twelve again.
#include <gtest/gtest.h>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;
using codec_test::Hex;

class SessionEnd : public srvtx::InOwnDirectory {};

TEST_F(SessionEnd, WhatTheClientAcknowledgedBeforeAResetIsNotSentAgain) {
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { Recorded().Release(); }
    } release;
    struct Row {
        const char *name;
        bool oneSegment;  // the S frame travels with the command, or after it on its own
    } rows[] = {
        {"the S frame in the command's segment", true},
        {"the S frame in a segment of its own", false},
    };
    constexpr u16 kFrames = 12;  // the window of the first connection
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outstation server(BoundConfig(1, kFrames));
        ktest::Iec104Peer holder(Acknowledging(1));
        ASSERT_TRUE(Join(holder, server.Port(0), true));
        holder.Conn().SetAckAfterW(0);
        // Single and double points in turn: no two events share an ASDU.
        for (u32 n = 0; n < kFrames; ++n) {
            i16 value = 0;
            const srvtx::Pt point = n % 2 == 0 ? srvtx::Pt{M_SP_NA_1, 100, (n / 2 + 1) % 2}
                                               : srvtx::Pt{M_DP_NA_1, 110, 1 + (n / 2) % 2};
            ASSERT_EQ(srvtx::Update(server.Object(), {point}, &value), 0) << value;
        }
        ASSERT_EQ(Read(holder, kFrames).size(), kFrames);
        const u16 vr = holder.Conn().ReceiveSequence();
        const ktest::Bytes command =
            ktest::frame::I(holder.Conn().SendSequence(), static_cast<u16>(vr - kFrames / 2),
                            Hex("2D 01 06 00 01 00 DC 00 00 01"));
        const ktest::Bytes ack = ktest::frame::S(vr);
        Recorded().HoldNext("operate");
        if (row.oneSegment) {
            ktest::Bytes both = command;
            both.insert(both.end(), ack.begin(), ack.end());
            ASSERT_TRUE(holder.SendRaw(both));
            ASSERT_TRUE(Recorded().Wait("operate"));
        } else {
            ASSERT_TRUE(holder.SendRaw(command));
            ASSERT_TRUE(Recorded().Wait("operate"));
            ASSERT_TRUE(holder.SendRaw(ack));
        }
        holder.Reset();
        Recorded().Release();

        ktest::Iec104Peer next(Acknowledging(1));
        ASSERT_TRUE(Join(next, server.Port(0), false));
        EXPECT_EQ(Unasked(next), std::optional<Answers>(Answers{}));
        // What comes now still reaches the next client.
        i16 value = 0;
        ASSERT_EQ(srvtx::Update(server.Object(), {{M_SP_NA_1, 100, 1}}, &value), 0) << value;
        EXPECT_EQ(Read(next, 1), Answers{"01 01 03 00 01 00 64 00 00 01"});
    }
}

}  // namespace
