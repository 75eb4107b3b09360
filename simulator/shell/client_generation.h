// The generation of each client slot: a number that changes whenever the
// slot gets a new client or loses its client. Everything handed to the GUI
// thread for a client (callback events, worker results) carries the
// generation it was made under; on the GUI thread it is applied only while
// the slot is in use with that same generation, so a slot reused after a
// delete never receives what belonged to the client it held before.
//
// Generations are unique over the life of the process (one counter for all
// slots) and are never reset, not even with the program state.
#ifndef TESSIVAR_SHELL_CLIENT_GENERATION_H
#define TESSIVAR_SHELL_CLIENT_GENERATION_H

#include <functional>

#include "kalvor/kalvor_types.h"

namespace tessivar {

// The slot's current generation; 0 for a slot number out of range. Any
// thread may read it.
u32 ClientGeneration(int slot);

// Gives the slot a new generation (GUI thread: when a client is added and
// when it is deleted) and returns it. Whatever was queued for the slot is
// dropped.
u32 RenewClientGeneration(int slot);

// GUI thread: the slot is in use and still has this generation.
bool IsCurrentClient(int slot, u32 generation);

// Hands `apply` to the GUI thread, from any thread, without waiting for it.
// It runs there, in posting order, only if the slot is then still in use
// with this generation; otherwise it is dropped unrun. It goes through the
// slot's queue (client_queue.h), in order with the library's callbacks.
void PostToClient(int slot, u32 generation, std::function<void()> apply);

}  // namespace tessivar

#endif
