// Loading a checked configuration into the server engine's tables (point
// database, event rings, copies), and releasing them again, also when an
// allocation fails half-way.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kalvor/kalvor_api.h"
#include "kalvor/tgt_core.h"
#include "platform/core/seams.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/file/file_transfer.h"
#include "server/server_config_fixture.h"

namespace {

using srvcfg::Block;
using srvcfg::Config;
using srvcfg::Entry;

// Every table pointer the load fills is null and the ring count is zero. This is the state that a
// failed load or a refused check must leave.
void ExpectNoTables(const SCLServerParameters *b) {
    EXPECT_EQ(b->psServerConfig, nullptr);
    EXPECT_EQ(b->psPointDatabase, nullptr);
    EXPECT_EQ(b->ppsEventBuffer, nullptr);
    EXPECT_EQ(b->u16EventBufferCount, 0);
    EXPECT_EQ(b->psFileTransfer, nullptr);
    EXPECT_EQ(b->pu32LinkTaskHandle, nullptr);
    EXPECT_EQ(b->pu32LinkTaskState, nullptr);
    EXPECT_EQ(b->psFrameBuffer, nullptr);
    EXPECT_EQ(b->psServerDataLink, nullptr);
    EXPECT_EQ(b->psSocketTable, nullptr);
    EXPECT_EQ(b->psPrimaryListeners, nullptr);
    EXPECT_EQ(b->psRedundantListeners, nullptr);
}

// One row per point-list entry of the large configuration, and what each of
// its points must look like after the load (initial-quality setting 3).
struct PointRow {
    // The entry as loaded; its range gives the number of points the row expects.
    ObjectConfig entry;
    // Expected data type and value size in bytes for each of the row's points.
    u32 dataType;
    u32 size;
    bool value;     // has a value buffer
    // Expected quality under initial-quality setting 3.
    u16 quality;
};

// The defaults are zero, so Bent(e, group) also clears any periods the entry carried.
ObjectConfig Bent(ObjectConfig e, u32 group, u32 cyclic = 0, u32 background = 0) {
    e.u32InterrogationGroup = group;
    e.u32CyclicPeriod = cyclic;
    e.u32BackgroundPeriod = background;
    return e;
}

// Select before operate with the given time-out.
ObjectConfig Sbo(ObjectConfig e, u32 timeout) {
    e.u32ControlModel = SELECT_BEFORE_OPERATE;
    e.u32SBOTimeout = timeout;
    return e;
}

ObjectConfig Kpa(ObjectConfig e, u32 kpa) {
    e.u32KPA = kpa;
    return e;
}

// The flag pair that setting 3 yields for the monitored types except integrated totals, which get
// the invalid flag alone, and M_ME_ND_1, which gets none.
constexpr u16 IVNT = IEC_INVALID_FLAG | IEC_NONTOPICAL_FLAG;

// Every monitored type, the commands and the parameters, spread over five
// common addresses.
const PointRow kRows[] = {
    {Bent(Entry(M_SP_NA_1, 1000, 40, 1), INRO1, 60, 0), 1, 1, true, IVNT},
    {Bent(Entry(M_DP_NA_1, 2000, 30, 2), INRO2, 0, 120), 2, 1, true, IVNT},
    {Entry(M_ST_NA_1, 3000, 20, 3), 4, 1, true, IVNT},
    {Entry(M_BO_NA_1, 4000, 10, 4), 7, 4, true, IVNT},
    {Bent(Entry(M_ME_NA_1, 5000, 25, 5), INRO16, 3600, 60), 6, 2, true, IVNT},
    {Entry(M_ME_NB_1, 6000, 25, 1), 6, 2, true, IVNT},
    {Entry(M_ME_NC_1, 7000, 50, 2), 13, 4, true, IVNT},
    {Bent(Entry(M_IT_NA_1, 8000, 8, 3), REQCO4), 8, 4, true, IEC_INVALID_FLAG},
    {Entry(M_ME_ND_1, 9000, 12, 4), 6, 2, true, 0},
    {Entry(M_SP_TB_1, 1000, 5, 5), 1, 1, true, IVNT},
    {Entry(M_DP_TB_1, 2000, 5, 1), 2, 1, true, IVNT},
    {Entry(M_ST_TB_1, 3000, 5, 2), 4, 1, true, IVNT},
    {Entry(M_BO_TB_1, 4000, 5, 3), 7, 4, true, IVNT},
    {Entry(M_ME_TD_1, 5000, 5, 4), 6, 2, true, IVNT},
    {Entry(M_ME_TE_1, 6000, 5, 5), 6, 2, true, IVNT},
    {Entry(M_ME_TF_1, 7000, 5, 1), 13, 4, true, IVNT},
    {Bent(Entry(M_IT_TB_1, 8000, 5, 2), REQCOGEN), 8, 4, true, IEC_INVALID_FLAG},
    {Entry(M_EP_TD_1, 10000, 3, 3), 2, 1, true, IVNT},
    {Entry(M_EP_TE_1, 11000, 3, 4), 3, 1, true, IVNT},
    {Entry(M_EP_TF_1, 12000, 3, 5), 3, 1, true, IVNT},
    {Entry(C_SC_NA_1, 20000, 2, 1), 1, 1, false, 0},
    {Sbo(Entry(C_DC_NA_1, 20100, 2, 2), 5000), 2, 1, false, 0},
    {Entry(C_RC_NA_1, 20200, 2, 3), 2, 1, false, 0},
    {Entry(C_SE_NA_1, 20300, 2, 4), 6, 2, false, 0},
    {Sbo(Entry(C_SE_NB_1, 20400, 2, 5), 100), 6, 2, false, 0},
    {Entry(C_SE_NC_1, 20500, 2, 1), 13, 4, false, 0},
    {Entry(C_BO_NA_1, 20600, 2, 2), 7, 4, false, 0},
    {Entry(C_SC_TA_1, 21000, 1, 3), 1, 1, false, 0},
    {Entry(C_DC_TA_1, 21100, 1, 4), 2, 1, false, 0},
    {Entry(C_RC_TA_1, 21200, 1, 5), 2, 1, false, 0},
    {Entry(C_SE_TA_1, 21300, 1, 1), 6, 2, false, 0},
    {Entry(C_SE_TB_1, 21400, 1, 2), 6, 2, false, 0},
    {Entry(C_SE_TC_1, 21500, 1, 3), 13, 4, false, 0},
    {Entry(C_BO_TA_1, 21600, 1, 4), 7, 4, false, 0},
    {Kpa(Entry(P_ME_NA_1, 30000, 4, 5), PARAMETER_THRESHOLDVALUE), 6, 2, true, 0},
    {Kpa(Entry(P_ME_NB_1, 30100, 4, 1), PARAMETER_LOWLIMIT), 6, 2, true, 0},
    {Kpa(Entry(P_ME_NC_1, 30200, 4, 2), PARAMETER_HIGHLIMIT), 13, 4, true, 0},
};

// Five listening connections with different event buffers, five common
// addresses, and every row above.
Config Large() {
    // Built from the default, so every field not set here keeps a passing value.
    Config c = Config::Default();
    c.server.u8CommonAddressCount = 5;
    const u16 cas[] = {1, 2, 3, 4, 5};
    std::memcpy(c.server.au16CommonAddress, cas, sizeof cas);
    c.server.u8InitialQuality = 3;
    c.server.u32DebugOptions = DEBUG_OPTION_ERROR | DEBUG_OPTION_TX;
    // The point list holds 302 points. The rings of the first two connections grow to 402, while
    // 500, 1000 and 65535 are kept.
    const u16 buffers[] = {50, 300, 500, 1000, 65535};
    // The default connection is dropped, so the five ports are exactly 2404 to 2408.
    c.connections.clear();
    for (u16 i = 0; i < 5; ++i) {
        c.connections.push_back(srvcfg::Connection(static_cast<u16>(2404 + i)));
        c.connections.back().u16EventBufferSize = buffers[i];
    }
    c.objects.clear();
    for (const PointRow &row : kRows) c.objects.push_back(row.entry);
    return c;
}

// Sum of the entries' ranges: 302 for Large().
u32 PointsOf(const Config &c) {
    u32 n = 0;
    for (const ObjectConfig &e : c.objects) n += e.u16Range;
    return n;
}

// A fixed clock, so the load's time tag can be compared.
struct PinnedClock {
    // Installs a fixed real-time source for this object's lifetime and clears it on destruction,
    // so the pinned time does not reach later tests.
    PinnedClock() {
        tgt::SetRealTimeSource([] { return timespec{1700000000, 250000000}; });
    }
    ~PinnedClock() { tgt::SetRealTimeSource(nullptr); }
};

SETTime Now(u32 zone) {
    // With the clock pinned, this is the time tag the load must have stamped on every point.
    SETTime t{};
    i16 value = 0;
    EXPECT_EQ(TgtGetTime(zone, &t, &value), 0);
    return t;
}

TEST(ServerConfigLoad, FiveConnectionsFiveStationsEveryType) {
    PinnedClock clock;
    Block block;
    Config config = Large();
    i16 value = 0;
    // The error value is printed on failure to tell which field was refused.
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0) << value;

