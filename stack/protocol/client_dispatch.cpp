// Decode dispatch of a received ASDU by its type identification.
#include "protocol/client_dispatch.h"

#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_records.h"

namespace kalvor {

namespace {

i16 Refuse(i16 code, i16 errorValue, i16 *value) {
    if (value) *value = errorValue;
    return code;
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

    // Whatever the count says, only objects wholly within the received octets
    // are read; the others and any octets after the declared objects are
    // left without a word. An ASDU of no objects yields nothing.
    const u8 *objects = asdu + h.u8HeaderSize;
    const std::size_t objectsLength = length - h.u8HeaderSize;
    const IecTypeInfo *info = IecTypeLookup(h.u32TypeId);
    const u32 type = h.u32TypeId;

    if (ClientHasMonitorDecoder(type)) {
        out.eRoute = ClientAsduRoute::Monitor;
        if (sink.pfnMonitorObjects) {
            // Decoded later by the engine: handed over as they came.
            out.u16Records = static_cast<u16>(ClientMonitorRecordsWithin(h, objects, objectsLength));
            if (out.u16Records) sink.pfnMonitorObjects(sink.pvContext, h, objects, objectsLength);
        } else {
            ClientMonitorResult monitor{};
            ClientDecodeMonitorObjects(h, objects, objectsLength, context, sink.pfnUpdate, sink.pvContext, &monitor);
            out.u16Records = monitor.u16Records;
            out.u8ClockInvalid = monitor.u8ClockInvalid;
        }
        if (info->eDirection != IecDirection::Parameter) return 0;
        // Parameters sent as a sequence still answer a command with their first element.
        out.eRoute = ClientAsduRoute::Parameter;
        ClientConfirmation confirmation{};
        if (ClientDecodeConfirmation(h, objects, objectsLength, &confirmation) && sink.pfnConfirmation)
            sink.pfnConfirmation(sink.pvContext, confirmation);
        return 0;
    }

    if (ClientIsConfirmationType(type) || (info && info->eFamily == IecFamily::EndOfInit)) {
        if (info->eFamily == IecFamily::EndOfInit) {
            out.eRoute = ClientAsduRoute::EndOfInit;
            return 0;
        }
        out.eRoute = ClientAsduRoute::Confirmation;
        // An answer whose first object did not come whole names nothing to match.
        ClientConfirmation confirmation{};
        if (ClientDecodeConfirmation(h, objects, objectsLength, &confirmation) && sink.pfnConfirmation)
            sink.pfnConfirmation(sink.pvContext, confirmation);
        return 0;
    }

    if (type == F_AF_NA_1) {
        out.eRoute = ClientAsduRoute::Ignored;
        return 0;
    }

    // The file-transfer readers take only whole objects of what came. An
    // F_SC_NA_1 that comes back is the mirror of the client's own call: a
    // refusal of it.
    if (info && info->eDirection == IecDirection::File && type != F_SC_NB_1) {
        out.eRoute = ClientAsduRoute::File;
        // A directory of no entries is the empty directory, an answer too.
        if (sink.pfnFile && (h.u8ObjectCount != 0 || type == F_DR_TA_1))
            sink.pfnFile(sink.pvContext, h, objects, objectsLength);
        return 0;
    }

    out.eRoute = ClientAsduRoute::Unsupported;
    return 0;
}

}  // namespace kalvor
