// Decoder of the control-direction ASDUs a controlled station receives, and
// the mirror of such a request that answers it (confirmation, termination or
// negative answer): the same type, address and elements under a new cause.
//
// Both work on the ASDU alone (octet 0 is the type identification) and read
// their element layouts from the one type table. Nothing is read past the
// octets received: a request the station serves carries one object, its
// qualifier must say so (VSQ 0x01: one object, no sequence) and it must be
// exactly as long as one object of its type.
#pragma once

#include <cstddef>

#include "kalvor/kalvor_types.h"
#include "protocol/asdu_header.h"

namespace kalvor {

// One received control-direction request.
struct ControlAsdu {
    u32 u32TypeId;
    u8 u8Vsq;            // variable structure qualifier as received
    u8 u8CotOctet;       // first cause octet whole: cause, P/N 0x40, test 0x80
    u8 u8Originator;     // second cause octet (two-octet cause), else 0
    u16 u16CA;
    u32 u32IOA;          // of the first object
    u8 u8Sco;            // 45, 58
    u8 u8DcoRco;         // 46, 47, 59, 60
    u8 u8QosQpm;         // 48..50, 61..63, 110..112
    i16 i16Nva;          // 48, 61, 110
    i16 i16Sva;          // 49, 62, 111
    float f32R32;        // 50, 63, 112
    u32 u32Bsi;          // 51, 64
    u8 u8Qoi;            // 100
    u8 u8Qcc;            // 101
    u8 u8Qrp;            // 105
    u16 u16Tsc;          // 107
    u16 u16Nof;          // 122, 124
    u8 u8Nos;            // 122, 124
    u8 u8Scq;            // 122
    u8 u8Afq;            // 124
    u8 au8Time[7];       // CP56Time2a as received (58..64, 103, 107)
    u8 u8RawLength;      // octets in au8Raw
    u8 au8Raw[kMaxAsduSize];  // the elements of a type not decoded into fields, as received
};

enum class ControlDecode : u8 {
    Decoded,       // a served type: the fields of its first object are filled
    NotServed,     // any other type: header and address read, the rest copied raw
    ShortHeader,   // the ASDU ends inside its identifier or object address
    BadLength,     // a served type cut short or with octets left over
    BadQualifier,  // a served type whose qualifier announces other than one object, or a sequence
};

// The types a controlled station decodes into fields: point commands,
// station commands, parameters of measured values, and the file requests
// (call/select and acknowledge) when file transfer is on.
bool ControlTypeServed(u32 typeId, bool fileTransfer);

// Reads a request of `length` octets. The header is filled for every
// outcome but ShortHeader.
ControlDecode DecodeControlAsdu(const u8 *asdu, std::size_t length, u32 cotSize, bool fileTransfer,
                                ControlAsdu *out);

// Writes the mirror of a request: its type, its qualifier with the number
// of objects it really carries, the cause octet given, the request's
// originator, the common address given and the request's address. A type
// decoded into fields goes back as its one object, written from them; every
// other type with all its octets after the address as they came, its
// qualifier counting the whole objects they hold when the type table knows
// its elements, else as it came (objects of an unknown layout, a file
// segment, whose length is its own, or octets that are no whole number of
// objects, cannot be counted). Returns the
// octets written, 0 when they do not fit.
std::size_t EncodeControlMirror(const ControlAsdu &request, u8 causeOctet, u16 ca, u32 cotSize, u8 *out,
                                std::size_t capacity);

}  // namespace kalvor
