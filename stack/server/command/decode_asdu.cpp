// Control-direction decoding and dispatch: every I frame taken in data
// transfer is decoded here on its connection's link task and handed to the
// handler of its type and cause; unknown types and common addresses get
// their negative mirrors. The link takes a request only once the intake
// check here finds room for all its answers and its turn: a request whose
// effect would change what an earlier answer still to be built reads, or
// would cut it, waits for that answer. Threads: see command_handlers.h.
#include <cstdio>
#include <cstring>

#include "protocol/asdu_time.h"
#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/data/event_ring.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"

using namespace slink;

namespace {

constexpr u16 kBroadcast = 65535;

// The handlers of one range of types by cause octet (the whole octet, so a
// cause with its test or P/N bit set takes the "other" handler). A null
// handler is the cause-45 mirror.
struct DispatchRow {
    u8 u8First;
    u8 u8Last;
    ServerRequestHandler pfActivation;    // cause 6
    ServerRequestHandler pfDeactivation;  // cause 8
    ServerRequestHandler pfRequest;       // cause 5
    ServerRequestHandler pfFile;          // cause 13
    ServerRequestHandler pfOther;         // any other cause
};

i16 SelectOrExecute(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value);

constexpr DispatchRow kDispatch[] = {
    {C_SC_NA_1, C_BO_NA_1, SelectOrExecute, eServerCancel, nullptr, nullptr, nullptr},
    {C_SC_TA_1, C_BO_TA_1, SelectOrExecute, eServerCancel, nullptr, nullptr, nullptr},
    {C_IC_NA_1, C_IC_NA_1, eServerInterrogationCommand, eServerInterrogationDeactivate, nullptr, nullptr, nullptr},
    {C_CI_NA_1, C_CI_NA_1, eServerCounterInterrogationCommand, eServerCounterInterrogationDeactivate, nullptr,
     nullptr, nullptr},
    {C_RD_NA_1, C_RD_NA_1, nullptr, nullptr, eServerReadCommand, nullptr, nullptr},
    {C_CS_NA_1, C_CS_NA_1, eServerClockSyncCommand, nullptr, nullptr, nullptr, nullptr},
    {C_RP_NA_1, C_RP_NA_1, eServerResetProcess, nullptr, nullptr, nullptr, nullptr},
    // The test command judges its cause itself.
    {C_TS_TA_1, C_TS_TA_1, eServerTestCommand, eServerTestCommand, eServerTestCommand, eServerTestCommand,
     eServerTestCommand},
    {P_ME_NA_1, P_ME_NC_1, eServerParameterMeasuredValue, nullptr, nullptr, nullptr, nullptr},
    // A call of the directory (5) or of a file (13); a file's or section's
    // acknowledgement (13). Under any other cause nothing of a transfer is
    // touched.
    {F_SC_NA_1, F_SC_NA_1, nullptr, nullptr, eServerFileRequest, eServerFileRequest, nullptr},
    {F_AF_NA_1, F_AF_NA_1, nullptr, nullptr, nullptr, eServerFileRequest, nullptr},
};

// The S/E bit of the command's qualifier: 1 select, 0 execute; the
// bitstrings have none and always execute.
i16 SelectOrExecute(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    u8 qualifier = 0;
    switch (r->u32TypeId) {
        case C_SC_NA_1:
        case C_SC_TA_1: qualifier = r->u8Sco; break;
        case C_DC_NA_1:
        case C_DC_TA_1:
        case C_RC_NA_1:
        case C_RC_TA_1: qualifier = r->u8DcoRco; break;
        case C_SE_NA_1:
        case C_SE_NB_1:
        case C_SE_NC_1:
        case C_SE_TA_1:
        case C_SE_TB_1:
        case C_SE_TC_1: qualifier = r->u8QosQpm; break;
        default: break;
    }
    return (qualifier & 0x80) ? eServerSelect(b, c, r, value) : eServerOperate(b, c, r, value);
}

const DispatchRow *RowOf(u32 type) {
    for (const DispatchRow &row : kDispatch)
        if (type >= row.u8First && type <= row.u8Last) return &row;
    return nullptr;
}

bool BroadcastAllowed(u32 type) {
    return type == C_IC_NA_1 || type == C_CI_NA_1 || type == C_CS_NA_1 || type == C_RP_NA_1;
}

bool CommonAddressKnown(const ServerConfig &config, u32 type, u16 ca) {
    if (ca == kBroadcast) return BroadcastAllowed(type);
    for (u8 i = 0; i < config.u8CommonAddressCount; ++i)
        if (config.au16CommonAddress[i] == ca) return true;
    return false;
}

i16 Dispatch(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    const DispatchRow *row = RowOf(r->u32TypeId);
    if (row == nullptr) return eServerRespondUnknownType(b, c, r, value);
    ServerRequestHandler handler;
    switch (r->u32Cot) {
        case COT_ACTIVATION: handler = row->pfActivation; break;
        case COT_DEACTIVATION: handler = row->pfDeactivation; break;
        case COT_REQUEST: handler = row->pfRequest; break;
        case COT_FILE_TRANSFER: handler = row->pfFile; break;
        default: handler = row->pfOther; break;
    }
    return handler ? handler(b, c, r, value) : eServerRespondUnknownCot(b, c, r, value);
}

}  // namespace

