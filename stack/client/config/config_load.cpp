// Load and release of the client engine's configuration tables. Runs on the
// thread of a life-cycle call while no engine thread of the object exists.
#include <cstring>
#include <new>

#include "protocol/iec_types.h"
#include "client/config/engine_block.h"
#include "client/data/update_queue.h"
#include "kalvor/tgt_core.h"

namespace {

// Pairs the error code a load step returns with the error value written to the caller's
// *pi16ErrorValue; a code of 0 means the step succeeded and the load goes on.
struct LoadFault {
    i16 code;
    i16 value;
};

// Failures while copying the configuration or making the link task tables report an initialisation
// fault, the server, connection and queue records a memory fault, and the point list its own
// allocation fault.
constexpr LoadFault kInitFault{APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY};
constexpr LoadFault kMemoryFault{EC_MEMORY, EV_OUT_OF_MEMORY};
constexpr LoadFault kPointListFault{APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY};

// Periodic requests of 1..10 s run every 10 s, a clock synchronisation of
// 1..5 s every 5 s; commands wait at least 3 s.
constexpr u32 kMinPeriodicInterval = 10;
constexpr u32 kMinClockSyncInterval = 5;
// In milliseconds, unlike the two intervals above: a command time-out below 3000, 0 included, is
// raised to 3000.
constexpr u32 kMinCommandTimeout = 3000;

// Hands back raw storage from the target allocator with no constructor run, so it serves only the
// plain records; every caller treats a null result as the step failing.
template <typename T>
T *AllocZeroed(u32 count) {
    return static_cast<T *>(TgtAllocMem(count, sizeof(T), nullptr));
}

// Texts of the copy end within their field, whatever the caller passed,
// and hold nothing after their end: each copy made of them (the server and
// point records, the address an update reports) carries no stray octet.
template <std::size_t N>
void Terminate(char (&text)[N]) {
    text[N - 1] = '\0';
    const std::size_t length = std::strlen(text);
    std::memset(text + length, 0, N - length);
}

// Applied to the copy only, before any record is built from it. An interval of 0 stays 0 and one
// at or above the minimum is kept: a periodic interval of 4 becomes 10, one of 12 stays 12, and a
// clock synchronisation of 2 becomes 5.
void AdjustSettings(ClientServerSettings &s) {
    for (u32 i = 0; i < PERIODIC_CLOCK_SYNCHRONISATION; ++i) {
        u32 &interval = s.au32PeriodicRequest[i];
        if (interval >= 1 && interval < kMinPeriodicInterval) interval = kMinPeriodicInterval;
    }
    u32 &clock = s.au32PeriodicRequest[PERIODIC_CLOCK_SYNCHRONISATION];
    if (clock >= 1 && clock < kMinClockSyncInterval) clock = kMinClockSyncInterval;
    if (s.u32CommandTimeout < kMinCommandTimeout) s.u32CommandTimeout = kMinCommandTimeout;
}

// Integrated totals start invalid and M_ME_ND_1 starts good. Other monitor-direction types start
// invalid and non-topical until a value arrives; commands, parameters and types the table does not
// know start good.
u16 InitialQuality(u32 type) {
    switch (type) {
    case M_IT_NA_1:
    case M_IT_TB_1:
        return IEC_INVALID_FLAG;
    case M_ME_ND_1:
        return IEC_GOOD_FLAG;
    default:
        break;
    }
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(type);
    return info && info->eDirection == kalvor::IecDirection::Monitor
               ? static_cast<u16>(IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG)
               : static_cast<u16>(IEC_GOOD_FLAG);
}

// Builds an owned deep copy. Each pointer taken over by the shallow copy is nulled at once, so a
// failure part way leaves only this copy's own allocations for eClientFreeConfiguration to
// release.
LoadFault CopyConfiguration(SCLClientParameters *block, const ClientConfig &source) {
    const u16 n = source.u16NoofServer;
    block->psClientConfig = AllocZeroed<ClientConfig>(1);
    if (!block->psClientConfig) return kInitFault;
    ClientConfig &copy = *block->psClientConfig;
    copy = source;
    copy.psClientServerSettings = nullptr;
    Terminate(copy.ai8LocalIPAddress);

    copy.psClientServerSettings = AllocZeroed<ClientServerSettings>(n);
    if (!copy.psClientServerSettings) {
        // Keeps the count in step with the missing array, so nothing walks entries that do not
        // exist.
        copy.u16NoofServer = 0;
        return kInitFault;
    }
    block->psLinkTaskOperParam = AllocZeroed<u32>(n);
    if (!block->psLinkTaskOperParam) return kInitFault;
    block->pu32LinkTaskState = AllocZeroed<u32>(n);
    if (!block->pu32LinkTaskState) return kInitFault;

    for (u16 i = 0; i < n; ++i) {
        ClientServerSettings &s = copy.psClientServerSettings[i];
        s = source.psClientServerSettings[i];
        // Nulled before its own allocation, so a failure there leaves no pointer into the caller's
        // array for the free to release.
        s.psObjectConfig = nullptr;
        Terminate(s.ai8ServerIPAddress);
        Terminate(s.ai8FileDirectory);
        const ObjectConfig *entries = source.psClientServerSettings[i].psObjectConfig;
        if (s.u16NoofObject == 0 || !entries) {
            s.u16NoofObject = 0;  // no array, no count to walk
            continue;
        }
        s.psObjectConfig = AllocZeroed<ObjectConfig>(s.u16NoofObject);
        if (!s.psObjectConfig) {
            s.u16NoofObject = 0;
            return kInitFault;
        }
        std::memcpy(s.psObjectConfig, entries, sizeof(ObjectConfig) * s.u16NoofObject);
    }
    return {0, 0};
}

// Makes one summary record per connection, index for index with the settings copy, holding its
// common addresses, server address and port.
LoadFault BuildServerRecords(SCLClientParameters *block) {
    const ClientConfig &config = *block->psClientConfig;
    block->psClientServerList = AllocZeroed<ClientServerList>(1);
    if (!block->psClientServerList) return kMemoryFault;
    ClientServerRecord *list = AllocZeroed<ClientServerRecord>(config.u16NoofServer);
    if (!list) return kMemoryFault;
    block->psClientServerList->psClientServer = list;
    block->psClientServerList->u16ServerCount = config.u16NoofServer;
    for (u16 i = 0; i < config.u16NoofServer; ++i) {
        const ClientServerSettings &s = config.psClientServerSettings[i];
        ClientServerRecord &r = list[i];
        r.u8CACount = s.u8CommonAddressCount;
        std::memcpy(r.au16CA, s.au16CommonAddress, sizeof r.au16CA);
        std::memcpy(r.ai8ServerIPAddress, s.ai8ServerIPAddress, sizeof r.ai8ServerIPAddress);
        r.u16ServerPort = s.u16PortNumber;
    }
    return {0, 0};
}

// The list record is made in every mode because the queue sizing in the load reads its count. With
// auto-generation it stays empty.
LoadFault BuildPointList(SCLClientParameters *block, const SETTime &loadTime) {
    const ClientConfig &config = *block->psClientConfig;
    block->psClientObjectList = AllocZeroed<ClientObjectList>(1);
    if (!block->psClientObjectList) return kPointListFault;
    ClientObjectList &list = *block->psClientObjectList;
    if (config.u8AutoGenerate) return {0, 0};
    // The array is allocated once at its full size: growing it entry by
    // entry copies it again for every entry of a long point list.
    u32 total = 0;
    // Each entry of range R yields R points with consecutive addresses. An entry at IOA 100 with
    // range 3 fills three consecutive places with 100, 101 and 102.
    for (u16 i = 0; i < config.u16NoofServer; ++i) {
        const ClientServerSettings &s = config.psClientServerSettings[i];
        for (u16 e = 0; e < s.u16NoofObject; ++e) total += s.psObjectConfig[e].u16Range;
    }
    if (total == 0) return {0, 0};
    // The count of points is 16 bits wide and could not hold more.
    if (total > 0xFFFFu) return kPointListFault;  // the check refuses such lists first
    list.psClientObject = AllocZeroed<ClientObject>(total);
    if (!list.psClientObject) return kPointListFault;
    for (u16 i = 0; i < config.u16NoofServer; ++i) {
        const ClientServerSettings &s = config.psClientServerSettings[i];
        for (u16 e = 0; e < s.u16NoofObject; ++e) {
            const ObjectConfig &entry = s.psObjectConfig[e];
            const u32 count = list.u16ObjectCount;
            for (u32 k = 0; k < entry.u16Range; ++k) {
                ClientObject &point = list.psClientObject[count + k];
                std::memcpy(point.ai8ServerIPAddress, s.ai8ServerIPAddress, sizeof point.ai8ServerIPAddress);
                point.u32TypeId = entry.u32TypeId;
                point.u32IOA = entry.u32IOA + k;
                point.u16CA = entry.u16CommonAddress;
                point.u8KPA = static_cast<u8>(entry.u32KPA);
                point.u16Quality = InitialQuality(entry.u32TypeId);
                // Every point carries the same load time, read once in the load.
                point.sTime = loadTime;
                point.u32ControlModel = entry.u32ControlModel;
                point.u32SBOTimeout = entry.u32SBOTimeout;
                point.u16ServerPort = s.u16PortNumber;
            }
            // Advanced only after an entry's points are filled, so the next entry starts right
            // behind them.
            list.u16ObjectCount = static_cast<u16>(count + entry.u16Range);
        }
    }
    return {0, 0};
}

// The command response records hold mutexes and a condition variable, so they are built in place
// with value-initialisation and destroyed one by one before their storage is freed. The count is
// set only once all of them are constructed.
LoadFault BuildConnectionRecords(SCLClientParameters *block) {
    const u16 n = block->psClientConfig->u16NoofServer;
    block->psCommandResponseList = AllocZeroed<ClientCommandResponseList>(1);
    if (!block->psCommandResponseList) return kMemoryFault;
    void *responses = TgtAllocMem(n, sizeof(ClientCommandResponse), nullptr);
    if (!responses) return kMemoryFault;
    block->psCommandResponseList->psCommandResponse = new (responses) ClientCommandResponse[n]();
    block->psCommandResponseList->u16Count = n;

    // One file transfer record per connection, counted by the configuration copy's connection
    // count.
    block->psFileTransfer = AllocZeroed<ClientFileTransfer>(n);
    if (!block->psFileTransfer) return kMemoryFault;
    return {0, 0};
}

// Like each release below, it tolerates a record that was never made and nulls the pointer, so it
// can run after a partial load and again later.
void FreeServerRecords(SCLClientParameters *block) {
    ClientServerList *list = block->psClientServerList;
    if (!list) return;
    if (list->psClientServer) {
        TgtFreeMem(list->psClientServer, nullptr);
    }
    TgtFreeMem(list, nullptr);
    block->psClientServerList = nullptr;
}

void FreeCommandResponses(SCLClientParameters *block) {
    ClientCommandResponseList *list = block->psCommandResponseList;
    if (!list) return;
    if (list->psCommandResponse) {
        // Destructors run before the raw storage goes back to the allocator.
        for (u16 i = 0; i < list->u16Count; ++i) list->psCommandResponse[i].~ClientCommandResponse();
        TgtFreeMem(list->psCommandResponse, nullptr);
    }
    TgtFreeMem(list, nullptr);
    block->psCommandResponseList = nullptr;
}

void FreeConfigurationCopy(SCLClientParameters *block) {
    ClientConfig *config = block->psClientConfig;
    if (!config) return;
    if (config->psClientServerSettings) {
        for (u16 i = 0; i < config->u16NoofServer; ++i) {
            // Each connection's copied point entries were allocated separately by the copy.
            ObjectConfig *&entries = config->psClientServerSettings[i].psObjectConfig;
            if (entries) TgtFreeMem(entries, nullptr);
            entries = nullptr;
        }
        TgtFreeMem(config->psClientServerSettings, nullptr);
    }
    TgtFreeMem(config, nullptr);
    block->psClientConfig = nullptr;
}

void FreePointList(SCLClientParameters *block) {
    ClientObjectList *list = block->psClientObjectList;
    if (!list) return;
    if (list->psClientObject) {
        // Points of control types were given no value buffer, so their pointer stays null and is
        // passed over.
        for (u16 i = 0; i < list->u16ObjectCount; ++i)
            if (list->psClientObject[i].pu8Value) TgtFreeMem(list->psClientObject[i].pu8Value, nullptr);
        TgtFreeMem(list->psClientObject, nullptr);
    }
    TgtFreeMem(list, nullptr);
    block->psClientObjectList = nullptr;
}

void FreeFileTransfers(SCLClientParameters *block) {
    ClientFileTransfer *transfers = block->psFileTransfer;
    if (!transfers) return;
    // A transfer cut short by a stop leaves its file open. The records
    // exist only beside a complete configuration copy, which counts them.
    const u16 n = block->psClientConfig ? block->psClientConfig->u16NoofServer : 0;
    for (u16 i = 0; i < n; ++i) {
        if (transfers[i].sFile.psFile) {
            i16 ignored = 0;
            TgtFileClose(&transfers[i].sFile, &ignored);
        }
    }
    TgtFreeMem(transfers, nullptr);
    block->psFileTransfer = nullptr;
}

// Releases the link task tables made with the configuration copy.
void FreeLinkTaskTables(SCLClientParameters *block) {
    if (block->psLinkTaskOperParam) TgtFreeMem(block->psLinkTaskOperParam, nullptr);
    block->psLinkTaskOperParam = nullptr;
    if (block->pu32LinkTaskState) TgtFreeMem(block->pu32LinkTaskState, nullptr);
    block->pu32LinkTaskState = nullptr;
}

}  // namespace

