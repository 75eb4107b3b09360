// Small helpers for the platform core's two ways of reporting an error.
#pragma once

#include <cerrno>

#include "kalvor/tgt_core.h"

namespace tgt {

// Records of the memory, tick, sleep and delay calls are optional.
inline void ClearRecord(TgtErrorRecord *record) {
    if (record) {
        record->i16ErrorCode = EC_NONE;
        record->i16ErrorValue = EV_NONE;
    }
}

inline void Report(TgtErrorRecord *record, i16 code, i16 value) {
    if (record) {
        record->i16ErrorCode = code;
        record->i16ErrorValue = value;
    }
}

// Writes the value and returns the code, for the i16* convention.
inline i16 Fail(i16 *value, i16 code, int errorValue) {
    *value = static_cast<i16>(errorValue);
    return code;
}

// A positive error value is the errno; never let it read as success.
inline int ErrnoValue(int err) { return err > 0 && err <= 32767 ? err : EIO; }

}  // namespace tgt
