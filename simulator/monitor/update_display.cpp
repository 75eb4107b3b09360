#include "monitor/update_display.h"

namespace tessivar {

// The formatters of the grid's value, quality, time and cause columns are
// not built yet: the row keeps the texts it was given when it was made.
void UpdateDataObjectDisplay(int, int, u32, const UpdateInfo *, const PointValue *, const PointAddress *) {}

}  // namespace tessivar