    const ServerPointDatabase *db = block->psPointDatabase;
    ASSERT_NE(db, nullptr);
    // One database object per point, 302 here.
    ASSERT_EQ(db->u16PointCount, PointsOf(config));
    const SETTime now = Now(TGT_TIME_LOCAL);
    // p walks the database in entry order, range by range, which is how the load must lay the
    // points out.
    u32 p = 0;
    for (const PointRow &row : kRows) {
        const ObjectConfig &e = row.entry;
        for (u32 i = 0; i < e.u16Range; ++i, ++p) {
            const ServerObject &o = db->psServerObject[p];
            SCOPED_TRACE(::testing::Message() << "type " << e.u32TypeId << " point " << i);
            EXPECT_EQ(o.u32TypeId, e.u32TypeId);
            EXPECT_EQ(o.u32IOA, e.u32IOA + i);
            EXPECT_EQ(o.u32Group, e.u32InterrogationGroup);
            EXPECT_EQ(o.u16Quality, row.quality);
            EXPECT_EQ(std::memcmp(&o.sTime, &now, sizeof now), 0);
            EXPECT_EQ(o.u32DataType, row.dataType);
            EXPECT_EQ(o.u32DataSize, row.size);
            // Monitored and parameter rows have value buffers; the commands have none.
            EXPECT_EQ(o.pu8Value != nullptr, row.value);
            if (o.pu8Value) {
                // Value buffers start zeroed.
                for (u32 k = 0; k < o.u32DataSize; ++k) EXPECT_EQ(o.pu8Value[k], 0);
            }
            EXPECT_EQ(o.u32ControlModel, e.u32ControlModel);
            EXPECT_EQ(o.u32SBOTimeout, e.u32SBOTimeout);
            EXPECT_EQ(o.u32Selected, 0u);
            EXPECT_EQ(o.u32SelectTick, 0u);
            EXPECT_EQ(o.u16CommonAddress, e.u16CommonAddress);
            EXPECT_EQ(o.u8KPA, e.u32KPA);
            EXPECT_EQ(o.u32CyclicPeriod, e.u32CyclicPeriod);
            EXPECT_EQ(o.u32BackgroundPeriod, e.u32BackgroundPeriod);
            // Each due counter starts at its period, so a zero period stays zero.
            EXPECT_EQ(o.u32NextCyclicDue, e.u32CyclicPeriod);
            EXPECT_EQ(o.u32NextBackgroundDue, e.u32BackgroundPeriod);
            EXPECT_EQ(o.u8TimeTagInvalid, 0);
            EXPECT_EQ(o.u16ElapsedTime, 0);
        }
    }

