// Creation and release of the server engine block, and its debug options.
#include "server/config/server_block.h"

#include <atomic>
#include <new>

#include "kalvor/tgt_core.h"
#include "server/server_engine.h"

i16 eServerCreate(KalvorObject *psObject, i16 *pi16ErrorValue) {
    TgtErrorRecord error{};
    void *memory = TgtAllocMem(1, sizeof(SCLServerParameters), &error);
    if (!memory) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    // Constructed in the zeroed block: every table pointer null, every task
    // state word and handle 0.
    SCLServerParameters *block = new (memory) SCLServerParameters();
    block->sStackCreateParams = psObject->sStackCreateParams;
    psObject->psSCLServerParameters = block;
    return EC_NONE;
}

static void ReleaseBlock(KalvorObject *psObject) {
    SCLServerParameters *block = psObject->psSCLServerParameters;
    if (!block) return;
    // Cleared before the block goes: a call beside the free that has not
    // entered the engine still reads the pointer (ServerBlockOf), so the
    // address it finds is never that of a block made afterwards.
    std::atomic_ref<SCLServerParameters *>(psObject->psSCLServerParameters).store(nullptr);
    block->~SCLServerParameters();
    TgtFreeMem(block, nullptr);
}

SCLServerParameters *ServerBlockOf(const KalvorObject *psObject) {
    // The object's record is the caller's to read; only the pointer is
    // shared with a free on another thread.
    auto &field = const_cast<KalvorObject *>(psObject)->psSCLServerParameters;
    return std::atomic_ref<SCLServerParameters *>(field).load();
}

i16 eServerFree(KalvorObject *psObject, i16 *pi16ErrorValue) {
    SCLServerParameters *block = psObject->psSCLServerParameters;
    switch (psObject->u32State) {
    case OBJECT_STATE_CREATED:
        ReleaseBlock(psObject);
        return EC_NONE;
    case OBJECT_STATE_LOADED:
    case OBJECT_STATE_STOPPED:
        if (block) {
            i16 code = EC_NONE;
            if (eServerIsListenMode(block)) {
                code = eServerDataLinkFree(block, pi16ErrorValue);
                if (code == EC_NONE) code = eServerPhyFree(block, pi16ErrorValue);
            }
            if (code == EC_NONE) code = eServerFreeDatabase(block, pi16ErrorValue);
            if (code != EC_NONE) return code;
        }
        ReleaseBlock(psObject);
        return EC_NONE;
    default:
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_FREE_FAILED;
    }
}

i16 eServerSetDebugOptions(SCLServerParameters *psSCLServerParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue) {
    ServerConfig *config = psSCLServerParameters->psServerConfig;
    if (!config) {
        // Before the first load (or after a reload that failed) there is no
        // copy to keep the bits in.
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_SETDEBUGOPTIONS_FAILED;
    }
    // The engine's tasks read the bits while this runs.
    std::atomic_ref<u32> options(config->u32DebugOptions);
    if (options.load() != *pu32Options) options.store(*pu32Options);
    return EC_NONE;
}

u32 ServerDebugOptions(const SCLServerParameters *psSCLServerParameters) {
    ServerConfig *config = psSCLServerParameters->psServerConfig;
    return config ? std::atomic_ref<u32>(config->u32DebugOptions).load() : 0;
}

bool eServerHasConfiguration(const SCLServerParameters *psSCLServerParameters) {
    return psSCLServerParameters && psSCLServerParameters->psServerConfig;
}

bool eServerIsListenMode(const SCLServerParameters *psSCLServerParameters) {
    return eServerHasConfiguration(psSCLServerParameters) &&
           psSCLServerParameters->psServerConfig->u8Direction == 0;
}

void eServerResetTables(SCLServerParameters *b) {
    b->psFrameBuffer = nullptr;
    b->psServerDataLink = nullptr;
    b->psPointDatabase = nullptr;
    b->psServerConfig = nullptr;
    b->psFileTransfer = nullptr;
    b->pu32LinkTaskHandle = nullptr;
    b->pu32LinkTaskState = nullptr;
    b->u16SocketRecordCount = 0;
    b->psSocketTable = nullptr;
    b->psPrimaryListeners = nullptr;
    b->psRedundantListeners = nullptr;
    b->u16EventBufferCount = 0;
    b->ppsEventBuffer = nullptr;
    b->u32TimerTaskHandle = 0;
    b->u32AcceptTaskHandle = 0;
    std::atomic_ref<u32>(b->u32TimerTaskState).store(SERVER_TASK_NONE);
    std::atomic_ref<u32>(b->u32AcceptTaskState).store(SERVER_TASK_NONE);
}

// No API call of the server role waits on the engine (KalvorUpdate returns
// at once), so there is nothing to end.
void eServerEndWaits(SCLServerParameters *) {}

void eServerResumeWaits(SCLServerParameters *) {}
