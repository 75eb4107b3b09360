// How the transport and link layer reach the engine block: settings of a
// connection, its server record, the callbacks, and the shared state words.
// Words that another thread may change while the engine runs are read and
// written through atomic references.
#pragma once

#include <atomic>

#include "client/config/engine_block.h"
#include "client/link/transport.h"
#include "kalvor/kalvor_records.h"

namespace clink {

// Wraps a plain word of the engine block in std::atomic_ref so threads load and store it
// atomically without changing the record's type; the word must outlive each returned reference.
template <typename T>
inline std::atomic_ref<T> Atomic(T &word) {
    return std::atomic_ref<T>(word);
}

// The connection index is used as a plain array index here and in the accessors below; callers
// keep it below ConnectionCount.
inline ClientServerSettings &Settings(SCLClientParameters *b, u16 c) {
    return b->psClientConfig->psClientServerSettings[c];
}
inline ClientServerRecord &Server(SCLClientParameters *b, u16 c) { return b->psClientServerList->psClientServer[c]; }
inline KalvorDataLink &Link(SCLClientParameters *b, u16 c) { return b->psClientDataLink->psKalvorDataLink[c]; }
inline FrameArea &Frames(SCLClientParameters *b, u16 c) { return b->psFrameBuffer->psFrameArea[c]; }
inline ConnectionSocket &Socket(SCLClientParameters *b, u16 c) { return b->sClEthernet.psConnectionSocket[c]; }
inline u16 ConnectionCount(SCLClientParameters *b) { return b->psClientConfig->u16NoofServer; }

// Any nonzero byte reads as closing, so SetClosing stores its argument unchanged.
inline bool Closing(SCLClientParameters *b) { return Atomic(b->sClEthernet.u8Closing).load() != 0; }
inline void SetClosing(SCLClientParameters *b, u8 on) { Atomic(b->sClEthernet.u8Closing).store(on); }
inline u32 DebugOptions(SCLClientParameters *b) { return ClientDebugOptions(b); }
inline bool ListenMode(SCLClientParameters *b) { return b->psClientConfig->u8Direction == 1; }
// A relaxed load orders nothing else; the link start reads the mode under the send mutex so it
// agrees with a switch.
inline u32 Mode(SCLClientParameters *b, u16 c) { return Atomic(Settings(b, c).u32ConnectionMode).load(std::memory_order_relaxed); }
// Cast to i16 to match the signed send credit it seeds and is compared with.
inline i16 K(SCLClientParameters *b, u16 c) { return static_cast<i16>(Settings(b, c).u16KValue); }
inline u16 W(SCLClientParameters *b, u16 c) { return Settings(b, c).u16WValue; }
// Settings hold seconds; for example a t1 of 15 gives 15000 ms, and even the u16 t3 at 65535 fits
// a u32.
inline u32 T0Ms(SCLClientParameters *b, u16 c) { return Settings(b, c).u8T0 * 1000u; }
inline u32 T1Ms(SCLClientParameters *b, u16 c) { return Settings(b, c).u8T1 * 1000u; }
inline u32 T2Ms(SCLClientParameters *b, u16 c) { return Settings(b, c).u8T2 * 1000u; }
inline u32 T3Ms(SCLClientParameters *b, u16 c) { return Settings(b, c).u16T3 * 1000u; }

// These return references into the shared records, so callers choose their own load, store or
// exchange.
inline std::atomic_ref<u32> ConnectionUp(SCLClientParameters *b, u16 c) { return Atomic(Server(b, c).u32ConnectionUp); }
inline std::atomic_ref<u32> LinkTaskState(SCLClientParameters *b, u16 c) { return Atomic(b->pu32LinkTaskState[c]); }
inline std::atomic_ref<u32> ConnectTaskState(SCLClientParameters *b) { return Atomic(b->u32ConnectTaskState); }

}  // namespace clink
