// Encoders of every control-direction ASDU the client sends: point
// commands, set points, bitstrings, parameters, station commands and the
// read. Each writes the ASDU (from its type identification on) into the
// caller's buffer and returns its length; the engine puts the APCI in front
// and sends. Every ASDU carries one object: VSQ 0x01, P/N 0, T 0.
#pragma once

#include <cstddef>

#include "kalvor/kalvor_types.h"

namespace kalvor {

// One entry of a request: the block of the type's family.
struct ClientCommandEntry {
    u32 u32IOA;        // information object address
    u32 u32Qualifier;  // QU (commands), QL (set points) or KPA (parameters); not read for bitstrings
    u8 au8Value[4];    // value octets as the application passed them (1, 2 or 4 used)
};

// A point command or parameter request.
struct ClientCommandRequest {
    u32 u32TypeId;        // 45..51, 58..64 or 110..112
    u16 u16CA;            // common address
    u8 u8Select;          // S/E: 1 select, 0 execute (the POP bit for parameters)
    u32 u32COT;           // 6 activation or 8 deactivation
    ClientCommandEntry sSingle;           // 45, 58
    ClientCommandEntry sDouble;           // 46, 59
    ClientCommandEntry sRegulatingStep;   // 47, 60
    ClientCommandEntry sNormalized;       // 48, 61, 110
    ClientCommandEntry sScaled;           // 49, 62, 111
    ClientCommandEntry sFloat;            // 50, 63, 112
    ClientCommandEntry sBitstring;        // 51, 64
    SETTime sTime;                        // time tag of 58..64
};

// The connection's side of the data unit identifier.
struct ClientCotSettings {
    u32 u32CotSize;         // 2: two-octet cause with the originator; else one octet
    u8 u8OriginatorAddress; // second cause octet
};

// The request's entry for its type, or null for a type outside the families.
const ClientCommandEntry *ClientCommandEntryOf(const ClientCommandRequest &request);
inline ClientCommandEntry *ClientCommandEntryOf(ClientCommandRequest &request) {
    return const_cast<ClientCommandEntry *>(ClientCommandEntryOf(static_cast<const ClientCommandRequest &>(request)));
}

// Any point command, set point, bitstring or parameter by the request's
// type. Returns the ASDU's length, 0 for another type or a short buffer.
// Every encoder that writes a time tag (58..64, 103, 107) returns 0 for a
// time its octets do not carry as it is (AsduCp56Carries): a time is never
// narrowed into another one on the wire.
std::size_t ClientEncodeCommand(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                std::size_t capacity);

// One encoder per family: 0 when the request's type is not of the family.
std::size_t ClientEncodeSingleCommand(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                      std::size_t capacity);
std::size_t ClientEncodeDoubleCommand(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                      std::size_t capacity);
std::size_t ClientEncodeRegulatingStep(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                       std::size_t capacity);
std::size_t ClientEncodeSetpointNormalized(const ClientCommandRequest &request, const ClientCotSettings &cot,
                                           u8 *out, std::size_t capacity);
std::size_t ClientEncodeSetpointScaled(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                       std::size_t capacity);
std::size_t ClientEncodeSetpointFloat(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                      std::size_t capacity);
std::size_t ClientEncodeBitstring(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                  std::size_t capacity);
std::size_t ClientEncodeParameterNormalized(const ClientCommandRequest &request, const ClientCotSettings &cot,
                                            u8 *out, std::size_t capacity);
std::size_t ClientEncodeParameterScaled(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                        std::size_t capacity);
std::size_t ClientEncodeParameterFloat(const ClientCommandRequest &request, const ClientCotSettings &cot, u8 *out,
                                       std::size_t capacity);

// Station commands and the read. Out-of-range qualifiers are sent as the
// elements' rules say: a QOI outside 20..36 as 20; a counter request outside
// 37..41 as the general request 5; a freeze mode outside 1..3 as 0 (read).
std::size_t ClientEncodeInterrogation(u32 qoi, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity);
std::size_t ClientEncodeCounterInterrogation(u32 freeze, u32 request, u16 ca, const ClientCotSettings &cot, u8 *out,
                                             std::size_t capacity);
std::size_t ClientEncodeRead(u32 ioa, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity);
std::size_t ClientEncodeClockSync(const SETTime &time, u16 ca, const ClientCotSettings &cot, u8 *out,
                                  std::size_t capacity);
std::size_t ClientEncodeResetProcess(u8 qrp, u16 ca, const ClientCotSettings &cot, u8 *out, std::size_t capacity);
// P_AC_NA_1: the QPA as given, cause 6 (activation).
std::size_t ClientEncodeParameterActivation(u8 qpa, u16 ca, u32 ioa, const ClientCotSettings &cot, u8 *out,
                                            std::size_t capacity);
std::size_t ClientEncodeTestCommand(const SETTime &time, u16 ca, const ClientCotSettings &cot, u8 *out,
                                    std::size_t capacity);

}  // namespace kalvor
