// Loading a checked configuration into the client engine's tables, and
// releasing them again, also when an allocation fails half-way.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/config/config_fixture.h"
#include "client/config/engine_block.h"
#include "client/data/update_queue.h"
#include "kalvor/kalvor_api.h"
#include "platform/core/seams.h"

namespace {

using testcfg::Config;
using testcfg::Entry;
using testcfg::Server;

// A client engine block outside any KalvorObject.
struct Block {
    // Zero-initialized so every table pointer starts null; the constructor sets only the client
    // flag and the created state before handing the object to eClientCreate.
    KalvorObject object{};
    Block() {
        object.sStackCreateParams.u32AppFlag = APP_CLIENT;
        object.u32State = OBJECT_STATE_CREATED;
        i16 value = 0;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a constructor; a
        // failed create is reported and the test goes on.
        EXPECT_EQ(eClientCreate(&object, &value), 0);
    }
    ~Block() {
        i16 value = 0;
        // The state is forced to loaded before the free because a test may leave a state that
        // eClientFree refuses (see the states tried below). Without this, such a block would never
        // be released.
        object.u32State = OBJECT_STATE_LOADED;
        eClientFree(&object, &value);
    }
    // Both accessors return the parameter block that eClientCreate attached to the object, so
    // tests read the engine's tables through it.
    SCLClientParameters *operator->() const { return object.psSCLClientParameters; }
    SCLClientParameters *get() const { return object.psSCLClientParameters; }
};

// Build() writes counts and pointers from the vectors first. The check's error is returned as is,
// so the load never sees a configuration the check refused. Either way, value carries the detail
// of the step that failed.
i16 Load(Block &block, Config &config, i16 *value) {
    StackConfig *stack = config.Build();
    const i16 code = eClientCheckConfiguration(stack, value);
    if (code) return code;
    return eClientLoadConfiguration(block.get(), stack, value);
}

// Lists every table pointer a load fills. Tests call it on a fresh block, after a free and after a
// failed load, to show that no table is left behind.
void ExpectNoTables(const SCLClientParameters *b) {
    EXPECT_EQ(b->psClientConfig, nullptr);
    EXPECT_EQ(b->psClientObjectList, nullptr);
    EXPECT_EQ(b->psClientServerList, nullptr);
    EXPECT_EQ(b->psCommandResponseList, nullptr);
    EXPECT_EQ(b->psFileTransfer, nullptr);
    EXPECT_EQ(b->psUpdateQueue, nullptr);
    EXPECT_EQ(b->pu32LinkTaskState, nullptr);
    EXPECT_EQ(b->psLinkTaskOperParam, nullptr);
    EXPECT_EQ(b->psClientDataLink, nullptr);
    EXPECT_EQ(b->psFrameBuffer, nullptr);
}

// Creating the block allocates no table; tables appear only with a load.
TEST(ConfigLoad, FreshBlockHasNoTables) {
    Block block;
    ExpectNoTables(block.get());
    EXPECT_EQ(block->sStackCreateParams.u32AppFlag, static_cast<u32>(APP_CLIENT));
}

// States 0, 3, 5 and 6 are each refused with the free-failed/invalid-state pair, and the parameter
// block stays in place. The destructor then sets the loaded state so the block is still released.
TEST(ConfigLoad, BlockIsFreedOnlyWhenCreatedLoadedOrStopped) {
    for (u32 state : {0u, 3u, 5u, 6u}) {
        Block block;
        SCLClientParameters *before = block.get();
        block.object.u32State = state;
        i16 value = 0;
        EXPECT_EQ(eClientFree(&block.object, &value), APP_ERROR_FREE_FAILED) << state;
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
        EXPECT_EQ(block.get(), before);
    }
}

// Each row writes one setting into the caller's record, loads, and compares the engine's copy.
// Index 23 selects the command time-out instead of a periodic-request slot.
TEST(ConfigLoad, SettingsAreAdjustedInTheCopyOnly) {
    struct Row {
        u32 index;  // periodic request; 23 = command time-out
        u32 given;
        u32 stored;
    };
    // From the rows: a periodic request of 5 is stored as 10, while 11 and 0 are kept. Slot 22
    // raises 3 and 1 to 5 and keeps 6 and 0. The command time-out turns 0 and 2999 into 3000 and
    // keeps 3000 and 10000.
    const Row rows[] = {
        {0, 5, 10},    {0, 10, 10},   {0, 11, 11},   {0, 0, 0},     {16, 1, 10},   {21, 9, 10},
        {22, 3, 5},    {22, 6, 6},    {22, 1, 5},    {22, 0, 0},    {23, 0, 3000}, {23, 2999, 3000},
        {23, 3000, 3000}, {23, 10000, 10000},
    };
    for (const Row &row : rows) {
        Config config = Config::Default();
        ClientServerSettings &s = config.servers[0];
        (row.index == 23 ? s.u32CommandTimeout : s.au32PeriodicRequest[row.index]) = row.given;
        // A value far below the other settings, used to show that the file-transfer time-out is
        // copied without adjustment.
        s.u32FileTransferTimeout = 7;
        Block block;
        i16 value = 0;
        ASSERT_EQ(Load(block, config, &value), 0);
        const ClientServerSettings &copy = block->psClientConfig->psClientServerSettings[0];
        EXPECT_EQ(row.index == 23 ? copy.u32CommandTimeout : copy.au32PeriodicRequest[row.index], row.stored)
            << "index " << row.index << " given " << row.given;
        EXPECT_EQ(copy.u32FileTransferTimeout, 7u);
        // The caller's record still holds the given value, so the adjustment happens only in the
        // engine's copy.
        EXPECT_EQ(row.index == 23 ? s.u32CommandTimeout : s.au32PeriodicRequest[row.index], row.given);
    }
}

// Each row gives a type's data-type code, value size in bytes, initial quality and whether a value
// buffer exists. Per the table, every monitoring type gets a zeroed buffer. Every command type
// gets none and quality 0.
TEST(ConfigLoad, EntriesBecomePointsWithTypeQualityAndBuffer) {
    struct Row {
        u32 type;
        u32 dataType;
        u32 size;
        u16 quality;
        bool buffer;
    };
    const Row rows[] = {
        {M_SP_NA_1, 1, 1, 3, true},  {M_SP_TB_1, 1, 1, 3, true},  {M_DP_NA_1, 2, 1, 3, true},
        {M_DP_TB_1, 2, 1, 3, true},  {M_EP_TD_1, 2, 1, 3, true},  {M_EP_TE_1, 3, 1, 3, true},
        {M_EP_TF_1, 3, 1, 3, true},  {M_ST_NA_1, 4, 1, 3, true},  {M_ST_TB_1, 4, 1, 3, true},
        {M_ME_NA_1, 6, 2, 3, true},  {M_ME_NB_1, 6, 2, 3, true},  {M_ME_ND_1, 6, 2, 0, true},
        {M_ME_TD_1, 6, 2, 3, true},  {M_ME_TE_1, 6, 2, 3, true},  {P_ME_NA_1, 6, 2, 0, true},
        {P_ME_NB_1, 6, 2, 0, true},  {M_BO_NA_1, 7, 4, 3, true},  {M_BO_TB_1, 7, 4, 3, true},
        {M_IT_NA_1, 8, 4, 1, true},  {M_IT_TB_1, 8, 4, 1, true},  {M_ME_NC_1, 13, 4, 3, true},
        {M_ME_TF_1, 13, 4, 3, true}, {P_ME_NC_1, 13, 4, 0, true}, {C_SC_NA_1, 1, 1, 0, false},
        {C_SC_TA_1, 1, 1, 0, false}, {C_DC_NA_1, 2, 1, 0, false}, {C_RC_TA_1, 2, 1, 0, false},
        {C_SE_NA_1, 6, 2, 0, false}, {C_SE_TB_1, 6, 2, 0, false}, {C_BO_NA_1, 7, 4, 0, false},
        {C_BO_TA_1, 7, 4, 0, false}, {C_SE_NC_1, 13, 4, 0, false}, {C_SE_TC_1, 13, 4, 0, false},
    };
    for (const Row &row : rows) {
        Config config = Config::Default();
        // Adds 9 as a second common address, so the entries below, which carry common address 9,
        // name an address the connection lists.
        config.servers[0].u8CommonAddressCount = 2;
        config.servers[0].au16CommonAddress[1] = 9;
        // Range 3 turns the single entry into three points with IOAs 1000, 1001 and 1002.
        config.objects[0] = {Entry(row.type, 1000, 3, 9)};
        Block block;
        i16 value = 0;
        ASSERT_EQ(Load(block, config, &value), 0) << row.type << " value " << value;
        const ClientObjectList &list = *block->psClientObjectList;
        ASSERT_EQ(list.u16ObjectCount, 3);
        for (u32 k = 0; k < 3; ++k) {
            const ClientObject &p = list.psClientObject[k];
            EXPECT_EQ(p.u32IOA, 1000 + k);
            EXPECT_EQ(p.u32TypeId, row.type);
            EXPECT_EQ(p.u16CA, 9);
            // Each point carries a copy of its connection's port and address, and starts with no
            // cause of transmission.
            EXPECT_EQ(p.u16ServerPort, 2404);
            EXPECT_STREQ(p.ai8ServerIPAddress, "127.0.0.1");
            EXPECT_EQ(p.u32LastCOT, 0u);
            EXPECT_EQ(p.u32DataType, row.dataType) << row.type;
            EXPECT_EQ(p.u32DataSize, row.size) << row.type;
            EXPECT_EQ(p.u16Quality, row.quality) << row.type;
            ASSERT_EQ(p.pu8Value != nullptr, row.buffer) << row.type;
            if (row.buffer) {
                // Four zero bytes cover the largest size in the table. memcmp reads only the
                // point's own u32DataSize bytes.
                const u8 zero[4] = {};
                EXPECT_EQ(std::memcmp(p.pu8Value, zero, p.u32DataSize), 0);
            }
            // Only types 110 to 112 are marked, the ones Entry gives PARAMETER_THRESHOLDVALUE.
            EXPECT_EQ(p.u8KPA, row.type >= 110 && row.type <= 112 ? 1 : 0);
        }
    }
}

TEST(ConfigLoad, PointsOfEachConnectionAreContiguousInEntryOrder) {
    Config config = Config::Default();
    // The entries are not in IOA order: 50 with range 2, then 10.
    config.objects[0] = {Entry(M_ME_NC_1, 50, 2), Entry(M_SP_NA_1, 10, 1)};
    config.servers.push_back(Server("10.0.0.2", 2405));
    config.objects.push_back({Entry(M_DP_NA_1, 7, 2)});
    Block block;
    i16 value = 0;
    ASSERT_EQ(Load(block, config, &value), 0);
    const ClientObjectList &list = *block->psClientObjectList;
    ASSERT_EQ(list.u16ObjectCount, 5);
    // Points follow entry order, connection by connection, not IOA order: 50 and 51 then 10 for
    // port 2404, then 7 and 8 from the second connection's range-2 entry.
    const u32 ioas[] = {50, 51, 10, 7, 8};
    const u16 ports[] = {2404, 2404, 2404, 2405, 2405};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.psClientObject[i].u32IOA, ioas[i]);
        EXPECT_EQ(list.psClientObject[i].u16ServerPort, ports[i]);
    }
    EXPECT_STREQ(list.psClientObject[4].ai8ServerIPAddress, "10.0.0.2");
    const ClientServerList &servers = *block->psClientServerList;
    ASSERT_EQ(servers.u16ServerCount, 2);
    EXPECT_STREQ(servers.psClientServer[1].ai8ServerIPAddress, "10.0.0.2");
    EXPECT_EQ(servers.psClientServer[1].u16ServerPort, 2405);
    // The second server record takes its single common address 1 from Server()'s defaults and
    // starts with its connection down.
    EXPECT_EQ(servers.psClientServer[1].u8CACount, 1);
    EXPECT_EQ(servers.psClientServer[1].au16CA[0], 1);
    EXPECT_EQ(servers.psClientServer[1].u32ConnectionUp, 0u);
    // Two responses, as many as there are connections, although only the first connection has a
    // command entry.
    EXPECT_EQ(block->psCommandResponseList->u16Count, 2);
    for (u16 i = 0; i < 2; ++i) {
        // Each connection has one link-task state, starting at TASK_NONE, and one handle, starting
        // at 0.
        EXPECT_EQ(block->pu32LinkTaskState[i], static_cast<u32>(TASK_NONE));
        EXPECT_EQ(block->psLinkTaskOperParam[i], 0u);
    }
}

