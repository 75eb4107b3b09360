// Decode dispatch of a received ASDU by its type identification.
#include "protocol/client_dispatch.h"

#include "kalvor/kalvor_errors.h"

namespace kalvor {

namespace {

i16 Refuse(i16 code, i16 errorValue, i16 *value) {
    if (value) *value = errorValue;
    return code;
}

constexpr std::size_t kNeverFits = static_cast<std::size_t>(-1);

// Octets a file-transfer ASDU's objects take, or kNeverFits.
std::size_t FileObjectsLength(const IecTypeInfo &info, const AsduHeader &header, const u8 *objects,
                              std::size_t length) {
    if (info.eElement != IecElement::Segment) return AsduObjectsLength(info, header.u8SQ, header.u8ObjectCount, false);
    // A segment is one object whose length octet (LOS) counts the data after it.
    if (header.u8ObjectCount != 1 || length < 3 + 4u) return kNeverFits;
    return 3 + 4u + objects[3 + 3];
}

}  // namespace

i16 ClientDispatchAsdu(const u8 *asdu, std::size_t length, const ClientDecodeContext &context,
                       const ClientAsduSink &sink, ClientAsduResult *result, i16 *value) {
    ClientAsduResult local{};
    ClientAsduResult &out = result ? *result : local;
    out = ClientAsduResult{};

    if (asdu == nullptr || !AsduDecodeHeader(asdu, length, context.u32CotSize, &out.sHeader))
        return Refuse(APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED, value);
    const AsduHeader &h = out.sHeader;
    if (h.u8ObjectCount == 0) return Refuse(EC_PARAMETER, EV_INVALID_VALUE, value);

    const u8 *objects = asdu + h.u8HeaderSize;
    const std::size_t objectsLength = length - h.u8HeaderSize;
    const IecTypeInfo *info = IecTypeLookup(h.u32TypeId);
    const u32 type = h.u32TypeId;

    if (ClientHasMonitorDecoder(type)) {
        const bool parameter = info->eDirection == IecDirection::Parameter;
        // Parameters sent as a sequence still answer a command with their first
        // element; protection events as a sequence are consumed unread.
        const bool sequenceConsumed =
            h.u8SQ && (info->eElement == IecElement::SepCp16 || info->eElement == IecElement::SpeQdpCp16 ||
                       info->eElement == IecElement::OciQdpCp16);
        if (!sequenceConsumed && objectsLength != ClientMonitorObjectsLength(*info, h))
            return Refuse(EC_PARAMETER, EV_INVALID_VALUE, value);
        ClientMonitorResult monitor{};
        ClientDecodeMonitorObjects(h, objects, objectsLength, context, sink.pfnUpdate, sink.pvContext, &monitor);
        out.u16Records = monitor.u16Records;
        out.u8ClockInvalid = monitor.u8ClockInvalid;
        out.eRoute = ClientAsduRoute::Monitor;
        if (!parameter) return 0;
        out.eRoute = ClientAsduRoute::Parameter;
        ClientConfirmation confirmation{};
        ClientDecodeConfirmation(h, objects, objectsLength, &confirmation);
        if (sink.pfnConfirmation) sink.pfnConfirmation(sink.pvContext, confirmation);
        return 0;
    }

    if (ClientIsConfirmationType(type) || type == 70) {
        if (objectsLength != AsduObjectsLength(*info, h.u8SQ, h.u8ObjectCount, false))
            return Refuse(EC_PARAMETER, EV_INVALID_VALUE, value);
        if (type == 70) {
            out.eRoute = ClientAsduRoute::EndOfInit;
            return 0;
        }
        ClientConfirmation confirmation{};
        ClientDecodeConfirmation(h, objects, objectsLength, &confirmation);
        out.eRoute = ClientAsduRoute::Confirmation;
        if (sink.pfnConfirmation) sink.pfnConfirmation(sink.pvContext, confirmation);
        return 0;
    }

    if (type == 124) {
        out.eRoute = ClientAsduRoute::Ignored;
        return 0;
    }

    if (type >= 120 && type <= 126 && type != 122) {
        if (objectsLength != FileObjectsLength(*info, h, objects, objectsLength))
            return Refuse(EC_PARAMETER, EV_INVALID_VALUE, value);
        out.eRoute = ClientAsduRoute::File;
        if (sink.pfnFile) sink.pfnFile(sink.pvContext, h, objects, objectsLength);
        return 0;
    }

    out.eRoute = ClientAsduRoute::Unsupported;
    return 0;
}

}  // namespace kalvor
