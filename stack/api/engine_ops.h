// The steps of the object life cycle, per role. The API calls the engine of
// an object's role only through this table, so both roles go through the
// same checks and tests can put a scripted engine in place of either.
#pragma once

#include "kalvor/kalvor_records.h"

namespace kalvor::api {

struct EngineOps {
    // Creates the role's engine block (copying the create record).
    i16 (*create)(KalvorObject *object, i16 *value);
    // Frees the engine block by the object's state (1: the block alone;
    // 2, 4: the loaded configuration, then the block).
    i16 (*freeBlock)(KalvorObject *object, i16 *value);
    // Checks a configuration, changing nothing.
    i16 (*check)(const StackConfig *config, i16 *value);
    // Loads a checked configuration; on failure nothing of it remains.
    i16 (*load)(KalvorObject *object, const StackConfig *config, i16 *value);
    // Frees the loaded configuration and resets the table pointers.
    i16 (*freeConfiguration)(KalvorObject *object, i16 *value);
    // True while a loaded configuration exists.
    bool (*hasConfiguration)(const KalvorObject *object);
    i16 (*start)(KalvorObject *object, i16 *value);
    i16 (*stop)(KalvorObject *object, i16 *value);
    i16 (*setDebugOptions)(KalvorObject *object, u32 *options, i16 *value);
    // Server role only; null for the client.
    i16 (*update)(KalvorObject *object, u8 generateEvents, const PointAddress *addresses,
                  const PointValue *values, u16 count, i16 *value);
    // Ends the waits of API calls in flight, and lets them happen again.
    void (*endWaits)(KalvorObject *object);
    void (*resumeWaits)(KalvorObject *object);
};

const EngineOps &ClientEngineOps();
const EngineOps &ServerEngineOps();

// The table in force for an application flag (APP_CLIENT, APP_SERVER).
const EngineOps &EngineOpsFor(u32 appFlag);

// Tests: puts a table in place of the role's engine; null restores it.
void SetEngineOpsForTest(u32 appFlag, const EngineOps *ops);

}  // namespace kalvor::api
