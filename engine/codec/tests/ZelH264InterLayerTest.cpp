/*
 * Tests how a scalable H.264 codec predicts an enhancement layer from a base layer of the same or
 * smaller size: sample positions, intra upsampling, motion inheritance, residuals and level
 * scaling. Expected values come from hand-worked numbers, from formulas restated in the tests, or
 * from rows that a seeded reference script delivers. A typical test builds base records and
 * planes, sets the macroblock position in a ZelH264MbContext, calls one function and compares the
 * output buffers in full. Many buffers are filled with a marker value first, so that a missed or
 * stray write shows. The picture tests share a fixture whose allocator must end with nothing
 * outstanding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264InterLayer.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264Tables.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoKernels.h"

namespace {

// The data rows of a CSV of the codec's table folder, text columns as read.
std::vector<std::vector<std::string>> ReadCsv(const std::string &file)
{
    // A file that cannot be opened yields no lines and so an empty result, not an error. The
    // callers assert the row count before they index, and that is where a wrong path shows up.
    std::ifstream in(std::string(ZEL_CODEC_TABLES_DIR) + "/" + file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        // A heading line in a table file has to start with '#'; otherwise it would count as a data
        // row and shift every index after it.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> row;
        std::stringstream fields(line);
        std::string field;
        // Fields are split at bare commas, without any quoting. "a,,b" gives three fields with an
        // empty middle one, but "a,b," gives only two, because getline reports no field once the
        // input is used up.
        while (std::getline(fields, field, ','))
            row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

ZelH264MbRecord Record(ZelUint16 type)
{
    // Every field not set by a test is zero: slice 0, no coded blocks, zero vectors, reference
    // index 0. The tests rely on this when they compare fields they did not write.
    ZelH264MbRecord r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    return r;
}

// An inter base record whose vector of 4x4 block b is (b + 1, -(b + 1)) and
// whose 8x8 block q has reference index q.
ZelH264MbRecord InterBase(ZelUint16 type, ZelUint8 partitionMode, const ZelUint8 sub[4])
{
    // Each block gets its own vector and each 8x8 block its own reference, so a wrong source index
    // in the inheritance code changes the result. Block 5, for example, holds (6, -6), and the
    // opposite signs reveal swapped components.
    ZelH264MbRecord r = Record(type);
    r.partitionMode = partitionMode;
    for (int b = 0; b < 16; b++)
        r.mvL0[b] = {(ZelInt16)(b + 1), (ZelInt16)-(b + 1)};
    for (int q = 0; q < 4; q++)
    {
        r.refIdxL0[q] = (ZelInt8)q;
        r.subPartitionMode[q] = sub[q];
    }
    return r;
}

// The row counts are asserted first because the loops index both the parsed rows and the generated
// arrays. Text columns compare as strings and numeric ones through atoi. Columns 2 and 3 of the
// macroblock file and columns 0 and 2 of the sub-macroblock file take no part in the comparison.
TEST(ZelH264InterLayerTest, GeneratedPredictorTablesEqualTheirFiles)
{
    std::vector<std::vector<std::string>> mb = ReadCsv("svc_mb_type_il_pred.csv");
    ASSERT_EQ(mb.size(), (size_t)ZEL_H264_SVC_MB_TYPE_IL_PRED_ROWS);
    for (size_t i = 0; i < mb.size(); i++)
    {
        const ZelH264SvcMbTypeIlPredRow &row = g_ZelH264SvcMbTypeIlPred[i];
        EXPECT_EQ(mb[i][0], row.slice_kind);
        EXPECT_EQ(mb[i][1], row.partition_size);
        EXPECT_EQ(std::atoi(mb[i][4].c_str()), row.mb_type);
        EXPECT_EQ(mb[i][5], row.name);
    }
    std::vector<std::vector<std::string>> sub = ReadCsv("svc_sub_mb_type_il_pred.csv");
    ASSERT_EQ(sub.size(), (size_t)ZEL_H264_SVC_SUB_MB_TYPE_IL_PRED_ROWS);
    for (size_t i = 0; i < sub.size(); i++)
    {
        EXPECT_EQ(sub[i][1], g_ZelH264SvcSubMbTypeIlPred[i].sub_partition_size);
        EXPECT_EQ(std::atoi(sub[i][3].c_str()), g_ZelH264SvcSubMbTypeIlPred[i].sub_mb_type);
    }
    std::vector<std::vector<std::string>> luma = ReadCsv("svc_upsample_luma_filter.csv");
    ASSERT_EQ(luma.size(), 16u);
    // Sixteen rows stand for the sixteen phases of a sixteenth-sample position. Column 0 is
    // compared here too, although the upsampling test starts at column 1, where the four luma taps
    // begin; the chroma rows likewise have two taps after column 0.
    for (int p = 0; p < 16; p++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(std::atoi(luma[p][c].c_str()), g_ZelH264SvcUpsampleLumaFilter[p][c]) << p << " " << c;
    std::vector<std::vector<std::string>> chroma = ReadCsv("svc_upsample_chroma_filter.csv");
    ASSERT_EQ(chroma.size(), 16u);
    for (int p = 0; p < 16; p++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(std::atoi(chroma[p][c].c_str()), g_ZelH264SvcUpsampleChromaFilter[p][c]) << p << " " << c;
}

// Same size maps sample x to 16x; dyadic maps it a quarter sample before
// x / 2 (luma and chroma with phase 0) or an eighth before (chroma phase
// -1). The wide shift above level 30 gives the same positions.
TEST(ZelH264InterLayerTest, ReferencePositionsOfTheSupportedRatios)
{
    // The constants can be derived by hand. For 352 from 176 at level 30, scale is ((176 << 16) +
    // 176) / 352 = 32768 and lumaAdd is ((352 << 14) + 176) / 352 + (1 << 11) = 16384 + 2048 =
    // 18432. With chroma phase -1 the first part halves to 8192, which gives 10240.
    struct Case
    {
        ZelUint32 level;
        ZelUint32 scaled, reference;
        ZelInt32 chromaPhase;
        ZelInt32 shift, scale, lumaAdd, chromaAdd, chromaDelta;
        int lumaNumerator, lumaOffset, chromaOffset;  // expected = numerator * x / 2 + offset
    } cases[] = {
        {30, 176, 176, 0, 16, 65536, 34816, 34816, 8, 32, 0, 0},
        {30, 352, 176, 0, 16, 32768, 18432, 18432, 8, 16, -4, -4},
        {30, 352, 176, -1, 16, 32768, 18432, 10240, 4, 16, -4, -2},
        {40, 1280, 640, 0, 21, 1048576, 589824, 589824, 8, 16, -4, -4},
        {40, 640, 640, 0, 21, 2097152, 1114112, 1114112, 8, 32, 0, 0},
    };
    for (const Case &c : cases)
    {
        // Width and height get the same sizes and phases, so the X and Y results must agree, and
        // one set of expected numbers serves for both axes.
        ZelH264InterLayerScale s;
        ZelH264InterLayerScaleInit(&s, c.level, c.scaled, c.scaled, c.reference, c.reference, c.chromaPhase,
                                   c.chromaPhase, c.chromaPhase, c.chromaPhase);
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " " << c.scaled << " from " << c.reference
                                          << " phase " << c.chromaPhase);
        EXPECT_EQ(s.lumaShiftX, c.shift);
        EXPECT_EQ(s.lumaShiftY, c.shift);
        EXPECT_EQ(s.scaleX, c.scale);
        EXPECT_EQ(s.lumaAddX, c.lumaAdd);
        EXPECT_EQ(s.chromaAddY, c.chromaAdd);
        EXPECT_EQ(s.lumaDeltaX, 8);
        EXPECT_EQ(s.chromaDeltaY, c.chromaDelta);
        // Positions are in sixteenths of a base sample. In the dyadic luma case x = 3 gives (3 *
        // 32768 + 18432) >> 12 = 28, less the delta of 8, which is 20: one whole sample and phase
        // 4. The expected side gives 16 * 3 / 2 - 4 = 20 as well.
        for (ZelInt32 x = 0; x < (ZelInt32)c.scaled; x++)
        {
            ASSERT_EQ(ZelH264RefLayerLumaX(&s, x, 0), c.lumaNumerator * x / 2 + c.lumaOffset) << x;
            ASSERT_EQ(ZelH264RefLayerLumaY(&s, x, 0), c.lumaNumerator * x / 2 + c.lumaOffset) << x;
            // The chroma planes are half as wide, so only the first half of the x range exists for
            // them.
            if (x < (ZelInt32)c.scaled / 2)
            {
                ASSERT_EQ(ZelH264RefLayerChromaX(&s, x, 0), c.lumaNumerator * x / 2 + c.chromaOffset) << x;
            }
        }
        // The last argument is an offset taken from the coordinate before scaling, so 20 with
        // offset 4 must land where 16 does without one.
        EXPECT_EQ(ZelH264RefLayerLumaX(&s, 20, 4), ZelH264RefLayerLumaX(&s, 16, 0));
    }
}

// The positions of clause G.6.3 computed here from its formulas, for layers
// whose scaled reference is inset by left/right offsets (in pairs of luma
// samples) and for ratios other than two: every luma and chroma sample of
// the layer, the offset taken off before scaling.
TEST(ZelH264InterLayerTest, ReferencePositionsWithScaledOffsets)
{
    // The cases reach a scaled size of 352 in several ways: 368 with 8 on the right, 384 with 8 on
    // both sides, and 336 with -8, where the scaled reference extends past the layer. 264 over 176
    // is a ratio of 3:2, and 240 with 4 and 2 leaves 228, which is no simple ratio at all.
    struct Case
    {
        ZelUint32 level;
        ZelInt32 width, left, right, reference;
        ZelInt32 chromaPhase;
    } cases[] = {
        {30, 368, 0, 8, 176, 0},  {30, 368, 0, 8, 176, -1}, {30, 384, 8, 8, 176, 0}, {30, 336, 0, -8, 176, 0},
        {40, 1296, 0, 8, 640, 0}, {30, 264, 0, 0, 176, 0},  {30, 240, 4, 2, 176, -1},
    };
    for (const Case &c : cases)
    {
        // Offsets count pairs of luma samples, hence the factor 2: 240 - 2 * (4 + 2) = 228.
        const ZelInt32 scaled = c.width - 2 * (c.left + c.right);
        ZelH264InterLayerScale s;
        ZelH264InterLayerScaleInit(&s, c.level, (ZelUint32)scaled, (ZelUint32)scaled, (ZelUint32)c.reference,
                                   (ZelUint32)c.reference, c.chromaPhase, c.chromaPhase, c.chromaPhase,
                                   c.chromaPhase);
        SCOPED_TRACE(::testing::Message() << c.width << " wide, offsets " << c.left << "/" << c.right << " over "
                                          << c.reference << " phase " << c.chromaPhase);
        // shift, scale, add and delta as the clause gives them; chroma has
        // half the sizes and offsets.
        auto position = [&](ZelInt64 x, ZelInt64 offset, ZelInt64 ref, ZelInt64 scaledSize, ZelInt64 phase,
                            ZelInt64 refPhase) {
            // Up to level 30 the shift is fixed at 16. All arithmetic in this lambda is 64 bits
            // wide, so no product for these sizes can wrap and the result can serve as the
            // reference.
            ZelInt64 shift = 16;
            if (c.level > 30)
            {
                // Finds the smallest power of two that is not below the reference size. For 640
                // that is 2^10, so the shift becomes 31 - 10 = 21; the scaled reference size then
                // still fits in 31 bits.
                ZelInt64 bits = 0;
                while ((1LL << bits) < ref)
                    bits++;
                shift = 31 - bits;
            }
            // Adding half the divisor rounds the quotient to the nearest integer. 264 over 176
            // gives 43690.67 before rounding and 43691 after it.
            const ZelInt64 scale = ((ref << shift) + scaledSize / 2) / scaledSize;
            const ZelInt64 add = (((ref * (2 + phase)) << (shift - 2)) + scaledSize / 2) / scaledSize +
                                 (1LL << (shift - 5));
            const ZelInt64 delta = 4 * (2 + refPhase);
            // Left of the inset x - offset is negative, and the right shift must round toward
            // minus infinity. With an offset of 16 at ratio two, x = 0 gives (-16 * 32768 + 18432)
            // >> 12 = -124, less 8 is -132, which continues the 8x - 4 line without a jump at
            // zero.
            return (ZelInt32)((((x - offset) * scale + add) >> (shift - 4)) - delta);
        };
        for (ZelInt32 x = 0; x < c.width; x++)
        {
            // The luma offset is twice the stored value, while chroma below uses the value as it
            // is, because a pair of luma samples spans one chroma sample.
            ASSERT_EQ(ZelH264RefLayerLumaX(&s, x, 2 * c.left), position(x, 2 * c.left, c.reference, scaled, 0, 0))
                << x;
            ASSERT_EQ(ZelH264RefLayerLumaY(&s, x, 2 * c.left), position(x, 2 * c.left, c.reference, scaled, 0, 0))
                << x;
            if (x < c.width / 2)
            {
                ASSERT_EQ(ZelH264RefLayerChromaX(&s, x, c.left),
                          position(x, c.left, c.reference / 2, scaled / 2, c.chromaPhase, c.chromaPhase))
                    << x;
            }
        }
    }
}

// Slot 7 against the standard's resampling: each output sample takes the
// reference position of ZelH264RefLayerLuma/ChromaX/Y and the filter row of
// its phase from the tables, over random base samples, for every quadrant
// and every installed form of the slot.
TEST(ZelH264InterLayerTest, IntraUpsamplingPhasesAgreeWithTheFilterTables)
{
    // The seed is drawn under the test's own name and feeds the generator for all the sample
    // planes.
    const unsigned seed = ZelCodecTestSeed("IntraUpsamplingPhasesAgreeWithTheFilterTables");
    std::mt19937 random(seed);
    ZelH264InterLayerScale scale;
    // This is the plain dyadic case, 32 from 16 at phase 0: one base macroblock covers two by two
    // enhancement macroblocks, which are the four quadrants below.
    ZelH264InterLayerScaleInit(&scale, 30, 32, 32, 16, 16, 0, 0, 0, 0);

    // One base macroblock with a margin of 16 luma (8 chroma) samples.
    ZelUint8 lumaBase[48][48], cbBase[24][24], crBase[24][24];
    // The kernel table is global and the loop overwrites it. This copy is put back after the loop
    // has run to its end.
    const ZelH264CodecKernels saved = g_ZelH264CodecKernels;
    auto context = std::make_unique<ZelH264MbContext>();
    for (ZelUint32 features : {0u, (ZelUint32)(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2)})
    {
        // Feature mask 0 is tried first, then SSE with SSE2. Both installations must give the same
        // samples, since both are held against the same reference computation.
        ZelH264CodecKernelsInstallWithFeatures(features);
        for (int round = 0; round < 4; round++)
        {
            for (auto &row : lumaBase)
                for (auto &v : row)
                    v = (ZelUint8)random();
            for (int y = 0; y < 24; y++)
                for (int x = 0; x < 24; x++)
                {
                    cbBase[y][x] = (ZelUint8)random();
                    crBase[y][x] = (ZelUint8)random();
                }
            for (int quadrant = 0; quadrant < 4; quadrant++)
            {
                // Bit 0 of the quadrant is the column and bit 1 the row, so quadrant 2 is bottom
                // left.
                const int qx = quadrant % 2, qy = quadrant / 2;
                // The slot takes 12x12 luma in rows of 16 and 6x6 chroma in rows of 8. Output 0
                // lies at -4/16, so its four taps start at base sample -2; output 15 lies at
                // 116/16, so its taps end at 7 + 2 = 9. That is 12 samples, the quadrant's 8 with
                // 2 more on each side. The two chroma taps reach from -1 to 4, which makes 6.
                ZelUint8 luma[12 * 16] = {}, cb[6 * 8] = {}, cr[6 * 8] = {};
                for (int y = 0; y < 12; y++)
                    for (int x = 0; x < 12; x++)
                        luma[y * 16 + x] = lumaBase[16 + 8 * qy - 2 + y][16 + 8 * qx - 2 + x];
                for (int y = 0; y < 6; y++)
                    for (int x = 0; x < 6; x++)
                    {
                        cb[y * 8 + x] = cbBase[8 + 4 * qy - 1 + y][8 + 4 * qx - 1 + x];
                        cr[y * 8 + x] = crBase[8 + 4 * qy - 1 + y][8 + 4 * qx - 1 + x];
                    }
                g_ZelH264CodecKernels.upsampleIntraMb(context.get(), luma, cb, cr);

                for (int oy = 0; oy < 16; oy++)
                    for (int ox = 0; ox < 16; ox++)
                    {
                        // Positions are relative to the base macroblock, so quadrant 1 starts at
                        // output column 16. The low four bits are the phase and the rest the whole
                        // sample. This holds below zero too: -4 splits into sample -1 and phase
                        // 12, that is -16 + 12.
                        const int px = ZelH264RefLayerLumaX(&scale, 16 * qx + ox, 0);
                        const int py = ZelH264RefLayerLumaY(&scale, 16 * qy + oy, 0);
                        // The pointer skips column 0 of the row, so index 0 is the first tap. The
                        // tap for the whole sample itself is index 1, hence the "- 1" in the
                        // sample coordinates below.
                        const ZelInt8 *fx = &g_ZelH264SvcUpsampleLumaFilter[px & 15][1];
                        const ZelInt8 *fy = &g_ZelH264SvcUpsampleLumaFilter[py & 15][1];
                        int sum = 0;
                        for (int j = 0; j < 4; j++)
                            for (int i = 0; i < 4; i++)
                                sum += fy[j] * fx[i] * lumaBase[16 + (py >> 4) + j - 1][16 + (px >> 4) + i - 1];
                        // Both directions are summed at full precision and rounded once; the shift
                        // by 10 removes a gain of 32 from each. Luma needs the clamp because the
                        // filter has negative taps and can overshoot the 8-bit range. The two-tap
                        // chroma interpolation stays between its inputs, so it is compared without
                        // one.
                        int expected = std::min(255, std::max(0, (sum + 512) >> 10));
                        ASSERT_EQ(context->predLuma[oy * 16 + ox], expected)
                            << "luma quadrant " << quadrant << " at " << ox << "," << oy << " features " << features;
                    }
                for (int oy = 0; oy < 8; oy++)
                    for (int ox = 0; ox < 8; ox++)
                    {
                        // Chroma has 8 output samples per quadrant and only two taps, the whole
                        // sample and its right or lower neighbour, so no "- 1" appears in its
                        // coordinates.
                        const int px = ZelH264RefLayerChromaX(&scale, 8 * qx + ox, 0);
                        const int py = ZelH264RefLayerChromaY(&scale, 8 * qy + oy, 0);
                        const ZelInt8 *fx = &g_ZelH264SvcUpsampleChromaFilter[px & 15][1];
                        const ZelInt8 *fy = &g_ZelH264SvcUpsampleChromaFilter[py & 15][1];
                        int sumCb = 0, sumCr = 0;
                        for (int j = 0; j < 2; j++)
                            for (int i = 0; i < 2; i++)
                            {
                                sumCb += fy[j] * fx[i] * cbBase[8 + (py >> 4) + j][8 + (px >> 4) + i];
                                sumCr += fy[j] * fx[i] * crBase[8 + (py >> 4) + j][8 + (px >> 4) + i];
                            }
                        ASSERT_EQ(context->predCb[oy * 8 + ox], (sumCb + 512) >> 10)
                            << "Cb quadrant " << quadrant << " at " << ox << "," << oy;
                        ASSERT_EQ(context->predCr[oy * 8 + ox], (sumCr + 512) >> 10)
                            << "Cr quadrant " << quadrant << " at " << ox << "," << oy;
                    }
            }
        }
    }
    g_ZelH264CodecKernels = saved;
}

TEST(ZelH264InterLayerTest, SameSizeInheritance)
{
    // Four different sub-modes, so that a copy in the wrong order is noticed.
    const ZelUint8 subs[4] = {1, 2, 3, 0};
    struct Case
    {
        // The residual flag of the result is set when the base has coded blocks or had the flag
        // itself: pattern 5 with flag 0 gives 1, and a skipped base with flag 1 passes it on. A
        // skipped base loses its partition mode, here 3 to 0. Type 102 is not ZEL_H264_MB_INTER
        // but must still be inherited as inter.
        const char *name;
        ZelUint16 baseType;
        ZelUint8 partition, cbp, residual;
        ZelUint16 type;
        ZelUint8 outPartition, outResidual;
        bool subsCopied;
    } cases[] = {
        {"skipped inter", ZEL_H264_MB_SKIP, 3, 0, 0, ZEL_H264_MB_INTER_INHERITED, 0, 0, false},
        {"skipped inter with residual flag", ZEL_H264_MB_SKIP, 2, 0, 1, ZEL_H264_MB_INTER_INHERITED, 0, 1, false},
        {"inter 8x8", ZEL_H264_MB_INTER, 3, 5, 0, ZEL_H264_MB_INTER_INHERITED, 3, 1, true},
        {"inter 16x8", 102, 1, 0, 0, ZEL_H264_MB_INTER_INHERITED, 1, 0, true},
        {"intra 16x16", ZEL_H264_MB_INTRA16X16, 1, 0, 0, ZEL_H264_MB_INTRA_BASE, 1, 0, false},
    };
    for (const Case &c : cases)
    {
        ZelH264MbRecord base = InterBase(c.baseType, c.partition, subs);
        base.codedBlockPattern = c.cbp;
        base.residualPrediction = c.residual;
        ZelH264MbRecord out = Record(0);
        // The base comes first and the destination second here, while ZelH264InheritMbQuadrant
        // takes them the other way round. Both are record pointers, so the argument order needs
        // care.
        ZelH264InheritMbSameSize(&base, &out);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.partitionMode, c.outPartition);
        EXPECT_EQ(out.residualPrediction, c.outResidual);
        // Vectors and references are expected as an exact copy in every case, the intra one
        // included, where the values carry over along with the new type.
        EXPECT_EQ(std::memcmp(out.mvL0, base.mvL0, sizeof out.mvL0), 0);
        EXPECT_EQ(std::memcmp(out.refIdxL0, base.refIdxL0, sizeof out.refIdxL0), 0);
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(out.subPartitionMode[q], c.subsCopied ? subs[q] : 0);
    }
}

TEST(ZelH264InterLayerTest, DyadicQuadrantInheritance)
{
    // A base quadrant is an 8x8 block that grows to a whole macroblock, so its sub-partition
    // becomes the partition of the result: a 4x4 split (3) turns into 8x8 (3), 8x4 (1) into 16x8
    // (1). With base modes 1 and 2 or a skipped base the quadrant is undivided, and the sub-mode
    // stored in the record must be ignored.
    struct Case
    {
        const char *name;
        ZelUint16 baseType;
        ZelUint8 partition, subOfQuadrant;
        ZelUint8 outPartition;
    } cases[] = {
        {"8x8 split 4x4", ZEL_H264_MB_INTER, 3, 3, 3},
        {"8x8 split 8x4", ZEL_H264_MB_INTER, 3, 1, 1},
        {"8x8 split 4x8", ZEL_H264_MB_INTER, 4, 2, 2},
        {"8x8 whole", ZEL_H264_MB_INTER, 3, 0, 0},
        {"16x8", ZEL_H264_MB_INTER, 1, 3, 0},
        {"8x16", ZEL_H264_MB_INTER, 2, 3, 0},
        {"skipped", ZEL_H264_MB_SKIP, 3, 3, 0},
    };
    for (const Case &c : cases)
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelUint8 subs[4] = {0, 0, 0, 0};
            // Only quadrant q gets the sub-mode under test. Code that looked at another quadrant
            // would read 0 and give partition 0.
            subs[q] = c.subOfQuadrant;
            ZelH264MbRecord base = InterBase(c.baseType, c.partition, subs);
            ZelH264MbRecord out = Record(0);
            // The marker 7 shows that the sub-modes are really written to 0 and not merely left
            // alone.
            std::memset(out.subPartitionMode, 7, sizeof out.subPartitionMode);
            ZelH264InheritMbQuadrant(&out, &base, q);
            SCOPED_TRACE(::testing::Message() << c.name << " quadrant " << q);
            EXPECT_EQ(out.type, ZEL_H264_MB_INTER_INHERITED);
            EXPECT_EQ(out.partitionMode, c.outPartition);
            for (int k = 0; k < 4; k++)
            {
                EXPECT_EQ(out.subPartitionMode[k], 0);
                EXPECT_EQ(out.refIdxL0[k], (ZelInt8)q);
                // All four 4x4 blocks of output part k take the vector of base block 4q + k,
                // doubled because the picture is twice as large. For q = 2 and k = 1 that is base
                // block 9 with (10, -10), so output blocks 4 to 7 hold (20, -20).
                for (int b = 0; b < 4; b++)
                {
                    EXPECT_EQ(out.mvL0[4 * k + b].x, 2 * (int)(4 * q + k + 1));
                    EXPECT_EQ(out.mvL0[4 * k + b].y, -2 * (int)(4 * q + k + 1));
                }
            }
        }

    // An intra base leaves no motion of an earlier macroblock behind.
    const ZelUint8 subs[4] = {};
    // The destination starts with real motion, references and partition 3. The intra base must
    // reset all of it: vectors to zero, references to -1 and the partition to 0. Its coded block
    // pattern of 1 still sets the residual flag.
    ZelH264MbRecord earlier = InterBase(ZEL_H264_MB_INTER, 3, subs);
    ZelH264MbRecord intra = Record(ZEL_H264_MB_INTRA4X4);
    intra.codedBlockPattern = 1;
    ZelH264InheritMbQuadrant(&earlier, &intra, 2);
    EXPECT_EQ(earlier.type, ZEL_H264_MB_INTRA_BASE);
    EXPECT_EQ(earlier.partitionMode, 0);
    EXPECT_EQ(earlier.residualPrediction, 1);
    // The bitwise OR is zero only if both components are.
    for (int b = 0; b < 16; b++)
        EXPECT_EQ(earlier.mvL0[b].x | earlier.mvL0[b].y, 0);
    for (int q = 0; q < 4; q++)
        EXPECT_EQ(earlier.refIdxL0[q], -1);
}

// A 3x2-macroblock base under a 7x5 enhancement layer (one column and one
// row beyond twice the base).
TEST(ZelH264InterLayerTest, RangeAndBaseDrivenInheritance)
{
    const ZelUint8 subs[4] = {3, 3, 3, 3};
    std::vector<ZelH264MbRecord> base(6);
    // All four references of a base record hold its own index, so a reference in the output names
    // the base macroblock it came from. Vectors are the same in every record and name the quadrant
    // instead.
    for (int i = 0; i < 6; i++)
    {
        base[i] = InterBase(ZEL_H264_MB_INTER, 3, subs);
        base[i].refIdxL0[0] = base[i].refIdxL0[1] = base[i].refIdxL0[2] = base[i].refIdxL0[3] = (ZelInt8)i;
    }
    std::vector<ZelH264MbRecord> out(35, Record(ZEL_H264_MB_INTRA4X4));

    // Values that are neither of the two known modes must be refused by both entry points before
    // anything is written; the loop after this one checks the records.
    for (ZelUint32 mode : {2u, 3u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(ZelH264InheritMbRange(mode, out.data(), base.data(), 0, 35, 1, 1, 7, 5, 3),
                  ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY);
        EXPECT_EQ(ZelH264InheritMbByBase(mode, base.data(), out.data(), 0, 6, 3),
                  ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY);
    }
    for (const ZelH264MbRecord &r : out)
        ASSERT_EQ(r.type, ZEL_H264_MB_INTRA4X4) << "a refused mode wrote a record";

    // Rows 1 and 2 only, last column and row excluded.
    ASSERT_EQ(ZelH264InheritMbRange(ZEL_H264_INTER_LAYER_DYADIC, out.data(), base.data(), 7, 21, 1, 1, 7, 5, 3),
              ZEL_H264_OK);
    // The range is half open, 7 up to but not including 21, and the excess of 1 drops column 6.
    // Record 16 is at (2, 2) and takes base 1 * 3 + 1 = 4, quadrant 0, so x is 2. Record 8 at (1,
    // 1) takes base 0, quadrant 3, and its first vector is 2 * 13 = 26.
    for (int mb = 0; mb < 35; mb++)
    {
        const int x = mb % 7, y = mb / 7;
        const bool inherited = mb >= 7 && mb < 21 && x < 6;
        ASSERT_EQ(out[mb].type, inherited ? ZEL_H264_MB_INTER_INHERITED : ZEL_H264_MB_INTRA4X4) << mb;
        if (!inherited)
            continue;
        EXPECT_EQ(out[mb].refIdxL0[0], (y / 2) * 3 + x / 2) << mb;
        const int q = 2 * (y % 2) + x % 2;
        EXPECT_EQ(out[mb].mvL0[0].x, 2 * (4 * q + 1)) << mb;
        EXPECT_EQ(out[mb].partitionMode, 3);
    }

    // A negative excess means no limit.
    std::fill(out.begin(), out.end(), Record(ZEL_H264_MB_INTRA4X4));
    // Without the limits, column 6 and row 4 need base column 3 and row 2, so the base must be 4x3
    // records with a row length of 4; the 3x2 base above would be read out of its bounds.
    std::vector<ZelH264MbRecord> wideBase(12, InterBase(ZEL_H264_MB_SKIP, 0, subs));
    ASSERT_EQ(ZelH264InheritMbRange(ZEL_H264_INTER_LAYER_DYADIC, out.data(), wideBase.data(), 0, 35, -1, -1, 7, 5, 4),
              ZEL_H264_OK);
    for (int mb = 0; mb < 35; mb++)
        ASSERT_EQ(out[mb].type, ZEL_H264_MB_INTER_INHERITED) << mb;

    // Same size.
    std::fill(out.begin(), out.end(), Record(ZEL_H264_MB_INTRA4X4));
    // At equal size the picture is 3x2, and record n takes base record n. Only the first 6 of the
    // 35 records are in range.
    ASSERT_EQ(ZelH264InheritMbRange(ZEL_H264_INTER_LAYER_SAME_SIZE, out.data(), base.data(), 0, 6, -1, -1, 3, 2, 3),
              ZEL_H264_OK);
    for (int mb = 0; mb < 6; mb++)
        EXPECT_EQ(out[mb].refIdxL0[3], mb);

    // Base-driven: base macroblock 4 (column 1, row 1) covers enhancement
    // records (2, 2), (3, 2), (2, 3), (3, 3) of a 6-wide picture.
    std::vector<ZelH264MbRecord> cover(24, Record(ZEL_H264_MB_INTRA4X4));
    // The range now counts base macroblocks, and the last argument is the base width, from which
    // the output width of 6 follows. This function takes the base before the output, unlike
    // ZelH264InheritMbRange.
    ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_DYADIC, base.data(), cover.data(), 4, 5, 3), ZEL_H264_OK);
    const int covered[4] = {14, 15, 20, 21};
    for (int mb = 0; mb < 24; mb++)
    {
        // The list is in raster order, which is also quadrant order, so the index of the hit is
        // the quadrant. Record 20 is found at 2, the lower left, and its block 4 comes from base
        // block 4 * 2 + 1 with x = 10, doubled to 20.
        const int *at = std::find(covered, covered + 4, mb);
        if (at == covered + 4)
        {
            ASSERT_EQ(cover[mb].type, ZEL_H264_MB_INTRA4X4) << mb;
            continue;
        }
        const int q = (int)(at - covered);
        EXPECT_EQ(cover[mb].type, ZEL_H264_MB_INTER_INHERITED) << mb;
        EXPECT_EQ(cover[mb].refIdxL0[0], 4);
        EXPECT_EQ(cover[mb].mvL0[4].x, 2 * (4 * q + 2)) << mb;
    }
    std::vector<ZelH264MbRecord> same(6, Record(ZEL_H264_MB_INTRA4X4));
    ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_SAME_SIZE, base.data(), same.data(), 2, 4, 3), ZEL_H264_OK);
    for (int mb = 0; mb < 6; mb++)
        EXPECT_EQ(same[mb].type, mb >= 2 && mb < 4 ? ZEL_H264_MB_INTER_INHERITED : ZEL_H264_MB_INTRA4X4) << mb;
}

// The allocator is a member, so it outlives every local of a test body. TearDown runs after those
// locals are destroyed, which lets IntraBaseNeighbourhood release its picture in its destructor
// and still be counted correctly.
class H264InterLayerPictures : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(H264InterLayerPictures, SameSizeIntraCopiesTheCoLocatedReconstruction)
{
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 32, 32, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            picture.y[y * picture.lumaPitch + x] = (ZelUint8)(x + 32 * y);
    // The U ramp gives each of the 256 chroma positions its own value, and V is its complement, so
    // a wrong position or swapped planes cannot go unnoticed.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            picture.u[y * picture.chromaPitch + x] = (ZelUint8)(x + 16 * y);
            picture.v[y * picture.chromaPitch + x] = (ZelUint8)(255 - x - 16 * y);
        }
    std::vector<ZelH264MbRecord> records(4, Record(ZEL_H264_MB_INTRA4X4));
    // Only record 3 has its offsets filled in, and the context is given only the address 3. The
    // copy therefore has to find its samples through the record of that address. The first U
    // sample must be 8 + 16 * 8 = 136 and the first V sample 255 - 136 = 119.
    records[3].lumaOffset = 16 * picture.lumaPitch + 16;
    records[3].chromaOffset = 8 * picture.chromaPitch + 8;
    auto context = std::make_unique<ZelH264MbContext>();
    context->mbAddress = 3;
    ZelH264CopyIntraFromBase(&picture, records.data(), context.get());
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(context->predLuma[y * 16 + x], (ZelUint8)(16 + x + 32 * (16 + y)));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            ASSERT_EQ(context->predCb[y * 8 + x], (ZelUint8)(8 + x + 16 * (8 + y)));
            ASSERT_EQ(context->predCr[y * 8 + x], (ZelUint8)(255 - 8 - x - 16 * (8 + y)));
        }
    ZelH264PictureDestruct(&picture);
}

// A 3x3-macroblock base picture around base macroblock 4, the samples given
// row by row from (-16, -16) (chroma (-8, -8)) of that macroblock.
struct IntraBaseNeighbourhood
{
    explicit IntraBaseNeighbourhood(ZelAllocator *allocator)
    {
        // The result is kept in ok, since a constructor cannot return it; tests assert it before
        // use, and the destructor releases the picture only if it was set up.
        ok = ZelH264PictureConstruct(&picture, 48, 48, ZEL_FALSE, ZEL_TRUE, allocator) != nullptr;
        for (int i = 0; i < 9; i++)
        {
            // Offsets follow from the raster index: record 5 is row 1, column 2, so its luma
            // starts at 16 * pitch + 32.
            records[i] = Record(ZEL_H264_MB_INTRA4X4);
            records[i].lumaOffset = (i / 3) * 16 * picture.lumaPitch + (i % 3) * 16;
            records[i].chromaOffset = (i / 3) * 8 * picture.chromaPitch + (i % 3) * 8;
        }
    }
    ~IntraBaseNeighbourhood()
    {
        if (ok)
            ZelH264PictureDestruct(&picture);
    }
    const int *Fill(const int *values)
    {
        // Takes 48 * 48 luma values, then 24 * 24 each for U and V, 3456 in all, and returns the
        // position after them. The caller finds the expected prediction there.
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 48; x++)
                picture.y[y * picture.lumaPitch + x] = (ZelUint8)*values++;
        for (ZelUint8 *plane : {picture.u, picture.v})
            for (int y = 0; y < 24; y++)
                for (int x = 0; x < 24; x++)
                    plane[y * picture.chromaPitch + x] = (ZelUint8)*values++;
        return values;
    }
    ZelH264Picture picture;
    ZelH264MbRecord records[9];
    bool ok = false;
};

TEST_F(H264InterLayerPictures, DyadicIntraFromBaseMatchesTheStandardsConstruction)
{
    const unsigned seed = ZelCodecTestSeed("DyadicIntraFromBaseMatchesTheStandardsConstruction");
    // The command carries the seed, the row count and the paths of both filter tables, so the
    // script works from the same files the table test compares with the code.
    const auto rows = ZelCodecReferenceRows("intrabase " + std::to_string(seed) + " 200 " ZEL_CODEC_TABLES_DIR
                                            "/svc_upsample_luma_filter.csv " ZEL_CODEC_TABLES_DIR
                                            "/svc_upsample_chroma_filter.csv");
    ASSERT_EQ(rows.size(), 200u) << "the reference script failed";
    std::mt19937 random(seed);
    auto context = std::make_unique<ZelH264MbContext>();
    IntraBaseNeighbourhood base(alloc.Get());
    ASSERT_TRUE(base.ok);
    for (const auto &row : rows)
    {
        // Row layout: the quadrant in 0 and 1, nine usability flags from 2, the samples from 11,
        // then 256 luma and twice 64 chroma values of the expected prediction.
        ASSERT_EQ(row.size(), 11u + 48 * 48 + 2 * 24 * 24 + 256 + 2 * 64);
        const int qx = row[0], qy = row[1];
        // A neighbour that may not be used is inter, or intra in another
        // slice when only the same slice counts; a usable one is intra and,
        // when slices do not matter, in any slice.
        const bool sameSliceOnly = random() % 2 != 0;
        for (int i = 0; i < 9; i++)
        {
            ZelH264MbRecord &r = base.records[i];
            // Slice 7 is the default for all nine, the centre included. A record becomes unusable
            // by slice only through the 8 below, and only when the same slice is required; when it
            // is not, usable records may get 6, 7 or 8 and must still count.
            r.sliceId = 7;
            if (row[2 + i])
            {
                r.type = (ZelUint16)(random() % 2 ? ZEL_H264_MB_INTRA16X16 : ZEL_H264_MB_INTRA_BASE);
                if (!sameSliceOnly)
                    r.sliceId = (ZelUint16)(random() % 3 + 6);
            }
            else if (sameSliceOnly && random() % 2)
            {
                r.type = ZEL_H264_MB_INTRA4X4;
                r.sliceId = 8;
            }
            else
                r.type = (ZelUint16)(random() % 2 ? ZEL_H264_MB_SKIP : ZEL_H264_MB_INTER);
        }
        const int *expected = base.Fill(row.data() + 11);
        // Enhancement macroblocks (2, 2) to (3, 3) all lie over base macroblock (1, 1), the middle
        // of the 3x3 neighbourhood.
        context->mbX = (ZelUint32)(2 + qx);
        context->mbY = (ZelUint32)(2 + qy);
        ZelH264PredictIntraFromBase(&base.picture, base.records, 3, 3, context.get(),
                                    sameSliceOnly ? ZEL_TRUE : ZEL_FALSE);
        // The flags as nine digits in raster order, used only in the failure messages.
        std::string usable;
        for (int i = 0; i < 9; i++)
            usable += row[2 + i] ? '1' : '0';
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(context->predLuma[i], expected[i])
                << "luma " << i % 16 << "," << i / 16 << " quadrant " << qx << "," << qy << " usable " << usable;
        for (int i = 0; i < 64; i++)
        {
            ASSERT_EQ(context->predCb[i], expected[256 + i]) << "Cb " << i << " usable " << usable;
            ASSERT_EQ(context->predCr[i], expected[320 + i]) << "Cr " << i << " usable " << usable;
        }
    }
}

// Neighbours outside the base picture count as not usable: a base
// macroblock in the picture's corner predicts as the same samples do in the
// middle of a picture whose neighbours there are inter.
TEST_F(H264InterLayerPictures, DyadicIntraFromBaseAtThePictureEdge)
{
    std::mt19937 random(11);
    ZelH264Picture corner;
    ASSERT_NE(ZelH264PictureConstruct(&corner, 32, 32, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    IntraBaseNeighbourhood middle(alloc.Get());
    ASSERT_TRUE(middle.ok);
    ZelH264MbRecord cornerRecords[4];
    for (int i = 0; i < 4; i++)
    {
        cornerRecords[i] = Record(ZEL_H264_MB_INTRA4X4);
        cornerRecords[i].lumaOffset = (i / 2) * 16 * corner.lumaPitch + (i % 2) * 16;
        cornerRecords[i].chromaOffset = (i / 2) * 8 * corner.chromaPitch + (i % 2) * 8;
    }
    // Marks records 0, 1, 2, 3 and 6, the row above and the column to the left, as inter. Records
    // 4, 5, 7 and 8 stay intra and correspond to the four of the corner picture. All slice ids are
    // 0, so requiring the same slice rules out none of these four.
    for (int i = 0; i < 9; i++)
        if (i / 3 == 0 || i % 3 == 0)
            middle.records[i].type = ZEL_H264_MB_INTER;
    // Random samples everywhere, then the corner picture's four macroblocks
    // put at the middle picture's 4, 5, 7 and 8.
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
            middle.picture.y[y * middle.picture.lumaPitch + x] = (ZelUint8)random();
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++)
        {
            middle.picture.u[y * middle.picture.chromaPitch + x] = (ZelUint8)random();
            middle.picture.v[y * middle.picture.chromaPitch + x] = (ZelUint8)random();
        }
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            corner.y[y * corner.lumaPitch + x] = middle.picture.y[(16 + y) * middle.picture.lumaPitch + 16 + x];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            corner.u[y * corner.chromaPitch + x] = middle.picture.u[(8 + y) * middle.picture.chromaPitch + 8 + x];
            corner.v[y * corner.chromaPitch + x] = middle.picture.v[(8 + y) * middle.picture.chromaPitch + 8 + x];
        }
    auto atCorner = std::make_unique<ZelH264MbContext>();
    auto inMiddle = std::make_unique<ZelH264MbContext>();
    for (int quadrant = 0; quadrant < 4; quadrant++)
    {
        // Both contexts address the same quadrant: the corner one over base (0, 0), the other
        // shifted by two macroblocks to lie over base (1, 1). The unusable neighbours in the
        // middle picture hold random samples, so using one would make the two predictions differ.
        atCorner->mbX = (ZelUint32)(quadrant % 2);
        atCorner->mbY = (ZelUint32)(quadrant / 2);
        inMiddle->mbX = 2 + atCorner->mbX;
        inMiddle->mbY = 2 + atCorner->mbY;
        ZelH264PredictIntraFromBase(&corner, cornerRecords, 2, 2, atCorner.get(), ZEL_TRUE);
        ZelH264PredictIntraFromBase(&middle.picture, middle.records, 3, 3, inMiddle.get(), ZEL_TRUE);
        EXPECT_EQ(std::memcmp(atCorner->predLuma, inMiddle->predLuma, 256), 0) << quadrant;
        EXPECT_EQ(std::memcmp(atCorner->predCb, inMiddle->predCb, 64), 0) << quadrant;
        EXPECT_EQ(std::memcmp(atCorner->predCr, inMiddle->predCr, 64), 0) << quadrant;
    }
    // Only the corner picture is released by hand; the middle one goes with its owner.
    ZelH264PictureDestruct(&corner);
}

// Each base 4x4 block holds one value, so every upsampled 8x8 part is that
// value throughout; the quadrant and the plane positions are what is tested.
TEST_F(H264InterLayerPictures, ResidualPredictionFromTheBase)
{
    ZelH264Picture residual;
    ASSERT_NE(ZelH264PictureConstructWide(&residual, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
    // Every 4x4 block has its own value, since the column adds less than one row step. The Cr
    // values are the negated Cb values, which tells the two planes apart and covers both signs.
    auto lumaValue = [](int x, int y) { return (ZelInt16)(100 * (y / 4) + (x / 4) - 300); };
    auto chromaValue = [](int c, int x, int y) { return (ZelInt16)((c ? -1 : 1) * (50 * (y / 4) + (x / 4) + 7)); };
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            residual.wideLuma[0][y * residual.lumaPitch + x] = lumaValue(x, y);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                residual.wideChroma[c][y * residual.chromaPitch + x] = chromaValue(c, x, y);

    // Prediction applies only if the base is inter and has coded blocks or the residual flag. A
    // skipped base is refused even with the flag set, although motion inheritance passes that flag
    // on. Refusal means a zero return and an untouched context.
    struct Case
    {
        const char *name;
        ZelUint16 type;
        ZelUint8 cbp, residualFlag;
        bool applied;
    } cases[] = {
        {"inter with coefficients", ZEL_H264_MB_INTER, 3, 0, true},
        {"inter with a predicted residual", 102, 0, 1, true},
        {"inter without residual", ZEL_H264_MB_INTER, 0, 0, false},
        {"skipped with the residual flag", ZEL_H264_MB_SKIP, 0, 1, false},
        {"intra", ZEL_H264_MB_INTRA16X16, 15, 1, false},
        {"inherited intra", ZEL_H264_MB_INTRA_BASE, 15, 1, false},
    };
    auto context = std::make_unique<ZelH264MbContext>();
    for (const Case &c : cases)
    {
        // Only record 3 carries the case. The other three are inter without any residual, so
        // reading one of them would turn an expected success into a refusal.
        std::vector<ZelH264MbRecord> base(4, Record(ZEL_H264_MB_INTER));
        base[3].type = c.type;
        base[3].codedBlockPattern = c.cbp;
        base[3].residualPrediction = c.residualFlag;
        // Dyadic: enhancement macroblock (3, 2) covers quadrant (1, 0) of
        // base macroblock (1, 1).
        std::fill(std::begin(context->residual), std::end(context->residual), (ZelInt16)12345);
        context->mbX = 3;
        context->mbY = 2;
        EXPECT_EQ(ZelH264PredictResidualFromBase(&residual, base.data(), 2, context.get()) != 0, c.applied) << c.name;
        // The residual is stored as four 8x8 luma parts of 64 values, then Cb and Cr. The quadrant
        // starts at luma (24, 16), so part 0 is 100 * 4 + 6 - 300 = 106 throughout. Its chroma
        // starts at (12, 8), giving 110 for Cb and -110 for Cr.
        for (int k = 0; k < 4; k++)
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(context->residual[64 * k + i], c.applied ? lumaValue(24 + 4 * (k % 2), 16 + 4 * (k / 2)) : 12345)
                    << c.name << " part " << k;
        for (int ch = 0; ch < 2; ch++)
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(context->residual[256 + 64 * ch + i], c.applied ? chromaValue(ch, 12, 8) : 12345)
                    << c.name << " chroma " << ch;

        // Same size: macroblock (1, 1) copies its own residual unchanged.
        std::fill(std::begin(context->residual), std::end(context->residual), (ZelInt16)12345);
        context->mbX = 1;
        context->mbY = 1;
        EXPECT_EQ(ZelH264CopyBaseResidualMb(&residual, base.data(), 2, context.get()) != 0, c.applied) << c.name;
        // The picture is in raster rows but the context goes part by part, so the copy has to
        // regroup: sample (x, y) of part k comes from 8 * (k % 2) + x and 8 * (k / 2) + y inside
        // the macroblock.
        for (int k = 0; k < 4; k++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    ASSERT_EQ(context->residual[64 * k + 8 * y + x],
                              c.applied ? lumaValue(16 + 8 * (k % 2) + x, 16 + 8 * (k / 2) + y) : 12345)
                        << c.name;
        for (int ch = 0; ch < 2; ch++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    ASSERT_EQ(context->residual[256 + 64 * ch + 8 * y + x],
                              c.applied ? chromaValue(ch, 8 + x, 8 + y) : 12345)
                        << c.name;
    }
    ZelH264PictureDestruct(&residual);
}

// Levels of a base macroblock at (wx, wy) of a wide picture: Y 16x16, then
// Cb and Cr 8x8, raster; every other position holds noise that a misplaced
// read would pick up.
void FillLevels(ZelH264Picture *planes, int width, int height, int wx, int wy, const int *levels,
                std::mt19937 &random)
{
    // The noise runs from -3 to 3 and covers the whole plane, so it has to come before the levels,
    // which then overwrite their macroblock. The cast to int comes before the subtraction because
    // random() is unsigned and 0 - 3 would wrap.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            planes->wideLuma[0][y * planes->lumaPitch + x] = (ZelInt16)((int)(random() % 7) - 3);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < width / 2; x++)
                planes->wideChroma[c][y * planes->chromaPitch + x] = (ZelInt16)((int)(random() % 7) - 3);
    for (int i = 0; i < 256; i++)
        planes->wideLuma[0][(16 * wy + i / 16) * planes->lumaPitch + 16 * wx + i % 16] = (ZelInt16)levels[i];
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < 64; i++)
            planes->wideChroma[c][(8 * wy + i / 8) * planes->chromaPitch + 8 * wx + i % 8] =
                (ZelInt16)levels[256 + 64 * c + i];
}

void SetQps(ZelH264MbRecord *record, const int *qp)
{
    // The three values are luma, Cb and Cr. qpCrDiffers is derived from the last two here so that
    // the flag cannot contradict them: {30, 29, 31} sets it, {30, 29, 29} does not.
    record->qpY = (ZelUint8)qp[0];
    record->qpC = (ZelUint8)qp[1];
    record->qpCr = (ZelUint8)qp[2];
    record->qpCrDiffers = (ZelUint8)(qp[1] != qp[2]);
}

// The base keeps levels: its residual (and, when it predicted its own, the
// upsampled residual of the base below it) is rebuilt and then upsampled or
// copied, as the Python transcription of the standard's processes does it.
// The base macroblock sits at (2 + bqx, 2 + bqy) of a 4x4-macroblock base
// whose own base is 2x2, so that it covers quadrant (bqx, bqy) of the
// macroblock (1, 1) below.
TEST_F(H264InterLayerPictures, ResidualPredictionFromBaseLevelsMatchesTheStandardsProcesses)
{
    const unsigned seed = ZelCodecTestSeed("ResidualPredictionFromBaseLevelsMatchesTheStandardsProcesses");
    const auto rows = ZelCodecReferenceRows("baselevels " + std::to_string(seed) + " 200");
    ASSERT_EQ(rows.size(), 200u) << "the reference script failed";
    std::mt19937 random(seed);
    ZelH264Picture base, below;
    ASSERT_NE(ZelH264PictureConstructWide(&base, 64, 64, ZEL_FALSE, alloc.Get()), nullptr);
    ASSERT_NE(ZelH264PictureConstructWide(&below, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
    auto context = std::make_unique<ZelH264MbContext>();
    std::vector<ZelH264MbRecord> baseRecords(16), belowRecords(4);
    for (const auto &row : rows)
    {
        // Row layout: 0 dyadic, 1 and 2 the quadrant, 3 and 4 the base position, 5 whether the
        // base predicted its own residual, 6 the inverse transform choice, 7 to 9 and 10 to 12 the
        // QPs of the two layers. Then come three blocks of 384 values: base levels, levels below,
        // expected residual.
        ASSERT_EQ(row.size(), 13u + 3 * 384);
        const bool dyadic = row[0] != 0, predicted = row[5] != 0;
        const int qx = row[1], qy = row[2], bx = 2 + row[3], by = 2 + row[4];
        // The sense is inverted: a non-zero column 6 passes ZEL_FALSE.
        ZelH264MbContextSelectInverse4x4(context.get(), row[6] ? ZEL_FALSE : ZEL_TRUE);
        for (auto &r : baseRecords)
        {
            r = Record(ZEL_H264_MB_INTER);
            r.codedBlockPattern = 15;
            SetQps(&r, row.data() + 7);
        }
        for (auto &r : belowRecords)
        {
            r = Record(ZEL_H264_MB_INTER);
            r.codedBlockPattern = 15;
            SetQps(&r, row.data() + 10);
        }
        // Only the base macroblock under test gets the flag. The other records are inter with full
        // patterns and noise for levels, so using one of them by mistake would spoil the result.
        baseRecords[4 * by + bx].residualPrediction = (ZelUint8)predicted;
        FillLevels(&base, 64, 64, bx, by, row.data() + 13, random);
        FillLevels(&below, 32, 32, 1, 1, row.data() + 13 + 384, random);
        // In the dyadic case the coordinates double and the quadrant is added: base column 3 with
        // qx = 1 is enhancement column 7. At equal size they are the base coordinates themselves.
        context->mbX = (ZelUint32)(dyadic ? 2 * bx + qx : bx);
        context->mbY = (ZelUint32)(dyadic ? 2 * by + qy : by);
        std::fill(std::begin(context->residual), std::end(context->residual), (ZelInt16)12345);
        ASSERT_TRUE(ZelH264PredictResidualFromBaseLevels(&base, baseRecords.data(), 4, &below, belowRecords.data(), 2,
                                                         context.get(), dyadic, ZEL_FALSE));
        const int *expected = row.data() + 13 + 2 * 384;
        for (int i = 0; i < 384; i++)
            ASSERT_EQ(context->residual[i], expected[i])
                << (i < 256 ? "luma part " : "chroma ") << (i < 256 ? i / 64 : (i - 256) / 64) << " sample "
                << i % 64 << (dyadic ? " dyadic" : " same size") << (predicted ? " predicted" : "")
                << " quadrant " << qx << "," << qy << " below " << bx - 2 << "," << by - 2;

        // A base macroblock the layer may not predict from leaves the
        // context alone; one below it that has nothing adds nothing.
        if (predicted)
        {
            // Record 3 is macroblock (1, 1) of the 2x2 layer below. Once it is skipped it
            // contributes nothing, so the result must equal the one with the base's own flag
            // cleared. The first result is copied out because the second call writes to the same
            // buffer.
            belowRecords[3].type = ZEL_H264_MB_SKIP;
            ASSERT_TRUE(ZelH264PredictResidualFromBaseLevels(&base, baseRecords.data(), 4, &below,
                                                             belowRecords.data(), 2, context.get(), dyadic, ZEL_FALSE));
            std::vector<ZelInt16> alone(context->residual, context->residual + 384);
            baseRecords[4 * by + bx].residualPrediction = 0;
            ASSERT_TRUE(ZelH264PredictResidualFromBaseLevels(&base, baseRecords.data(), 4, &below,
                                                             belowRecords.data(), 2, context.get(), dyadic, ZEL_FALSE));
            ASSERT_TRUE(std::equal(alone.begin(), alone.end(), context->residual));
        }
        // The coded block pattern remains 15 here, so the type alone causes the refusal. Every
        // record is set up afresh for the next row, so these changes do not carry over.
        const ZelUint16 refused[] = {ZEL_H264_MB_SKIP, ZEL_H264_MB_INTRA16X16, ZEL_H264_MB_INTRA_BASE};
        for (ZelUint16 type : refused)
        {
            baseRecords[4 * by + bx].type = type;
            std::fill(std::begin(context->residual), std::end(context->residual), (ZelInt16)12345);
            ASSERT_FALSE(ZelH264PredictResidualFromBaseLevels(&base, baseRecords.data(), 4, &below,
                                                              belowRecords.data(), 2, context.get(), dyadic, ZEL_FALSE));
            ASSERT_TRUE(std::all_of(std::begin(context->residual), std::end(context->residual),
                                    [](ZelInt16 v) { return v == 12345; }));
        }
    }
    ZelH264PictureDestruct(&below);
    ZelH264PictureDestruct(&base);
}

// A base that keeps residual samples is read as they stand.
TEST_F(H264InterLayerPictures, ResidualPredictionFromBaseLevelsReadsAKeptResidualAsItStands)
{
    ZelH264Picture residual;
    ASSERT_NE(ZelH264PictureConstructWide(&residual, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
    std::mt19937 random(5);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            residual.wideLuma[0][y * residual.lumaPitch + x] = (ZelInt16)((int)(random() % 101) - 50);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                residual.wideChroma[c][y * residual.chromaPitch + x] = (ZelInt16)((int)(random() % 101) - 50);
    std::vector<ZelH264MbRecord> records(4, Record(ZEL_H264_MB_INTER));
    // A non-zero pattern on every record makes the residual apply, whichever macroblock is
    // addressed.
    for (auto &r : records)
        r.codedBlockPattern = 1;
    auto context = std::make_unique<ZelH264MbContext>();
    ZelInt16 expected[384];
    for (int dyadic = 0; dyadic < 2; dyadic++)
    {
        // (3, 2) is quadrant (1, 0) of base macroblock (1, 1) in the dyadic round; the equal-size
        // round addresses (1, 1) directly. Both therefore read record 3.
        context->mbX = dyadic ? 3 : 1;
        context->mbY = dyadic ? 2 : 1;
        // The assertion macros of gtest are written to stand unbraced in front of an else, so this
        // pairs as it reads.
        if (dyadic)
            ASSERT_TRUE(ZelH264PredictResidualFromBase(&residual, records.data(), 2, context.get()));
        else
            ASSERT_TRUE(ZelH264CopyBaseResidualMb(&residual, records.data(), 2, context.get()));
        // The simpler functions supply the expected values. The context is then zeroed, so values
        // they left there cannot pass for the output of the call below.
        std::copy(context->residual, context->residual + 384, expected);
        std::fill(std::begin(context->residual), std::end(context->residual), (ZelInt16)0);
        // The last argument says that the planes hold residual samples, not levels. No layer below
        // is needed then, so its planes and records are null and its width 0.
        ASSERT_TRUE(ZelH264PredictResidualFromBaseLevels(&residual, records.data(), 2, nullptr, nullptr, 0,
                                                         context.get(), dyadic ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE));
        ASSERT_TRUE(std::equal(expected, expected + 384, context->residual)) << dyadic;
    }
    ZelH264PictureDestruct(&residual);
}

// One non-zero base value at a time under macroblock (1, 0): exactly one
// coefficient changes, at the layout position of that sample, by the
// value scaled for its position class.
TEST_F(H264InterLayerPictures, BaseCoefficientsSubtractedAtTheirPositions)
{
    ZelH264Picture base;
    ASSERT_NE(ZelH264PictureConstructWide(&base, 32, 16, ZEL_FALSE, alloc.Get()), nullptr);
    // Luma index is 64 * part + 8 * row + column; chroma index is 256 + 64 * plane + 16 * block +
    // 4 * row + column with 4x4 blocks. The weight depends on how many coordinates are odd: 16, 20
    // or 25 sixty-fourths, rounded by an arithmetic shift; chroma DC is halved instead.
    // "subtracted" is signed, so -2 leaves 102.
    struct Case
    {
        int plane, x, y, value;  // plane 0 luma, 1 Cb, 2 Cr; x, y inside the macroblock
        int index, subtracted;
    } cases[] = {
        {0, 0, 0, 10, 0, 3},            // both even: (10 + 2) >> 2
        {0, 2, 2, -10, 18, -2},         // (-8) >> 2
        {0, 1, 0, 10, 1, 3},            // one odd: (200 + 32) >> 6
        {0, 8, 3, -10, 64 + 24, -3},    // (-168) >> 6, quadrant 1
        {0, 9, 13, 10, 192 + 40 + 1, 4},  // both odd: (250 + 32) >> 6, quadrant 3
        {1, 0, 0, 7, 256, 4},           // chroma DC: (7 + 1) >> 1
        {1, 4, 0, -7, 256 + 16, -3},    // DC of block 1
        {1, 1, 1, 10, 256 + 5, 4},
        {2, 6, 5, 10, 320 + 48 + 4 + 2, 3},  // block 3, row 1, column 2: one odd
    };
    auto context = std::make_unique<ZelH264MbContext>();
    context->mbX = 1;
    context->mbY = 0;
    for (const Case &c : cases)
    {
        // The planes are cleared for each case, or the value of the case before would change a
        // second coefficient.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                base.wideLuma[0][y * base.lumaPitch + x] = 0;
        for (int p = 0; p < 2; p++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 16; x++)
                    base.wideChroma[p][y * base.chromaPitch + x] = 0;
        // Macroblock (1, 0) starts at luma column 16 and chroma column 8.
        if (c.plane == 0)
            base.wideLuma[0][c.y * base.lumaPitch + 16 + c.x] = (ZelInt16)c.value;
        else
            base.wideChroma[c.plane - 1][c.y * base.chromaPitch + 8 + c.x] = (ZelInt16)c.value;
        std::fill(std::begin(context->coefficients), std::end(context->coefficients), (ZelInt16)100);
        ZelH264SubtractBaseCoefficients(&base, context.get());
        for (int i = 0; i < 384; i++)
            ASSERT_EQ(context->coefficients[i], i == c.index ? 100 - c.subtracted : 100)
                << "plane " << c.plane << " at " << c.x << "," << c.y << ": coefficient " << i;
    }
    ZelH264PictureDestruct(&base);
}

// The exponent is k = baseQp - qp + 54; k % 6 picks the factor and k / 6 the power of two, and the
// product is shifted down by 12. The shift rounds toward minus infinity, so -1.5 becomes -2 and
// 4.5 becomes 4. In the last case the product 11 * 2047 * 2^17 is about 2.95e9 before that shift,
// more than a signed 32-bit integer holds.
TEST(ZelH264InterLayerTest, LevelScaling)
{
    struct Case
    {
        ZelInt32 level, qp, baseQp, expected;
    } cases[] = {
        {7, 26, 26, 7},     // factor 8 * 2^9 / 2^12 = 1
        {-7, 0, 0, -7},
        {5, 26, 32, 10},    // six steps finer doubles
        {-3, 32, 26, -2},   // six coarser halves, rounding down
        {4, 26, 27, 4},     // 9 / 8 of 4 = 4.5
        {8, 26, 27, 9},
        {8, 26, 30, 13},    // 13 / 8
        {8, 26, 31, 14},    // 14 / 8
        {1, 51, 0, 0},
        {2047, 0, 51, 11 * 2047 * 32},  // k = 105: 11 << 17, no 16-bit limit here
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264ScaleBaseLevel(c.level, c.qp, c.baseQp), c.expected)
            << c.level << " " << c.qp << " " << c.baseQp;
}

TEST(ZelH264InterLayerTest, ScaledBaseLevelsAreAddedWhereTheyBelong)
{
    // The base rows are 20 and 10 long against 16 and 8 in the destination, so mixing up the two
    // pitches moves every row after the first.
    ZelInt16 luma[16 * 16], cb[8 * 8], cr[8 * 8], baseLuma[16 * 20], baseCb[8 * 10], baseCr[8 * 10];
    for (int i = 0; i < 16 * 20; i++)
        baseLuma[i] = (ZelInt16)(i % 37 - 18);
    for (int i = 0; i < 8 * 10; i++)
    {
        baseCb[i] = (ZelInt16)(i % 11 - 5);
        baseCr[i] = (ZelInt16)(i % 13 - 6);
    }
    std::fill(std::begin(luma), std::end(luma), (ZelInt16)1);
    std::fill(std::begin(cb), std::end(cb), (ZelInt16)2);
    std::fill(std::begin(cr), std::end(cr), (ZelInt16)3);
    // Equal QPs: the base levels are added unchanged; chroma DC stays.
    ZelH264AddScaledBaseLevels(luma, cb, cr, 16, 8, baseLuma, baseCb, baseCr, 20, 10, 30, 29, 30, 29);
    // Luma gets the base level at all 256 positions, the first of each 4x4 block included; only
    // chroma treats that position apart.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(luma[16 * y + x], 1 + baseLuma[20 * y + x]);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            // The top left coefficient of each chroma 4x4 block keeps its fill value of 2 or 3.
            // These levels are added by ZelH264AddScaledBaseDcLevels, tested next.
            const bool dc = x % 4 == 0 && y % 4 == 0;
            ASSERT_EQ(cb[8 * y + x], dc ? 2 : 2 + baseCb[10 * y + x]) << x << "," << y;
            ASSERT_EQ(cr[8 * y + x], dc ? 3 : 3 + baseCr[10 * y + x]) << x << "," << y;
        }

    // DC levels: base 4x4 block at (column, row) goes to z-scan index b;
    // a base six QP steps coarser doubles them.
    auto context = std::make_unique<ZelH264MbContext>();
    std::fill(std::begin(context->dcLevels), std::end(context->dcLevels), (ZelInt16)-1);
    ZelH264AddScaledBaseDcLevels(context.get(), baseLuma, baseCb, baseCr, 20, 10, 20, 20, 26, 26);
    // Maps a z-scan index to block coordinates. Index 6 is column 2, row 1, so it reads baseLuma[4
    // * 20 + 8] = 88 % 37 - 18 = -4 and expects -1 + 2 * -4 = -9.
    const int zScanColumn[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    const int zScanRow[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    for (int b = 0; b < 16; b++)
        EXPECT_EQ(context->dcLevels[b], -1 + 2 * baseLuma[4 * zScanRow[b] * 20 + 4 * zScanColumn[b]]) << b;
    // After the 16 luma entries come four for Cb and four for Cr, in raster order. For k = 3 the
    // base index is 44, so Cb gives 44 % 11 - 5 = -5 and the entry must be -11.
    for (int k = 0; k < 4; k++)
    {
        const int at = 4 * (k / 2) * 10 + 4 * (k % 2);
        EXPECT_EQ(context->dcLevels[16 + k], -1 + 2 * baseCb[at]) << k;
        EXPECT_EQ(context->dcLevels[20 + k], -1 + 2 * baseCr[at]) << k;
    }
}

}  // namespace