void ServerFromControlAsdu(const kalvor::ControlAsdu &s, ServerDecodedAsdu *d) {
    d->u32TypeId = s.u32TypeId;
    d->u8Vsq = s.u8Vsq;
    d->u32Cot = s.u8CotOctet;
    d->u16CommonAddress = s.u16CA;
    d->u32IOA = s.u32IOA;
    d->u8Qoi = s.u8Qoi;
    d->u8Qcc = s.u8Qcc;
    d->u8Sco = s.u8Sco;
    d->u8DcoRco = s.u8DcoRco;
    d->u8QosQpm = s.u8QosQpm;
    d->i16Nva = s.i16Nva;
    d->i16Sva = s.i16Sva;
    d->f32R32 = s.f32R32;
    d->u32Bsi = s.u32Bsi;
    d->u8Qrp = s.u8Qrp;
    d->u16Tsc = s.u16Tsc;
    d->u16Nof = s.u16Nof;
    d->u8Nos = s.u8Nos;
    d->u8Afq = s.u8Afq;
    d->u32Scq = s.u8Scq;
    d->u8Originator = s.u8Originator;
    std::memcpy(d->au8TimeTag, s.au8Time, sizeof d->au8TimeTag);
    d->u8RawLength = s.u8RawLength;
    std::memcpy(d->au8Raw, s.au8Raw, s.u8RawLength);
}

void ServerToControlAsdu(const ServerDecodedAsdu &d, kalvor::ControlAsdu *s) {
    std::memset(s, 0, sizeof *s);
    s->u32TypeId = d.u32TypeId;
    s->u8Vsq = d.u8Vsq;
    s->u8CotOctet = static_cast<u8>(d.u32Cot);
    s->u8Originator = d.u8Originator;
    s->u16CA = d.u16CommonAddress;
    s->u32IOA = d.u32IOA;
    s->u8Sco = d.u8Sco;
    s->u8DcoRco = d.u8DcoRco;
    s->u8QosQpm = d.u8QosQpm;
    s->i16Nva = d.i16Nva;
    s->i16Sva = d.i16Sva;
    s->f32R32 = d.f32R32;
    s->u32Bsi = d.u32Bsi;
    s->u8Qoi = d.u8Qoi;
    s->u8Qcc = d.u8Qcc;
    s->u8Qrp = d.u8Qrp;
    s->u16Tsc = d.u16Tsc;
    s->u16Nof = d.u16Nof;
    s->u8Nos = d.u8Nos;
    s->u8Scq = static_cast<u8>(d.u32Scq);
    s->u8Afq = d.u8Afq;
    std::memcpy(s->au8Time, d.au8TimeTag, sizeof s->au8Time);
    const u8 raw = d.u8RawLength < sizeof s->au8Raw ? d.u8RawLength : static_cast<u8>(sizeof s->au8Raw);
    s->u8RawLength = raw;
    std::memcpy(s->au8Raw, d.au8Raw, raw);
}

i16 ServerDecodeR32(u32 u32Octets, float *pf32Value, i16 *) {
    *pf32Value = kalvor::AsduR32Value(u32Octets);
    return EC_NONE;
}

