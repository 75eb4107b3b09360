// Monitor decoders: the information objects of a received monitor ASDU
// (and of the parameters 110..112) become one ClientUpdateRecord each,
// handed to a sink. Pure: no allocation, no state, no engine.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "protocol/update_record.h"

namespace kalvor {

// What the decoders need to know of the connection and the moment.
struct ClientDecodeContext {
    u32 u32CotSize;                 // the connection's cause size: 2 = two octets, else one
    const char *pcServerIPAddress;  // remote address copied into every record (null: empty)
    u16 u16ServerPort;              // remote port copied into every record
    SETTime sReceptionTime;         // taken once per ASDU, in the client's time base
};

// Receives each record; the record and its value octets are valid during
// the call only, so the sink copies what it keeps.
using ClientUpdateFn = void (*)(void *context, const ClientUpdateRecord &record);

struct ClientMonitorResult {
    u16 u16Records;      // records handed to the sink
    u8 u8ClockInvalid;   // 1: a CP56Time2a of the ASDU had its IV bit set
};

// True for the types that have a monitor decoder, as the type table says:
// the monitor types with a value and no CP24Time2a (1, 3, 5, 7, 9, 11, 13,
// 15, 21, 30..40) and the parameters of measured values (110..112).
bool ClientHasMonitorDecoder(u32 typeId);

// How many records ClientDecodeMonitorObjects hands on for these objects
// (`objects`, `length` octets): the declared objects whose octets lie
// wholly within them (of a sequence, as far as its addresses stay within
// the three octets' range), none for a type without a monitor decoder, for
// protection events and parameters sent as a sequence, and for parameters
// without an interrogation cause.
u32 ClientMonitorRecordsWithin(const AsduHeader &header, const u8 *objects, std::size_t length);

// Octets the first `records` objects of a monitor ASDU take (with SQ = 1
// the address and that many elements, each with its time tag).
std::size_t ClientMonitorOctetsOf(const IecTypeInfo &info, const AsduHeader &header, u32 records);

// Decodes the objects that follow the data unit identifier (`objects`,
// `length` octets): every declared object or element whose octets lie
// wholly within `length`, in order; the rest are skipped without a word and
// octets after the declared objects are ignored. A sequence (SQ = 1) is one
// address and then the elements, each followed by its time tag where the
// type has one; its elements past address 16,777,215 are skipped. False for a type without a
// monitor decoder. Protection events and parameters sent as a sequence are
// consumed without records, and parameters are handed on only with an
// interrogation cause (20..36).
bool ClientDecodeMonitorObjects(const AsduHeader &header, const u8 *objects, std::size_t length,
                                const ClientDecodeContext &context, ClientUpdateFn sink, void *sinkContext,
                                ClientMonitorResult *result);

// The same with any callable taking (const ClientUpdateRecord &).
template <class F>
bool ClientDecodeMonitorObjects(const AsduHeader &header, const u8 *objects, std::size_t length,
                                const ClientDecodeContext &context, F &sink, ClientMonitorResult *result) {
    return ClientDecodeMonitorObjects(
        header, objects, length, context,
        [](void *c, const ClientUpdateRecord &r) { (*static_cast<F *>(c))(r); }, &sink, result);
}

}  // namespace kalvor
