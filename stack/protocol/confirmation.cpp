// Confirmation decoders: the first object of a command's answer.
#include "protocol/confirmation.h"

#include <cstring>

#include "protocol/asdu_time.h"

namespace kalvor {

// Unknown types are false; control and parameter types always count, and of the system-control
// types every family except delay acquisition and a test command without a CP56 time tag.
bool ClientIsConfirmationType(u32 typeId) {
    const IecTypeInfo *info = IecTypeLookup(typeId);
    if (info == nullptr) return false;
    switch (info->eDirection) {
        case IecDirection::Control:
            return true;
        case IecDirection::Parameter:
            return true;
        case IecDirection::SystemControl:
            // The read is answered by monitor data, and mirrored only by its
            // refusal; the test command without time tag and the delay
            // acquisition are not used on this profile.
            return info->eFamily != IecFamily::DelayAcquisition &&
                   !(info->eFamily == IecFamily::TestCommand && info->u8TimeTag != IEC_TIME_CP56);
        default:
            return false;
    }
}

bool ClientDecodeConfirmation(const AsduHeader &header, const u8 *objects, std::size_t length,
                              ClientConfirmation *confirmation) {
    if (confirmation == nullptr || objects == nullptr) return false;
    // End of initialisation (70) is let through even though it is no confirmation type.
    if (!ClientIsConfirmationType(header.u32TypeId) && header.u32TypeId != 70) return false;
    const IecTypeInfo *info = IecTypeLookup(header.u32TypeId);
    // An ASDU declaring zero objects is refused even when octets follow; only the first object is
    // ever read.
    if (info == nullptr || header.u8ObjectCount == 0 || length < IecObjectSize(*info, true)) return false;

    ClientConfirmation c{};
    c.u32TypeId = header.u32TypeId;
    c.u32COT = header.u32COT;
    c.u8Negative = header.u8Negative;
    c.u8Test = header.u8Test;
    c.u16CA = header.u16CA;
    c.u8ObjectCount = header.u8ObjectCount;
    c.u32IOA = AsduReadIoa(objects);

    // The first three octets are the object address, so the elements start after them.
    const u8 *e = objects + 3;
    // Value-bearing elements keep their value octets raw, with the qualifier right after them
    // (NvaQos: value e[0..1], qualifier e[2]); Bsi and Tsc have no qualifier, which stays 0.
    switch (info->eElement) {
        case IecElement::Sco:
        case IecElement::Dco:
        case IecElement::Rco:
        case IecElement::Qoi:
        case IecElement::Qcc:
        case IecElement::Qrp:
        case IecElement::Qpa:
        case IecElement::Coi:
            c.u8Qualifier = e[0];
            break;
        case IecElement::NvaQos:
        case IecElement::SvaQos:
        case IecElement::NvaQpm:
        case IecElement::SvaQpm:
            c.u8ValueSize = 2;
            c.u8Qualifier = e[2];
            break;
        case IecElement::R32Qos:
        case IecElement::R32Qpm:
            c.u8ValueSize = 4;
            c.u8Qualifier = e[4];
            break;
        case IecElement::Bsi:
            c.u8ValueSize = 4;
            break;
        case IecElement::Tsc:
            c.u8ValueSize = 2;
            break;
        default:
            break;
    }
    // With u8ValueSize 0 nothing is copied and au8Value stays zeroed.
    std::memcpy(c.au8Value, e, c.u8ValueSize);

    if (info->u8TimeTag == IEC_TIME_CP56) {
        c.u8TimeTagPresent = 1;
        // Any nonzero flag from the CP56 decoder marks the tag invalid.
        c.u8TimeTagInvalid = AsduDecodeCp56Time2a(e + info->u8ElementSize, &c.sTime) != 0;
    }
    *confirmation = c;
    return true;
}

}  // namespace kalvor
