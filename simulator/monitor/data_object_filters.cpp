#include "monitor/data_object_filters.h"

namespace tessivar {

// The station and group nodes are built with the point lists; until then
// no such node exists and the tree never calls these.
void FilterDataObjectsByStation(QObject *, int, const QString &) {}

void FilterDataObjectsByGroup(QObject *, int, const QString &) {}

}  // namespace tessivar