TEST(ConfigLoad, UpdateQueueCapacityFollowsThePointCount) {
    struct Row {
        u16 points;
        u32 capacity;
    };
    // Traced from the rows: 49, 500 and 600 points give twice the point count (98, 1000, 1200),
    // while 1 and 48 points give 1000.
    for (const Row row : {Row{1, 1000}, Row{48, 1000}, Row{49, 98}, Row{500, 1000}, Row{600, 1200}}) {
        Config config = Config::Default();
        config.objects[0] = {Entry(M_SP_NA_1, 1, row.points)};
        Block block;
        i16 value = 0;
        ASSERT_EQ(Load(block, config, &value), 0);
        EXPECT_EQ(ClientUpdateQueueCapacity(block->psUpdateQueue), row.capacity) << row.points;
        // The queue starts empty whatever its capacity.
        EXPECT_EQ(ClientUpdateQueueCount(block->psUpdateQueue), 0u);
    }
}

TEST(ConfigLoad, AutoGenerateModeHasAnEmptyPointList) {
    // Three connections, none with entries.
    Config config = Config::AutoGenerate(3);
    Block block;
    i16 value = 0;
    ASSERT_EQ(Load(block, config, &value), 0);
    // The list record exists even in this mode, but it has no points and no array.
    ASSERT_NE(block->psClientObjectList, nullptr);
    EXPECT_EQ(block->psClientObjectList->u16ObjectCount, 0);
    EXPECT_EQ(block->psClientObjectList->psClientObject, nullptr);
    EXPECT_EQ(ClientUpdateQueueCapacity(block->psUpdateQueue), 4000u);
    EXPECT_EQ(block->psClientServerList->u16ServerCount, 3);
}

