// The server engine until it is built: a server object can be created and
// freed; every configuration is refused as not supported, so nothing past
// state 1 is reached and nothing else is ever called.
#include "kalvor/tgt_core.h"
#include "server/server_engine.h"

// The stub's engine block holds only the create record and the configuration copy, so the free
// path has nothing else to release.
struct SCLServerParameters {
    StackCreateParams sStackCreateParams;
    ServerConfig *psServerConfig;  // the configuration copy; none until a load succeeds
};

namespace {

// Every refused operation reports the same error value, EV_NOT_SUPPORTED, with the failure code
// its caller passes in.
i16 NotSupported(i16 code, i16 *pi16ErrorValue) {
    *pi16ErrorValue = EV_NOT_SUPPORTED;
    return code;
}

}  // namespace

i16 eServerCreate(KalvorObject *psObject, i16 *pi16ErrorValue) {
    TgtErrorRecord error{};
    // On a failed allocation the allocator's error record becomes the result, and the object keeps
    // its old block pointer.
    auto *block = static_cast<SCLServerParameters *>(TgtAllocMem(1, sizeof(SCLServerParameters), &error));
    if (!block) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    block->sStackCreateParams = psObject->sStackCreateParams;
    psObject->psSCLServerParameters = block;
    return EC_NONE;
}

i16 eServerFree(KalvorObject *psObject, i16 *pi16ErrorValue) {
    SCLServerParameters *block = psObject->psSCLServerParameters;
    // Only the created, loaded and stopped states may free; any other state returns the failure
    // and releases nothing.
    switch (psObject->u32State) {
    case OBJECT_STATE_CREATED:
    case OBJECT_STATE_LOADED:
    case OBJECT_STATE_STOPPED:
        if (block) {
            // The listen-mode check reads the configuration copy, so it must come before
            // eServerFreeDatabase, which frees and clears that copy; in the other order the link
            // and physical layers would never be freed.
            if (psObject->u32State != OBJECT_STATE_CREATED) {
                if (eServerIsListenMode(block)) {
                    eServerDataLinkFree(block, pi16ErrorValue);
                    eServerPhyFree(block, pi16ErrorValue);
                }
                eServerFreeDatabase(block, pi16ErrorValue);
            }
            TgtFreeMem(block, nullptr);
        }
        // This runs even when there was no block, so a later ServerBlockOf on the object sees
        // null.
        psObject->psSCLServerParameters = nullptr;
        return EC_NONE;
    default:
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_FREE_FAILED;
    }
}

// Every configuration is refused, so psServerConfig is never set by this stub.
i16 eServerCheckConfiguration(const StackConfig *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_LOADCONFIG_FAILED, pi16ErrorValue);
}

i16 eServerLoadConfiguration(SCLServerParameters *, const StackConfig *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_LOADCONFIG_FAILED, pi16ErrorValue);
}

i16 eServerPhyInit(SCLServerParameters *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_PHYSICALINITIALIZE_FAILED, pi16ErrorValue);
}

i16 eServerDataLinkAllocate(SCLServerParameters *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_DATALINKINITIALIZE_FAILED, pi16ErrorValue);
}

// Nothing is allocated here, so there is nothing to free; the error value is left untouched.
i16 eServerDataLinkFree(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerPhyFree(SCLServerParameters *, i16 *) { return EC_NONE; }

i16 eServerFreeDatabase(SCLServerParameters *psSCLServerParameters, i16 *) {
    // The pointer is cleared after the free, so a second call finds null and does nothing.
    if (psSCLServerParameters->psServerConfig) TgtFreeMem(psSCLServerParameters->psServerConfig, nullptr);
    psSCLServerParameters->psServerConfig = nullptr;
    return EC_NONE;
}

i16 eServerLayersStart(KalvorObject *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_START_FAILED, pi16ErrorValue);
}

i16 eServerLayersStop(KalvorObject *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_STOP_FAILED, pi16ErrorValue);
}

i16 eServerSetDebugOptions(SCLServerParameters *, u32 *, i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_SETDEBUGOPTIONS_FAILED, pi16ErrorValue);
}

i16 eServerUpdate(SCLServerParameters *, u8, const PointAddress *, const PointValue *, u16,
                  i16 *pi16ErrorValue) {
    return NotSupported(APP_ERROR_UPDATE_FAILED, pi16ErrorValue);
}

bool eServerHasConfiguration(const SCLServerParameters *psSCLServerParameters) {
    // A null block and a block without a configuration both read as "no configuration".
    return psSCLServerParameters && psSCLServerParameters->psServerConfig;
}

bool eServerIsListenMode(const SCLServerParameters *psSCLServerParameters) {
    // With no configuration this is false, so eServerFree skips the link and physical frees.
    return eServerHasConfiguration(psSCLServerParameters) &&
           psSCLServerParameters->psServerConfig->u8Direction == 0;
}

// This stub has no tables, tasks or waits, so these three calls do nothing.
void eServerResetTables(SCLServerParameters *) {}

void eServerEndWaits(SCLServerParameters *) {}

void eServerResumeWaits(SCLServerParameters *) {}
