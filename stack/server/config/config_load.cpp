// Loading a checked configuration into the server engine's own tables, and
// releasing them again.
#include <atomic>
#include <cstring>

#include "kalvor/tgt_core.h"
#include "kalvor/tgt_file.h"
#include "server/config/config_check.h"
#include "server/config/server_block.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/file/file_transfer.h"
#include "server/server_engine.h"

namespace {

// Allocates count zeroed records; on failure writes the step's pair.
template <typename T>
T *Allocate(u32 count, i16 code, i16 value, i16 *pi16Code, i16 *pi16ErrorValue) {
    // TgtAllocMem gets no error record here; the caller's code is left untouched on success, so
    // each caller starts its code at EC_NONE and tests the returned pointer.
    T *records = static_cast<T *>(TgtAllocMem(count, sizeof(T), nullptr));
    if (!records) {
        *pi16Code = code;
        *pi16ErrorValue = value;
    }
    return records;
}

// Nulls the caller's pointer after freeing, so a second release of the same field, or a release of
// a field never allocated, does nothing.
template <typename T>
void Release(T *&pointer) {
    if (pointer) TgtFreeMem(pointer, nullptr);
    pointer = nullptr;
}

// Texts in the engine's copies always end within their fields.
template <std::size_t N>
void Terminate(char (&text)[N]) {
    // Only the last byte is forced: for a 16-byte field a source text filling all 16 keeps its
    // first 15 characters.
    text[N - 1] = '\0';
}

// Step 2: the configuration copy with its own arrays, and the link-task tables.
i16 CopyConfiguration(SCLServerParameters *b, const ServerConfig &source, i16 *value) {
    constexpr i16 kCode = APP_ERROR_INITIALIZE;
    constexpr i16 kValue = APP_ERRORVALUE_NO_MEMORY;
    i16 code = EC_NONE;
    b->psServerConfig = Allocate<ServerConfig>(1, kCode, kValue, &code, value);
    if (!b->psServerConfig) return code;
    ServerConfig &copy = *b->psServerConfig;
    copy = source;
    // The copied pointers still point at the caller's arrays; nulling them means a failure before
    // the own arrays exist cannot make eServerFreeDatabase release the caller's memory.
    copy.psObjectConfig = nullptr;
    copy.psServerConnectionSettings = nullptr;
    Terminate(copy.ai8FileDirectory);
    // With no objects the copy keeps a null array and nothing is copied.
    if (source.u16NoofObject) {
        copy.psObjectConfig = Allocate<ObjectConfig>(source.u16NoofObject, kCode, kValue, &code, value);
        if (!copy.psObjectConfig) return code;
        std::memcpy(copy.psObjectConfig, source.psObjectConfig, sizeof(ObjectConfig) * source.u16NoofObject);
    }
    if (source.u16NoofConnection) {
        const u16 n = source.u16NoofConnection;
        copy.psServerConnectionSettings = Allocate<ServerConnectionSettings>(n, kCode, kValue, &code, value);
        if (!copy.psServerConnectionSettings) return code;
        std::memcpy(copy.psServerConnectionSettings, source.psServerConnectionSettings,
                    sizeof(ServerConnectionSettings) * n);
        for (u16 i = 0; i < n; ++i) {
            ServerConnectionSettings &s = copy.psServerConnectionSettings[i];
            Terminate(s.ai8ServerIPAddress);
            Terminate(s.ai8ClientIPAddress);
            Terminate(s.ai8RedundantServerIPAddress);
            Terminate(s.ai8RedundantClientIPAddress);
        }
        // The link-task handle and state tables exist only when there are connections, one zeroed
        // word per connection.
        b->pu32LinkTaskHandle = Allocate<u32>(n, kCode, kValue, &code, value);
        if (!b->pu32LinkTaskHandle) return code;
        b->pu32LinkTaskState = Allocate<u32>(n, kCode, kValue, &code, value);
        if (!b->pu32LinkTaskState) return code;
    }
    return EC_NONE;
}

// Steps 5 and 6: every entry's range expanded into points, in point-list order.
i16 BuildPoints(SCLServerParameters *b, const SETTime &now, i16 *value) {
    constexpr i16 kCode = APP_ERROR_CHECKALLOCLOGICNODE;
    constexpr i16 kValue = APP_ERRORVALUE_NO_MEMORY;
    const ServerConfig &config = *b->psServerConfig;
    i16 code = EC_NONE;
    b->psPointDatabase = Allocate<ServerPointDatabase>(1, kCode, kValue, &code, value);
    if (!b->psPointDatabase) return code;
    u32 total = 0;
    // The sum of u16 ranges stays within u32 even for 65535 entries of range 65535.
    for (u16 e = 0; e < config.u16NoofObject; ++e) total += config.psObjectConfig[e].u16Range;
    // With no points the database record exists but holds no point array.
    if (total == 0) return EC_NONE;
    // One allocation at the full size instead of growing entry by entry.
    ServerPointDatabase &db = *b->psPointDatabase;
    db.psServerObject = Allocate<ServerObject>(total, kCode, kValue, &code, value);
    if (!db.psServerObject) return code;
    for (u16 e = 0; e < config.u16NoofObject; ++e) {
        const ObjectConfig &entry = config.psObjectConfig[e];
        for (u32 i = 0; i < entry.u16Range; ++i) {
            // The point count starts at 0 from the zeroed record. Entries IOA 100 range 3 and IOA
            // 200 range 2 give points 100, 101, 102, 200, 201 at indexes 0 to 4.
            ServerObject &p = db.psServerObject[db.u16PointCount++];
            p.u32TypeId = entry.u32TypeId;
            p.u32IOA = entry.u32IOA + i;
            p.u32Group = entry.u32InterrogationGroup;
            p.u16Quality = ServerInitialQuality(entry.u32TypeId, config.u8InitialQuality);
            p.sTime = now;
            p.u32ControlModel = entry.u32ControlModel;
            p.u32SBOTimeout = entry.u32SBOTimeout;
            p.u16CommonAddress = entry.u16CommonAddress;
            // Only the low 8 bits of the configured value are kept.
            p.u8KPA = static_cast<u8>(entry.u32KPA);
            p.u32CyclicPeriod = entry.u32CyclicPeriod;
            p.u32BackgroundPeriod = entry.u32BackgroundPeriod;
            // The periods themselves: the first transmission falls due at the
            // timer task's first scan.
            p.u32NextCyclicDue = entry.u32CyclicPeriod;
            p.u32NextBackgroundDue = entry.u32BackgroundPeriod;
        }
    }
    return EC_NONE;
}

void CloseFiles(SCLServerParameters *b) {
    // The connection count comes from the configuration copy, so a partly built load without
    // either table closes nothing.
    if (!b->psFileTransfer || !b->psServerConfig) return;
    for (u16 c = 0; c < b->psServerConfig->u16NoofConnection; ++c) ServerCloseFileTransfers(b->psFileTransfer[c]);
}

}  // namespace

