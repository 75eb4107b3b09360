// The server engine's operations that the stack API calls for an object of
// the server role. Every operation returns an i16 error code (0 = success)
// and writes its error value through its last argument on failure.
#pragma once

#include "kalvor/kalvor_records.h"

struct SCLServerParameters;  // the server engine block

// Allocates the engine block, copies the object's create record into it.
i16 eServerCreate(KalvorObject *psObject, i16 *pi16ErrorValue);
// State 1: releases the block; states 2 and 4: the loaded tables, then the
// block; other states: APP_ERROR_FREE_FAILED / APP_ERRORVALUE_INVALID_STATE.
i16 eServerFree(KalvorObject *psObject, i16 *pi16ErrorValue);

// Checks the server part of a configuration, changing nothing.
i16 eServerCheckConfiguration(const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Copies a checked configuration into the engine's own tables.
i16 eServerLoadConfiguration(SCLServerParameters *psSCLServerParameters,
                             const StackConfig *psStackConfig, i16 *pi16ErrorValue);
// Listen mode: frame buffers, socket tables and listener records.
i16 eServerPhyInit(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Link block and one link record per connection.
i16 eServerDataLinkAllocate(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerDataLinkFree(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
i16 eServerPhyFree(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);
// Point database, event buffers, file-transfer records, configuration copies.
i16 eServerFreeDatabase(SCLServerParameters *psSCLServerParameters, i16 *pi16ErrorValue);

i16 eServerLayersStart(KalvorObject *psObject, i16 *pi16ErrorValue);
i16 eServerLayersStop(KalvorObject *psObject, i16 *pi16ErrorValue);

// Stores the debug option bits in the configuration copy.
i16 eServerSetDebugOptions(SCLServerParameters *psSCLServerParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue);
// Stores count points in the database, queuing events when asked.
i16 eServerUpdate(SCLServerParameters *psSCLServerParameters, u8 u8GenerateEvents,
                  const PointAddress *psPointAddress, const PointValue *psPointValue, u16 u16Count,
                  i16 *pi16ErrorValue);

// What the life cycle reads of the block besides the operations above.
// True while a configuration copy exists.
bool eServerHasConfiguration(const SCLServerParameters *psSCLServerParameters);
// The configuration copy says the server listens (direction 0).
bool eServerIsListenMode(const SCLServerParameters *psSCLServerParameters);
// Sets the table pointers, socket tables, buffers, task handles and task
// state words to empty before a reload builds them again.
void eServerResetTables(SCLServerParameters *psSCLServerParameters);
// Ends the waits of API calls in flight (stop, reload, free), and lets them
// happen again.
void eServerEndWaits(SCLServerParameters *psSCLServerParameters);
void eServerResumeWaits(SCLServerParameters *psSCLServerParameters);
