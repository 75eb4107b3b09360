// Conversion of a file's modification time for directory listings.
#pragma once

#include <ctime>

#include "kalvor/kalvor_types.h"

namespace tgt::file {

// Local time with weekday 1 = Monday .. 7 = Sunday, milli- and microseconds 0,
// summer flag from the conversion. False when the time cannot be converted.
bool FillModificationTime(std::time_t seconds, SETTime *psTime);

}  // namespace tgt::file
