/*
 * Keeps one changeable call table, starting as the library's exports.
 */
#include "shell/stack_calls.h"

namespace tessivar {

StackCalls &stackCalls() {
    static StackCalls calls = kLibraryCalls;
    return calls;
}

}  // namespace tessivar
