// The life-cycle steps of both roles, over their engines' operations.
#include "api/engine_ops.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "client/client_callbacks.h"
#include "client/command/backend.h"
#include "client/config/engine_block.h"
#include "client/data/update_queue.h"
#include "client/file/file_transfer.h"
#include "server/link/link_records.h"
#include "server/server_engine.h"

// The queue a reload took over, and the servers its connections named.
struct ClientCarriedUpdates {
    // Owns the queue taken from the block at a reload until ClientLoad's carry succeeds
    // (FreeCarried) or ClientFreeBlock frees it.
    ClientUpdateQueue *psQueue = nullptr;
    // One server address per old connection, copied before the old configuration is freed, so
    // NewConnectionOf can still read it afterwards.
    struct Server {
        char ai8IPAddress[16];
        u16 u16Port;
    };
    // Indexed by old connection number: entry c holds what ClientServerAddress gave for connection
    // c.
    std::vector<Server> servers;
};

namespace kalvor::api {

namespace {

// Client role.

void FreeCarried(SCLClientParameters *block) {
    // Does nothing without a block or a carried record; clearing the pointer makes a second call
    // harmless.
    if (!block || !block->psCarriedUpdates) return;
    ClientUpdateQueueFree(block->psCarriedUpdates->psQueue);
    delete block->psCarriedUpdates;
    block->psCarriedUpdates = nullptr;
}

// The connection of the loaded configuration whose server an old one named.
i32 NewConnectionOf(void *context, u16 old) {
    // The context is the block that ClientLoad hands to ClientUpdateQueueCarry, so its carried
    // record is present here.
    const auto *b = static_cast<const SCLClientParameters *>(context);
    const ClientCarriedUpdates &carried = *b->psCarriedUpdates;
    // An index past the noted servers gets -1. For example, with three servers noted, old = 3
    // gives -1 without reading the vector.
    if (old >= carried.servers.size()) return -1;
    PointAddress address{};
    // Rebuilds the old server's address in a zeroed PointAddress and lets the loaded configuration
    // look it up by address and port.
    std::memcpy(address.ai8IPAddress, carried.servers[old].ai8IPAddress, sizeof address.ai8IPAddress);
    address.u16PortNumber = carried.servers[old].u16Port;
    return ClientFindServerConnection(b, &address);
}

// The loaded configuration comes first. Queued updates from the previous one are moved in only
// once it has loaded.
i16 ClientLoad(KalvorObject *object, const StackConfig *config, i16 *value) {
    SCLClientParameters *block = object->psSCLClientParameters;
    const i16 code = eClientLoadConfiguration(block, config, value);
    // A failed load returns at once. The carried record stays on the block for ClientFreeBlock, or
    // for a later load to carry.
    if (code || !block->psCarriedUpdates) return code;
    // What the configuration before held goes first, under this one.
    if (!ClientUpdateQueueCarry(block->psCarriedUpdates->psQueue, block->psUpdateQueue, NewConnectionOf, block)) {
        // The new configuration is freed on a failed carry. The carried record is kept, because
        // FreeCarried is skipped on this path.
        i16 ignored = 0;
        eClientFreeConfiguration(block, &ignored);
        *value = EV_OUT_OF_MEMORY;
        return EC_MEMORY;
    }
    // Reached only after a successful carry.
    FreeCarried(block);
    return EC_NONE;
}

// Runs at a reload and before a free. It moves a non-empty update queue aside before the
// configuration is released.
i16 ClientFreeConfiguration(KalvorObject *object, i16 *value) {
    SCLClientParameters *block = object->psSCLClientParameters;
    // A reload: updates still queued (acknowledged to the outstation) go
    // over to the next configuration instead of being freed with this one,
    // with the servers their connections named; those of a server the next
    // configuration lacks are freed then.
    // Without memory to note them the reload fails before anything is freed.
    if (block->psUpdateQueue && !block->psCarriedUpdates && ClientUpdateQueueCount(block->psUpdateQueue) > 0) {
        // Both allocations, the record and the vector, can fail. Each failure returns EC_MEMORY
        // before the block has changed.
        auto *carried = new (std::nothrow) ClientCarriedUpdates;
        // A block with no server list notes zero servers, so every old connection maps to -1
        // later.
        const u16 servers = block->psClientServerList ? block->psClientServerList->u16ServerCount : 0;
        if (carried) {
            try {
                carried->servers.resize(servers);
            } catch (const std::bad_alloc &) {
                delete carried;
                carried = nullptr;
            }
        }
        if (!carried) {
            *value = EV_OUT_OF_MEMORY;
            return EC_MEMORY;
        }
        // Noted while the server list is still present, since eClientFreeConfiguration below
        // releases it.
        for (u16 c = 0; c < carried->servers.size(); ++c)
            ClientServerAddress(block, c, carried->servers[c].ai8IPAddress, &carried->servers[c].u16Port);
        carried->psQueue = block->psUpdateQueue;
        // The block gives up the queue, so the configuration free below does not release it.
        block->psUpdateQueue = nullptr;
        block->psCarriedUpdates = carried;
    }
    // Releases a start's link records, frame buffers and sockets too
    // (eClientFreeStartTables), should a stop have left any.
    const i16 code = eClientFreeConfiguration(block, value);
    // Task handles and state words start afresh with the next configuration.
    block->u32DataBaseTaskState = TASK_NONE;
    // Reset whatever code the free returned.
    block->u32ConnectTaskState = TASK_NONE;
    block->u32UpdateTaskState = TASK_NONE;
    block->sClientDataBaseTaskOperParam = 0;
    block->sClientDatalinkConnectTaskOperParam = 0;
    block->sClientDataBaseUpdateCallbackTaskOperParam = 0;
    return code;
}

// Detaches the carried record first, so eClientFree never sees it.
i16 ClientFreeBlock(KalvorObject *object, i16 *value) {
    SCLClientParameters *block = object->psSCLClientParameters;
    ClientCarriedUpdates *carried = block ? block->psCarriedUpdates : nullptr;
    if (block) block->psCarriedUpdates = nullptr;
    const i16 code = eClientFree(object, value);
    if (code != 0) {
        // On failure the record goes back to the block, read again through the object in case the
        // free replaced it, so nothing is lost.
        if (object->psSCLClientParameters) object->psSCLClientParameters->psCarriedUpdates = carried;
        return code;
    }
    // Freed only once the block free has succeeded.
    if (carried) {
        ClientUpdateQueueFree(carried->psQueue);
        delete carried;
    }
    return code;
}

bool ClientInOwnCallback(const KalvorObject *object) { return ClientInCallback(object->psSCLClientParameters); }

// True only when a block exists and it holds a loaded configuration.
bool ClientHasConfiguration(const KalvorObject *object) {
    const SCLClientParameters *block = object->psSCLClientParameters;
    return block && block->psClientConfig;
}

// Unlike the wait calls below, this passes the block on without checking it for null.
i16 ClientSetDebugOptions(KalvorObject *object, u32 *options, i16 *value) {
    return eClientSetDebugOptions(object->psSCLClientParameters, options, value);
}

// An object without a client block has no waits to end. The same holds for resuming below.
void ClientEndWaits(KalvorObject *object) {
    if (object->psSCLClientParameters) eClientEndWaits(object->psSCLClientParameters);
}

void ClientResumeWaits(KalvorObject *object) {
    if (object->psSCLClientParameters) eClientResumeWaits(object->psSCLClientParameters);
}

// Client requests: the object's engine block to its back-end.

SCLClientParameters *Block(KalvorObject *object) { return object->psSCLClientParameters; }

// A request also needs the server list, not just a configuration. The request gate checks ready
// after entering the engine and refuses with an invalid-state value when it is false.
bool ClientReady(const KalvorObject *object) {
    const SCLClientParameters *block = object->psSCLClientParameters;
    return block && block->psClientConfig && block->psClientServerList;
}

// The request back-ends below pass the object's block on with unchanged arguments. The checks have
// already been made by the callers.
i16 ClientWrite(KalvorObject *o, u32 freeze, const PointAddress *pa, const PointValue *pv, const WriteParams *wp,
                i16 *value) {
    return eClientWrite(Block(o), freeze, pa, pv, wp, value);
}

i16 ClientSelect(KalvorObject *o, const PointAddress *pa, const PointValue *pv, const CommandParams *cp,
                 i16 *value) {
    return eClientSelect(Block(o), pa, pv, cp, value);
}

i16 ClientOperate(KalvorObject *o, const PointAddress *pa, const PointValue *pv, const CommandParams *cp,
                  i16 *value) {
    return eClientOperate(Block(o), pa, pv, cp, value);
}

i16 ClientCancel(KalvorObject *o, u32 operation, const PointAddress *pa, const PointValue *pv,
                 const CommandParams *cp, i16 *value) {
    return eClientCancel(Block(o), operation, pa, pv, cp, value);
}

i16 ClientRead(KalvorObject *o, const PointAddress *pa, PointValue *pv, i16 *value) {
    return eClientRead(Block(o), pa, pv, value);
}

i16 ClientParameterActivation(KalvorObject *o, const PointAddress *pa, const ParameterActParams *pp, i16 *value) {
    return eClientParameterActivation(Block(o), pa, pp, value);
}

i16 ClientParameterMeasuredValue(KalvorObject *o, const PointAddress *pa, const PointValue *pv,
                                 const ParameterActParams *pp, i16 *value) {
    return eClientParameterActMeasuredValue(Block(o), pa, pv, pp, value);
}

// The running flag is the state read after entering the engine, so a Loaded or Stopped object
// reaches here with false.
i16 ClientChangeState(KalvorObject *o, bool running, const PointAddress *pa, u32 mode, i16 *value) {
    return backend::ChangeClientstate(Block(o), running, pa, mode, value);
}

i16 ClientStatus(KalvorObject *o, const PointAddress *pa, u32 *status, i16 *value) {
    return backend::CheckClientstatus(Block(o), pa, status, value);
}

i16 ClientGetFile(KalvorObject *o, const PointAddress *pa, u16 fileName, i16 *value) {
    return eClientGetFile(Block(o), pa, fileName, value);
}

i16 ClientListDirectory(KalvorObject *o, const PointAddress *pa, i16 *value) {
    return eClientListDirectory(Block(o), pa, value);
}

// The request table that EngineOpsFor(APP_CLIENT).clientRequests yields. Each entry forwards to
// one back-end above.
const ClientRequestOps kClientRequests{
    .ready = ClientReady,
    .write = ClientWrite,
    .select = ClientSelect,
    .operate = ClientOperate,
    .cancel = ClientCancel,
    .read = ClientRead,
    .parameterActivation = ClientParameterActivation,
    .parameterMeasuredValue = ClientParameterMeasuredValue,
    .changeState = ClientChangeState,
    .status = ClientStatus,
    .getFile = ClientGetFile,
    .listDirectory = ClientListDirectory,
};

// Server role.

i16 ServerLoad(KalvorObject *object, const StackConfig *config, i16 *value) {
    // Listen mode also needs the physical layer and the data-link records. Each later step runs
    // only if the one before it succeeded.
    SCLServerParameters *block = object->psSCLServerParameters;
    i16 code = eServerLoadConfiguration(block, config, value);
    if (code) return code;
    if (eServerIsListenMode(block)) {
        code = eServerPhyInit(block, value);
        if (code == 0) code = eServerDataLinkAllocate(block, value);
    }
    if (code) {
        // A load that fails leaves no half-built tables behind (the block
        // alone would otherwise be freed in state 1, losing them).
        i16 ignored = 0;
        // Undoes steps in reverse order; error values from the undo are discarded so the caller
        // keeps the first failure.
        if (eServerIsListenMode(block)) eServerPhyFree(block, &ignored);
        eServerFreeDatabase(block, &ignored);
        eServerResetTables(block);
    }
    return code;
}

// Frees in order and stops at the first failing step. The tables are reset only after every step
// has succeeded.
i16 ServerFreeConfiguration(KalvorObject *object, i16 *value) {
    SCLServerParameters *block = object->psSCLServerParameters;
    i16 code = 0;
    if (eServerIsListenMode(block)) {
        code = eServerPhyFree(block, value);
        if (code == 0) code = eServerDataLinkFree(block, value);
    }
    if (code == 0) code = eServerFreeDatabase(block, value);
    if (code == 0) eServerResetTables(block);
    return code;
}

bool ServerHasConfiguration(const KalvorObject *object) {
    return eServerHasConfiguration(object->psSCLServerParameters);
}

i16 ServerSetDebugOptions(KalvorObject *object, u32 *options, i16 *value) {
    return eServerSetDebugOptions(object->psSCLServerParameters, options, value);
}

i16 ServerUpdate(KalvorObject *object, u8 generateEvents, const PointAddress *addresses,
                 const PointValue *values, u16 count, i16 *value) {
    return eServerUpdate(object->psSCLServerParameters, generateEvents, addresses, values, count, value);
}

void ServerEndWaits(KalvorObject *object) {
    if (object->psSCLServerParameters) eServerEndWaits(object->psSCLServerParameters);
}

void ServerResumeWaits(KalvorObject *object) {
    if (object->psSCLServerParameters) eServerResumeWaits(object->psSCLServerParameters);
}

// The server's callbacks all run on its own tasks. Asked by KalvorUpdate
// without entering the engine, beside a free: only the block's address is
// read, and atomically.
bool ServerInOwnCallback(const KalvorObject *object) { return ServerOnOwnTask(ServerBlockOf(object)); }

// The client has no update operation. Its request table is the only one that EngineOpsFor can hand
// to the client request exports.
const EngineOps kClientOps{
    .create = eClientCreate,
    .freeBlock = ClientFreeBlock,
    .check = eClientCheckConfiguration,
    .load = ClientLoad,
    .freeConfiguration = ClientFreeConfiguration,
    .hasConfiguration = ClientHasConfiguration,
    .start = eClientStart,
    .stop = eClientStop,
    .setDebugOptions = ClientSetDebugOptions,
    .update = nullptr,
    .endWaits = ClientEndWaits,
    .resumeWaits = ClientResumeWaits,
    .inOwnCallback = ClientInOwnCallback,
    .clientRequests = &kClientRequests,
};

// The server has no request table, so a client request reaching it would be refused with an
// invalid-state value.
const EngineOps kServerOps{
    .create = eServerCreate,
    .freeBlock = eServerFree,
    .check = eServerCheckConfiguration,
    .load = ServerLoad,
    .freeConfiguration = ServerFreeConfiguration,
    .hasConfiguration = ServerHasConfiguration,
    .start = eServerLayersStart,
    .stop = eServerLayersStop,
    .setDebugOptions = ServerSetDebugOptions,
    .update = ServerUpdate,
    .endWaits = ServerEndWaits,
    .resumeWaits = ServerResumeWaits,
    .inOwnCallback = ServerInOwnCallback,
    .clientRequests = nullptr,
};

// Null means the built-in table. The pointers are atomic so a test can swap tables while other
// threads call EngineOpsFor.
std::atomic<const EngineOps *> gClientOverride{nullptr};
std::atomic<const EngineOps *> gServerOverride{nullptr};

}  // namespace

// Always the built-in tables, whatever an override holds.
const EngineOps &ClientEngineOps() { return kClientOps; }
const EngineOps &ServerEngineOps() { return kServerOps; }

// Only APP_SERVER selects the server table. APP_CLIENT and any other flag get the client table, or
// its override.
const EngineOps &EngineOpsFor(u32 appFlag) {
    if (appFlag == APP_SERVER) {
        const EngineOps *o = gServerOverride.load();
        return o ? *o : kServerOps;
    }
    const EngineOps *o = gClientOverride.load();
    return o ? *o : kClientOps;
}

// Storing null restores the built-in table for that role. The table passed in must outlive every
// call that may load it.
void SetEngineOpsForTest(u32 appFlag, const EngineOps *ops) {
    (appFlag == APP_SERVER ? gServerOverride : gClientOverride).store(ops);
}

}  // namespace kalvor::api