// The block's pointers are nulled first, so on failure eClientFreeConfiguration finds only what
// this load made. Steps run in order and the first fault skips the rest.
i16 eClientLoadConfiguration(SCLClientParameters *psSCLClientParameters,
                             const StackConfig *psStackConfig, i16 *pi16ErrorValue) {
    SCLClientParameters *block = psSCLClientParameters;
    block->psClientServerList = nullptr;
    block->psClientConfig = nullptr;
    block->psClientObjectList = nullptr;
    block->psCommandResponseList = nullptr;
    block->psFileTransfer = nullptr;
    block->psUpdateQueue = nullptr;

    LoadFault fault = CopyConfiguration(block, psStackConfig->sClientConfig);
    if (fault.code == 0) {
        SETTime loadTime{};
        i16 ignored = 0;
        // A time base of 0 reads local time, any other value UTC.
        const u32 zone = block->psClientConfig->u8TimeBase == 0 ? TGT_TIME_LOCAL : TGT_TIME_UTC;
        TgtGetTime(zone, &loadTime, &ignored);
        for (u16 i = 0; i < block->psClientConfig->u16NoofServer; ++i)
            AdjustSettings(block->psClientConfig->psClientServerSettings[i]);
        fault = BuildServerRecords(block);
        if (fault.code == 0) fault = BuildPointList(block, loadTime);
    }
    if (fault.code == 0) fault = BuildConnectionRecords(block);
    if (fault.code == 0) {
        // The queue is sized from the built point count and the mode.
        const u32 capacity = ClientUpdateQueueCapacityFor(block->psClientObjectList->u16ObjectCount,
                                                          block->psClientConfig->u8AutoGenerate == 1);
        // A full queue keeps one lost connection's event per connection beyond its places.
        block->psUpdateQueue = ClientUpdateQueueCreate(capacity, block->psClientConfig->u16NoofServer);
        if (!block->psUpdateQueue) fault = kMemoryFault;
    }
    // Value buffers exist only for a point list; auto-generation has none to fill.
    if (fault.code == 0 && !block->psClientConfig->u8AutoGenerate) {
        i16 value = 0;
        const i16 code = eClientAllocObjectValues(block, &value);
        if (code) fault = {code, value};
    }
    // Any fault frees all that was built and reports the code and value; on success the error
    // value is left untouched.
    if (fault.code) {
        i16 ignored = 0;
        eClientFreeConfiguration(block, &ignored);
        *pi16ErrorValue = fault.value;
        return fault.code;
    }
    return EC_NONE;
}

