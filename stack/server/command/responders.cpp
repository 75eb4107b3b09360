// The responders every command handler answers with: a copy of the request
// queued with the answer's cause on the connection's rings, and the small
// helpers the handlers share (time tags, the callback's address).
// Threads: see command_handlers.h.
#include <cstring>

#include "protocol/asdu_time.h"
#include "server/command/command_handlers.h"
#include "server/data/event_ring.h"
#include "server/link/link_access.h"

using namespace slink;

namespace {

// The broadcast common address: for a responder with bEach set, a request naming it is answered
// once per configured common address instead of once with 65535.
constexpr u16 kBroadcast = 65535;

// Keep leaves the request's positive flag as it came; Yes and No overwrite it before the answer is
// queued.
enum class Positive : u8 { Keep, Yes, No };

// How one responder answers: the table of the responders.
struct Responder {
    u8 u8Cause;
    Positive ePositive;
    bool bEach;  // a broadcast is answered once per configured common address
};

constexpr Responder kActCon{COT_ACTIVATION_CON, Positive::Yes, true};
constexpr Responder kActConNegative{COT_ACTIVATION_CON, Positive::No, true};
constexpr Responder kDeactCon{COT_DEACTIVATION_CON, Positive::Yes, true};
constexpr Responder kDeactConNegative{COT_DEACTIVATION_CON, Positive::No, true};
constexpr Responder kActTerm{COT_ACTIVATION_TERM, Positive::Yes, true};
// Unlike the other confirmations, a negative termination is answered once even to a broadcast,
// carrying the request's own common address.
constexpr Responder kActTermNegative{COT_ACTIVATION_TERM, Positive::No, false};
constexpr Responder kUnknownCot{COT_UNKNOWN_CAUSE, Positive::Keep, true};
constexpr Responder kUnknownIoa{COT_UNKNOWN_OBJECT_ADDRESS, Positive::Keep, true};
// An unknown type or unknown common address is likewise answered once, with the address the
// request named, broadcast included.
constexpr Responder kUnknownType{COT_UNKNOWN_TYPE, Positive::Keep, false};
constexpr Responder kUnknownCa{COT_UNKNOWN_COMMON_ADDRESS, Positive::Keep, false};

// Every answer goes on ring 0, in the order the requests were taken (an
// interrogation's confirmation too: its objects and termination follow as
// its long answer).
i16 QueueOne(SCLServerParameters *b, u16 c, const Responder &how, const ServerDecodedAsdu *r, u16 ca,
             i16 *value) {
    // Only the type id is filled in and the value is left empty; the request r itself goes along
    // with the answer's cause and the chosen common address ca.
    PointAddress address{};
    address.u32TypeId = r->u32TypeId;
    const PointValue empty{};
    return eServerQueueEvent(b, SERVER_SOURCE_ASDU, c, SERVER_RING_RESPONSES, how.u8Cause, &address, &empty, r,
                             r->u8Originator, 0, ca, value);
}

i16 Respond(SCLServerParameters *b, u16 c, const Responder &how, ServerDecodedAsdu *r, i16 *value) {
    // The flag is written into the caller's request in place, so a Keep answer queued later for
    // the same r carries whatever the last Yes or No set.
    if (how.ePositive != Positive::Keep) r->u8Positive = how.ePositive == Positive::Yes ? 1 : 0;
    // Example: ActCon to 65535 with configured addresses {1, 7} queues two answers, for 1 then 7;
    // ActTermNegative to 65535 queues one answer for 65535.
    if (!how.bEach || r->u16CommonAddress != kBroadcast) return QueueOne(b, c, how, r, r->u16CommonAddress, value);
    const ServerConfig &config = Config(b);
    for (u8 i = 0; i < config.u8CommonAddressCount; ++i) {
        const i16 code = QueueOne(b, c, how, r, config.au16CommonAddress[i], value);
        // The first failed queue ends the loop: answers already queued for earlier addresses stay,
        // later ones are not queued, and that code is returned.
        if (code != EC_NONE) return code;
    }
    return EC_NONE;
}

}  // namespace

i16 eServerRespondActCon(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kActCon, r, v);
}
i16 eServerRespondActConNegative(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kActConNegative, r, v);
}
i16 eServerRespondDeactCon(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kDeactCon, r, v);
}
i16 eServerRespondDeactConNegative(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kDeactConNegative, r, v);
}
i16 eServerRespondActTerm(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kActTerm, r, v);
}
i16 eServerRespondActTermNegative(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kActTermNegative, r, v);
}
i16 eServerRespondUnknownCot(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kUnknownCot, r, v);
}
i16 eServerRespondUnknownIoa(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kUnknownIoa, r, v);
}
i16 eServerRespondUnknownType(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kUnknownType, r, v);
}
i16 eServerRespondUnknownCa(SCLServerParameters *b, u16 c, ServerDecodedAsdu *r, i16 *v) {
    return Respond(b, c, kUnknownCa, r, v);
}

u8 ServerDecodeCp56Time2a(const u8 *pu8TimeTag, SETTime *psTime) {
    return kalvor::AsduDecodeCp56Time2a(pu8TimeTag, psTime);
}

void ServerCallbackAddress(SCLServerParameters *b, u16 c, PointAddress *a) {
    const char *ip;
    // A listener reports the link's local port and address; a dial-out connection reports its
    // configured port and client address.
    if (ListenMode(b)) {
        const ServerKalvorDataLink &l = Link(b, c);
        a->u16PortNumber = l.u16LocalPort;
        ip = l.ai8LocalIPAddress;
    } else {
        const ServerConnectionSettings &s = Settings(b, c);
        a->u16PortNumber = s.u16PortNumber;
        ip = s.ai8ClientIPAddress;
    }
    std::size_t n = 0;
    while (n + 1 < sizeof a->ai8IPAddress && ip[n] != '\0') ++n;
    std::memcpy(a->ai8IPAddress, ip, n);
    a->ai8IPAddress[n] = '\0';
}
