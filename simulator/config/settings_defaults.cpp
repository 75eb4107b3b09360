#include "config/settings_defaults.h"

#include "config/Unit2.h"

namespace tessivar {

// The settings rows are not built yet: a new client's settings grid stays
// empty apart from what adding the client sets itself.
void WriteSettingsDefaults(TForm2 &) {}

}  // namespace tessivar