// The caller's configuration lives on the heap and is destroyed before any check. Surviving values
// show that the load made its own copies of settings, entries and points.
TEST(ConfigLoad, TheCallersRecordsMayGoRightAfterTheLoad) {
    Block block;
    {
        auto config = std::make_unique<Config>(Config::Default());
        config->servers[0].u32CommandTimeout = 4000;
        i16 value = 0;
        ASSERT_EQ(Load(block, *config, &value), 0);
        // The records are overwritten before they are destroyed, so any read still going through
        // the caller's memory would see 0xEE, not the original values.
        std::memset(config->servers.data(), 0xEE, sizeof(ClientServerSettings));
        std::memset(config->objects[0].data(), 0xEE, sizeof(ObjectConfig));
    }
    const ClientConfig &copy = *block->psClientConfig;
    EXPECT_EQ(copy.psClientServerSettings[0].u32CommandTimeout, 4000u);
    EXPECT_EQ(copy.psClientServerSettings[0].psObjectConfig[0].u32TypeId, static_cast<u32>(M_SP_NA_1));
    EXPECT_EQ(block->psClientObjectList->psClientObject[0].u32IOA, 100u);
}

TEST(ConfigLoad, UnterminatedTextsStayWithinTheirFields) {
    Config config = Config::Default();
    // Both texts fill their whole field with no terminating zero.
    std::memset(config.servers[0].ai8ServerIPAddress, '7', sizeof config.servers[0].ai8ServerIPAddress);
    std::memset(config.servers[0].ai8FileDirectory, 'd', sizeof config.servers[0].ai8FileDirectory);
    Block block;
    i16 value = 0;
    // The check refuses an address without an end; the load, on its own,
    // still keeps within the field.
    StackConfig *stack = config.Build();
    // The check is run on its own here, so its refusal does not stop the direct load below.
    EXPECT_EQ(eClientCheckConfiguration(stack, &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_IPADDRESS);
    ASSERT_EQ(eClientLoadConfiguration(block.get(), stack, &value), 0);
    // A length of 15 in each of the three places the address is copied shows that every copy is
    // cut and terminated inside its field. The directory is cut to 249.
    EXPECT_EQ(std::strlen(block->psClientConfig->psClientServerSettings[0].ai8ServerIPAddress), 15u);
    EXPECT_EQ(std::strlen(block->psClientConfig->psClientServerSettings[0].ai8FileDirectory), 249u);
    EXPECT_EQ(std::strlen(block->psClientServerList->psClientServer[0].ai8ServerIPAddress), 15u);
    EXPECT_EQ(std::strlen(block->psClientObjectList->psClientObject[0].ai8ServerIPAddress), 15u);
}

// What follows a text's end in the caller's field is not copied on: the
// engine's records (and the address an update reports) hold zeros there.
TEST(ConfigLoad, NothingAfterATextsEndIsCopied) {
    Config config = Config::Default();
    // Sixteen bytes: the address, its terminating zero, then six 'Z' bytes the load must not carry
    // over.
    std::memcpy(config.servers[0].ai8ServerIPAddress, "127.0.0.1\0ZZZZZZ", 16);
    Block block;
    i16 value = 0;
    ASSERT_EQ(eClientLoadConfiguration(block.get(), config.Build(), &value), 0);
    // The array is zero-padded past the text, so the 16-byte comparisons require zeros after the
    // end in all three copies.
    const char expected[16] = "127.0.0.1";
    EXPECT_EQ(std::memcmp(block->psClientConfig->psClientServerSettings[0].ai8ServerIPAddress, expected, 16), 0);
    EXPECT_EQ(std::memcmp(block->psClientServerList->psClientServer[0].ai8ServerIPAddress, expected, 16), 0);
    EXPECT_EQ(std::memcmp(block->psClientObjectList->psClientObject[0].ai8ServerIPAddress, expected, 16), 0);
}

// The largest client: 500 connections of 100 entries each, through the API.
TEST(ConfigLoad, FiveHundredConnectionsOfAHundredEntriesLoad) {
    // 500 connections of 100 range-1 entries give 50000 points.
    Config config;
    config.client.u8AutoGenerate = 0;
    for (u16 i = 0; i < 500; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "10.0.%u.%u", i / 250, i % 250 + 1);
        // Ports cycle through 2404 to 2410 (2404 + i % 7), so ports repeat across connections.
        config.servers.push_back(Server(address, static_cast<u16>(2404 + i % 7)));
        std::vector<ObjectConfig> entries;
        // Entries alternate single points (even e) and M_ME_TF_1 (odd e), with IOAs 1 to 100.
        for (u32 e = 0; e < 100; ++e) entries.push_back(Entry(e % 2 ? M_ME_TF_1 : M_SP_NA_1, 1 + e));
        config.objects.push_back(entries);
    }
    StackCreateParams params{};
    params.u32AppFlag = APP_CLIENT;
    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&params, &code, &value);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0) << value;
    const SCLClientParameters *block = object->psSCLClientParameters;
    EXPECT_EQ(block->psClientObjectList->u16ObjectCount, 50000);
    EXPECT_EQ(block->psClientServerList->u16ServerCount, 500);
    // 100000 is twice the 50000 points, matching the doubling traced in the capacity test.
    EXPECT_EQ(ClientUpdateQueueCapacity(block->psUpdateQueue), 100000u);
    EXPECT_STREQ(block->psClientObjectList->psClientObject[49999].ai8ServerIPAddress, "10.0.1.250");
    EXPECT_EQ(block->psClientObjectList->psClientObject[49999].u32IOA, 100u);
    // Reloading the same tables again replaces them whole.
    ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0) << value;
    // Frees the tables of the second load together with the object.
    EXPECT_EQ(KalvorFree(object, &value), 0);
}