    // Rings of max(event buffer size, points + 100), empty.
    ASSERT_EQ(block->u16EventBufferCount, 5);
    // PointsOf is 302 here, so the first two capacities are 402: buffers of 50 and 300 lose to
    // points + 100.
    const u16 capacities[] = {static_cast<u16>(PointsOf(config) + 100), static_cast<u16>(PointsOf(config) + 100),
                              500, 1000, 65535};
    for (u16 c = 0; c < 5; ++c) {
        for (const ServerEventRing &ring : block->ppsEventBuffer[c]->asRing) {
            EXPECT_EQ(ring.u16Capacity, capacities[c]) << "connection " << c;
            // The three fields are unsigned, so a zero sum means each is zero.
            EXPECT_EQ(ring.u16Count + ring.u16ReadIndex + ring.u16WriteIndex, 0);
            ASSERT_NE(ring.psEvent, nullptr);
        }
    }
    ASSERT_NE(block->psFileTransfer, nullptr);
    ASSERT_NE(block->pu32LinkTaskHandle, nullptr);
    ASSERT_NE(block->pu32LinkTaskState, nullptr);
    for (u16 c = 0; c < 5; ++c) {
        // No session has a file open after the load.
        for (const ServerFileSession &s : block->psFileTransfer[c].asSession) EXPECT_EQ(s.sFile.psFile, nullptr);
        EXPECT_EQ(block->pu32LinkTaskHandle[c], 0u);
        EXPECT_EQ(block->pu32LinkTaskState[c], 0u);
    }
    // The load takes the debug mask from the configuration.
    EXPECT_EQ(ServerDebugOptions(block.get()), static_cast<u32>(DEBUG_OPTION_ERROR | DEBUG_OPTION_TX));
}