bool ServerRequestRoom(SCLServerParameters *b, u16 c, const u8 *apdu, u16 length) {
    if (!ServerResponseRoom(b, c)) return false;
    if (length <= kalvor::kApciSize) return true;
    const u8 *asdu = apdu + kalvor::kApciSize;
    // The qualifier octet of a station command (after the identifier, the
    // cause, the common address and the object address), if it came.
    const u16 at = static_cast<u16>(7 + Config(b).u32COTSize);
    const bool qualified = length - kalvor::kApciSize > at;
    const u8 qualifier = qualified ? asdu[at] : 0;
    switch (asdu[0]) {
        // Interrogations, counter reads, reads and directories wait as long
        // answers in a queue of their own, which holds a bounded number of
        // them.
        case C_IC_NA_1:
        case C_RD_NA_1: return ServerAnswerRoom(b, c, SERVER_RING_DATA);
        case F_SC_NA_1: return ServerAnswerRoom(b, c, SERVER_RING_RESPONSES);
        case C_CI_NA_1:
            // A freeze (the application may store the frozen counts) or a
            // reset changes what a counter read still to be built reads: it
            // waits until the counter reads before it are whole.
            if (qualified && (qualifier >> 6) != 0) return !ServerAnswersOwed(b, c, SERVER_OWED_COUNTERS);
            return ServerAnswerRoom(b, c, SERVER_RING_DATA);
        case C_RP_NA_1:
            // A general reset closes the connection: it waits until every
            // answer before it has gone.
            if (qualified && qualifier == 1) return !ServerAnswersOwed(b, c, SERVER_OWED_ANY);
            return true;
        default: return true;
    }
}

i16 eServerDecodeAsdu(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (!Link(b, c).u8DataTransferStarted.load()) {
        *value = APP_ERRORVALUE_104RECEIVEFRAMEFAILED;
        return APP_ERROR_INVALID_FRAME;
    }
    const ServerConfig &config = Config(b);
    const FrameArea &f = Frames(b, c);
    const std::size_t length = f.u16ReceivedLength > kalvor::kApciSize ? f.u16ReceivedLength - kalvor::kApciSize : 0;
    kalvor::ControlAsdu request;
    const kalvor::ControlDecode result =
        kalvor::DecodeControlAsdu(f.au8ReceiveFrame + kalvor::kApciSize, length, config.u32COTSize,
                                  config.u8FileTransferEnable == 1, &request);
    switch (result) {
        case kalvor::ControlDecode::Decoded:
        case kalvor::ControlDecode::NotServed:
            break;
        default:
            // A request cut short, with octets left over, or whose qualifier
            // announces other than its one object is not guessed at:
            // nothing of it is executed or answered, and the link reports
            // the frame.
            if (result == kalvor::ControlDecode::ShortHeader)
                std::printf("\r\n control ASDU of %u octets refused: shorter than its identifier and address",
                            static_cast<unsigned>(length));
            else if (result == kalvor::ControlDecode::BadQualifier)
                std::printf("\r\n control ASDU type %u refused: its qualifier 0x%02X announces other than one object",
                            static_cast<unsigned>(request.u32TypeId), static_cast<unsigned>(request.u8Vsq));
            else
                std::printf("\r\n control ASDU type %u of %u octets refused: its length is not that of one object",
                            static_cast<unsigned>(request.u32TypeId), static_cast<unsigned>(length));
            std::fflush(stdout);
            *value = APP_ERRORVALUE_104RECEIVEFRAMEFAILED;
            return APP_ERROR_INVALID_FRAME;
    }
    const u8 format = r->u8FrameFormat;
    const u8 function = r->u8UFunction;
    std::memset(r, 0, sizeof *r);
    r->u8FrameFormat = format;
    r->u8UFunction = function;
    ServerFromControlAsdu(request, r);
    // An unknown type is answered before its common address is looked at.
    if (result == kalvor::ControlDecode::NotServed) return eServerRespondUnknownType(b, c, r, value);
    if (!CommonAddressKnown(config, r->u32TypeId, r->u16CommonAddress)) return eServerRespondUnknownCa(b, c, r, value);
    return Dispatch(b, c, r, value);
}
