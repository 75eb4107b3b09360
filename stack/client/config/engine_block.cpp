// Creation and release of the client engine block, debug options, and the
// means to end the waits of commands and file transfers.
#include <atomic>
#include <cstring>
#include <new>

#include "client/config/engine_block.h"
#include "client/data/update_task.h"
#include "kalvor/tgt_core.h"

i16 eClientCreate(KalvorObject *psObject, i16 *pi16ErrorValue) {
    TgtErrorRecord error{};
    void *memory = TgtAllocMem(1, sizeof(SCLClientParameters), &error);
    if (!memory) {
        *pi16ErrorValue = error.i16ErrorValue;
        return error.i16ErrorCode;
    }
    // Constructed in the zeroed block: every table pointer null, every
    // state word 0, every task handle empty.
    SCLClientParameters *block = new (memory) SCLClientParameters();
    block->sStackCreateParams = psObject->sStackCreateParams;
    // One counter is shared by every block this process creates; fetch_add returns the previous
    // count, so the first block gets serial 1, the second 2, and so on. Relaxed order is enough
    // because only distinctness matters, not ordering against other memory.
    static std::atomic<u64> serials{0};
    block->u64Serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    // The block is made reachable from the object only after its serial and create parameters are
    // set.
    psObject->psSCLClientParameters = block;
    return EC_NONE;
}

// Clears the outputs first, so a missing server list or an index past u16ServerCount yields an
// all-zero address and port 0. Only 15 octets are copied, so octet 15 keeps the zero written by
// memset.
void ClientServerAddress(const SCLClientParameters *b, u16 c, char *address16, u16 *port) {
    std::memset(address16, 0, 16);
    *port = 0;
    // The count is read before the lock; the table keeps its size while the engine runs.
    if (!b->psClientServerList || c >= b->psClientServerList->u16ServerCount) return;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    const ClientServerRecord &server = b->psClientServerList->psClientServer[c];
    std::memcpy(address16, server.ai8ServerIPAddress, 15);
    *port = server.u16ServerPort;
}

void ClientServerSetAddress(SCLClientParameters *b, u16 c, const char *address16, u16 port) {
    if (!b->psClientServerList || c >= b->psClientServerList->u16ServerCount) return;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    ClientServerRecord &server = b->psClientServerList->psClientServer[c];
    std::memcpy(server.ai8ServerIPAddress, address16, 15);
    // Only 15 octets come from the caller, so the record stays zero-terminated even when address16
    // has no terminator.
    server.ai8ServerIPAddress[15] = '\0';
    server.u16ServerPort = port;
    // A peer taking the slot makes it visible again to ClientFindServerConnection.
    server.u8LinkEnded = 0;
}

void ClientServerLinkEnded(SCLClientParameters *b, u16 c) {
    if (!b->psClientServerList || c >= b->psClientServerList->u16ServerCount) return;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    b->psClientServerList->psClientServer[c].u8LinkEnded = 1;
}

// Example: slots 0 and 2 both match; slot 0 is down and slot 2 is up, so the result is 2. If both
// were down, the result would be 0.
i32 ClientFindServerConnection(const SCLClientParameters *b, const PointAddress *pa) {
    const ClientServerList *servers = b->psClientServerList;
    if (!servers) return -1;
    std::lock_guard<std::mutex> lock(b->sServerAddressMutex);
    i32 first = -1;
    for (u16 i = 0; i < servers->u16ServerCount; ++i) {
        const ClientServerRecord &s = servers->psClientServer[i];
        if (s.u8LinkEnded || s.u16ServerPort != pa->u16PortNumber ||
            std::strncmp(s.ai8ServerIPAddress, pa->ai8IPAddress, sizeof s.ai8ServerIPAddress) != 0)
            continue;
        // The link-up word can change on another thread while this scan runs. atomic_ref needs a
        // non-const object, hence the const_cast.
        if (std::atomic_ref<u32>(const_cast<u32 &>(s.u32ConnectionUp)).load() != 0) return i;
        if (first < 0) first = i;
    }
    return first;
}

static void ReleaseBlock(KalvorObject *psObject) {
    SCLClientParameters *block = psObject->psSCLClientParameters;
    if (!block) return;
    // A task let go inside the update callback holds its own reference.
    ClientUpdateRunsRelease(block);
    block->~SCLClientParameters();
    TgtFreeMem(block, nullptr);
    // Clearing the pointer makes a later ReleaseBlock return at once.
    psObject->psSCLClientParameters = nullptr;
}

i16 eClientFree(KalvorObject *psObject, i16 *pi16ErrorValue) {
    // A block in any state other than created, loaded or stopped is refused and kept, with the
    // block and its tables untouched.
    switch (psObject->u32State) {
    case OBJECT_STATE_CREATED:
        ReleaseBlock(psObject);
        return EC_NONE;
    case OBJECT_STATE_LOADED:
    case OBJECT_STATE_STOPPED:
        if (psObject->psSCLClientParameters)
            eClientFreeConfiguration(psObject->psSCLClientParameters, pi16ErrorValue);
        ReleaseBlock(psObject);
        return EC_NONE;
    default:
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_FREE_FAILED;
    }
}

i16 eClientSetDebugOptions(SCLClientParameters *psSCLClientParameters, u32 *pu32Options,
                           i16 *pi16ErrorValue) {
    ClientConfig *config = psSCLClientParameters->psClientConfig;
    if (!config) {
        // No configuration copy yet: nothing to store the bits in.
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_SETDEBUGOPTIONS_FAILED;
    }
    // The engine's tasks read the bits while this runs.
    std::atomic_ref<u32> options(config->u32DebugOptions);
    // The store happens only when the bits differ; an equal value leaves the shared word
    // unwritten.
    if (options.load() != *pu32Options) options.store(*pu32Options);
    return EC_NONE;
}

u32 ClientDebugOptions(const SCLClientParameters *psSCLClientParameters) {
    ClientConfig *config = psSCLClientParameters->psClientConfig;
    // Before a configuration is loaded, no debug bits are in force.
    return config ? std::atomic_ref<u32>(config->u32DebugOptions).load() : 0;
}

void eClientEndWaits(SCLClientParameters *psSCLClientParameters) {
    // The flag is set before the notifications, so each woken waiter finds it. Without a response
    // list, setting the flag is all this does.
    std::atomic_ref<u32>(psSCLClientParameters->u32WaitsEnded).store(1);
    ClientCommandResponseList *list = psSCLClientParameters->psCommandResponseList;
    if (!list || !list->psCommandResponse) return;
    for (u16 i = 0; i < list->u16Count; ++i) {
        ClientCommandResponse &response = list->psCommandResponse[i];
        // Taking the mutex orders the flag before a waiter's next check.
        std::lock_guard<std::mutex> lock(response.mutex);
        response.changed.notify_all();
    }
}

void eClientResumeWaits(SCLClientParameters *psSCLClientParameters) {
    // Only clears the flag; waits that already ended stay ended, and later waits block normally
    // again.
    std::atomic_ref<u32>(psSCLClientParameters->u32WaitsEnded).store(0);
}
