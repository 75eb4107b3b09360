// Adding and deleting clients: a slot, its tree branch, its five pages and
// seven windows, and its stack object.
//
// All of it runs on the GUI thread. A client is deleted in this order: its
// library object is stopped and freed (which ends the library's tasks and
// the waits of its command workers), its workers are joined, its slot gets
// a new generation (so nothing still queued for it is applied), and only
// then are its windows, tree branch and overview row removed.
#ifndef TESSIVAR_SHELL_CLIENT_NODES_H
#define TESSIVAR_SHELL_CLIENT_NODES_H

namespace tessivar {

// Adds a client in the lowest free slot.
void AddClientNode();
// Deletes every client in slot order; stops at the first client whose stack
// object cannot be freed.
void DeleteAllClientNodes();
// Deletes the client in the lowest slot in use, leaving the page shown as
// it is; false when none is left or it cannot be freed (the reason was
// shown).
bool DeleteFirstClientNode();
// Frees the library objects of the clients still in use and waits for their
// workers, without asking or showing anything (the main window going away).
void ReleaseClientsAtExit();

class TForm8;
class TForm9;
// A client's command windows, made on first use: hidden windows of their
// own, owned by its data-object window so that they go with it. Most
// clients never open them, and making them costs as much as the rest of
// the client's windows. Null for a slot not in use.
TForm8 *StationCommandWindow(int q);
TForm9 *PointCommandWindow(int q);

}  // namespace tessivar

#endif
