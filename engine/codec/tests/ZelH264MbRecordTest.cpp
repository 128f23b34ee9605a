/*
 * Checks the per-macroblock bookkeeping of the H.264 codec against small hand-worked cases. One
 * group covers availability: picture edges and slice starts decide which neighbours a macroblock
 * has, and a per-block table is derived from that mask. The motion tests lay neighbour records out
 * as a 3x2 picture, gather them into windows and run the predictors on those windows. The same
 * layout feeds the CABAC context tests, and the last test covers flag reordering, flag merging and
 * chroma DC gathering. Several buffers are prefilled with a non-zero pattern, so a field left
 * unwritten shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelH264CodecCommon.h"
#include "ZelH264MbRecord.h"

namespace {

// The four masks together make 15, and A | B is 3; the cases below rely on both as plain numbers.
const ZelUint8 A = ZEL_H264_NEIGHBOUR_A, B = ZEL_H264_NEIGHBOUR_B, C = ZEL_H264_NEIGHBOUR_C,
               D = ZEL_H264_NEIGHBOUR_D;

TEST(H264MbRecord, InitAndClearKeepWhatTheyMust)
{
    ZelH264MbRecord records[2];
    // The fill makes every field non-zero, so a zero afterwards proves a reset. The two fields set
    // next must survive it, and checking the second record shows that the count is honoured.
    std::memset(records, 0x5A, sizeof records);
    records[1].lumaOffset = 1234;
    records[1].sliceId = 300;
    ZelH264MbRecordsInit(records, 2);
    EXPECT_EQ(records[1].type, ZEL_H264_MB_INTRA16X16);
    EXPECT_EQ(records[1].partitionMode, 1);
    EXPECT_EQ(records[1].qpY, 0);
    EXPECT_EQ(records[1].refIdxL0[3], 0);
    EXPECT_EQ(records[1].mvL1[15].y, 0);
    EXPECT_EQ(records[1].lumaOffset, 1234);
    EXPECT_EQ(records[1].sliceId, 300);

    // Clearing motion also covers the CABAC neighbour bytes and the 8x8 transform flag, but must
    // leave the QP alone.
    std::memset(&records[0], 0x11, sizeof records[0]);
    ZelH264MbRecordClearMotion(&records[0]);
    EXPECT_EQ(records[0].mvL0[7].x, 0);
    EXPECT_EQ(records[0].refIdxL0[1], 0);
    EXPECT_EQ(records[0].cabacNeighbour[26], 0);
    EXPECT_EQ(records[0].transform8x8, 0);
    EXPECT_EQ(records[0].qpY, 0x11);  // not motion
}

TEST(H264MbRecord, NeighbourTables)
{
    // The mask depends on where the block sits. Inner edges use blocks of the same macroblock,
    // outer ones the macroblock's availability, and a block decoded later never counts as
    // available.
    struct Case
    {
        ZelUint32 availability;
        // 0 to 15 are luma blocks in decoding order, 16 to 19 and 20 to 23 the 2x2 blocks of each
        // chroma plane. Block 8 is at column 0, row 2: without macroblock A it loses A and D, but
        // keeps B (block 2) and C (block 3).
        int block;
        ZelUint8 mask;
    } cases[] = {
        {0, 0, 0},          // first macroblock of a picture
        {0, 3, A | B | D},  // inside the macroblock
        {0, 1, A},
        {0, 2, B | C},
        {0, 5, A},
        {0, 16, 0},
        {0, 22, B | C},
        {15, 0, 15},
        {15, 5, 15},
        {15, 13, A | B | D},  // above right lies in the next macroblock
        {15, 19, A | B | D},
        {A | B | D, 5, A | B | D},
        {A | B | C, 0, A | B | C},
        {B | C | D, 8, B | C},
        {A, 4, A},
        {A | D, 17, A},
    };
    for (const Case &c : cases)
    {
        ZelUint8 table[24];
        // Macroblock D matters only to a corner block. Block 17 is the right one of a chroma top
        // row, so its D lies in macroblock B; with A | D available it is left with A, which is
        // block 16.
        ZelH264NeighbourTableBuild(table, c.availability);
        EXPECT_EQ(table[c.block], c.mask) << "availability " << c.availability << " block " << c.block;
    }
}

// Availability of a picture before any slice is marked: only the picture's
// edges take neighbours away.
std::vector<ZelUint8> PictureAvailability(ZelUint32 width, ZelUint32 count)
{
    std::vector<ZelUint8> availability(count);
    for (ZelUint32 mb = 0; mb < count; mb++)
    {
        ZelUint32 x = mb % width, y = mb / width;
        ZelUint8 bits = 0;
        if (x > 0)
            bits |= A;
        if (y > 0)
            bits |= B;
        // The last column has no above right macroblock, even when there is a row above.
        if (y > 0 && x + 1 < width)
            bits |= C;
        if (y > 0 && x > 0)
            bits |= D;
        availability[mb] = bits;
    }
    return availability;
}

TEST(H264MbRecord, SliceStartingMidRow)
{
    const ZelUint32 width = 5, count = 20;
    // The edges must be filled in before any slice is marked, because marking only narrows the
    // masks here: macroblock 13 keeps all four bits it got from its position.
    std::vector<ZelUint8> availability = PictureAvailability(width, count);
    std::vector<ZelUint8> starts(count, 0);
    ZelH264MarkSliceStart(availability.data(), starts.data(), 0, width, count);
    // Macroblock 7 is column 2, row 1. Neighbours numbered below 7 now belong to the earlier
    // slice, which affects the rest of this row and the start of the next one.
    ZelH264MarkSliceStart(availability.data(), starts.data(), 7, width, count);
    EXPECT_EQ(availability[7], 0);
    EXPECT_EQ(availability[8], A);       // keeps A, loses B, C, D
    // Its B and C would be macroblocks 5 and 6, both before the slice start.
    EXPECT_EQ(availability[10], 0);      // column 0: no A to keep
    EXPECT_EQ(availability[11], A | C);  // below left of the first: its above right is in its slice
    EXPECT_EQ(availability[12], A | B | C);  // below the first: loses D
    // Its D is macroblock 7 itself, so from here on nothing is lost to the slice start.
    EXPECT_EQ(availability[13], 15);
    EXPECT_EQ(starts[7], 1);
}

TEST(H264MbRecord, BelowLeftOfTheFirstGainsC)
{
    const ZelUint32 width = 4, count = 16;
    std::vector<ZelUint8> availability = PictureAvailability(width, count);
    std::vector<ZelUint8> starts(count, 0);
    ZelH264MarkSliceStart(availability.data(), starts.data(), 0, width, count);
    ZelH264MarkSliceStart(availability.data(), starts.data(), 6, width, count);
    // Macroblock 9 is column 1, row 2: A is 8 and C is 6, both in the slice, while B (5) and D (4)
    // come before it.
    EXPECT_EQ(availability[9], A | C);  // its above right (6) is in its slice
    EXPECT_EQ(availability[10], A | B | C);
}

// 300 one-macroblock slices: no macroblock sees a neighbour.
TEST(H264MbRecord, SingleMacroblockSlicesKeepApart)
{
    const ZelUint32 width = 20, count = 300;
    std::vector<ZelUint8> availability = PictureAvailability(width, count);
    std::vector<ZelUint8> starts(count, 0);
    for (ZelUint32 mb = 0; mb < count; mb++)
        ZelH264MarkSliceStart(availability.data(), starts.data(), mb, width, count);
    // Checked only after every start is marked, since a later start also changes macroblocks that
    // follow it.
    for (ZelUint32 mb = 0; mb < count; mb++)
        ASSERT_EQ(availability[mb], 0) << mb;
}

// Motion windows built from neighbour records, then the predictors.
struct Window
{
    // Rows of six: the current macroblock's 4x4 block (x, y) is at 6 * (y + 1) + x + 1. Row 0
    // holds the blocks above and column 0 those to the left.
    ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW];
    // Rows of four, one entry per 8x8 block: index 1 is B's bottom left block, 4 is A's and 5 the
    // current macroblock's first.
    ZelInt16 references[ZEL_H264_REFERENCE_WINDOW];
};

ZelH264MbRecord InterRecord(ZelInt16 x, ZelInt16 y, ZelInt8 ref)
{
    // Only list 0 is filled below; list 1 vectors and the CABAC bytes stay zero until a test sets
    // them.
    ZelH264MbRecord r = {};
    r.type = ZEL_H264_MB_INTER;
    for (ZelH264Mv &mv : r.mvL0)
        mv = {x, y};
    for (ZelInt8 &i : r.refIdxL0)
        i = ref;
    return r;
}

// A 3x2 picture: the current macroblock is 4 (row 1, column 1); A = 3,
// B = 1, C = 2, D = 0.
Window Gather(const ZelH264MbRecord neighbours[4], ZelUint32 availability)
{
    ZelH264MbRecord picture[6] = {};
    picture[0] = neighbours[3];  // D
    picture[1] = neighbours[1];  // B
    picture[2] = neighbours[2];  // C
    picture[3] = neighbours[0];  // A
    Window w;
    // Neighbours are found by their distance from the current record, with 3 as the row width, so
    // the records must lie in one array in picture order.
    ZelH264GatherNeighbourMotion(&picture[4], availability, 3, w.vectors, w.references);
    return w;
}

TEST(H264MbRecord, MotionVectorPredictors)
{
    // Its reference indexes are 0, the same as the wanted one, so only its type keeps it from
    // matching. Counted as a match, the median of 0, 8 and 0 would give 0 instead of B's 8.
    ZelH264MbRecord intra = {};
    struct Case
    {
        const char *name;
        ZelH264MbRecord a, b, c, d;
        ZelUint32 availability;
        int kind;  // 0 median 16x16, 1 partition, 2 skip
        // Partition is the 8x8 quadrant where the partition starts: 2 for the lower 16x8, 1 for
        // the right 8x16. Width class is the width in 4-sample blocks less one, so 3 for 16
        // samples, 1 for 8 and 0 for 4.
        ZelUint32 shape, partition, subBlock, widthClass;
        ZelInt32 refIdx;
        // The expected vector is chosen to differ from what a wrong rule gives. For the 16x8 top,
        // B gives (8, 8) where the median would be (4, 1); for the still A, the skip gives (0, 0)
        // where the median would be (1, 1).
        ZelInt16 x, y;
    } cases[] = {
        {"median", InterRecord(4, 0, 0), InterRecord(8, 4, 0), InterRecord(-4, 12, 0), InterRecord(0, 0, 0), 15, 0, 0,
         0, 0, 0, 0, 4, 4},
        {"only A matches", InterRecord(4, 0, 0), InterRecord(8, 8, 1), InterRecord(-4, 12, 1), InterRecord(0, 0, 0),
         15, 0, 0, 0, 0, 0, 0, 4, 0},
        {"only A available", InterRecord(6, -2, 1), InterRecord(8, 8, 1), InterRecord(-4, 12, 1),
         InterRecord(0, 0, 0), A, 0, 0, 0, 0, 0, 0, 6, -2},
        {"C missing: D instead", InterRecord(4, 0, 1), InterRecord(8, 8, 1), InterRecord(100, 100, 0),
         InterRecord(20, -20, 0), A | B | D, 0, 0, 0, 0, 0, 0, 20, -20},
        {"intra neighbours count as other references", intra, InterRecord(8, 8, 0), intra, intra, 15, 0, 0, 0, 0, 0,
         0, 8, 8},
        {"no neighbours", InterRecord(4, 0, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0), 0, 1,
         3, 2, 0, 1, 0, 0, 0},
        {"16x8 top takes B", InterRecord(4, 0, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0),
         15, 1, 1, 0, 0, 3, 0, 8, 8},
        {"16x8 lower takes A though B and C differ", InterRecord(4, 0, 0), InterRecord(8, 8, 1),
         InterRecord(1, 1, 1), InterRecord(2, 2, 1), 15, 1, 1, 2, 0, 3, 0, 4, 0},
        {"8x16 left takes A", InterRecord(4, 0, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0),
         15, 1, 2, 0, 0, 1, 0, 4, 0},
        {"8x16 right takes C", InterRecord(4, 0, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0),
         15, 1, 2, 1, 0, 1, 0, 1, 1},
        {"skip: A still", InterRecord(0, 0, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0), 15,
         2, 0, 0, 0, 0, 0, 0, 0},
        {"skip: B missing", InterRecord(4, 4, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0),
         A | C | D, 2, 0, 0, 0, 0, 0, 0, 0},
        {"skip: median", InterRecord(4, 4, 0), InterRecord(8, 8, 0), InterRecord(1, 1, 0), InterRecord(2, 2, 0), 15,
         2, 0, 0, 0, 0, 0, 4, 4},
    };
    for (const Case &c : cases)
    {
        ZelH264MbRecord neighbours[4] = {c.a, c.b, c.c, c.d};
        Window w = Gather(neighbours, c.availability);
        // No case expects -99, so a predictor that leaves its output unwritten fails.
        ZelH264Mv out = {-99, -99};
        if (c.kind == 0)
            ZelH264PredictMotionVectorMedian(w.vectors, w.references, c.refIdx, &out);
        else if (c.kind == 1)
            ZelH264PredictMotionVector(w.vectors, w.references, c.shape, c.refIdx, c.partition, c.subBlock,
                                       c.widthClass, &out);
        else
            ZelH264PredictSkipMotionVector(w.vectors, w.references, c.availability, &out);
        EXPECT_EQ(out.x, c.x) << c.name;
        EXPECT_EQ(out.y, c.y) << c.name;
    }
}

// Partitions inside the macroblock: C of 4x4 block 3 lies in block 4, which
// comes later, so D (block 0) stands in; block 2's C is block 1.
TEST(H264MbRecord, AboveRightInsideTheMacroblock)
{
    Window w;
    ZelH264MbRecord none[4] = {};
    // With availability 0 every outside neighbour is missing, so only the vectors written below
    // can contribute.
    w = Gather(none, 0);
    // Current macroblock: 8x8 block 0 with its four 4x4 vectors written as
    // the caller would while decoding, reference 0 everywhere.
    const ZelH264Mv v0 = {10, 0}, v1 = {20, 0}, v2 = {30, 0};
    w.vectors[6 * 1 + 1] = v0;  // block (0, 0)
    w.vectors[6 * 1 + 2] = v1;  // block (1, 0)
    w.vectors[6 * 2 + 1] = v2;  // block (0, 1)
    // One reference entry serves all four 4x4 blocks of the quadrant.
    w.references[5] = 0;
    ZelH264Mv out;
    // Block 3 (1, 1): A = (0, 1) = 30, B = (1, 0) = 20, C later -> D = (0, 0) = 10.
    ZelH264PredictMotionVector(w.vectors, w.references, 3, 0, 0, 3, 0, &out);
    EXPECT_EQ(out.x, 20);
    // Block 2 (0, 1): A outside (unavailable), B = (0, 0) = 10, C = (1, 0) = 20; median(0, 10, 20).
    ZelH264PredictMotionVector(w.vectors, w.references, 3, 0, 0, 2, 0, &out);
    EXPECT_EQ(out.x, 10);
}

TEST(H264MbRecord, SetCurrentMb)
{
    static ZelH264MbContext context;
    std::memset(&context, 0, sizeof context);
    context.codedBlockLuma = context.codedBlockChroma = 7;
    // 23 is 2 * 11 + 1 in a picture 11 macroblocks wide, hence column 1, row 2. The sevens set
    // above must be cleared.
    ZelH264SetCurrentMb(&context, 23, A | B, 11);
    EXPECT_EQ(context.mbX, 1u);
    EXPECT_EQ(context.mbY, 2u);
    EXPECT_EQ(context.neighbourTable[0], A | B | C);  // its C lies in the macroblock above
    EXPECT_EQ(context.neighbourTable[5], A | B | D);
    EXPECT_EQ(context.codedBlockLuma + context.codedBlockChroma, 0);
    EXPECT_EQ(context.mbStarted, 1);
}

// A is I_PCM (every flag set), B a skipped inter macroblock; a missing
// neighbour contributes nothing.
TEST(H264MbRecord, GatherNeighbourContext)
{
    static ZelH264MbContext context;
    std::memset(&context, 0, sizeof context);
    // Same 3x2 layout as for the motion windows, with macroblock 4 as the current one.
    ZelH264MbRecord picture[6] = {};
    picture[3].type = ZEL_H264_MB_IPCM;  // A of macroblock 4
    picture[1] = InterRecord(4, 8, 2);   // B
    picture[1].type = ZEL_H264_MB_SKIP;
    picture[1].mvL1[10] = {6, 6};
    picture[1].cabacNeighbour[ZEL_H264_CABAC_NB_LUMA_BOTTOM + 2] = 1;
    picture[1].cabacNeighbour[ZEL_H264_CABAC_NB_TRANSFORM8X8] = 1;
    ZelH264GatherNeighbourContext(&picture[4], A | B, 3, &context);
    const ZelH264CabacNeighbours &c = context.cabacNeighbours;
    EXPECT_EQ(c.available, 3);
    EXPECT_EQ(c.notSkippedCount, 1);
    // Unlike the count before it, this one includes the skipped B as well as A.
    EXPECT_EQ(c.typeAboveOneCount, 2);
    EXPECT_EQ(c.cbpLumaA, 3);
    EXPECT_EQ(c.cbpLumaB, 0);
    EXPECT_EQ(c.cbpChroma0, 1);
    EXPECT_EQ(c.cbpChroma1, 1);
    // Bit 1 is B's byte set above; an I_PCM A adds nothing to this flag.
    EXPECT_EQ(c.transform8x8, 2);
    EXPECT_EQ(c.cbfDc[2], 1);
    EXPECT_TRUE(c.cbfLumaLeft[0] && c.cbfLumaLeft[3] && c.cbfCrLeft[1] && c.cbf8x8Left[0]);
    EXPECT_TRUE(!c.cbfLumaTop[0] && c.cbfLumaTop[2]);
    // B's reference is 2, yet a skipped macroblock shows as 0 here, while the motion window below
    // keeps the 2.
    EXPECT_TRUE(c.refIdxLeft[0] == -1 && c.refIdxTop[0] == 0 && c.refIdxTop[1] == 0);
    EXPECT_EQ(context.referenceWindow[0][1], 2);   // B's bottom left 8x8 block
    EXPECT_EQ(context.referenceWindow[0][4], -1);  // A is intra
    EXPECT_EQ(context.referenceWindow[1][1], 2);
    EXPECT_EQ(context.vectorWindow[0][2].x, 4);
    EXPECT_EQ(context.vectorWindow[1][1].x, 6);    // B's block 10 is the bottom row's first
    EXPECT_EQ(context.vectorWindow[1][2].x, 0);

    // The context is reused on purpose of the check: with nothing available, the flags A set in
    // the first call must be overwritten.
    ZelH264GatherNeighbourContext(&picture[4], 0, 3, &context);
    EXPECT_EQ(context.cabacNeighbours.available, 0);
    EXPECT_EQ(context.cabacNeighbours.cbfDc[0], 0);
    EXPECT_EQ(context.referenceWindow[0][0], ZEL_H264_REF_UNAVAILABLE);
}

// Each CABAC neighbour byte of A alone, then of B alone, set (to a value
// above 1): exactly its own condition becomes A's bit (the right-hand
// entries and the flags that combine both) or B's (the bottom entries, and
// bit 1 of the combined ones), every other one stays clear.
TEST(H264MbRecord, GatherNeighbourContextPlacesEachCabacByte)
{
    using C = ZelH264CabacNeighbours;
    // Inside this test C names the neighbour struct and hides the mask constant of that name; A
    // and B are still masks.
    struct Place
    {
        int byte;
        ZelUint8 fromA, fromB;
        const ZelUint8 *(*field)(const C &);
    };
    const Place places[] = {
        {ZEL_H264_CABAC_NB_LUMA_RIGHT + 0, 1, 0, [](const C &c) { return &c.cbfLumaLeft[0]; }},
        {ZEL_H264_CABAC_NB_LUMA_RIGHT + 3, 1, 0, [](const C &c) { return &c.cbfLumaLeft[3]; }},
        {ZEL_H264_CABAC_NB_LUMA_BOTTOM + 0, 0, 1, [](const C &c) { return &c.cbfLumaTop[0]; }},
        {ZEL_H264_CABAC_NB_LUMA_BOTTOM + 3, 0, 1, [](const C &c) { return &c.cbfLumaTop[3]; }},
        {ZEL_H264_CABAC_NB_CB_RIGHT + 1, 1, 0, [](const C &c) { return &c.cbfCbLeft[1]; }},
        {ZEL_H264_CABAC_NB_CB_BOTTOM + 1, 0, 1, [](const C &c) { return &c.cbfCbTop[1]; }},
        {ZEL_H264_CABAC_NB_CR_RIGHT + 0, 1, 0, [](const C &c) { return &c.cbfCrLeft[0]; }},
        {ZEL_H264_CABAC_NB_CR_RIGHT + 1, 1, 0, [](const C &c) { return &c.cbfCrLeft[1]; }},
        {ZEL_H264_CABAC_NB_CR_BOTTOM + 0, 0, 1, [](const C &c) { return &c.cbfCrTop[0]; }},
        {ZEL_H264_CABAC_NB_CR_BOTTOM + 1, 0, 1, [](const C &c) { return &c.cbfCrTop[1]; }},
        {ZEL_H264_CABAC_NB_DC + 0, 1, 2, [](const C &c) { return &c.cbfDc[0]; }},
        {ZEL_H264_CABAC_NB_DC + 2, 1, 2, [](const C &c) { return &c.cbfDc[2]; }},
        {ZEL_H264_CABAC_NB_LUMA8X8_RIGHT + 1, 1, 0, [](const C &c) { return &c.cbf8x8Left[1]; }},
        {ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM + 0, 0, 1, [](const C &c) { return &c.cbf8x8Top[0]; }},
        {ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM + 1, 0, 1, [](const C &c) { return &c.cbf8x8Top[1]; }},
        {ZEL_H264_CABAC_NB_TRANSFORM8X8, 1, 2, [](const C &c) { return &c.transform8x8; }},
        {ZEL_H264_CABAC_NB_BASE_MODE, 1, 2, [](const C &c) { return &c.baseMode; }},
        {ZEL_H264_CABAC_NB_MOTION_PREDICTION, 1, 2, [](const C &c) { return &c.motionPrediction; }},
        {ZEL_H264_CABAC_NB_RESIDUAL_PREDICTION, 1, 2, [](const C &c) { return &c.residualPrediction; }},
    };
    static ZelH264MbContext context;
    for (const Place &place : places)
        for (int side = 0; side < 2; side++)
        {
            SCOPED_TRACE(testing::Message() << "byte " << place.byte << (side == 0 ? " of A" : " of B"));
            ZelH264MbRecord picture[6] = {};
            // Plain inter records set no flag through their type, so the one byte written below is
            // the only source of a set condition.
            picture[3] = InterRecord(0, 0, 0);  // A of macroblock 4
            picture[1] = InterRecord(0, 0, 0);  // B
            // 7 must come out as a single condition: 1 for A, and 2 for B in a combined flag,
            // where a shifted copy would give 14.
            picture[side == 0 ? 3 : 1].cabacNeighbour[place.byte] = 7;
            std::memset(&context, 0xEE, sizeof context);
            ZelH264GatherNeighbourContext(&picture[4], A | B, 3, &context);
            for (const Place &other : places)
            {
                // Both loops take references into the same array, so comparing addresses
                // identifies the row under test.
                const ZelUint8 expected = &other != &place ? 0 : side == 0 ? place.fromA : place.fromB;
                EXPECT_EQ(*other.field(context.cabacNeighbours), expected) << "at byte " << other.byte;
            }
            EXPECT_EQ(context.cabacNeighbours.available, 3);
        }
}

TEST(H264MbRecord, FlagHelpers)
{
    ZelUint8 in[16], out[16];
    for (int i = 0; i < 16; i++)
        in[i] = (ZelUint8)i;
    std::memset(out, 0xEE, sizeof out);
    // With the switch off, the output must stay untouched rather than receive a plain copy.
    ZelH264Reorder4x4BlockFlags(out, in, ZEL_FALSE);
    for (ZelUint8 v : out)
        EXPECT_EQ(v, 0xEE);
    ZelH264Reorder4x4BlockFlags(out, in, ZEL_TRUE);
    const ZelUint8 zscan[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    EXPECT_EQ(std::memcmp(out, zscan, 16), 0);
    ZelUint8 back[16];
    // The reordering swaps 2 with 4, 3 with 5, 10 with 12 and 11 with 13, so applying it twice
    // restores the input.
    ZelH264Reorder4x4BlockFlags(back, out, ZEL_TRUE);
    EXPECT_EQ(std::memcmp(back, in, 16), 0);

    ZelUint8 flags[16] = {};
    flags[5] = 1;   // raster (1, 1): quadrant 0
    flags[14] = 1;  // raster (2, 3): quadrant 3
    // One set flag sets its whole quadrant. The switch selects decoding order for the output,
    // where a quadrant is four entries in a row; otherwise it stays in raster order.
    ZelH264Merge8x8BlockFlags(out, flags, ZEL_TRUE);
    const ZelUint8 merged[16] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(out, merged, 16), 0);
    ZelH264Merge8x8BlockFlags(out, flags, ZEL_FALSE);
    const ZelUint8 raster[16] = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(out, raster, 16), 0);

    ZelInt16 coefficients[64];
    for (int i = 0; i < 64; i++)
        coefficients[i] = (ZelInt16)i;
    ZelInt16 dc[4];
    // Each value equals its index, so the results show the positions read: the first coefficient
    // of each 4x4 block at stride 8, for example 4 * 8 + 4 = 36 for the last.
    ZelH264GatherChromaDc(dc, coefficients, 8);
    EXPECT_TRUE(dc[0] == 0 && dc[1] == 4 && dc[2] == 32 && dc[3] == 36);
}

}  // namespace
