// The steps of the object life cycle, per role, and the requests of the
// client role. The API calls the engine of an object's role only through
// these tables (no other file of the API includes an engine), so both roles
// go through the same checks and tests can put a scripted engine in place of
// either.
#pragma once

#include "kalvor/kalvor_records.h"

namespace kalvor::api {

// The client engine's request back-ends, behind the client request exports.
// Each runs on the caller's thread once the export has admitted the call
// (handle, records, role, state) and entered the engine; it may wait.
struct ClientRequestOps {
    // True while the engine has what a request needs: its loaded
    // configuration and server list.
    bool (*ready)(const KalvorObject *object);
    i16 (*write)(KalvorObject *object, u32 freeze, const PointAddress *address, const PointValue *value,
                 const WriteParams *params, i16 *errorValue);
    i16 (*select)(KalvorObject *object, const PointAddress *address, const PointValue *value,
                  const CommandParams *params, i16 *errorValue);
    i16 (*operate)(KalvorObject *object, const PointAddress *address, const PointValue *value,
                   const CommandParams *params, i16 *errorValue);
    i16 (*cancel)(KalvorObject *object, u32 operation, const PointAddress *address, const PointValue *value,
                  const CommandParams *params, i16 *errorValue);
    i16 (*read)(KalvorObject *object, const PointAddress *address, PointValue *value, i16 *errorValue);
    // Parameter activation (113).
    i16 (*parameterActivation)(KalvorObject *object, const PointAddress *address, const ParameterActParams *params,
                               i16 *errorValue);
    // Parameters of measured values (110..112).
    i16 (*parameterMeasuredValue)(KalvorObject *object, const PointAddress *address, const PointValue *value,
                                  const ParameterActParams *params, i16 *errorValue);
    // running: the object is running (link records exist); else only the mode is stored.
    i16 (*changeState)(KalvorObject *object, bool running, const PointAddress *address, u32 mode, i16 *errorValue);
    i16 (*status)(KalvorObject *object, const PointAddress *address, u32 *status, i16 *errorValue);
    i16 (*getFile)(KalvorObject *object, const PointAddress *address, u16 fileName, i16 *errorValue);
    i16 (*listDirectory)(KalvorObject *object, const PointAddress *address, i16 *errorValue);
};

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
    // True on a thread that runs inside one of the object's callbacks (or
    // on one of its engine's tasks): start, stop, reload and free would
    // wait for the engine's own tasks there. Null: never.
    bool (*inOwnCallback)(const KalvorObject *object);
    // Client role only; null for the server.
    const ClientRequestOps *clientRequests;
};

const EngineOps &ClientEngineOps();
const EngineOps &ServerEngineOps();

// The table in force for an application flag (APP_CLIENT, APP_SERVER).
const EngineOps &EngineOpsFor(u32 appFlag);

// Tests: puts a table in place of the role's engine; null restores it.
void SetEngineOpsForTest(u32 appFlag, const EngineOps *ops);

}  // namespace kalvor::api