TEST(ServerConfigLoad, CopiesOutliveTheCallersRecords) {
    Block block;
    Config config = Large();
    // The directory is filled with no terminator; the copy must still end inside its field.
    std::memset(config.server.ai8FileDirectory, 'd', sizeof config.server.ai8FileDirectory);
    // A text the check does not read: the redundant filter without redundancy.
    std::memset(config.connections[2].ai8RedundantClientIPAddress, '7', 16);
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0) << value;
    const ServerConfig *copy = block->psServerConfig;
    ASSERT_NE(copy, nullptr);
    // The copies are separate arrays, not the caller's vectors.
    EXPECT_NE(copy->psObjectConfig, config.objects.data());
    EXPECT_NE(copy->psServerConnectionSettings, config.connections.data());
    // Texts end within their fields.
    EXPECT_EQ(std::strlen(copy->ai8FileDirectory), sizeof copy->ai8FileDirectory - 1);
    // An unterminated text is cut to the field size less one, so a 16-byte address keeps 15
    // characters.
    EXPECT_EQ(std::strlen(copy->psServerConnectionSettings[2].ai8RedundantClientIPAddress), 15u);
    // The caller may release or change its records at once.
    const ObjectConfig first = config.objects[0];
    // The caller's records are wiped. The copy still holds the first entry byte for byte and the
    // fifth connection's port, 2408 (2404 + 4).
    config.objects.assign(config.objects.size(), ObjectConfig{});
    config.connections.assign(config.connections.size(), ServerConnectionSettings{});
    EXPECT_EQ(std::memcmp(&copy->psObjectConfig[0], &first, sizeof first), 0);
    EXPECT_EQ(copy->psServerConnectionSettings[4].u16PortNumber, 2408);
    // 37 rows, one copied entry each.
    EXPECT_EQ(copy->u16NoofObject, std::size(kRows));
}

TEST(ServerConfigLoad, RingCapacityAndEmptyPointList) {
    struct Row {
        u16 buffer;
        u16 points;
        u16 capacity;
    } rows[] = {{50, 30, 130}, {500, 30, 500}, {50, 0, 100}, {100, 0, 100}, {65535, 30, 65535}};
    for (const Row &row : rows) {
        Block block;
        Config config = Config::Default();
        config.connections[0].u16EventBufferSize = row.buffer;
        config.objects.clear();
        if (row.points) config.objects.push_back(Entry(M_ME_NC_1, 1, row.points));
        i16 value = 0;
        ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
        EXPECT_EQ(block->psPointDatabase->u16PointCount, row.points);
        // An empty point list keeps the database header but no point array.
        EXPECT_EQ(block->psPointDatabase->psServerObject == nullptr, row.points == 0);
        for (const ServerEventRing &ring : block->ppsEventBuffer[0]->asRing)
            EXPECT_EQ(ring.u16Capacity, row.capacity) << row.buffer << "/" << row.points;
    }
}

