// Calls into the application from the client engine. While a callback runs
// its thread is marked with the object's engine block, whichever thread it
// is (the update task, a link task, an application thread whose send found
// the link lost, the thread of a stop that reports connections down): a
// life-cycle call of that object made from inside the callback would wait
// for the engine's own tasks, perhaps for this very thread, so the API
// refuses it at once. A callback of one object calling into another object
// is not affected. The mark names the block by its serial as well: an
// update callback that a stop let go runs on after its block may have been
// freed, and a block created later at the same address is another object.
#pragma once

#include "kalvor/kalvor_types.h"

struct SCLClientParameters;

// Marks the calling thread for its life (scopes nest: a callback may call
// another object, whose callbacks then run inside it).
class ClientCallbackScope {
public:
    explicit ClientCallbackScope(const SCLClientParameters *psSCLClientParameters);
    ~ClientCallbackScope();
    ClientCallbackScope(const ClientCallbackScope &) = delete;
    ClientCallbackScope &operator=(const ClientCallbackScope &) = delete;

private:
    const SCLClientParameters *block_;
    u64 serial_;
    const ClientCallbackScope *outer_;
    friend bool ClientInCallback(const SCLClientParameters *psSCLClientParameters);
};

// True while the calling thread runs inside a callback of this engine block.
bool ClientInCallback(const SCLClientParameters *psSCLClientParameters);