TEST(ConfigLoad, FreeReleasesEverythingAndMayRunTwice) {
    Config config = Config::Default();
    Block block;
    i16 value = 0;
    ASSERT_EQ(Load(block, config, &value), 0);
    // The free clears every table pointer. A second free on the already-empty block still returns
    // 0.
    EXPECT_EQ(eClientFreeConfiguration(block.get(), &value), 0);
    ExpectNoTables(block.get());
    EXPECT_EQ(eClientFreeConfiguration(block.get(), &value), 0);
    ExpectNoTables(block.get());
}

// Counts the allocations of one load, then fails each of them in turn: the
// load reports one of its failure pairs and leaves no table (and, under the
// address sanitizer, no leak).
TEST(ConfigLoad, EveryFailedAllocationReleasesWhatTheLoadBuilt) {
    struct Mode {
        const char *name;
        // Each mode builds its configuration afresh through a plain function pointer; the lambdas
        // capture nothing, so they convert to it.
        Config (*make)();
    };
    const Mode modes[] = {
        {"point list",
         [] {
             Config c = Config::Default();
             // A second connection with a range-3 measured-value entry and a command.
             c.servers.push_back(Server("127.0.0.2", 2404));
             c.objects.push_back({Entry(M_ME_NC_1, 1, 3), Entry(C_SC_NA_1, 9)});
             return c;
         }},
        {"auto-generate", [] { return Config::AutoGenerate(2); }},
    };
    for (const Mode &mode : modes) {
        Config config = mode.make();
        // Built once and shared by the counting run and every failing run, so all runs load the
        // same input.
        StackConfig *stack = config.Build();
        int allocations = 0;
        {
            Block block;
            // Declared after the block, so it is destroyed first: only the load's allocations are
            // counted, not the free in the block's destructor. Returning false lets every
            // allocation through.
            tgt::ScopedAllocFailureHook count([&](std::size_t) {
                ++allocations;
                return false;
            });
            i16 value = 0;
            ASSERT_EQ(eClientLoadConfiguration(block.get(), stack, &value), 0);
        }
        // More than eight allocations must be seen, or the failing runs below would cover too few
        // steps.
        ASSERT_GT(allocations, 8) << mode.name;
        for (int failing = 0; failing < allocations; ++failing) {
            Block block;
            i16 value = 0;
            i16 code;
            {
                int seen = 0;
                // seen++ == failing fails only the allocation at index failing (counting from 0).
                // Later ones succeed, so the load must unwind after one failure part-way through.
                tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == failing; });
                code = eClientLoadConfiguration(block.get(), stack, &value);
            }
            // The three pairs match the step groups traced in the next test.
            const bool known = (code == APP_ERROR_INITIALIZE && value == APP_ERRORVALUE_NO_MEMORY) ||
                               (code == EC_MEMORY && value == EV_OUT_OF_MEMORY) ||
                               (code == APP_ERROR_CHECKALLOCLOGICNODE && value == APP_ERRORVALUE_NO_MEMORY);
            EXPECT_TRUE(known) << mode.name << " allocation " << failing << ": " << code << "/" << value;
            // After any single failure, no table pointer is left set.
            ExpectNoTables(block.get());
        }
    }
}