TEST(ServerConfigLoad, InitialQualityByTypeAndSetting) {
    struct Row {
        u32 type;
        u16 quality[4];  // for the settings 0..3
    } rows[] = {
        {M_SP_NA_1, {0, 1, 2, 3}}, {M_ME_TF_1, {0, 1, 2, 3}}, {M_EP_TD_1, {0, 1, 2, 3}},
        {M_IT_NA_1, {0, 1, 1, 1}}, {M_IT_TB_1, {0, 1, 1, 1}}, {M_ME_ND_1, {0, 0, 0, 0}},
        {C_SC_NA_1, {0, 0, 0, 0}}, {C_BO_TA_1, {0, 0, 0, 0}}, {P_ME_NC_1, {0, 0, 0, 0}},
    };
    // Setting 0 gives 0 for every type. Integrated totals stop at 1, and M_ME_ND_1, commands and
    // parameters stay 0 at every setting.
    for (const Row &row : rows)
        for (u8 setting = 0; setting < 4; ++setting)
            EXPECT_EQ(ServerInitialQuality(row.type, setting), row.quality[setting])
                << "type " << row.type << " setting " << int(setting);
}

TEST(ServerConfigLoad, LoadRefusesWhatTheCheckRefuses) {
    // The load checks its copies again: a configuration that skipped the
    // check leaves nothing behind.
    Block block;
    Config config = Config::Default();
    config.connections[0].u16KValue = 0;
    i16 value = 0;
    // Calling the load directly skips the API's check; the load's own check returns the same pair
    // the check would.
    EXPECT_EQ(eServerLoadConfiguration(block.get(), config.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_K_VALUE);
    ExpectNoTables(block.get());
}

TEST(ServerConfigLoad, FailuresReportThePairOfTheirStep) {
    // The n-th allocation of a one-connection load with one entry, in the
    // order of the load's steps.
    struct Row {
        // 0-based index of the allocation made to fail.
        int allocation;
        // The pair the load reports for that step. It varies with the step, although every row
        // fails the same way.
        i16 code;
        i16 value;
    } rows[] = {
        {0, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // configuration copy
        {1, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // point-list entries
        {2, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // connection settings
        {3, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // link-task handles
        {4, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},           // link-task state words
        {5, APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY},  // duplicate check of the copies
        {6, APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY},  // database header
        {7, APP_ERROR_CHECKALLOCLOGICNODE, APP_ERRORVALUE_NO_MEMORY},  // points
        {8, EC_MEMORY, EV_OUT_OF_MEMORY},                              // value buffers
        {9, EC_MEMORY, EV_OUT_OF_MEMORY},                              // point lookup
        {10, EC_MEMORY, EV_OUT_OF_MEMORY},                             // event-buffer array
        {11, EC_MEMORY, EV_OUT_OF_MEMORY},                             // the connection's ring pair and spare copies
        {12, EC_MEMORY, EV_OUT_OF_MEMORY},                             // ring 0 entries
        {13, EC_MEMORY, EV_OUT_OF_MEMORY},                             // ring 1 entries
        {14, APP_ERROR_INITIALIZE, APP_ERRORVALUE_NO_MEMORY},          // file-transfer records
    };
    // One connection and one entry of 10 points keep the allocation count at the 15 the rows list.
    Config config = Config::Default();
    config.objects = {Entry(M_SP_NA_1, 100, 10)};
    // Built once and reused by every row.
    StackConfig *stack = config.Build();
    for (const Row &row : rows) {
        Block block;
        i16 value = 0;
        i16 code;
        {
            // seen counts this load's allocations; the hook fails exactly the one at
            // row.allocation and lets the rest through.
            int seen = 0;
            // The inner scope removes the hook before the expectations and the block's release
            // run.
            tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == row.allocation; });
            code = eServerLoadConfiguration(block.get(), stack, &value);
        }
        EXPECT_EQ(code, row.code) << "allocation " << row.allocation;
        EXPECT_EQ(value, row.value) << "allocation " << row.allocation;
        // Whatever step failed, everything allocated before it has been released.
        ExpectNoTables(block.get());
    }
    // And nothing more is allocated than the rows name.
    Block block;
    // A hook that never fails only counts. A successful load must allocate exactly once per row,
    // so a new allocation in the load needs a new row.
    int allocations = 0;
    i16 value = 0;
    {
        tgt::ScopedAllocFailureHook count([&](std::size_t) {
            ++allocations;
            return false;
        });
        ASSERT_EQ(eServerLoadConfiguration(block.get(), stack, &value), 0);
    }
    EXPECT_EQ(allocations, static_cast<int>(std::size(rows)));
}

// Through the API: create, reload and free with every allocation failing in
// turn leave no table behind (and nothing leaked, under the address
// sanitizer) and keep the object usable.
TEST(ServerConfigLoad, CreateReloadAndFreeUnderFailingAllocations) {
    // The large configuration is the one in place, and the default is the reload whose allocations
    // are failed in turn.
    Config first = Large();
    Config second = Config::Default();
    StackCreateParams params{};
    params.u32AppFlag = APP_SERVER;

    // Counts the allocations of one create, so that each can be failed in turn below.
    int creates = 0;
    {
        tgt::ScopedAllocFailureHook count([&](std::size_t) {
            ++creates;
            return false;
        });
        i16 code = 0, value = 0;
        KalvorObject *object = KalvorCreate(&params, &code, &value);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(KalvorFree(object, &value), 0);
    }
    // Each failed allocation must make create fail with a nonzero code. An object returned anyway
    // is reported and freed.
    for (int failing = 0; failing < creates; ++failing) {
        i16 code = 0, value = 0;
        KalvorObject *object;
        {
            int seen = 0;
            tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == failing; });
            object = KalvorCreate(&params, &code, &value);
        }
        if (object) {
            ADD_FAILURE() << "create " << failing << " succeeded";
            KalvorFree(object, &value);
        } else {
            EXPECT_NE(code, 0);
        }
    }

    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&params, &code, &value);
    ASSERT_NE(object, nullptr);
    // first is loaded without hooks; this is the state each failing reload starts from.
    ASSERT_EQ(KalvorLoadConfiguration(object, first.Build(), &value), 0);
    // Counts the allocations of a full reload to second.
    int reloads = 0;
    {
        tgt::ScopedAllocFailureHook count([&](std::size_t) {
            ++reloads;
            return false;
        });
        ASSERT_EQ(KalvorLoadConfiguration(object, second.Build(), &value), 0);
    }
    ASSERT_GT(reloads, 10);
    // The first allocations belong to the check, which runs before the old
    // configuration is released.
    int checks = 0;
    {
        // Counts the allocations of the check alone for second. Failures below this index happen
        // inside the reload's check.
        tgt::ScopedAllocFailureHook count([&](std::size_t) {
            ++checks;
            return false;
        });
        ASSERT_EQ(eServerCheckConfiguration(second.Build(), &value), 0);
    }
    for (int failing = 0; failing < reloads; ++failing) {
        // Each round restores first, so every failing reload replaces the same configuration.
        ASSERT_EQ(KalvorLoadConfiguration(object, first.Build(), &value), 0);
        {
            int seen = 0;
            tgt::ScopedAllocFailureHook fail([&](std::size_t) { return seen++ == failing; });
            code = KalvorLoadConfiguration(object, second.Build(), &value);
        }
        // Which step fails decides the pair, so any of the five known pairs is accepted.
        const bool known = (code == APP_ERROR_INITIALIZE && value == APP_ERRORVALUE_NO_MEMORY) ||
                           (code == EC_MEMORY && value == EV_OUT_OF_MEMORY) ||
                           (code == APP_ERROR_CHECKALLOCLOGICNODE && value == APP_ERRORVALUE_NO_MEMORY) ||
                           (code == APP_ERROR_PHYSICALINITIALIZE_FAILED && value == APP_ERRORVALUE_NO_MEMORY) ||
                           (code == APP_ERROR_DATALINKINITIALIZE_FAILED && value == APP_ERRORVALUE_NO_MEMORY);
        EXPECT_TRUE(known) << "allocation " << failing << ": " << code << "/" << value;
        // Failures inside the check leave the 302 points of first in place.
        if (failing < checks) {
            // Refused before anything changed: the first configuration stays.
            ASSERT_NE(object->psSCLServerParameters->psPointDatabase, nullptr);
            EXPECT_EQ(object->psSCLServerParameters->psPointDatabase->u16PointCount, PointsOf(first));
            continue;
        }
        // Past the check the old tables are gone, so a failure leaves none.
        ExpectNoTables(object->psSCLServerParameters);
        // The object keeps its state but has nothing to run on.
        u32 state = 0;
        // The object still reports loaded, but start is refused for its state.
        ASSERT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
        EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_LOADED));
        EXPECT_EQ(KalvorStart(object, &value), APP_ERROR_START_FAILED);
        EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    }
    // Free releases a loaded object whole, and one whose reload failed.
    ASSERT_EQ(KalvorLoadConfiguration(object, first.Build(), &value), 0);
    // Free succeeds after a reload that follows the failed ones.
    EXPECT_EQ(KalvorFree(object, &value), 0);
}

