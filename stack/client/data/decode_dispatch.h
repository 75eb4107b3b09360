// The client engine's entry point for received ASDUs: the link task hands
// over each accepted I-frame; monitor objects go to the update queue,
// confirmations to the connection's response mailbox, file-transfer ASDUs
// to the file-transfer decoder.
//
// Runs on the link task of the connection whose frame it decodes; several
// link tasks decode at once. It writes only shared structures that guard
// themselves (update queue, response mailbox). The monitor objects of an
// ASDU go into the update queue as they came and are decoded by the update
// task when it takes them.
#pragma once

#include <cstddef>

#include "protocol/asdu_header.h"
#include "kalvor/kalvor_types.h"

struct SCLClientParameters;
struct ClientUpdateStage;

// Decodes the APDU in the connection's receive frame (u16ReceivedLength
// octets from the start octet), a frame the link has accepted, whatever the
// data-transfer state is by now. 0, or APP_ERROR_INVALID_FRAME with
// APP_ERRORVALUE_104RECEIVEFRAMEFAILED when the APDU is too short for its
// data unit identifier. Objects are read as
// far as they came whole (an ASDU whose count and octets disagree, or that
// declares no objects, is no error); an unsupported type identification is
// printed and succeeds.
i16 eClientDecodeAsdu(SCLClientParameters *psSCLClientParameters, u16 u16Connection, i16 *pi16ErrorValue);

// The same on an APDU held anywhere (start octet first, u16Length octets);
// nothing past u16Length is read.
i16 ClientDecodeApdu(SCLClientParameters *psSCLClientParameters, u16 u16Connection, const u8 *pu8Apdu,
                     u16 u16Length, i16 *pi16ErrorValue);

// Puts what the connection's link task staged from its current read into the
// update queue, in the places it reserved, and gives back the reserved
// places left over. The link task calls it before it waits and before it
// reports its connection down, so updates keep their order with the
// connection's events.
void ClientUpdateStageFlush(SCLClientParameters *psSCLClientParameters, ClientUpdateStage *psStage);

// The places in the update queue that the monitor objects of an APDU (start
// octet first, u16Length octets) take once decoded; 0 for any other APDU.
// A link task reserves them before it accepts the frame: from then on any
// N(R) the client sends acknowledges it, so its updates must have a place.
u32 ClientMonitorPlacesOf(SCLClientParameters *psSCLClientParameters, u16 u16Connection, const u8 *pu8Apdu,
                          u16 u16Length);

// A time tag with IV marks the connection's clock invalid once; the
// database task asks for a clock synchronisation later and clears the mark.
// Called where the monitor objects are decoded (the update task).
void ClientMarkClockInvalid(SCLClientParameters *psSCLClientParameters, u16 u16Connection);

// What the file-transfer decoder did with an ASDU of types 120..126.
enum class ClientFileDecodeResult : u8 {
    Ignored,  // nothing was done
    Handled,  // decoded into the connection's file-transfer record
};

// Decodes a file-transfer ASDU (`objects`: its information objects,
// `length` octets, checked against the type). On the link task.
ClientFileDecodeResult eClientFileTransferDecode(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                                 const kalvor::AsduHeader &header, const u8 *objects,
                                                 std::size_t length);
