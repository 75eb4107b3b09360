// The error code and error value tables with their texts.
#pragma once

#include <cstddef>

#include "kalvor/kalvor_errors.h"

namespace kalvor {

struct ErrorTableRow {
    i16 number;
    const char *name;
    const char *description;
};

extern const ErrorTableRow ErrorCodeTable[];
extern const std::size_t ErrorCodeTableSize;
extern const ErrorTableRow ErrorValueTable[];
extern const std::size_t ErrorValueTableSize;

}  // namespace kalvor
