/*
 * Builds layer tables from scalability records and checks which DQ ids each temporal row then
 * lists, with and without a layers-not-present list, and checks how the SEI records themselves
 * copy, resize and clear. The scalability records take their entries from the fixture's allocator,
 * whose count of outstanding blocks is checked after each test. A test therefore has to clear the
 * records it constructs, copies included, before it ends. The layer tables and layers-not-present
 * lists are plain locals here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelH264LayerTable.h"
#include "ZelH264Sei.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

class ZelH264LayerTableTest : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind"; }

    // What the encoder announces for three spatial layers (DQ 0, 16, 32) in
    // temporal layering mode 2: layer_id = 8 x DQ + t for t = 0..2.
    void ThreeSpatialLayers(ZelH264ScalabilityInfo *info)
    {
        // ASSERT_TRUE works only in a function that returns void, so the record is filled through
        // the pointer instead of being returned.
        ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(info, 9, alloc.Get()));
        int i = 0;
        for (int d = 0; d < 3; d++)
            for (int t = 0; t < 3; t++, i++)
            {
                // Construction set the ids from the index, so they are overwritten here: entry 4
                // becomes d = 1, t = 1 with layer_id 8 * 16 + 1 = 129, and entry 8 becomes d = 2,
                // t = 2 with layer_id 258.
                ZelH264ScalabilityLayer *layer = info->entries[i];
                layer->dependency_id = (ZelUint8)d;
                layer->quality_id = 0;
                layer->temporal_id = (ZelUint8)t;
                layer->layer_id = (ZelUint16)(8 * 16 * d + t);
            }
    }
    std::vector<unsigned> Row(const ZelH264LayerTable *table, int t)
    {
        std::vector<unsigned> out;
        // The row's own count bounds the loop, so the 255 returned for an index past the row never
        // enters the result.
        for (ZelUint32 i = 0; i < ZelH264LayerTableGetNumDq(table, t); i++)
            out.push_back(ZelH264LayerTableGetDq(table, t, (ZelInt32)i));
        return out;
    }

    // gtest makes a new fixture object for each test, so blocks are counted per test and a leak is
    // reported by the test that caused it.
    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelH264LayerTableTest, FreshTableListsDqZeroOnEightRows)
{
    ZelH264LayerTable table;
    ZelH264LayerTableInit(&table);
    EXPECT_EQ(ZelH264LayerTableGetNumRows(&table), 8u);
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(Row(&table, t), std::vector<unsigned>{0}) << t;
    // Row numbers on both sides of 0 to 7 count as empty rows, and a missing table has no rows.
    EXPECT_EQ(ZelH264LayerTableGetNumDq(&table, 8), 0u);
    EXPECT_EQ(ZelH264LayerTableGetNumDq(&table, -1), 0u);
    EXPECT_EQ(ZelH264LayerTableGetNumRows(nullptr), 0u);
}

TEST_F(ZelH264LayerTableTest, BuildCases)
{
    ZelH264ScalabilityInfo info;
    ThreeSpatialLayers(&info);
    ZelH264LayersNotPresent none, dq32AtT2, all;
    // 258 = 8 * 32 + 2 names DQ 32 at temporal id 2, so only the last row should lose an id.
    ZelUint16 ids[] = {258};
    ZelH264LayersNotPresentInit(&none, 0, nullptr);
    ZelH264LayersNotPresentInit(&dq32AtT2, 1, ids);
    ZelUint16 allIds[] = {0, 1, 2, 128, 129, 130, 256, 257, 258};
    ZelH264LayersNotPresentInit(&all, 9, allIds);
    struct Case
    {
        const char *name;
        const ZelH264LayersNotPresent *notPresent;
        ZelUint32 rows;
        std::vector<std::vector<unsigned>> expected;
    };
    // rows is both the expected return value and the number of rows compared. With all nine layers
    // listed as not present, the build still leaves one row holding DQ 0.
    const Case cases[] = {
        {"three spatial layers", nullptr, 3, {{0, 16, 32}, {0, 16, 32}, {0, 16, 32}}},
        {"empty list", &none, 3, {{0, 16, 32}, {0, 16, 32}, {0, 16, 32}}},
        {"layer 258 not present", &dq32AtT2, 3, {{0, 16, 32}, {0, 16, 32}, {0, 16}}},
        {"every layer not present", &all, 1, {{0}}},
    };
    for (const Case &c : cases)
    {
        ZelH264LayerTable table;
        EXPECT_EQ(ZelH264LayerTableBuild(&table, &info, c.notPresent), c.rows) << c.name;
        for (ZelUint32 t = 0; t < c.rows; t++)
            EXPECT_EQ(Row(&table, (int)t), c.expected[t]) << c.name << " t=" << t;
        // DQ ids 0, 16 and 32 are three dependency ids with the single quality id 0, hence 3 and
        // 1. The case that leaves one row has other counts and is passed over.
        if (c.rows == 3)
        {
            EXPECT_EQ(ZelH264LayerTableRowGetNumD(&table.rows[0]), 3u) << c.name;
            EXPECT_EQ(ZelH264LayerTableRowGetNumQ(&table.rows[0]), 1u) << c.name;
        }
        // 255 is the answer for "none", both for a position past the row and for a DQ id the row
        // lacks; 48 would be a fourth spatial layer.
        EXPECT_EQ(ZelH264LayerTableGetDq(&table, 0, 5), 255u) << c.name;
        EXPECT_EQ(ZelH264LayerTableFindDq(&table, 0, 48), 255u) << c.name;
    }
    ZelH264LayerTable table;
    ZelH264LayerTableBuild(&table, &info, nullptr);
    // The result is a position in the row, not an id: in {0, 16, 32}, DQ 32 stands at 2.
    EXPECT_EQ(ZelH264LayerTableFindDq(&table, 1, 32), 2u);
    EXPECT_EQ(ZelH264LayerTableGetCount(&table, 2), 3u);

    // A DQ id beyond the table ends the build with the rows uncompacted.
    info.entries[4]->dependency_id = 8;
    // Entry 4 is the one with d = 1, t = 1. The return value is 3 as for a full build, so the
    // count alone does not tell that the build ended early; the contents of row 1 do.
    EXPECT_EQ(ZelH264LayerTableBuild(&table, &info, nullptr), 3u);
    EXPECT_EQ(Row(&table, 1), std::vector<unsigned>{0});
    EXPECT_EQ(ZelH264LayerTableBuild(&table, nullptr, nullptr), 0u);
    ZelH264ScalabilityInfoClear(&info);
}

TEST_F(ZelH264LayerTableTest, SeiRecordsCopyAndClear)
{
    ZelH264ScalabilityInfo info, copy;
    ThreeSpatialLayers(&info);
    strcpy((char *)info.priority_id_setting_uri, "urn:x");
    // The rate is in frames per 256 s, so 7680 stands for 30 frames per second. It is set in the
    // last entry to show that the copy reaches the end.
    info.entries[8]->avg_frm_rate = 7680;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstructCopy(&copy, &info));
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&copy), 9u);
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&copy, 8)->avg_frm_rate, 7680);
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&copy, 8)->layer_id, 258);
    EXPECT_STREQ((const char *)copy.priority_id_setting_uri, "urn:x");
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&copy, 9), nullptr);

    // Assigning a smaller record keeps the larger entry count allocated.
    ZelH264ScalabilityInfo small;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&small, 2, alloc.Get()));
    ASSERT_TRUE(ZelH264ScalabilityInfoAssign(&copy, &small));
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&copy), 2u);
    // The layer count and the allocated count part ways here: two layers are visible while nine
    // entries stay owned, and Clear has to free all nine.
    EXPECT_EQ(copy.entriesAllocated, 9u);
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&copy, 1)->layer_id, 1);
    // The opposite direction: small holds two entries and has to gain seven before the nine layers
    // fit.
    ASSERT_TRUE(ZelH264ScalabilityInfoAssign(&small, &info));
    EXPECT_EQ(small.entriesAllocated, 9u);
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&small, 8)->avg_frm_rate, 7680);

    // Entry initialisation by index.
    ZelH264ScalabilityInfo byIndex;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&byIndex, 24, alloc.Get()));
    // 13 = 8 + 5, so temporal_id is 13 & 7 = 5, dependency_id is 13 >> 3 = 1 and quality_id is 13
    // >> 6 = 0.
    const ZelH264ScalabilityLayer *e = ZelH264ScalabilityInfoGetLayer(&byIndex, 13);
    EXPECT_EQ(e->temporal_id, 5);
    EXPECT_EQ(e->dependency_id, 1);
    EXPECT_EQ(e->quality_id, 0);
    // byIndex still owns 24 entries at this point. The refused count must not lose them, since the
    // Clear that follows frees them and TearDown counts what is left.
    EXPECT_FALSE(ZelH264ScalabilityInfoConstruct(&byIndex, 25, alloc.Get()));

    ZelH264ScalabilityInfoClear(&byIndex);
    ZelH264ScalabilityInfoClear(&small);
    ZelH264ScalabilityInfoClear(&copy);
    // A cleared record has num_layers_minus1 0, so index 0 is not past the end; the null comes
    // from the missing entry.
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&copy, 0), nullptr);
    ZelH264ScalabilityInfoClear(&info);

    ZelH264LayersNotPresent a, b;
    ZelUint16 ids[] = {3, 258};
    ZelUint16 many[24] = {};
    EXPECT_FALSE(ZelH264LayersNotPresentInit(&a, 24, many));
    ASSERT_TRUE(ZelH264LayersNotPresentInit(&a, 2, ids));
    EXPECT_EQ(ZelH264LayersNotPresentCopy(&b, &a), &b);
    // A missing source yields null and leaves the target as it was, which the two lookups after it
    // rely on.
    EXPECT_EQ(ZelH264LayersNotPresentCopy(&b, nullptr), nullptr);
    EXPECT_TRUE(ZelH264LayersNotPresentContains(&b, 258));
    EXPECT_FALSE(ZelH264LayersNotPresentContains(&b, 259));
    ZelH264LayersNotPresentDestruct(&b);

    // The list length alone: the ids stay, so a longer length brings them back.
    const struct
    {
        ZelUint32 count;
        ZelBool set;
        ZelUint16 length;
        bool has3, has258;
    } lengths[] = {
        {1, ZEL_TRUE, 1, true, false},
        {2, ZEL_TRUE, 2, true, true},
        {24, ZEL_FALSE, 2, true, true},
        {0, ZEL_TRUE, 0, false, false},
    };
    // The cases share one record and depend on their order: the length 2 expected after the
    // refused 24 is what the case before it set.
    for (const auto &l : lengths)
    {
        EXPECT_EQ(ZelH264LayersNotPresentSetCount(&a, l.count), l.set) << l.count;
        EXPECT_EQ(a.num_layers, l.length) << l.count;
        EXPECT_EQ(ZelH264LayersNotPresentContains(&a, 3) != 0, l.has3) << l.count;
        EXPECT_EQ(ZelH264LayersNotPresentContains(&a, 258) != 0, l.has258) << l.count;
    }
}

}  // namespace
