// The type identification table against the facts other parts of the
// system read from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/iec_types.h"

namespace {

using kalvor::IecTypeInfo;
using kalvor::IecTypeLookup;

// Each row gives the type ids the API exposes with one data-type code and size. Every id in a row
// must be found, flagged bApiDataType, and carry the row's code and size; `reported` gathers them
// for the sweep below.
TEST(CodecTypes, DataTypeAndSizeAsTheApiReportsThem) {
    struct Row {
        std::set<u32> types;
        u8 code;
        u8 size;
    };
    const Row rows[] = {
        {{1, 30, 45, 58}, 1, 1},
        {{3, 31, 46, 47, 59, 60}, 2, 1},
        {{5, 32}, 4, 1},
        {{7, 33, 51, 64}, 7, 4},
        {{9, 11, 34, 35, 48, 49, 61, 62, 110, 111}, 6, 2},
        {{13, 36, 50, 63, 112}, 13, 4},
        {{15, 37}, 8, 4},
    };
    std::set<u32> reported;
    for (const Row &r : rows) {
        for (u32 t : r.types) {
            const IecTypeInfo *info = IecTypeLookup(t);
            ASSERT_NE(info, nullptr) << t;
            EXPECT_TRUE(info->bApiDataType) << t;
            EXPECT_EQ(info->u8DataType, r.code) << t;
            EXPECT_EQ(info->u8DataSize, r.size) << t;
            reported.insert(t);
        }
    }
    // Every other id, the engines' own 21 and 38..40 and the station
    // commands included, is refused by the API.
    for (u32 t = 0; t < 300; ++t) {
        // Ids already checked above are skipped, so the sweep covers only the refused ones.
        if (reported.count(t)) continue;
        const IecTypeInfo *info = IecTypeLookup(t);
        // Ids with no table entry return null and are passed over; only ids that do exist must be
        // refused.
        if (info) {
            EXPECT_FALSE(info->bApiDataType) << t;
        }
    }
    // What the engines add.
    const struct { u32 type; u8 code; u8 size; } engine[] = {{21, 6, 2}, {38, 2, 1}, {39, 3, 1}, {40, 3, 1}};
    // The engine-added ids carry a data-type code and size even though the sweep above requires
    // them to be refused by the API.
    for (const auto &e : engine) {
        EXPECT_EQ(IecTypeLookup(e.type)->u8DataType, e.code) << e.type;
        EXPECT_EQ(IecTypeLookup(e.type)->u8DataSize, e.size) << e.type;
    }
}

TEST(CodecTypes, NamesAndUnusedIds) {
    const struct { u32 type; const char *name; } named[] = {
        {1, "M_SP_NA_1"},   {2, "M_SP_TA_1"},   {15, "M_IT_NA_1"},  {21, "M_ME_ND_1"}, {30, "M_SP_TB_1"},
        {36, "M_ME_TF_1"},  {38, "M_EP_TD_1"},  {40, "M_EP_TF_1"},  {45, "C_SC_NA_1"}, {51, "C_BO_NA_1"},
        {58, "C_SC_TA_1"},  {64, "C_BO_TA_1"},  {70, "M_EI_NA_1"},  {100, "C_IC_NA_1"}, {103, "C_CS_NA_1"},
        {107, "C_TS_TA_1"}, {110, "P_ME_NA_1"}, {112, "P_ME_NC_1"}, {113, "P_AC_NA_1"}, {126, "F_DR_TA_1"},
    };
    for (const auto &n : named) EXPECT_STREQ(kalvor::IecTypeName(n.type), n.name) << n.type;
    for (u32 unused : {0u, 22u, 29u, 41u, 44u, 52u, 57u, 65u, 69u, 71u, 99u, 108u, 109u, 114u, 119u, 128u, 255u, 256u,
                       0xFFFFFFFFu})
        EXPECT_EQ(IecTypeLookup(unused), nullptr) << unused;
    // Every table entry must be what its own id looks up, so a second entry with the same id would
    // fail here, since lookup can return only one of them.
    for (std::size_t i = 0; i < kalvor::IecTypeTableSize; ++i)
        EXPECT_EQ(IecTypeLookup(kalvor::IecTypeTable[i].u8TypeId), &kalvor::IecTypeTable[i]);
}

TEST(CodecTypes, ObjectSizesAndObjectsPerAsdu) {
    // Objects per ASDU of point data: 240 octets of objects with addresses.
    const struct { std::set<u32> types; u8 max; } rows[] = {
        {{1, 3}, 60}, {{5, 21}, 48}, {{9, 11}, 40}, {{7, 13, 15}, 30}, {{30, 31}, 21}, {{32}, 20},
        {{34, 35, 38}, 18}, {{39, 40}, 17}, {{33, 36, 37}, 16},
        {{2, 20, 45, 58, 70, 100, 103, 110, 112, 120, 126, 0, 255}, 1},
    };
    // Each limit is 240 divided by the object size with address, rounded down: type 1 at 4 octets
    // gives 60, type 30 at 11 gives 21, and type 37 at 15 gives 16. The last row's types, unknown
    // ids 0 and 255 among them, get 1.
    for (const auto &r : rows)
        for (u32 t : r.types) EXPECT_EQ(kalvor::IecMaxObjectsPerAsdu(t), r.max) << t;

    // Object sizes with the address, as they stand on the wire.
    const struct { u32 type; std::size_t size; } sizes[] = {
        {1, 4},   {30, 11}, {5, 5},   {7, 8},   {9, 6},   {13, 8},  {15, 8},   {21, 5},   {37, 15}, {38, 13},
        {39, 14}, {40, 14}, {45, 4},  {48, 6},  {50, 8},  {51, 7},  {58, 11},  {63, 15},  {100, 4}, {101, 4},
        {102, 3}, {103, 10}, {105, 4}, {107, 12}, {110, 6}, {112, 8}, {120, 9}, {126, 16},
    };
    // The second argument makes the size include the three-octet address; type 102 at 3 octets is
    // the address alone. The lookup is dereferenced, so every id listed must be in the table.
    for (const auto &s : sizes) EXPECT_EQ(kalvor::IecObjectSize(*IecTypeLookup(s.type), true), s.size) << s.type;

    // Only the untagged point types may be sent as a sequence. The time-tagged, command, parameter
    // and file types listed after them may not, and neither may the unknown id 0.
    for (u32 t : {1u, 3u, 5u, 7u, 9u, 11u, 13u, 15u, 21u}) EXPECT_TRUE(kalvor::IecSequenceCapable(t)) << t;
    for (u32 t : {2u, 20u, 30u, 36u, 38u, 45u, 110u, 126u, 0u}) EXPECT_FALSE(kalvor::IecSequenceCapable(t)) << t;
}

TEST(CodecTypes, UntaggedTwinsAndUpdateFamilies) {
    const struct { u32 tagged, untagged; } twins[] = {
        {30, 1}, {31, 3}, {32, 5}, {33, 7}, {34, 9}, {35, 11}, {36, 13}, {37, 15}, {38, 38}, {39, 39}, {40, 40},
        {58, 45}, {64, 51}, {1, 1}, {21, 21}, {110, 110},
    };
    // A time-tagged type maps to its untagged twin, and a type without one maps to itself, as
    // 38..40, 1, 21 and 110 show.
    for (const auto &t : twins) EXPECT_EQ(IecTypeLookup(t.tagged)->u8Untagged, t.untagged) << t.tagged;

    // A received type updates the configured types of its family.
    const struct { u32 received; std::set<u32> configured; } sets[] = {
        {1, {1, 2, 30}},   {30, {1, 2, 30}},  {3, {3, 4, 31}},   {5, {5, 6, 32}},   {7, {7, 8, 33}},
        {9, {9, 10, 34}},  {11, {11, 12, 35}}, {13, {13, 14, 36}}, {15, {15, 16, 37}}, {21, {21}},
        {38, {17, 38}},    {39, {18, 39}},    {40, {19, 40}},    {110, {110}},      {111, {111}}, {112, {112}},
    };
    // Every id from 0 to 255 is checked against each received type, so a family must match its
    // configured set exactly, with no extra member. Types 38..40 join 17..19 rather than an
    // untagged twin.
    for (const auto &s : sets) {
        for (u32 t = 0; t < 256; ++t)
            EXPECT_EQ(kalvor::IecSameFamily(s.received, t), s.configured.count(t) == 1) << s.received << " " << t;
    }
    EXPECT_FALSE(kalvor::IecSameFamily(1, 45));
    // Id 0 has no family, so it does not even share one with itself.
    EXPECT_FALSE(kalvor::IecSameFamily(0, 0));
}

}  // namespace
