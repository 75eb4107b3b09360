// The reset of process (general reset and reset of pending information) and
// the parameters of measured values. Threads: see command_handlers.h.
#include <cstdio>
#include <cstring>

#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/data/reset_marker.h"
#include "server/link/link_access.h"
#include "server/link/link_records.h"

using namespace slink;

namespace {

constexpr u16 kBroadcast = 65535;
constexpr u8 kGeneralReset = 1;
constexpr u8 kResetPendingWithTime = 2;

// How a parameter type hands its value to the application.
struct ParameterValue {
    u32 u32TypeId;
    u32 u32DataType;
    u32 u32Size;
};

constexpr ParameterValue kParameterValues[] = {
    {P_ME_NA_1, SIGNED_WORD_DATA, 2},
    {P_ME_NB_1, SIGNED_WORD_DATA, 2},
    {P_ME_NC_1, FLOAT32_DATA, 4},
};

// Marks every common address the reset names; the first failure ends it.
i16 MarkReset(SCLServerParameters *b, u16 ca, i16 *value) {
    if (ca != kBroadcast) return eServerResetMarkerSet(ca, value);
    const ServerConfig &config = Config(b);
    for (u8 i = 0; i < config.u8CommonAddressCount; ++i) {
        const i16 code = eServerResetMarkerSet(config.au16CommonAddress[i], value);
        if (code != EC_NONE) return code;
    }
    return EC_NONE;
}

void ReportMarkerFailure(SCLServerParameters *b, i16 code, i16 value) {
    ServerReportError(b, code, value, "%s", "Reset of process refused: its reset marker could not be written");
}

}  // namespace

i16 eServerResetProcess(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    if (r->u32IOA != 0) return eServerRespondUnknownIoa(b, c, r, value);
    if (r->u8Qrp == kResetPendingWithTime) return eServerRespondActCon(b, c, r, value);
    if (r->u8Qrp != kGeneralReset) return eServerRespondActConNegative(b, c, r, value);
    // The reset is recorded before it is confirmed: a reset whose marker
    // cannot be written is refused, not confirmed and then half done.
    i16 markerValue = 0;
    const i16 marked = MarkReset(b, r->u16CommonAddress, &markerValue);
    if (marked != EC_NONE) {
        // The connection stays up: the refusal is the answer, and the
        // application hears why through its debug callback.
        ReportMarkerFailure(b, marked, markerValue);
        return eServerRespondActConNegative(b, c, r, value);
    }
    const i16 code = eServerRespondActCon(b, c, r, value);
    if (code != EC_NONE) return code;
    // The link took the reset once every answer before it had gone. It
    // takes nothing more, sends the confirmation (and no more monitor data)
    // and closes the connection once the client has acknowledged every
    // frame (unacknowledged data back into its ring, record reset, socket
    // closed, "down" reported). The station starts again as after a reset:
    // the next client to start data transfer here gets the ends of
    // initialisation, with the reset's cause.
    ServerKalvorDataLink &l = Link(b, c);
    l.u8CloseAfterResponses = 1;
    l.u8EndOfInitPending = 1;
    ServerEventAnswersOnly(b, c, true);
    return EC_NONE;
}

i16 eServerParameterMeasuredValue(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *value) {
    bool found;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        const ServerObject *p = ServerFindPoint(b->psPointDatabase, r->u32TypeId, r->u32IOA, r->u16CommonAddress);
        // The whole QPM must equal the configured kind: a change (LPC) or
        // out-of-operation (POP) bit finds no point.
        found = p != nullptr && p->u8KPA == r->u8QosQpm;
    }
    if (!found) return eServerRespondUnknownIoa(b, c, r, value);
    KalvorParameterActCallback callback = b->sStackCreateParams.pfnParameterActCallback;
    if (!callback) return eServerRespondActConNegative(b, c, r, value);
    PointAddress address{};
    ServerCallbackAddress(b, c, &address);
    address.u16CommonAddress = r->u16CommonAddress;
    address.u32IOA = r->u32IOA;
    address.u32TypeId = r->u32TypeId;
    u8 octets[4] = {};
    PointValue point{};
    point.pvValue = octets;
    for (const ParameterValue &how : kParameterValues) {
        if (how.u32TypeId != r->u32TypeId) continue;
        point.u32DataType = how.u32DataType;
        point.u32DataSize = how.u32Size;
    }
    if (r->u32TypeId == P_ME_NA_1) std::memcpy(octets, &r->i16Nva, 2);
    else if (r->u32TypeId == P_ME_NB_1) std::memcpy(octets, &r->i16Sva, 2);
    else std::memcpy(octets, &r->f32R32, 4);
    ParameterActParams params{};
    params.u8OriginatorAddress = r->u8Originator;
    params.u8Qualifier = static_cast<u8>(r->u8QosQpm & 0x3F);
    i16 ignored = 0;
    if (callback(b->sStackCreateParams.u16ObjectId, &address, &point, &params, &ignored) != 0)
        return eServerRespondActConNegative(b, c, r, value);
    return eServerRespondActCon(b, c, r, value);
}
