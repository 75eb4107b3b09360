// The configuration builder: client n's settings grid and point list become
// the records that KalvorLoadConfiguration takes. They are built in place in
// the client's record (the client part of its StackConfig, one
// ClientServerSettings entry, the ObjectConfig array of the point list) and
// belong to it until ReleaseClientConfiguration, which the caller runs after
// the load, whatever its result; the library keeps its own copies.
//
// Ranges are the library's to check. The builder only refuses what the
// records cannot hold: a number that is not a number or does not fit its
// field (a setting: outside its row's limits; an information object
// address: outside 1..16777215), a text longer than its field, and a
// server address that is no address (the library would refuse it with a
// code that does not say which setting).
// It then says which value, releases what it built and builds nothing.
#ifndef TESSIVAR_CONFIG_CONFIG_BUILDER_H
#define TESSIVAR_CONFIG_CONFIG_BUILDER_H

#include <optional>

#include "kalvor/kalvor_types.h"

namespace tessivar {

enum class BuildResult {
    Built,     // ready to load
    NoHandle,  // the client has no library object; nothing built (said so)
    Refused,   // a value the records cannot hold; nothing built (said so)
};

// Client n (slot n - 1): the client part and its one settings entry, then
// the point objects.
BuildResult BuildClientConfiguration(int n);
// The object array of client n's settings entry from its point list.
BuildResult BuildPointObjects(int n);
// Releases the object array, then the settings array, of slot q; both
// pointers become null.
void ReleaseClientConfiguration(int slot);

// Cell (col, row) of slot q's point list as a whole number from `minimum`
// to `maximum` (what its field holds); nothing, after a message naming the
// cell, when it is not.
std::optional<u32> PointCellNumber(int slot, int col, int row, u32 minimum, u32 maximum);

}  // namespace tessivar

#endif
