// The 20 type groups of the main tree, in their fixed order: the order in
// which Load Configuration builds a station's group nodes and in which the
// data-object filters compare node names. Each group is also one group of
// the point list (its name there, and the type texts offered for it, in the
// same order).
//
// Node names of client n (slot q = n - 1): station k (1..5) is "Station" k
// "_" n; group g under station k is the group's prefix, "_St", k, "_" and n.
#ifndef TESSIVAR_MONITOR_TYPE_GROUP_FILTERS_H
#define TESSIVAR_MONITOR_TYPE_GROUP_FILTERS_H

#include <QString>
#include <array>

namespace tessivar {

struct TypeGroupFilter {
    const char *prefix;                    // node-name prefix
    const char *pointListGroup;            // the point list's group name
    std::array<const char *, 3> typeNames; // bare type names; null ends the list
};

extern const std::array<TypeGroupFilter, 20> kTypeGroupFilters;

// The group whose type names hold `typeName` (whole text, ignoring case);
// -1 when none does.
int TypeGroupOfTypeName(const QString &typeName);

// Node names; station and group numbers count from 0 here (station 0 is
// "Station1_"), slot q names client q + 1.
QString StationNodeName(int station, int slot);
QString GroupNodeName(int group, int station, int slot);

}  // namespace tessivar

#endif
