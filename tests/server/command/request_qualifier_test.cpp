// Requests whose variable structure qualifier announces other than the one
// object they carry (none, several, or a sequence), sent by a scripted client
// over loopback: for every control-direction type the server serves, such a
// request is refused like one whose length is not that of one object. Nothing
// of it is carried out (no callback) or answered, the connection is closed
// with the error reported, and the server takes the client again.
#include <gtest/gtest.h>

#include <string>

#include "point_command_fixture.h"
#include "protocol/decode_control.h"

namespace {

using namespace srvpc;
using codec_test::Hex;
using codec_test::ToHex;

constexpr u16 kId = 26;
const std::string kTime = " 10 27 05 0A 21 03 12";

// Every control-direction type served, as a request that is carried out or
// answered when its qualifier is 01 ("VV" stands for the qualifier); cause
// size 2, originator 2A, common address 1, the points of PointConfig.
struct Request {
    const char *name;
    std::string asdu;
};

const std::vector<Request> &Requests() {
    static const std::vector<Request> rows = {
        {"single command", "2D VV 06 2A 01 00 2C 01 00 01"},
        {"double command", "2E VV 06 2A 01 00 DC 00 00 01"},
        {"regulating step command", "2F VV 06 2A 01 00 DC 00 00 01"},
        {"normalised set point", "30 VV 06 2A 01 00 E6 00 00 00 40 00"},
        {"scaled set point", "31 VV 06 2A 01 00 E6 00 00 64 00 00"},
        {"float set point", "32 VV 06 2A 01 00 E6 00 00 00 00 80 3F 00"},
        {"bitstring command", "33 VV 06 2A 01 00 F0 00 00 01 02 03 04"},
        {"single command with time", "3A VV 06 2A 01 00 2C 01 00 01" + kTime},
        {"double command with time", "3B VV 06 2A 01 00 DC 00 00 01" + kTime},
        {"regulating step command with time", "3C VV 06 2A 01 00 DC 00 00 01" + kTime},
        {"normalised set point with time", "3D VV 06 2A 01 00 E6 00 00 00 40 00" + kTime},
        {"scaled set point with time", "3E VV 06 2A 01 00 E6 00 00 64 00 00" + kTime},
        {"float set point with time", "3F VV 06 2A 01 00 E6 00 00 00 00 80 3F 00" + kTime},
        {"bitstring command with time", "40 VV 06 2A 01 00 F0 00 00 01 02 03 04" + kTime},
        {"interrogation", "64 VV 06 2A 01 00 00 00 00 14"},
        {"counter interrogation", "65 VV 06 2A 01 00 00 00 00 05"},
        {"counter freeze", "65 VV 06 2A 01 00 00 00 00 45"},
        {"read", "66 VV 05 2A 01 00 FA 00 00"},
        {"clock synchronisation", "67 VV 06 2A 01 00 00 00 00" + kTime},
        {"reset of process", "69 VV 06 2A 01 00 00 00 00 02"},
        {"test command", "6B VV 06 2A 01 00 00 00 00 CD AB" + kTime},
        {"normalised parameter", "6E VV 06 2A 01 00 90 01 00 00 40 01"},
        {"scaled parameter", "6F VV 06 2A 01 00 90 01 00 64 00 01"},
        {"float parameter", "70 VV 06 2A 01 00 9A 01 00 00 00 80 3F 01"},
        {"directory call", "7A VV 05 2A 01 00 00 00 00 00 00 00 00"},
        {"file acknowledgement", "7C VV 0D 2A 01 00 00 00 00 05 00 01 01"},
    };
    return rows;
}

// None, two, 127, a sequence of none, of one, of 127.
constexpr u8 kQualifiers[] = {0x00, 0x02, 0x7F, 0x80, 0x81, 0xFF};

Bytes WithQualifier(const std::string &asdu, u8 vsq) {
    char octet[3];
    std::snprintf(octet, sizeof octet, "%02X", static_cast<unsigned>(vsq));
    std::string hex = asdu;
    hex.replace(hex.find("VV"), 2, octet);
    return Hex(hex);
}

i16 OnDebug(u16 id, DebugRecord *record, i16 *) {
    srvlink::Recorder &r = srvlink::RecorderFor(id);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.debug.push_back(*record);
    r.changed.notify_all();
    return 0;
}

class RequestQualifier : public srvtx::InOwnDirectory {};

TEST_F(RequestQualifier, ARequestAnnouncingOtherThanOneObjectIsRefusedAndTheConnectionClosed) {
    // Each request is well formed with the qualifier 01.
    for (const Request &row : Requests()) {
        const Bytes one = WithQualifier(row.asdu, 0x01);
        kalvor::ControlAsdu decoded;
        ASSERT_EQ(kalvor::DecodeControlAsdu(one.data(), one.size(), 2, true, &decoded), kalvor::ControlDecode::Decoded)
            << row.name;
    }
    srvcfg::Config config = PointConfig();
    config.server.u8FileTransferEnable = 1;
    std::snprintf(config.server.ai8FileDirectory, sizeof config.server.ai8FileDirectory, "%s",
                  std::filesystem::current_path().c_str());
    config.server.u16MaxFilesInDirectory = 25;
    config.server.u32DebugOptions = DEBUG_OPTION_ERROR;
    Recorded().Reset();
    srvcmd::Recorded().Reset();
    srvlink::RecorderFor(kId).Clear();
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = kId;
    create.pfnSelectCallback = OnSelect;
    create.pfnOperateCallback = OnOperate;
    create.pfnCancelCallback = OnCancel;
    create.pfnActTermCallback = OnTerm;
    create.pfnParameterActCallback = OnParameter;
    create.pfnReadCallback = srvcmd::OnRead;
    create.pfnClockSyncCallback = srvcmd::OnClock;
    create.pfnCounterInterrogationCallback = srvcmd::OnCounter;
    create.pfnDebugCallback = OnDebug;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    ASSERT_NE(server, nullptr) << value;
    ASSERT_EQ(KalvorLoadConfiguration(server, config.Build(), &value), 0) << value;
    ASSERT_EQ(KalvorStart(server, &value), 0) << value;
    struct FreeAtEnd {
        KalvorObject *object;
        ~FreeAtEnd() {
            i16 ignored = 0;
            EXPECT_EQ(KalvorFree(object, &ignored), 0) << ignored;
        }
    } freeAtEnd{server};

    ktest::Iec104Peer peer(Acknowledging(1));
    ASSERT_TRUE(Join(peer, config.connections[0].u16PortNumber, true));
    for (const Request &row : Requests()) {
        for (const u8 vsq : kQualifiers) {
            SCOPED_TRACE(::testing::Message() << row.name << ", qualifier " << static_cast<int>(vsq));
            srvlink::RecorderFor(kId).Clear();
            ASSERT_TRUE(peer.SendI(WithQualifier(row.asdu, vsq)));
            // A TESTFR act behind it: its con would come after any answer;
            // the close comes instead.
            peer.SendU(ktest::TESTFR_ACT);
            bool closed = false;
            for (;;) {
                const std::optional<ktest::Apdu> a = peer.ReadApdu(5s);
                if (!a) {
                    closed = true;
                    break;
                }
                if (a->IsI()) ADD_FAILURE() << "answered: " << ToHex(a->asdu);
                if (a->IsU(ktest::TESTFR_CON)) break;
            }
            ASSERT_TRUE(closed);
            EXPECT_TRUE(Recorded().Take().empty());
            EXPECT_TRUE(srvcmd::Recorded().Take().empty());
            const std::vector<DebugRecord> debug = srvlink::RecorderFor(kId).Debug();
            ASSERT_FALSE(debug.empty());
            EXPECT_EQ(debug[0].i16ErrorCode, APP_ERROR_INVALID_FRAME);
            EXPECT_EQ(debug[0].i16ErrorValue, APP_ERRORVALUE_104RECEIVEFRAMEFAILED);
            // Served again on a new connection.
            peer.Close();
            ASSERT_TRUE(Join(peer, config.connections[0].u16PortNumber, false));
        }
    }
    // A request as it should be is carried out.
    EXPECT_EQ(Ask(peer, "2D 01 06 2A 01 00 2C 01 00 01", 1), Answers{"2D 01 07 2A 01 00 2C 01 00 01"});
    EXPECT_EQ(Recorded().Take().size(), 1u);
}

}  // namespace
