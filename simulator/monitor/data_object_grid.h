// Filling a client's data-object grid from the configuration just loaded.
#ifndef TESSIVAR_MONITOR_DATA_OBJECT_GRID_H
#define TESSIVAR_MONITOR_DATA_OBJECT_GRID_H

namespace tessivar {

// Rebuilds client n's data-object grid from the ObjectConfig array of its
// ClientServerSettings entry (so it runs before the arrays are released):
// one row per point, every entry's range expanded to consecutive addresses,
// entries in array order. With no objects the grid keeps its header row only.
void FillDataObjectGrid(int n);

}  // namespace tessivar

#endif
