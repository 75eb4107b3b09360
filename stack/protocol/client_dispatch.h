// The client's decode dispatch for one received ASDU: the data unit
// identifier is read and checked, then the ASDU goes by its type to the
// monitor decoders, the confirmation decoders or the file-transfer sink.
// Pure and allocation-free; the engine's eClientDecodeAsdu wraps it with the
// connection's state, the update queue and the response mailbox.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "protocol/confirmation.h"
#include "protocol/decode_monitor.h"

namespace kalvor {

// Where the engine's side of each kind of ASDU goes. Null members are skipped.
struct ClientAsduSink {
    void *pvContext;
    ClientUpdateFn pfnUpdate;  // each monitor record
    // When set, monitor objects are not decoded here but handed over as they
    // came (`objects`, `length` octets; only when at least one record would
    // come of them), for the engine to decode later; pfnUpdate is not used.
    void (*pfnMonitorObjects)(void *context, const AsduHeader &header, const u8 *objects, std::size_t length);
    // The answer of a confirmation type (45..51, 58..64, 100..103, 105, 107,
    // 110..112), whatever its cause: the response mailbox.
    void (*pfnConfirmation)(void *context, const ClientConfirmation &confirmation);
    // A file-transfer ASDU (120, 121, 123, 125, 126, and 122, the mirror of
    // a call of the client): its identifier and the octets that came after
    // it, which the file-transfer readers take only as far as they hold
    // whole objects.
    void (*pfnFile)(void *context, const AsduHeader &header, const u8 *objects, std::size_t length);
};

enum class ClientAsduRoute : u8 {
    Monitor,       // monitor records went to pfnUpdate
    Parameter,     // 110..112: records (interrogation causes only), then pfnConfirmation
    Confirmation,  // pfnConfirmation
    EndOfInit,     // read and left without trace
    File,          // pfnFile
    Ignored,       // 124: accepted, nothing to do
    Unsupported,   // a type the client does not handle: nothing done, not an error
};

struct ClientAsduResult {
    AsduHeader sHeader;
    ClientAsduRoute eRoute;
    u16 u16Records;     // monitor records handed on (or to come of pfnMonitorObjects)
    u8 u8ClockInvalid;  // a CP56Time2a of a monitor object carried IV (not known with pfnMonitorObjects)
};

// The engine prints this with the type identification for an unsupported type.
constexpr const char *kUnsupportedTypeText = "\n\t unknown support type id in master decode %u";

// Decodes one ASDU (`asdu` points at its type identification, `length` is
// what was received after the APCI). Returns 0, or APP_ERROR_INVALID_FRAME
// with APP_ERRORVALUE_104RECEIVEFRAMEFAILED in *value when it is shorter than
// its data unit identifier (it then reaches no sink). Every object or
// element whose octets lie wholly within `length` is decoded; the rest, and
// octets after the declared objects, are skipped without a report, so an
// ASDU whose count and length disagree, or that declares no objects, still
// succeeds. An unsupported type succeeds.
i16 ClientDispatchAsdu(const u8 *asdu, std::size_t length, const ClientDecodeContext &context,
                       const ClientAsduSink &sink, ClientAsduResult *result, i16 *value);

}  // namespace kalvor
