// A pulse command waiting for its pulse time. The server block holds a ring
// of 20 scheduled commands and a table of 20 whose pulse runs; both are
// guarded by the block's database mutex (they act as select marks do).
#pragma once

#include "kalvor/kalvor_types.h"
#include "server/command/decoded_asdu.h"

inline constexpr u16 kServerDeferredSlots = 20;

struct ServerDeferredCommand {
    u32 u32DueTick;          // tick (ms) at or after which the command runs
    u8 u8Used;               // 1 while the slot holds a command that has not run
    u32 u32TypeId;           // active table only
    u32 u32Ioa;              // active table only
    ServerDecodedAsdu sCommand;
    u16 u16CommonAddress;    // active table only
    u16 u16ConnectionIndex;  // connection whose link task received it
    u8 u8Armed;              // pending ring: 1 once its confirmation is queued
    // The connection's port and IP as the command came: the termination's
    // callback names them, whichever client the connection serves by then.
    u16 u16CallbackPort;
    char ai8CallbackIPAddress[16];
};
