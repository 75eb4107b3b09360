// The answer of an outstation to a command, as the confirmation decoders
// read it: what the waiting command service needs to judge it.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "kalvor/kalvor_types.h"

namespace kalvor {

struct ClientConfirmation {
    u32 u32TypeId;         // type identification of the answer
    u32 u32IOA;            // address of its first object
    u32 u32COT;            // cause, 0..63: 7, 9, 10 or 44..47 for a command's answer
    u8 u8Negative;         // P/N bit: 1 = negative
    u8 u8Test;             // T bit
    u16 u16CA;             // common address
    u8 u8ObjectCount;      // objects the ASDU carried
    u8 u8Qualifier;        // echoed SCO, DCO, RCO, QOS, QPM, QPA, QOI, QCC, QRP or COI octet; else 0
    u8 u8ValueSize;        // octets in au8Value: NVA, SVA 2; R32, BSI 4; TSC 2; else 0
    u8 au8Value[4];        // echoed value octets, as on the wire
    u8 u8TimeTagPresent;   // 1: the answer carried a CP56Time2a (58..64, 103, 107)
    u8 u8TimeTagInvalid;   // 1: that time tag is not a valid time
    SETTime sTime;         // the time tag, SETTime weekday count
};

// True for the types whose answers reach the command wait, as the type table
// says: the commands (45..51, 58..64), the station commands the client waits
// for (100, 101, 103, 105, 107), the read (102, whose refusal mirrors it)
// the parameters of measured values (110..112) and the parameter
// activation (113).
bool ClientIsConfirmationType(u32 typeId);

// Reads the first object of an answer of a confirmation type or of an end of
// initialisation (70), when the ASDU declares at least one and its octets
// lie wholly within `length`. False for any other type or too few octets.
bool ClientDecodeConfirmation(const AsduHeader &header, const u8 *objects, std::size_t length,
                              ClientConfirmation *confirmation);

}  // namespace kalvor
