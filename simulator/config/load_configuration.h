// Load Configuration: a client's settings and point list become its loaded
// stack configuration, its data-object grid and its station and type-group
// nodes in the main tree. A running client is stopped first; unfinished
// rows (no type) are dropped; a point list of more than 500 points is
// refused before anything is built. Every outcome shows in the overview,
// the data-object window's buttons and the client's log.
//
// A refused load leaves the library as it was: an object that held a
// configuration keeps it (and its tree nodes, which still match the grid),
// and the log says so.
#ifndef TESSIVAR_CONFIG_LOAD_CONFIGURATION_H
#define TESSIVAR_CONFIG_LOAD_CONFIGURATION_H

namespace tessivar {

// The most points (the sum of the ranges) a client's point list may hold.
inline constexpr long long kMaxClientPoints = 500;

// The action of slot q's "Load Configuration" button (GUI thread).
void LoadConfiguration(int slot);

}  // namespace tessivar

#endif