// Stops at the first failure and leaves earlier buffers in place; a failing load frees them with
// the point list.
i16 eClientAllocObjectValues(SCLClientParameters *psSCLClientParameters, i16 *pi16ErrorValue) {
    ClientObjectList *list = psSCLClientParameters->psClientObjectList;
    if (!list) return EC_NONE;
    for (u16 i = 0; i < list->u16ObjectCount; ++i) {
        ClientObject &point = list->psClientObject[i];
        const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(point.u32TypeId);
        // A type the table lacks, or one with data type 0, fails the whole allocation.
        if (!info || info->u8DataType == 0) {
            *pi16ErrorValue = APP_ERRORVALUE_INVALID_TYPEID;
            return APP_ERROR_CHECKALLOCLOGICNODE;
        }
        point.u32DataType = info->u8DataType;
        point.u32DataSize = info->u8DataSize;
        if (info->eDirection == kalvor::IecDirection::Control) continue;  // commands keep no value
        point.pu8Value = static_cast<u8 *>(TgtAllocMem(1, point.u32DataSize, nullptr));
        if (!point.pu8Value) {
            *pi16ErrorValue = EV_OUT_OF_MEMORY;
            return EC_MEMORY;
        }
    }
    return EC_NONE;
}

// Frees the update queue first, then the command responses, then the file transfers while the copy
// that counts them still exists, and then the remaining tables.
i16 eClientFreeConfiguration(SCLClientParameters *psSCLClientParameters, i16 *) {
    SCLClientParameters *block = psSCLClientParameters;
    ClientUpdateQueueFree(block->psUpdateQueue);
    block->psUpdateQueue = nullptr;
    FreeCommandResponses(block);
    FreeFileTransfers(block);  // before the configuration copy that counts them
    FreeConfigurationCopy(block);
    FreePointList(block);
    FreeServerRecords(block);
    eClientFreeStartTables(block);
    FreeLinkTaskTables(block);
    return EC_NONE;
}
