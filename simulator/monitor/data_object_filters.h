// The filters behind the station and type-group nodes of the main tree:
// they narrow a client's data-object grid to one station, or one station
// and one type group.
#ifndef TESSIVAR_MONITOR_DATA_OBJECT_FILTERS_H
#define TESSIVAR_MONITOR_DATA_OBJECT_FILTERS_H

#include <QString>

class QObject;

namespace tessivar {

void FilterDataObjectsByStation(QObject *sender, int slot, const QString &name);
void FilterDataObjectsByGroup(QObject *sender, int slot, const QString &name);

}  // namespace tessivar

#endif