TEST(ServerConfigLoad, LifeCycleThroughTheApi) {
    StackCreateParams params{};
    params.u32AppFlag = APP_SERVER;
    i16 code = 0, value = 0;
    KalvorObject *object = KalvorCreate(&params, &code, &value);
    ASSERT_NE(object, nullptr);
    u32 state = 0;

    // Debug options before the first load touch no configuration.
    u32 options = DEBUG_OPTION_RX;
    // Before any load the object is only created, so setting options is refused with the state
    // value.
    EXPECT_EQ(KalvorSetDebugOptions(object, &options, &value), APP_ERROR_SETDEBUGOPTIONS_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    // The server-level call refuses too, with no configuration to change.
    EXPECT_EQ(eServerSetDebugOptions(object->psSCLServerParameters, &options, &value),
              APP_ERROR_SETDEBUGOPTIONS_FAILED);

    // A refused configuration leaves the object created.
    Config bad = Config::Default();
    // Setting 9 is outside 0 to 3, so the check refuses it.
    bad.server.u8InitialQuality = 9;
    EXPECT_EQ(KalvorLoadConfiguration(object, bad.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_DB_QUALITYFLAG);
    ASSERT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    // The refusal leaves the object created, not loaded.
    EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_CREATED));

    Config config = Config::Default();
    config.server.u32DebugOptions = DEBUG_OPTION_ERROR;
    ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0);
    ASSERT_EQ(GetKalvorObjectStatus(object, &state, &value), 0);
    EXPECT_EQ(state, static_cast<u32>(OBJECT_STATE_LOADED));
    EXPECT_EQ(ServerDebugOptions(object->psSCLServerParameters), static_cast<u32>(DEBUG_OPTION_ERROR));
    // Set replaces the mask taken from the configuration.
    ASSERT_EQ(KalvorSetDebugOptions(object, &options, &value), 0);
    EXPECT_EQ(ServerDebugOptions(object->psSCLServerParameters), static_cast<u32>(DEBUG_OPTION_RX));

    // A refused reload changes nothing; a good one replaces the mask too.
    EXPECT_EQ(KalvorLoadConfiguration(object, bad.Build(), &value), APP_ERROR_CHECKALLOCLOGICNODE);
    EXPECT_EQ(ServerDebugOptions(object->psSCLServerParameters), static_cast<u32>(DEBUG_OPTION_RX));
    // Seven more points give 18, so the default holds 11.
    config.objects.push_back(Entry(M_ME_NC_1, 500, 7));
    ASSERT_EQ(KalvorLoadConfiguration(object, config.Build(), &value), 0);
    EXPECT_EQ(ServerDebugOptions(object->psSCLServerParameters), static_cast<u32>(DEBUG_OPTION_ERROR));
    EXPECT_EQ(object->psSCLServerParameters->psPointDatabase->u16PointCount, 18);

    // Dial-out loads too; its transport is built at start.
    Config dialOut = Config::Default();
    // Dial-out loads without any transport, and the server reports that it is not in listen mode.
    dialOut.server.u8Direction = 1;
    ASSERT_EQ(KalvorLoadConfiguration(object, dialOut.Build(), &value), 0);
    EXPECT_FALSE(eServerIsListenMode(object->psSCLServerParameters));
    EXPECT_EQ(KalvorFree(object, &value), 0);
}

TEST(ServerConfigLoad, FreeOfARunningBlockIsRefused) {
    Block block;
    Config config = Config::Default();
    i16 value = 0;
    ASSERT_EQ(srvcfg::Load(block, config, &value), 0);
    // The state is forced to running without starting anything.
    block.object.u32State = OBJECT_STATE_RUNNING;
    // Free refuses a running block with the state value.
    EXPECT_EQ(eServerFree(&block.object, &value), APP_ERROR_FREE_FAILED);
    EXPECT_EQ(value, APP_ERRORVALUE_INVALID_STATE);
    // The refusal releases nothing: the block and its database remain.
    EXPECT_NE(block.get(), nullptr);
    EXPECT_NE(block->psPointDatabase, nullptr);
}

}  // namespace
