// The marks of threads running the application's callbacks (see the header).
#include "client/client_callbacks.h"

#include "client/config/engine_block.h"

namespace {

// The innermost callback running on this thread, each linking to the one
// it runs inside.
thread_local const ClientCallbackScope *t_innermost = nullptr;

}  // namespace

ClientCallbackScope::ClientCallbackScope(const SCLClientParameters *psSCLClientParameters)
    : block_(psSCLClientParameters), serial_(psSCLClientParameters ? psSCLClientParameters->u64Serial : 0),
      outer_(t_innermost) {
    t_innermost = this;
}

ClientCallbackScope::~ClientCallbackScope() { t_innermost = outer_; }

bool ClientInCallback(const SCLClientParameters *psSCLClientParameters) {
    if (!psSCLClientParameters) return false;
    for (const ClientCallbackScope *scope = t_innermost; scope; scope = scope->outer_)
        if (scope->block_ == psSCLClientParameters && scope->serial_ == psSCLClientParameters->u64Serial) return true;
    return false;
}