i16 eServerLoadConfiguration(SCLServerParameters *psSCLServerParameters, const StackConfig *psStackConfig,
                             i16 *pi16ErrorValue) {
    SCLServerParameters *b = psSCLServerParameters;
    // The failure path frees by these fields, so each table not yet reached must be null for
    // Release to skip it.
    b->psServerConfig = nullptr;
    b->psPointDatabase = nullptr;
    b->u16EventBufferCount = 0;
    b->ppsEventBuffer = nullptr;
    b->psFileTransfer = nullptr;
    b->pu32LinkTaskHandle = nullptr;
    b->pu32LinkTaskState = nullptr;

    i16 code = CopyConfiguration(b, psStackConfig->sServerConfig, pi16ErrorValue);
    // Null if the first allocation failed; every later use is guarded by code still being EC_NONE.
    const ServerConfig *config = b->psServerConfig;
    SETTime now{};
    if (code == EC_NONE) {
        // Every point starts with the time of the load; a clock that cannot
        // be read leaves the time tags zero.
        i16 ignored = 0;
        // A time base of 0 selects local time, any other value UTC.
        TgtGetTime(config->u8TimeBase == 0 ? TGT_TIME_LOCAL : TGT_TIME_UTC, &now, &ignored);
        // The copies are checked again, with the same codes.
        code = ServerCheckConfig(*config, pi16ErrorValue);
    }
    if (code == EC_NONE) code = BuildPoints(b, now, pi16ErrorValue);
    // Without objects there are no values to allocate and no index to build.
    if (code == EC_NONE && config->u16NoofObject) code = eServerAllocObjectValues(b, pi16ErrorValue);
    if (code == EC_NONE && config->u16NoofObject) code = eServerBuildPointIndex(b, pi16ErrorValue);
    if (code == EC_NONE) code = eServerBuildEventBuffers(b, pi16ErrorValue);
    if (code == EC_NONE && config->u16NoofConnection) {
        b->psFileTransfer = Allocate<ServerFileTransfer>(config->u16NoofConnection, APP_ERROR_INITIALIZE,
                                                         APP_ERRORVALUE_NO_MEMORY, &code, pi16ErrorValue);
    }
    // The failing step's code and value are returned; the free writes its own value to a local so
    // it cannot overwrite them.
    if (code != EC_NONE) {
        i16 ignored = 0;
        eServerFreeDatabase(b, &ignored);
    }
    return code;
}

i16 eServerFreeDatabase(SCLServerParameters *psSCLServerParameters, i16 *) {
    SCLServerParameters *b = psSCLServerParameters;
    // Runs before the configuration copy is released, since it reads the connection count from
    // that copy.
    CloseFiles(b);
    ServerFreeEventBuffers(b);
    if (b->psServerConfig) {
        // The copy's arrays go before the copy that holds their pointers.
        Release(b->psServerConfig->psServerConnectionSettings);
        Release(b->psServerConfig->psObjectConfig);
        Release(b->psServerConfig);
    }
    ServerFreePointDatabase(b);
    Release(b->pu32LinkTaskHandle);
    Release(b->pu32LinkTaskState);
    Release(b->psFileTransfer);
    // Pulse commands of the old configuration die with it.
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    for (ServerDeferredCommand &d : b->asActiveDeferred) d = ServerDeferredCommand{};
    for (ServerDeferredCommand &d : b->asPendingDeferred) d = ServerDeferredCommand{};
    b->u16ActiveIndex = 0;
    b->u16PendingHead = 0;
    b->u16PendingTail = 0;
    // Returns EC_NONE whatever was or was not allocated; the error value is not written.
    return EC_NONE;
}
