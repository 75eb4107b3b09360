// How the server's transport and link layer reach the engine block: the
// settings of a connection, its link record, frames and sockets, the task
// state words and the tick. Words other threads change while the engine
// runs are read and written through atomic references.
#pragma once

#include <atomic>

#include "kalvor/tgt_core.h"
#include "platform/core/tick_span.h"
#include "platform/socket/connection_records.h"
#include "server/config/server_block.h"
#include "server/link/link_records.h"

namespace slink {

// Local port of the dial-out socket.
inline constexpr u16 kDialOutLocalPort = 2400;

template <typename T>
inline std::atomic_ref<T> Atomic(T &word) {
    return std::atomic_ref<T>(word);
}

inline const ServerConfig &Config(const SCLServerParameters *b) { return *b->psServerConfig; }
inline const ServerConnectionSettings &Settings(const SCLServerParameters *b, u16 c) {
    return b->psServerConfig->psServerConnectionSettings[c];
}
inline u16 ConnectionCount(const SCLServerParameters *b) { return b->psServerConfig->u16NoofConnection; }
inline bool ListenMode(const SCLServerParameters *b) { return b->psServerConfig->u8Direction == 0; }

inline ServerKalvorDataLink &Link(SCLServerParameters *b, u16 c) { return b->psServerDataLink->psKalvorDataLink[c]; }
inline FrameArea &Frames(SCLServerParameters *b, u16 c) { return b->psFrameBuffer->psFrameArea[c]; }
inline ConnectionSocket &Socket(SCLServerParameters *b, u16 c) { return b->psSocketTable[c]; }
inline ConnectionSocket &Primary(SCLServerParameters *b, u16 c) { return b->psPrimaryListeners[c]; }
inline ConnectionSocket &Redundant(SCLServerParameters *b, u16 c) { return b->psRedundantListeners[c]; }

inline i16 K(const SCLServerParameters *b, u16 c) { return static_cast<i16>(Settings(b, c).u16KValue); }
inline u16 W(const SCLServerParameters *b, u16 c) { return Settings(b, c).u16WValue; }
inline u32 T0Ms(const SCLServerParameters *b, u16 c) { return Settings(b, c).u8T0 * 1000u; }
inline u32 T1Ms(const SCLServerParameters *b, u16 c) { return Settings(b, c).u8T1 * 1000u; }
inline u32 T2Ms(const SCLServerParameters *b, u16 c) { return Settings(b, c).u8T2 * 1000u; }
inline u32 T3Ms(const SCLServerParameters *b, u16 c) { return Settings(b, c).u16T3 * 1000u; }

inline std::atomic_ref<u32> LinkTaskState(SCLServerParameters *b, u16 c) { return Atomic(b->pu32LinkTaskState[c]); }
inline std::atomic_ref<u32> AcceptTaskState(SCLServerParameters *b) { return Atomic(b->u32AcceptTaskState); }
inline bool StopRequested(SCLServerParameters *b, u16 c) {
    return LinkTaskState(b, c).load() == SERVER_TASK_STOP_REQUESTED;
}

// A stop is under way: nothing is accepted or dialled any more.
inline bool Closing(SCLServerParameters *b) { return Atomic(b->u8PhyClosing).load() != 0; }
inline void SetClosing(SCLServerParameters *b, u8 on) { Atomic(b->u8PhyClosing).store(on); }

inline u32 Now() { return TgtGetTickCount(); }
// Wrap-safe: more than span milliseconds went by since start (a stamp newer
// than now counts as just taken).
inline bool TickLater(u32 now, u32 start, u32 span) { return tgt::tick::Later(now, start, span); }

// N(S) the client's next I frame must carry: after every frame received,
// those waiting to be taken included.
inline u16 NextReceived(const ServerKalvorDataLink &l) {
    return static_cast<u16>((l.u16ReceiveSequenceNo + l.sDeferred.Count()) & 0x7FFFu);
}

// Requests are taken from STARTDT act to the next STOPDT act: any other
// I frame is dropped as outside data transfer.
inline bool TakesRequests(const ServerKalvorDataLink &l) {
    return l.u8DataTransferStarted.load() && !l.u8StopDtPending.load();
}

// Frames the peer has not acknowledged yet.
inline u16 Unacked(const ServerKalvorDataLink &l) { return apci::SeqDiff(l.u16SendSequenceNo, l.u16AckSequenceNo); }

}  // namespace slink
