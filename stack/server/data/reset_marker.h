// Reset markers: one small file per common address in the process's working
// directory, named "RESET_FILE_NAME<address>", that tells the next end of
// initialisation whether a reset-process command was executed for that
// address (cause of initialisation 2) or not (0). Eleven octets: "RIR104",
// 0x00, three octets kept as found, and the reset flag (0x01 = executed and
// not yet reported, 0x00 = reported).
//
// The files are read only as regular files (a link or anything else under
// the name counts as no marker) and replaced whole through a temporary file.
// Every server object of the process shares them; one lock keeps the read
// and rewrite of a marker together.
#pragma once

#include "kalvor/kalvor_types.h"

inline constexpr u8 kServerResetMarkerSize = 11;

// The file name of the marker of a common address.
void ServerResetMarkerName(u16 u16CommonAddress, char (&acName)[32]);

// True when the marker of the address says a reset is owed. A missing file
// is created empty, as the first end of initialisation leaves it.
bool ServerResetMarkerOwed(u16 u16CommonAddress);

// The reset was reported: the marker is rewritten with the flag 0x00
// (octets 7 to 9 kept as read). Failures are ignored: the flag then stays
// and the next end of initialisation reports the reset again.
void ServerResetMarkerReported(u16 u16CommonAddress);

// A reset-process command was executed for the address: the marker is
// written with the flag 0x01. 0, or EC_FILE_WRITE with the errno.
i16 eServerResetMarkerSet(u16 u16CommonAddress, i16 *pi16ErrorValue);