TEST(ConfigLoad, FailuresReportThePairOfTheirStep) {
    // The n-th allocation of a one-connection point-list load with one entry,
    // in the order of the load's steps.
    struct Row {
        int allocation;
        i16 code;
        i16 value;
    };
    const Row rows[] = {
        {0, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // client-part copy
        {1, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // settings copies
        {2, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // link-task handles
        {3, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // link-task state words
        {4, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // point-list entries
        {5, EC_MEMORY, EV_OUT_OF_MEMORY},                              // server list
        {6, EC_MEMORY, EV_OUT_OF_MEMORY},                              // server records
        {7, APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY},  // point list
        {8, APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY},  // its points
        {9, EC_MEMORY, EV_OUT_OF_MEMORY},                              // response list
        {10, EC_MEMORY, EV_OUT_OF_MEMORY},                             // responses
        {11, EC_MEMORY, EV_OUT_OF_MEMORY},                             // file transfers
        {12, EC_MEMORY, EV_OUT_OF_MEMORY},                             // update queue
        {13, EC_MEMORY, EV_OUT_OF_MEMORY},                             // its places
        {14, EC_MEMORY, EV_OUT_OF_MEMORY},                             // a point's value
    };
    for (const Row &row : rows) {
        Config config = Config::Default();
        // One entry with range 2 covers IOAs 1 and 2, giving two points. Only the first point's
        // value allocation (index 14) is failed here.
        config.objects[0] = {Entry(M_SP_NA_1, 1, 2)};
        StackConfig *stack = config.Build();
        Block block;
        i16 value = 0;
        int seen = 0;
        i16 code;
        {
            // The hook ends before the checks and before the block's free, so only the load's
            // allocations are counted and failed.
            tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == row.allocation; });
            code = eClientLoadConfiguration(block.get(), stack, &value);
        }
        EXPECT_EQ(code, row.code) << "allocation " << row.allocation;
        EXPECT_EQ(value, row.value) << "allocation " << row.allocation;
    }
}

}  // namespace
