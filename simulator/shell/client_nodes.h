// Adding and deleting clients: a slot, its tree branch, its five pages and
// seven windows, and its stack object.
#ifndef TESSIVAR_SHELL_CLIENT_NODES_H
#define TESSIVAR_SHELL_CLIENT_NODES_H

namespace tessivar {

// Adds a client in the lowest free slot.
void AddClientNode();
// Deletes every client in slot order; stops at the first client whose stack
// object cannot be freed.
void DeleteAllClientNodes();

}  // namespace tessivar

#endif
