// The library calls of client management, as one table of entry points.
// The program calls the library's exports through it; a test replaces an
// entry to reach a failure the real library gives only in rare conditions
// (out of memory at create, a free that times out), then restores it.
#ifndef TESSIVAR_SHELL_STACK_CALLS_H
#define TESSIVAR_SHELL_STACK_CALLS_H

#include "kalvor/kalvor.h"

namespace tessivar {

struct StackCalls {
    const char *(*libraryVersion)();
    KalvorObject *(*create)(const StackCreateParams *params, i16 *code, i16 *value);
    i16 (*objectStatus)(KalvorObject *object, u32 *objectState, i16 *value);
    i16 (*stop)(KalvorObject *object, i16 *value);
    i16 (*free)(KalvorObject *object, i16 *value);
    i16 (*loadConfiguration)(KalvorObject *object, const StackConfig *config, i16 *value);
    i16 (*start)(KalvorObject *object, i16 *value);
};

// The library's own exports.
constexpr StackCalls kLibraryCalls{&KalvorGetLibraryVersion, &KalvorCreate, &GetKalvorObjectStatus, &KalvorStop,
                                   &KalvorFree, &KalvorLoadConfiguration, &KalvorStart};

// The table in use (GUI thread only).
StackCalls &stackCalls();

}  // namespace tessivar

#endif
